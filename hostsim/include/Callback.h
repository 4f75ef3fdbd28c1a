#pragma once

namespace hostsim {

// The callbacks and suite functions of the host, by name, for faults and the call log.
enum class Callback {
  AddParam,
  RegisterUI,
  CheckoutParam,
  CheckinParam,
  Copy,
  Fill,
  Sprintf,
  Strcpy,
  GetPlatformData,
  NewHandle,
  LockHandle,
  UnlockHandle,
  DisposeHandle,
  GetHandleSize,
  RegisterWithAEGP,
  ClearSupportedPixelFormats,
  AddSupportedPixelFormat,
  GetPixelFormat,
  UpdateParamUI,
  // Custom UI: the helper, custom UI and colour suites, and the drawing calls of a control.
  SetCustomUICapability,
  GetDrawingReference,
  GetFloatingPointColor,
  GetSupplier,
  GetSurface,
  NewImageFromBuffer,
  NewPath,
  NewPen,
  AddArc,
  DrawImage,
  StrokePath,
  RegisterCreatePanelHook,
  ToggleVisibility,
  CheckoutLayer,
  CheckoutLayerPixels,
  CheckoutOutput,
  GetEffectLayer,
  GetItemDimensions,
  Count
};
const char* CallbackName(Callback which);

}  // namespace hostsim
