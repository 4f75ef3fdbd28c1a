// A plain module carrying the Windows module's property list as its "PIPL" resource: its entry
// point answers every command with success, enough for the host to find and call it.
extern "C" __attribute__((visibility("default"))) int EntryPointFunc(int, void*, void*, void*, void*, void*) {
  return 0;
}
