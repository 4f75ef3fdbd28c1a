uniform sampler2D sInput0;
uniform float amount;
uniform vec4 tint;

void main() {
  vec4 c = texture2D(sInput0, gl_TexCoord[0].xy);
  float l = dot(c.rgb, vec3(0.2126, 0.7152, 0.0722));
  gl_FragColor = vec4(mix(c.rgb, l * tint.rgb, amount / 100.0), c.a);
}
