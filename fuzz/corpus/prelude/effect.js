// Zarvel: blends the layer with its luminance, tinted.
var amount, tint, shader;

function setup() {
  amount = QV_initParam("amount", QV_Type.FLOAT, "Amount");
  QV_setParamMinMax(amount, 0, 100);
  QV_setParamValue(amount, 50);
  tint = QV_initParam("tint", QV_Type.COLOR, "Tint");
  QV_setParamValue(tint, [1.0, 0.6, 0.2, 1.0]);
  shader = QV_initShader("zarvel");
}

function draw() {
  QV_setShaderParamVal(shader, "sInput0", QV_getSequenceTexture());
  QV_setShaderParam(shader, amount);
  QV_setShaderParam(shader, tint);
  QV_renderShader(shader, QV_getSequenceRT(), false);
}
