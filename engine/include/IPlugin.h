#pragma once

#include "Parameter.h"

#include <cstdint>
#include <string>

// Selector of IPlugin::getString.
enum PluginString : unsigned {
  ABOUT = 0,
  AGEP_ID = 2,
};

// The most pixels of a frame the engine takes into a texture (8192 x 8192 in any shape); a larger
// one is not uploaded.
constexpr uint64_t MaxTexturePixels = uint64_t(1) << 26;

// Why the engine does not render a frame of width x height pixels, in the words a frame it refuses
// fails with ("The frame of 8800 x 8800 pixels is larger than the effect renders: ..."); empty
// for a frame within its bound (GL's side included, as its context answered). The adapter asks
// before the host makes a world for an extent the script wants.
std::string FrameBeyondBound(unsigned width, unsigned height);

// The interface through which the host adapter drives the effect engine: the engine's face,
// with Parameter.h, FrameBeyondBound above, GetPlugin below and FrameLockGuard.h. The adapter
// reaches the engine through nothing else.
//
// Call order
// - globalSetup(bundle, path) once the module is loaded: finds the archive, reads config.xml,
//   makes the GL context and runs the script's setup() (resetup, under the frame lock it takes
//   itself). Called again, it first releases what the earlier set-up made. release() ends the
//   script engine and the GL context; nothing calls it at module unload, where the plug-in object
//   is destroyed with the process's statics.
// - resetup() restarts the script engine: every resource and every instance's sequence goes;
//   each instance gets a fresh sequence the next time it is selected. The caller holds the frame
//   lock (globalSetup's own call takes it again, which nests).
// - Per instance: initSequenceData() makes an instance and selects it; setSequenceData(block)
//   selects one for the calls that follow (a block the engine did not make, or null, selects
//   none, and per-instance calls then do nothing); releaseSequenceData(block) ends it (unknown
//   blocks are ignored), its frame storage with it. flatten(bytes) writes nothing into the host's
//   bytes and returns null, and gives back the selected instance's frame storage (its render
//   target, input texture and copy), which its next frame makes again: a host may drop a saved
//   instance without releasing it. unflatten(bytes) reads nothing: no state of an instance is saved.
// - A frame: at frame set-up the adapter selects the instance, calls setCompositionSize, setParam
//   for each value and preRender(w, h, outW, outH), which runs the script's preRender (outW x outH
//   is the frame the script asks for, w x h when it set none). At render it selects the instance
//   again, calls setCompositionSize, setInputOrigin, begin(true), setParam for each value (layer
//   parameters through grabIntoTexture), then grabIntoTexture of the input, render(time, w, h,
//   bpc, aspect), grabResultBegin() ... grabResultEnd(pixels) and end(). begin() forgets the
//   last frame's errors and returns true; end() does nothing.
// - preUIUpdate() runs the script's updateUIFlags() for the selected instance.
//
// The frame lock
// GL work needs the plug-in's context current and its frame mutex held: lockFrame() takes both
// (false, with nothing held, when there is no context or it cannot be made current or locked),
// releaseFrame() gives them back; locks nest on one thread. Hold it, best through FrameLockGuard,
// around resetup(), each grabIntoTexture(), and from the input upload through render() to
// grabResultEnd() after the result is copied; the adapter also holds it around frame set-up
// (preRender) where the host allows. globalSetup() and release() take it themselves; the calls
// that only read or set values do not need it.
//
// grabIntoTexture(index, pixels, width, height, bpc, rowBytes)
// index ~0u (0xFFFFFFFF) is the selected instance's input frame; any other index is an engine
// parameter index, whose layer texture takes the pixels (indexes naming no such parameter are
// ignored). Pixels are A, R, G, B at 8, 16 (host range 0 to 32768) or 32 (float) bits a channel,
// rows of rowBytes, top row first; they are read during the call only and stay the caller's.
//
// grabResultBegin()
// The selected instance's rendered frame, as render() was last asked for it: rows bottom row
// first, packed (width x 4 channels, no padding), A, R, G, B at the bpc given to render(), 16-bit
// channels from 0 to 65535. The memory is the engine's read-back store, valid until
// grabResultEnd(pixels), which must follow under the same frame lock. Null when there is no
// frame to read (no instance selected, no usable render target, or one of another size or
// depth); grabResultEnd is not called then.
//
// Exceptions
// globalSetup() lets the XML parser's error (rapidxml::parse_error) through for a malformed
// config.xml; any call that allocates may let std::bad_alloc through. Script errors never leave
// the engine as exceptions: they are caught and kept as text.
//
// Errors
// getErrorText() is what broke since the last set-up or frame: the archive, config.xml, the
// script's set-up or shaders (kept from globalSetup), then the errors of the current frame
// (preRender, render, the frame bounds, memory the engine could not have: "Not enough memory for a
// render target of 2048 x 2048 at 32 bits."), one line or block each; empty when all went as meant.
// The adapter fails the host's command with it whenever it is not empty.
//
// Ownership
// The plug-in object is GetPlugin's function-local static, alive until the module unloads; the
// caller never deletes it. Instance blocks are the engine's, freed by releaseSequenceData.
// getParamDesc() and getParam() return the engine's own record, valid until the next resetup();
// strings come back by value.
class IPlugin {
public:
  // The index of grabIntoTexture that means the selected instance's input frame.
  static constexpr unsigned InputIndex = ~0u;

  virtual bool globalSetup(void* bundle, const unsigned short* path) = 0;
  virtual bool resetup() = 0;
  virtual void release() = 0;
  virtual void* initSequenceData() = 0;
  virtual void releaseSequenceData(void* block) = 0;
  virtual void setSequenceData(void* block) = 0;
  virtual bool begin(bool) = 0;
  virtual void preRender(unsigned width, unsigned height, unsigned& outWidth, unsigned& outHeight) = 0;
  virtual void render(double time, unsigned width, unsigned height, unsigned bpc, float pixelAspect) = 0;
  virtual void end() = 0;
  virtual void preUIUpdate() = 0;
  virtual unsigned getNumParams() const = 0;
  virtual const Parameter& getParamDesc(unsigned index) const = 0;
  virtual const Parameter& getParam(unsigned index) const = 0;
  virtual void setParam(unsigned index, Parameter::Value& value) = 0;
  virtual void grabIntoTexture(unsigned index, void* pixels, unsigned width, unsigned height, unsigned bpc,
                               long rowBytes) = 0;
  virtual void* grabResultBegin() = 0;
  virtual void grabResultEnd(void* pixels) = 0;
  virtual unsigned getVersion() = 0;
  virtual unsigned getFlags() = 0;
  virtual unsigned getFlags2() = 0;
  virtual std::string getString(PluginString which) = 0;
  virtual unsigned getNumFeedbackFrames() = 0;
  virtual std::string getErrorText() = 0;
  virtual bool isInputRequested() = 0;
  virtual bool lockFrame() = 0;
  virtual void releaseFrame() = 0;
  virtual void* flatten(void*) = 0;
  virtual void unflatten(void*) = 0;
  virtual void showOptions(void* window) = 0;
  virtual void setCompositionSize(unsigned width, unsigned height, float pixelAspect) = 0;
  virtual void setInputOrigin(int x, int y) = 0;

protected:
  ~IPlugin() = default;
};

// The one plug-in object; the argument is ignored.
IPlugin* GetPlugin(unsigned which);
