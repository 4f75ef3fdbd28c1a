// The adapter's own diagnostics: a printf format and its arguments. These builds write them
// nowhere.
#pragma once

void HostLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
