/*
 * Names the suites behind AEGP_SuiteHandler's slots and does the acquiring and releasing.
 * acquireSlot fills a slot from the host on its first request and caches it, and the destructor
 * gives back only the slots that were filled.
 */
#include "AEGP_SuiteHandler.h"

namespace {

struct SuiteName {
  const char* name;
  int32_t version;
};

// In the order of AEGP_SuiteHandler::Slot.
constexpr SuiteName s_Names[] = {
    {kPFHandleSuite, kPFHandleSuiteVersion2},
    {kPFPixelDataSuite, kPFPixelDataSuiteVersion1},
    {kPFWorldSuite, kPFWorldSuiteVersion2},
    {kPFColorParamSuite, kPFColorParamSuiteVersion1},
    {kPFEffectCustomUISuite, kPFEffectCustomUISuiteVersion1},
    {kAEPluginHelperSuite2, kAEPluginHelperSuite2Version2},
    {kAEGPUtilitySuite, kAEGPUtilitySuiteVersion7},
    {kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1},
    {kAEGPLayerSuite, kAEGPLayerSuiteVersion11},
    {kAEGPCompSuite, kAEGPCompSuiteVersion9},
    {kAEGPItemSuite, kAEGPItemSuiteVersion10},
};

}  // namespace

AEGP_SuiteHandler::AEGP_SuiteHandler(const SPBasicSuite* pica_basicP) : basic(pica_basicP) {
  // Keeps the name table and the Slot enum the same length; the order of the entries must still
  // match by hand.
  static_assert(sizeof s_Names / sizeof s_Names[0] == SlotCount);
}

AEGP_SuiteHandler::~AEGP_SuiteHandler() {
  for (int slot = 0; slot < SlotCount; ++slot) {
    // Slots are filled only after basic was checked, so a handler made with a null basic never
    // reaches this call.
    if (suites[slot]) basic->ReleaseSuite(s_Names[slot].name, s_Names[slot].version);
  }
}

const void* AEGP_SuiteHandler::acquireSlot(Slot slot) const {
  if (!suites[slot]) {
    const void* suite = nullptr;
    // On failure nothing is cached, so the next request for the slot asks the host again.
    if (!basic || basic->AcquireSuite(s_Names[slot].name, s_Names[slot].version, &suite) != kSPNoError || !suite)
      throw PF_Err(PF_Err_BAD_CALLBACK_PARAM);
    suites[slot] = suite;
  }
  return suites[slot];
}
