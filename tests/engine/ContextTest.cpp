/*
 * Exercises the resource store from Context::Current through its public calls and fields. A handle
 * is a kind's tag in the top byte plus an index counted from 1, and each kind's factory hands out
 * the lowest free index. Lookups of the wrong kind or of an unknown handle return that kind's
 * static invalid object. The tests also cover the sequence list, parameter lookups that go through
 * the current sequence's copy before the masters, and the error text gathered from shaders. Before
 * Init, every call finds or creates nothing.
 */
#include "Context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each test case runs in a process of its own, so the store starts released.
Context& Store() { return Context::Current(); }

// These are the five tags Init makes factories for, one per resource kind; 0x04000000 + 1 is the
// first texture's handle.
const std::vector<uint32_t> Tags = {0x01000000u, 0x02000000u, 0x03000000u, 0x04000000u, 0x06000000u};

// Reads a kind's live count by casting its factory to that kind's own type; any tag not named here
// is taken as Surface's.
size_t Count(uint32_t tag) {
  Context& c = Store();
  switch (tag) {
    case 0x01000000u: return static_cast<Parameter::Factory*>(c.GetFactory(tag))->resources.size();
    case 0x02000000u: return static_cast<Shader::Factory*>(c.GetFactory(tag))->resources.size();
    case 0x03000000u: return static_cast<RenderTarget::Factory*>(c.GetFactory(tag))->resources.size();
    case 0x04000000u: return static_cast<Texture::Factory*>(c.GetFactory(tag))->resources.size();
    default: return static_cast<Surface::Factory*>(c.GetFactory(tag))->resources.size();
  }
}

// Creates a float parameter and writes its handle into its id, which MasterParametersInHandleOrder
// compares with handles.
uint32_t NewParameter(const std::string& name) {
  uint32_t handle = Store().InitResource<Parameter>(name, uint32_t(Parameter::FLOAT), std::string());
  static_cast<Parameter::Factory*>(Store().GetFactory(Parameter::Factory::Tag))->Find(handle)->id = handle;
  return handle;
}

TEST(Context, ReleasedStoreCreatesAndFindsNothing) {
  Context& c = Store();
  EXPECT_EQ(c.GetNumParams(), 0u);
  EXPECT_EQ(&c.GetParamByIdx(0), &Parameter::invalid);
  EXPECT_EQ(c.CreateResource(0x04000000u), 0u);
  EXPECT_EQ(c.InitResource<Parameter>(std::string("x"), 1u, std::string()), 0u);
  EXPECT_EQ(&c.GetResource<Parameter>(0x01000001u), &Parameter::invalid);
  EXPECT_EQ(&c.GetResource<Texture>(0x04000001u), &Texture::invalid);
  c.ReleaseResource(0x04000001u);
  EXPECT_TRUE(c.factories.empty());
  EXPECT_TRUE(c.sequences.empty());
  EXPECT_TRUE(c.GetErrors().empty());
}

// For tag 0x04000000, handles 0x04000001 to 0x04000003 are made. Releasing 0x04000002 leaves two,
// the next create fills 0x04000002 again, and only then does 0x04000004 follow.
TEST(Context, HandlesCountFromOneAndReuseTheLowestFree) {
  Context& c = Store();
  c.Init();
  for (uint32_t tag : Tags) {
    SCOPED_TRACE(tag);
    EXPECT_EQ(c.CreateResource(tag), tag + 1);
    EXPECT_EQ(c.CreateResource(tag), tag + 2);
    EXPECT_EQ(c.CreateResource(tag), tag + 3);
    c.ReleaseResource(tag + 2);
    EXPECT_EQ(Count(tag), 2u);
    EXPECT_EQ(c.CreateResource(tag), tag + 2);
    EXPECT_EQ(c.CreateResource(tag), tag + 4);
  }
}

TEST(Context, LookupsSearchOnlyTheirOwnKind) {
  Context& c = Store();
  c.Init();
  uint32_t target = c.CreateResource(0x03000000u);
  uint32_t texture = c.CreateResource(0x04000000u);
  EXPECT_EQ(&c.GetResource<Texture>(0), &Texture::invalid);
  EXPECT_EQ(&c.GetResource<Texture>(target), &Texture::invalid);
  EXPECT_EQ(&c.GetResource<RenderTarget>(texture), &RenderTarget::invalid);
  // Only the factory of the class's own tag is searched, whatever the handle's tag says.
  EXPECT_EQ(&c.GetResource<Texture>(0x03000000u | (texture & 0xFFFFFFu)), &Texture::invalid);
  EXPECT_NE(&c.GetResource<Texture>(texture), &Texture::invalid);
}

TEST(Context, ReleasingUnknownTagsChangesNothing) {
  Context& c = Store();
  c.Init();
  c.CreateResource(0x04000000u);
  // None of these releases has an effect: 0, 5 and 0x00FFFFFF have no tag byte, 0x05, 0x07 and
  // 0x7F are tags without a factory, and 0x04000002 is an index never made.
  for (uint32_t handle : {0u, 5u, 0x00FFFFFFu, 0x05000001u, 0x07000001u, 0x7F000001u, 0x04000002u}) {
    c.ReleaseResource(handle);
  }
  EXPECT_EQ(c.factories.size(), 5u);
  EXPECT_EQ(Count(0x04000000u), 1u);
}

