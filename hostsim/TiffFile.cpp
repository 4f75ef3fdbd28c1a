// TIFF as the image library writes it: little-endian, contiguous samples, strips of 32 rows
// deflated at level 6 after the horizontal predictor (the floating-point one for floats), the
// tags the library sets with straight alpha as an extra sample. Strips first, then the directory.
#include "FileWriters.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace hostsim::files {

namespace {

constexpr A_long RowsPerStrip = 32;

enum Type : uint16_t { Ascii = 2, Short = 3, Long = 4 };

// Differences from the sample of the pixel before, from the row's end back: each sample becomes
// its change from its neighbour, which deflates far better for photographs.
template <class U>
void HorizontalDifferences(U* row, size_t samples, size_t stride) {
  for (size_t i = samples; i-- > stride;) row[i] = U(row[i] - row[i - stride]);
}

// Floats: the row's bytes in planes by significance (most significant first), then differences of
// bytes a pixel apart.
void FloatingPointDifferences(const float* row, size_t samples, size_t stride, uint8_t* out) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(row);
  for (size_t i = 0; i < samples; ++i)
    for (size_t b = 0; b < 4; ++b) out[(3 - b) * samples + i] = bytes[4 * i + b];
  HorizontalDifferences(out, 4 * samples, stride);
}

// A strip's rows as they are deflated: values (little-endian, as the machine holds them) after
// the predictor.
template <class T>
void PredictStrip(std::vector<T>& values, A_long rows, size_t samplesPerRow, size_t stride, std::vector<uint8_t>& out) {
  out.resize(values.size() * sizeof(T));
  for (A_long r = 0; r < rows; ++r) {
    T* row = values.data() + size_t(r) * samplesPerRow;
    uint8_t* bytes = out.data() + size_t(r) * samplesPerRow * sizeof(T);
    if constexpr (std::is_same_v<T, float>) {
      FloatingPointDifferences(row, samplesPerRow, stride, bytes);
    } else {
      HorizontalDifferences(row, samplesPerRow, stride);
      std::memcpy(bytes, row, samplesPerRow * sizeof(T));
    }
  }
}

// A directory being put together: its entries, and the values too long for an entry, which
// follow it.
class Directory {
public:
  explicit Directory(uint32_t at) : at(at) {}

