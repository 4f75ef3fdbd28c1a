// Suites held for a scope, as the panel and the adapter hold them, against a basic suite that
// answers each way a host may: the table, no suite, or a grant without a table. Every suite the
// host counted out is given back, exactly once.
#include "AE_EffectSuites.h"
#include "HostSuite.h"

#include <gtest/gtest.h>

#include <string>

namespace {

enum class Answer { Table, NotFound, GrantedWithoutTable };
const char* const Names[] = {"Table", "NotFound", "GrantedWithoutTable"};

Answer s_Answer = Answer::Table;
int s_Acquired = 0;
int s_Released = 0;
const PF_AppSuite6 s_Table{};

SPErr Acquire(const char*, int32_t, const void** suite) {
  *suite = nullptr;
  if (s_Answer == Answer::NotFound) return kSPSuiteNotFoundError;
  ++s_Acquired;
  if (s_Answer == Answer::Table) *suite = &s_Table;
  return kSPNoError;
}

SPErr Release(const char*, int32_t) {
  ++s_Released;
  return kSPNoError;
}

const SPBasicSuite s_Basic{Acquire, Release, nullptr, nullptr, nullptr, nullptr, nullptr};

// Only a table is held; whatever the host counted out is released once.
class HeldSuites : public ::testing::TestWithParam<Answer> {
protected:
  void SetUp() override {
    s_Answer = GetParam();
    s_Acquired = s_Released = 0;
  }
  bool held() const { return GetParam() == Answer::Table; }
  int released() const { return GetParam() == Answer::NotFound ? 0 : 1; }
};

TEST_P(HeldSuites, GiveBackWhatTheHostCountedOut) {
  {
    HostSuite<PF_AppSuite6> suite(&s_Basic, kPFAppSuite, kPFAppSuiteVersion6);
    EXPECT_EQ(bool(suite), held());
    EXPECT_EQ(suite.operator->(), held() ? &s_Table : nullptr);
  }
  EXPECT_EQ(s_Released, released());
  EXPECT_EQ(s_Released, s_Acquired);
}

TEST_P(HeldSuites, RequiredOnesThrowTheMissingSuiteCode) {
  auto hold = [] { RequiredSuite<PF_AppSuite6> suite(&s_Basic, kPFAppSuite, kPFAppSuiteVersion6); };
  if (held()) {
    EXPECT_NO_THROW(hold());
  } else {
    try {
      hold();
      ADD_FAILURE() << "no exception";
    } catch (int err) {
      EXPECT_EQ(err, A_Err_MISSING_SUITE);
    }
  }
  EXPECT_EQ(s_Released, released());
  EXPECT_EQ(s_Released, s_Acquired);
}

INSTANTIATE_TEST_SUITE_P(Answers, HeldSuites,
                         ::testing::Values(Answer::Table, Answer::NotFound, Answer::GrantedWithoutTable),
                         [](const auto& info) { return std::string(Names[int(info.param)]); });

TEST(HeldSuitesWithoutBasic, AreMissing) {
  HostSuite<PF_AppSuite6> suite(nullptr, kPFAppSuite, kPFAppSuiteVersion6);
  EXPECT_FALSE(suite);
  EXPECT_THROW((RequiredSuite<PF_AppSuite6>(nullptr, kPFAppSuite, kPFAppSuiteVersion6)), int);
}

}  // namespace
