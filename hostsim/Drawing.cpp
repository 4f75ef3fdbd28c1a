// The host's windows and drawing suites. Shapes are laid on a window with 4 x 4 samples per pixel
// (the share of samples inside is the coverage) and blended over what is there, straight alpha.
#include "Canvas.h"
#include "Drawing.h"
#include "Host.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

namespace hostsim {

namespace {

// Each pixel gets 16 samples, so coverage moves in steps of 1/16.
constexpr int SamplesPerSide = 4;
// A full turn becomes 64 line segments, so an arc of 90 degrees gets 16.
constexpr int SegmentsPerTurn = 64;
constexpr uint32_t ContextMagic = 0x56637478;  // 'Vctx'

float Unit(float v) { return v > 0 ? (v < 1 ? v : 1) : 0; }  // NaN gives 0

// Rounds to the nearest byte: 0.5 gives 0.5 * 255 + 0.5 = 128.
uint8_t Byte(float v) { return uint8_t(Unit(v) * 255.0f + 0.5f); }

struct Point {
  float x, y;
};

// The pixels [x0, x1) x [y0, y1) of a window that a box of floats touches; empty when the box is
// not finite.
struct PixelSpan {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Floor on the near edge and ceiling on the far edge include pixels the box only partly covers:
// left 2.3 and right 5.1 give x0 2 and x1 6. Clamping happens in double before the int conversion,
// so very large floats land on the window's edge instead of overflowing int.
PixelSpan Span(const Canvas& canvas, float left, float top, float right, float bottom) {
  PixelSpan span;
  if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(right) || !std::isfinite(bottom)) return span;
  auto clampTo = [](double v, int size) { return int(std::clamp(v, 0.0, double(size))); };
  span.x0 = clampTo(std::floor(double(left)), canvas.width());
  span.x1 = clampTo(std::ceil(double(right)), canvas.width());
  span.y0 = clampTo(std::floor(double(top)), canvas.height());
  span.y1 = clampTo(std::ceil(double(bottom)), canvas.height());
  return span;
}

// Blends color over every pixel of the span by the share of its samples for which inside holds.
template <class Inside>
void Cover(Canvas& canvas, const PixelSpan& span, const DRAWBOT_ColorRGBA& color, Inside inside) {
  // The sample offsets inside a pixel are 0.125, 0.375, 0.625 and 0.875 on each axis.
  constexpr float step = 1.0f / SamplesPerSide;
  for (int y = span.y0; y < span.y1; ++y) {
    for (int x = span.x0; x < span.x1; ++x) {
      int hits = 0;
      for (int j = 0; j < SamplesPerSide; ++j) {
        for (int i = 0; i < SamplesPerSide; ++i)
          hits += inside(float(x) + (float(i) + 0.5f) * step, float(y) + (float(j) + 0.5f) * step);
      }
      // The colour's alpha is scaled by coverage: 8 hits of 16 with alpha 1 blend at 0.5. A pixel
      // with no hits is left untouched.
      if (hits)
        canvas.blend(x, y, color.red, color.green, color.blue,
                     Unit(color.alpha) * float(hits) / float(SamplesPerSide * SamplesPerSide));
    }
  }
}

// Squared distance from p to the nearest point of segment ab. The projection t is clamped to [0,
// 1], so points past either end measure to that end, which rounds the ends of strokes. A
// zero-length segment uses t = 0, the distance to a. Callers compare the result with a squared
// radius, so no square root is taken.
float SegmentDistance2(Point p, Point a, Point b) {
  const float dx = b.x - a.x, dy = b.y - a.y;
  const float length2 = dx * dx + dy * dy;
  float t = length2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2 : 0;
  t = std::clamp(t, 0.0f, 1.0f);
  const float qx = a.x + t * dx - p.x, qy = a.y + t * dy - p.y;
  return qx * qx + qy * qy;
}

}  // namespace

// ---- Canvas ---------------------------------------------------------------------------------

Canvas::Canvas(int width, int height, Pixel background)
    : w(std::max(width, 0)), h(std::max(height, 0)), rgba(size_t(w) * size_t(h) * 4) {
  // Negative sizes were clamped to 0 above; an empty canvas has no pixels to fill.
  fill(background);
}

Canvas::Pixel Canvas::pixel(int x, int y) const {
  // Reading outside the window throws, while setPixel and blend silently ignore such pixels.
  if (x < 0 || y < 0 || x >= w || y >= h) throw std::out_of_range("a pixel outside the window");
  // Rows are stored one after another, 4 bytes per pixel in red, green, blue, alpha order.
  const uint8_t* p = &rgba[(size_t(y) * size_t(w) + size_t(x)) * 4];
  return {p[0], p[1], p[2], p[3]};
}

void Canvas::setPixel(int x, int y, Pixel p) {
  if (x < 0 || y < 0 || x >= w || y >= h) return;
  uint8_t* d = &rgba[(size_t(y) * size_t(w) + size_t(x)) * 4];
  d[0] = p.red;
  d[1] = p.green;
  d[2] = p.blue;
  d[3] = p.alpha;
}

void Canvas::fill(Pixel p) {
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) setPixel(x, y, p);
  }
}

