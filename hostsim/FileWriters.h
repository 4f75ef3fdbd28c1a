// The host's own writers of the formats frames are mostly written in: PNG, TIFF and EXR. They
// write the files the image library writes (the same chunks, tags and attributes, the same
// filters, predictors and compression levels) but deflate them with libdeflate, which at the
// same level takes a third of zlib's time; zlib's deflate was most of the time of a sequence.
//
// A writer is handed the file's values a few rows at a time and writes into a file that exists
// (the temporary file of hostsim::WriteImage); it throws std::bad_alloc when memory runs out. TIFF strips and EXR
// chunks are made on several threads; a PNG is one deflate stream, made on the writer's own thread.
#pragma once

#include "AE_Effect.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct libdeflate_compressor;

namespace hostsim::files {

// The picture a writer writes: 3 channels (R, G, B) or 4 (and straight alpha).
struct Picture {
  A_long width;
  A_long height;
  int channels;
};

// Fills out with count rows of the file's values from row y on, the channels of a pixel together,
// rows packed. Called on several threads at once for different rows.
template <class T>
using RowSource = std::function<void(A_long y, A_long count, T* out)>;

// PNG, 8 or 16 bits, adaptive filtering, deflate level 6.
bool WritePng(const std::string& path, const Picture& picture, const RowSource<uint8_t>& rows, std::string& why);
bool WritePng(const std::string& path, const Picture& picture, const RowSource<uint16_t>& rows, std::string& why);

// TIFF, 8 or 16 bits or float, strips of 32 rows deflated at level 6 after the horizontal (or, for
// floats, the floating-point) predictor.
bool WriteTiff(const std::string& path, const Picture& picture, const RowSource<uint8_t>& rows, std::string& why);
bool WriteTiff(const std::string& path, const Picture& picture, const RowSource<uint16_t>& rows, std::string& why);
bool WriteTiff(const std::string& path, const Picture& picture, const RowSource<float>& rows, std::string& why);

// EXR, scanlines in chunks of 16 rows, ZIP compression at level 4, as half floats or floats.
bool WriteExr(const std::string& path, const Picture& picture, bool half, const RowSource<float>& rows,
              std::string& why);

// ---- shared by the writers -------------------------------------------------------------------

// A file written from the start, that remembers the system's reason of its first failure.
class FileSink {
public:
  explicit FileSink(const std::string& path);
  ~FileSink();
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  bool write(const void* data, size_t size);
  // Writes at an offset already written, leaving the position where it is.
  bool writeAt(uint64_t offset, const void* data, size_t size);
  uint64_t position() const { return at; }
  // Closes the file; false with the reason of the first failure since it was opened.
  bool close(std::string& why);

private:
  bool fail(int error);
  int fd = -1;
  uint64_t at = 0;
  int failure = 0;
};

// Deflate at a level, as a zlib stream (PNG, EXR) or the same inside TIFF strips.
class Deflater {
public:
  // The calling thread's own, kept for the thread's later pieces.
  static Deflater& OfThisThread(int level);
  explicit Deflater(int level);
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // The most bytes the zlib stream of size bytes can take.
  size_t bound(size_t size) const;
  // The zlib stream of size bytes at in, into out, which holds bound(size) bytes; its size.
  size_t zlib(const uint8_t* in, size_t size, uint8_t* out);

private:
  libdeflate_compressor* compressor;
};

// Makes pieces 0 to count - 1 on several threads (make fills a piece's bytes) and hands them to
// take in their order, holding at most a few pieces a thread at once. A false from take stops the
// work; false then. Running out of memory in either stops it too and throws std::bad_alloc once
// every piece asked for is done.
bool MakeInOrder(size_t count, const std::function<void(size_t index, std::vector<uint8_t>& piece)>& make,
                 const std::function<bool(size_t index, const std::vector<uint8_t>& piece)>& take);

// The local time as TIFF and EXR files date themselves: "YYYY:MM:DD HH:MM:SS".
std::string DateTimeNow();

}  // namespace hostsim::files