  void add(uint16_t tag, Type type, const std::vector<uint32_t>& values) {
    std::vector<uint8_t> bytes;
    for (uint32_t v : values) {
      const uint8_t le[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
      bytes.insert(bytes.end(), le, le + (type == Short ? 2 : 4));
    }
    entries.push_back({tag, type, uint32_t(values.size()), std::move(bytes)});
  }
  void add(uint16_t tag, const std::string& text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    entries.push_back({tag, Ascii, uint32_t(bytes.size()), std::move(bytes)});
  }

  // The directory and the values after it, with the tags in order.
  std::vector<uint8_t> bytes() {
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    std::vector<uint8_t> out, after;
    uint32_t valuesAt = at + 2 + 12 * uint32_t(entries.size()) + 4;
    Put(out, uint16_t(entries.size()));
    for (const Entry& e : entries) {
      Put(out, e.tag);
      Put(out, uint16_t(e.type));
      Put(out, e.count);
      if (e.bytes.size() <= 4) {
        std::vector<uint8_t> field(e.bytes);
        field.resize(4, 0);
        out.insert(out.end(), field.begin(), field.end());
      } else {
        Put(out, uint32_t(valuesAt + after.size()));
        after.insert(after.end(), e.bytes.begin(), e.bytes.end());
        // Values start on a word boundary.
        if (after.size() % 2) after.push_back(0);
      }
    }
    Put(out, uint32_t(0));  // no next directory
    out.insert(out.end(), after.begin(), after.end());
    return out;
  }

private:
  struct Entry {
    uint16_t tag;
    Type type;
    uint32_t count;
    std::vector<uint8_t> bytes;
  };
  template <class U>
  static void Put(std::vector<uint8_t>& out, U v) {
    for (size_t i = 0; i < sizeof(U); ++i) out.push_back(uint8_t(v >> (8 * i)));
  }
  uint32_t at;
  std::vector<Entry> entries;
};

template <class T>
bool Write(const std::string& path, const Picture& picture, const RowSource<T>& rows, std::string& why) {
  const size_t samplesPerRow = size_t(picture.width) * size_t(picture.channels);
  const size_t strips = (size_t(picture.height) + RowsPerStrip - 1) / RowsPerStrip;
  FileSink sink(path);
  // The header; where the directory is, is known at the end.
  const uint8_t header[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
  sink.write(header, sizeof header);

  std::vector<uint32_t> offsets, sizes;
  auto make = [&](size_t strip, std::vector<uint8_t>& piece) {
    const A_long y = A_long(strip) * RowsPerStrip, count = std::min(RowsPerStrip, picture.height - y);
    std::vector<T> values(size_t(count) * samplesPerRow);
    rows(y, count, values.data());
    std::vector<uint8_t> predicted;
    PredictStrip(values, count, samplesPerRow, size_t(picture.channels), predicted);
    Deflater& deflater = Deflater::OfThisThread(6);
    piece.resize(deflater.bound(predicted.size()));
    piece.resize(deflater.zlib(predicted.data(), predicted.size(), piece.data()));
  };
  bool tooLarge = false;
  auto take = [&](size_t, const std::vector<uint8_t>& piece) {
    // Classic TIFF addresses its bytes with 32 bits.
    if (sink.position() + piece.size() > UINT32_MAX) return !(tooLarge = true);
    offsets.push_back(uint32_t(sink.position()));
    sizes.push_back(uint32_t(piece.size()));
    return sink.write(piece.data(), piece.size());
  };
  if (MakeInOrder(strips, make, take)) {
    uint32_t at = uint32_t(sink.position());
    at += at % 2;  // a directory starts on a word boundary
    Directory directory(at);
    const auto bits = uint32_t(8 * sizeof(T));
    const auto channels = size_t(picture.channels);
    directory.add(256, Short, {uint32_t(picture.width)});
    directory.add(257, Short, {uint32_t(picture.height)});
    directory.add(258, Short, std::vector<uint32_t>(channels, bits));
    directory.add(259, Short, {8});  // deflate
    directory.add(262, Short, {2});  // RGB
    directory.add(273, Long, offsets);
    directory.add(274, Short, {1});  // top left
    directory.add(277, Short, {uint32_t(channels)});
    directory.add(278, Short, {uint32_t(RowsPerStrip)});
    directory.add(279, Long, sizes);
    directory.add(284, Short, {1});  // samples of a pixel together
    directory.add(306, DateTimeNow());
    directory.add(317, Short, {std::is_same_v<T, float> ? 3u : 2u});
    if (channels == 4) directory.add(338, Short, {2});  // straight alpha
    directory.add(339, Short, std::vector<uint32_t>(channels, std::is_same_v<T, float> ? 3u : 1u));
    const std::vector<uint8_t> bytes = directory.bytes();
    const uint8_t pad = 0, where[4] = {uint8_t(at), uint8_t(at >> 8), uint8_t(at >> 16), uint8_t(at >> 24)};
    if (at > sink.position()) sink.write(&pad, 1);
    if (at + uint64_t(bytes.size()) > UINT32_MAX) tooLarge = true;
    sink.write(bytes.data(), bytes.size());
    sink.writeAt(4, where, sizeof where);
  }
  const bool closed = sink.close(why);
  if (tooLarge) why = "the image does not fit in a TIFF file of 4 GB";
  return closed && !tooLarge;
}

}  // namespace

bool WriteTiff(const std::string& path, const Picture& picture, const RowSource<uint8_t>& rows, std::string& why) {
  return Write(path, picture, rows, why);
}

bool WriteTiff(const std::string& path, const Picture& picture, const RowSource<uint16_t>& rows, std::string& why) {
  return Write(path, picture, rows, why);
}

bool WriteTiff(const std::string& path, const Picture& picture, const RowSource<float>& rows, std::string& why) {
  return Write(path, picture, rows, why);
}

}  // namespace hostsim::files
