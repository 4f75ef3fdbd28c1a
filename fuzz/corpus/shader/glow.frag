// Zarvel, second pass: the highlights of the first pass spread on two rings around each pixel
// and laid over it as a glow.
uniform sampler2D sInput0;
uniform vec4 Texture0Params;  // size and texel size of the first pass, filled by the engine
uniform float glowAmount;     // 0 to 1
uniform float radius;         // in pixels

void main() {
  vec2 uv = gl_TexCoord[0].xy;
  vec4 c = texture2D(sInput0, uv);
  vec3 light = vec3(0.0);
  for (int i = 0; i < 16; ++i) {
    float a = float(i) * 0.3926991;
    float r = mod(float(i), 2.0) < 0.5 ? radius : 0.45 * radius;
    vec3 s = texture2D(sInput0, uv + vec2(cos(a), sin(a)) * r * Texture0Params.zw).rgb;
    light += max(s - 0.6, 0.0);
  }
  light *= 1.0 / (16.0 * 0.4);
  gl_FragColor = vec4(clamp(c.rgb + glowAmount * light, 0.0, 1.0), c.a);
}
