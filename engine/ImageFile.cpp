#include "ImageFile.h"

#include <climits>
#include <cstdlib>

#include "imagefile/BlockLimit.h"
#include "imagefile/ImageReader.h"

namespace ImageFile {

void FreeBlock::operator()(void* block) const { std::free(block); }

namespace {

// The slack a picture's blocks may take beyond 16 bytes a pixel (row filters, rows padded to
// whole blocks, palettes).
constexpr size_t BlockSlack = size_t(1) << 20;
constexpr size_t BytesPerPixel = 16;  // four float channels: the largest pixel any decoder makes

}  // namespace

const ImageReader& ReaderFor(const Bytes& bytes) {
  // Their signatures do not overlap; stb_image takes whatever none of the others recognises.
  static const ImageReader* const readers[] = {&PngReader(), &JpegReader(), &RadianceReader(), &PsdReader(),
                                               &PnmReader()};
  for (const ImageReader* reader : readers)
    if (reader->recognises(bytes)) return *reader;
  return StbReader();
}

std::vector<uint8_t> DecoderBytes(const std::vector<uint8_t>& file) {
  std::vector<uint8_t> changed = ReaderFor(file).prepared(file);
  return changed.empty() ? file : changed;
}

bool Readable(const std::vector<uint8_t>& bytes) {
  if (bytes.size() > size_t(INT_MAX)) return false;
  return ReaderFor(bytes).readable(bytes);
}

bool Decode(const std::vector<uint8_t>& file, unsigned maxSide, Image& image) {
  if (file.empty() || file.size() > size_t(INT_MAX)) return false;
  const ImageReader& reader = ReaderFor(file);
  const std::vector<uint8_t> changed = reader.prepared(file);
  const std::vector<uint8_t>& bytes = changed.empty() ? file : changed;
  if (!Readable(bytes)) return false;
  int width = 0, height = 0;
  {
    BlockLimit limit(MeasureBlock);
    if (!reader.measure(bytes, width, height)) return false;
  }
  if (width <= 0 || height <= 0 || unsigned(width) > maxSide || unsigned(height) > maxSide) return false;
  const uint64_t pixels = uint64_t(width) * uint64_t(height);
  if (pixels > MaxPixels) return false;

  const size_t blockLimit = size_t(pixels) * BytesPerPixel + BlockSlack;
  BlockLimit limit(blockLimit);
  Decoded decoded = reader.decode(bytes, blockLimit);
  // The bounds were checked on the measured size; a decoder that found another is not trusted.
  if (!decoded.pixels || decoded.width != width || decoded.height != height) return false;

  image.width = unsigned(width);
  image.height = unsigned(height);
  image.bpc = decoded.bpc;
  image.pixels = std::move(decoded.pixels);
  return true;
}

}  // namespace ImageFile
