// The trilinear block read: a pixel block's level of detail per quad and the
// blend of the levels it falls between, each level read by read_direct_texture.
#include "direct_texture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mg::shader {

#if defined(__x86_64__)
bool read_direct_levels(const DirectTexture &t, const float *coord, float *out) {
  if (!t.levels || t.level_count < 2) return false;
  const unsigned last = t.level_count - 1;
  unsigned lo[2];
  float frac[2];
  for (unsigned q = 0; q < 2; ++q) {
    const unsigned l = 4 * q;
    const float *u = coord, *v = coord + kLanes;
    const float dux = (u[l + 1] - u[l]) * t.top_fwidth, dvx = (v[l + 1] - v[l]) * t.top_fheight;
    const float duy = (u[l + 2] - u[l]) * t.top_fwidth, dvy = (v[l + 2] - v[l]) * t.top_fheight;
    const float rho2 = std::max(dux * dux + dvx * dvx, duy * duy + dvy * dvy);
    if (!(rho2 > 1.0f)) return false;
    const float lod = 0.5f * std::log2(rho2);
    if (!(lod > 0.0f)) return false;
    float level = float(t.first_level) + lod;
    level = level == level ? std::clamp(level, 0.0f, float(last)) : 0.0f;
    if (!t.mip_linear) {
      lo[q] = std::min<unsigned>(unsigned(level + 0.5f), last);
      frac[q] = 0.0f;
    } else {
      lo[q] = unsigned(level);
      frac[q] = lo[q] < last ? level - float(lo[q]) : 0.0f;
    }
  }
  alignas(32) float near_level[4 * kLanes], far_level[4 * kLanes], tmp[4 * kLanes];
  unsigned done[4], n_done = 0;
  // Each level a quad needs, read over the whole block once; each quad keeps its lanes.
  const auto take = [&](unsigned level) {
    for (unsigned i = 0; i < n_done; ++i)
      if (done[i] == level) return true;
    done[n_done++] = level;
    if (!read_direct_texture(t.levels[level], coord, tmp)) return false;
    for (unsigned q = 0; q < 2; ++q) {
      const bool is_near = lo[q] == level, is_far = frac[q] > 0.0f && lo[q] + 1 == level;
      for (unsigned c = 0; c < 4; ++c) {
        const float *quad = &tmp[c * kLanes + 4 * q];
        if (is_near) std::memcpy(&near_level[c * kLanes + 4 * q], quad, 4 * sizeof(float));
        if (is_far) std::memcpy(&far_level[c * kLanes + 4 * q], quad, 4 * sizeof(float));
      }
    }
    return true;
  };
  for (unsigned q = 0; q < 2; ++q) {
    if (!take(lo[q])) return false;
    if (frac[q] > 0.0f && !take(lo[q] + 1)) return false;
  }
  for (unsigned q = 0; q < 2; ++q)
    for (unsigned c = 0; c < 4; ++c) {
      float *o = &out[c * kLanes + 4 * q];
      const float *n = &near_level[c * kLanes + 4 * q], *f = &far_level[c * kLanes + 4 * q];
      for (unsigned l = 0; l < 4; ++l) o[l] = frac[q] > 0.0f ? n[l] + (f[l] - n[l]) * frac[q] : n[l];
    }
  return true;
}

#else
bool read_direct_levels(const DirectTexture &, const float *, float *) { return false; }
#endif

}  // namespace mg::shader
