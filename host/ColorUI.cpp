// The colour-wheel control of COLOR parameters in the effect-controls window: a hue and
// saturation wheel at full brightness, an alpha strip under it and a grey bar at its right.
// Dragging over the wheel sets the colour, dragging low in the control sets its alpha, and the
// control draws a small circle at the colour's hue and saturation.
#include "ColorUI.h"

#include "AEFX_SuiteHelper.h"
#include "AEGP_SuiteHandler.h"
#include "HostApp.h"
#include "ParamIndices.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

namespace {

// Single precision, as the wheel's colours are computed.
constexpr float Pi = 3.1415927f;
constexpr float TwoPi = 6.2831855f;
constexpr float PiOver3 = 1.0471976f;

// What the custom UI asks of the host when a click starts a drag; the value is the host's.
constexpr A_long DragCapability = 14;

// Below this row (relative to the control's top) a drag outside the wheel sets the alpha.
constexpr float AlphaRows = 118.0f;

constexpr float MarkerRadius = 3.0f;

// The image cache of getColorPickerImage.
std::unique_ptr<uint32_t[]> s_Image;
int s_Width = 0;
int s_Height = 0;

struct Color {
  float red, green, blue;
};

// The control's size and wheel, from its current frame.
struct Control {
  explicit Control(const PF_Rect& frame)
      : left(float(frame.left)),
        top(float(frame.top)),
        // In 64 bits: a frame spanning the whole int range must not overflow.
        width(float(int64_t(frame.right) - frame.left)),
        height(float(int64_t(frame.bottom) - frame.top)),
        radius(std::min(width / 2, height / 2) - 10) {}

