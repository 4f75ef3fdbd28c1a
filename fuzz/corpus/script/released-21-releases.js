var S, R, R2, T, U, P, C, L, B, Q, H, G, F;
function setup() {
  P = QV_initParam('amount', QV_Type.FLOAT, 'Amount'); QV_setParamMinMax(P, 0, 2); QV_setParamValue(P, 0.5);
  C = QV_initParam('colour', QV_Type.COLOR, 'Colour'); QV_setParamValue(C, [1, 0.5, 0.25, 1]);
  L = QV_initParam('image', QV_Type.LAYER, 'Layer');
  B = QV_initParam('on', QV_Type.BOOL); QV_setParamValue(B, 1);
  Q = QV_initParam('mode', QV_Type.POPUP, 'Mode'); QV_setParamChoices(Q, 'one|two|three'); QV_setParamValue(Q, 2);
  F = QV_initParam('offset', QV_Type.POINT2D); QV_setParamFlags(F, QV_ParamFlags.ScaleByWidth | QV_ParamFlags.ScaleByHeight);
  G = QV_initParam('group', QV_Type.GROUP_START); QV_initParam('end', QV_Type.GROUP_END);
  QV_setParamPrecision(P, 3); QV_setParamEnabled(F, false); QV_getParamFlags(F);
  S = QV_initShader('pass');
  H = QV_initShader('inline', 'uniform float amount; void main() { gl_FragColor = vec4(amount); }');
}
function prepare() {
  R = QV_initRenderTarget(4, 4, 8); R2 = QV_initRenderTarget(2, 2, 8);
  T = QV_surfaceToTexture(QV_initSurface(2, 2, 8));
  QV_surfaceCopyTo(QV_initSurface(2, 2, 8), T, false);
  U = QV_textureToSurface(QV_getSequenceTexture());
}
released = [];
function rel(h, v) {
  var f = function () { QV_release(h); released.push(h); return v; };
  return {valueOf: f, toString: function () { return String(f()); }};
}
function draw() {
  prepare();
  QV_setTextureParam(T, rel(T, 10240), 9728);
}
