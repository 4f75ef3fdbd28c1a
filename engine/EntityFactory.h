#pragma once

#include "Factory.h"

#include <cstdint>
#include <map>

// Resources of one kind, held by value in an ordered map: an object keeps its address from
// creation to deletion, so references from lookups stay valid while other objects come and go.
template <class T, uint32_t ID>
class EntityFactory : public Factory {
public:
  static constexpr uint32_t Tag = ID;
  static constexpr uint32_t MaxIndex = 0x00FFFFFFu;

  // The lowest free handle of the kind; 0 when all 16,777,215 are taken.
  uint32_t Create() override {
    uint32_t candidate = ID + 1;
    for (auto it = resources.lower_bound(candidate); it != resources.end() && it->first == candidate; ++it) {
      if (candidate == (ID | MaxIndex)) return 0;
      ++candidate;
    }
    resources.try_emplace(candidate);
    return candidate;
  }

  void Delete(uint32_t handle) override { resources.erase(handle); }

  T* Find(uint32_t handle) {
    auto it = resources.find(handle);
    return it == resources.end() ? nullptr : &it->second;
  }

  std::map<uint32_t, T> resources;
};