  // The image size of the control; none when it has no area.
  bool imageSize(int& w, int& h) const {
    auto pixels = [](float v) {
      return v >= float(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max() : v >= 1 ? int(v) : 0;
    };
    w = pixels(width);
    h = pixels(height);
    return w > 0 && h > 0;
  }

  float left, top, width, height, radius;
};

uint8_t ChannelByte(float v) { return uint8_t(v * 255.0f); }

// The colour at brightness 1 of a point (dx, dy) from the wheel's centre.
Color HueSaturationColor(float dx, float dy, float radius) {
  float a = std::atan2(dy, dx) + Pi;
  if (a >= TwoPi) a = 0;
  const float s = std::sqrt(dx * dx + dy * dy) / radius;
  if (std::fabs(s) <= 0.00001f) return {1, 1, 1};
  const float f = a / PiOver3;
  const int k = int(f);
  const float g = f - float(k);
  const float p = 1 - s;
  const float q = 1 - s * g;
  const float t = 1 - s * (1 - g);
  switch (k) {
    case 0: return {1, t, p};
    case 1: return {q, 1, p};
    case 2: return {p, 1, t};
    case 3: return {p, q, 1};
    case 4: return {t, p, 1};
    default: return {1, p, q};
  }
}

// The hue angle and saturation of a colour. A grey has no hue: its angle is 0, so that the
// marker of a grey sits at the centre instead of at an angle computed from 0 / 0.
void HueSaturation(const Color& c, float& hue, float& saturation) {
  const float max = std::max({c.red, c.green, c.blue});
  const float min = std::min({c.red, c.green, c.blue});
  if (max <= 0) {
    hue = 100;
    saturation = 0;
    return;
  }
  const float d = max - min;
  saturation = d / max;
  if (d <= 0) {
    hue = 0;
    return;
  }
  if (c.red == max)
    hue = (c.green - c.blue) / d;
  else if (c.green == max)
    hue = (c.blue - c.red) / d + 2;
  else
    hue = (c.red - c.green) / d + 4;
  hue *= PiOver3;
  if (hue < 0) hue += TwoPi;
}

uint32_t Pack(const Color& c, bool argb) {
  const uint32_t r = ChannelByte(c.red), g = ChannelByte(c.green), b = ChannelByte(c.blue);
  return argb ? 0xFF000000u | b << 16 | g << 8 | r : 0xFF000000u | r << 16 | g << 8 | b;
}

// The colour-wheel record at the event's parameter index; null when the host's array holds no
// colour there, so that no other parameter's record is read or written as a colour.
PF_ParamDef* ColorParam(const PF_InData* in_data, PF_ParamDef* params[], const PF_EventExtra* extra) {
  const PF_ParamIndex i = extra->effect_win.index;
  if (!params || i < 0 || i >= in_data->num_params || !params[i] || params[i]->param_type != PF_Param_COLOR)
    return nullptr;
  return params[i];
}

bool InEffectControl(const PF_EventExtra* extra) {
  return extra->contextH && extra->contextH->w_type == PF_Window_EFFECT && extra->effect_win.area == PF_EA_CONTROL;
}

PF_Err ClickEvent(PF_InData* in_data, PF_EventExtra* extra) {
  AEGP_SuiteHandler suites(in_data->pica_basicP);
  const PF_Err err = suites.PluginHelperSuite2()->PF_SetCustomUICapability(DragCapability);
  if (!err) {
    extra->u.do_click.send_drag = true;
    extra->evt_out_flags |= PF_EO_HANDLED_EVENT;
  }
  return err;
}

PF_Err DragEvent(PF_InData* in_data, PF_ParamDef* params[], PF_EventExtra* extra) {
  if (!InEffectControl(extra)) return PF_Err_NONE;
  PF_DoClickEventInfo& click = extra->u.do_click;
  click.continue_refcon[1] = click.screen_point.h;
  PF_ParamDef* param = ColorParam(in_data, params, extra);
  if (!param) return PF_Err_NONE;

  const Control control(extra->effect_win.current_frame);
  const float x = float(int64_t(click.screen_point.h) - extra->effect_win.current_frame.left);
  const float y = float(int64_t(click.screen_point.v) - extra->effect_win.current_frame.top);
  const float dx = x - control.width / 2, dy = y - control.height / 2;
  PF_Pixel& value = param->u.cd.value;
  if (std::sqrt(dx * dx + dy * dy) < control.radius) {
    const Color c = HueSaturationColor(dx, dy, control.radius);
    value.red = ChannelByte(c.red);
    value.green = ChannelByte(c.green);
    value.blue = ChannelByte(c.blue);
  } else if (y > AlphaRows && control.width > 0) {
    // A drag goes on past the control's edges: the alpha stops at 0 and 255 there.
    value.alpha = uint8_t(std::clamp(x * 255 / control.width, 0.0f, 255.0f));
  } else {
    return PF_Err_NONE;
  }
  param->uu.change_flags = PF_ChangeFlag_CHANGED_VALUE;
  return PF_Err_NONE;
}

PF_Err CursorEvent(PF_EventExtra* extra) {
  if (!InEffectControl(extra)) return PF_Err_NONE;
  const Control control(extra->effect_win.current_frame);
  int w = 0, h = 0;
  if (!control.imageSize(w, h)) return PF_Err_NONE;
  const uint32_t* image = getColorPickerImage(w, h, false);
  const int64_t column = int64_t(extra->u.adjust_cursor.screen_point.h) - extra->effect_win.current_frame.left;
  const int64_t row = int64_t(extra->u.adjust_cursor.screen_point.v) - extra->effect_win.current_frame.top;
  // A point outside the image is over nothing.
  if (!image || column < 0 || row < 0 || column >= s_Width || row >= s_Height) return PF_Err_NONE;
  if (image[row * s_Width + column] >= 0x1000000u) extra->u.adjust_cursor.set_cursor = PF_Cursor_CROSSHAIRS;
  return PF_Err_NONE;
}

// The four drawing suites, given back on every way out.
class DrawbotSuites {
public:
  DrawbotSuites(PF_InData* in_data, PF_OutData* out_data) : in_data(in_data), out_data(out_data) {
    err = AEFX_AcquireDrawbotSuites(in_data, out_data, &suites);
  }
  ~DrawbotSuites() {
    if (!err) AEFX_ReleaseDrawbotSuites(in_data, out_data);
  }
  DrawbotSuites(const DrawbotSuites&) = delete;
  DrawbotSuites& operator=(const DrawbotSuites&) = delete;

