#include "CommandScope.h"

#include "IPlugin.h"

namespace {

Selection s_Selection;
// Commands in progress on the thread holding the entry lock; above 1, one was sent from inside
// another (the host renders another instance's layer while this one waits for a checkout).
int s_Commands = 0;

}  // namespace

void SelectInstance(void* block) {
  s_Selection.instance = true;
  s_Selection.block = block;
  GetPlugin(0)->setSequenceData(block);
}

void SelectComposition(unsigned width, unsigned height, float aspect) {
  s_Selection.composition = true;
  s_Selection.width = width;
  s_Selection.height = height;
  s_Selection.aspect = aspect;
  GetPlugin(0)->setCompositionSize(width, height, aspect);
}

CommandScope::CommandScope() : outer(s_Selection) {
  ++s_Commands;
  s_Selection = {};
}

CommandScope::~CommandScope() {
  const bool selected = s_Selection.instance || s_Selection.composition;
  s_Selection = outer;
  if (--s_Commands == 0 || !selected) return;
  // Never leaves a destructor; should the engine fail to select (out of memory), the outer
  // command goes on with what it has.
  try {
    IPlugin& plugin = *GetPlugin(0);
    if (outer.instance) plugin.setSequenceData(outer.block);
    if (outer.composition) plugin.setCompositionSize(outer.width, outer.height, outer.aspect);
  } catch (...) {}
}
