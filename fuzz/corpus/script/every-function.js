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

function preRender(w, h) { QV_setOutputExtent(w + 2, h + 1); }
function updateUIFlags() { QV_setParamEnabled(P, QV_getParamValue(B) != 0); }
function draw() {
  prepare();
  var t = QV_getTime(), e = QV_getContextExtent(), o = QV_getInputOrigin(), d = QV_getSurfaceDim(QV_getSequenceRT());
  QV_setShaderParamVal(S, 'sInput0', QV_getSequenceTexture());
  QV_setShaderParamVal(S, 'image', QV_initTexture('gradient.png'));
  QV_setShaderParamVal(S, 'sky', QV_initTexture('gradient.hdr', 'ignored'));
  QV_setShaderParamVal(S, 'offset', [0.1, 0.2]); QV_setShaderParamVal(S, 'tint', [1, 2, 3]);
  QV_setShaderParamVal(S, 'colour', [1, 0, 0, 1]); QV_setShaderParamVal(S, 'on', true);
  QV_setShaderParam(S, P); QV_setShaderParam(S, Q); QV_getShaderParamType(S, 'amount'); QV_getShaderError(S);
  QV_setTextureParam(T, QV_GL.TEXTURE_MAG_FILTER, QV_GL.NEAREST);
  QV_setTextureParam(L, QV_GL.TEXTURE_WRAP_S, QV_GL.CLAMP_TO_EDGE);
  QV_renderShader(S, R, false, [0, 0, 4, 4]);
  QV_blitRenderTarget(R, R2, true, false);
  var s = QV_textureToSurface(R);
  QV_surfaceQuantize(s, false, 7, 3, 0, true);
  QV_surfaceQuantize(U, true, 13, 14, 0.5, false);
  QV_surfaceCopyTo(s, R2, true);
  QV_surfaceCopyTo(U, QV_surfaceToTexture(U), false);
  QV_renderShader(H, QV_getSequenceRT(), true);
  QV_renderShader(S, QV_getSequenceRT(), false);
  QV_release(s); QV_release(R2); QV_release(0); QV_release(0x7F000001);
}
