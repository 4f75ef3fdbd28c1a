#include "ErrorReport.h"

#include "AE_EffectCB.h"
#include "HostText.h"
#include "IPlugin.h"

void ReportError(PF_InData* in_data, PF_OutData* out_data, const std::string& text) {
  // The first cause stays: a message already asked for explains what followed from it.
  if ((out_data->out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) && out_data->return_msg[0]) return;
  const std::string shown = CutText(text, sizeof out_data->return_msg - 1);
  in_data->utils->ansi.sprintf(out_data->return_msg, "%s", shown.c_str());
  out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
}

PF_Err ReportEngineErrors(PF_InData* in_data, PF_OutData* out_data) {
  std::string errors = GetPlugin(0)->getErrorText();
  while (!errors.empty() && errors.back() == '\n') errors.pop_back();
  if (errors.empty()) return PF_Err_NONE;
  ReportError(in_data, out_data, errors);
  return PF_Err_INTERNAL_STRUCT_DAMAGED;
}
