/*
 * Checks the exact text each static ShaderTreller rewrite gives for a GLSL source, with one table
 * of Rewrite cases per rewrite run through a single parameterised test, plus one chain of all
 * four. addOutputSwizzle renames the first accepted main to repl_main and appends a wrapper that
 * calls it. The texture rewrites rename accepted calls to repl_ helpers and put one helper
 * definition, then a newline, in front. replaceCubemaps also retypes samplerCube as sampler2D. A
 * rewrite that finds nothing to change returns its input with no helper or wrapper.
 */
#include "ShaderTreller.h"
#include "ParamNames.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs repl_main, then reorders gl_FragColor with .argb, so the R, G, B, A the shader computed is
// stored A, R, G, B.
const std::string Wrapper = "void main() { repl_main(); gl_FragColor = gl_FragColor.argb; }";
// The expected helpers contain the word SWIZZLE as it stands; the rewrite leaves it unexpanded.
const std::string Helper2D = "vec4 repl_texture2D(sampler2D a,vec2 b) { return texture2D(a,b).SWIZZLE; }";
const std::string HelperLod =
    "vec4 repl_texture2DLod(sampler2D a,vec2 b,float c) { return texture2DLod(a,b,c).SWIZZLE; }";
// Turns the direction into 2D coordinates, from atan of x and z and acos of y, and samples a
// sampler2D, matching the retyped declaration.
const std::string HelperCube =
    "vec4 repl_textureCube(sampler2D a,vec3 b) { vec2 uv = vec2( (atan( b.x, b.z ) + 3.141526f)/6.283052f, "
    "acos(b.y)/3.141526f ); return texture2D(a,uv).SWIZZLE; }";

// One case: a test name, the rewrite to call, its input and the exact text it must return.
struct Rewrite {
  const char* what;
  std::string (*rewrite)(const std::string&);
  std::string input;
  std::string output;
};

// Lets gtest print the case name in failure messages in place of the record's raw bytes.
void PrintTo(const Rewrite& r, std::ostream* os) { *os << r.what; }

class ShaderTrellerCase : public testing::TestWithParam<Rewrite> {};

TEST_P(ShaderTrellerCase, GivesExactText) {
  const Rewrite& r = GetParam();
  EXPECT_EQ(r.rewrite(r.input), r.output);
}

using T = ShaderTreller;

// main counts only at the start of the text or after a blank, and only when the next non-blank
// character is an opening parenthesis. Only the first such occurrence is renamed, even inside a
// comment; later ones stay as they are.
INSTANTIATE_TEST_SUITE_P(
    OutputSwizzle, ShaderTrellerCase,
    testing::Values(Rewrite{"main definition", T::addOutputSwizzle, "void main() { gl_FragColor = vec4(1.0); }",
                            "void repl_main() { gl_FragColor = vec4(1.0); }\n" + Wrapper},
                    Rewrite{"blanks before the parenthesis", T::addOutputSwizzle, "void\tmain \n ( ) {}",
                            "void\trepl_main \n ( ) {}\n" + Wrapper},
                    Rewrite{"main at the very start counts as a whole word", T::addOutputSwizzle, "main() {}",
                            "repl_main() {}\n" + Wrapper},
                    Rewrite{"longer word ending in main", T::addOutputSwizzle, "void domain() {}", "void domain() {}"},
                    Rewrite{"no definition of main", T::addOutputSwizzle, "float x;", "float x;"},
                    Rewrite{"operator before main is not a definition", T::addOutputSwizzle, "x=main();", "x=main();"},
                    Rewrite{"only the first accepted occurrence, a comment included", T::addOutputSwizzle,
                            "// main(\nvoid main() {}", "// repl_main(\nvoid main() {}\n" + Wrapper},
                    Rewrite{"main not followed by a parenthesis", T::addOutputSwizzle, "int main; void main() {}",
                            "int main; void repl_main() {}\n" + Wrapper}),
    velmora::test::NamedBy(&Rewrite::what));

