#pragma once

#include <cstdint>

// A store of one kind of resource, named by handles whose top byte is the kind's type tag.
class Factory {
public:
  virtual ~Factory() = default;
  virtual uint32_t Create() = 0;
  virtual void Delete(uint32_t handle) = 0;
};
