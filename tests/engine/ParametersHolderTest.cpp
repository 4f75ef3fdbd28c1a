/*
 * Tests how a Sequence copies the master Parameters held in the current Context's store. Each test
 * resets the store with Init, creates masters through NewMaster, then builds a Sequence and calls
 * its Init to clone them. The checks cover the defaults of a new parameter, clone order, lookup by
 * handle, replacement of the copies on a second Init, and whether copies hold their own strings.
 */
#include "Context.h"

#include <gtest/gtest.h>

#include <string>

namespace {

Context& Store() { return Context::Current(); }

Parameter& NewMaster(const std::string& name, uint32_t type = Parameter::FLOAT) {
  uint32_t handle = Store().InitResource<Parameter>(name, type, std::string("Label"));
  // Looks the new object up again through the Parameter factory by its handle, then writes that
  // handle into id, because the tests match copies to masters by id.
  Parameter& master = *static_cast<Parameter::Factory*>(Store().GetFactory(Parameter::Factory::Tag))->Find(handle);
  master.id = handle;
  return master;
}

TEST(ParametersHolder, NewParameterDefaults) {
  Store().Init();
  const Parameter& p = NewMaster("gain");
  EXPECT_EQ(p.name, "gain");
  EXPECT_EQ(p.label, "Label");
  EXPECT_EQ(p.type, uint32_t(Parameter::FLOAT));
  EXPECT_EQ(p.min.f[0], -100.0f);
  EXPECT_EQ(p.max.f[0], 100.0f);
  EXPECT_EQ(p.flags, 0u);
  EXPECT_EQ(p.choices, "0|1|2|3|4|5|6|7|8|9");
  EXPECT_EQ(p.choiceCount, 10u);
  EXPECT_EQ(p.textureId, 0u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p.value.f[i], 0.0f);
}

TEST(ParametersHolder, ClonesMastersInHandleOrderAndFindsThemByHandle) {
  Store().Init();
  uint32_t first = NewMaster("a").id;
  uint32_t second = NewMaster("b").id;
  uint32_t third = NewMaster("c").id;
  // Releasing the middle master leaves a gap that the clone must skip. Index 2 is then out of
  // range and the released handle finds nothing, and both lookups yield the shared
  // Parameter::invalid object.
  Store().ReleaseResource(second);

  Sequence copy(&Store());
  copy.Init();
  ASSERT_EQ(copy.GetNumParams(), 2u);
  EXPECT_EQ(copy.GetParamByIdx(0).id, first);
  EXPECT_EQ(copy.GetParamByIdx(1).id, third);
  EXPECT_EQ(&copy.GetParamByIdx(2), &Parameter::invalid);
  EXPECT_EQ(copy.GetParamById(third).name, "c");
  EXPECT_EQ(&copy.GetParamById(0), &Parameter::invalid);
  EXPECT_EQ(&copy.GetParamById(second), &Parameter::invalid);
}

TEST(ParametersHolder, CloningAgainReplacesTheCopies) {
  Store().Init();
  Parameter& a = NewMaster("a");
  a.value.f[0] = 3.0f;
  Sequence copy(&Store());
  copy.Init();
  // The 9 written into the copy must not survive the next Init, which clones from the masters
  // again and so gives back 3.
  copy.GetParamById(a.id).value.f[0] = 9.0f;

  NewMaster("b");
  copy.Init();
  ASSERT_EQ(copy.GetNumParams(), 2u);
  EXPECT_EQ(copy.GetParamById(a.id).value.f[0], 3.0f);
}

TEST(ParametersHolder, CopiesOwnTheirStrings) {
  Store().Init();
  Parameter& master = NewMaster("menu", Parameter::POPUP);
  Sequence copy(&Store());
  copy.Init();
  copy.GetParamById(master.id).choices = "x|y";
  // Writing through the copy's choices and name must leave the master's strings as they were.
  copy.GetParamById(master.id).name[0] = 'M';
  EXPECT_EQ(master.choices, "0|1|2|3|4|5|6|7|8|9");
  EXPECT_EQ(master.name, "menu");
}

}  // namespace
