#include "sampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "clones.h"
#include "shader/direct_texture.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace mg::d3d9 {

namespace {

struct ByteToFloat {
  float v[256];
  ByteToFloat() {
    for (int i = 0; i < 256; ++i) v[i] = float(i) / 255.0f;
  }
};
const ByteToFloat kUnorm;

// An 8-bit sRGB code as the linear value it stands for, by the sRGB curve:
// c / 12.92 up to 0.04045, ((c + 0.055) / 1.055)^2.4 above.
struct SrgbToLinear {
  float v[256];
  SrgbToLinear() {
    for (int i = 0; i < 256; ++i) {
      const double c = i / 255.0;
      v[i] = float(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    }
  }
};
const SrgbToLinear kSrgb;

// What a texel's red, green and blue codes read as: the linear values of sRGB
// codes under D3DSAMP_SRGBTEXTURE (on the formats that convert), else the
// codes over 255. Alpha never converts, and each texel converts before filtering.
inline const float *color_codes(const Image &im, const DWORD *st) {
  return st[D3DSAMP_SRGBTEXTURE] && format_reads_srgb(im.format) ? kSrgb.v : kUnorm.v;
}

// The texel index on one axis under an address mode; -1 means the border colour.
inline int address(int i, int size, DWORD mode) {
  if (i >= 0 && i < size) return i;
  switch (mode) {
    case D3DTADDRESS_WRAP: {
      int m = i % size;
      return m < 0 ? m + size : m;
    }
    case D3DTADDRESS_MIRROR: {
      int period = 2 * size;
      int m = i % period;
      if (m < 0) m += period;
      return m < size ? m : period - 1 - m;
    }
    case D3DTADDRESS_BORDER: return -1;
    case D3DTADDRESS_MIRRORONCE: {
      int m = i < 0 ? -i - 1 : i;
      return std::min(m, size - 1);
    }
    default: return std::clamp(i, 0, size - 1);  // CLAMP
  }
}

// The sampler's border colour as floats.
inline void border_color(const DWORD *st, float *out) {
  DWORD b = st[D3DSAMP_BORDERCOLOR];
  out[0] = kUnorm.v[(b >> 16) & 255], out[1] = kUnorm.v[(b >> 8) & 255], out[2] = kUnorm.v[b & 255];
  out[3] = kUnorm.v[b >> 24];
}

// One level with one filter as the block read takes it.
inline shader::DirectTexture direct_view(const Image &im, const DWORD *st, bool linear) {
  shader::DirectTexture d;
  d.texels = im.color.data();
  d.width = int32_t(im.width);
  d.height = int32_t(im.height);
  d.fwidth = float(im.width);
  d.fheight = float(im.height);
  d.linear = linear;
  d.clamped = st[D3DSAMP_ADDRESSU] == D3DTADDRESS_CLAMP && st[D3DSAMP_ADDRESSV] == D3DTADDRESS_CLAMP;
  d.alpha = format_has_alpha(im.format);
  const bool powers_of_two = !(im.width & (im.width - 1)) && !(im.height & (im.height - 1));
  d.wrapped = st[D3DSAMP_ADDRESSU] == D3DTADDRESS_WRAP && st[D3DSAMP_ADDRESSV] == D3DTADDRESS_WRAP && powers_of_two;
  return d;
}

// Keeps texel coordinates in int range whatever the input (huge, infinite, NaN).
inline float tame(float x) {
  x = x == x ? x : 0.0f;
  x = x < -1.0e7f ? -1.0e7f : x;
  return x > 1.0e7f ? 1.0e7f : x;
}

// floor for values that tame() has bounded, without a library call.
inline int floor_int(float x) {
  int i = int(x);
  return i - (float(i) > x ? 1 : 0);
}

// The texel at `at` of the level's texels, as floats.
inline void texel_at(const Image &im, size_t at, bool alpha, const float *rgb, float *out) {
  if (!is_bgra8_format(im.format)) {
    load_texel(im, at, out);
    return;
  }
  uint32_t p = im.color[at];
  out[0] = rgb[(p >> 16) & 255];
  out[1] = rgb[(p >> 8) & 255];
  out[2] = rgb[p & 255];
  out[3] = alpha ? kUnorm.v[p >> 24] : 1.0f;
}

inline void texel(const Image &im, int x, int y, bool alpha, const float *rgb, const float *border, float *out) {
  if (x < 0 || y < 0) {
    std::memcpy(out, border, 4 * sizeof(float));
    return;
  }
  texel_at(im, size_t(y) * im.width + x, alpha, rgb, out);
}

void sample_level(const Image &im, const DWORD *st, bool linear, float u, float v, const float *border,
                  float *out) {
  const int w = int(im.width), h = int(im.height);
  const bool alpha = format_has_alpha(im.format);
  const float *rgb = color_codes(im, st);
  const DWORD au = st[D3DSAMP_ADDRESSU], av = st[D3DSAMP_ADDRESSV];
  if (!linear) {
    int x = int(std::floor(tame(u * float(w)))), y = int(std::floor(tame(v * float(h))));
    int ax = address(x, w, au), ay = address(y, h, av);
    if (ax < 0 || ay < 0) ax = ay = -1;
    texel(im, ax, ay, alpha, rgb, border, out);
    return;
  }
  float fu = tame(u * float(w) - 0.5f), fv = tame(v * float(h) - 0.5f);
  float x0f = std::floor(fu), y0f = std::floor(fv);
  float a = fu - x0f, b = fv - y0f;
  int x0 = int(x0f), y0 = int(y0f);
  float t[4][4];
  if (x0 >= 0 && y0 >= 0 && x0 + 1 < w && y0 + 1 < h && is_bgra8_format(im.format)) {  // the common case
    const uint32_t *p = &im.color[size_t(y0) * im.width + x0];
    uint32_t q[4] = {p[0], p[1], p[im.width], p[im.width + 1]};
    for (int i = 0; i < 4; ++i) {
      t[i][0] = rgb[(q[i] >> 16) & 255];
      t[i][1] = rgb[(q[i] >> 8) & 255];
      t[i][2] = rgb[q[i] & 255];
      t[i][3] = alpha ? kUnorm.v[q[i] >> 24] : 1.0f;
    }
  } else {
    int xs[2] = {address(x0, w, au), address(x0 + 1, w, au)};
    int ys[2] = {address(y0, h, av), address(y0 + 1, h, av)};
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i) {
        int x = xs[i], y = ys[j];
        if (x < 0 || y < 0) x = y = -1;
        texel(im, x, y, alpha, rgb, border, t[j * 2 + i]);
      }
  }
  for (int c = 0; c < 4; ++c) {
    float top = t[0][c] + (t[1][c] - t[0][c]) * a;
    float bottom = t[2][c] + (t[3][c] - t[2][c]) * a;
    out[c] = top + (bottom - top) * b;
  }
}

// A mip level position kept within the texture's levels, whatever the derivatives were.
inline float clamp_level(float level, unsigned last) {
  if (!(level == level)) return 0.0f;
  return std::clamp(level, 0.0f, float(last));
}

// D3DSAMP_MIPMAPLODBIAS as the float it holds; 0 for a NaN.
inline float lod_bias(const DWORD *st) {
  float bias;
  const DWORD bits = st[D3DSAMP_MIPMAPLODBIAS];
  std::memcpy(&bias, &bits, 4);
  return bias == bias ? bias : 0.0f;
}

// The largest level a draw may use. With mip filtering the larger of
// MAXMIPLEVEL and the texture's SetLOD; without it, the SetLOD level alone.
inline unsigned base_level(const BaseTexture &t, const DWORD *st) {
  DWORD level = t.lod();
  if (st[D3DSAMP_MIPFILTER] != D3DTEXF_NONE) level = std::max<DWORD>(level, st[D3DSAMP_MAXMIPLEVEL]);
  return std::min<unsigned>(level, t.level_count() - 1);
}

// One sample through the mip chain at the level of detail `lod`:
// read(level, linear, out) samples one level with a point or linear filter.
template <class ReadLevel>
void filter_levels(const BaseTexture &t, const DWORD *st, float lod, const ReadLevel &read, float out[4]) {
  lod += lod_bias(st);
  const DWORD mag = st[D3DSAMP_MAGFILTER], min = st[D3DSAMP_MINFILTER], mip = st[D3DSAMP_MIPFILTER];
  const unsigned last = t.level_count() - 1;
  unsigned base = base_level(t, st);
  if (!(lod > 0.0f) || mip == D3DTEXF_NONE || base == last) {
    bool linear = lod > 0.0f ? min >= D3DTEXF_LINEAR : mag >= D3DTEXF_LINEAR;
    read(base, linear, out);
    return;
  }
  bool linear = min >= D3DTEXF_LINEAR;
  float level = clamp_level(float(base) + lod, last);
  if (mip == D3DTEXF_POINT) {
    unsigned l = std::min<unsigned>(unsigned(level + 0.5f), last);
    read(l, linear, out);
    return;
  }
  float lf = std::min(level, float(last));
  unsigned l0 = unsigned(lf);
  float frac = lf - float(l0);
  read(l0, linear, out);
  if (frac > 0.0f && l0 < last) {
    float next[4];
    read(l0 + 1, linear, next);
    for (int c = 0; c < 4; ++c) out[c] += (next[c] - out[c]) * frac;
  }
}

// Each lane's level of detail: from its quad's rho^2 (squared texels per
// pixel), plus the lane's bias for texldb, or the lane's own level for texldl.
void lane_lods(const shader::SampleArgs &a, const float rho2[2], float *lod) {
  for (unsigned q = 0; q < 2; ++q) {
    float v = rho2[q] > 0.0f ? 0.5f * std::log2(rho2[q]) : -128.0f;
    for (unsigned l = 4 * q; l < 4 * q + 4; ++l) {
      lod[l] = v;
      if (a.mode == shader::SampleMode::lod) lod[l] = a.lod ? a.lod[l] : 0.0f;
      else if (a.mode == shader::SampleMode::bias && a.lod) lod[l] += a.lod[l];
    }
  }
}

// ---- Cube maps ----------------------------------------------------------------------------------
// (u, v) on `face` of the direction (x, y, z): the face's two other axes
// divided by its own, (sc / ma + 1) / 2 and (tc / ma + 1) / 2, with sc and tc
// as the faces lie (+x: -z, -y; -x: z, -y; +y: x, z; -y: x, -z; +z: x, -y;
// -z: -x, -y). False when the direction does not point into the face.
inline bool face_coordinates(unsigned face, float x, float y, float z, float *u, float *v) {
  float sc, tc, ma;
  switch (face) {
    case D3DCUBEMAP_FACE_POSITIVE_X: sc = -z, tc = -y, ma = x; break;
    case D3DCUBEMAP_FACE_NEGATIVE_X: sc = z, tc = -y, ma = -x; break;
    case D3DCUBEMAP_FACE_POSITIVE_Y: sc = x, tc = z, ma = y; break;
    case D3DCUBEMAP_FACE_NEGATIVE_Y: sc = x, tc = -z, ma = -y; break;
    case D3DCUBEMAP_FACE_POSITIVE_Z: sc = x, tc = -y, ma = z; break;
    default: sc = -x, tc = -y, ma = -z; break;
  }
  if (!(ma > 0.0f)) {
    *u = *v = 0.5f;
    return false;
  }
  // Within the face whatever the numbers (an infinite direction, a tie of two
  // infinities); the face is clamped at its edges anyway.
  auto within = [](float f) { return f == f ? std::clamp(f, 0.0f, 1.0f) : 0.5f; };
  *u = within(0.5f * (sc / ma) + 0.5f);
  *v = within(0.5f * (tc / ma) + 0.5f);
  return true;
}

// cube_face, inlined where the sampler reads.
inline CubeFace pick_face(float x, float y, float z) {
  const float ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
  unsigned face;
  if (az >= ax && az >= ay) face = z < 0.0f ? D3DCUBEMAP_FACE_NEGATIVE_Z : D3DCUBEMAP_FACE_POSITIVE_Z;
  else if (ay >= ax) face = y < 0.0f ? D3DCUBEMAP_FACE_NEGATIVE_Y : D3DCUBEMAP_FACE_POSITIVE_Y;
  else face = x < 0.0f ? D3DCUBEMAP_FACE_NEGATIVE_X : D3DCUBEMAP_FACE_POSITIVE_X;
  CubeFace f{face, 0.5f, 0.5f};
  face_coordinates(face, x, y, z, &f.u, &f.v);
  return f;
}

// Cube faces are clamped at their edges whatever the sampler's address modes;
// they convert from sRGB as the sampler says.
struct FaceStates {
  DWORD st[kSamplerStates] = {};
  explicit FaceStates(DWORD srgb) {
    st[D3DSAMP_ADDRESSU] = st[D3DSAMP_ADDRESSV] = D3DTADDRESS_CLAMP;
    st[D3DSAMP_SRGBTEXTURE] = srgb;
  }
};
const FaceStates kFace(FALSE), kSrgbFace(TRUE);

// rho^2 of each quad of a cube map: the derivatives of (u, v) on the face of
// the quad's first lane, in texels of the largest level.
void cube_rho2(const BaseTexture &t, const shader::SampleArgs &a, float rho2[2]) {
  using shader::kLanes;
  rho2[0] = rho2[1] = 0.0f;
  if (a.mode == shader::SampleMode::lod || !a.ddx || !a.ddy) return;
  const float size = float(t.level(0).width);
  for (unsigned q = 0; q < 2; ++q) {
    const unsigned l = 4 * q;
    const float x = a.coord[l], y = a.coord[kLanes + l], z = a.coord[2 * kLanes + l];
    const CubeFace f = pick_face(x, y, z);
    float ux = 0, vx = 0, uy = 0, vy = 0;  // the second pair stays unset when the first leaves the face
    const bool inside =
        face_coordinates(f.face, x + a.ddx[l], y + a.ddx[kLanes + l], z + a.ddx[2 * kLanes + l], &ux, &vx) &&
        face_coordinates(f.face, x + a.ddy[l], y + a.ddy[kLanes + l], z + a.ddy[2 * kLanes + l], &uy, &vy);
    const float dux = (ux - f.u) * size, dvx = (vx - f.v) * size, duy = (uy - f.u) * size, dvy = (vy - f.v) * size;
    // A neighbour beyond the face's half of space is as far as the map is wide.
    rho2[q] = inside ? std::max(dux * dux + dvx * dvx, duy * duy + dvy * dvy) : size * size;
  }
}

// Whether filter_levels would read one level with one filter in every lane
// that needs a result (no lane between mip levels), and which.
bool one_level(const BaseTexture &t, const DWORD *st, const shader::SampleArgs &a, const float *lod, unsigned *level,
               bool *linear) {
  const float bias = lod_bias(st);
  const unsigned base = base_level(t, st);
  const bool one = st[D3DSAMP_MIPFILTER] == D3DTEXF_NONE || base == t.level_count() - 1;
  int filter = -1;  // the linear flag all lanes share so far
  for (unsigned l = 0; l < shader::kLanes; ++l) {
    if (!(a.lanes >> l & 1)) continue;
    const bool minified = lod[l] + bias > 0.0f;
    if (minified && !one) return false;
    const int lane_linear = (minified ? st[D3DSAMP_MINFILTER] : st[D3DSAMP_MAGFILTER]) >= D3DTEXF_LINEAR;
    if (filter >= 0 && filter != lane_linear) return false;
    filter = lane_linear;
  }
  *level = base;
  *linear = filter > 0;
  return true;
}

// A block of cube map reads at one level with one filter, lane by lane
// without calls: the arithmetic of sample_level on a clamped face.
MG_CLONES void sample_cube_block(const BaseTexture &t, unsigned level, bool linear, const float *rgb,
                                 const shader::SampleArgs &a) {
  using shader::kLanes;
  const bool alpha = format_has_alpha(t.format());
  const float shift = linear ? 0.5f : 0.0f;
  for (unsigned l = 0; l < kLanes; ++l) {
    if (!(a.lanes >> l & 1)) continue;
    const CubeFace f = pick_face(a.coord[l], a.coord[kLanes + l], a.coord[2 * kLanes + l]);
    const Image &im = t.level(level, f.face);
    const int e = int(im.width);
    const float fu = tame(f.u * float(e) - shift), fv = tame(f.v * float(e) - shift);
    const int x0 = floor_int(fu), y0 = floor_int(fv);
    const float wa = fu - float(x0), wb = fv - float(y0);
    const int xs[2] = {std::clamp(x0, 0, e - 1), std::clamp(x0 + 1, 0, e - 1)};
    const int ys[2] = {std::clamp(y0, 0, e - 1), std::clamp(y0 + 1, 0, e - 1)};
    float tap[4][4];
    for (int j = 0; j < (linear ? 2 : 1); ++j)
      for (int i = 0; i < (linear ? 2 : 1); ++i) {
        const uint32_t p = im.color[size_t(ys[j]) * im.width + size_t(xs[i])];
        float *c = tap[j * 2 + i];
        c[0] = rgb[(p >> 16) & 255], c[1] = rgb[(p >> 8) & 255], c[2] = rgb[p & 255];
        c[3] = alpha ? kUnorm.v[p >> 24] : 1.0f;
      }
    for (int c = 0; c < 4; ++c) {
      if (!linear) {
        a.out[c * kLanes + l] = tap[0][c];
        continue;
      }
      const float top = tap[0][c] + (tap[1][c] - tap[0][c]) * wa;
      const float bottom = tap[2][c] + (tap[3][c] - tap[2][c]) * wa;
      a.out[c * kLanes + l] = top + (bottom - top) * wb;
    }
  }
}

void sample_cube(const BaseTexture &t, const DWORD *st, const shader::SampleArgs &a) {
  using shader::kLanes;
  float rho2[2], lod[kLanes];
  cube_rho2(t, a, rho2);
  lane_lods(a, rho2, lod);
  const DWORD *face_st = st[D3DSAMP_SRGBTEXTURE] ? kSrgbFace.st : kFace.st;
  unsigned level;
  bool linear;
  if (is_bgra8_format(t.format()) && one_level(t, st, a, lod, &level, &linear))
    return sample_cube_block(t, level, linear, color_codes(t.level(0), face_st), a);
  const float no_border[4] = {};
  for (unsigned l = 0; l < kLanes; ++l) {
    if (!(a.lanes >> l & 1)) continue;
    const CubeFace f = pick_face(a.coord[l], a.coord[kLanes + l], a.coord[2 * kLanes + l]);
    float rgba[4];
    filter_levels(t, st, lod[l], [&](unsigned level, bool linear, float *o) {
      sample_level(t.level(level, f.face), face_st, linear, f.u, f.v, no_border, o);
    }, rgba);
    for (int c = 0; c < 4; ++c) a.out[c * kLanes + l] = rgba[c];
  }
}

// ---- Volume textures ----------------------------------------------------------------------------
// One level of a volume at (u, v, w): the texel of floor(u * W), floor(v * H),
// floor(w * D), or the eight around (u * W - 0.5, ...) weighted along x, then
// y, then z; ADDRESSU, V and W place the taps outside.
void sample_volume_level(const Image &im, const DWORD *st, bool linear, const float *uvw, const float *border,
                         float *out) {
  const int size[3] = {int(im.width), int(im.height), int(im.slices)};
  const DWORD mode[3] = {st[D3DSAMP_ADDRESSU], st[D3DSAMP_ADDRESSV], st[D3DSAMP_ADDRESSW]};
  const bool alpha = format_has_alpha(im.format);
  const float *rgb = color_codes(im, st);
  const float shift = linear ? 0.5f : 0.0f;
  int first[3];
  float frac[3];
  for (int k = 0; k < 3; ++k) {
    const float f = tame(uvw[k] * float(size[k]) - shift), whole = std::floor(f);
    first[k] = int(whole);
    frac[k] = f - whole;
  }
  const int taps = linear ? 2 : 1;
  float t[8][4];
  for (int dz = 0; dz < taps; ++dz)
    for (int dy = 0; dy < taps; ++dy)
      for (int dx = 0; dx < taps; ++dx) {
        const int x = address(first[0] + dx, size[0], mode[0]), y = address(first[1] + dy, size[1], mode[1]),
                  z = address(first[2] + dz, size[2], mode[2]);
        float *tap = t[dz * 4 + dy * 2 + dx];
        if (x < 0 || y < 0 || z < 0) std::memcpy(tap, border, 4 * sizeof(float));
        else texel_at(im, (size_t(z) * im.height + size_t(y)) * im.width + size_t(x), alpha, rgb, tap);
      }
  if (!linear) {
    std::memcpy(out, t[0], 4 * sizeof(float));
    return;
  }
  for (int c = 0; c < 4; ++c) {
    float rows[4];
    for (int r = 0; r < 4; ++r) rows[r] = t[2 * r][c] + (t[2 * r + 1][c] - t[2 * r][c]) * frac[0];
    const float near_slice = rows[0] + (rows[1] - rows[0]) * frac[1];
    const float far_slice = rows[2] + (rows[3] - rows[2]) * frac[1];
    out[c] = near_slice + (far_slice - near_slice) * frac[2];
  }
}

// rho^2 of each quad of a volume: the longer of the two derivative vectors in
// texels of the largest level.
void volume_rho2(const BaseTexture &t, const shader::SampleArgs &a, float rho2[2]) {
  using shader::kLanes;
  rho2[0] = rho2[1] = 0.0f;
  if (a.mode == shader::SampleMode::lod || !a.ddx || !a.ddy) return;
  const Image &top = t.level(0);
  const float size[3] = {float(top.width), float(top.height), float(top.slices)};
  for (unsigned q = 0; q < 2; ++q) {
    float x2 = 0.0f, y2 = 0.0f;
    for (unsigned k = 0; k < 3; ++k) {
      const float dx = a.ddx[k * kLanes + 4 * q] * size[k], dy = a.ddy[k * kLanes + 4 * q] * size[k];
      x2 += dx * dx;
      y2 += dy * dy;
    }
    rho2[q] = std::max(x2, y2);
  }
}

// A block of volume reads at one level with one filter, lane by lane without
// calls: the arithmetic of sample_volume_level where every tap of the lane
// lies inside the level, sample_volume_level itself elsewhere.
MG_CLONES void sample_volume_block(const Image &im, const DWORD *st, bool linear, const float *border,
                                   const shader::SampleArgs &a) {
  using shader::kLanes;
  const int size[3] = {int(im.width), int(im.height), int(im.slices)};
  const bool alpha = format_has_alpha(im.format);
  const float *rgb = color_codes(im, st);
  const float shift = linear ? 0.5f : 0.0f;
  const int taps = linear ? 2 : 1;
  const size_t row = im.width, slice = size_t(im.width) * im.height;
  for (unsigned l = 0; l < kLanes; ++l) {
    if (!(a.lanes >> l & 1)) continue;
    const float uvw[3] = {a.coord[l], a.coord[kLanes + l], a.coord[2 * kLanes + l]};
    int first[3];
    float frac[3];
    bool inside = true;
    for (int k = 0; k < 3; ++k) {
      const float f = tame(uvw[k] * float(size[k]) - shift);
      first[k] = floor_int(f);
      frac[k] = f - float(first[k]);
      inside &= first[k] >= 0 && first[k] + taps <= size[k];
    }
    float rgba[4];
    if (!inside) {
      sample_volume_level(im, st, linear, uvw, border, rgba);
    } else {
      float t[8][4];
      const uint32_t *p0 = im.color.data() + size_t(first[2]) * slice + size_t(first[1]) * row + size_t(first[0]);
      for (int dz = 0; dz < taps; ++dz)
        for (int dy = 0; dy < taps; ++dy)
          for (int dx = 0; dx < taps; ++dx) {
            const uint32_t p = p0[size_t(dz) * slice + size_t(dy) * row + size_t(dx)];
            float *c = t[dz * 4 + dy * 2 + dx];
            c[0] = rgb[(p >> 16) & 255], c[1] = rgb[(p >> 8) & 255], c[2] = rgb[p & 255];
            c[3] = alpha ? kUnorm.v[p >> 24] : 1.0f;
          }
      for (int c = 0; c < 4; ++c) {
        if (!linear) {
          rgba[c] = t[0][c];
          continue;
        }
        float rows[4];
        for (int r = 0; r < 4; ++r) rows[r] = t[2 * r][c] + (t[2 * r + 1][c] - t[2 * r][c]) * frac[0];
        const float near_slice = rows[0] + (rows[1] - rows[0]) * frac[1];
        const float far_slice = rows[2] + (rows[3] - rows[2]) * frac[1];
        rgba[c] = near_slice + (far_slice - near_slice) * frac[2];
      }
    }
    for (int c = 0; c < 4; ++c) a.out[c * kLanes + l] = rgba[c];
  }
}

void sample_volume(const BaseTexture &t, const DWORD *st, const shader::SampleArgs &a) {
  using shader::kLanes;
  float rho2[2], lod[kLanes], border[4];
  volume_rho2(t, a, rho2);
  lane_lods(a, rho2, lod);
  border_color(st, border);
  unsigned level;
  bool linear;
  if (is_bgra8_format(t.format()) && one_level(t, st, a, lod, &level, &linear))
    return sample_volume_block(t.level(level), st, linear, border, a);
  for (unsigned l = 0; l < kLanes; ++l) {
    if (!(a.lanes >> l & 1)) continue;
    const float uvw[3] = {a.coord[l], a.coord[kLanes + l], a.coord[2 * kLanes + l]};
    float rgba[4];
    filter_levels(t, st, lod[l], [&](unsigned level, bool linear, float *o) {
      sample_volume_level(t.level(level), st, linear, uvw, border, o);
    }, rgba);
    for (int c = 0; c < 4; ++c) a.out[c * kLanes + l] = rgba[c];
  }
}

}  // namespace

