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

std::string ServeText(const std::wstring& path) { return path == L"config.xml" ? s_text : std::string(); }

const wchar_t* const Keys[] = {
    L"MAJOR_VERSION", L"MINOR_VERSION", L"BUILD_VERSION",
    L"STAGE_VERSION", L"FLAGS",         L"FLAGS2",
    L"ABOUT",         L"AGEP_ID",       L"",
    L"flags",         L"\u00c4BOUT",
};

int Depth(const rapidxml::xml_node<char>* node) {
  int deepest = 0;
  for (const auto* child = node->first_node(); child; child = child->next_sibling())
    if (child->type() == rapidxml::node_element) deepest = std::max(deepest, 1 + Depth(child));
  return deepest;
}

void Read() {
  try {
    const Config config(nullptr);
    for (const wchar_t* key : Keys) {
      // A value is text of the file, entities only ever shorten it.
      FUZZ_CHECK(config.GetString(key).size() <= s_text.size());
    }
  } catch (const rapidxml::parse_error&) {
    return;
  }
  // What was accepted is nested no deeper than the bound.
  std::string copy = s_text;
  rapidxml::xml_document<char> document;
  document.parse<0>(copy.data());
  FUZZ_CHECK(Depth(&document) <= Config::MaxDepth);
}

// The parser runs on a thread with a small stack, as a host's thread may have: a nesting the
// bound lets through must fit, and one it should have refused overflows it. One thread serves
// every input (the sanitizer keeps a little memory for every thread ever made).
constexpr size_t ThreadStack = size_t(512) << 10;

pthread_mutex_t s_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t s_changed = PTHREAD_COND_INITIALIZER;
bool s_pending = false;

void* Serve(void*) {
  pthread_mutex_lock(&s_lock);
  while (true) {
    while (!s_pending) pthread_cond_wait(&s_changed, &s_lock);
    Read();
    s_pending = false;
    pthread_cond_broadcast(&s_changed);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Utils::ReadWholeTextFileCallback = &ServeText;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, ThreadStack);
  pthread_t thread;
  FUZZ_CHECK(pthread_create(&thread, &attributes, &Serve, nullptr) == 0);
  pthread_attr_destroy(&attributes);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pthread_mutex_lock(&s_lock);
  s_text.assign(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  s_pending = true;
  pthread_cond_broadcast(&s_changed);
  while (s_pending) pthread_cond_wait(&s_changed, &s_lock);
  pthread_mutex_unlock(&s_lock);
  return 0;
}
