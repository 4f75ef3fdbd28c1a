/*
 * Defines HostLog with an empty body, so every call has no output.
 */
#include "HostLog.h"

void HostLog(const char*, ...) {}
