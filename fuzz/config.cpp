// The configuration reader on arbitrary config.xml text, served as the archive serves it (up to
// the first NUL byte). A malformed file throws the parser's error; nothing else may escape.
#include "Config.h"
#include "Utils.h"

#include "FuzzCheck.h"

#include <algorithm>

#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string s_text;

std::string Serve(const std::wstring& path) { return path == L"config.xml" ? s_text : std::string(); }

const wchar_t* const Keys[] = {
    L"MAJOR_VERSION", L"MINOR_VERSION", L"BUILD_VERSION", L"STAGE_VERSION", L"FLAGS", L"FLAGS2",
    L"ABOUT",         L"AGEP_ID",       L"",              L"flags",         L"\u00c4BOUT",
};

int Depth(const rapidxml::xml_node<char>* node) {
  int deepest = 0;
  for (const auto* child = node->first_node(); child; child = child->next_sibling())
    if (child->type() == rapidxml::node_element) deepest = std::max(deepest, 1 + Depth(child));
  return deepest;
}

void* Read(void*) {
  try {
    const Config config(nullptr);
    for (const wchar_t* key : Keys) {
      // A value is text of the file, entities only ever shorten it.
      FUZZ_CHECK(config.GetString(key).size() <= s_text.size());
    }
  } catch (const rapidxml::parse_error&) {
    return nullptr;
  }
  // What was accepted is nested no deeper than the bound.
  std::string copy = s_text;
  rapidxml::xml_document<char> document;
  document.parse<0>(copy.data());
  FUZZ_CHECK(Depth(&document) <= Config::MaxDepth);
  return nullptr;
}

// The parser runs on a thread with a small stack, as a host's thread may have: a nesting the
// bound lets through must fit, and one it should have refused overflows it.
constexpr size_t ThreadStack = size_t(512) << 10;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  s_text.assign(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  Utils::ReadWholeTextFileCallback = &Serve;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, ThreadStack);
  pthread_t thread;
  FUZZ_CHECK(pthread_create(&thread, &attributes, &Read, nullptr) == 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  return 0;
}
