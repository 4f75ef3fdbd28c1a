// Drawbot: the host's drawing suites for custom UI (a drawing reference gives a supplier of pens,
// paths and images, and a surface to draw them on).
#pragma once

#include "AE_Effect.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _DRAWBOT_Object* DRAWBOT_ObjectRef;
typedef struct _DRAWBOT_DrawContext* DRAWBOT_DrawRef;
typedef struct _DRAWBOT_Supplier* DRAWBOT_SupplierRef;
typedef struct _DRAWBOT_Surface* DRAWBOT_SurfaceRef;
// Pens, brushes, paths, images and fonts are all plain aliases of DRAWBOT_ObjectRef, so the
// compiler does not tell them apart and any of them can go to RetainObject and ReleaseObject.
typedef DRAWBOT_ObjectRef DRAWBOT_PenRef;
typedef DRAWBOT_ObjectRef DRAWBOT_BrushRef;
typedef DRAWBOT_ObjectRef DRAWBOT_PathRef;
typedef DRAWBOT_ObjectRef DRAWBOT_ImageRef;
typedef DRAWBOT_ObjectRef DRAWBOT_FontRef;
typedef A_Boolean DRAWBOT_Boolean;

typedef struct DRAWBOT_ColorRGBA {
  float red;
  float green;
  float blue;
  float alpha;
} DRAWBOT_ColorRGBA;

typedef struct DRAWBOT_PointF32 {
  float x;
  float y;
} DRAWBOT_PointF32;

// An origin and a size, not two corners: left 10 and width 20 cover x from 10 to 30.
typedef struct DRAWBOT_RectF32 {
  float left;
  float top;
  float width;
  float height;
} DRAWBOT_RectF32;

// The 24 layouts use three bytes per pixel, the 32 layouts four; Straight keeps colour apart from
// alpha, Premul holds colour already multiplied by it.
typedef A_long DRAWBOT_PixelLayout;
enum {
  kDRAWBOT_PixelLayout_24RGB = 0,
  kDRAWBOT_PixelLayout_24BGR = 1,
  kDRAWBOT_PixelLayout_32RGB = 2,
  kDRAWBOT_PixelLayout_32BGR = 3,
  kDRAWBOT_PixelLayout_32ARGB_Straight = 4,
  kDRAWBOT_PixelLayout_32ARGB_Premul = 5,
  kDRAWBOT_PixelLayout_32BGRA_Straight = 6,
  kDRAWBOT_PixelLayout_32BGRA_Premul = 7,
};

typedef A_long DRAWBOT_FillType;
// With two nested squares drawn the same way round, EvenOdd leaves the inner one empty while
// Winding fills it.
enum { kDRAWBOT_FillType_EvenOdd = 0, kDRAWBOT_FillType_Winding = 1 };

// Each name goes with the version beside it when the suite is acquired through SPBasicSuite's
// AcquireSuite.
#define kDRAWBOT_DrawSuite "Drawbot Suite"
#define kDRAWBOT_DrawSuite_Version1 1
#define kDRAWBOT_SupplierSuite "Drawbot Supplier Suite"
#define kDRAWBOT_SupplierSuite_Version1 1
#define kDRAWBOT_SurfaceSuite "Drawbot Surface Suite"
#define kDRAWBOT_SurfaceSuite_Version1 1
#define kDRAWBOT_PathSuite "Drawbot Path Suite"
#define kDRAWBOT_PathSuite_Version1 1

typedef struct DRAWBOT_DrawbotSuite1 {
  // A drawing reference yields both a supplier, which makes pens, brushes, paths and images, and a
  // surface, which draws them.
  SPErr (*GetSupplier)(DRAWBOT_DrawRef in_drawbot_ref, DRAWBOT_SupplierRef* out_supplier_ref);
  SPErr (*GetSurface)(DRAWBOT_DrawRef in_drawbot_ref, DRAWBOT_SurfaceRef* out_surface_ref);
} DRAWBOT_DrawbotSuite1;

