#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// CPU pixels: four channels per pixel in the order of their source, owned or borrowed from a
// texture's CPU copy.
class Surface {
public:
  class Factory;
  static Surface invalid;

  Surface();
  virtual ~Surface();
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  virtual bool init(unsigned width, unsigned height, unsigned bpc, bool flag);
  // Copies height x rowBytes bytes when copy is set and pixels is not null.
  void grabPixels(const void* pixels, unsigned width, unsigned height, unsigned bpc, int64_t rowBytes, bool copy,
                  bool flag);
  // Shares a texture's CPU copy: writes reach the texture's bytes while they stay where they are.
  void borrow(const std::shared_ptr<std::vector<uint8_t>>& bytes, unsigned width, unsigned height, unsigned bpc,
              int64_t rowBytes, bool flag);

  // The pixels, or null when there are none, when a borrowed buffer is gone or no longer holds
  // height x stride() bytes, or when a row is shorter than width x 4 channels.
  uint8_t* pixels();
  // Whether pixels were ever given (owned or borrowed), as opposed to a surface made by size alone.
  bool hasSource() const { return !ownPixels.empty() || borrowing; }
  // Bytes from one row to the next: rowBytes, or tightly packed rows when it is 0.
  uint64_t stride() const;

  bool usable() const { return width != 0 && height != 0; }

  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t rowBytes = 0;
  uint32_t bpc = 0;
  bool flag = false;
  std::vector<uint8_t> ownPixels;
  std::weak_ptr<std::vector<uint8_t>> borrowed;
  bool borrowing = false;
};
