// The callbacks of the in-data: parameters and custom UI (inter), and the utility callbacks with
// the host's ANSI functions, handles and platform data (utils).
#include "Callbacks.h"
#include "Host.h"
#include "Internal.h"
#include "World.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace hostsim {

namespace {

// Turns a fault into the callback's answer: its error, or the throw it asks for (in the scope).
#define HOSTSIM_FAULT(scope) \
  if (const Fault* fault = (scope).fault()) return fault->error

// True for a reference the host handed out; otherwise the violation is logged under the callback's
// name, and false tells the caller to answer PF_Err_BAD_CALLBACK_PARAM.
bool KnownRef(Host& host, PF_ProgPtr ref, Callback which) {
  if (host.isEffectRef(ref)) return true;
  host.violation(std::string(CallbackName(which)) + ": an effect reference the host never gave");
  return false;
}

PF_Err AddParam(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def) {
  Host& host = Host::Current();
  // The scope is opened first and its fault checked before the reference, so a fault set for this
  // callback answers even a call with a bad reference.
  Host::Scope scope(host, Callback::AddParam);
  HOSTSIM_FAULT(scope);
  if (!KnownRef(host, effect_ref, Callback::AddParam)) return PF_Err_BAD_CALLBACK_PARAM;
  return host.addParam(index, def);
}

PF_Err RegisterUI(PF_ProgPtr effect_ref, PF_CustomUIInfo* info) {
  Host& host = Host::Current();
  Host::Scope scope(host, Callback::RegisterUI);
  HOSTSIM_FAULT(scope);
  if (!KnownRef(host, effect_ref, Callback::RegisterUI)) return PF_Err_BAD_CALLBACK_PARAM;
  // A null record is a violation of its own, reported only after the reference passed.
  if (!info) {
    host.violation("register_ui: no custom UI record");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  host.registerUI(*info);
  return PF_Err_NONE;
}

PF_Err CheckoutParam(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long time, A_long step, A_u_long scale,
                     PF_ParamDef* param) {
  Host& host = Host::Current();
  Host::Scope scope(host, Callback::CheckoutParam);
  HOSTSIM_FAULT(scope);
  if (!KnownRef(host, effect_ref, Callback::CheckoutParam)) return PF_Err_BAD_CALLBACK_PARAM;
  if (!param) {
    host.violation("checkout_param: no record to fill");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  return host.checkoutParam(index, time, step, scale, param);
}

PF_Err CheckinParam(PF_ProgPtr effect_ref, PF_ParamDef* param) {
  Host& host = Host::Current();
  // The plug-in gave the parameter back: that the host then fails the call, or throws, leaves it
  // nothing to give back again.
  if (param && host.isEffectRef(effect_ref)) host.checkinParam();
  Host::Scope scope(host, Callback::CheckinParam);
  HOSTSIM_FAULT(scope);
  // An unknown reference is logged as a violation; a null record with a known reference only
  // fails, and was not counted as a check-in above.
  if (!KnownRef(host, effect_ref, Callback::CheckinParam) || !param) return PF_Err_BAD_CALLBACK_PARAM;
  return PF_Err_NONE;
}

// Abort never asks the plug-in to stop, and Progress reports nothing; neither checks its
// reference.
PF_Err Abort(PF_ProgPtr) { return PF_Err_NONE; }

PF_Err Progress(PF_ProgPtr, A_long, A_long) { return PF_Err_NONE; }

// The part of a rectangle (null: all of it) that lies inside a world.
PF_Rect Inside(const PF_Rect* rect, const PF_EffectWorld& world) {
  // Edges are clamped into the world, and right and bottom to at least left and top, so no width
  // goes negative: in a world 100 wide, left 120 and right 150 become 100 and 100, an empty span.
  PF_Rect r = rect ? *rect : PF_Rect{0, 0, world.width, world.height};
  r.left = std::clamp(r.left, 0, world.width);
  r.right = std::clamp(r.right, r.left, world.width);
  r.top = std::clamp(r.top, 0, world.height);
  r.bottom = std::clamp(r.bottom, r.top, world.height);
  return r;
}

// Copies the source rectangle into the destination rectangle, pixel for pixel, as much of it as
// both hold (no scaling). Both worlds must have the same depth: this host converts none.
PF_Err Copy(PF_ProgPtr effect_ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* src_r, PF_Rect* dst_r) {
  Host& host = Host::Current();
  Host::Scope scope(host, Callback::Copy);
  HOSTSIM_FAULT(scope);
  if (!KnownRef(host, effect_ref, Callback::Copy)) return PF_Err_BAD_CALLBACK_PARAM;
  const World* from = CheckedWorld(host, "copy: the source", src);
  const World* to = CheckedWorld(host, "copy: the destination", dst);
  if (!from || !to) return PF_Err_BAD_CALLBACK_PARAM;
  // Differing depths fail without a violation being logged.
  if (from->bitsPerChannel() != to->bitsPerChannel()) return PF_Err_BAD_CALLBACK_PARAM;
  const PF_Rect s = Inside(src_r, *src), d = Inside(dst_r, *dst);
  // The copy runs from each rectangle's top-left corner over the smaller width and height: a 50 x
  // 20 source into a 30 x 40 destination copies 30 x 20.
  const A_long width = std::min(s.right - s.left, d.right - d.left);
  const A_long height = std::min(s.bottom - s.top, d.bottom - d.top);
  // Four channels of bitsPerChannel bits each: 4 bytes a pixel at 8 bits, 8 at 16, 16 at 32.
  const size_t pixel = size_t(from->bitsPerChannel()) / 2;
  for (A_long y = 0; y < height; ++y) {
    const auto* in =
        static_cast<const uint8_t*>(src->data) + size_t(s.top + y) * size_t(src->rowbytes) + size_t(s.left) * pixel;
    auto* out = static_cast<uint8_t*>(dst->data) + size_t(d.top + y) * size_t(dst->rowbytes) + size_t(d.left) * pixel;
    // memmove tolerates a source row and destination row that share bytes.
    std::memmove(out, in, size_t(width) * pixel);
  }
  host.noteCopy();
  return PF_Err_NONE;
}

// Fills a rectangle (null: the whole world) with one 8-bit pixel (null: transparent black) at the
// world's depth.
PF_Err Fill(PF_ProgPtr effect_ref, const PF_Pixel* color, const PF_Rect* dst_rect, PF_EffectWorld* world) {
  Host& host = Host::Current();
  Host::Scope scope(host, Callback::Fill);
  HOSTSIM_FAULT(scope);
  if (!KnownRef(host, effect_ref, Callback::Fill)) return PF_Err_BAD_CALLBACK_PARAM;
  const World* target = CheckedWorld(host, "fill: the world", world);
  if (!target) return PF_Err_BAD_CALLBACK_PARAM;
  const PF_Pixel c = color ? *color : PF_Pixel{0, 0, 0, 0};
  // Channel order in memory is alpha, red, green, blue; pixel has room for four 32-bit floats.
  const A_u_char channels[4] = {c.alpha, c.red, c.green, c.blue};
  uint8_t pixel[16];
  for (int i = 0; i < 4; ++i) {
    if (target->bitsPerChannel() == 8) {
      pixel[i] = channels[i];
    } else if (target->bitsPerChannel() == 16) {
      // 0 to 255 becomes 0 to 32768, rounded: 255 gives 32768 and 128 gives 16448.
      const uint16_t v = uint16_t((channels[i] * 32768u + 127u) / 255u);
      std::memcpy(pixel + 2 * i, &v, 2);
    } else {
      // Any other depth is written as floats from 0 to 1.
      const float v = channels[i] / 255.0f;
      std::memcpy(pixel + 4 * i, &v, 4);
    }
  }
  const size_t size = size_t(target->bitsPerChannel()) / 2;
  // The rectangle is clamped to the world before any row is touched, so a rectangle past its edges
  // fills only what lies inside.
  const PF_Rect r = Inside(dst_rect, *world);
  for (A_long y = r.top; y < r.bottom; ++y) {
    auto* out = static_cast<uint8_t*>(world->data) + size_t(y) * size_t(world->rowbytes);
    for (A_long x = r.left; x < r.right; ++x) std::memcpy(out + size_t(x) * size, pixel, size);
  }
  host.noteFill();
  return PF_Err_NONE;
}

// Both always fail: no world can be made or disposed through these callbacks.
PF_Err NewWorld(PF_ProgPtr, A_long, A_long, PF_WorldFlags, PF_EffectWorld*) { return PF_Err_BAD_CALLBACK_PARAM; }

PF_Err DisposeWorld(PF_ProgPtr, PF_EffectWorld*) { return PF_Err_BAD_CALLBACK_PARAM; }

// ANSI: the host's sprintf and strcpy write without a bound, as the C functions do, except into
// buffers the host itself handed out (return_msg), which they never run past: a text that does
// not fit is a violation and is cut.
void WriteText(Host& host, Callback which, A_char* buffer, const std::string& text) {
  // Only buffers the host handed out report a space; any other buffer takes the whole text.
  // Example: 300 characters into a 256-byte field log 301 bytes against 256 and keep 255
  // characters and the NUL.
  if (auto space = host.boundedSpace(buffer); space && text.size() + 1 > *space) {
    host.violation(std::string(CallbackName(which)) + ": " + std::to_string(text.size() + 1) +
                   " bytes into a host field with room for " + std::to_string(*space));
    std::memcpy(buffer, text.data(), *space - 1);
    buffer[*space - 1] = '\0';
    return;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
}

int Sprintf(A_char* buffer, const A_char* format, ...) {
  Host& host = Host::Current();
  Host::Scope scope(host, Callback::Sprintf);
  // A set fault, a null buffer or a null format all answer -1 and write nothing.
  if (scope.fault() || !buffer || !format) return -1;
  va_list args;
  va_start(args, format);
  va_list again;
  // The second va_list is needed because the first is used up by the measuring pass: the text is
  // measured with a null buffer, then formatted into exactly needed + 1 bytes.
  va_copy(again, args);
  const int needed = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  // A negative count from a bad format or encoding is passed back with nothing written.
  if (needed < 0) {
    va_end(again);
    return needed;
  }
  std::vector<char> text(size_t(needed) + 1);
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  WriteText(host, Callback::Sprintf, buffer, std::string(text.data(), size_t(needed)));
  // The count excludes the NUL and is the full length even when WriteText cut the text.
  return needed;
}

A_char* Strcpy(A_char* dest, const A_char* src) {
  Host& host = Host::Current();
  Host::Scope scope(host, Callback::Strcpy);
  // On a fault or a null pointer dest comes back unwritten.
  if (scope.fault() || !dest || !src) return dest;
  WriteText(host, Callback::Strcpy, dest, src);
  return dest;
}

PF_Err GetPlatformData(PF_ProgPtr effect_ref, A_long selector, void* data) {
  Host& host = Host::Current();
  Host::Scope scope(host, Callback::GetPlatformData);
  HOSTSIM_FAULT(scope);
  if (!KnownRef(host, effect_ref, Callback::GetPlatformData)) return PF_Err_BAD_CALLBACK_PARAM;
  return host.platformData(selector, data);
}

}  // namespace

// Handle functions, shared by the utility callbacks and "PF Handle Suite".
PF_Handle HostNewHandle(A_u_longlong size) {
  Host& host = Host::Current();
  Host::Scope scope(host, Callback::NewHandle);
  // A fault makes the allocation look failed: null, as for no memory.
  if (scope.fault()) return nullptr;
  return host.newHandle(size);
}

void* HostLockHandle(PF_Handle handle) {
  Host& host = Host::Current();
  Host::Scope scope(host, Callback::LockHandle);
  if (scope.fault()) return nullptr;
  return host.lockHandle(handle);
}

void HostUnlockHandle(PF_Handle handle) {
  Host& host = Host::Current();
  // Unlock and dispose never consult the scope's fault: they always act on the handle.
  Host::Scope scope(host, Callback::UnlockHandle);
  host.unlockHandle(handle);
}

void HostDisposeHandle(PF_Handle handle) {
  Host& host = Host::Current();
  Host::Scope scope(host, Callback::DisposeHandle);
  host.disposeHandle(handle);
}

A_u_longlong HostGetHandleSize(PF_Handle handle) {
  Host& host = Host::Current();
  Host::Scope scope(host, Callback::GetHandleSize);
  // Zero stands for both a fault and a handle that is not live; only the latter logs a violation.
  if (scope.fault()) return 0;
  if (!host.isLive(handle)) {
    host.violation("host_get_handle_size: a handle the host did not make or already disposed");
    return 0;
  }
  return host.handleSize(handle);
}

PF_Err ResizeHandle(A_u_longlong, PF_Handle*) {
  // Every call logs a violation and fails without touching the handle.
  Host::Current().violation("host_resize_handle: not offered by this host yet");
  return PF_Err_BAD_CALLBACK_PARAM;
}

const PF_InteractCallbacks& InteractCallbacks() {
  // Positional: the order must follow the fields of PF_InteractCallbacks; the table is built once
  // and shared.
  static const PF_InteractCallbacks callbacks = {CheckoutParam, CheckinParam, AddParam, Abort, Progress, RegisterUI};
  return callbacks;
}

PF_UtilCallbacks* UtilCallbacks() {
  static PF_UtilCallbacks callbacks = [] {
    // Value-initialised, so every callback not assigned below stays null.
    PF_UtilCallbacks c{};
    c.copy = Copy;
    c.fill = Fill;
    c.new_world = NewWorld;
    c.dispose_world = DisposeWorld;
    c.host_new_handle = HostNewHandle;
    c.host_lock_handle = HostLockHandle;
    c.host_unlock_handle = HostUnlockHandle;
    c.host_dispose_handle = HostDisposeHandle;
    // Filled by position in the field order of the ANSI record, with sprintf and strcpy between
    // tan and asin; each maths entry forwards to its cmath function.
    c.ansi = {[](A_FpLong x) { return std::atan(x); },
              [](A_FpLong y, A_FpLong x) { return std::atan2(y, x); },
              [](A_FpLong x) { return std::ceil(x); },
              [](A_FpLong x) { return std::cos(x); },
              [](A_FpLong x) { return std::exp(x); },
              [](A_FpLong x) { return std::fabs(x); },
              [](A_FpLong x) { return std::floor(x); },
              [](A_FpLong x, A_FpLong y) { return std::fmod(x, y); },
              [](A_FpLong x, A_FpLong y) { return std::hypot(x, y); },
              [](A_FpLong x) { return std::log(x); },
              [](A_FpLong x) { return std::log10(x); },
              [](A_FpLong x, A_FpLong y) { return std::pow(x, y); },
              [](A_FpLong x) { return std::sin(x); },
              [](A_FpLong x) { return std::sqrt(x); },
              [](A_FpLong x) { return std::tan(x); },
              Sprintf,
              Strcpy,
              [](A_FpLong x) { return std::asin(x); },
              [](A_FpLong x) { return std::acos(x); }};
    c.get_platform_data = GetPlatformData;
    c.host_get_handle_size = HostGetHandleSize;
    return c;
  }();
  // Every call returns the same static, writable table, so a change through the pointer reaches
  // every later caller.
  return &callbacks;
}

}  // namespace hostsim
