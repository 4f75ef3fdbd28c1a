/*
 * Checks that the parameters a script's setup() declares reach the simulated host during
 * PARAMS_SETUP with the host's types, labels, flags and converted values. Each test loads a script
 * through the fixture, lets the host run setup, then reads the host's captured records: the
 * declared parameters, num_params, the custom UI registration and the list of callbacks. Worked
 * numbers pin down each value conversion. Other tests show that parameters the host cannot show
 * are dropped, and injected host faults show how a refused callback ends the command.
 */
#include "HostTestSupport.h"
#include "ParamNames.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>

namespace velmora::test {
namespace {

// One parameter of every type, with the values the records below are made of.
const char* const EveryType =
    "function setup() {\n"
    "  var f = QV_initParam('f', QV_Type.FLOAT, 'Float');\n"
    "  QV_setParamValue(f, 0.5); QV_setParamFlags(f, 0x02000000);\n"
    "  QV_setParamValue(QV_initParam('p', QV_Type.POINT, 'Point'), [1, 2, 3]);\n"
    "  QV_setParamValue(QV_initParam('c', QV_Type.COLOR, 'Color'), [255, 128.9, 0, 256]);\n"
    "  QV_initParam('l', QV_Type.LAYER, 'Layer');\n"
    "  QV_setParamValue(QV_initParam('q', QV_Type.POINT2D, 'Point 2D'), [50, -0.25]);\n"
    "  QV_initParam('t', QV_Type.TEXTURE, 'Texture');\n"
    "  QV_initParam('pa', QV_Type.PATH, 'Path');\n"
    "  QV_setParamValue(QV_initParam('b', QV_Type.BOOL, 'Bool'), 1);\n"
    "  var pp = QV_initParam('pp', QV_Type.POPUP, 'Popup');\n"
    "  QV_setParamChoices(pp, 'A|B|C'); QV_setParamValue(pp, 65536 + 3);\n"
    "  QV_initParam('gs', QV_Type.GROUP_START, 'Group');\n"
    "  QV_setParamValue(QV_initParam('a', QV_Type.ANGLE, 'Angle'), 90);\n"
    "  QV_initParam('ge', QV_Type.GROUP_END, 'End');\n"
    "  var n = QV_initParam('n', QV_Type.ANGLE, 'Negative');\n"
    "  QV_setParamValue(n, -0.00001); QV_setParamFlags(n, 0xFF000000);\n"
    "}\n";

using ParamsSetup = HostTest;

TEST_F(ParamsSetup, DeclaresEveryTypeWithTheHostsRecords) {
  SetUpScript(EveryType);
  const hostsim::Records r = host->records();
  // The script declares thirteen parameters and all thirteen are recorded. numParams is one higher
  // because indices start at 1 and slot 0 is not among the records.
  ASSERT_EQ(r.params.size(), 13u);
  EXPECT_EQ(r.numParams, 14);
  // The GROUP_END record carries an empty name, although the script labels it 'End'.
  const char* const names[] = {"Float", "Point", "Color", "Layer", "Point 2D", "Texture", "Path",
                               "Bool",  "Popup", "Group", "Angle", "",         "Negative"};
  // TEXTURE is declared to the host as a popup, so two entries here are PF_Param_POPUP.
  const PF_ParamType types[] = {PF_Param_FLOAT_SLIDER, PF_Param_POINT_3D,    PF_Param_COLOR, PF_Param_LAYER,
                                PF_Param_POINT,        PF_Param_POPUP,       PF_Param_PATH,  PF_Param_CHECKBOX,
                                PF_Param_POPUP,        PF_Param_GROUP_START, PF_Param_ANGLE, PF_Param_GROUP_END,
                                PF_Param_ANGLE};
  // Expected flags per record, in the same order as names. The group markers and the 3D point get
  // none.
  const PF_ParamFlags flags[] = {0x60, 0, 0x60, 0x40, 0x60, 0x40, 0x40, 0x40, 0x40, 0, 0x60, 0, 0x60};
  for (size_t i = 0; i < r.params.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const hostsim::DeclaredParam& p = r.params[i];
    EXPECT_EQ(p.index, PF_ParamIndex(i + 1));
    // Host ids run from 3 upward in declaration order, one per record.
    EXPECT_EQ(p.def.uu.id, A_long(i + 3));
    EXPECT_EQ(p.def.param_type, types[i]);
    EXPECT_EQ(p.name, names[i]);
    EXPECT_EQ(p.def.flags, flags[i]);
    EXPECT_EQ(p.def.ui_flags, 0);
    EXPECT_EQ(p.def.ui_width, 0);
    EXPECT_EQ(p.def.ui_height, 0);
  }

  const PF_FloatSliderDef& fs = r.params[0].def.u.fs_d;
  // Value and default both come from the single QV_setParamValue call. The range is a fixed ±100,
  // and the precision comes from the top byte of the script's flags: 0x02000000 gives 2.
  EXPECT_EQ(fs.value, 0.5);
  EXPECT_EQ(fs.dephault, 0.5f);
  EXPECT_EQ(fs.valid_min, -100.0f);
  EXPECT_EQ(fs.slider_min, -100.0f);
  EXPECT_EQ(fs.valid_max, 100.0f);
  EXPECT_EQ(fs.slider_max, 100.0f);
  EXPECT_EQ(fs.precision, 2);
  EXPECT_EQ(fs.display_flags, 0);
  EXPECT_EQ(fs.curve_tolerance, 0.05f);

  const PF_Point3DDef& p3 = r.params[1].def.u.point3d_d;
  EXPECT_EQ(p3.x_value, 1.0);
  EXPECT_EQ(p3.y_value, 2.0);
  EXPECT_EQ(p3.z_value, 3.0);
  EXPECT_EQ(p3.x_dephault, 1.0);
  EXPECT_EQ(p3.y_dephault, 2.0);
  EXPECT_EQ(p3.z_dephault, 3.0);

  // Bytes are the components truncated, without scaling, low 8 bits.
  for (const PF_Pixel& c : {r.params[2].def.u.cd.value, r.params[2].def.u.cd.dephault}) {
    // Green 128.9 truncates to 128, and alpha 256 keeps only its low byte, 0.
    EXPECT_EQ(c.red, 255);
    EXPECT_EQ(c.green, 128);
    EXPECT_EQ(c.blue, 0);
    EXPECT_EQ(c.alpha, 0);
  }

  EXPECT_EQ(r.params[3].def.u.ld.dephault, PF_LayerDefault_NONE);

  const PF_PointDef& td = r.params[4].def.u.td;
  // Point 2D values are 16.16 fixed point: 50 becomes 50 × 65536 and -0.25 becomes -16384.
  EXPECT_EQ(td.x_value, 50 * 65536);
  EXPECT_EQ(td.x_dephault, 50 * 65536);
  EXPECT_EQ(td.y_value, -16384);
  EXPECT_EQ(td.y_dephault, -16384);
  EXPECT_FALSE(td.restrict_bounds);

  const PF_PopupDef& texture = r.params[5].def.u.pd;
  // The texture popup starts on its first choice, with ten choices named by the digits.
  EXPECT_EQ(texture.value, 0);
  EXPECT_EQ(texture.dephault, 0);
  EXPECT_EQ(texture.num_choices, 10);
  EXPECT_EQ(r.params[5].choices, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));