// Straight-alpha source-over. The result alpha is a + da(1 - a), and each channel is the
// alpha-weighted sum divided by it. For example, red 1 at alpha 0.5 over opaque black gives alpha
// 0.5 + 1 * 0.5 = 1 and red (0.5 + 0) / 1 = 0.5, stored as 128.
void Canvas::blend(int x, int y, float red, float green, float blue, float alpha) {
  if (x < 0 || y < 0 || x >= w || y >= h) return;
  const float a = Unit(alpha);
  // Stopping at zero alpha keeps out above zero, so the division in mix is never by zero.
  if (a <= 0) return;
  const Pixel d = pixel(x, y);
  const float da = float(d.alpha) / 255.0f;
  const float out = a + da * (1 - a);
  auto mix = [&](float source, uint8_t destination) {
    return (Unit(source) * a + float(destination) / 255.0f * da * (1 - a)) / out;
  };
  setPixel(x, y, {Byte(mix(red, d.red)), Byte(mix(green, d.green)), Byte(mix(blue, d.blue)), Byte(out)});
}

// ---- Windows and objects --------------------------------------------------------------------

struct Drawbot::Window {
  // A window starts as opaque dark grey: 38, 38, 38.
  Window(PF_WindowType type, int width, int height) : canvas(width, height, {38, 38, 38, 255}) {
    context.magic = ContextMagic;
    context.w_type = type;
  }
  PF_Context context{};
  Canvas canvas;
  int states = 0;  // drawing states pushed and not popped
  // Their addresses are the references the plug-in holds for this window.
  char drawing = 0, supplier = 0, surface = 0;
};

struct Drawbot::Object {
  enum Kind { Pen, Brush, Path, Image };
  struct SubPath {
    std::vector<Point> points;
    bool closed = false;
  };

  explicit Object(Kind kind) : kind(kind) {}
  Kind kind;
  // The creator holds the first reference; the object is freed when the count reaches zero.
  int references = 1;
  DRAWBOT_ColorRGBA color{};  // pens and brushes
  float size = 0;             // pens
  std::vector<SubPath> subpaths;
  // Cleared by MoveTo, AddRect and Close, so the next point begins a new subpath.
  bool open = false;  // the last subpath takes further points
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;  // images, straight alpha
};

// There are three windows, one per type, made once. Their addresses stay fixed because they are
// held by unique_ptr.
Drawbot::Drawbot() {
  windows.push_back(std::make_unique<Window>(PF_Window_EFFECT, 400, 300));
  windows.push_back(std::make_unique<Window>(PF_Window_COMP, 640, 480));
  windows.push_back(std::make_unique<Window>(PF_Window_LAYER, 640, 480));
}

Drawbot::~Drawbot() = default;

PF_ContextH Drawbot::context(PF_WindowType type) {
  for (auto& window : windows) {
    if (window->context.w_type == type) return &window->context;
  }
  return nullptr;
}

Canvas* Drawbot::canvas(PF_WindowType type) {
  for (auto& window : windows) {
    if (window->context.w_type == type) return &window->canvas;
  }
  return nullptr;
}

