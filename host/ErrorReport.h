// What keeps a command from working as the effect's author meant, shown by the host as the
// command's error.
#pragma once

#include "AE_Effect.h"

#include <new>
#include <string>

// Out of memory for what the text describes, where it cannot be reported at once: the command
// fails with "Not enough memory for <what>." (EntryPointFunc).
class ShortOfMemory : public std::bad_alloc {
public:
  explicit ShortOfMemory(const char* format, ...) __attribute__((format(printf, 2, 3)));
  const char* what() const noexcept override { return text; }

private:
  char text[192];
};

// Asks the host to show text as an error of this command (cut to the host's message field),
// unless the command already asked it to show another.
void ReportError(PF_InData* in_data, PF_OutData* out_data, const std::string& text);

// A command that ran out of memory (an std::bad_alloc left it): the host shows why, in a fixed text
// when the exception names nothing. Throws nothing.
void ReportOutOfMemory(PF_InData* in_data, PF_OutData* out_data, const std::bad_alloc& exception) noexcept;

// What the engine says keeps the effect, or the frame under way, from working as its author
// meant (IPlugin::getErrorText), shown as this command's error; PF_Err_INTERNAL_STRUCT_DAMAGED
// then, PF_Err_NONE when it says nothing.
PF_Err ReportEngineErrors(PF_InData* in_data, PF_OutData* out_data);