  EXPECT_EQ(r.params[6].def.u.path_d.path_id, 0u);
  EXPECT_EQ(r.params[6].def.u.path_d.dephault, 0);

  EXPECT_EQ(r.params[7].def.u.bd.value, 1);
  EXPECT_EQ(r.params[7].def.u.bd.dephault, 1);
  EXPECT_EQ(r.params[7].checkboxText, "");

  const PF_PopupDef& popup = r.params[8].def.u.pd;
  // The script's value 65536 + 3 keeps only its low 16 bits, 3.
  EXPECT_EQ(popup.value, 3);
  EXPECT_EQ(popup.dephault, 3);
  EXPECT_EQ(popup.num_choices, 3);
  EXPECT_EQ(r.params[8].choices, (std::vector<std::string>{"A", "B", "C"}));

  // Angles are 16.16 fixed point too. The 'Negative' angle, -0.00001 × 65536 ≈ -0.66, truncates to
  // 0.
  EXPECT_EQ(r.params[10].def.u.ad.value, 90 * 65536);
  EXPECT_EQ(r.params[10].def.u.ad.dephault, 90 * 65536);
  EXPECT_EQ(r.params[12].def.u.ad.value, 0);

  ASSERT_TRUE(r.customUI.has_value());
  EXPECT_EQ(r.customUI->events, PF_CustomEFlag_EFFECT);
  PF_CustomUIInfo others = *r.customUI;
  others.events = 0;
  const PF_CustomUIInfo zero{};
  // memcmp compares the whole struct, padding included, so every field other than events must be
  // zero.
  EXPECT_EQ(std::memcmp(&others, &zero, sizeof others), 0);
}

// One parameterised case: a script fragment, the host type it must map to, and a check run on the
// resulting definition.
struct ValueCase {
  const char* name;
  const char* setup;  // the body of setup(), making one parameter x
  PF_ParamType type;
  std::function<void(const PF_ParamDef&)> check;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class DeclaredValues : public HostTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(DeclaredValues, ReachTheHost) {
  // The fragment runs inside setup() with x already declared, so each case only assigns and
  // configures x.
  SetUpScript(std::string("function setup() { var x; ") + GetParam().setup + " }");
  const hostsim::Records r = host->records();
  ASSERT_EQ(r.params.size(), 1u);
  EXPECT_EQ(r.params[0].def.param_type, GetParam().type);
  GetParam().check(r.params[0].def);
}

INSTANTIATE_TEST_SUITE_P(
    Values, DeclaredValues,
    ::testing::Values(
        ValueCase{"PrecisionAllBits", "x = QV_initParam('x', 1, 'X'); QV_setParamFlags(x, 0xFF000000);",
                  PF_Param_FLOAT_SLIDER, [](const PF_ParamDef& d) { EXPECT_EQ(d.u.fs_d.precision, -1); }},
        ValueCase{"ColorOfOnes", "x = QV_initParam('x', 3, 'X'); QV_setParamValue(x, [1.0, 0.5, 0.0, 1.0]);",
                  PF_Param_COLOR,
                  [](const PF_ParamDef& d) {
                    // Color components are not scaled from 0–1: 0.5 truncates to 0 and 1.0 to 1.
                    EXPECT_EQ(d.u.cd.value.red, 1);
                    EXPECT_EQ(d.u.cd.value.green, 0);
                    EXPECT_EQ(d.u.cd.value.blue, 0);
                    EXPECT_EQ(d.u.cd.value.alpha, 1);
                  }},
        // Values a plain conversion could not hold saturate instead.
        ValueCase{"HugePoint", "x = QV_initParam('x', 5, 'X'); QV_setParamValue(x, [1e30, -1e30]);", PF_Param_POINT,
                  [](const PF_ParamDef& d) {
                    // 1e30 and -1e30 clamp to the int32 limits rather than wrapping.
                    EXPECT_EQ(d.u.td.x_value, INT32_MAX);
                    EXPECT_EQ(d.u.td.y_value, INT32_MIN);
                  }},
        ValueCase{"NaNAngle", "x = QV_initParam('x', 12, 'X'); QV_setParamValue(x, NaN);", PF_Param_ANGLE,
                  [](const PF_ParamDef& d) { EXPECT_EQ(d.u.ad.value, 0); }},
        ValueCase{"NegativePopup",
                  "x = QV_initParam('x', 9, 'X'); QV_setParamChoices(x, 'a|b'); QV_setParamValue(x, 0xFFFF);",
                  PF_Param_POPUP,
                  [](const PF_ParamDef& d) {
                    // 0xFFFF read as a signed 16-bit number is -1, for both value and default,
                    // even though there are only two choices.
                    EXPECT_EQ(d.u.pd.dephault, -1);
                    EXPECT_EQ(d.u.pd.value, -1);
                  }},
        ValueCase{"CheckboxLowByte", "x = QV_initParam('x', 8, 'X'); QV_setParamValue(x, 0x102);", PF_Param_CHECKBOX,
                  [](const PF_ParamDef& d) {
                    // The checkbox value keeps the whole 0x102, while its default keeps only the
                    // low byte, 2.
                    EXPECT_EQ(d.u.bd.value, 0x102);
                    EXPECT_EQ(d.u.bd.dephault, 2);
                  }}),
    NamedBy(&ValueCase::name));

// Hidden parameters and those of a type the host has no form for get no host index, so the
// host's count and num_params agree.
TEST_F(ParamsSetup, SkipsHiddenAndFormlessParameters) {
  // Type codes 42 and UNKNOWN have no host form and flag 1 hides 'b', so only A and C are
  // declared.
  SetUpScript(
      "function setup() {\n"
      "  QV_initParam('a', QV_Type.FLOAT, 'A');\n"
      "  QV_setParamFlags(QV_initParam('b', QV_Type.FLOAT, 'B'), 1);  // hidden\n"
      "  QV_initParam('u', 42, 'Made up');\n"
      "  QV_initParam('z', QV_Type.UNKNOWN, 'Unknown');\n"
      "  QV_initParam('c', QV_Type.COLOR, 'C');\n"
      "}\n");
  const hostsim::Records r = host->records();
  ASSERT_EQ(r.params.size(), 2u);
  EXPECT_EQ(r.params[0].name, "A");
  // Host ids and indices stay contiguous across the skipped entries: C gets id 4 and index 2, not
  // its position in the script.
  EXPECT_EQ(r.params[0].def.uu.id, 3);
  EXPECT_EQ(r.params[1].name, "C");
  EXPECT_EQ(r.params[1].index, 2);
  EXPECT_EQ(r.params[1].def.uu.id, 4);
  // Two records plus slot 0.
  EXPECT_EQ(r.numParams, 3);
}

TEST_F(ParamsSetup, NoVisibleParameterStillRegistersTheCustomUI) {
  // Hiding the only parameter leaves nothing to add, yet numParams is still 1 and the custom UI is
  // still registered.
  SetUpScript("function setup() { QV_setParamFlags(QV_initParam('b', 1, 'B'), 1); }");
  EXPECT_TRUE(host->records().params.empty());
  EXPECT_EQ(host->records().numParams, 1);
  EXPECT_TRUE(host->records().customUI.has_value());
}

// The host's name field holds 31 characters and a NUL: longer labels are cut, never inside a
// UTF-8 sequence; the host would report a name running past its field.
TEST_F(ParamsSetup, LongLabelsAreCutToTheNameField) {
  // The first label has 36 characters and is cut to 31, and the second is exactly 31 and kept. The
  // third is 30 ASCII characters plus é, two bytes in UTF-8, which would make 32. So the cut falls
  // before é and leaves 30.
  SetUpScript(
      "function setup() {\n"
      "  QV_initParam('a', 1, 'abcdefghijklmnopqrstuvwxyz0123456789');\n"
      "  QV_initParam('b', 1, 'abcdefghijklmnopqrstuvwxyz01234');\n"
      "  QV_initParam('c', 1, 'abcdefghijklmnopqrstuvwxyz0123\\u00e9');\n"
      "}\n");
  const hostsim::Records r = host->records();
  ASSERT_EQ(r.params.size(), 3u);
  EXPECT_EQ(r.params[0].name, "abcdefghijklmnopqrstuvwxyz01234");
  EXPECT_EQ(r.params[1].name, "abcdefghijklmnopqrstuvwxyz01234");
  EXPECT_EQ(r.params[2].name, "abcdefghijklmnopqrstuvwxyz0123");
}

TEST_F(ParamsSetup, ARefusedAddEndsTheDeclaration) {
  // The test drives GLOBAL_SETUP and PARAMS_SETUP itself, so the fault can be injected between
  // them.
  StartScript("function setup() { QV_initParam('a', 1, 'A'); QV_initParam('b', 1, 'B'); QV_initParam('c', 1, 'C'); }");
  ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
  // The injected error refuses the second AddParam call: the first add succeeds and the second
  // returns 7.
  host->inject(Callback::AddParam, Fault::Error(7).after(1).only(1));
  hostsim::Call call(*host, PF_Cmd_PARAMS_SETUP);
  // The host's error code comes back unchanged as the command result.
  EXPECT_EQ(call.send(), 7);
  // num_params counts slot 0 and the one accepted parameter, not the refused one.
  EXPECT_EQ(call.out.num_params, 2);
  const hostsim::Records r = host->records();
  // The refused call is recorded, but the third parameter is never offered and the custom UI is
  // never registered.
  EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), Callback::AddParam), 2);
  EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), Callback::RegisterUI), 0);
}

TEST_F(ParamsSetup, ARefusedCustomUIIsTheResult) {
  StartScript("function setup() { QV_initParam('a', 1, 'A'); QV_initParam('b', 1, 'B'); }");
  ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
  host->inject(Callback::RegisterUI, Fault::Error(9));
  // The RegisterUI error becomes the PARAMS_SETUP result even though both parameters were already
  // added.
  EXPECT_EQ(host->paramsSetup(), 9);
  EXPECT_EQ(host->records().params.size(), 2u);
}

}  // namespace
}  // namespace velmora::test
