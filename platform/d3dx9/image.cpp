// Filters over ARGB images: resizing to the texture's size and the box-filtered mip chain.
#include <limits.h>
#include <math.h>

#include <algorithm>

#include "image.h"

namespace {

// Texel i of an axis of `to` texels covers [i, i+1) * from / to of the source axis;
// each source texel weighs by how much of it lies inside.
struct Tap {
  UINT index;
  float weight;
};

std::vector<std::vector<Tap>> AreaTaps(UINT from, UINT to) {
  std::vector<std::vector<Tap>> taps(to);
  const double scale = (double)from / to;
  for (UINT i = 0; i < to; i++) {
    const double lo = i * scale, hi = (i + 1) * scale;
    for (UINT s = (UINT)floor(lo); s < from && s < hi; s++) {
      const double w = std::min<double>(hi, s + 1) - std::max<double>(lo, s);
      if (w > 0) taps[i].push_back({s, (float)(w / scale)});
    }
  }
  return taps;
}

DWORD Channel(D3DCOLOR c, int shift) { return (c >> shift) & 255; }

}  // namespace

void ResampleImage(const Image &from, UINT width, UINT height, DWORD filter, Image *to) {
  to->width = width;
  to->height = height;
  to->hasAlpha = from.hasAlpha;
  to->info = from.info;
  const DWORD kind = filter & 0xffff;
  if (width == from.width && height == from.height) {
    to->pixels = from.pixels;
    return;
  }
  to->pixels.assign((size_t)width * height, 0);
  if (kind == D3DX_FILTER_NONE) {
    for (UINT y = 0; y < height && y < from.height; y++)
      for (UINT x = 0; x < width && x < from.width; x++)
        to->pixels[(size_t)y * width + x] = from.pixels[(size_t)y * from.width + x];
    return;
  }
  if (kind == D3DX_FILTER_POINT) {
    for (UINT y = 0; y < height; y++) {
      const UINT sy = (UINT)(((uint64_t)y * from.height + from.height / 2) / height);
      for (UINT x = 0; x < width; x++) {
        const UINT sx = (UINT)(((uint64_t)x * from.width + from.width / 2) / width);
        to->pixels[(size_t)y * width + x] = from.pixels[(size_t)std::min(sy, from.height - 1) * from.width +
                                                        std::min(sx, from.width - 1)];
      }
    }
    return;
  }
  // Area average, one axis at a time, in float. Output rows take their source rows in
  // increasing order, so a window of as many resized source rows as one output row uses
  // is all the working memory, each source row resized once.
  const auto tx = AreaTaps(from.width, width), ty = AreaTaps(from.height, height);
  size_t window = 1;
  for (const auto &taps : ty) window = std::max(window, taps.size());
  std::vector<float> rows(window * width * 4), sum((size_t)width * 4);
  std::vector<UINT> held(window, UINT_MAX);  // the source row in each slot
  for (UINT y = 0; y < height; y++) {
    std::fill(sum.begin(), sum.end(), 0.0f);
    for (const Tap &v : ty[y]) {
      float *row = &rows[(v.index % window) * width * 4];
      if (held[v.index % window] != v.index) {
        held[v.index % window] = v.index;
        std::fill(row, row + (size_t)width * 4, 0.0f);
        const D3DCOLOR *src = &from.pixels[(size_t)v.index * from.width];
        for (UINT x = 0; x < width; x++)
          for (const Tap &t : tx[x])
            for (int k = 0; k < 4; k++) row[x * 4 + k] += t.weight * Channel(src[t.index], 8 * k);
      }
      for (size_t i = 0; i < sum.size(); i++) sum[i] += v.weight * row[i];
    }
    for (UINT x = 0; x < width; x++) {
      D3DCOLOR c = 0;
      for (int k = 0; k < 4; k++) c |= (DWORD)std::clamp(lroundf(sum[x * 4 + k]), 0L, 255L) << (8 * k);
      to->pixels[(size_t)y * width + x] = c;
    }
  }
}

void BoxDownsample(const D3DCOLOR *from, UINT width, UINT height, D3DCOLOR *to) {
  const UINT w = std::max(1u, width / 2), h = std::max(1u, height / 2);
  const UINT dx = width > 1 ? 1 : 0, dy = height > 1 ? 1 : 0;
  // Two channels at a time, each in 16 bits: four sums of 8 bits and the rounding 2
  // stay under 1024, so no lane carries into the next.
  constexpr DWORD kEven = 0x00ff00ffu;
  for (UINT y = 0; y < h; y++) {
    const D3DCOLOR *top = from + (size_t)y * 2 * dy * width, *bottom = top + (size_t)dy * width;
    D3DCOLOR *out = to + (size_t)y * w;
    for (UINT x = 0; x < w; x++) {
      const size_t x0 = (size_t)x * 2 * dx, x1 = x0 + dx;
      const DWORD low = (top[x0] & kEven) + (top[x1] & kEven) + (bottom[x0] & kEven) + (bottom[x1] & kEven) + 0x00020002u;
      const DWORD high = ((top[x0] >> 8) & kEven) + ((top[x1] >> 8) & kEven) + ((bottom[x0] >> 8) & kEven) +
                         ((bottom[x1] >> 8) & kEven) + 0x00020002u;
      out[x] = ((low >> 2) & kEven) | (((high >> 2) & kEven) << 8);
    }
  }
}
