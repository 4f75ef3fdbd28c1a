// PNG as libpng writes it for the image library: IHDR, oFFs at the origin, the image in IDAT
// chunks of 8192 bytes, IEND; every row with the filter whose bytes sum least (libpng's adaptive
// choice), one zlib stream at level 6.
#include "FileWriters.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <type_traits>

namespace hostsim::files {

namespace {

constexpr size_t IdatBytes = 8192;
// Rows filtered together on one thread.
constexpr A_long BandRows = 64;

void Put32(uint8_t* at, uint32_t v) {
  at[0] = uint8_t(v >> 24);
  at[1] = uint8_t(v >> 16);
  at[2] = uint8_t(v >> 8);
  at[3] = uint8_t(v);
}

void Chunk(FileSink& sink, const char* type, const uint8_t* data, size_t size) {
  uint8_t head[8], tail[4];
  Put32(head, uint32_t(size));
  std::copy(type, type + 4, head + 4);
  uint32_t crc = libdeflate_crc32(0, head + 4, 4);
  if (size) crc = libdeflate_crc32(crc, data, size);
  Put32(tail, crc);
  sink.write(head, sizeof head);
  if (size) sink.write(data, size);
  sink.write(tail, sizeof tail);
}

// How far a filtered row is from all zeros, bytes taken as signed: the smaller, the better it
// deflates.
uint32_t Cost(const uint8_t* bytes, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i < size; ++i) {
    const int v = int8_t(bytes[i]);
    sum += uint32_t(v < 0 ? -v : v);
  }
  return sum;
}

// The four filters of a row, each in a loop of its own over the bytes that have a pixel to their
// left, so that the compiler makes vector code of them. a: the byte to the left, b: above, c:
// above left.
void Filters(const uint8_t* row, const uint8_t* above, size_t size, size_t bpp, std::array<uint8_t*, 4> out) {
  for (size_t i = 0; i < std::min(bpp, size); ++i) {
    out[0][i] = row[i];
    out[1][i] = uint8_t(row[i] - above[i]);
    out[2][i] = uint8_t(row[i] - (above[i] >> 1));
    out[3][i] = uint8_t(row[i] - above[i]);  // Paeth with nothing to the left predicts from above
  }
  for (size_t i = bpp; i < size; ++i) out[0][i] = uint8_t(row[i] - row[i - bpp]);
  for (size_t i = bpp; i < size; ++i) out[1][i] = uint8_t(row[i] - above[i]);
  for (size_t i = bpp; i < size; ++i) out[2][i] = uint8_t(row[i] - ((row[i - bpp] + above[i]) >> 1));
  for (size_t i = bpp; i < size; ++i) {
    const int16_t a = row[i - bpp], b = above[i], c = above[i - bpp];
    // |p - a|, |p - b| and |p - c| for p = a + b - c.
    const int16_t pa = int16_t(std::abs(b - c)), pb = int16_t(std::abs(a - c)), pc = int16_t(std::abs(a + b - 2 * c));
    const int16_t predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    out[3][i] = uint8_t(row[i] - predicted);
  }
}

// Writes the filter type and the row filtered by the cheapest of the five filters into out.
// above is the unfiltered row before (zeros for the first row); bpp the bytes of a pixel.
void FilterRow(const uint8_t* row, const uint8_t* above, size_t size, size_t bpp, std::vector<uint8_t>& trial,
               uint8_t* out) {
  trial.resize(4 * size);
  const std::array<uint8_t*, 4> filtered{trial.data(), trial.data() + size, trial.data() + 2 * size,
                                         trial.data() + 3 * size};
  Filters(row, above, size, bpp, filtered);
  const uint8_t* best = row;
  uint8_t type = 0;
  uint32_t least = Cost(row, size);
  for (uint8_t f = 0; f < 4; ++f) {
    const uint32_t cost = Cost(filtered[f], size);
    if (cost < least) {
      least = cost;
      best = filtered[f];
      type = uint8_t(f + 1);
    }
  }
  out[0] = type;
  std::copy(best, best + size, out + 1);
}

// A row's values as PNG stores them: 16-bit values most significant byte first.
template <class T>
void RowBytes(const T* values, size_t count, uint8_t* out) {
  if constexpr (std::is_same_v<T, uint8_t>) {
    std::copy(values, values + count, out);
  } else {
    for (size_t i = 0; i < count; ++i) {
      out[2 * i] = uint8_t(values[i] >> 8);
      out[2 * i + 1] = uint8_t(values[i]);
    }
  }
}

template <class T>
bool Write(const std::string& path, const Picture& picture, const RowSource<T>& rows, std::string& why) {
  const size_t values = size_t(picture.width) * size_t(picture.channels), rowBytes = values * sizeof(T),
               bpp = size_t(picture.channels) * sizeof(T);
  const size_t bands = (size_t(picture.height) + BandRows - 1) / BandRows;

  // Bands of rows filtered on several threads, each from the last row of the band above, each
  // into its own place in the filtered image.
  const size_t filteredRow = rowBytes + 1;
  std::unique_ptr<uint8_t[]> filtered(new uint8_t[size_t(picture.height) * filteredRow]);
  auto make = [&](size_t band, std::vector<uint8_t>&) {
    const A_long y = A_long(band) * BandRows, count = std::min<A_long>(BandRows, picture.height - y);
    const A_long first = y > 0 ? y - 1 : y;
    std::vector<T> source(size_t(y + count - first) * values);
    rows(first, y + count - first, source.data());
    std::vector<uint8_t> bytes(size_t(count + 1) * rowBytes, 0);
    // bytes holds the row above (zeros above the first row), then the band's rows.
    RowBytes(source.data(), source.size(), bytes.data() + (y > 0 ? 0 : rowBytes));
    std::vector<uint8_t> trial;
    for (A_long r = 0; r < count; ++r)
      FilterRow(bytes.data() + size_t(r + 1) * rowBytes, bytes.data() + size_t(r) * rowBytes, rowBytes, bpp, trial,
                filtered.get() + size_t(y + r) * filteredRow);
  };
  MakeInOrder(bands, make, [](size_t, const std::vector<uint8_t>&) { return true; });
  const size_t filteredBytes = size_t(picture.height) * filteredRow;

  Deflater& deflater = Deflater::OfThisThread(6);
  const std::unique_ptr<uint8_t[]> stream(new uint8_t[deflater.bound(filteredBytes)]);
  const size_t streamBytes = deflater.zlib(filtered.get(), filteredBytes, stream.get());
  filtered.reset();

  static const uint8_t Signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  uint8_t header[13];
  Put32(header, uint32_t(picture.width));
  Put32(header + 4, uint32_t(picture.height));
  header[8] = uint8_t(8 * sizeof(T));
  header[9] = picture.channels == 4 ? 6 : 2;  // colour with alpha, colour
  header[10] = header[11] = header[12] = 0;   // deflate, adaptive filtering, no interlace
  const uint8_t offsets[9] = {};              // the origin, in pixels
  FileSink sink(path);
  // A failed write is remembered by the sink, which then writes nothing more.
  sink.write(Signature, sizeof Signature);
  Chunk(sink, "IHDR", header, sizeof header);
  Chunk(sink, "oFFs", offsets, sizeof offsets);
  for (size_t at = 0; at < streamBytes; at += IdatBytes)
    Chunk(sink, "IDAT", stream.get() + at, std::min(IdatBytes, streamBytes - at));
  Chunk(sink, "IEND", nullptr, 0);
  return sink.close(why);
}

}  // namespace

bool WritePng(const std::string& path, const Picture& picture, const RowSource<uint8_t>& rows, std::string& why) {
  return Write(path, picture, rows, why);
}

bool WritePng(const std::string& path, const Picture& picture, const RowSource<uint16_t>& rows, std::string& why) {
  return Write(path, picture, rows, why);
}

}  // namespace hostsim::files
