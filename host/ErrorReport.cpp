#include "ErrorReport.h"

#include "AE_EffectCB.h"
#include "HostText.h"
#include "IPlugin.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

ShortOfMemory::ShortOfMemory(const char* format, ...) {
  const int prefix = std::snprintf(text, sizeof text, "Not enough memory for ");
  va_list args;
  va_start(args, format);
  std::vsnprintf(text + prefix, sizeof text - size_t(prefix) - 1, format, args);
  va_end(args);
  std::snprintf(text + std::strlen(text), sizeof text - std::strlen(text), ".");
}

namespace {

// Text that fits the message field, shown unless another message was asked for first.
void Show(PF_InData* in_data, PF_OutData* out_data, const char* text) {
  // The first cause stays: a message already asked for explains what followed from it.
  if ((out_data->out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) && out_data->return_msg[0]) return;
  in_data->utils->ansi.sprintf(out_data->return_msg, "%s", text);
  out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
}

}  // namespace

void ReportOutOfMemory(PF_InData* in_data, PF_OutData* out_data, const std::bad_alloc& exception) noexcept {
  if (!in_data || !in_data->utils || !out_data) return;
  const auto* named = dynamic_cast<const ShortOfMemory*>(&exception);
  // Texts that fit the field as they are: the allocator has just refused. Nothing may leave
  // towards the host from here.
  try {
    Show(in_data, out_data, named ? named->what() : "Not enough memory to carry out the command.");
  } catch (...) {}
}

void ReportError(PF_InData* in_data, PF_OutData* out_data, const std::string& text) {
  Show(in_data, out_data, CutText(text, sizeof out_data->return_msg - 1).c_str());
}

PF_Err ReportEngineErrors(PF_InData* in_data, PF_OutData* out_data) {
  std::string errors = GetPlugin(0)->getErrorText();
  while (!errors.empty() && errors.back() == '\n') errors.pop_back();
  if (errors.empty()) return PF_Err_NONE;
  ReportError(in_data, out_data, errors);
  return PF_Err_INTERNAL_STRUCT_DAMAGED;
}
