// The trilinear block read: a pixel block's level of detail per quad and the
// blend of the levels it falls between, each level read by read_direct_texture.
#include "direct_texture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace mg::shader {

#if defined(__x86_64__)
namespace {

// Where one quad reads the chain: its nearer level and, with a fraction above
// 0, the next level weighted by it.
struct QuadLevels {
  unsigned near_level;
  float frac;
};

// A minified quad's levels from its level of detail, 0.5 * log2(rho^2), as
// the device's sampler finds them (the same operations in the same order, so
// that levels and fractions agree to the bit); false where the quad is not
// minified.
bool quad_levels(const DirectTexture &t, float lod, QuadLevels *ql) {
  const unsigned last = t.level_count - 1;
  if (!(lod > 0.0f)) return false;
  float level = float(t.first_level) + lod;
  level = level == level ? std::clamp(level, 0.0f, float(last)) : 0.0f;
  if (!t.mip_linear) {
    ql->near_level = std::min<unsigned>(unsigned(level + 0.5f), last);
    ql->frac = 0.0f;
  } else {
    ql->near_level = unsigned(level);
    ql->frac = ql->near_level < last ? level - float(ql->near_level) : 0.0f;
  }
  return true;
}

// The nearer level that a quad's rho^2 (above 1) reads but for rounding, from
// its exponent e alone: log2(rho^2) / 2 lies in [e / 2, (e + 1) / 2), so its
// floor is e / 2 rounded down and its nearest whole number (e + 1) / 2 rounded
// down. The texels of this level can be read before the logarithm is known;
// quad_levels then confirms it.
unsigned likely_level(const DirectTexture &t, float rho2) {
  uint32_t bits;
  std::memcpy(&bits, &rho2, sizeof bits);
  const unsigned exponent = (bits >> 23) - 127;  // rho^2 > 1: positive and at least 0
  const unsigned lod = t.mip_linear ? exponent >> 1 : (exponent + 1) >> 1;
  return std::min(t.first_level + lod, t.level_count - 1);
}

// out = near + (far - near) * frac, each quad by its own fraction; a fraction
// of 0 leaves the near texel as it is.
__attribute__((target("avx2"))) void blend_levels(const float *near_texels, const float *far_texels,
                                                  const QuadLevels *q, float *out) {
  const __m256 frac = _mm256_setr_ps(q[0].frac, q[0].frac, q[0].frac, q[0].frac, q[1].frac, q[1].frac, q[1].frac,
                                     q[1].frac);
  for (unsigned c = 0; c < 4; ++c) {
    const __m256 n = _mm256_load_ps(near_texels + c * kLanes), f = _mm256_load_ps(far_texels + c * kLanes);
    _mm256_storeu_ps(out + c * kLanes, _mm256_add_ps(n, _mm256_mul_ps(_mm256_sub_ps(f, n), frac)));
  }
}

// Each quad on its own levels: each level a quad needs, read over the whole
// block once; each quad keeps its lanes.
bool read_each_quad(const DirectTexture &t, const float *coord, const QuadLevels *q, float *out) {
  alignas(32) float near_texels[4 * kLanes], far_texels[4 * kLanes], block[4 * kLanes];
  unsigned done[4], n_done = 0;
  const auto take = [&](unsigned level) {
    for (unsigned i = 0; i < n_done; ++i)
      if (done[i] == level) return true;
    done[n_done++] = level;
    if (!read_direct_texture(t.levels[level], coord, block)) return false;
    for (unsigned k = 0; k < 2; ++k) {
      const bool is_near = q[k].near_level == level, is_far = q[k].frac > 0.0f && q[k].near_level + 1 == level;
      for (unsigned c = 0; c < 4; ++c) {
        const float *quad = &block[c * kLanes + 4 * k];
        if (is_near) std::memcpy(&near_texels[c * kLanes + 4 * k], quad, 4 * sizeof(float));
        if (is_far) std::memcpy(&far_texels[c * kLanes + 4 * k], quad, 4 * sizeof(float));
      }
    }
    return true;
  };
  for (unsigned k = 0; k < 2; ++k) {
    if (!take(q[k].near_level)) return false;
    if (q[k].frac > 0.0f) {
      if (!take(q[k].near_level + 1)) return false;
    } else {
      // No far level: the blend keeps the near texel.
      for (unsigned c = 0; c < 4; ++c)
        std::memcpy(&far_texels[c * kLanes + 4 * k], &near_texels[c * kLanes + 4 * k], 4 * sizeof(float));
    }
  }
  blend_levels(near_texels, far_texels, q, out);
  return true;
}

}  // namespace

bool read_direct_levels_by_rho2(const DirectTexture &t, const float *coord, const float *rho2, float *out) {
  if (!t.levels || t.level_count < 2 || !(rho2[0] > 1.0f) || !(rho2[4] > 1.0f)) return false;
  // The logarithms first, so that they are worked out alongside the reads of
  // the common case: both quads on one level or between the same two, read on
  // the levels that the exponents of rho^2 point to, and kept where the
  // logarithms confirm them.
  const float lod[2] = {0.5f * std::log2(rho2[0]), 0.5f * std::log2(rho2[4])};
  const unsigned likely = likely_level(t, rho2[0]), last = t.level_count - 1;
  bool near_read = false, far_read = false;
  alignas(32) float near_texels[4 * kLanes], far_texels[4 * kLanes];
  if (likely == likely_level(t, rho2[4])) {
    near_read = read_direct_texture(t.levels[likely], coord, near_texels);
    far_read = near_read && t.mip_linear && likely < last &&
               read_direct_texture(t.levels[likely + 1], coord, far_texels);
  }
  QuadLevels q[2];
  if (!quad_levels(t, lod[0], &q[0]) || !quad_levels(t, lod[1], &q[1])) return false;
  const bool blend = q[0].frac > 0.0f || q[1].frac > 0.0f;
  if (near_read && q[0].near_level == likely && q[1].near_level == likely && (far_read || !blend)) {
    if (blend) {
      blend_levels(near_texels, far_texels, q, out);
    } else {
      std::memcpy(out, near_texels, sizeof near_texels);
    }
    return true;
  }
  // Where the exponents misled, or each quad is on levels of its own.
  return read_each_quad(t, coord, q, out);
}

bool read_direct_levels(const DirectTexture &t, const float *coord, float *out) {
  float rho2[kLanes] = {};
  const float *u = coord, *v = coord + kLanes;
  for (unsigned l = 0; l < kLanes; l += 4) {
    const float dux = (u[l + 1] - u[l]) * t.top_fwidth, dvx = (v[l + 1] - v[l]) * t.top_fheight;
    const float duy = (u[l + 2] - u[l]) * t.top_fwidth, dvy = (v[l + 2] - v[l]) * t.top_fheight;
    rho2[l] = std::max(dux * dux + dvx * dvx, duy * duy + dvy * dvy);
  }
  return read_direct_levels_by_rho2(t, coord, rho2, out);
}

#else
bool read_direct_levels_by_rho2(const DirectTexture &, const float *, const float *, float *) { return false; }
bool read_direct_levels(const DirectTexture &, const float *, float *) { return false; }
#endif

}  // namespace mg::shader
