/*
 * Drives the QV_ parameter functions through the script engine using the ScriptTest fixture. Json
 * evaluates an expression and returns its result as JSON text, Run executes statements, and Master
 * finds the master Parameter of a handle. Handles print in decimal, so 16777217 is 0x01000001, the
 * first parameter handle of a fresh store. The tests cover argument coercion, value round trips by
 * type, min/max, choices, the flag and precision bits, and writes to masters versus sequence
 * copies. They also cover UTF-8 texts and conversions whose side effects release the parameter or
 * throw.
 */
#include "EngineTestSupport.h"
#include "ParamNames.h"

#include <cmath>
#include <string>
#include <vector>

namespace velmora::test {
namespace {

using ParamScript = ScriptTest;

TEST_F(ParamScript, InitParamGivesAMasterWithDefaults) {
  // The script gets the new handle as its result, and the master stored under it carries the
  // defaults along with an empty label.
  EXPECT_EQ(Json("p = QV_initParam('gain', 1)"), "16777217");
  Parameter* p = Master(0x01000001u);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->id, 0x01000001u);
  EXPECT_EQ(p->name, "gain");
  EXPECT_EQ(p->label, "");
  EXPECT_EQ(p->type, uint32_t(Parameter::FLOAT));
  EXPECT_EQ(p->min.f[0], -100.0f);
  EXPECT_EQ(p->max.f[0], 100.0f);
  EXPECT_EQ(p->flags, 0u);
  EXPECT_EQ(p->choiceCount, 10u);
  EXPECT_EQ(p->textureId, 0u);
}

TEST_F(ParamScript, InitParamArguments) {
  // With fewer than two arguments the call returns 0 and creates nothing. Otherwise the name is
  // coerced to text (12 becomes "12") and the type to a number ('9' becomes POPUP), a third
  // argument becomes the label even when it is undefined, and further arguments are ignored.
  EXPECT_EQ(Json("QV_initParam('only')"), "0");
  EXPECT_EQ(Json("QV_initParam()"), "0");
  EXPECT_EQ(context().GetNumParams(), 0u);

  EXPECT_EQ(Json("QV_initParam('a', 1, undefined)"), "16777217");
  EXPECT_EQ(Master(0x01000001u)->label, "undefined");
  EXPECT_EQ(Json("QV_initParam(12, '9', 'Menu', 'ignored')"), "16777218");
  EXPECT_EQ(Master(0x01000002u)->name, "12");
  EXPECT_EQ(Master(0x01000002u)->type, uint32_t(Parameter::POPUP));
  EXPECT_EQ(Master(0x01000002u)->label, "Menu");
  EXPECT_EQ(Json("QV_initParam('neg', -2)"), "16777219");
  // A negative type is kept as its unsigned 32-bit pattern, so -2 is stored as 0xFFFFFFFE.
  EXPECT_EQ(Master(0x01000003u)->type, 0xFFFFFFFEu);
}

TEST_F(ParamScript, LayerParameterGetsATwoByTwoTexture) {
  EXPECT_EQ(Json("layer = QV_initParam('layer', 4)"), "16777217");
  // Type 4 creates a 2 by 2 texture along with the parameter, and its value reads back as that
  // texture's handle 67108865 (0x04000001), the same as textureId.
  EXPECT_EQ(Json("QV_getParamValue(layer)"), "67108865");
  const Texture& texture = context().GetResource<Texture>(0x04000001u);
  EXPECT_TRUE(texture.usable());
  EXPECT_EQ(texture.width, 2u);
  EXPECT_EQ(texture.height, 2u);
  EXPECT_EQ(Master(0x01000001u)->textureId, 0x04000001u);
}

TEST_F(ParamScript, EveryFunctionRefusesWhatIsNoParameter) {
  Run("tex = QV_initParam('layer', 4); gone = QV_initParam('gone', 1); QV_release(gone);");
  const std::vector<std::string> calls = {"QV_getParamValue(H)",        "QV_setParamValue(H, 1)",
                                          "QV_setParamMinMax(H, 0, 1)", "QV_setParamChoices(H, 'a|b')",
                                          "QV_setParamPrecision(H, 2)", "QV_setParamEnabled(H, 0)",
                                          "QV_setParamFlags(H, 1)",     "QV_getParamFlags(H)"};
  // Each call is tried with 0, a texture handle, a released parameter, a handle never issued and
  // undefined, and every one must answer false.
  for (const char* handle : {"0", "QV_getParamValue(tex)", "gone", "0x01000077", "undefined"}) {
    for (std::string call : calls) {
      // Puts the handle text in place of the single H in the call.
      call.replace(call.find('H'), 1, handle);
      SCOPED_TRACE(call);
      EXPECT_EQ(Json(call), "false");
    }
  }
}

struct ValueCase {
  int type;
  const char* value;     // script text passed to QV_setParamValue
  const char* expected;  // JSON of QV_getParamValue afterwards
};

class ParamValue : public ScriptTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(ParamValue, RoundTripsByType) {
  const ValueCase& c = GetParam();
  Run("p = QV_initParam('p', " + std::to_string(c.type) + ");");
  EXPECT_EQ(Json(std::string("QV_setParamValue(p, ") + c.value + ")"), "true");
  EXPECT_EQ(Json("QV_getParamValue(p)"), c.expected);
}

// The cases show conversion by type. Type 2 keeps three array elements and type 5 keeps two, type
// 8 stores true as 1, and type 9 truncates 3.7 to 3. Types 0, 7, 10, 11 and 99 return the handle
// itself.
INSTANTIATE_TEST_SUITE_P(
    Types, ParamValue,
    ::testing::Values(ValueCase{1, "2.5", "2.5"}, ValueCase{12, "'90'", "90"}, ValueCase{1, "undefined", "null"},
                      ValueCase{2, "[1, 2, 3, 4]", "[1,2,3]"},
                      // Missing elements are stored as NaN, which JSON spells null.
                      ValueCase{2, "[1, 2]", "[1,2,null]"}, ValueCase{3, "[0.5, 0.25, 1, 0]", "[0.5,0.25,1,0]"},
                      // Not an array: unchanged, still true.
                      ValueCase{3, "5", "[0,0,0,0]"}, ValueCase{5, "[3, 4, 5]", "[3,4]"},
                      ValueCase{5, "'3,4'", "[0,0]"}, ValueCase{8, "true", "1"}, ValueCase{9, "3.7", "3"},
                      ValueCase{9, "-2", "-2"}, ValueCase{6, "0x04000009", "67108873"},
                      ValueCase{4, "0x04000003", "67108867"},
                      // No value of their own: the handle comes back.
                      ValueCase{7, "1", "16777217"}, ValueCase{10, "1", "16777217"}, ValueCase{11, "1", "16777217"},
                      ValueCase{0, "1", "16777217"}, ValueCase{99, "1", "16777217"}),
    [](const auto& info) {
      // Names each case from its type and value text, passed to ParamName together with the case
      // index.
      return ParamName("Type" + std::to_string(info.param.type) + " " + info.param.value, info.index);
    });

TEST_F(ParamScript, PointKeepsItsFourthFloat) {
  Run("p = QV_initParam('p', 2);");
  // The fourth float is written straight into the master, and a three-element set must leave it at
  // 6.
  Master(0x01000001u)->value.f[3] = 6.0f;
  Run("QV_setParamValue(p, [1, 2, 3]);");
  EXPECT_EQ(Master(0x01000001u)->value.f[3], 6.0f);
}

TEST_F(ParamScript, MinMaxOnlyForFloat) {
  Run("f = QV_initParam('f', 1); m = QV_initParam('m', 9);");
  // Both calls answer true, but only the float parameter changes. Min above max is stored as given
  // and '5' is coerced to 5, while the type 9 parameter keeps its -100 and 100 defaults.
  EXPECT_EQ(Json("[QV_setParamMinMax(f, 10, '5'), QV_setParamMinMax(m, 1, 2)]"), "[true,true]");
  EXPECT_EQ(Master(0x01000001u)->min.f[0], 10.0f);
  EXPECT_EQ(Master(0x01000001u)->max.f[0], 5.0f);
  EXPECT_EQ(Master(0x01000002u)->min.f[0], -100.0f);
  EXPECT_EQ(Master(0x01000002u)->max.f[0], 100.0f);
}

TEST_F(ParamScript, ChoicesCountEntriesBetweenBars) {
  Run("p = QV_initParam('p', 9);");
  struct Case {
    const char* text;
    const char* stored;
    uint32_t count;
  };
  // The count is the number of bars plus one when there is at least one bar, and 0 otherwise. So
  // 'a||b' counts 3 with an empty middle entry, '|' counts 2, and 'abc' or '' count 0.
  for (const Case& c : {Case{"'a|b|c'", "a|b|c", 3}, Case{"'a||b'", "a||b", 3}, Case{"'abc'", "abc", 0},
                        Case{"''", "", 0}, Case{"'|'", "|", 2}, Case{"undefined", "undefined", 0}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Json(std::string("QV_setParamChoices(p, ") + c.text + ")"), "true");
    EXPECT_EQ(Master(0x01000001u)->choices, c.stored);
    EXPECT_EQ(Master(0x01000001u)->choiceCount, c.count);
  }
}

TEST_F(ParamScript, FlagsPrecisionAndEnabled) {
  Run("p = QV_initParam('p', 1);");
  Parameter& p = *Master(0x01000001u);
  EXPECT_EQ(Json("QV_setParamFlags(p, 8 | 2)"), "true");
  EXPECT_EQ(Json("QV_setParamPrecision(p, 258)"), "true");
  // 8|2 gives 0xA in the low bits. Precision goes in the top byte and keeps only its low 8 bits,
  // so 258 (0x102) adds 0x02000000.
  EXPECT_EQ(p.flags, 0x0200000Au);
  EXPECT_EQ(Json("QV_setParamPrecision(p, 200)"), "true");
  // Precision 200 replaces the top byte with 0xC8, and QV_getParamFlags reports the word as a
  // signed 32-bit number.
  EXPECT_EQ(Json("QV_getParamFlags(p)"), std::to_string(int32_t(0xC800000Au)));

  struct Case {
    const char* enabled;
    bool disabled;
  };
  // The argument is truncated to an integer: 0.5 and undefined count as 0 and set Disabled, while
  // 1 and 2 clear it.
  for (const Case& c : {Case{"true", false}, Case{"false", true}, Case{"1", false}, Case{"0", true}, Case{"2", false},
                        Case{"0.5", true}, Case{"undefined", true}}) {
    SCOPED_TRACE(c.enabled);
    EXPECT_EQ(Json(std::string("QV_setParamEnabled(p, ") + c.enabled + ")"), "true");
    EXPECT_EQ((p.flags & Parameter::Disabled) != 0, c.disabled);
    // The rest of the word stays 0xC8000008, which shows that the 2 set earlier through
    // QV_setParamFlags is the Disabled bit.
    EXPECT_EQ(p.flags & ~uint32_t(Parameter::Disabled), 0xC8000008u);
  }

  // -1 sets all 32 bits and reads back as -1.
  EXPECT_EQ(Json("QV_setParamFlags(p, -1)"), "true");
  EXPECT_EQ(p.flags, 0xFFFFFFFFu);
  EXPECT_EQ(Json("QV_getParamFlags(p)"), "-1");
}

TEST_F(ParamScript, SetupWritesMastersAndInstanceWorkWritesCopies) {
  Run("p = QV_initParam('p', 1); QV_setParamValue(p, 5);");
  Sequence& zero = *context().GetCurrentSequence();
  // Once the current sequence has cloned the masters, QV_setParamValue writes its copy: the copy
  // gets 7, the master keeps 5, and QV_getParamValue reads the copy. A sequence created later
  // clones the masters and starts at 5.
  zero.Init();
  Run("QV_setParamValue(p, 7);");
  EXPECT_EQ(zero.GetParamById(0x01000001u).value.f[0], 7.0f);
  EXPECT_EQ(Master(0x01000001u)->value.f[0], 5.0f);
  EXPECT_EQ(Json("QV_getParamValue(p)"), "7");

  uint32_t later = context().CreateSequence();
  EXPECT_EQ(context().GetSequence(later)->GetParamById(0x01000001u).value.f[0], 5.0f);
}

TEST_F(ParamScript, InitParamWritesTheNewMasterEvenUnderAReusedHandle) {
  Run("old = QV_initParam('old', 1);");
  context().GetCurrentSequence()->Init();
  // The released handle is issued again, and the master under it is the new parameter with its
  // texture.
  Run("QV_release(old); layer = QV_initParam('layer', 4);");
  EXPECT_EQ(Json("layer"), "16777217");
  Parameter& master = *Master(0x01000001u);
  EXPECT_EQ(master.id, 0x01000001u);
  EXPECT_EQ(master.textureId, 0x04000001u);
  // The instance still reads its copy of the old parameter.
  EXPECT_EQ(context().GetResource<Parameter>(0x01000001u).name, "old");
}

// Texts reach the engine as UTF-8: a character past U+FFFF, which the script engine holds as two
// surrogates, arrives as its one four-byte form; a lone surrogate arrives as it is.
TEST_F(ParamScript, TextsArriveAsUtf8) {
  // The label holds a two-byte and a four-byte character. The choices mix a surrogate pair, a lone
  // low surrogate and a three-byte character, and still count as three entries.
  Run(R"(p = QV_initParam('tint', 3, 'F\u00e4rbe \uD83C\uDF08'); QV_setParamChoices(p, '\uD83C\uDF08|\uDC00|\u20ac');)");
  const Parameter* p = Master(Handle("p"));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->label, "F\xC3\xA4rbe \xF0\x9F\x8C\x88");
  EXPECT_EQ(p->choices, "\xF0\x9F\x8C\x88|\xED\xB0\x80|\xE2\x82\xAC");
  EXPECT_EQ(p->choiceCount, 3u);
}