// Whatever is still alive is reported and then dropped: all objects are freed and every state
// count is set back to zero.
std::vector<std::string> Drawbot::leftovers() {
  std::lock_guard lock(mutex);
  std::vector<std::string> found;
  if (!objects.empty()) {
    static const char* const kinds[] = {"pen", "brush", "path", "image"};
    std::string list;
    // kinds is indexed by Object::Kind, so its order must follow Pen, Brush, Path, Image.
    for (const auto& [ref, object] : objects) list += std::string(list.empty() ? "" : ", ") + kinds[object->kind];
    found.push_back(std::to_string(objects.size()) + " drawing object(s) not released: " + list);
    objects.clear();
  }
  for (auto& window : windows) {
    if (window->states != 0)
      found.push_back(std::to_string(window->states) + " drawing state(s) pushed and not popped");
    window->states = 0;
  }
  return found;
}

// A context is recognised only by address. The reference handed back is the address of the
// window's drawing byte, which windowOfDrawing maps back to the window.
PF_Err Drawbot::drawingReference(PF_ContextH context, DRAWBOT_DrawRef* ref) {
  for (auto& window : windows) {
    if (context == &window->context) {
      *ref = reinterpret_cast<DRAWBOT_DrawRef>(&window->drawing);
      return PF_Err_NONE;
    }
  }
  return PF_Err_BAD_CALLBACK_PARAM;
}

Drawbot::Window* Drawbot::windowOfDrawing(DRAWBOT_DrawRef ref) {
  for (auto& window : windows) {
    if (reinterpret_cast<char*>(ref) == &window->drawing) return window.get();
  }
  return nullptr;
}

Drawbot::Window* Drawbot::windowOfSupplier(DRAWBOT_SupplierRef ref) {
  for (auto& window : windows) {
    if (reinterpret_cast<char*>(ref) == &window->supplier) return window.get();
  }
  return nullptr;
}

Drawbot::Window* Drawbot::windowOfSurface(DRAWBOT_SurfaceRef ref) {
  for (auto& window : windows) {
    if (reinterpret_cast<char*>(ref) == &window->surface) return window.get();
  }
  return nullptr;
}

DRAWBOT_SupplierRef Drawbot::supplierOf(Window& window) {
  return reinterpret_cast<DRAWBOT_SupplierRef>(&window.supplier);
}

DRAWBOT_SurfaceRef Drawbot::surfaceOf(Window& window) { return reinterpret_cast<DRAWBOT_SurfaceRef>(&window.surface); }

// An object's own address serves as its reference; the map owns the object from here on.
DRAWBOT_ObjectRef Drawbot::add(std::unique_ptr<Object> object) {
  auto ref = reinterpret_cast<DRAWBOT_ObjectRef>(object.get());
  objects.emplace(ref, std::move(object));
  return ref;
}

// A kind of -1 matches any kind. A reference of the wrong kind, such as a brush passed as a pen,
// yields nullptr.
Drawbot::Object* Drawbot::find(DRAWBOT_ObjectRef ref, int kind) {
  auto found = objects.find(ref);
  return found != objects.end() && (kind < 0 || found->second->kind == kind) ? found->second.get() : nullptr;
}

bool Drawbot::retain(DRAWBOT_ObjectRef ref) {
  Object* object = find(ref, -1);
  if (!object) return false;
  ++object->references;
  return true;
}

bool Drawbot::release(DRAWBOT_ObjectRef ref) {
  Object* object = find(ref, -1);
  if (!object) return false;
  // At zero the object is erased, so any later use of its reference is refused as unknown.
  if (--object->references == 0) objects.erase(ref);
  return true;
}

// ---- The suites -----------------------------------------------------------------------------

