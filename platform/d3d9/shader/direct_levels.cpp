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

// The quad's level from its rho^2 as the device's sampler finds it (the same
// operations in the same order, so that levels and fractions agree to the
// bit); false where the quad is not minified.
bool quad_levels(const DirectTexture &t, const float *coord, unsigned quad, QuadLevels *ql) {
  const unsigned last = t.level_count - 1, l = 4 * quad;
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
    ql->near_level = std::min<unsigned>(unsigned(level + 0.5f), last);
    ql->frac = 0.0f;
  } else {
    ql->near_level = unsigned(level);
    ql->frac = ql->near_level < last ? level - float(ql->near_level) : 0.0f;
  }
  return true;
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

}  // namespace

bool read_direct_levels(const DirectTexture &t, const float *coord, float *out) {
  if (!t.levels || t.level_count < 2) return false;
  QuadLevels q[2];
  if (!quad_levels(t, coord, 0, &q[0]) || !quad_levels(t, coord, 1, &q[1])) return false;
  alignas(32) float near_texels[4 * kLanes], far_texels[4 * kLanes];
  const bool blend = q[0].frac > 0.0f || q[1].frac > 0.0f;
  if (q[0].near_level == q[1].near_level) {
    // The common case: the whole block on one level, or between the same two.
    const DirectTexture &near_level = t.levels[q[0].near_level];
    if (!blend) return read_direct_texture(near_level, coord, out);
    if (!read_direct_texture(near_level, coord, near_texels) ||
        !read_direct_texture(t.levels[q[0].near_level + 1], coord, far_texels))
      return false;
    blend_levels(near_texels, far_texels, q, out);
    return true;
  }
  // Each quad on levels of its own: each level a quad needs, read over the
  // whole block once; each quad keeps its lanes.
  alignas(32) float block[4 * kLanes];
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
      for (unsigned c = 0; c < 4; ++c) std::memcpy(&far_texels[c * kLanes + 4 * k], &near_texels[c * kLanes + 4 * k], 4 * sizeof(float));
    }
  }
  blend_levels(near_texels, far_texels, q, out);
  return true;
}

#else
bool read_direct_levels(const DirectTexture &, const float *, float *) { return false; }
#endif

}  // namespace mg::shader
