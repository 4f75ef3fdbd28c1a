#pragma once

#include <string>

// Rewrites fragment sources so that effects write plain R, G, B, A GLSL while the engine stores
// and samples pixels in the host's A, R, G, B order.
class ShaderTreller {
public:
  static std::string addOutputSwizzle(const std::string& text);
  static std::string addTextureFlip(const std::string& text);
  static std::string addTextureLodFlip(const std::string& text);
  static std::string replaceCubemaps(const std::string& text);
};
