// The engine's instance and composition size for the command in progress. Every command selects
// through these, so that one sent from inside it (the host renders another instance while this
// one waits in a callback) gives the engine back to it as it was.
#pragma once

// Selects the engine's instance (null: none) for the command in progress.
void SelectInstance(void* block);
// Hands the engine the composition size and pixel aspect for the command in progress.
void SelectComposition(unsigned width, unsigned height, float aspect);

// What the adapter last handed the engine for the command in progress: the instance it works
// for and the composition size. Read and written under the entry lock only.
struct Selection {
  bool instance = false;
  void* block = nullptr;
  bool composition = false;
  unsigned width = 0;
  unsigned height = 0;
  float aspect = 1.0f;
};

// One command, for its length: a command sent from inside another leaves the engine working for
// the outer command's instance and composition again, as the outer command selected them before
// it called back into the host.
class CommandScope {
  // The outer command's selection, given back to the engine when this one leaves.
  Selection outer;

public:
  CommandScope();
  ~CommandScope();
  CommandScope(const CommandScope&) = delete;
  CommandScope& operator=(const CommandScope&) = delete;
};
