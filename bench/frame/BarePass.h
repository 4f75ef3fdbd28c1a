// The frame path without the framework: a bare EGL program of our own that uploads a host frame
// into a texture, draws one shader pass into a framebuffer object and reads the result back
// through a pixel-pack buffer into the caller's rows, bottom row last, the way the framework
// does it, but with nothing else: no script, no parameters, no host commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class BarePass {
public:
  // A context of its own on Mesa's surfaceless platform, made current only while it works.
  BarePass();
  ~BarePass();
  BarePass(const BarePass&) = delete;
  BarePass& operator=(const BarePass&) = delete;

  // Empty when ready; else why not.
  const std::string& error() const { return why; }

  // One frame: width x height host pixels (A, R, G, B at bpc bits) through the pass into out.
  void run(const uint8_t* pixels, size_t rowBytes, unsigned width, unsigned height, unsigned bpc, uint8_t* out,
           size_t outRowBytes);

private:
  void prepare(unsigned width, unsigned height, unsigned bpc);

  std::string why;
  void* display = nullptr;
  void* context = nullptr;
  unsigned program = 0, texture = 0, target = 0, framebuffer = 0, pack = 0;
  unsigned width = 0, height = 0, bpc = 0;
};
