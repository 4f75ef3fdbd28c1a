// EVENT through the built module: the colour wheel is enabled for no parameter, so an event of a
// colour parameter's control is only marked handled, and nothing else is reached.
#include "HostTestSupport.h"

#include <cstring>

namespace velmora::test {
namespace {

// Host indices: 1 slider, 2 and 3 colours, 4 a 3D point, 5 a colour after it.
const char* const Script =
    "function setup() {\n"
    "  QV_initParam('a', QV_Type.FLOAT, 'A');\n"
    "  QV_setParamValue(QV_initParam('c', QV_Type.COLOR, 'C'), [255, 0, 0, 255]);\n"
    "  QV_initParam('d', QV_Type.COLOR, 'D');\n"
    "  QV_initParam('p', QV_Type.POINT, 'P');\n"
    "  QV_initParam('e', QV_Type.COLOR, 'E');\n"
    "}\n";

class Events : public HostTest {
protected:
  void SetUp() override {
    SetUpScript(Script);
    const hostsim::Records records = host->records();
    defs.resize(records.params.size() + 1);
    defs[0].param_type = PF_Param_LAYER;
    for (const hostsim::DeclaredParam& p : records.params) defs[size_t(p.index)] = p.def;
    for (PF_ParamDef& def : defs) params.push_back(&def);
  }

  std::vector<PF_ParamDef> defs;
  std::vector<PF_ParamDef*> params;
};

struct RangeCase {
  PF_ParamIndex index;
  PF_EventType type;
  bool handled;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << "index " << c.index << ", event " << c.type; }

class EventRange : public Events, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(EventRange, MarksColourControlsHandledAndLeavesTheRest) {
  const RangeCase& c = GetParam();
  hostsim::UIEvent event;
  event.type = c.type;
  event.index = c.index;
  event.frame = {100, 80, 300, 220};
  event.point = {200, 150};
  PF_EventExtra extra = host->eventRecord(event);
  extra.evt_out_flags = PF_EO_UPDATE_NOW;  // the host's own, which an unhandled event keeps
  const std::vector<uint8_t> before = host->window().bytes();
  const size_t suitesBefore = host->records().suitesAsked.size();

  PF_EventExtra expected = extra;
  expected.evt_out_flags = c.handled ? PF_EO_HANDLED_EVENT : PF_EO_UPDATE_NOW;
  const std::vector<PF_ParamDef> defsBefore = defs;

  EXPECT_EQ(host->event(extra, params.data()), PF_Err_NONE);
  EXPECT_EQ(extra.evt_out_flags, expected.evt_out_flags);
  // The wheel itself is never reached: no suite, no drawing, no drag, no cursor, no change.
  EXPECT_EQ(std::memcmp(&extra, &expected, sizeof extra), 0);
  EXPECT_EQ(host->records().suitesAsked.size(), suitesBefore);
  EXPECT_EQ(host->window().bytes(), before);
  EXPECT_EQ(std::memcmp(defs.data(), defsBefore.data(), defs.size() * sizeof(PF_ParamDef)), 0);
}

INSTANTIATE_TEST_SUITE_P(Indices, EventRange,
                         ::testing::Values(RangeCase{2, PF_Event_DRAW, true}, RangeCase{3, PF_Event_DRAG, true},
                                           RangeCase{2, PF_Event_DO_CLICK, true},
                                           RangeCase{3, PF_Event_ADJUST_CURSOR, true},
                                           RangeCase{1, PF_Event_DRAW, false}, RangeCase{4, PF_Event_DRAW, false},
                                           RangeCase{5, PF_Event_DRAG, false}, RangeCase{0, PF_Event_DRAW, false},
                                           RangeCase{-1, PF_Event_DRAW, false}),
                         [](const auto& info) {
                           const PF_ParamIndex i = info.param.index;
                           return (i < 0 ? "Minus" + std::to_string(-i) : "Index" + std::to_string(i)) + "Event" +
                                  std::to_string(info.param.type);
                         });

TEST_F(Events, WithoutAnEventRecordAnswerZero) {
  hostsim::Call call(*host, PF_Cmd_EVENT);
  EXPECT_EQ(call.send(params.data(), nullptr, nullptr), PF_Err_NONE);
}

using EventsWithoutPoints = HostTest;

// The colour range ends at the first 3D point: an effect without one has no colour control.
TEST_F(EventsWithoutPoints, LeaveEveryEventUnhandled) {
  SetUpScript("function setup() { QV_initParam('c', QV_Type.COLOR, 'C'); }");
  for (PF_ParamIndex index : {0, 1, 2}) {
    hostsim::UIEvent event;
    event.index = index;
    PF_EventExtra extra = host->eventRecord(event);
    EXPECT_EQ(host->event(extra), PF_Err_NONE);
    EXPECT_EQ(extra.evt_out_flags, PF_EO_NONE) << index;
  }
}

}  // namespace
}  // namespace velmora::test