namespace {

using Object = Drawbot::Object;

// Enters a drawing call: its fault, if one is injected, and the host's drawing state.
#define DRAWBOT_CALL(which)                                    \
  Host& host = Host::Current();                                \
  Host::Scope scope(host, Callback::which);                    \
  if (const Fault* fault = scope.fault()) return fault->error; \
  Drawbot& db = host.drawing();                                \
  std::lock_guard lock(db.mutex)

// Like DRAWBOT_CALL, but with no Scope and no fault check.
#define DRAWBOT_PLAIN_CALL()    \
  Host& host = Host::Current(); \
  Drawbot& db = host.drawing(); \
  std::lock_guard lock(db.mutex)

// Records the violation and gives the plug-in kSPBadParameterError.
SPErr Refuse(Host& host, const std::string& why) {
  host.violation(why);
  return kSPBadParameterError;
}

// ---- "Drawbot Suite" 1 ----

SPErr GetSupplier(DRAWBOT_DrawRef drawing, DRAWBOT_SupplierRef* supplier) {
  DRAWBOT_CALL(GetSupplier);
  Drawbot::Window* window = db.windowOfDrawing(drawing);
  if (!window || !supplier) return Refuse(host, "GetSupplier: a drawing reference the host never gave");
  *supplier = db.supplierOf(*window);
  return kSPNoError;
}

SPErr GetSurface(DRAWBOT_DrawRef drawing, DRAWBOT_SurfaceRef* surface) {
  DRAWBOT_CALL(GetSurface);
  Drawbot::Window* window = db.windowOfDrawing(drawing);
  if (!window || !surface) return Refuse(host, "GetSurface: a drawing reference the host never gave");
  *surface = db.surfaceOf(*window);
  return kSPNoError;
}

// ---- "Drawbot Supplier Suite" 1 ----

SPErr AddObject(Host& host, Drawbot& db, DRAWBOT_SupplierRef supplier, std::unique_ptr<Object> object,
                DRAWBOT_ObjectRef* out, const char* what) {
  if (!db.windowOfSupplier(supplier)) return Refuse(host, std::string(what) + ": a supplier the host never gave");
  if (!out) return Refuse(host, std::string(what) + ": no place for the new object");
  *out = db.add(std::move(object));
  return kSPNoError;
}

SPErr NewPen(DRAWBOT_SupplierRef supplier, const DRAWBOT_ColorRGBA* color, float size, DRAWBOT_PenRef* pen) {
  DRAWBOT_CALL(NewPen);
  if (!color) return Refuse(host, "NewPen: no colour");
  auto object = std::make_unique<Object>(Object::Pen);
  object->color = *color;
  object->size = size;
  return AddObject(host, db, supplier, std::move(object), pen, "NewPen");
}

SPErr NewBrush(DRAWBOT_SupplierRef supplier, const DRAWBOT_ColorRGBA* color, DRAWBOT_BrushRef* brush) {
  DRAWBOT_PLAIN_CALL();
  if (!color) return Refuse(host, "NewBrush: no colour");
  auto object = std::make_unique<Object>(Object::Brush);
  object->color = *color;
  return AddObject(host, db, supplier, std::move(object), brush, "NewBrush");
}

// Straight red, green, blue, alpha from a pixel of a 32-bit layout the host reads; false for the
// layouts it does not.
bool Decode(DRAWBOT_PixelLayout layout, const uint8_t* p, uint8_t* rgba) {
  uint8_t r, g, b, a;
  switch (layout) {
    case kDRAWBOT_PixelLayout_32ARGB_Straight:
    case kDRAWBOT_PixelLayout_32ARGB_Premul: a = p[0], r = p[1], g = p[2], b = p[3]; break;
    case kDRAWBOT_PixelLayout_32BGRA_Straight:
    case kDRAWBOT_PixelLayout_32BGRA_Premul: b = p[0], g = p[1], r = p[2], a = p[3]; break;
    default: return false;
  }
  if (layout == kDRAWBOT_PixelLayout_32ARGB_Premul || layout == kDRAWBOT_PixelLayout_32BGRA_Premul) {
    auto straight = [a](uint8_t c) { return a ? uint8_t(std::min(255, (c * 255 + a / 2) / a)) : uint8_t(0); };
    r = straight(r), g = straight(g), b = straight(b);
  }
  rgba[0] = r, rgba[1] = g, rgba[2] = b, rgba[3] = a;
  return true;
}

SPErr NewImageFromBuffer(DRAWBOT_SupplierRef supplier, int width, int height, int rowBytes, DRAWBOT_PixelLayout layout,
                         const void* data, DRAWBOT_ImageRef* image) {
  DRAWBOT_CALL(NewImageFromBuffer);
  uint8_t probe[4];
  const uint8_t zero[4] = {};
  // Decoding four zero bytes tests whether the layout is readable before any of the plug-in's data
  // is touched.
  if (!Decode(layout, zero, probe))
    return Refuse(host, "NewImageFromBuffer: pixel layout " + std::to_string(layout) + " is not one this host reads");
  if (width <= 0 || height <= 0 || !data)
    return Refuse(host, "NewImageFromBuffer: an image of " + std::to_string(width) + " x " + std::to_string(height) +
                            (data ? "" : " without pixels"));
  // The product is taken in 64 bits so a large width cannot overflow int.
  if (int64_t(rowBytes) < int64_t(width) * 4)
    return Refuse(host, "NewImageFromBuffer: rows of " + std::to_string(rowBytes) + " bytes hold no " +
                            std::to_string(width) + " pixels of 4 bytes");
  auto object = std::make_unique<Object>(Object::Image);
  try {
    object->rgba.resize(size_t(width) * size_t(height) * 4);
  } catch (const std::bad_alloc&) {
    // An image too large to allocate is refused with the error code alone.
    return kSPBadParameterError;
  }
  object->width = width;
  object->height = height;
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Source rows are stepped by rowBytes, so any row padding is skipped; the copy is stored tightly
  // at width * 4 bytes per row.
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      Decode(layout, bytes + size_t(y) * size_t(rowBytes) + size_t(x) * 4,
             &object->rgba[(size_t(y) * size_t(width) + size_t(x)) * 4]);
  }
  // The supplier is checked only here, after the pixels are copied. When it is refused, the
  // unique_ptr frees the image.
  return AddObject(host, db, supplier, std::move(object), image, "NewImageFromBuffer");
}

