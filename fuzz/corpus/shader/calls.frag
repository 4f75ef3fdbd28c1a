uniform sampler2D a;
uniform samplerCube c;
uniform samplerCube d;
void main() {
  vec4 x = texture2D (a, vec2(0.0))*texture2DLod(a,vec2(0.5),1.0)+textureCube(c, vec3(1.0));
  gl_FragColor = -texture2D(a,vec2(1.0)) + mix(x,texture2D(a, vec2(0.0)), 0.5);
}
