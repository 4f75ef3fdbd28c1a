uniform sampler2D sInput0;  // the layer
uniform vec4 darkColour;
uniform vec4 lightColour;
uniform float mixAmount;

void main() {
  vec4 c = texture2D(sInput0, gl_TexCoord[0].xy);
  float l = dot(c.rgb, vec3(0.2126, 0.7152, 0.0722));
  vec3 duo = mix(darkColour.rgb, lightColour.rgb, l);
  gl_FragColor = vec4(mix(c.rgb, duo, mixAmount), c.a);
}
