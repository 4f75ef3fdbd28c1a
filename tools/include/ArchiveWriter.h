#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velmora {

struct ArchiveMember {
  std::string name;  // stored name; the engine finds only members at the top level
  std::vector<uint8_t> bytes;
};

// Writes the members into a zip archive held in memory (deflated), then scrambles it with the
// archive's key sequence when asked. Throws std::runtime_error when libzip fails.
std::vector<uint8_t> WriteArchive(const std::vector<ArchiveMember>& members, bool scramble = true);

}  // namespace velmora
