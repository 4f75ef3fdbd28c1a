/*
 * Tests the Scripting singleton that hosts the script heap. Before Init it ignores Execute. Under
 * the ScriptTest fixture it registers the QV_ functions in a fixed order, keeps globals until
 * Release and Init, and reports failures through errorText and errorLine. TrellScript adds to a
 * body a prelude that defines QV_Type, QV_GL, QV_ParamFlags, preRender and updateUIFlags, which
 * the tests read after it runs. Other tests cover QV_release on handles of no live kind, the
 * output extent, and getters that read the current sequence and the composition.
 */
#include "EngineTestSupport.h"

#include "TrellScript.h"

#include <regex>
#include <string>
#include <vector>

namespace velmora::test {
namespace {

TEST(Scripting, ExecuteWithoutHeapDoesNothing) {
  // Before Init there is no context, and Execute with text or null must simply return. Init
  // followed by Release leaves no context and an uninitialized store, and destroyInstance drops
  // the singleton at the end.
  Scripting& scripting = Scripting::getInstance();
  EXPECT_EQ(scripting.context(), nullptr);
  scripting.Execute("this.x = 1;");
  scripting.Execute(nullptr);
  scripting.Init();
  scripting.Release();
  EXPECT_EQ(scripting.context(), nullptr);
  EXPECT_FALSE(Context::Current().initialized);
  scripting.Execute("this.x = 1;");
  Scripting::destroyInstance();
}

TEST_F(ScriptTest, RegistersAllFunctionsInTableOrder) {
  const std::string expected =
      R"(["QV_initParam","QV_getParamValue","QV_setParamValue","QV_setParamMinMax","QV_setParamChoices",)"
      R"("QV_setParamPrecision","QV_setParamEnabled","QV_setParamFlags","QV_getParamFlags",)"
      R"("QV_initRenderTarget","QV_blitRenderTarget","QV_getSurfaceDim","QV_getSequenceRT","QV_getSequenceTexture",)"
      R"("QV_initShader","QV_setShaderParam","QV_getShaderParamType","QV_renderShader","QV_setShaderParamVal",)"
      R"("QV_getShaderError","QV_initTexture","QV_setTextureParam","QV_initSurface","QV_textureToSurface",)"
      R"("QV_surfaceToTexture","QV_surfaceQuantize","QV_surfaceCopyTo","QV_getTime","QV_release",)"
      R"("QV_setOutputExtent","QV_getContextExtent","QV_getInputOrigin"])";
  // Object.keys lists the globals in creation order, so the filter shows the order in which the
  // functions were registered.
  EXPECT_EQ(Json("Object.keys(this).filter(function (k) { return k.indexOf('QV_') == 0; })"), expected);
  // Fixed counts, and the variadic ones report 0.
  EXPECT_EQ(Json("[QV_initParam.length, QV_setParamMinMax.length, QV_getTime.length, QV_release.length]"), "[0,3,0,1]");
  EXPECT_TRUE(context().initialized);
  EXPECT_EQ(context().factories.size(), 5u);
}

// The effect authors' guide names every function the script sees, every constant of the prelude
// and every entry point the plug-in calls, each in code quotes: a function as `NAME(`.
TEST_F(ScriptTest, TheAuthorsGuideNamesEveryFunctionConstantAndEntryPoint) {
  const std::vector<uint8_t> bytes = ReadFile(VELMORA_GUIDE);
  const std::string guide(bytes.begin(), bytes.end());
  Run(TrellScript("function setup() {}"));
  const std::string functions = Json(
      "Object.keys(this).filter(function (k) { return k.indexOf('QV_') == 0 && typeof this[k] == 'function'; }, this)");
  const std::string constants = Json(
      "['QV_Type', 'QV_GL', 'QV_ParamFlags'].concat(Object.keys(QV_Type), Object.keys(QV_GL), "
      "Object.keys(QV_ParamFlags))");
  std::vector<std::string> quoted;
  // Captures the text of each quoted string in a JSON array.
  const std::regex name("\"([^\"]+)\"");
  for (auto it = std::sregex_iterator(functions.begin(), functions.end(), name); it != std::sregex_iterator(); ++it)
    quoted.push_back("`" + (*it)[1].str() + "(");
  EXPECT_EQ(quoted.size(), 32u);
  for (auto it = std::sregex_iterator(constants.begin(), constants.end(), name); it != std::sregex_iterator(); ++it)
    quoted.push_back("`" + (*it)[1].str() + "`");
  // The total is 32 functions, the 3 object names, and the 13, 28 and 4 keys of QV_Type, QV_GL and
  // QV_ParamFlags.
  EXPECT_EQ(quoted.size(), 32u + 3u + 13u + 28u + 4u);
  for (const char* entry : {"`setup()`", "`preRender(", "`draw()`", "`updateUIFlags()`"}) quoted.push_back(entry);
  for (const std::string& text : quoted)
    EXPECT_NE(guide.find(text), std::string::npos) << text << " is not in the guide";
}

TEST_F(ScriptTest, GlobalsPersistUntilRestart) {
  Run("var kept = 41; function bump() { return kept + 1; }");
  EXPECT_EQ(Json("bump()"), "42");
  // Release followed by Init drops every global. A second Init without a Release also replaces the
  // store, so the next parameter gets 16777217 again.
  Scripting::getInstance().Release();
  Scripting::getInstance().Init();
  EXPECT_EQ(Json("typeof kept"), "\"undefined\"");
  // Starting again without a release replaces the heap and the store as well.
  Run("var again = 1; QV_initParam('p', 1);");
  Scripting::getInstance().Init();
  EXPECT_EQ(Json("[typeof again, QV_initParam('q', 1)]"), R"(["undefined",16777217])");
}

TEST_F(ScriptTest, ErrorsAreDroppedAndDeclarationsSurviveAThrowingTopLevel) {
  // The top-level throw ends the script after the function declarations were hoisted, so later
  // exists but setup never ran.
  Run(TrellScript("function later() { return 7; }\nfunction setup() { ran = 1; }\nthrow new Error('top');"));
  EXPECT_EQ(Json("later()"), "7");
  EXPECT_EQ(Json("typeof ran"), "\"undefined\"");
  // The prelude ran before the throw.
  EXPECT_EQ(Json("[QV_GL.REPEAT, QV_GL.CLAMP_TO_EDGE, QV_Type.ANGLE, QV_ParamFlags.RemoveScale]"),
            "[10497,33071,12,32]");
  // A syntax error or an undefined call is dropped, and the heap goes on evaluating.
  Run("this syntax is broken (");
  Run("undefinedFunction();");
  EXPECT_EQ(Json("1 + 1"), "2");
}

struct ThrownCase {
  const char* name;
  const char* text;
  const char* error;
  int line;
};

// A failed evaluation says so, with what was thrown as the script prints it and the line where an
// Error was made; the next evaluation starts clean. What the script does to describe its error
// (a toString or a lineNumber getter that throws) cannot leave the protected call.
TEST_F(ScriptTest, FailuresTellWhatWasThrownAndWhere) {
  const ThrownCase cases[] = {
      {"syntax", "var a = 1;\nvar b = ;\nvar c;", "SyntaxError: empty expression not allowed (line 2)", 2},
      {"syntax at the end", "var a = 1;\nvar b = ;", "SyntaxError: empty expression not allowed (line 2, end of input)",
       2},
      {"error", "\n\nthrow new Error('boom');", "Error: boom", 3},
      {"inner", "function f() {\n  nothing();\n}\nf();", "ReferenceError: identifier 'nothing' undefined", 2},
      {"value", "throw 'plain text';", "plain text", 0},
      {"null", "throw null;", "null", 0},
      {"toString throws", "throw { toString: function () { throw 1; } };", "an error that could not be described", 0},
      {"lineNumber throws",
       "Object.defineProperty(Error.prototype, 'lineNumber', { get: function () { throw 2; } });\n"
       "throw new Error('x');",
       "an error that could not be described", 0},
  };
  Scripting& scripting = Scripting::getInstance();
  for (const ThrownCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(scripting.Execute(c.text));
    EXPECT_EQ(scripting.errorText(), c.error);
    EXPECT_EQ(scripting.errorLine(), c.line);
    EXPECT_TRUE(scripting.Execute("1 + 1;"));
    EXPECT_EQ(scripting.errorText(), "");
    EXPECT_EQ(scripting.errorLine(), 0);
  }
  // A thrown text of any length is kept only up to the bound, never cut inside a character.
  EXPECT_FALSE(scripting.Execute("throw new Array(5000).join('\u00e9');"));
  EXPECT_EQ(scripting.errorText().size(), Scripting::MaxErrorBytes - 1);
  EXPECT_EQ(scripting.errorText().substr(0, 4), "\u00e9\u00e9");
}

TEST_F(ScriptTest, EmptyScriptFailsAtSetupButKeepsThePrelude) {
  Run(TrellScript(""));
  EXPECT_EQ(Json("[typeof preRender, typeof updateUIFlags, typeof setup, QV_Type.POPUP]"),
            R"(["function","function","undefined",9])");
}

TEST_F(ScriptTest, ReleaseIgnoresHandlesWithoutALiveKind) {
  uint32_t texture = context().CreateResource(0x04000000u);
  // None of these names a live resource: no handle, a kind outside the five factories, or a
  // texture never created. QV_release answers true and changes nothing.
  for (const char* handle : {"0", "5", "0x00FFFFFF", "0x05000001", "0x7F000001", "0x04000002", "-1", "'x'"}) {
    SCOPED_TRACE(handle);
    EXPECT_EQ(Json(std::string("QV_release(") + handle + ")"), "true");
  }
  EXPECT_EQ(context().factories.size(), 5u);
  EXPECT_NE(&context().GetResource<Texture>(texture), &Texture::invalid);

  // After the release the lookup returns Texture::invalid, and releasing the same handle again
  // still answers true.
  EXPECT_EQ(Json("QV_release(" + std::to_string(texture) + ")"), "true");
  EXPECT_EQ(&context().GetResource<Texture>(texture), &Texture::invalid);
  EXPECT_EQ(Json("QV_release(" + std::to_string(texture) + ")"), "true");
}

TEST_F(ScriptTest, OutputExtentIsStoredAsUnsigned) {
  Sequence& sequence = *context().GetCurrentSequence();
  struct Case {
    const char* arguments;
    uint32_t width, height;
  };
  // Both values are coerced to integers and stored unsigned: -1 wraps to 0xFFFFFFFF, 200.9
  // truncates to 200, a missing height gives 0, NaN gives 0, and 1e12 is capped at 0x7FFFFFFF.
  for (const Case& c : {Case{"-1, 10", 0xFFFFFFFFu, 10u}, Case{"'300', 200.9", 300u, 200u}, Case{"5", 5u, 0u},
                        Case{"NaN, 1e12", 0u, 0x7FFFFFFFu}, Case{"0, 300", 0u, 300u}}) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(Json(std::string("QV_setOutputExtent(") + c.arguments + ")"), "true");
    EXPECT_EQ(sequence.outputWidth, c.width);
    EXPECT_EQ(sequence.outputHeight, c.height);
  }
}

TEST_F(ScriptTest, CoreGettersReadTheCurrentSequenceAndTheComposition) {
  EXPECT_EQ(Json("QV_getContextExtent()"), "[0,0,1]");
  EXPECT_EQ(Json("[QV_getTime(), QV_getInputOrigin()]"), "[0,[0,0]]");

  context().compWidth = 1920;
  context().compHeight = 1080;
  context().pixelAspect = 0.5f;
  uint32_t instance = context().CreateSequence();
  Sequence& sequence = *context().GetSequence(instance);
  sequence.time = 2.25;
  sequence.inputOriginX = -4;
  sequence.inputOriginY = 7;
  // Making the new sequence current switches the time and origin getters to it, while the extent
  // comes from the Context's composition fields.
  context().currentSequence = instance;
  EXPECT_EQ(Json("[QV_getContextExtent(), QV_getTime(), QV_getInputOrigin()]"), "[[1920,1080,0.5],2.25,[-4,7]]");

  // Without a current sequence there is nothing to read or write, and nothing fails.
  context().currentSequence = Context::NoSequence;
  EXPECT_EQ(Json("[QV_getTime(), QV_getInputOrigin(), QV_setOutputExtent(1, 2)]"), "[0,[0,0],true]");
}

TEST_F(ScriptTest, ACoercionThatThrowsEndsOnlyThatEvaluation) {
  Sequence& sequence = *context().GetCurrentSequence();
  // The throwing valueOf aborts the whole evaluation before either size is stored and before after
  // = 1 runs, and the next call works normally.
  Run("QV_setOutputExtent(3, {valueOf: function () { throw new Error('no'); }}); after = 1;");
  EXPECT_EQ(Json("typeof after"), "\"undefined\"");
  EXPECT_EQ(sequence.outputWidth, 0u);
  EXPECT_EQ(Json("QV_setOutputExtent(4, 5)"), "true");
  EXPECT_EQ(sequence.outputWidth, 4u);
}

}  // namespace
}  // namespace velmora::test
