// Memory the engine could not have for the work of a command. Where memory for an object (GL
// storage, or the C++ allocator's) cannot be had, the object is not made and its creator gets its
// failure value; the cause is noted here, and the frame under way fails with it.
#pragma once

#include <string>

namespace Shortage {

// Notes that there was not enough memory for what the text describes ("a render target of 2048 x
// 2048 at 32 bits"); the first cause noted since the last Forget stays. Allocates nothing.
void Note(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool Noted();
// "Not enough memory for a render target of 2048 x 2048 at 32 bits.\n"; empty when nothing was
// noted.
std::string Line();
void Forget();

}  // namespace Shortage
