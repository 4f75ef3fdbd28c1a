// EXR as the image library writes it: one part of scanlines, increasing rows, the header's
// attributes in order of name, ZIP compression at level 4 in chunks of 16 rows. A chunk holds
// each row's channels one after the other in order of name (A, B, G, R); ZIP interleaves the
// chunk's bytes and takes differences before deflating, and a chunk deflate cannot shrink is
// stored as it is.
#include "FileWriters.h"

#include <Imath/half.h>

#include <algorithm>
#include <cstring>

namespace hostsim::files {

namespace {

constexpr A_long ChunkRows = 16;

class Header {
public:
  void attribute(const char* name, const char* type, const std::vector<uint8_t>& value) {
    text(name);
    text(type);
    put(int32_t(value.size()));
    bytes.insert(bytes.end(), value.begin(), value.end());
  }
  template <class U>
  void put(U v) {
    uint8_t le[sizeof(U)];
    std::memcpy(le, &v, sizeof(U));  // the machine's order is little-endian, as the file's
    bytes.insert(bytes.end(), le, le + sizeof(U));
  }
  void text(const std::string& s) { bytes.insert(bytes.end(), s.c_str(), s.c_str() + s.size() + 1); }
  std::vector<uint8_t> bytes;
};

template <class... U>
std::vector<uint8_t> Values(U... values) {
  Header h;
  (h.put(values), ...);
  return h.bytes;
}

// ZIP's preparation of a chunk: the even bytes, then the odd ones, then each byte as its
// difference from the one before (plain loops, which the compiler makes vector code of).
void Interleave(const std::vector<uint8_t>& raw, std::vector<uint8_t>& split, std::vector<uint8_t>& out) {
  const size_t size = raw.size(), half = (size + 1) / 2;
  split.resize(size);
  out.resize(size);
  for (size_t i = 0; i < half; ++i) split[i] = raw[2 * i];
  for (size_t i = 0; i < size / 2; ++i) split[half + i] = raw[2 * i + 1];
  if (size) out[0] = split[0];
  for (size_t i = 1; i < size; ++i) out[i] = uint8_t(split[i] - split[i - 1] + 128);
}

}  // namespace

bool WriteExr(const std::string& path, const Picture& picture, bool half, const RowSource<float>& rows,
              std::string& why) {
  // Channels in order of name, and where each is in the source's pixels (R, G, B, A).
  const std::vector<std::pair<const char*, int>> channels =
      picture.channels == 4 ? std::vector<std::pair<const char*, int>>{{"A", 3}, {"B", 2}, {"G", 1}, {"R", 0}}
                            : std::vector<std::pair<const char*, int>>{{"B", 2}, {"G", 1}, {"R", 0}};
  const size_t valueBytes = half ? 2 : 4, width = size_t(picture.width);
  const size_t chunks = (size_t(picture.height) + ChunkRows - 1) / ChunkRows;

  Header header;
  const uint8_t magic[8] = {0x76, 0x2f, 0x31, 0x01, 2, 0, 0, 0};  // version 2, one part of scanlines
  header.bytes.assign(magic, magic + sizeof magic);
  const std::string date = DateTimeNow();
  header.attribute("capDate", "string", std::vector<uint8_t>(date.begin(), date.end()));
  Header list;
  for (const auto& [name, source] : channels) {
    list.text(name);
    list.put(int32_t(half ? 1 : 2));  // pixel type
    list.put(int32_t(0));             // perceptually linear no, and three reserved bytes
    list.put(int32_t(1));             // sampled every pixel, every row
    list.put(int32_t(1));
  }
  list.put(uint8_t(0));
  header.attribute("channels", "chlist", list.bytes);
  header.attribute("compression", "compression", {3});  // ZIP, 16 rows
  const std::vector<uint8_t> window = Values(int32_t(0), int32_t(0), picture.width - 1, picture.height - 1);
  header.attribute("dataWindow", "box2i", window);
  header.attribute("displayWindow", "box2i", window);
  header.attribute("lineOrder", "lineOrder", {0});  // increasing rows
  header.attribute("pixelAspectRatio", "float", Values(1.0f));
  header.attribute("screenWindowCenter", "v2f", Values(0.0f, 0.0f));
  header.attribute("screenWindowWidth", "float", Values(1.0f));
  header.put(uint8_t(0));

  FileSink sink(path);
  sink.write(header.bytes.data(), header.bytes.size());
  // The table of where each chunk starts, filled in as the chunks are written.
  const uint64_t table = sink.position();
  std::vector<uint64_t> offsets(chunks, 0);
  sink.write(offsets.data(), offsets.size() * sizeof(uint64_t));

  auto make = [&](size_t chunk, std::vector<uint8_t>& piece) {
    const A_long y = A_long(chunk) * ChunkRows, count = std::min(ChunkRows, picture.height - y);
    std::vector<float> values(size_t(count) * width * size_t(picture.channels));
    rows(y, count, values.data());
    std::vector<uint8_t> raw(size_t(count) * width * channels.size() * valueBytes);
    uint8_t* out = raw.data();
    for (A_long r = 0; r < count; ++r)
      for (const auto& [name, source] : channels) {
        const float* in = values.data() + size_t(r) * width * size_t(picture.channels) + size_t(source);
        for (size_t x = 0; x < width; ++x, in += picture.channels, out += valueBytes) {
          if (half) {
            const uint16_t bits = Imath::half(*in).bits();
            std::memcpy(out, &bits, 2);
          } else {
            std::memcpy(out, in, 4);
          }
        }
      }
    std::vector<uint8_t> split, prepared;
    Interleave(raw, split, prepared);
    Deflater& deflater = Deflater::OfThisThread(4);
    std::vector<uint8_t> packed(deflater.bound(prepared.size()));
    packed.resize(deflater.zlib(prepared.data(), prepared.size(), packed.data()));
    const std::vector<uint8_t>& data = packed.size() < raw.size() ? packed : raw;
    Header head;
    head.put(int32_t(y));
    head.put(int32_t(data.size()));
    piece = std::move(head.bytes);
    piece.insert(piece.end(), data.begin(), data.end());
  };
  auto take = [&](size_t chunk, const std::vector<uint8_t>& piece) {
    offsets[chunk] = sink.position();
    return sink.write(piece.data(), piece.size());
  };
  if (MakeInOrder(chunks, make, take)) sink.writeAt(table, offsets.data(), offsets.size() * sizeof(uint64_t));
  return sink.close(why);
}

}  // namespace hostsim::files
