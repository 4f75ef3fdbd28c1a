// The script prelude builder on arbitrary script text. Besides surviving any text, its result
// must equal the rules it is built from, applied in their plainest form: "Q.V." replaced by
// searching again from the start after every replacement.
#include "TrellScript.h"

#include "FuzzCheck.h"

#include <cstdint>
#include <string>

namespace {

// The fixed prelude: what an empty script gets in front of its call of setup().
const std::string& Prelude() {
  static const std::string prelude = [] {
    std::string empty = TrellScript("");
    return empty.substr(0, empty.find("\nsetup();\n"));
  }();
  return prelude;
}

std::string Plain(const std::string& script) {
  std::string text = Prelude() + script + "\nsetup();\n";
  if (auto at = text.find("import Q;"); at != std::string::npos) text.replace(at, 9, " ");
  for (auto at = text.find("Q.V."); at != std::string::npos; at = text.find("Q.V.")) text.replace(at, 4, "QV_");
  if (text.find("preRender") == std::string::npos) text += "function preRender(w,h) {};";
  if (text.find("updateUIFlags") == std::string::npos) text += "function updateUIFlags() {};";
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string script(reinterpret_cast<const char*>(data), size);
  const std::string text = TrellScript(script);
  FUZZ_CHECK(text.compare(0, Prelude().size(), Prelude()) == 0);
  FUZZ_CHECK(text.find("Q.V.") == std::string::npos);
  FUZZ_CHECK(text.find("preRender") != std::string::npos && text.find("updateUIFlags") != std::string::npos);
  FUZZ_CHECK(text == Plain(script));
  return 0;
}
