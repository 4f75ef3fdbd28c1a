#pragma once

// How every QV_ script function reads its arguments and leaves its result.
//
// Converting an argument (ToNumber, ToString, reading an array element) can run script, which may
// release any object, and can raise a script error, which leaves the function by a long jump past
// every C++ destructor. So a function never converts while it holds an object or a C++ value that
// needs destroying: Bound<Body> converts all of its arguments first, by position, into plain
// values; only then does the body look objects up and act, without calling the script engine;
// and it hands back a plain Result, which is pushed after the body has returned. The body's
// parameter types say how each argument is converted:
//
//   int32_t      whole numbers, sizes, enum values: ToInteger clamped to the signed 32-bit range
//   Handle       a resource handle: the same, taken as unsigned
//   uint32_t     a flag word: ToUint32
//   double       ToNumber; float: ToNumber narrowed to a 32-bit float
//   bool         ToBoolean (runs no script)
//   Text         ToString as UTF-8, viewed where the script engine keeps it until the call ends
//   Floats<N>    elements 0 to N-1 of an array as floats, all read; nothing read for a non-array
//   Optional<T>  T, converted only when the caller passed the argument (variadic functions)
//
// A setter whose value is read by the type of its object (a parameter's, a uniform's) is bound
// as BoundByType<Plan, Act>: Plan sees the leading arguments, looks the object up and says how
// the rest are read (a Reading); they are converted; Act looks the object up again and stores.

#include "Context.h"
#include "Shortage.h"
#include "ustl/utf8.h"

#include <duktape.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace ScriptArgs {

struct Handle {
  uint32_t id = 0;
};

using Text = std::string_view;

template <int N>
struct Floats {
  bool given = false;  // the argument was an array
  float v[N] = {};
};

template <class T>
struct Optional {
  bool given = false;
  T value{};
};

// How the value arguments of a typed setter are read.
struct Reading {
  enum How : uint8_t { Nothing, Number, Integer, Int32, Floats2, Floats3, Floats4 };
  How how = Nothing;
  // The object's type when the reading was chosen: a value read for one type is never stored
  // into an object that has another by the time it is stored.
  uint32_t type = 0;
};

struct Value {
  Reading reading;
  bool read = false;  // false when nothing was read (Nothing, or a vector reading of a non-array)
  float f[4] = {};
  int32_t i = 0;
};

// The one result a function leaves.
struct Result {
  enum Kind : uint8_t { Boolean, Signed, Unsigned, Number, Numbers, String };
  Kind kind = Boolean;
  bool truth = false;
  int32_t whole = 0;
  uint32_t count = 0;
  double numbers[4] = {};
  std::string_view text;  // String: bytes of a live object or a literal, pushed before anything can change them
};

inline Result Bool(bool value) {
  Result r;
  r.truth = value;
  return r;
}
inline Result Signed(int32_t value) {
  Result r;
  r.kind = Result::Signed;
  r.whole = value;
  return r;
}
inline Result Unsigned(uint32_t value) {
  Result r;
  r.kind = Result::Unsigned;
  r.whole = int32_t(value);
  return r;
}
inline Result Number(double value) {
  Result r;
  r.kind = Result::Number;
  r.numbers[0] = value;
  return r;
}
// A new array filled at indices 0, 1, 2, ...
template <class... Values>
inline Result Array(Values... values) {
  static_assert(sizeof...(Values) <= 4);
  Result r;
  r.kind = Result::Numbers;
  r.count = sizeof...(Values);
  uint32_t i = 0;
  ((r.numbers[i++] = static_cast<double>(values)), ...);
  return r;
}
inline Result String(std::string_view text) {
  Result r;
  r.kind = Result::String;
  r.text = text;
  return r;
}

inline bool HasTag(Handle handle, uint32_t tag) { return Context::TagOf(handle.id) == tag; }

// The texture a script handle stands for: a layer or texture parameter's texture (the current
// instance's copy first), a render target's colour texture, or the texture itself; the sentinel
// when the handle names none of these.
inline Texture& ResolveTexture(Handle handle) {
  Context& context = Context::Current();
  switch (Context::TagOf(handle.id)) {
    case Parameter::Factory::Tag:
      return context.GetResource<Texture>(context.GetResource<Parameter>(handle.id).textureId);
    case RenderTarget::Factory::Tag: return context.GetResource<RenderTarget>(handle.id);
    default: return context.GetResource<Texture>(handle.id);
  }
}

