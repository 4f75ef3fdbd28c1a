/*
 * Tests per-instance state. Each block from initSequenceData gets its own sequence holding a copy
 * of the master parameters, and setSequenceData selects which copy the host's reads, writes and
 * script callbacks use. RecordingScript writes what preRender and updateUIFlags see into
 * parameters that the tests read back through the selected instance. With no instance selected,
 * per-instance calls do nothing and lookups fall back to the masters. Further cases cover
 * composition aspect limits, layer uploads, resetup with stale blocks, and release().
 */
#include "PluginTestSupport.h"

#include <cmath>
#include <limits>

namespace velmora::test {
namespace {

// Records what the script sees during per-instance work in parameters the test reads back.
const char* const RecordingScript =
    "var gain, layer, seen, origin, extent, ew, eh, ui;\n"
    "function setup() {\n"
    "  gain = QV_initParam('gain', QV_Type.FLOAT, 'Gain');\n"
    "  QV_setParamValue(gain, 5);\n"
    "  layer = QV_initParam('layer', QV_Type.LAYER, 'Layer');\n"
    "  seen = QV_initParam('seen', QV_Type.POINT);\n"
    "  origin = QV_initParam('origin', QV_Type.POINT2D);\n"
    "  extent = QV_initParam('extent', QV_Type.POINT);\n"
    "  ew = QV_initParam('ew', QV_Type.FLOAT);\n"
    "  eh = QV_initParam('eh', QV_Type.FLOAT);\n"
    "  ui = QV_initParam('ui', QV_Type.BOOL);\n"
    "}\n"
    "function preRender(w, h, s) {\n"
    "  QV_setParamValue(seen, [w, h, s]);\n"
    "  QV_setParamValue(origin, QV_getInputOrigin());\n"
    "  QV_setParamValue(extent, QV_getContextExtent());\n"
    "  QV_setOutputExtent(QV_getParamValue(ew), QV_getParamValue(eh));\n"
    "}\n"
    "function updateUIFlags() { QV_setParamValue(ui, 1); }\n";

// Each test starts with RecordingScript set up. Set writes a float into lane 0 of the named
// parameter through setParam, which goes to the selected instance.
class Instances : public PluginTest {
protected:
  void SetUp() override { ASSERT_TRUE(SetUpScript(RecordingScript)); }