typedef struct DRAWBOT_SupplierSuite1 {
  SPErr (*NewPen)(DRAWBOT_SupplierRef in_supplier_ref, const DRAWBOT_ColorRGBA* in_color, float in_size,
                  DRAWBOT_PenRef* out_pen_ref);
  SPErr (*NewBrush)(DRAWBOT_SupplierRef in_supplier_ref, const DRAWBOT_ColorRGBA* in_color,
                    DRAWBOT_BrushRef* out_brush_ref);
  // in_row_bytes is the step from one row to the next; a 32-bit layout 100 pixels wide needs 400
  // bytes of pixels per row.
  SPErr (*NewImageFromBuffer)(DRAWBOT_SupplierRef in_supplier_ref, int in_width, int in_height, int in_row_bytes,
                              DRAWBOT_PixelLayout in_pl, const void* in_dataP, DRAWBOT_ImageRef* out_image_ref);
  SPErr (*NewPath)(DRAWBOT_SupplierRef in_supplier_ref, DRAWBOT_PathRef* out_path_ref);
  // These four queries let the caller pick a BGRA or ARGB layout before building an image from its
  // own buffer.
  SPErr (*SupportsPixelLayoutBGRA)(DRAWBOT_SupplierRef in_supplier_ref, DRAWBOT_Boolean* out_supports);
  SPErr (*PrefersPixelLayoutBGRA)(DRAWBOT_SupplierRef in_supplier_ref, DRAWBOT_Boolean* out_prefers);
  SPErr (*SupportsPixelLayoutARGB)(DRAWBOT_SupplierRef in_supplier_ref, DRAWBOT_Boolean* out_supports);
  SPErr (*PrefersPixelLayoutARGB)(DRAWBOT_SupplierRef in_supplier_ref, DRAWBOT_Boolean* out_prefers);
  // Each RetainObject needs a matching ReleaseObject.
  SPErr (*RetainObject)(DRAWBOT_ObjectRef in_obj_ref);
  SPErr (*ReleaseObject)(DRAWBOT_ObjectRef in_obj_ref);
} DRAWBOT_SupplierSuite1;

typedef struct DRAWBOT_SurfaceSuite1 {
  // Push and Pop pair up, so settings changed between them are undone by the Pop.
  SPErr (*PushStateStack)(DRAWBOT_SurfaceRef in_surface_ref);
  SPErr (*PopStateStack)(DRAWBOT_SurfaceRef in_surface_ref);
  SPErr (*PaintRect)(DRAWBOT_SurfaceRef in_surface_ref, const DRAWBOT_ColorRGBA* in_color,
                     const DRAWBOT_RectF32* in_rect);
  SPErr (*FillPath)(DRAWBOT_SurfaceRef in_surface_ref, DRAWBOT_BrushRef in_brush_ref, DRAWBOT_PathRef in_path_ref,
                    DRAWBOT_FillType in_fill_type);
  SPErr (*StrokePath)(DRAWBOT_SurfaceRef in_surface_ref, DRAWBOT_PenRef in_pen_ref, DRAWBOT_PathRef in_path_ref);
  SPErr (*DrawImage)(DRAWBOT_SurfaceRef in_surface_ref, DRAWBOT_ImageRef in_image_ref,
                     const DRAWBOT_PointF32* in_originP, float in_alpha);
  SPErr (*Flush)(DRAWBOT_SurfaceRef in_surface_ref);
} DRAWBOT_SurfaceSuite1;

typedef struct DRAWBOT_PathSuite1 {
  // LineTo draws from the current point, so MoveTo sets one first.
  SPErr (*MoveTo)(DRAWBOT_PathRef in_path_ref, float in_x, float in_y);
  SPErr (*LineTo)(DRAWBOT_PathRef in_path_ref, float in_x, float in_y);
  SPErr (*AddRect)(DRAWBOT_PathRef in_path_ref, const DRAWBOT_RectF32* in_rect);
  // Angles in degrees.
  SPErr (*AddArc)(DRAWBOT_PathRef in_path_ref, const DRAWBOT_PointF32* in_centerP, float in_radius,
                  float in_start_angle, float in_sweep);
  SPErr (*Close)(DRAWBOT_PathRef in_path_ref);
} DRAWBOT_PathSuite1;

// The four drawing suites together, as the SDK utility code acquires them.
typedef struct DRAWBOT_Suites {
  // All four pointers are filled by acquiring the suite names and versions above, and are released
  // the same way.
  DRAWBOT_DrawbotSuite1* drawbot_suiteP;
  DRAWBOT_SupplierSuite1* supplier_suiteP;
  DRAWBOT_SurfaceSuite1* surface_suiteP;
  DRAWBOT_PathSuite1* path_suiteP;
} DRAWBOT_Suites;

#ifdef __cplusplus
}
#endif