// texture2D is renamed after a blank, -, (, *, +, / or =, with blanks allowed before its
// parenthesis, at every occurrence. After a comma or at the very start of the text it stays, as do
// longer words such as texture2DLod and mytexture2D. The helper goes in front once, however many
// calls change.
INSTANTIATE_TEST_SUITE_P(
    TextureFlip, ShaderTrellerCase,
    testing::Values(
        Rewrite{"call after a blank", T::addTextureFlip, "c = texture2D(s, uv);",
                Helper2D + "\nc = repl_texture2D(s, uv);"},
        Rewrite{"call after minus", T::addTextureFlip, "c=1.0-texture2D(s,uv);",
                Helper2D + "\nc=1.0-repl_texture2D(s,uv);"},
        Rewrite{"call after parenthesis", T::addTextureFlip, "c=(texture2D(s,uv));",
                Helper2D + "\nc=(repl_texture2D(s,uv));"},
        Rewrite{"call after star", T::addTextureFlip, "c=2.0*texture2D(s,uv);",
                Helper2D + "\nc=2.0*repl_texture2D(s,uv);"},
        Rewrite{"call after plus", T::addTextureFlip, "c=c+texture2D(s,uv);", Helper2D + "\nc=c+repl_texture2D(s,uv);"},
        Rewrite{"call after slash", T::addTextureFlip, "c=c/texture2D(s,uv);",
                Helper2D + "\nc=c/repl_texture2D(s,uv);"},
        Rewrite{"call after equals", T::addTextureFlip, "c=texture2D(s,uv);", Helper2D + "\nc=repl_texture2D(s,uv);"},
        Rewrite{"blanks before the parenthesis", T::addTextureFlip, "c = texture2D \t(s,uv);",
                Helper2D + "\nc = repl_texture2D \t(s,uv);"},
        Rewrite{"every call", T::addTextureFlip, "c = texture2D(a,uv) + texture2D(b,uv);",
                Helper2D + "\nc = repl_texture2D(a,uv) + repl_texture2D(b,uv);"},
        Rewrite{"call after a comma stays", T::addTextureFlip, "c = f(a,texture2D(s,uv));",
                "c = f(a,texture2D(s,uv));"},
        Rewrite{"LOD call is another word", T::addTextureFlip, "c = texture2DLod(s,uv,0.0);",
                "c = texture2DLod(s,uv,0.0);"},
        Rewrite{"longer identifier", T::addTextureFlip, "c = mytexture2D(s,uv);", "c = mytexture2D(s,uv);"},
        Rewrite{"word at the very start is never searched", T::addTextureFlip, "texture2D(s,uv);", "texture2D(s,uv);"},
        Rewrite{"sampler type name untouched", T::addTextureFlip, "uniform sampler2D s;", "uniform sampler2D s;"}),
    velmora::test::NamedBy(&Rewrite::what));

// The LOD rewrite touches only texture2DLod calls and leaves plain texture2D calls to
// addTextureFlip.
INSTANTIATE_TEST_SUITE_P(TextureLodFlip, ShaderTrellerCase,
                         testing::Values(Rewrite{"LOD call", T::addTextureLodFlip, "c = texture2DLod(s, uv, 1.0);",
                                                 HelperLod + "\nc = repl_texture2DLod(s, uv, 1.0);"},
                                         Rewrite{"plain call untouched", T::addTextureLodFlip, "c = texture2D(s, uv);",
                                                 "c = texture2D(s, uv);"}),
                         velmora::test::NamedBy(&Rewrite::what));

// samplerCube becomes sampler2D when a blank or a dot follows, at every occurrence, but not when a
// semicolon follows directly. The cube helper is added only when a textureCube call is renamed.
INSTANTIATE_TEST_SUITE_P(
    Cubemaps, ShaderTrellerCase,
    testing::Values(Rewrite{"call and declaration", T::replaceCubemaps,
                            "uniform samplerCube env; vec4 c = textureCube(env, d);",
                            HelperCube + "\nuniform sampler2D env; vec4 c = repl_textureCube(env, d);"},
                    Rewrite{"declaration without any call", T::replaceCubemaps, "uniform samplerCube env;",
                            "uniform sampler2D env;"},
                    Rewrite{"type word followed directly by semicolon stays", T::replaceCubemaps,
                            "uniform samplerCube;", "uniform samplerCube;"},
                    Rewrite{"type word followed by dot", T::replaceCubemaps, "x samplerCube.y", "x sampler2D.y"},
                    Rewrite{"type word after parenthesis", T::replaceCubemaps, "vec4 f(samplerCube e) {}",
                            "vec4 f(sampler2D e) {}"},
                    Rewrite{"every declaration", T::replaceCubemaps, "uniform samplerCube a; uniform samplerCube b;",
                            "uniform sampler2D a; uniform sampler2D b;"}),
    velmora::test::NamedBy(&Rewrite::what));

// The four in the order a shader load applies them: helpers stack up in front, wrapper at the end.
TEST(ShaderTreller, AllFourRewritesInOrder) {
  // Each rewrite prepends its helper, so the helpers end up in reverse order of application, cube
  // first, and the wrapper appended first stays last. In this order the helpers' texture2D calls
  // arrive after addTextureFlip has run. Run after replaceCubemaps, addTextureFlip would rename
  // the cube helper's texture2D call, which follows a blank.
  const std::string source =
      "uniform sampler2D s; uniform samplerCube e;\n"
      "void main() { gl_FragColor = texture2D(s, gl_TexCoord[0].xy) + texture2DLod(s, vec2(0.0), 1.0) + "
      "textureCube(e, vec3(1.0)); }";
  std::string text = T::addOutputSwizzle(source);
  text = T::addTextureFlip(text);
  text = T::addTextureLodFlip(text);
  text = T::replaceCubemaps(text);
  EXPECT_EQ(text, HelperCube + "\n" + HelperLod + "\n" + Helper2D + "\n" +
                      "uniform sampler2D s; uniform sampler2D e;\n"
                      "void repl_main() { gl_FragColor = repl_texture2D(s, gl_TexCoord[0].xy) + "
                      "repl_texture2DLod(s, vec2(0.0), 1.0) + repl_textureCube(e, vec3(1.0)); }\n" +
                      Wrapper);
}

}  // namespace
