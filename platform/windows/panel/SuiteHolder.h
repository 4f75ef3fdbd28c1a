// A host suite acquired by name and version through the basic suite, and released when the holder
// goes. A suite the host does not give is thrown as A_Err_MISSING_SUITE.
#pragma once

#include "AE_Effect.h"
#include "SPBasic.h"

template <class Suite>
class SuiteHolder {
public:
  SuiteHolder(const SPBasicSuite* basic, const char* name, int32_t version)
      : m_Basic(basic), m_Name(name), m_Version(version) {
    const void* suite = nullptr;
    const SPErr err = basic ? basic->AcquireSuite(name, version, &suite) : kSPSuiteNotFoundError;
    if (err == kSPNoError && !suite) basic->ReleaseSuite(name, version);  // granted, yet no table to call
    if (err != kSPNoError || !suite) throw int(A_Err_MISSING_SUITE);
    m_Suite = static_cast<const Suite*>(suite);
  }
  ~SuiteHolder() { m_Basic->ReleaseSuite(m_Name, m_Version); }
  SuiteHolder(const SuiteHolder&) = delete;
  SuiteHolder& operator=(const SuiteHolder&) = delete;

  const Suite* operator->() const { return m_Suite; }
  const Suite* get() const { return m_Suite; }

private:
  const Suite* m_Suite = nullptr;
  const SPBasicSuite* m_Basic;
  const char* m_Name;
  int32_t m_Version;
};