  void Set(const std::string& name, float value) {
    Parameter::Value v{};
    v.f[0] = value;
    plugin.setParam(Index(name), v);
  }
};

TEST_F(Instances, EachInstanceHoldsItsOwnCopyOfTheParameters) {
  // Before any instance the host sees sequence 0's copy of the masters.
  EXPECT_EQ(Value("gain"), 5.0f);
  EXPECT_EQ(plugin.getNumParams(), 8u);

  void* a = NewInstance();
  EXPECT_EQ(context().currentSequence, 0u);  // creating an instance does not select it
  plugin.setSequenceData(a);
  Set("gain", 9.0f);
  EXPECT_EQ(Value("gain"), 9.0f);
  EXPECT_EQ(plugin.getParam(Index("gain")).value.f[0], 9.0f);
  // The master in the context keeps 5; only a's copy changed.
  EXPECT_EQ(context().GetParamByIdx(Index("gain")).value.f[0], 5.0f);

  void* b = NewInstance();
  plugin.setSequenceData(b);
  // b starts from the masters, not from a's value.
  EXPECT_EQ(Value("gain"), 5.0f);
  plugin.setSequenceData(a);
  EXPECT_EQ(Value("gain"), 9.0f);

  // Without a selected instance, values are not taken.
  plugin.setSequenceData(nullptr);
  Set("gain", 1.0f);
  plugin.setSequenceData(a);
  EXPECT_EQ(Value("gain"), 9.0f);

  ReleaseInstance(b);
  ReleaseInstance(a);
  plugin.releaseSequenceData(nullptr);
}

TEST_F(Instances, ReleasingTheSelectedInstanceClearsTheSelection) {
  void* a = NewInstance();
  plugin.setSequenceData(a);
  const uint32_t index = context().currentSequence;
  ReleaseInstance(a);
  // The slot is freed and the selection is cleared, not moved to another instance.
  EXPECT_EQ(context().GetSequence(index), nullptr);
  EXPECT_EQ(context().currentSequence, Context::NoSequence);

  // Nothing per-instance happens until the host selects an instance again.
  unsigned w = 77, h = 66;
  // preRender leaves the out sizes untouched when nothing is selected.
  plugin.preRender(10, 20, w, h);
  EXPECT_EQ(w, 77u);
  EXPECT_EQ(h, 66u);
  const uint32_t count = AEVelmora2::s_count;
  {
    FrameLockGuard lock(plugin);
    plugin.render(0.0, 4, 4, 8, 1.0f);
  }
  // render with no selection leaves AEVelmora2::s_count as it was.
  EXPECT_EQ(AEVelmora2::s_count, count);
  // Lookups fall back to the masters.
  EXPECT_EQ(&Param("gain"), &context().GetParamByIdx(Index("gain")));
}

TEST_F(Instances, PreRenderPassesTheFrameAndReturnsTheExtent) {
  unsigned w = 77, h = 66;
  plugin.preRender(1920, 1080, w, h);  // no instance yet
  EXPECT_EQ(w, 77u);
  EXPECT_EQ(h, 66u);

  plugin.setSequenceData(NewInstance());
  struct Case {
    float ew, eh;
    unsigned w, h;
  };
  // A zero in ew or eh keeps that side of the frame, and any other value replaces it; -1 reaches
  // the host as 0xFFFFFFFF.
  for (const Case& c :
       {Case{0, 0, 1920, 1080}, Case{0, 300, 1920, 300}, Case{2000, 0, 2000, 1080}, Case{-1, 5, 0xFFFFFFFFu, 5}}) {
    Set("ew", c.ew);
    Set("eh", c.eh);
    plugin.preRender(1920, 1080, w, h);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    // The script also saw the frame size and a scale of 1.
    EXPECT_EQ(Value("seen", 0), 1920.0f);
    EXPECT_EQ(Value("seen", 1), 1080.0f);
    EXPECT_EQ(Value("seen", 2), 1.0f);
  }
}

TEST_F(Instances, InputOriginAndCompositionReachTheScript) {
  plugin.setInputOrigin(3, 4);  // no instance: nothing
  void* a = NewInstance();
  void* b = NewInstance();
  plugin.setSequenceData(a);
  plugin.setInputOrigin(-12, 40);
  plugin.setCompositionSize(1920, 1080, 2.0f);
  unsigned w, h;
  plugin.preRender(8, 8, w, h);
  EXPECT_EQ(Value("origin", 0), -12.0f);
  EXPECT_EQ(Value("origin", 1), 40.0f);
  EXPECT_EQ(Value("extent", 0), 1920.0f);
  EXPECT_EQ(Value("extent", 1), 1080.0f);
  EXPECT_EQ(Value("extent", 2), 2.0f);

  plugin.setSequenceData(b);
  plugin.preRender(8, 8, w, h);
  // b never had an origin set, so its script sees 0.
  EXPECT_EQ(Value("origin", 0), 0.0f);
}

TEST_F(Instances, CompositionAspectOutsideItsRangeIsSquare) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float given, stored;
  };
  // Aspect values from 0.01 to 4 inclusive are kept; anything outside that range, negative or NaN
  // becomes 1.
  for (const Case& c : {Case{0.005f, 1.0f}, Case{4.5f, 1.0f}, Case{4.0f, 4.0f}, Case{0.01f, 0.01f}, Case{0.9f, 0.9f},
                        Case{-2.0f, 1.0f}, Case{nan, 1.0f}}) {
    plugin.setCompositionSize(720, 480, c.given);
    EXPECT_EQ(context().pixelAspect, c.stored) << c.given;
    EXPECT_EQ(context().compWidth, 720u);
    EXPECT_EQ(context().compHeight, 480u);
  }
}

TEST_F(Instances, PreUIUpdateRunsTheScriptForTheSelectedInstance) {
  plugin.preUIUpdate();  // no instance
  EXPECT_EQ(Param("ui").value.i[0], 0);
  void* a = NewInstance();
  void* b = NewInstance();
  plugin.setSequenceData(a);
  plugin.preUIUpdate();
  EXPECT_EQ(Param("ui").value.i[0], 1);
  plugin.setSequenceData(b);
  // The flag was set only in a's copy, so b's copy still reads 0.
  EXPECT_EQ(Param("ui").value.i[0], 0);
}

