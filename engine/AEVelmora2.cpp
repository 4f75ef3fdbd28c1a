#include "AEVelmora2.h"

#include "BlobReader.h"
#include "Config.h"
#include "Context.h"
#include "FrameLockGuard.h"
#include "GL.h"
#include "OpenGLContext.h"
#include "RenderTarget.h"
#include "Scripting.h"
#include "Sequence.h"
#include "Shortage.h"
#include "Texture.h"
#include "TrellScript.h"
#include "Utils.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

uint32_t AEVelmora2::s_count = 0;

IPlugin* GetPlugin(unsigned) {
  static AEVelmora2 plugin;
  return &plugin;
}

namespace {

// A config value as a decimal number: leading blanks and a sign accepted, reading stops at the
// first non-digit, nothing numeric gives 0. Overlong numbers wrap instead of overflowing.
uint32_t Decimal(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint32_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10u + uint32_t(text[i] - '0');
  return negative ? 0u - value : value;
}

// A script error as the author reads it: lines of the built text become lines of fx.js (of
// scriptLines lines); the text built around the script (the setup() call after it) has none.
std::string ScriptError(const char* where, const Scripting& scripting, int scriptLines) {
  std::string text = scripting.errorText();
  const int line = scripting.errorLine();
  if (line <= TrellScriptLineOffset) return std::string("Script error in ") + where + ": " + text + "\n";
  // Syntax errors end their message with the line of the built text too: "(line 53)" or
  // "(line 53, end of input)".
  std::string rest = ")";
  const std::string built = " (line " + std::to_string(line);
  const size_t at = text.rfind(built);
  if (at != std::string::npos && text.back() == ')' &&
      (text.compare(at + built.size(), 1, ")") == 0 || text.compare(at + built.size(), 1, ",") == 0)) {
    rest = text.substr(at + built.size());
    text.erase(at);
  }
  std::string place;
  if (line - TrellScriptLineOffset <= scriptLines)
    place = " (fx.js line " + std::to_string(line - TrellScriptLineOffset) + rest;
  else if (rest != ")")
    place = " (" + rest.substr(2);  // "(end of input)"
  return std::string("Script error in ") + where + ": " + text + place + "\n";
}

std::string Pixels(unsigned width, unsigned height) {
  return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

}  // namespace

std::string FrameBeyondBound(unsigned width, unsigned height) {
  if (Texture::fits(width, height)) return {};
  return "The frame of " + Pixels(width, height) + " is larger than the effect renders: " + Texture::boundText() + ".";
}

AEVelmora2::AEVelmora2() {
  // The Context is a function-local static too: built before the plug-in object, it is destroyed
  // after it, so the destructor's release of the script engine still finds it.
  Context::Current();
}

AEVelmora2::~AEVelmora2() {
  config.reset();
  // The script engine's resources are GL objects of our context: they are freed with it current,
  // never in whatever context the host has current at unload.
  if (Scripting::hasInstance()) {
    FrameLockGuard lock(*this);
    Scripting::destroyInstance();
  }
  glContext.reset();
}

bool AEVelmora2::selectInstance() const {
  Context& context = Context::Current();
  // Without an instance no sequence is current: another instance's, left from an earlier
  // command, would hand out its frame as this one's.
  if (!sequenceData) {
    context.currentSequence = Context::NoSequence;
    return false;
  }
  if (sequenceData->generation != context.generation && context.initialized) {
    // The script engine restarted since this instance was made: its sequence went with it.
    sequenceData->sequenceIndex = context.CreateSequence();
    sequenceData->generation = context.generation;
  }
  context.currentSequence = sequenceData->sequenceIndex;
  return true;
}

void AEVelmora2::releaseFrameStorage(Sequence* sequence) {
  if (!sequence) return;
  // GL objects are deleted only in our own context; without it they stay until the engine ends.
  FrameLockGuard lock(*this);
  if (lock.isLocked()) sequence->ReleaseFrameStorage();
}

bool AEVelmora2::globalSetup(void* bundle, const unsigned short* path) {
  // A host that set the module down sets it up again: the script objects and the GL context of
  // the first set-up go first, or each cycle would keep another context alive for good.
  if (globalSetupDone)
    release();
  else if (glContext)
    glContext->release();

  setupErrors.clear();
  scriptErrors.clear();
  frameErrors.clear();
  BlobReader::getInstance().init(bundle, const_cast<unsigned short*>(path));

  // A malformed config.xml throws out of here; the half-built Config goes with the exception,
  // and the error text keeps what the parser found where.
  std::unique_ptr<Config> newConfig;
  try {
    newConfig = std::make_unique<Config>(nullptr);
  } catch (const Config::Malformed& malformed) {
    setupErrors += malformed.description() + ".\n";
    throw;
  }
  config = std::move(newConfig);
  // The effect's version, flags and name come from it: without it the effect is not itself.
  if (!config->hasKeys()) setupErrors += unreadable(L"config.xml");

  glContext = std::make_unique<OpenGLContext>();
  if (const int code = glContext->init(true); code != 0) {
    setupErrors += "No OpenGL context could be made (error " + std::to_string(code) + ").\n";
    return false;
  }

  {
    FrameLockGuard lock(*this);
    // Where GL is reached through loaded entry points, a context that is not current leaves none
    // loaded, and the script's first GL call would jump to nothing: the set-up fails instead.
    if (!glContext->loadEntryPoints()) {
      setupErrors += "The OpenGL entry points could not be loaded.\n";
      return false;
    }
    // Asked while the context is current, for the frame set-ups that come without it.
    Texture::maxSide();
    resetup();
    globalSetupDone = 1;
  }
  return true;
}

bool AEVelmora2::resetup() {
  const std::string script = Utils::ReadWholeTextFile(L"fx.js");
  const bool missing = script.empty();
  scriptErrors = missing ? unreadable(L"fx.js") : std::string();
  const std::string text = TrellScript(script);

  FrameLockGuard lock(*this);
  Scripting& scripting = Scripting::getInstance();
  scripting.Release();
  scripting.Init();
  if (!scripting.context()) scriptErrors += "The script engine could not be started.\n";
  // A missing script fails at its first call; the missing file is the cause worth telling.
  scriptLines = 1 + int(std::count(script.begin(), script.end(), '\n'));
  Shortage::Forget();
  const bool ran = scripting.Execute(text.c_str());
  // Objects of the set-up that found no memory are missing from every frame.
  scriptErrors += Shortage::Line();
  Shortage::Forget();
  if (!ran && !missing) scriptErrors += ScriptError("set-up", scripting, scriptLines);
  scriptLoaded = 1;
  Context& context = Context::Current();
  if (Sequence* sequence = context.GetCurrentSequence()) sequence->Init();
  return true;
}

void AEVelmora2::release() {
  if (!globalSetupDone) return;
  {
    FrameLockGuard lock(*this);
    Scripting::getInstance().Release();
  }
  if (glContext) glContext->release();
  globalSetupDone = 0;
  scriptLoaded = 0;
}

void* AEVelmora2::initSequenceData() {
  auto owned = std::make_unique<InstanceBlock>();
  InstanceBlock* block = owned.get();
  blocks.emplace(block, std::move(owned));
  Context& context = Context::Current();
  block->sequenceIndex = context.CreateSequence();
  block->generation = context.generation;
  sequenceData = block;
  return block;
}

void AEVelmora2::releaseSequenceData(void* block) {
  if (!block) return;
  auto* instance = static_cast<InstanceBlock*>(block);
  const auto known = blocks.find(instance);
  if (known == blocks.end()) return;
  Context& context = Context::Current();
  // A sequence of an earlier start of the script engine is already gone, and its index may
  // now name another instance's.
  if (instance->generation == context.generation) {
    releaseFrameStorage(context.GetSequence(instance->sequenceIndex));
    context.ReleaseSequence(instance->sequenceIndex);
    if (context.currentSequence == instance->sequenceIndex) context.currentSequence = Context::NoSequence;
  }
  if (sequenceData == instance) sequenceData = nullptr;
  blocks.erase(known);
}

void AEVelmora2::setSequenceData(void* block) {
  const auto known = blocks.find(static_cast<InstanceBlock*>(block));
  sequenceData = known == blocks.end() ? nullptr : known->first;
  selectInstance();
}

std::string AEVelmora2::unreadable(const std::wstring& file) {
  BlobReader& archive = BlobReader::getInstance();
  const std::string name = Utils::NarrowPath(file);
  if (!archive.isOpen()) {
    // Without an archive the files were looked for in the working folder; why there is none is
    // told once, first.
    const std::string none = "No effect archive: " + archive.failure() + ".\n";
    if (setupErrors.find(none) == std::string::npos) setupErrors.insert(0, none);
    return name + " is not in the working folder either.\n";
  }
  switch (archive.find(file)) {
    case BlobReader::Lookup::NoMember: return "The effect archive holds no " + name + ".\n";
    case BlobReader::Lookup::Read: return name + " in the effect archive is empty.\n";
    default: return {};  // damaged or beyond the bound: the archive's own account tells it
  }
}

void AEVelmora2::call(const char* text, const char* entry) {
  Scripting& scripting = Scripting::getInstance();
  const bool ran = scripting.Execute(text);
  // An object the script made without memory failed quietly: the frame fails with the cause.
  tellShortage();
  if (!ran) frameErrors += ScriptError(entry, scripting, scriptLines);
}

void AEVelmora2::failFrame(const std::string& line) {
  frameErrors += Shortage::Noted() ? Shortage::Line() : line;
  Shortage::Forget();
}

void AEVelmora2::tellShortage() {
  if (Shortage::Noted()) failFrame({});
}

// A frame starts here: what failed in the last one is forgotten.
bool AEVelmora2::begin(bool) {
  frameErrors.clear();
  Shortage::Forget();
  return true;
}

void AEVelmora2::preRender(unsigned width, unsigned height, unsigned& outWidth, unsigned& outHeight) {
  frameErrors.clear();
  Shortage::Forget();
  if (!selectInstance()) return;
  Sequence* sequence = Context::Current().GetCurrentSequence();
  if (sequence) sequence->outputWidth = sequence->outputHeight = 0;
  if (scriptLoaded) {
    char text[64];
    std::snprintf(text, sizeof text, "preRender(%d,%d,%d);", int(width), int(height), 1);
    call(text, "preRender()");
  }
  const unsigned w = sequence ? sequence->outputWidth : 0;
  const unsigned h = sequence ? sequence->outputHeight : 0;
  outWidth = w ? w : width;
  outHeight = h ? h : height;
}

void AEVelmora2::render(double time, unsigned width, unsigned height, unsigned bpc, float) {
  if (!selectInstance()) return;
  Context& context = Context::Current();
  if (Sequence* sequence = context.GetCurrentSequence()) {
    Sequence::Surface frame;
    frame.width = width;
    frame.height = height;
    frame.bpc = bpc;
    sequence->Reset(frame, time);
    // An input refused for its size has told the cause already.
    if (!holdsFrame(*sequence) && frameErrors.empty()) {
      const std::string beyond = FrameBeyondBound(width, height);
      failFrame(beyond.empty() ? "The frame's render target (" + Pixels(width, height) + " at " + std::to_string(bpc) +
                                     " bits per channel) could not be made.\n"
                               : beyond + "\n");
    }
  }

  const std::string errors = context.GetErrors();
  if (errors.empty()) {
    // A frame whose input or target failed would draw what an earlier frame left.
    if (scriptLoaded && frameErrors.empty()) {
      call("draw();", "draw()");
      // What the script did to the instance's render target leaves no frame to read back.
      Sequence* sequence = context.GetCurrentSequence();
      if (sequence && frameErrors.empty() && !holdsFrame(*sequence))
        frameErrors += "The script's draw() left no frame of " + Pixels(width, height) +
                       ": it released the instance's render target, or gave it pixels of another size.\n";
    }
  } else {
    Utils::Log("%s", errors.c_str());
    RenderTarget& screen = RenderTarget::screen;
    screen.set(nullptr);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Nothing sizes the screen target; an empty ortho box would only raise a GL error and leave
    // the identity in place, so it is skipped.
    if (screen.width > 0 && screen.height > 0) glOrtho(0.0, screen.width, 0.0, screen.height, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glUseProgram(0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    Utils::DrawText(4, 0, int(screen.height / 16), errors);
  }
  tellShortage();

  if (++s_count >= 5) {
    if (glContext) glContext->flip();
    s_count = 0;
  }
}

void AEVelmora2::end() {}

void AEVelmora2::preUIUpdate() {
  if (!selectInstance()) return;
  // The controls stay as they were; no frame depends on it, nor on what it could not make.
  if (scriptLoaded) Scripting::getInstance().Execute("updateUIFlags();");
  Shortage::Forget();
}

unsigned AEVelmora2::getNumParams() const { return Context::Current().GetNumParams(); }

const Parameter& AEVelmora2::getParamDesc(unsigned index) const {
  Context& context = Context::Current();
  return context.GetResource<Parameter>(context.GetParamByIdx(index).id);
}

const Parameter& AEVelmora2::getParam(unsigned index) const { return getParamDesc(index); }

void AEVelmora2::setParam(unsigned index, Parameter::Value& value) {
  if (!selectInstance()) return;
  Context& context = Context::Current();
  Parameter& parameter = context.GetResource<Parameter>(context.GetParamByIdx(index).id);
  // A layer's value is the GL name of its uploaded pixels, which only grabIntoTexture writes.
  if (parameter.id != 0 && parameter.type != Parameter::LAYER) parameter.value = value;
}

void AEVelmora2::grabIntoTexture(unsigned index, void* pixels, unsigned width, unsigned height, unsigned bpc,
                                 long rowBytes) {
  if (!pixels || rowBytes == 0 || !sequenceData) return;
  selectInstance();
  Context& context = Context::Current();

  Sequence::Surface frame;
  frame.width = width;
  frame.height = height;
  frame.rowBytes = rowBytes;
  frame.bpc = bpc;
  frame.pixels = pixels;

  // A refused upload leaves a texture holding an earlier frame's pixels: the frame fails instead.
  auto refused = [&](const std::string& what) {
    failFrame(Texture::fits(width, height)
                  ? what + " (" + Pixels(width, height) + " at " + std::to_string(bpc) + " bits per channel, rows of " +
                        std::to_string(rowBytes) + " bytes) could not be uploaded.\n"
                  : what + " of " + Pixels(width, height) +
                        " is larger than the effect takes: " + Texture::boundText() + ".\n");
  };
  if (index == InputIndex) {
    if (Sequence* sequence = context.GetCurrentSequence())
      if (!sequence->ResetInputTexture(frame)) refused("The input");
    return;
  }
  Parameter& parameter = context.GetResource<Parameter>(context.GetParamByIdx(index).id);
  if (parameter.id == 0) return;
  Texture& texture = context.GetResource<Texture>(parameter.textureId);
  if (texture.glName == 0) return;
  if (!texture.grabPixels(pixels, width, height, bpc, rowBytes, true, true)) {
    refused("The layer \"" + parameter.label + "\"");
    return;
  }
  parameter.value.i[0] = static_cast<int32_t>(texture.glName);
}

bool AEVelmora2::holdsFrame(Sequence& sequence) {
  const RenderTarget& target = sequence.GetRenderTarget();
  // The caller reads the frame it asked render() for; other storage would be read past its end.
  return target.usable() && target.width == sequence.frameWidth && target.height == sequence.frameHeight &&
         target.bpc == sequence.frameBpc;
}

void* AEVelmora2::grabResultBegin() {
  Sequence* sequence = Context::Current().GetCurrentSequence();
  if (!sequence || !holdsFrame(*sequence)) return nullptr;
  const void* pixels = sequence->GetRenderTarget().grabBegin();
  // A read-back without memory fails the frame; the caller asks for the errors when it gets none.
  if (!pixels) tellShortage();
  return const_cast<void*>(pixels);
}

void AEVelmora2::grabResultEnd(void* pixels) {
  Sequence* sequence = Context::Current().GetCurrentSequence();
  if (!sequence) return;
  RenderTarget& target = sequence->GetRenderTarget();
  if (!target.usable()) return;
  target.grabEnd(pixels);
}

unsigned AEVelmora2::getVersion() {
  if (!config) return 0;
  const uint32_t major = Decimal(config->GetString(L"MAJOR_VERSION"));
  const uint32_t minor = Decimal(config->GetString(L"MINOR_VERSION"));
  const uint32_t build = Decimal(config->GetString(L"BUILD_VERSION"));
  const uint32_t stage = Decimal(config->GetString(L"STAGE_VERSION"));
  return (major & 0x3Fu) | ((minor << 6) & 0x3FC0u) | ((build << 14) & 0x3FFFC000u) | (stage << 30);
}

unsigned AEVelmora2::getFlags() { return config ? Decimal(config->GetString(L"FLAGS")) : 0; }

unsigned AEVelmora2::getFlags2() { return config ? Decimal(config->GetString(L"FLAGS2")) : 0; }

std::string AEVelmora2::getString(PluginString which) {
  if (!config) return {};
  switch (which) {
    case ABOUT: return config->GetString(L"ABOUT");
    case AGEP_ID: return config->GetString(L"AGEP_ID");
    default: return {};
  }
}

unsigned AEVelmora2::getNumFeedbackFrames() { return 0; }

std::string AEVelmora2::getErrorText() {
  return setupErrors + BlobReader::getInstance().damage() + scriptErrors + Context::Current().GetErrors() + frameErrors;
}

bool AEVelmora2::isInputRequested() { return true; }

namespace {
// How many frame locks this thread holds. Only the outermost makes our context current and
// restores the caller's: a nested makeCurrent would save our own context as the one to go back
// to, and the host's context would never come back (global set-up nests resetup's lock in its own).
thread_local unsigned s_frameDepth = 0;
}  // namespace

bool AEVelmora2::lockFrame() {
  if (!glContext) return false;
  const bool outermost = s_frameDepth == 0;
  if (outermost && glContext->makeCurrent() != 0) return false;
  if (!glContext->lockFrame()) {
    // Without the frame the context is not this thread's to keep. Left current here, it would stay
    // busy for every other thread's lock (a WGL context is current on one thread at a time), and on
    // macOS the caller's own context would not come back.
    if (outermost) glContext->releaseCurrent();
    return false;
  }
  ++s_frameDepth;
  return true;
}

void AEVelmora2::releaseFrame() {
  if (!glContext) return;
  glContext->releaseFrame();
  if (s_frameDepth > 0) --s_frameDepth;
  if (s_frameDepth == 0) glContext->releaseCurrent();
}

void* AEVelmora2::flatten(void*) {
  // Nothing of the instance is written. A host that saves may drop the instance without a
  // set-down (After Effects does), so it keeps nothing frame-sized; a next frame makes it again.
  if (selectInstance()) releaseFrameStorage(Context::Current().GetCurrentSequence());
  return nullptr;
}

void AEVelmora2::unflatten(void*) {}

void AEVelmora2::setCompositionSize(unsigned width, unsigned height, float pixelAspect) {
  Context& context = Context::Current();
  context.compWidth = width;
  context.compHeight = height;
  // Outside the range a host can mean (NaN included) the aspect is taken as square pixels.
  context.pixelAspect = (pixelAspect >= 0.01f && pixelAspect <= 4.0f) ? pixelAspect : 1.0f;
}

void AEVelmora2::setInputOrigin(int x, int y) {
  if (!selectInstance()) return;
  if (Sequence* sequence = Context::Current().GetCurrentSequence()) {
    sequence->inputOriginX = x;
    sequence->inputOriginY = y;
  }
}
