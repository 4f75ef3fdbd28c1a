/*
 * Acquires and releases host suites through the basic suite carried in the in-data. Any failure
 * becomes PF_Err_BAD_CALLBACK_PARAM, and when a message is given, the host is also asked to show
 * it. The drawing-suite functions walk one four-entry name table, which ties the acquisition
 * order, the rollback order and the release order together.
 */
#include "AEFX_SuiteHelper.h"

#include <cstring>

namespace {

// Copies at most size-1 bytes and writes NUL into the last byte, so a longer message is cut short
// rather than left unterminated. With no message, no flag is set.
void ReportError(PF_OutData* out_data, const char* message) {
  if (!out_data || !message) return;
  out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
  std::strncpy(out_data->return_msg, message, sizeof out_data->return_msg - 1);
  out_data->return_msg[sizeof out_data->return_msg - 1] = '\0';
}

struct DrawbotName {
  const char* name;
  int32_t version;
};

constexpr DrawbotName s_Drawbot[] = {
    {kDRAWBOT_DrawSuite, kDRAWBOT_DrawSuite_Version1},
    {kDRAWBOT_SupplierSuite, kDRAWBOT_SupplierSuite_Version1},
    {kDRAWBOT_SurfaceSuite, kDRAWBOT_SurfaceSuite_Version1},
    {kDRAWBOT_PathSuite, kDRAWBOT_PathSuite_Version1},
};

}  // namespace

PF_Err AEFX_AcquireSuite(PF_InData* in_data, PF_OutData* out_data, const char* name, int32_t version,
                         const char* error_stringP0, void** suite) {
  // A null out-pointer fails without any report. Otherwise *suite is cleared before trying, so
  // every failing path below leaves it null.
  if (!suite) return PF_Err_BAD_CALLBACK_PARAM;
  *suite = nullptr;
  const void* acquired = nullptr;
  SPBasicSuite* basic = in_data ? in_data->pica_basicP : nullptr;
  // A call that succeeds yet hands back no table counts as missing, the same as an absent basic
  // suite.
  if (!basic || basic->AcquireSuite(name, version, &acquired) != kSPNoError || !acquired) {
    ReportError(out_data, error_stringP0);
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  *suite = const_cast<void*>(acquired);
  return PF_Err_NONE;
}

PF_Err AEFX_ReleaseSuite(PF_InData* in_data, PF_OutData* out_data, const char* name, int32_t version,
                         const char* error_stringP0) {
  SPBasicSuite* basic = in_data ? in_data->pica_basicP : nullptr;
  if (!basic || basic->ReleaseSuite(name, version) != kSPNoError) {
    ReportError(out_data, error_stringP0);
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  return PF_Err_NONE;
}

PF_Err AEFX_AcquireDrawbotSuites(PF_InData* in_data, PF_OutData* out_data, DRAWBOT_Suites* suitesP) {
  if (!suitesP) return PF_Err_BAD_CALLBACK_PARAM;
  *suitesP = DRAWBOT_Suites{};
  // Results gather here and reach suitesP only when all four succeed, so after a failure suitesP
  // stays zeroed.
  void* acquired[4] = {};
  for (int i = 0; i < 4; ++i) {
    // With a null message, a missing drawing suite is returned as an error but no text is shown.
    PF_Err err = AEFX_AcquireSuite(in_data, out_data, s_Drawbot[i].name, s_Drawbot[i].version, nullptr, &acquired[i]);
    // A failure at index i releases entries i-1 down to 0 in reverse order. For example, a failure
    // at the surface suite (2) releases the supplier suite and then the draw suite.
    if (err) {
      while (i-- > 0) AEFX_ReleaseSuite(in_data, out_data, s_Drawbot[i].name, s_Drawbot[i].version, nullptr);
      return err;
    }
  }
  suitesP->drawbot_suiteP = static_cast<DRAWBOT_DrawbotSuite1*>(acquired[0]);
  suitesP->supplier_suiteP = static_cast<DRAWBOT_SupplierSuite1*>(acquired[1]);
  suitesP->surface_suiteP = static_cast<DRAWBOT_SurfaceSuite1*>(acquired[2]);
  suitesP->path_suiteP = static_cast<DRAWBOT_PathSuite1*>(acquired[3]);
  return PF_Err_NONE;
}

PF_Err AEFX_ReleaseDrawbotSuites(PF_InData* in_data, PF_OutData* out_data) {
  PF_Err first = PF_Err_NONE;
  for (const DrawbotName& suite : s_Drawbot) {
    PF_Err err = AEFX_ReleaseSuite(in_data, out_data, suite.name, suite.version, nullptr);
    // All four releases are attempted even after one fails, and the first nonzero error is kept.
    // For example, results 0, 516, 0, 516 return 516.
    if (!first) first = err;
  }
  return first;
}
