function setup() {}
function draw() {
  var s0 = QV_textureToSurface(QV_initTexture('pixel.png')); QV_surfaceQuantize(s0, false, 2, 1, 0.5, true);
  var s1 = QV_textureToSurface(QV_initTexture('gradient.png')); QV_surfaceQuantize(s1, false, 3, 2, 0.5, true);
  var s2 = QV_textureToSurface(QV_initTexture('gradient.hdr')); QV_surfaceQuantize(s2, false, 4, 3, 0.5, true);
  var s3 = QV_textureToSurface(QV_initTexture('gradient.bmp')); QV_surfaceQuantize(s3, false, 5, 4, 0.5, true);
  var s4 = QV_textureToSurface(QV_initTexture('gradient.tga')); QV_surfaceQuantize(s4, false, 6, 5, 0.5, true);
  var s5 = QV_textureToSurface(QV_initTexture('gradient.gif')); QV_surfaceQuantize(s5, false, 7, 6, 0.5, true);
  var s6 = QV_textureToSurface(QV_initTexture('gradient.jpg')); QV_surfaceQuantize(s6, false, 8, 7, 0.5, true);
  var s7 = QV_textureToSurface(QV_initTexture('gradient.psd')); QV_surfaceQuantize(s7, false, 9, 8, 0.5, true);
  var s8 = QV_textureToSurface(QV_initTexture('gradient.pic')); QV_surfaceQuantize(s8, false, 10, 9, 0.5, true);
  var s9 = QV_textureToSurface(QV_initTexture('gradient.ppm')); QV_surfaceQuantize(s9, false, 11, 10, 0.5, true);
  var s10 = QV_textureToSurface(QV_initTexture('missing.png')); QV_surfaceQuantize(s10, false, 12, 11, 0.5, true);
  var s11 = QV_textureToSurface(QV_initTexture('blür.frag')); QV_surfaceQuantize(s11, false, 13, 12, 0.5, true);
}