SPErr NewPath(DRAWBOT_SupplierRef supplier, DRAWBOT_PathRef* path) {
  DRAWBOT_CALL(NewPath);
  return AddObject(host, db, supplier, std::make_unique<Object>(Object::Path), path, "NewPath");
}

// The host reads both 32-bit layouts and prefers blue, green, red, alpha.
SPErr Answer(DRAWBOT_SupplierRef supplier, DRAWBOT_Boolean* answer, bool value, const char* what) {
  DRAWBOT_PLAIN_CALL();
  if (!db.windowOfSupplier(supplier) || !answer)
    return Refuse(host, std::string(what) + ": a supplier the host never gave");
  *answer = value;
  return kSPNoError;
}

// Both layouts are reported as supported, and BGRA as the preferred one.
SPErr SupportsBGRA(DRAWBOT_SupplierRef s, DRAWBOT_Boolean* a) { return Answer(s, a, true, "SupportsPixelLayoutBGRA"); }
SPErr PrefersBGRA(DRAWBOT_SupplierRef s, DRAWBOT_Boolean* a) { return Answer(s, a, true, "PrefersPixelLayoutBGRA"); }
SPErr SupportsARGB(DRAWBOT_SupplierRef s, DRAWBOT_Boolean* a) { return Answer(s, a, true, "SupportsPixelLayoutARGB"); }
SPErr PrefersARGB(DRAWBOT_SupplierRef s, DRAWBOT_Boolean* a) { return Answer(s, a, false, "PrefersPixelLayoutARGB"); }

SPErr RetainObject(DRAWBOT_ObjectRef ref) {
  DRAWBOT_PLAIN_CALL();
  return db.retain(ref) ? kSPNoError : Refuse(host, "RetainObject: an object the host never made or already freed");
}

SPErr ReleaseObject(DRAWBOT_ObjectRef ref) {
  DRAWBOT_PLAIN_CALL();
  return db.release(ref) ? kSPNoError : Refuse(host, "ReleaseObject: an object the host never made or already freed");
}

// ---- "Drawbot Surface Suite" 1 ----

SPErr PushStateStack(DRAWBOT_SurfaceRef surface) {
  DRAWBOT_PLAIN_CALL();
  Drawbot::Window* window = db.windowOfSurface(surface);
  if (!window) return Refuse(host, "PushStateStack: a surface the host never gave");
  // Only a count is kept; pushing a state saves nothing of the drawing.
  ++window->states;
  return kSPNoError;
}

SPErr PopStateStack(DRAWBOT_SurfaceRef surface) {
  DRAWBOT_PLAIN_CALL();
  Drawbot::Window* window = db.windowOfSurface(surface);
  if (!window) return Refuse(host, "PopStateStack: a surface the host never gave");
  // Popping with nothing pushed is refused, so the count never goes below zero.
  if (window->states == 0) return Refuse(host, "PopStateStack: no state was pushed");
  --window->states;
  return kSPNoError;
}