TEST_F(ParamScript, ConversionsThatReleaseTheParameterChangeNothing) {
  Run("p = QV_initParam('p', 1); q = QV_initParam('q', 2);");
  // This object's valueOf releases both parameters while the argument is being converted, so the
  // call answers false, and afterwards the store holds no parameter.
  const char* releasing = "{valueOf: function () { QV_release(p); QV_release(q); return 3; }}";
  EXPECT_EQ(Json(std::string("QV_setParamValue(p, ") + releasing + ")"), "false");
  // Both parameters are created again before each attempt, because the previous attempt released
  // them.
  Run("p = QV_initParam('p', 1); q = QV_initParam('q', 2);");
  EXPECT_EQ(Json(std::string("QV_setParamValue(q, [") + releasing + ", 1, 2])"), "false");
  Run("p = QV_initParam('p', 1); q = QV_initParam('q', 2);");
  EXPECT_EQ(Json(std::string("QV_setParamMinMax(p, ") + releasing + ", 9)"), "false");
  EXPECT_EQ(context().GetNumParams(), 0u);
}

TEST_F(ParamScript, ACoercionErrorStoresNothingOfAnArray) {
  Run("c = QV_initParam('c', 3); QV_setParamValue(c, [1, 2, 3, 4]);");
  // The third element throws during coercion, and the value keeps all four earlier numbers, so no
  // element is stored before the whole array converts.
  Run("QV_setParamValue(c, [9, 9, {valueOf: function () { throw 1; }}, 9]);");
  EXPECT_EQ(Json("QV_getParamValue(c)"), "[1,2,3,4]");
}

}  // namespace
}  // namespace velmora::test
