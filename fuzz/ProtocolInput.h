// The protocol target's input read front to back: bytes, little-endian numbers, ranges, choices
// from tables and the floats a host may hold. An input that has ended reads as zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace protocol {

class Input {
public:
  Input(const uint8_t* data, size_t size) : at(data), left(size) {}
  bool empty() const { return left == 0; }
  uint8_t byte() {
    if (!left) return 0;
    --left;
    return *at++;
  }
  uint32_t u16() {
    const uint32_t low = byte();
    return low | uint32_t(byte()) << 8;
  }
  uint32_t u32() {
    const uint32_t low = u16();
    return low | u16() << 16;
  }
  // lo to hi, both included; one byte for spans below 256, two otherwise.
  int64_t range(int64_t lo, int64_t hi) {
    const uint64_t span = uint64_t(hi - lo) + 1;
    const uint64_t v = span <= 256 ? byte() : span <= 65536 ? u16() : u32();
    return lo + int64_t(v % span);
  }
  bool flag() { return byte() & 1; }
  template <class T, size_t N>
  const T& pick(const T (&table)[N]) {
    return table[byte() % N];
  }

  // A float a host may hold: mostly within lo..hi, else one of the values at the edges of the
  // type or none at all.
  double real(double lo, double hi) {
    static const double Special[] = {0.0,
                                     -0.0,
                                     1.0,
                                     -1.0,
                                     std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity(),
                                     std::numeric_limits<double>::max(),
                                     -std::numeric_limits<double>::max(),
                                     std::numeric_limits<double>::denorm_min(),
                                     double(std::numeric_limits<float>::max()),
                                     -double(std::numeric_limits<float>::max()),
                                     1e30,
                                     -1e30,
                                     2147483648.0,
                                     -2147483649.0,
                                     32768.0,
                                     1e-30};
    const uint8_t kind = byte();
    if (kind < 200) {
      const double f = u16() / 65535.0;
      return lo + (hi - lo) * f;
    }
    if (kind < 220) return double(int32_t(u32())) / 65536.0;
    return Special[(kind - 220) % (sizeof Special / sizeof Special[0])];
  }

private:
  const uint8_t* at;
  size_t left;
};

}  // namespace protocol