SPErr PaintRect(DRAWBOT_SurfaceRef surface, const DRAWBOT_ColorRGBA* color, const DRAWBOT_RectF32* rect) {
  DRAWBOT_PLAIN_CALL();
  Drawbot::Window* window = db.windowOfSurface(surface);
  if (!window || !color || !rect)
    return Refuse(host, "PaintRect: a surface the host never gave, or no colour or rectangle");
  const DRAWBOT_RectF32 r = *rect;
  Cover(window->canvas, Span(window->canvas, r.left, r.top, r.left + r.width, r.top + r.height), *color,
        [&](float x, float y) { return x >= r.left && x < r.left + r.width && y >= r.top && y < r.top + r.height; });
  return kSPNoError;
}

// The lines of a path: each subpath's points in turn, and back to its first point when closed or
// when it is filled.
template <class F>
void ForEachSegment(const Object& path, bool closeAll, F&& f) {
  // A subpath of one point yields one zero-length segment, so stroking it draws a dot. The closing
  // segment is added only for more than two points, since with two it would retrace the only line.
  for (const Object::SubPath& sub : path.subpaths) {
    const std::vector<Point>& p = sub.points;
    if (p.empty()) continue;
    if (p.size() == 1) f(p[0], p[0]);
    for (size_t i = 1; i < p.size(); ++i) f(p[i - 1], p[i]);
    if ((sub.closed || closeAll) && p.size() > 2) f(p.back(), p.front());
  }
}

// Box of every point of the path, widened by margin on all sides. It returns false for a path with
// no points, and the callers then draw nothing.
bool Bounds(const Object& path, float margin, float& left, float& top, float& right, float& bottom) {
  bool any = false;
  for (const Object::SubPath& sub : path.subpaths) {
    for (const Point& p : sub.points) {
      left = any ? std::min(left, p.x) : p.x;
      right = any ? std::max(right, p.x) : p.x;
      top = any ? std::min(top, p.y) : p.y;
      bottom = any ? std::max(bottom, p.y) : p.y;
      any = true;
    }
  }
  left -= margin, top -= margin, right += margin, bottom += margin;
  return any;
}

SPErr FillPath(DRAWBOT_SurfaceRef surface, DRAWBOT_BrushRef brushRef, DRAWBOT_PathRef pathRef,
               DRAWBOT_FillType fillType) {
  DRAWBOT_PLAIN_CALL();
  Drawbot::Window* window = db.windowOfSurface(surface);
  const Object* brush = db.find(brushRef, Object::Brush);
  const Object* path = db.find(pathRef, Object::Path);
  if (!window || !brush || !path) return Refuse(host, "FillPath: a surface, brush or path the host never gave");
  float left = 0, top = 0, right = 0, bottom = 0;
  if (!Bounds(*path, 0, left, top, right, bottom)) return kSPNoError;
  Cover(window->canvas, Span(window->canvas, left, top, right, bottom), brush->color, [&](float x, float y) {
    int winding = 0, crossings = 0;
    ForEachSegment(*path, true, [&](Point a, Point b) {
      // Counts crossings of a ray from the sample to the right. The half-open test counts a vertex
      // shared by two edges once, and a horizontal edge never passes it, so the division below
      // never has b.y equal to a.y. Edges going down add 1 to the winding and edges going up
      // subtract 1; even-odd uses parity, any other fill type uses non-zero winding.
      if ((a.y <= y) != (b.y <= y)) {
        const float at = a.x + (y - a.y) / (b.y - a.y) * (b.x - a.x);
        if (x < at) {
          ++crossings;
          winding += b.y > a.y ? 1 : -1;
        }
      }
    });
    return fillType == kDRAWBOT_FillType_EvenOdd ? (crossings & 1) != 0 : winding != 0;
  });
  return kSPNoError;
}