CubeFace cube_face(float x, float y, float z) { return pick_face(x, y, z); }

void sample_one(const BaseTexture &t, const DWORD *st, float u, float v, float lod, float out[4]) {
  float border[4];
  border_color(st, border);
  filter_levels(t, st, lod, [&](unsigned level, bool linear, float *o) {
    sample_level(t.level(level), st, linear, u, v, border, o);
  }, out);
}

#if defined(__x86_64__)
const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

// The whole block at one level with one filter, lane by lane in loops the
// compiler can vectorise; texels are gathered one by one.
MG_CLONES static void sample_block(const Image &im, const DWORD *st, bool linear, const float *coord, float *out) {
  using shader::kLanes;
  if (!im.wide.empty()) {
    // Texels wider than a word: each lane through the one-sample path.
    float border[4], rgba[4];
    border_color(st, border);
    for (unsigned l = 0; l < kLanes; ++l) {
      sample_level(im, st, linear, coord[l], coord[kLanes + l], border, rgba);
      for (int c = 0; c < 4; ++c) out[c * kLanes + l] = rgba[c];
    }
    return;
  }
  // Formats other than the 8-bit ones decode through the format table.
  const FormatInfo *decoded = is_bgra8_format(im.format) ? nullptr : format_info(im.format);
  const bool srgb = color_codes(im, st) == kSrgb.v;
#if defined(__x86_64__)
  if (kHasAvx2 && !decoded && !srgb) {
    if (shader::read_direct_texture(direct_view(im, st, linear), coord, out)) return;
  }
#endif
  const int w = int(im.width), h = int(im.height);
  const bool alpha = format_has_alpha(im.format);
  const DWORD au = st[D3DSAMP_ADDRESSU], av = st[D3DSAMP_ADDRESSV];
  const float shift = linear ? 0.5f : 0.0f;
  float fu[kLanes], fv[kLanes], a[kLanes], b[kLanes];
  int x0[kLanes], y0[kLanes];
  for (unsigned l = 0; l < kLanes; ++l) {
    fu[l] = tame(coord[l] * float(w) - shift);
    fv[l] = tame(coord[kLanes + l] * float(h) - shift);
  }
  for (unsigned l = 0; l < kLanes; ++l) {
    x0[l] = floor_int(fu[l]);
    y0[l] = floor_int(fv[l]);
  }
  for (unsigned l = 0; l < kLanes; ++l) {
    a[l] = fu[l] - float(x0[l]);
    b[l] = fv[l] - float(y0[l]);
  }
  int lo_x = x0[0], hi_x = x0[0], lo_y = y0[0], hi_y = y0[0];
  for (unsigned l = 1; l < kLanes; ++l) {
    lo_x = std::min(lo_x, x0[l]);
    hi_x = std::max(hi_x, x0[l]);
    lo_y = std::min(lo_y, y0[l]);
    hi_y = std::max(hi_y, y0[l]);
  }
  const int taps = linear ? 2 : 1;
  uint32_t bits[4][kLanes];
  bool border_tap[4][kLanes] = {};
  bool any_border = false;
  const uint32_t *texels = im.color.data();
  if (lo_x >= 0 && lo_y >= 0 && hi_x + taps <= w && hi_y + taps <= h) {  // every tap inside: no addressing
    for (unsigned l = 0; l < kLanes; ++l) {
      const uint32_t *p = texels + size_t(y0[l]) * im.width + x0[l];
      bits[0][l] = p[0];
      if (linear) {
        bits[1][l] = p[1];
        bits[2][l] = p[im.width];
        bits[3][l] = p[im.width + 1];
      }
    }
  } else {
    for (unsigned l = 0; l < kLanes; ++l)
      for (int j = 0; j < taps; ++j)
        for (int i = 0; i < taps; ++i) {
          int x = address(x0[l] + i, w, au), y = address(y0[l] + j, h, av);
          int slot = j * 2 + i;
          if (x < 0 || y < 0) {
            border_tap[slot][l] = any_border = true;
            bits[slot][l] = 0;
          } else {
            bits[slot][l] = texels[size_t(y) * im.width + x];
          }
        }
  }
  float tc[4][4][kLanes];  // tap, channel, lane
  const float k = 1.0f / 255.0f;
  for (int tap = 0; tap < (linear ? 4 : 1) && decoded; ++tap)
    for (unsigned l = 0; l < kLanes; ++l) {
      float t[4];
      decode_texel(*decoded, bits[tap][l], t);
      for (int c = 0; c < 4; ++c) tc[tap][c][l] = t[c];
    }
  for (int tap = 0; tap < (linear ? 4 : 1) && srgb; ++tap)
    for (unsigned l = 0; l < kLanes; ++l) {
      const uint32_t p = bits[tap][l];
      tc[tap][0][l] = kSrgb.v[(p >> 16) & 255];
      tc[tap][1][l] = kSrgb.v[(p >> 8) & 255];
      tc[tap][2][l] = kSrgb.v[p & 255];
      tc[tap][3][l] = alpha ? float(int(p >> 24)) * k : 1.0f;
    }
  for (int tap = 0; tap < (linear ? 4 : 1) && !decoded && !srgb; ++tap) {
    const uint32_t *p = bits[tap];
    for (unsigned l = 0; l < kLanes; ++l) tc[tap][0][l] = float(int((p[l] >> 16) & 255)) * k;
    for (unsigned l = 0; l < kLanes; ++l) tc[tap][1][l] = float(int((p[l] >> 8) & 255)) * k;
    for (unsigned l = 0; l < kLanes; ++l) tc[tap][2][l] = float(int(p[l] & 255)) * k;
    if (alpha) {
      for (unsigned l = 0; l < kLanes; ++l) tc[tap][3][l] = float(int(p[l] >> 24)) * k;
    } else {
      for (unsigned l = 0; l < kLanes; ++l) tc[tap][3][l] = 1.0f;
    }
  }
  if (any_border) {
    float border[4];
    border_color(st, border);
    for (int tap = 0; tap < 4; ++tap)
      for (unsigned l = 0; l < kLanes; ++l)
        if (border_tap[tap][l])
          for (int c = 0; c < 4; ++c) tc[tap][c][l] = border[c];
  }
  if (!linear) {
    std::memcpy(out, tc[0], sizeof tc[0]);
    return;
  }
  for (int c = 0; c < 4; ++c)
    for (unsigned l = 0; l < kLanes; ++l) {
      float top = tc[0][c][l] + (tc[1][c][l] - tc[0][c][l]) * a[l];
      float bottom = tc[2][c][l] + (tc[3][c][l] - tc[2][c][l]) * a[l];
      out[c * kLanes + l] = top + (bottom - top) * b[l];
    }
}

