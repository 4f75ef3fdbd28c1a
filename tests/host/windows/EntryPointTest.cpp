// The Windows entry point keeps nothing of the caller's GL context: a command that used the
// plug-in's context leaves no context current, the caller's included, and one that did no GL
// work leaves the caller's alone. The plug-in's context is never left current.
#include "HostTestSupport.h"

namespace velmora::test {
namespace {

const char* const Script = "var p; function setup() { p = QV_initParam('p', QV_Type.FLOAT, 'P'); }\nfunction draw() {}";

struct Step {
  const char* name;
  std::function<PF_Err()> run;
  bool usesGL;
};

using EntryPoint = HostTest;

TEST_F(EntryPoint, UnbindsItsContextInsteadOfRestoringTheCallers) {
  GLTestContext caller;
  StartScript(Script);
  // FRAME_SETUP asks for the parameter's value with the plug-in's context current; other commands
  // ask with the caller's, or none.
  void* plugins = nullptr;
  host->inject(Callback::CheckoutParam, Fault::Run([&] {
                 void* current = CurrentGLContext();
                 if (current && current != caller.context()) plugins = current;
               }));
  World input(5, 3, 8);
  auto frame = [&](bool smart) {
    FrameSettings settings;
    settings.smart = smart;
    return Frame(*host, instance, input, settings).run();
  };
  const std::vector<Step> steps = {
      {"GLOBAL_SETUP", [&] { return host->globalSetup(); }, true},
      {"PARAMS_SETUP", [&] { return host->paramsSetup(); }, false},
      {"SEQUENCE_SETUP", [&] { return host->sequenceSetup(instance); }, false},
      {"ABOUT", [&] { return host->about(); }, false},
      {"classic frame", [&] { return frame(false); }, true},
      {"SmartFX frame", [&] { return frame(true); }, true},
      {"UPDATE_PARAMS_UI", [&] { return host->updateParamsUI(instance); }, false},
      // Gives back the instance's GL storage.
      {"SEQUENCE_SETDOWN", [&] { return host->sequenceSetdown(instance); }, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    caller.makeCurrent();
    ASSERT_EQ(step.run(), PF_Err_NONE);
    EXPECT_EQ(CurrentGLContext(), step.usesGL ? nullptr : caller.context());
  }
  EXPECT_NE(plugins, nullptr);
}

}  // namespace
}  // namespace velmora::test
