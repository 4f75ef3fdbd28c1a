#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ImageFile.h"

// One image file format, read by the engine for ImageFile::Decode: each format is a reader with the
// same small face, which ImageFile calls in this order: recognise the file, prepare the bytes its
// decoder is given, say whether they are readable at all, measure the picture, decode it. The
// readers live one per file beside this header; ImageFile.cpp picks the one for a file.
namespace ImageFile {

using Bytes = std::vector<uint8_t>;

// A decoded picture: four channels, rows top first, packed; no pixels when it was refused.
struct Decoded {
  int width = 0;
  int height = 0;
  unsigned bpc = 8;  // 8 (bytes R, G, B, A) or 32 (floats R, G, B, A)
  std::unique_ptr<uint8_t, FreeBlock> pixels;
};

class ImageReader {
public:
  virtual ~ImageReader() = default;

  // Whether the bytes are in this reader's format, by their signature.
  virtual bool recognises(const Bytes& bytes) const = 0;
  // The bytes the decoder is to be given in place of the file's; empty when the file needs no change.
  virtual Bytes prepared(const Bytes&) const { return {}; }
  // False for bytes the decoder would go wrong on (they are refused before anything else).
  virtual bool readable(const Bytes&) const { return true; }
  // The picture's size as the file's header gives it; false for a header the reader refuses. Runs
  // under the measuring bound of BlockLimit.h.
  virtual bool measure(const Bytes& bytes, int& width, int& height) const = 0;
  // The picture; every block it takes (the decoder's own included) at most `blockLimit` bytes, the
  // bound the caller has set.
  virtual Decoded decode(const Bytes& bytes, size_t blockLimit) const = 0;
};

// The readers, each defined in the file named after it.
const ImageReader& PngReader();
const ImageReader& JpegReader();
const ImageReader& RadianceReader();
const ImageReader& PsdReader();
const ImageReader& PnmReader();
// Every format stb_image reads as it comes (BMP, TGA, GIF, PIC): the reader of a file no other
// reader recognises.
const ImageReader& StbReader();

// The reader of a file's bytes.
const ImageReader& ReaderFor(const Bytes& bytes);

}  // namespace ImageFile
