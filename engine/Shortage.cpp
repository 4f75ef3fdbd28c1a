#include "Shortage.h"

#include <cstdarg>
#include <cstdio>

namespace Shortage {

namespace {
// A fixed buffer: noting must work while the allocator refuses. Commands run one at a time.
char s_what[160] = "";
}  // namespace

void Note(const char* format, ...) {
  if (s_what[0]) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(s_what, sizeof s_what, format, args);
  va_end(args);
}

bool Noted() { return s_what[0] != 0; }

std::string Line() { return Noted() ? std::string("Not enough memory for ") + s_what + ".\n" : std::string(); }

void Forget() { s_what[0] = 0; }

}  // namespace Shortage
