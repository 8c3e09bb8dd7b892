// Storage that starts on a cache line.
//
// The device's pixel planes are written by workers tile by tile: a plane that
// starts on a line keeps a tile's row of 32 texels (128 bytes) on two lines
// rather than three, and neighbouring tiles' rows on lines of their own, when
// the plane's width is a multiple of 16 texels (the back buffer's usually is).
#ifndef MESHGLOW_D3D9_LINE_STORAGE_H
#define MESHGLOW_D3D9_LINE_STORAGE_H

#include <cstddef>
#include <new>
#include <vector>

namespace mg::d3d9 {

inline constexpr size_t kCacheLine = 64;

template <class T>
struct LineAllocator {
  using value_type = T;

  LineAllocator() = default;
  template <class U>
  LineAllocator(const LineAllocator<U> &) noexcept {}

  T *allocate(size_t n) { return static_cast<T *>(::operator new(n * sizeof(T), std::align_val_t(kCacheLine))); }
  void deallocate(T *p, size_t) noexcept { ::operator delete(p, std::align_val_t(kCacheLine)); }

  template <class U>
  bool operator==(const LineAllocator<U> &) const noexcept { return true; }
  template <class U>
  bool operator!=(const LineAllocator<U> &) const noexcept { return false; }
};

// A vector whose elements start on a cache line.
template <class T>
using LineVector = std::vector<T, LineAllocator<T>>;

}  // namespace mg::d3d9

#endif