  PF_Err error() const { return err; }
  const DRAWBOT_Suites& get() const { return suites; }
  const DRAWBOT_Suites* operator->() const { return &suites; }

private:
  PF_InData* in_data;
  PF_OutData* out_data;
  DRAWBOT_Suites suites{};
  PF_Err err;
};

class CustomUISuite {
public:
  CustomUISuite(PF_InData* in_data, PF_OutData* out_data) : in_data(in_data), out_data(out_data) {
    void* acquired = nullptr;
    err = AEFX_AcquireSuite(in_data, out_data, kPFEffectCustomUISuite, kPFEffectCustomUISuiteVersion1, nullptr,
                            &acquired);
    suite = static_cast<PF_EffectCustomUISuite1*>(acquired);
  }
  ~CustomUISuite() {
    if (!err) AEFX_ReleaseSuite(in_data, out_data, kPFEffectCustomUISuite, kPFEffectCustomUISuiteVersion1, nullptr);
  }
  CustomUISuite(const CustomUISuite&) = delete;
  CustomUISuite& operator=(const CustomUISuite&) = delete;

  PF_Err error() const { return err; }
  PF_EffectCustomUISuite1* operator->() const { return suite; }

private:
  PF_InData* in_data;
  PF_OutData* out_data;
  PF_EffectCustomUISuite1* suite = nullptr;
  PF_Err err;
};

// A drawing object of the host, released when it goes out of scope.
class DrawbotObject {
public:
  explicit DrawbotObject(const DRAWBOT_Suites& suites) : suites(suites) {}
  ~DrawbotObject() {
    if (ref) suites.supplier_suiteP->ReleaseObject(ref);
  }
  DrawbotObject(const DrawbotObject&) = delete;
  DrawbotObject& operator=(const DrawbotObject&) = delete;

  DRAWBOT_ObjectRef* out() { return &ref; }
  DRAWBOT_ObjectRef get() const { return ref; }

private:
  const DRAWBOT_Suites& suites;
  DRAWBOT_ObjectRef ref = nullptr;
};

// The wheel image at the control's corner and the marker circle of the colour.
PF_Err DrawControl(const DRAWBOT_Suites& db, DRAWBOT_SupplierRef supplier, DRAWBOT_SurfaceRef surface,
                   const Control& control, const Color& color) {
  int w = 0, h = 0;
  if (!control.imageSize(w, h)) return PF_Err_NONE;
  // Always the blue, green, red, alpha packing in memory: the one layout whose bytes match a
  // layout the host reads, whichever it prefers.
  const uint32_t* pixels = getColorPickerImage(w, h, false);
  if (!pixels) return PF_Err_OUT_OF_MEMORY;

  PF_Err err = PF_Err_NONE;
  {
    DrawbotObject image(db);
    err = db.supplier_suiteP->NewImageFromBuffer(supplier, s_Width, s_Height, s_Width * 4,
                                                 kDRAWBOT_PixelLayout_32BGRA_Straight, pixels, image.out());
    const DRAWBOT_PointF32 origin = {control.left, control.top};
    if (!err) err = db.surface_suiteP->DrawImage(surface, image.get(), &origin, 1.0f);
  }
  if (err) return err;

  DrawbotObject path(db);
  err = db.supplier_suiteP->NewPath(supplier, path.out());
  float hue = 0, saturation = 0;
  HueSaturation(color, hue, saturation);
  const DRAWBOT_PointF32 centre = {control.left + control.width / 2 + std::cos(hue + Pi) * control.radius * saturation,
                                   control.top + control.height / 2 + std::sin(hue + Pi) * control.radius * saturation};
  if (!err) err = db.path_suiteP->AddArc(path.get(), &centre, MarkerRadius, 0.0f, 360.0f);
  DrawbotObject pen(db);
  const DRAWBOT_ColorRGBA black = {0, 0, 0, 1};
  if (!err) err = db.supplier_suiteP->NewPen(supplier, &black, 1.0f, pen.out());
  if (!err) err = db.surface_suiteP->StrokePath(surface, pen.get(), path.get());
  return err;
}

}  // namespace

const uint32_t* getColorPickerImage(int width, int height, unsigned char argb) {
  if (s_Image && (width == 0 || width == s_Width) && (height == 0 || height == s_Height)) return s_Image.get();
  s_Image.reset();
  s_Width = s_Height = 0;
  // Rows of 4-byte pixels must stay addressable by the int row bytes a host takes.
  if (width <= 0 || height <= 0 || width > std::numeric_limits<int>::max() / 4) return nullptr;
  s_Image.reset(new (std::nothrow) uint32_t[size_t(width) * size_t(height)]());
  if (!s_Image) return nullptr;
  s_Width = width;
  s_Height = height;
  uint32_t* image = s_Image.get();
  auto at = [&](int x, int y) -> uint32_t& { return image[size_t(y) * size_t(width) + size_t(x)]; };

  const float cx = float(width) / 2, cy = float(height) / 2;
  const float radius = std::min(cx, cy) - 10;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const float dx = float(x) - cx, dy = float(y) - cy;
      if (std::sqrt(dx * dx + dy * dy) < radius) at(x, y) = Pack(HueSaturationColor(dx, dy, radius), argb);
    }
  }

  // The strip and the bar are cut to the image, whatever rounding does at large sizes.
  const int x0 = int(cx - radius);
  const int stripEnd = std::min(int(cx + radius), width);
  for (int y = std::max(height - 8, 0); y <= height - 3; ++y) {
    for (int x = std::max(x0, 0); x < stripEnd; ++x)
      at(x, y) = uint32_t(int(float(x - x0) / (2 * radius) * 255)) << 24 | 0xFFFFFFu;
  }

  if (height - 10 > 10) {
    const int barEnd = std::min(int(cx + radius + 4 + 6), width);
    for (int y = 10; y <= height - 11; ++y) {
      const uint32_t g = uint32_t((1 - float(y - 10) / float(height - 20)) * 255);
      for (int x = std::max(int(cx + radius + 4), 0); x < barEnd; ++x) at(x, y) = 0xFE000000u | g << 16 | g << 8 | g;
    }
  }
  return image;
}