TEST_F(Instances, LayerValuesComeOnlyFromUploads) {
  plugin.setSequenceData(NewInstance());
  const unsigned layer = Index("layer");
  const Texture& texture = context().GetResource<Texture>(Param("layer").textureId);
  ASSERT_TRUE(texture.usable());

  Parameter::Value v{};
  v.i[0] = 12345;
  plugin.setParam(layer, v);
  // setParam cannot write a layer's value, so it stays 0.
  EXPECT_EQ(Param("layer").value.i[0], 0);

  std::vector<uint8_t> pixels(3 * 2 * 4, 200);
  FrameLockGuard lock(plugin);
  // A null pixel pointer, and then a row size of 0, are both ignored: the value and the texture's
  // width of 2 stay as they were.
  plugin.grabIntoTexture(layer, nullptr, 3, 2, 8, 12);
  plugin.grabIntoTexture(layer, pixels.data(), 3, 2, 8, 0);
  EXPECT_EQ(Param("layer").value.i[0], 0);
  EXPECT_EQ(texture.width, 2u);

  // 12 is one row of the 3-by-2 buffer at 4 bytes a pixel. This upload resizes the texture and
  // publishes its GL name as the value.
  plugin.grabIntoTexture(layer, pixels.data(), 3, 2, 8, 12);
  EXPECT_EQ(Param("layer").value.i[0], int32_t(texture.glName));
  EXPECT_EQ(texture.width, 3u);
  EXPECT_EQ(texture.height, 2u);

  // A parameter without a texture, and an index past the end, are left alone.
  plugin.grabIntoTexture(Index("gain"), pixels.data(), 3, 2, 8, 12);
  EXPECT_EQ(Param("gain").value.f[0], 5.0f);
  plugin.grabIntoTexture(999, pixels.data(), 3, 2, 8, 12);
  // The out-of-range index must not have written into the shared sentinel.
  EXPECT_EQ(Parameter::invalid.id, 0u);
  EXPECT_EQ(Parameter::invalid.value.i[0], 0);
}

TEST_F(Instances, ResetupStartsOverAndStaleInstancesGetFreshSequences) {
  void* a = NewInstance();
  void* b = NewInstance();
  plugin.setSequenceData(a);
  Set("gain", 9.0f);
  {
    FrameLockGuard lock(plugin);
    plugin.render(0.0, 4, 4, 8, 1.0f);
  }
  // There is sequence 0 plus one for each instance, and rendering gave a's sequence a render
  // target.
  ASSERT_EQ(context().sequences.size(), 3u);
  ASSERT_NE(context().GetSequence(static_cast<InstanceBlock*>(a)->sequenceIndex)->renderTargetId, 0u);

  ASSERT_TRUE(plugin.resetup());
  // Everything of the old engine is gone: one sequence, the script's own resources only.
  EXPECT_EQ(context().sequences.size(), 1u);
  // The render target made during render is gone with the old engine.
  EXPECT_EQ(static_cast<RenderTarget::Factory*>(context().GetFactory(0x03000000u))->resources.size(), 0u);
  EXPECT_EQ(plugin.getNumParams(), 8u);
  // Handle numbering starts over.
  EXPECT_EQ(Param("gain").id, 0x01000001u);

  // A new instance gets the index that the old block a still names; releasing the old block must
  // not take the new instance's sequence with it.
  void* c = NewInstance();
  ASSERT_EQ(static_cast<InstanceBlock*>(c)->sequenceIndex, static_cast<InstanceBlock*>(a)->sequenceIndex);
  plugin.setSequenceData(c);
  Set("gain", 11.0f);
  ReleaseInstance(a);
  plugin.setSequenceData(c);
  // c's value survived the release of the stale block a.
  EXPECT_EQ(Value("gain"), 11.0f);

  // An old instance starts again from the masters, with a sequence of its own.
  plugin.setSequenceData(b);
  EXPECT_EQ(Value("gain"), 5.0f);
  Set("gain", 2.0f);
  plugin.setSequenceData(c);
  EXPECT_EQ(Value("gain"), 11.0f);
  plugin.setSequenceData(b);
  EXPECT_EQ(Value("gain"), 2.0f);
  ReleaseInstance(b);
  ReleaseInstance(c);
  // With both instances released, their slots are empty.
  EXPECT_EQ(context().GetSequence(1), nullptr);
  EXPECT_EQ(context().GetSequence(2), nullptr);
}

// release() shuts the engine down: preRender hands the input size back, render and result grabbing
// do nothing, and a second release() is tolerated.
TEST_F(Instances, ReleaseEndsTheScriptEngine) {
  void* a = NewInstance();
  plugin.release();
  EXPECT_FALSE(context().initialized);
  EXPECT_EQ(plugin.getNumParams(), 0u);
  plugin.setSequenceData(a);
  unsigned w = 1, h = 1;
  plugin.preRender(8, 8, w, h);
  EXPECT_EQ(w, 8u);
  plugin.render(0.0, 8, 8, 8, 1.0f);
  EXPECT_EQ(plugin.grabResultBegin(), nullptr);
  plugin.release();
  ReleaseInstance(a);
}

}  // namespace
}  // namespace velmora::test
