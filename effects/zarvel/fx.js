// Zarvel: a colour grade of the layer in the tint, through the layer's own luminance, with a hue
// turn and a vignette (first pass), and a glow of its highlights (second pass); optionally a
// frame around the layer, for which the output grows by the border, and a reduced palette.
//
// Colours are declared from 0 to 255, as the host shows them in bytes; the host hands them back
// as fractions of 1. Both reach the shaders as fractions of 1.
var amount, tint, hueTurn, vignette, vignetteOffset, glow;
var frame, borderWidth, borderColour, palette, dither;
var tone, bloom;

// The colour mode of each Palette entry; 8 leaves the colours as they are.
var paletteModes = [8, 7, 3, 2, 13, 20, 1];

function slider(name, label, min, max, value) {
  var p = QV_initParam(name, QV_Type.FLOAT, label);
  QV_setParamMinMax(p, min, max);
  QV_setParamValue(p, value);
  QV_setParamPrecision(p, 1);
  return p;
}

function colour(name, label, rgba) {
  var p = QV_initParam(name, QV_Type.COLOR, label);
  QV_setParamValue(p, rgba);
  return p;
}

function checkbox(name, label, on) {
  var p = QV_initParam(name, QV_Type.BOOL, label);
  QV_setParamValue(p, on ? 1 : 0);
  return p;
}

function setup() {
  amount = slider("amount", "Amount", 0, 100, 70);
  tint = colour("tint", "Tint", [255, 170, 100, 255]);
  hueTurn = QV_initParam("hueTurn", QV_Type.ANGLE, "Hue Turn");
  QV_setParamValue(hueTurn, 0);
  vignette = slider("vignette", "Vignette", 0, 100, 50);
  vignetteOffset = QV_initParam("vignetteOffset", QV_Type.POINT2D, "Vignette Offset");
  QV_setParamValue(vignetteOffset, [0, 0]);
  QV_setParamFlags(vignetteOffset, QV_ParamFlags.RemoveScale);
  glow = slider("glow", "Glow", 0, 100, 40);

  frame = checkbox("frame", "Frame", false);
  borderWidth = slider("borderWidth", "Border Width", 0, 400, 32);
  QV_setParamFlags(borderWidth, QV_getParamFlags(borderWidth) | QV_ParamFlags.ScaleByWidth);
  borderColour = colour("borderColour", "Border Colour", [28, 24, 22, 255]);

  palette = QV_initParam("palette", QV_Type.POPUP, "Palette");
  QV_setParamChoices(palette, "Full Colour|256 Colours|16 Colours|8 Colours|C64|EGA|Two Levels");
  QV_setParamValue(palette, 1);
  dither = checkbox("dither", "Dither", true);

  tone = QV_initShader("zarvel_tone");
  bloom = QV_initShader("zarvel_glow");
}

// The border in the frame's pixels, when the frame is on.
function border() {
  return QV_getParamValue(frame) ? Math.max(0, Math.round(QV_getParamValue(borderWidth))) : 0;
}

function preRender(w, h) {
  var b = border();
  if (b > 0) QV_setOutputExtent(w + 2 * b, h + 2 * b);
}

function updateUIFlags() {
  var framed = QV_getParamValue(frame) != 0;
  QV_setParamEnabled(borderWidth, framed);
  QV_setParamEnabled(borderColour, framed);
  QV_setParamEnabled(dither, QV_getParamValue(palette) > 1);
}

// A colour as fractions of 1, whether it holds the declared bytes or the host's fractions.
function unit(c) {
  var s = c[0] > 1 || c[1] > 1 || c[2] > 1 || c[3] > 1 ? 1 / 255 : 1;
  return [c[0] * s, c[1] * s, c[2] * s, c[3] * s];
}

function draw() {
  var target = QV_getSequenceRT();
  var size = QV_getSurfaceDim(target);
  var input = QV_getSequenceTexture();
  var layer = QV_getSurfaceDim(input);
  if (!size || !layer) return;
  var origin = QV_getInputOrigin();
  var offset = QV_getParamValue(vignetteOffset);
  var work = QV_initRenderTarget(size[0], size[1], size[2]);

  QV_setShaderParamVal(tone, "sInput0", input);
  QV_setShaderParamVal(tone, "origin", [origin[0], origin[1]]);
  QV_setShaderParamVal(tone, "layerSize", [layer[0], layer[1]]);
  QV_setShaderParamVal(tone, "tintColour", unit(QV_getParamValue(tint)));
  QV_setShaderParamVal(tone, "edgeColour", unit(QV_getParamValue(borderColour)));
  QV_setShaderParamVal(tone, "mixAmount", QV_getParamValue(amount) / 100);
  QV_setShaderParamVal(tone, "hueAngle", QV_getParamValue(hueTurn) * Math.PI / 180);
  QV_setShaderParamVal(tone, "vignetteAmount", QV_getParamValue(vignette) / 100);
  QV_setShaderParamVal(tone, "vignetteCentre", [layer[0] / 2 + offset[0], layer[1] / 2 + offset[1]]);
  QV_renderShader(tone, work, false);

  var mode = paletteModes[QV_getParamValue(palette) - 1];
  if (mode !== undefined && mode != 8) {
    var surface = QV_textureToSurface(work);
    // Small palettes are dithered back and forth along the rows (serpentine): scanned one way
    // only, their large errors draw diagonal worms into smooth areas. With 256 colours the errors
    // are too small to show any, and the one-way scan runs on every core.
    var serpentine = mode != 7;
    // For two levels the amount is the threshold: the middle grey splits the frame into black and
    // white. The other palettes, diffused or plain, take no amount.
    var level = mode == 1 ? 0.5 : 1.0;
    QV_surfaceQuantize(surface, false, mode, QV_getParamValue(dither) ? 3 : 1, level, serpentine);
    QV_surfaceCopyTo(surface, work, false);
    QV_release(surface);
  }

  // The glow reads around each pixel; past the edges it finds the edge, not the other side.
  QV_setTextureParam(work, QV_GL.TEXTURE_WRAP_S, QV_GL.CLAMP_TO_EDGE);
  QV_setTextureParam(work, QV_GL.TEXTURE_WRAP_T, QV_GL.CLAMP_TO_EDGE);
  QV_setShaderParamVal(bloom, "sInput0", work);
  QV_setShaderParamVal(bloom, "glowAmount", QV_getParamValue(glow) / 100);
  QV_setShaderParamVal(bloom, "radius", Math.max(layer[0], layer[1]) * 0.012);
  QV_renderShader(bloom, target, true);
  QV_release(work);
}
