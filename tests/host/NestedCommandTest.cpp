// Commands sent from inside a command, as a host sends them when the layer a callback asks for
// carries an effect of its own: another instance renders while one waits in a callback, and the
// waiting one goes on with its own instance, never the other's.
#include "HostTestSupport.h"
#include "ParamNames.h"

namespace velmora::test {
namespace {

// What a float frame shows of the objects that made it.
struct Made {
  A_long height = 0;  // the output's
  double target = -1, input = -1;
  bool uniform = false;  // every pixel the same
};

Made Tags(const World& output) {
  const std::vector<double> c = Channels(output);
  Made made;
  made.height = output.height();
  if (c.size() < 4) return made;
  made.target = c[1];
  made.input = c[2];
  made.uniform = true;
  for (size_t i = 0; i < c.size(); i += 4)
    made.uniform = made.uniform && c[i] == 1.0 && c[i + 1] == made.target && c[i + 2] == made.input && c[i + 3] == 0.0;
  return made;
}

struct NestCase {
  const char* name;
  bool smart;
  Callback during;
  int skip;  // calls of that callback in the outer frame before the one the other frame renders in
};

void PrintTo(const NestCase& c, std::ostream* os) { *os << c.name; }

class NestedCommands : public HostTest, public ::testing::WithParamInterface<NestCase> {};

// Instance A's frame, with instance B's whole frame rendered inside one of A's callbacks (a
// parameter checkout of the set-up or of the render command): A's output extent, upload, passes
// and read-back are A's own, and B's frame is B's.
TEST_P(NestedCommands, LeaveTheOuterFrameWithItsOwnInstance) {
  const NestCase& c = GetParam();
  Instance& a = SetUpEffect(TagsScript, {TagsShader()});
  Instance b;
  ASSERT_EQ(host->sequenceSetup(b), PF_Err_NONE);
  World inputA(3, 2, 32), inputB(5, 4, 32);
  FrameSettings settings;
  settings.smart = c.smart;
  // A first, then B: A's render target and input texture are the first of their kinds.
  for (Instance* instance : {&a, &b}) {
    Frame first(*host, *instance, instance == &a ? inputA : inputB, settings);
    ASSERT_EQ(first.run(), PF_Err_NONE) << first.error;
  }

  Made nested;
  host->nest(
      c.during,
      [&] {
        Frame other(*host, b, inputB);
        ASSERT_EQ(other.run(), PF_Err_NONE) << other.error;
        nested = Tags(*other.output);
      },
      c.skip);
  Frame frame(*host, a, inputA, settings);
  ASSERT_EQ(frame.run(), PF_Err_NONE) << frame.error;
  host->clearNested();
  ASSERT_NE(nested.height, 0) << "the other frame was not rendered";

  const Made outer = Tags(*frame.output);
  EXPECT_EQ(outer.height, 2 + 1);
  EXPECT_TRUE(outer.uniform);
  EXPECT_EQ(std::make_pair(outer.target, outer.input), std::make_pair(1.0, 1.0));
  EXPECT_EQ(nested.height, 4 + 2);
  EXPECT_TRUE(nested.uniform);
  EXPECT_EQ(std::make_pair(nested.target, nested.input), std::make_pair(2.0, 2.0));
}

INSTANTIATE_TEST_SUITE_P(Callbacks, NestedCommands,
                         ::testing::Values(NestCase{"DuringFrameSetup", false, Callback::CheckoutParam, 0},
                                           NestCase{"DuringRender", false, Callback::CheckoutParam, 1},
                                           NestCase{"DuringSmartPreRender", true, Callback::CheckoutParam, 0},
                                           NestCase{"DuringSmartRender", true, Callback::CheckoutParam, 1},
                                           NestCase{"DuringTheSmartOutputCheckout", true, Callback::CheckoutOutput, 0}),
                         NamedBy(&NestCase::name));

}  // namespace
}  // namespace velmora::test