// Init leaves one sequence, at position 0, as the current one. New sequences take the lowest free
// position, and releasing a position past the end neither grows the list nor leaves a null in it.
TEST(Context, SequencePositionsAreReused) {
  Context& c = Store();
  c.Init();
  ASSERT_EQ(c.sequences.size(), 1u);
  EXPECT_EQ(c.currentSequence, 0u);
  EXPECT_EQ(c.CreateSequence(), 1u);
  EXPECT_EQ(c.CreateSequence(), 2u);
  c.ReleaseSequence(1);
  EXPECT_EQ(c.GetSequence(1), nullptr);
  EXPECT_EQ(c.CreateSequence(), 1u);
  c.ReleaseSequence(3);
  c.ReleaseSequence(7);
  ASSERT_EQ(c.sequences.size(), 3u);
  for (auto& s : c.sequences) EXPECT_NE(s, nullptr);
}

TEST(Context, ReleaseIsIdempotentAndInitStartsAfresh) {
  Context& c = Store();
  c.Init();
  c.CreateResource(0x02000000u);
  c.CreateSequence();
  c.Release();
  EXPECT_FALSE(c.initialized);
  EXPECT_TRUE(c.factories.empty());
  EXPECT_TRUE(c.sequences.empty());
  c.Release();
  EXPECT_FALSE(c.initialized);

  c.Init();
  EXPECT_EQ(c.sequences.size(), 1u);
  for (uint32_t tag : Tags) EXPECT_EQ(c.CreateResource(tag), tag + 1);
}

TEST(Context, InitOnAnInitialisedStoreStartsAfreshToo) {
  Context& c = Store();
  c.Init();
  c.CreateResource(0x04000000u);
  c.CreateSequence();
  c.Init();
  EXPECT_EQ(c.sequences.size(), 1u);
  EXPECT_EQ(c.CreateResource(0x04000000u), 0x04000001u);
}

// Masters are listed in handle order, not creation order, so "again" takes a's freed handle and
// comes first.
TEST(Context, MasterParametersInHandleOrder) {
  Context& c = Store();
  c.Init();
  uint32_t a = NewParameter("a");
  uint32_t b = NewParameter("b");
  uint32_t d = NewParameter("d");
  c.ReleaseResource(a);
  uint32_t again = NewParameter("again");
  EXPECT_EQ(again, a);
  ASSERT_EQ(c.GetNumParams(), 3u);
  EXPECT_EQ(c.GetParamByIdx(0).name, "again");
  EXPECT_EQ(c.GetParamByIdx(1).id, b);
  EXPECT_EQ(c.GetParamByIdx(2).id, d);
  EXPECT_EQ(&c.GetParamByIdx(3), &Parameter::invalid);
  // Indices are taken as signed: the top half is negative.
  EXPECT_EQ(&c.GetParamByIdx(0x80000000u), &Parameter::invalid);
}

// While an instance is current, the lookup returns that instance's copy, which starts from the
// master's 1.0 and afterwards keeps its own 2.0.
TEST(Context, ParameterLookupsPreferTheCurrentInstance) {
  Context& c = Store();
  c.Init();
  uint32_t handle = NewParameter("p");
  c.GetResource<Parameter>(handle).value.f[0] = 1.0f;  // sequence 0 has no copy yet: the master
  uint32_t instance = c.CreateSequence();
  c.currentSequence = instance;
  Parameter& copy = c.GetResource<Parameter>(handle);
  EXPECT_EQ(copy.value.f[0], 1.0f);
  copy.value.f[0] = 2.0f;

  // Released masters live on in the instance's copy, but no longer count.
  c.ReleaseResource(handle);
  EXPECT_EQ(c.GetNumParams(), 0u);
  EXPECT_EQ(c.GetResource<Parameter>(handle).value.f[0], 2.0f);
  EXPECT_EQ(&c.GetResource<Parameter>(handle), &copy);

  // An instance that is gone, or an index past the end, falls back to the masters.
  for (uint32_t current : {0u, 9u, Context::NoSequence}) {
    c.currentSequence = current;
    // Sequence 0 never got a copy, 9 is past the end and NoSequence names none, so each lookup
    // falls back to the released master and finds nothing.
    EXPECT_EQ(&c.GetResource<Parameter>(handle), &Parameter::invalid);
  }
}

// Shaders with an empty error are left out of the text. Every other shader adds its quoted name in
// UTF-8 and its error, each on lines of its own. The lone surrogate 0xD800 in one name is shown as
// "?".
TEST(Context, ErrorsOfShadersInHandleOrder) {
  Context& c = Store();
  c.Init();
  struct Case {
    std::wstring name;
    std::string error;
  };
  const std::vector<Case> shaders = {
      {L"blur", "a"},      {L"quiet", ""},       {L"glow", "b\nline 2"},
      {L"bl\u00FCr", "c"}, {L"\U0001F600", "d"}, {std::wstring{L'x', wchar_t(0xD800), L'y'}, "e"},
  };
  for (const Case& s : shaders) {
    Shader& shader = c.GetResource<Shader>(c.CreateResource(0x02000000u));
    shader.name = s.name;
    shader.error = s.error;
  }
  EXPECT_EQ(c.GetErrors(),
            "Shader \"blur\"\na\n"
            "Shader \"glow\"\nb\nline 2\n"
            "Shader \"bl\xC3\xBCr\"\nc\n"
            "Shader \"\xF0\x9F\x98\x80\"\nd\n"
            "Shader \"x?y\"\ne\n");
}

}  // namespace