SPErr StrokePath(DRAWBOT_SurfaceRef surface, DRAWBOT_PenRef penRef, DRAWBOT_PathRef pathRef) {
  DRAWBOT_CALL(StrokePath);
  Drawbot::Window* window = db.windowOfSurface(surface);
  const Object* pen = db.find(penRef, Object::Pen);
  const Object* path = db.find(pathRef, Object::Path);
  if (!window || !pen || !path) return Refuse(host, "StrokePath: a surface, pen or path the host never gave");
  // A pen of no width draws a hairline of one pixel.
  const float half = std::max(pen->size, 1.0f) / 2;
  float left = 0, top = 0, right = 0, bottom = 0;
  // The extra pixel beyond half keeps every sample the pen can reach inside the box.
  if (!Bounds(*path, half + 1, left, top, right, bottom)) return kSPNoError;
  Cover(window->canvas, Span(window->canvas, left, top, right, bottom), pen->color, [&](float x, float y) {
    bool inside = false;
    ForEachSegment(*path, false, [&](Point a, Point b) {
      // Once a segment is close enough, the || skips the distance for the rest.
      inside = inside || SegmentDistance2({x, y}, a, b) <= half * half;
    });
    return inside;
  });
  return kSPNoError;
}

SPErr DrawImage(DRAWBOT_SurfaceRef surface, DRAWBOT_ImageRef imageRef, const DRAWBOT_PointF32* origin, float alpha) {
  DRAWBOT_CALL(DrawImage);
  Drawbot::Window* window = db.windowOfSurface(surface);
  const Object* image = db.find(imageRef, Object::Image);
  if (!window || !image || !origin) return Refuse(host, "DrawImage: a surface or image the host never gave");
  // Images land on whole pixels.
  const PixelSpan span =
      Span(window->canvas, origin->x, origin->y, origin->x + float(image->width), origin->y + float(image->height));
  // The unrounded span only decides whether any of the image lands on the window. Drawing below
  // uses the rounded origin.
  if (span.x0 >= span.x1 || span.y0 >= span.y1) return kSPNoError;
  const long ox = std::lround(origin->x), oy = std::lround(origin->y);
  Canvas& canvas = window->canvas;
  // Both loops are clipped to the window, and y - oy, x - ox pick the matching image pixel.
  for (int y = std::max(0L, oy); y < std::min(long(canvas.height()), oy + image->height); ++y) {
    for (int x = std::max(0L, ox); x < std::min(long(canvas.width()), ox + image->width); ++x) {
      const uint8_t* p = &image->rgba[(size_t(y - oy) * size_t(image->width) + size_t(x - ox)) * 4];
      // The call's alpha, clamped to [0, 1], scales each image pixel's own alpha.
      canvas.blend(x, y, float(p[0]) / 255, float(p[1]) / 255, float(p[2]) / 255, float(p[3]) / 255 * Unit(alpha));
    }
  }
  return kSPNoError;
}

SPErr Flush(DRAWBOT_SurfaceRef surface) {
  DRAWBOT_PLAIN_CALL();
  // Nothing is held back, so flushing only checks the surface.
  return db.windowOfSurface(surface) ? kSPNoError : Refuse(host, "Flush: a surface the host never gave");
}

// ---- "Drawbot Path Suite" 1 ----

Object* PathOf(Host& host, Drawbot& db, DRAWBOT_PathRef ref, const char* what) {
  Object* path = db.find(ref, Object::Path);
  if (!path) host.violation(std::string(what) + ": a path the host never made or already freed");
  return path;
}

// Starts a new subpath whenever none is open, so a LineTo on an empty path acts as a MoveTo.
void Append(Object& path, Point p) {
  if (!path.open) path.subpaths.push_back({});
  path.subpaths.back().points.push_back(p);
  path.open = true;
}

SPErr MoveTo(DRAWBOT_PathRef ref, float x, float y) {
  DRAWBOT_PLAIN_CALL();
  Object* path = PathOf(host, db, ref, "MoveTo");
  if (!path) return kSPBadParameterError;
  // Clearing open makes Append start a new subpath for this point.
  path->open = false;
  Append(*path, {x, y});
  return kSPNoError;
}

SPErr LineTo(DRAWBOT_PathRef ref, float x, float y) {
  DRAWBOT_PLAIN_CALL();
  Object* path = PathOf(host, db, ref, "LineTo");
  if (!path) return kSPBadParameterError;
  Append(*path, {x, y});
  return kSPNoError;
}

