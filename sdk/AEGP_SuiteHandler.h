// Acquires host suites by name and version on first use and releases them when it goes away.
// A suite the host does not have raises PF_Err_BAD_CALLBACK_PARAM, thrown as a PF_Err.
#pragma once

#include "AE_EffectSuites.h"
#include "AE_GeneralPlug.h"

// Holds up to SlotCount suites, each acquired on first use. Copying is deleted because two copies
// would release the same suites twice.
class AEGP_SuiteHandler {
public:
  // The pointer is stored unchecked; if it is null, every accessor throws.
  explicit AEGP_SuiteHandler(const SPBasicSuite* pica_basicP);
  ~AEGP_SuiteHandler();
  AEGP_SuiteHandler(const AEGP_SuiteHandler&) = delete;
  AEGP_SuiteHandler& operator=(const AEGP_SuiteHandler&) = delete;

  // Each accessor either returns a non-null suite or throws a PF_Err; none returns null.
  PF_HandleSuite2* HandleSuite2() const { return acquire<PF_HandleSuite2>(Handle); }
  PF_PixelDataSuite1* PixelDataSuite1() const { return acquire<PF_PixelDataSuite1>(PixelData); }
  PF_WorldSuite2* PFWorldSuite2() const { return acquire<PF_WorldSuite2>(PFWorld); }
  PF_ColorParamSuite1* ColorParamSuite1() const { return acquire<PF_ColorParamSuite1>(ColorParam); }
  PF_EffectCustomUISuite1* EffectCustomUISuite1() const { return acquire<PF_EffectCustomUISuite1>(EffectCustomUI); }
  PF_PluginHelperSuite2* PluginHelperSuite2() const { return acquire<PF_PluginHelperSuite2>(PluginHelper); }
  AEGP_UtilitySuite7* UtilitySuite7() const { return acquire<AEGP_UtilitySuite7>(Utility); }
  AEGP_PFInterfaceSuite1* PFInterfaceSuite1() const { return acquire<AEGP_PFInterfaceSuite1>(PFInterface); }
  AEGP_LayerSuite11* LayerSuite11() const { return acquire<AEGP_LayerSuite11>(Layer); }
  AEGP_CompSuite9* CompSuite9() const { return acquire<AEGP_CompSuite9>(Comp); }
  AEGP_ItemSuite10* ItemSuite10() const { return acquire<AEGP_ItemSuite10>(Item); }

private:
  // Each value indexes both the suites array and the name table in the .cpp. A new suite needs an
  // entry at the same position in both, placed before SlotCount.
  enum Slot {
    Handle,
    PixelData,
    PFWorld,
    ColorParam,
    EffectCustomUI,
    PluginHelper,
    Utility,
    PFInterface,
    Layer,
    Comp,
    Item,
    SlotCount
  };

  template <class Suite>
  Suite* acquire(Slot slot) const {
    // The cache holds const pointers; the const_cast hands out the non-const suite types the
    // accessors return.
    return static_cast<Suite*>(const_cast<void*>(acquireSlot(slot)));
  }
  const void* acquireSlot(Slot slot) const;

  const SPBasicSuite* basic;
  // mutable so the const accessors can fill it on first use. A null entry means the suite has not
  // been acquired yet.
  mutable const void* suites[SlotCount] = {};
};
