// Names of the host's callbacks, commands and error codes, for messages.
#include "Callback.h"
#include "Names.h"

#include <string>

namespace hostsim {

// Looks the name up by the enumerator's underlying value, so the table must list the names in the
// same order as the enumerators of Callback. For example, the value 3 gives "checkin_param". A
// value at or past Callback::Count gives "?" rather than reading past the table.
const char* CallbackName(Callback which) {
  static const char* const names[] = {"add_param",
                                      "register_ui",
                                      "checkout_param",
                                      "checkin_param",
                                      "copy",
                                      "fill",
                                      "ansi.sprintf",
                                      "ansi.strcpy",
                                      "get_platform_data",
                                      "host_new_handle",
                                      "host_lock_handle",
                                      "host_unlock_handle",
                                      "host_dispose_handle",
                                      "host_get_handle_size",
                                      "AEGP_RegisterWithAEGP",
                                      "ClearSupportedPixelFormats",
                                      "AddSupportedPixelFormat",
                                      "GetPixelFormat",
                                      "PF_UpdateParamUI",
                                      "PF_SetCustomUICapability",
                                      "PF_GetDrawingReference",
                                      "PF_GetFloatingPointColorFromColorDef",
                                      "GetSupplier",
                                      "GetSurface",
                                      "NewImageFromBuffer",
                                      "NewPath",
                                      "NewPen",
                                      "AddArc",
                                      "DrawImage",
                                      "StrokePath",
                                      "AEGP_RegisterCreatePanelHook",
                                      "AEGP_ToggleVisibility",
                                      "checkout_layer",
                                      "checkout_layer_pixels",
                                      "checkout_output",
                                      "AEGP_GetEffectLayer",
                                      "AEGP_GetItemDimensions"};
  // This stops the build when the table and Callback::Count differ in length, such as when an
  // enumerator is added without a name. It cannot catch two names that are in the wrong order.
  static_assert(sizeof names / sizeof names[0] == size_t(Callback::Count));
  const auto i = size_t(which);
  return i < size_t(Callback::Count) ? names[i] : "?";
}

// Uses the same scheme for commands: the PF_Cmd value indexes the table directly. UNUSED_0 holds
// index 2 so that every later entry stays at its command's number. For example, 11 gives "RENDER".
const char* CommandName(PF_Cmd cmd) {
  static const char* const names[] = {"ABOUT",
                                      "GLOBAL_SETUP",
                                      "UNUSED_0",
                                      "GLOBAL_SETDOWN",
                                      "PARAMS_SETUP",
                                      "SEQUENCE_SETUP",
                                      "SEQUENCE_RESETUP",
                                      "SEQUENCE_FLATTEN",
                                      "SEQUENCE_SETDOWN",
                                      "DO_DIALOG",
                                      "FRAME_SETUP",
                                      "RENDER",
                                      "FRAME_SETDOWN",
                                      "USER_CHANGED_PARAM",
                                      "UPDATE_PARAMS_UI",
                                      "EVENT",
                                      "GET_EXTERNAL_DEPENDENCIES",
                                      "COMPLETELY_GENERAL",
                                      "QUERY_DYNAMIC_FLAGS",
                                      "AUDIO_RENDER",
                                      "AUDIO_SETUP",
                                      "AUDIO_SETDOWN",
                                      "ARBITRARY_CALLBACK",
                                      "SMART_PRE_RENDER",
                                      "SMART_RENDER"};
  // The table has to cover exactly the PF_Cmd_NUM_CMDS commands, or the build fails.
  static_assert(sizeof names / sizeof names[0] == PF_Cmd_NUM_CMDS);
  // The test for a negative value is needed because the value is used as an index. Any value
  // outside the table gives the generic word "command" instead of a name.
  return cmd >= 0 && cmd < PF_Cmd_NUM_CMDS ? names[cmd] : "command";
}

// Returns a std::string rather than a pointer because names for unknown codes are built on the
// spot. Only the nine codes listed get symbolic names; any other code n comes out as "error n".
std::string ErrorName(PF_Err err) {
  switch (err) {
    case PF_Err_NONE: return "PF_Err_NONE";
    case PF_Err_OUT_OF_MEMORY: return "PF_Err_OUT_OF_MEMORY";
    case PF_Err_INTERNAL_STRUCT_DAMAGED: return "PF_Err_INTERNAL_STRUCT_DAMAGED";
    case PF_Err_INVALID_INDEX: return "PF_Err_INVALID_INDEX";
    case PF_Err_UNRECOGNIZED_PARAM_TYPE: return "PF_Err_UNRECOGNIZED_PARAM_TYPE";
    case PF_Err_INVALID_CALLBACK: return "PF_Err_INVALID_CALLBACK";
    case PF_Err_BAD_CALLBACK_PARAM: return "PF_Err_BAD_CALLBACK_PARAM";
    case PF_Interrupt_CANCEL: return "PF_Interrupt_CANCEL";
    case A_Err_MISSING_SUITE: return "A_Err_MISSING_SUITE";
    default: return "error " + std::to_string(err);
  }
}

}  // namespace hostsim
