// Duotone: the layer's luminance laid from a dark colour to a light one.
var amount, dark, light, duotone;

function setup() {
  amount = QV_initParam("amount", QV_Type.FLOAT, "Amount");
  QV_setParamMinMax(amount, 0, 100);
  QV_setParamValue(amount, 100);
  dark = QV_initParam("dark", QV_Type.COLOR, "Dark");
  QV_setParamValue(dark, [20, 30, 90, 255]);  // declared in 0..255
  light = QV_initParam("light", QV_Type.COLOR, "Light");
  QV_setParamValue(light, [255, 220, 120, 255]);
  duotone = QV_initShader("duotone");  // duotone.frag
}

function draw() {
  QV_setShaderParamVal(duotone, "sInput0", QV_getSequenceTexture());
  QV_setShaderParamVal(duotone, "darkColour", QV_getParamValue(dark));  // read in 0..1
  QV_setShaderParamVal(duotone, "lightColour", QV_getParamValue(light));
  QV_setShaderParamVal(duotone, "mixAmount", QV_getParamValue(amount) / 100);
  QV_renderShader(duotone, QV_getSequenceRT(), true);  // the last pass flips
}