SPErr AddRect(DRAWBOT_PathRef ref, const DRAWBOT_RectF32* rect) {
  DRAWBOT_PLAIN_CALL();
  Object* path = PathOf(host, db, ref, "AddRect");
  if (!path || !rect) return kSPBadParameterError;
  const DRAWBOT_RectF32 r = *rect;
  // The rectangle is its own closed subpath of four corners. Leaving open false makes the next
  // LineTo start a fresh subpath instead of joining it.
  path->subpaths.push_back(
      {{{r.left, r.top}, {r.left + r.width, r.top}, {r.left + r.width, r.top + r.height}, {r.left, r.top + r.height}},
       true});
  path->open = false;
  return kSPNoError;
}

// An arc continues the open subpath with a line to its start, or begins one.
SPErr AddArc(DRAWBOT_PathRef ref, const DRAWBOT_PointF32* centre, float radius, float start, float sweep) {
  DRAWBOT_CALL(AddArc);
  Object* path = PathOf(host, db, ref, "AddArc");
  if (!path || !centre) return kSPBadParameterError;
  if (!std::isfinite(centre->x) || !std::isfinite(centre->y) || !std::isfinite(radius) || radius < 0 ||
      !std::isfinite(start) || !std::isfinite(sweep))
    return Refuse(host, "AddArc: a centre, radius or angle that is no finite number");
  // Beyond a full turn an arc only goes over itself again.
  sweep = std::clamp(sweep, -360.0f, 360.0f);
  // For example, a sweep of 90 gives ceil(90 / 360 * 64) = 16 segments and 17 points. A sweep of 0
  // still gives one segment, two equal points.
  const int segments = std::max(1, int(std::ceil(std::fabs(sweep) / 360.0f * float(SegmentsPerTurn))));
  constexpr double Degree = 3.14159265358979323846 / 180.0;
  for (int k = 0; k <= segments; ++k) {
    // Angles are in degrees and converted to radians here; the points run from start to start +
    // sweep.
    const double angle = (double(start) + double(sweep) * k / segments) * Degree;
    Append(*path, {centre->x + radius * float(std::cos(angle)), centre->y + radius * float(std::sin(angle))});
  }
  return kSPNoError;
}

SPErr Close(DRAWBOT_PathRef ref) {
  DRAWBOT_PLAIN_CALL();
  Object* path = PathOf(host, db, ref, "Close");
  if (!path) return kSPBadParameterError;
  // Close with no open subpath changes nothing.
  if (path->open) path->subpaths.back().closed = true;
  path->open = false;
  return kSPNoError;
}

// ---- "PF Effect Custom UI Suite" 1 ----

PF_Err GetDrawingReference(const PF_ContextH context, DRAWBOT_DrawRef* ref) {
  Host& host = Host::Current();
  Host::Scope scope(host, Callback::GetDrawingReference);
  if (const Fault* fault = scope.fault()) return fault->error;
  // The pointer is checked before the drawing lock is taken.
  if (!ref) {
    host.violation("PF_GetDrawingReference: no place for the reference");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  Drawbot& db = host.drawing();
  std::lock_guard lock(db.mutex);
  if (db.drawingReference(context, ref) != PF_Err_NONE) {
    host.violation("PF_GetDrawingReference: a context the host never gave");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  return PF_Err_NONE;
}

}  // namespace

// The entries are positional, so their order must follow the fields of each suite struct.
const DRAWBOT_DrawbotSuite1 DrawbotSuiteTable = {GetSupplier, GetSurface};
const DRAWBOT_SupplierSuite1 SupplierSuiteTable = {NewPen,       NewBrush,     NewImageFromBuffer, NewPath,
                                                   SupportsBGRA, PrefersBGRA,  SupportsARGB,       PrefersARGB,
                                                   RetainObject, ReleaseObject};
const DRAWBOT_SurfaceSuite1 SurfaceSuiteTable = {PushStateStack, PopStateStack, PaintRect, FillPath,
                                                 StrokePath,     DrawImage,     Flush};
const DRAWBOT_PathSuite1 PathSuiteTable = {MoveTo, LineTo, AddRect, AddArc, Close};
const PF_EffectCustomUISuite1 EffectCustomUISuiteTable = {GetDrawingReference};

}  // namespace hostsim
