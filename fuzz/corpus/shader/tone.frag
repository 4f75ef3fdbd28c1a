// Zarvel, first pass: the layer placed in the output at its origin, graded in the tint through
// its own luminance, its hue turned, darkened towards the edges; the border colour around it.
uniform sampler2D sInput0;
uniform vec2 origin;          // the layer's top left corner in the output, in pixels
uniform vec2 layerSize;       // in pixels
uniform vec4 tintColour;      // fractions of 1
uniform vec4 edgeColour;
uniform float mixAmount;      // 0 to 1
uniform float hueAngle;       // radians
uniform float vignetteAmount; // 0 to 1
uniform vec2 vignetteCentre;  // in the layer's pixels

// Turns the chroma about the grey axis, in YIQ, so the luminance stays.
vec3 turnHue(vec3 c, float a) {
  float y = dot(c, vec3(0.299, 0.587, 0.114));
  float i = dot(c, vec3(0.596, -0.274, -0.322));
  float q = dot(c, vec3(0.211, -0.523, 0.312));
  float ca = cos(a);
  float sa = sin(a);
  float i2 = i * ca - q * sa;
  float q2 = i * sa + q * ca;
  return vec3(y + 0.956 * i2 + 0.621 * q2, y - 0.272 * i2 - 0.647 * q2, y - 1.106 * i2 + 1.703 * q2);
}

// The tint laid over the luminance: darker tones deepen towards the tint, lighter ones lift.
vec3 grade(float l, vec3 t) {
  vec3 low = 2.0 * l * t;
  vec3 high = 1.0 - 2.0 * (1.0 - l) * (1.0 - t);
  return mix(low, high, step(0.5, l));
}

void main() {
  vec2 p = gl_FragCoord.xy - origin;
  if (p.x < 0.0 || p.y < 0.0 || p.x >= layerSize.x || p.y >= layerSize.y) {
    gl_FragColor = edgeColour;
  } else {
    vec4 c = texture2D(sInput0, p / layerSize);
    float l = dot(c.rgb, vec3(0.2126, 0.7152, 0.0722));
    vec3 toned = turnHue(mix(c.rgb, grade(l, tintColour.rgb), mixAmount), hueAngle);
    float d = length(p - vignetteCentre) / length(0.5 * layerSize);
    float shade = 1.0 - vignetteAmount * smoothstep(0.35, 1.15, d);
    gl_FragColor = vec4(clamp(toned * shade, 0.0, 1.0), c.a);
  }
}
