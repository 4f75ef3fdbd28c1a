// The host's drawing for custom UI: its windows with their contexts and pixels, the drawing
// objects a plug-in makes (pens, brushes, paths, images), and the suites that lay them on a
// window. Every reference the plug-in passes is looked up before it is used; nothing is drawn
// outside a window.
#pragma once

#include "AE_EffectSuites.h"
#include "DrawbotSuite.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hostsim {

class Canvas;

class Drawbot {
public:
  Drawbot();
  ~Drawbot();
  Drawbot(const Drawbot&) = delete;
  Drawbot& operator=(const Drawbot&) = delete;

  // The context the host hands out with an event in a window; null for a window it does not have.
  PF_ContextH context(PF_WindowType type);
  Canvas* canvas(PF_WindowType type);

  // What a command left behind: objects not released, drawing states pushed and not popped.
  // They are cleared, so the next command starts afresh.
  std::vector<std::string> leftovers();

  // ---- For the suites ----
  struct Window;
  struct Object;
  PF_Err drawingReference(PF_ContextH context, DRAWBOT_DrawRef* ref);
  Window* windowOfDrawing(DRAWBOT_DrawRef ref);
  Window* windowOfSupplier(DRAWBOT_SupplierRef ref);
  Window* windowOfSurface(DRAWBOT_SurfaceRef ref);
  DRAWBOT_SupplierRef supplierOf(Window& window);
  DRAWBOT_SurfaceRef surfaceOf(Window& window);
  DRAWBOT_ObjectRef add(std::unique_ptr<Object> object);
  // The live object a reference names, of the kind asked for; null otherwise.
  Object* find(DRAWBOT_ObjectRef ref, int kind);
  bool retain(DRAWBOT_ObjectRef ref);
  bool release(DRAWBOT_ObjectRef ref);

  std::mutex mutex;  // the objects and the windows' states, for the suites

private:
  std::vector<std::unique_ptr<Window>> windows;
  std::map<DRAWBOT_ObjectRef, std::unique_ptr<Object>> objects;
};

// The tables of the drawing suites, "PF Effect Custom UI Suite" and "PF ColorParamSuite".
extern const DRAWBOT_DrawbotSuite1 DrawbotSuiteTable;
extern const DRAWBOT_SupplierSuite1 SupplierSuiteTable;
extern const DRAWBOT_SurfaceSuite1 SurfaceSuiteTable;
extern const DRAWBOT_PathSuite1 PathSuiteTable;
extern const PF_EffectCustomUISuite1 EffectCustomUISuiteTable;

}  // namespace hostsim
