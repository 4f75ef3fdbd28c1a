#pragma once
// ImageLib::SurfaceBase: the polymorphic base of every surface; it holds no data.

namespace ImageLib {

struct SurfaceBase {
  constexpr SurfaceBase() = default;
  virtual ~SurfaceBase() = default;

protected:
  SurfaceBase(const SurfaceBase&) = default;
  SurfaceBase& operator=(const SurfaceBase&) = default;
};

}  // namespace ImageLib