inline void Register(duk_context* ctx, const char* name, duk_c_function function, duk_idx_t argumentCount) {
  duk_push_global_object(ctx);
  duk_push_c_function(ctx, function, argumentCount);
  duk_put_prop_string(ctx, -2, name);
  duk_pop(ctx);
}

// ---------------------------------------------------------------------------------------------
// Conversions. count is the number of arguments the caller passed, taken before the first
// conversion (a conversion may push onto the value stack).

namespace detail {

// Reads elements 0..n-1 of an array argument as floats, all of them; false, and nothing read,
// when the argument is not an array.
inline bool ReadFloats(duk_context* ctx, duk_idx_t index, float* out, int n) {
  if (!duk_is_array(ctx, index)) return false;
  for (int i = 0; i < n; ++i) {
    duk_get_prop_index(ctx, index, static_cast<duk_uarridx_t>(i));
    out[i] = static_cast<float>(duk_to_number(ctx, -1));
    duk_pop(ctx);
  }
  return true;
}

// One overload per argument kind, chosen by the tag of the kind.
template <class T>
using As = std::type_identity<T>;

inline int32_t Read(duk_context* ctx, duk_idx_t index, duk_idx_t, As<int32_t>) { return duk_to_int(ctx, index); }
inline Handle Read(duk_context* ctx, duk_idx_t index, duk_idx_t, As<Handle>) {
  return Handle{static_cast<uint32_t>(duk_to_int(ctx, index))};
}
inline uint32_t Read(duk_context* ctx, duk_idx_t index, duk_idx_t, As<uint32_t>) { return duk_to_uint32(ctx, index); }
inline double Read(duk_context* ctx, duk_idx_t index, duk_idx_t, As<double>) { return duk_to_number(ctx, index); }
inline float Read(duk_context* ctx, duk_idx_t index, duk_idx_t, As<float>) {
  return static_cast<float>(duk_to_number(ctx, index));
}
inline bool Read(duk_context* ctx, duk_idx_t index, duk_idx_t, As<bool>) { return duk_to_boolean(ctx, index) != 0; }

// The converted string stays in the argument's slot until the call returns, and so does the view.
// The engine keeps a character past U+FFFF as two encoded surrogates; those are joined into a
// buffer left on the value stack, so the view is UTF-8 either way.
inline Text Read(duk_context* ctx, duk_idx_t index, duk_idx_t, As<Text>) {
  duk_size_t length = 0;
  const char* bytes = duk_to_lstring(ctx, index, &length);
  const Text text(bytes, length);
  if (text.find('\xED') == Text::npos) return text;  // no surrogate is encoded without this byte
  char* joined = static_cast<char*>(duk_push_fixed_buffer(ctx, length));
  return Text(joined, ustl::utf8_join_surrogates(text, joined));
}

template <int N>
Floats<N> Read(duk_context* ctx, duk_idx_t index, duk_idx_t, As<Floats<N>>) {
  Floats<N> out;
  out.given = ReadFloats(ctx, index, out.v, N);
  return out;
}

template <class T>
Optional<T> Read(duk_context* ctx, duk_idx_t index, duk_idx_t count, As<Optional<T>>) {
  if (index >= count) return {};
  return Optional<T>{true, Read(ctx, index, count, As<T>{})};
}

inline Value ReadValue(duk_context* ctx, duk_idx_t index, Reading reading) {
  Value value;
  value.reading = reading;
  switch (reading.how) {
    case Reading::Nothing: break;
    case Reading::Number:
      value.f[0] = static_cast<float>(duk_to_number(ctx, index));
      value.read = true;
      break;
    case Reading::Integer:
      value.i = duk_to_int(ctx, index);
      value.read = true;
      break;
    case Reading::Int32:
      value.i = duk_to_int32(ctx, index);
      value.read = true;
      break;
    case Reading::Floats2: value.read = ReadFloats(ctx, index, value.f, 2); break;
    case Reading::Floats3: value.read = ReadFloats(ctx, index, value.f, 3); break;
    case Reading::Floats4: value.read = ReadFloats(ctx, index, value.f, 4); break;
  }
  return value;
}

// The arguments in the body's order, converted strictly left to right (a braced list is evaluated
// in order). The count is taken first: a conversion may push onto the value stack.
template <class... Args>
std::tuple<Args...> ReadArguments(duk_context* ctx) {
  [[maybe_unused]] const duk_idx_t count = duk_get_top(ctx);
  const auto readAll = [&]<size_t... I>(std::index_sequence<I...>) {
    return std::tuple<Args...>{Read(ctx, static_cast<duk_idx_t>(I), count, As<Args>{})...};
  };
  return readAll(std::index_sequence_for<Args...>{});
}

template <class... Args>
constexpr bool Plain = (std::is_trivially_destructible_v<Args> && ...);
static_assert(Plain<Reading, Value, Result>);

// Runs a body. An exception (out of memory) cannot pass through the script engine's C frames, so
// its text is kept in a plain buffer and raised as a script error once the exception is gone.
struct Failure {
  char text[128] = "";
};

template <class R, class F>
bool Run(F&& body, R& result, Failure& failure) noexcept {
  try {
    result = body();
    return true;
  } catch (const std::bad_alloc&) {
    // The frame fails for the memory; the script hears why, not the allocator's own name for it.
    Shortage::Note("an engine function the script called");
    std::snprintf(failure.text, sizeof failure.text, "not enough memory");
  } catch (const std::exception& error) {
    std::snprintf(failure.text, sizeof failure.text, "%s", error.what());
  } catch (...) {
    std::snprintf(failure.text, sizeof failure.text, "unknown failure");
  }
  return false;
}

inline duk_ret_t Fail(duk_context* ctx, const Failure& failure) {
  return duk_error(ctx, DUK_ERR_ERROR, "%s", failure.text);
}

inline duk_ret_t Push(duk_context* ctx, const Result& result) {
  switch (result.kind) {
    case Result::Boolean: duk_push_boolean(ctx, result.truth); break;
    case Result::Signed: duk_push_int(ctx, result.whole); break;
    case Result::Unsigned: duk_push_uint(ctx, static_cast<uint32_t>(result.whole)); break;
    case Result::Number: duk_push_number(ctx, result.numbers[0]); break;
    case Result::Numbers: {
      const duk_idx_t array = duk_push_array(ctx);
      for (uint32_t i = 0; i < result.count; ++i) {
        duk_push_number(ctx, result.numbers[i]);
        duk_put_prop_index(ctx, array, i);
      }
      break;
    }
    case Result::String: duk_push_lstring(ctx, result.text.data(), result.text.size()); break;
  }
  return 1;
}

template <auto Body, class = decltype(Body)>
struct Binder;

template <auto Body, class... Args>
struct Binder<Body, Result (*)(Args...)> {
  static_assert(Plain<Args...>, "script function arguments must need no destructor");