shader::DirectTexture direct_texture(const BaseTexture *t, const DWORD *st, shader::DirectTexture *levels) {
  shader::DirectTexture d;
  if (!t || t->type() != D3DRTYPE_TEXTURE) return d;
  const bool mag_linear = st[D3DSAMP_MAGFILTER] >= D3DTEXF_LINEAR, min_linear = st[D3DSAMP_MINFILTER] >= D3DTEXF_LINEAR;
  const bool one_level = t->level_count() == 1;
  if (one_level && mag_linear != min_linear) return d;
  uint32_t by_quads = 0;
  if (!one_level) {
    // A plain texld reads the first level a draw may use, with the
    // magnification filter where both quads of a block are magnified, and,
    // without mip filtering, with the minification filter where both are
    // minified, as sample_textures does when no bias moves the level of detail.
    if (lod_bias(st) != 0.0f) return d;
    by_quads = st[D3DSAMP_MIPFILTER] == D3DTEXF_NONE && mag_linear == min_linear ? 2 : 1;
  }
  const Image &im = t->level(one_level ? 0 : base_level(*t, st));
  // sRGB texels convert through the block sampler's table.
  if (!is_bgra8_format(im.format) || color_codes(im, st) == kSrgb.v || im.color.size() != size_t(im.width) * im.height || !im.width || !im.height) return d;
  d = direct_view(im, st, mag_linear);
  d.by_quads = by_quads;
  d.top_fwidth = float(t->level(0).width);
  d.top_fheight = float(t->level(0).height);
  // Minified blocks between mip levels, each level read with the
  // minification filter (sample_textures' per-quad levels).
  const DWORD mip = st[D3DSAMP_MIPFILTER];
  if (levels && by_quads == 1 && (mip == D3DTEXF_POINT || mip == D3DTEXF_LINEAR) &&
      t->level_count() <= shader::kDirectLevels) {
    for (unsigned l = 0; l < t->level_count(); ++l) {
      const Image &level = t->level(l);
      if (level.color.size() != size_t(level.width) * level.height || !level.width || !level.height) return d;
      levels[l] = direct_view(level, st, min_linear);
    }
    d.levels = levels;
    d.level_count = t->level_count();
    d.first_level = base_level(*t, st);
    d.mip_linear = mip == D3DTEXF_LINEAR;
  }
  return d;
}