PF_Err DrawEvent(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_EventExtra* extra) {
  static float gray = 0;
  PF_ParamDef* param = ColorParam(in_data, params, extra);
  if (!param) return PF_Err_NONE;

  DrawbotSuites db(in_data, out_data);
  PF_Err err = db.error();
  DRAWBOT_DrawRef drawing = nullptr;
  DRAWBOT_SupplierRef supplier = nullptr;
  DRAWBOT_SurfaceRef surface = nullptr;
  if (!err) {
    CustomUISuite customUI(in_data, out_data);
    err = customUI.error();
    if (!err) err = customUI->PF_GetDrawingReference(extra->contextH, &drawing);
  }
  if (!err) err = db->drawbot_suiteP->GetSupplier(drawing, &supplier);
  if (!err) err = db->drawbot_suiteP->GetSurface(drawing, &surface);

  Color color{};
  if (!err) {
    if (IsPremiere(in_data)) {
      const float c = std::fmod(gray, 1.0f);
      color = {c, c, c};
      gray += 0.01f;
    } else {
      AEGP_SuiteHandler suites(in_data->pica_basicP);
      PF_PixelFloat value{};
      err = suites.ColorParamSuite1()->PF_GetFloatingPointColorFromColorDef(in_data->effect_ref, param, &value);
      color = {value.red, value.green, value.blue};
    }
  }
  if (!err && extra->effect_win.area == PF_EA_CONTROL)
    err = DrawControl(db.get(), supplier, surface, Control(extra->effect_win.current_frame), color);
  if (!err) extra->evt_out_flags |= PF_EO_HANDLED_EVENT;
  return err;
}

PF_Err HandleColorUIEvent(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef*,
                          PF_EventExtra* extra) {
  switch (extra->e_type) {
    case PF_Event_DO_CLICK: return ClickEvent(in_data, extra);
    case PF_Event_DRAG: return DragEvent(in_data, params, extra);
    case PF_Event_DRAW: return DrawEvent(in_data, out_data, params, extra);
    case PF_Event_ADJUST_CURSOR: return CursorEvent(extra);
    default: return PF_Err_NONE;
  }
}

PF_Err Event(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output,
             PF_EventExtra* extra) {
  if (!extra) return PF_Err_NONE;
  const int64_t index = extra->effect_win.index;
  if (index < int64_t(s_ColorsStart) || index >= int64_t(s_PointsStart)) return PF_Err_NONE;
  PF_Err err = PF_Err_NONE;
  if (std::find(s_arEnabled.begin(), s_arEnabled.end(), uint32_t(index)) != s_arEnabled.end())
    err = HandleColorUIEvent(in_data, out_data, params, output, extra);
  extra->evt_out_flags = PF_EO_HANDLED_EVENT;
  return err;
}