  static duk_ret_t call(duk_context* ctx) {
    const std::tuple<Args...> args = ReadArguments<Args...>(ctx);
    Result result;
    Failure failure;
    if (!Run([&] { return std::apply(Body, args); }, result, failure)) return Fail(ctx, failure);
    return Push(ctx, result);
  }
};

template <class F>
struct Arity;
template <class R, class... Args>
struct Arity<R (*)(Args...)> : std::integral_constant<size_t, sizeof...(Args)> {};

template <auto Plan, auto Act, class = decltype(Plan)>
struct TypedBinder;

template <auto Plan, auto Act, class... Args>
struct TypedBinder<Plan, Act, Reading (*)(Args...)> {
  static_assert(Plain<Args...>, "script function arguments must need no destructor");
  static_assert(Arity<decltype(Act)>::value > sizeof...(Args), "Act takes the arguments of Plan, then the values");
  static constexpr size_t ValueCount = Arity<decltype(Act)>::value - sizeof...(Args);

  static duk_ret_t call(duk_context* ctx) {
    const std::tuple<Args...> args = ReadArguments<Args...>(ctx);
    Reading reading;
    Failure failure;
    if (!Run([&] { return std::apply(Plan, args); }, reading, failure)) return Fail(ctx, failure);
    const auto readValues = [&]<size_t... I>(std::index_sequence<I...>) {
      return std::array<Value, ValueCount>{ReadValue(ctx, static_cast<duk_idx_t>(sizeof...(Args) + I), reading)...};
    };
    const auto values = readValues(std::make_index_sequence<ValueCount>{});
    Result result;
    if (!Run([&] { return std::apply(Act, std::tuple_cat(args, values)); }, result, failure)) return Fail(ctx, failure);
    return Push(ctx, result);
  }
};

}  // namespace detail

// A script function from a body: Result Body(arguments...).
template <auto Body>
constexpr duk_c_function Bound = &detail::Binder<Body>::call;

// A typed setter: Reading Plan(arguments...), then Result Act(arguments..., Value...).
template <auto Plan, auto Act>
constexpr duk_c_function BoundByType = &detail::TypedBinder<Plan, Act>::call;

}  // namespace ScriptArgs
