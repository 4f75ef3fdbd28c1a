#include "HostText.h"

#include "AE_EffectCB.h"

std::string CutText(const std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  size_t end = maxBytes;
  // Back off over continuation bytes, so the cut falls before the sequence they belong to.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

void SetParamName(PF_InData* in_data, PF_ParamDef& def, const std::string& label) {
  const std::string name = CutText(label, sizeof def.name - 1);
  in_data->utils->ansi.strcpy(def.name, name.c_str());
}
