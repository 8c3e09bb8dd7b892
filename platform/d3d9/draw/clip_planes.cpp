// The user's clip planes (SetClipPlane, D3DRS_CLIPPLANEENABLE) in the space
// primitives are clipped in. A vertex shader's planes are in clip space
// already; fixed-function planes are in world space, and a point p of the
// world is at p M in clip space (M = view * projection), so the plane q is
// q' = M^-1 q there: q . p = (p M) . (M^-1 q). Screen-space (pretransformed)
// vertices are not clipped by them.
#include <cmath>

#include "draw_state.h"

namespace mg::d3d9 {

// The inverse of a 4x4 matrix (Gauss-Jordan); false when it has none.
static bool invert(const float (&m)[4][4], double (&out)[4][4]) {
  double a[4][8];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 8; ++j) a[i][j] = j < 4 ? m[i][j] : (j - 4 == i ? 1.0 : 0.0);
  for (int c = 0; c < 4; ++c) {  // partial pivoting
    int pivot = c;
    for (int r = c + 1; r < 4; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
    if (a[pivot][c] == 0.0) return false;
    if (pivot != c)
      for (int j = 0; j < 8; ++j) std::swap(a[c][j], a[pivot][j]);
    const double inv = 1.0 / a[c][c];
    for (int j = 0; j < 8; ++j) a[c][j] *= inv;
    for (int r = 0; r < 4; ++r) {
      if (r == c || a[r][c] == 0.0) continue;
      const double k = a[r][c];
      for (int j = 0; j < 8; ++j) a[r][j] -= k * a[c][j];
    }
  }
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out[i][j] = a[i][j + 4];
  return true;
}

unsigned clip_space_planes(const DeviceState &s, bool pretransformed, float (&planes)[kClipPlanes][4]) {
  const DWORD enabled = s.render[D3DRS_CLIPPLANEENABLE] & ((1u << kClipPlanes) - 1);
  if (!enabled || pretransformed) return 0;
  double inverse[4][4];
  if (!s.vertex_shader) {
    float vp[4][4] = {};
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k) vp[i][j] += s.view.m[i][k] * s.projection.m[k][j];
    if (!invert(vp, inverse)) return 0;  // a flat projection draws nothing to clip
  }
  unsigned bits = 0;
  for (unsigned p = 0; p < kClipPlanes; ++p) {
    if (!(enabled >> p & 1)) continue;
    const float *q = s.clip_planes[p];
    float *out = planes[p];
    for (int i = 0; i < 4; ++i) {
      if (s.vertex_shader) {
        out[i] = q[i];
        continue;
      }
      double v = 0;
      for (int j = 0; j < 4; ++j) v += inverse[i][j] * q[j];
      out[i] = float(v);
    }
    bits |= 1u << (6 + p);
  }
  return bits;
}

void derive_clip_planes(Pipeline::DrawState &f, const DeviceState &s) {
  f.user_plane_bits = clip_space_planes(s, f.pretransformed, f.user_planes);
}

}  // namespace mg::d3d9
