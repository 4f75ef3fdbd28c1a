#pragma once

#include <cstdint>
#include <string>

template <class T, uint32_t ID>
class EntityFactory;

// One effect parameter as the script declares it; also the record of one shader uniform.
class Parameter {
public:
  enum Type : uint32_t {
    UNKNOWN = 0,
    FLOAT = 1,
    POINT = 2,
    COLOR = 3,
    LAYER = 4,
    POINT2D = 5,
    TEXTURE = 6,
    PATH = 7,
    BOOL = 8,
    POPUP = 9,
    GROUP_START = 10,
    GROUP_END = 11,
    ANGLE = 12,
  };

  enum Flags : uint32_t {
    Hidden = 1,
    Disabled = 2,
    ScaleByWidth = 8,
    ScaleByHeight = 16,
    RemoveScale = 32,
    PrecisionShift = 24,
    PrecisionMask = 0xFF000000u,
  };

  // Four floats; BOOL, POPUP, TEXTURE and LAYER keep a signed integer in the first four bytes.
  union Value {
    float f[4];
    int32_t i[4];
    uint8_t bytes[16];
  };
  static_assert(sizeof(Value) == 16);

  class Factory;
  static Parameter invalid;

  std::string name;
  std::string label;
  uint32_t type = UNKNOWN;
  int32_t arraySize = 0;
  uint32_t id = 0;
  uint32_t flags = 0;
  int32_t location = 0;
  bool changed = false;
  Value value{};
  Value min{};
  Value max{};
  uint32_t textureId = 0;
  std::string choices;
  uint32_t choiceCount = 0;
};
