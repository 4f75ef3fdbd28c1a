// Custom UI of an effect: the registration record of PARAMS_SETUP and the event record of EVENT.
#pragma once

#include "AE_Effect.h"

#ifdef __cplusplus
extern "C" {
#endif

// Where an effect wants custom drawing and events.
enum {
  // Each flag is a distinct bit, so several are combined with OR; asking for the comp window and
  // the effect controls gives 1 | 4 = 5.
  PF_CustomEFlag_NONE = 0,
  PF_CustomEFlag_COMP = 1L << 0,
  PF_CustomEFlag_LAYER = 1L << 1,
  PF_CustomEFlag_EFFECT = 1L << 2,  // the effect's controls
  PF_CustomEFlag_PREVIEW = 1L << 3,
};

// Width, height and alignment come in three sets, for the comp, layer and preview windows; the
// effect controls have no such set here.
typedef struct PF_CustomUIInfo {
  A_long reserved;
  A_long macros;
  A_long events;
  A_long comp_ui_width;
  A_long comp_ui_height;
  A_long comp_ui_alignment;
  A_long layer_ui_width;
  A_long layer_ui_height;
  A_long layer_ui_alignment;
  A_long preview_ui_width;
  A_long preview_ui_height;
  A_long preview_ui_alignment;
} PF_CustomUIInfo;

// Event types are consecutive numbers, not bits, so a value is compared with ==, never tested with
// &.
typedef A_long PF_EventType;
enum {
  PF_Event_NONE = 0,
  PF_Event_NEW_CONTEXT = 1,
  PF_Event_DO_CLICK = 2,
  PF_Event_DRAG = 3,
  PF_Event_DRAW = 4,
  PF_Event_DEACTIVATE = 5,
  PF_Event_CLOSE_CONTEXT = 6,
  PF_Event_IDLE = 7,
  PF_Event_KEYDOWN = 8,
  PF_Event_ADJUST_CURSOR = 9,
  PF_Event_KEYUP = 10,
  PF_Event_MOUSE_EXITED = 11,
};

typedef A_long PF_WindowType;
enum {
  // NONE is -1 because 0 already means the comp window, so a zero-filled w_type reads as COMP.
  PF_Window_NONE = -1,
  PF_Window_COMP = 0,
  PF_Window_LAYER = 1,
  PF_Window_EFFECT = 2,  // the effect-controls window
};

typedef A_long PF_EffectArea;
enum {
  PF_EA_NONE = 0,
  PF_EA_PARAM_TITLE = 1,
  PF_EA_CONTROL = 2,
};

typedef A_long PF_CursorType;
enum {
  PF_Cursor_NONE = 0,
  PF_Cursor_CUSTOM = 1,
  PF_Cursor_ARROW = 2,
  PF_Cursor_HOLLOW_ARROW = 3,
  PF_Cursor_WATCH_N_WAIT = 4,
  PF_Cursor_MAGNIFY = 5,
  PF_Cursor_MAGNIFY_PLUS = 6,
  PF_Cursor_MAGNIFY_MINUS = 7,
  PF_Cursor_CROSSHAIRS = 8,
};

// Unlike the event types these are bits and may be OR-ed together.
typedef A_long PF_EventOutFlags;
enum {
  PF_EO_NONE = 0,
  PF_EO_HANDLED_EVENT = 1L << 0,
  PF_EO_ALWAYS_UPDATE = 1L << 1,
  PF_EO_NEVER_UPDATE = 1L << 2,
  PF_EO_UPDATE_NOW = 1L << 3,
};

typedef struct PF_Context {
  A_u_long magic;
  PF_WindowType w_type;
  A_long reserved_flt;
  void* reserved_data;
} PF_Context;
typedef PF_Context* PF_ContextH;

typedef struct PF_EffectWindowInfo {
  PF_ParamIndex index;
  PF_EffectArea area;
  PF_Rect current_frame;
  PF_Rect param_title_frame;
  A_long horiz_offset;
} PF_EffectWindowInfo;

typedef struct PF_DoClickEventInfo {
  A_u_long when;
  PF_Point screen_point;
  A_long num_clicks;
  A_long modifiers;
  A_long continue_refcon[4];
  PF_Boolean send_drag;
  PF_Boolean last_time;
} PF_DoClickEventInfo;

typedef struct PF_AdjustCursorEventInfo {
  PF_Point screen_point;
  A_long modifiers;
  PF_CursorType set_cursor;
} PF_AdjustCursorEventInfo;

typedef struct PF_DrawEventInfo {
  PF_Rect update_rect;
  A_long depth;
} PF_DrawEventInfo;

typedef struct PF_EventExtra {
  PF_ContextH contextH;
  PF_EventType e_type;
  // The three records share storage, so writing one overwrites the others and only the one last
  // written holds meaningful data.
  union {
    PF_DoClickEventInfo do_click;
    PF_DrawEventInfo draw;
    PF_AdjustCursorEventInfo adjust_cursor;
  } u;
  PF_EffectWindowInfo effect_win;
  // cbs carries no type here, so code that reads it must cast it.
  void* cbs;
  PF_EventOutFlags evt_out_flags;
} PF_EventExtra;

#ifdef __cplusplus
}
#endif
