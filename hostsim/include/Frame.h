#pragma once

#include "AE_EffectCB.h"
#include "FrameSettings.h"
#include "World.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace hostsim {

class Call;
class Host;
struct Instance;

// One frame of an instance on its way through the effect: the commands of its path in the order
// the host sends them, and what the host keeps between them. run() sends them all; tests may send
// them one by one and change what the host keeps (settings, output, frame data) in between, or
// the in-data of every command through adjust.
class Frame {
public:
  Frame(Host& host, Instance& instance, const World& input, FrameSettings settings = {});
  // Disposes frame data that no FRAME_SETDOWN took back.
  ~Frame();
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  // The whole path the settings choose; the first error ends it (FRAME_SETDOWN still follows
  // FRAME_SETUP). The output world holds the frame afterwards.
  PF_Err run();

  PF_Err frameSetup();
  // Makes the output world from FRAME_SETUP's answer unless one was given.
  PF_Err render();
  PF_Err frameSetdown();
  PF_Err smartPreRender();
  // Makes the output world from SMART_PRE_RENDER's answer unless one was given.
  PF_Err smartRender();

  FrameSettings settings;
  std::function<void(PF_InData&)> adjust;
  // FRAME_SETUP's answer (size and origin of the output) and its Premiere frame data.
  PF_OutData setupAnswer{};
  PF_Handle frameData = nullptr;
  // SMART_PRE_RENDER's answer.
  PF_PreRenderOutput preRender{};
  std::unique_ptr<World> output;
  // Why the last step failed: the host's refusal, or the plug-in's code and message.
  std::string error;

  // ---- Used by the host's SmartFX callbacks ----
  enum class Phase { None, PreRender, Render };
  Phase phase() const { return step; }
  const World& input() const { return layer; }
  // The record of a layer checked out at SMART_PRE_RENDER under an id; null for an id never used.
  PF_EffectWorld* checkedOut(A_long id);
  void noteCheckout(A_long id, const PF_EffectWorld& record);
  PF_EffectWorld* outputRecord() { return &outputCopy; }

private:
  PF_Err refuse(PF_Err err, const std::string& why);
  PF_Err checkDepth();
  PF_Err makeOutput(int64_t width, int64_t height, int64_t originX, int64_t originY);
  PF_Err sent(const Call& call, PF_Err err);
  void prepare(Call& call) const;
  void checkWorlds(const Call& call);
  // Sends a SmartFX command with its extra record, its callbacks in the phase, and checks the worlds.
  PF_Err smartSend(Call& call, Phase phase, void* extra);

  Host& host;
  Instance& instance;
  const World& layer;
  Phase step = Phase::None;
  std::map<A_long, PF_EffectWorld> checkouts;
  PF_EffectWorld outputCopy{};
};

}  // namespace hostsim