void vertex_sampler_set(const DeviceState &s, SamplerSet &set) {
  for (unsigned i = 0; i < kVertexSamplers; ++i) {
    set.texture[i] = s.textures[kVertexSamplerSlot + i];
    std::memcpy(set.state[i], s.sampler[kVertexSamplerSlot + i], sizeof s.sampler[0]);
  }
}

void sample_textures(void *user, const shader::SampleArgs &a) {
  const SamplerSet &set = *static_cast<const SamplerSet *>(user);
  using shader::kLanes;
  const BaseTexture *t = a.sampler < kSamplers ? set.texture[a.sampler] : nullptr;
  if (!t) {
    for (unsigned l = 0; l < kLanes; ++l) {
      a.out[l] = a.out[kLanes + l] = a.out[2 * kLanes + l] = 0.0f;
      a.out[3 * kLanes + l] = 1.0f;
    }
    return;
  }
  const DWORD *st = set.state[a.sampler];
  if (t->type() == D3DRTYPE_CUBETEXTURE) return sample_cube(*t, st, a);
  if (t->type() == D3DRTYPE_VOLUMETEXTURE) return sample_volume(*t, st, a);
  const DWORD mip = st[D3DSAMP_MIPFILTER];
  const unsigned last = t->level_count() - 1;
  // One level sampled with one filter whether it is magnified or minified: the
  // level of detail cannot change the result, so it is not computed.
  const bool mag_linear = st[D3DSAMP_MAGFILTER] >= D3DTEXF_LINEAR, min_linear = st[D3DSAMP_MINFILTER] >= D3DTEXF_LINEAR;
  if (last == 0 && mag_linear == min_linear) {
    sample_block(t->level(0), st, mag_linear, a.coord, a.out);
    return;
  }
  const float bias = lod_bias(st);
  // Level of detail: per lane for texldl, else per 2x2 quad from its derivatives
  // (rho^2, the squared texels per pixel, decides magnification without a log).
  const Image &base = t->level(0);
  float rho2[2] = {0.0f, 0.0f};
  if (a.mode != shader::SampleMode::lod && a.ddx && a.ddy) {
    float w = float(base.width), h = float(base.height);
    for (unsigned q = 0; q < 2; ++q) {
      unsigned l = 4 * q;
      float dux = a.ddx[l] * w, dvx = a.ddx[kLanes + l] * h;
      float duy = a.ddy[l] * w, dvy = a.ddy[kLanes + l] * h;
      rho2[q] = std::max(dux * dux + dvx * dvx, duy * duy + dvy * dvy);
    }
  }
  if (a.mode == shader::SampleMode::implicit && bias == 0.0f) {
    bool mag0 = !(rho2[0] > 1.0f), mag1 = !(rho2[1] > 1.0f);
    bool one_level = mip == D3DTEXF_NONE || last == 0;
    if ((mag0 && mag1) || (!mag0 && !mag1 && one_level)) {
      unsigned level = base_level(*t, st);
      bool linear = (mag0 ? st[D3DSAMP_MAGFILTER] : st[D3DSAMP_MINFILTER]) >= D3DTEXF_LINEAR;
      sample_block(t->level(level), st, linear, a.coord, a.out);
      return;
    }
  }
  float lod[kLanes];
  lane_lods(a, rho2, lod);
  bool all_mag = true, all_min = true;
  for (unsigned l = 0; l < kLanes; ++l) {
    bool mag = !(lod[l] + bias > 0.0f);
    all_mag &= mag;
    all_min &= !mag;
  }
  if ((all_mag || (all_min && (mip == D3DTEXF_NONE || last == 0)))) {
    unsigned level = base_level(*t, st);
    bool linear = (all_mag ? st[D3DSAMP_MAGFILTER] : st[D3DSAMP_MINFILTER]) >= D3DTEXF_LINEAR;
    sample_block(t->level(level), st, linear, a.coord, a.out);
    return;
  }
  if (a.mode != shader::SampleMode::lod && all_min && (mip == D3DTEXF_POINT || mip == D3DTEXF_LINEAR)) {
    // Minification between mip levels, the level chosen per quad: sample each
    // level that a quad needs over the block and keep each quad's lanes.
    const unsigned first = base_level(*t, st);
    const bool linear = st[D3DSAMP_MINFILTER] >= D3DTEXF_LINEAR;
    unsigned lo[2];
    float frac[2];
    for (unsigned q = 0; q < 2; ++q) {
      float level = clamp_level(float(first) + lod[4 * q] + bias, last);
      if (mip == D3DTEXF_POINT) {
        lo[q] = std::min<unsigned>(unsigned(level + 0.5f), last);
        frac[q] = 0.0f;
      } else {
        lo[q] = unsigned(level);
        frac[q] = lo[q] < last ? level - float(lo[q]) : 0.0f;
      }
    }
    float near_level[4 * kLanes], far_level[4 * kLanes], tmp[4 * kLanes];
    unsigned done[4];
    unsigned n_done = 0;
    auto take = [&](unsigned level) {
      for (unsigned i = 0; i < n_done; ++i)
        if (done[i] == level) return;
      done[n_done++] = level;
      sample_block(t->level(level), st, linear, a.coord, tmp);
      for (unsigned q = 0; q < 2; ++q) {
        const bool is_near = lo[q] == level, is_far = frac[q] > 0.0f && lo[q] + 1 == level;
        for (int ch = 0; ch < 4; ++ch) {
          const float *quad = &tmp[ch * kLanes + 4 * q];
          if (is_near) std::memcpy(&near_level[ch * kLanes + 4 * q], quad, 4 * sizeof(float));
          if (is_far) std::memcpy(&far_level[ch * kLanes + 4 * q], quad, 4 * sizeof(float));
        }
      }
    };
    for (unsigned q = 0; q < 2; ++q) {
      take(lo[q]);
      if (frac[q] > 0.0f) take(lo[q] + 1);
    }
    for (unsigned q = 0; q < 2; ++q)
      for (int ch = 0; ch < 4; ++ch) {
        float *o = &a.out[ch * kLanes + 4 * q];
        const float *n = &near_level[ch * kLanes + 4 * q], *fl = &far_level[ch * kLanes + 4 * q];
        if (frac[q] > 0.0f) {
          for (unsigned l = 0; l < 4; ++l) o[l] = n[l] + (fl[l] - n[l]) * frac[q];
        } else {
          std::memcpy(o, n, 4 * sizeof(float));
        }
      }
    return;
  }
  for (unsigned l = 0; l < kLanes; ++l) {
    if (!(a.lanes >> l & 1)) continue;
    float rgba[4];
    sample_one(*t, st, a.coord[l], a.coord[kLanes + l], lod[l], rgba);
    for (int c = 0; c < 4; ++c) a.out[c * kLanes + l] = rgba[c];
  }
}

}  // namespace mg::d3d9
