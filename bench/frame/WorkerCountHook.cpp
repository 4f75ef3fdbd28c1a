// Linked into the benchmark's own copy of the plug-in module only. The module keeps its own copy
// of the quantiser and exports nothing else, so a worker count set in the benchmark's process
// would not reach the quantiser that the effect runs.
#include "WorkerPool.h"

extern "C" __attribute__((visibility("default"))) void VelmoraBenchSetWorkerCount(unsigned workers) {
  ImageLib::SetWorkerCount(workers);
}
