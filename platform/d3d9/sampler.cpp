#include "sampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mg::d3d9 {

namespace {

struct ByteToFloat {
  float v[256];
  ByteToFloat() {
    for (int i = 0; i < 256; ++i) v[i] = float(i) / 255.0f;
  }
};
const ByteToFloat kUnorm;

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

// Keeps texel coordinates in int range whatever the input (huge, infinite, NaN).
inline float tame(float x) {
  if (!(x == x)) return 0.0f;
  return std::clamp(x, -1.0e7f, 1.0e7f);
}

inline void texel(const Image &im, int x, int y, bool alpha, const float *border, float *out) {
  if (x < 0 || y < 0) {
    std::memcpy(out, border, 4 * sizeof(float));
    return;
  }
  uint32_t p = im.color[size_t(y) * im.width + x];
  out[0] = kUnorm.v[(p >> 16) & 255];
  out[1] = kUnorm.v[(p >> 8) & 255];
  out[2] = kUnorm.v[p & 255];
  out[3] = alpha ? kUnorm.v[p >> 24] : 1.0f;
}

void sample_level(const Image &im, const DWORD *st, bool linear, float u, float v, const float *border,
                  float *out) {
  const int w = int(im.width), h = int(im.height);
  const bool alpha = format_has_alpha(im.format);
  const DWORD au = st[D3DSAMP_ADDRESSU], av = st[D3DSAMP_ADDRESSV];
  if (!linear) {
    int x = int(std::floor(tame(u * float(w)))), y = int(std::floor(tame(v * float(h))));
    int ax = address(x, w, au), ay = address(y, h, av);
    if (ax < 0 || ay < 0) ax = ay = -1;
    texel(im, ax, ay, alpha, border, out);
    return;
  }
  float fu = tame(u * float(w) - 0.5f), fv = tame(v * float(h) - 0.5f);
  float x0f = std::floor(fu), y0f = std::floor(fv);
  float a = fu - x0f, b = fv - y0f;
  int x0 = int(x0f), y0 = int(y0f);
  int xs[2] = {address(x0, w, au), address(x0 + 1, w, au)};
  int ys[2] = {address(y0, h, av), address(y0 + 1, h, av)};
  float t[4][4];
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) {
      int x = xs[i], y = ys[j];
      if (x < 0 || y < 0) x = y = -1;
      texel(im, x, y, alpha, border, t[j * 2 + i]);
    }
  for (int c = 0; c < 4; ++c) {
    float top = t[0][c] + (t[1][c] - t[0][c]) * a;
    float bottom = t[2][c] + (t[3][c] - t[2][c]) * a;
    out[c] = top + (bottom - top) * b;
  }
}

}  // namespace

void sample_one(const Texture &t, const DWORD *st, float u, float v, float lod, float out[4]) {
  DWORD b = st[D3DSAMP_BORDERCOLOR];
  float border[4] = {kUnorm.v[(b >> 16) & 255], kUnorm.v[(b >> 8) & 255], kUnorm.v[b & 255], kUnorm.v[b >> 24]};
  float bias;
  DWORD bias_bits = st[D3DSAMP_MIPMAPLODBIAS];
  std::memcpy(&bias, &bias_bits, 4);
  if (bias == bias) lod += bias;
  const DWORD mag = st[D3DSAMP_MAGFILTER], min = st[D3DSAMP_MINFILTER], mip = st[D3DSAMP_MIPFILTER];
  const unsigned last = t.level_count() - 1;
  unsigned base = std::min<unsigned>(std::max<DWORD>(st[D3DSAMP_MAXMIPLEVEL], const_cast<Texture &>(t).GetLOD()),
                                     last);
  if (!(lod > 0.0f) || mip == D3DTEXF_NONE || base == last) {
    bool linear = lod > 0.0f ? min >= D3DTEXF_LINEAR : mag >= D3DTEXF_LINEAR;
    sample_level(t.level(base), st, linear, u, v, border, out);
    return;
  }
  bool linear = min >= D3DTEXF_LINEAR;
  float level = float(base) + lod;
  if (mip == D3DTEXF_POINT) {
    unsigned l = std::min<unsigned>(unsigned(std::floor(level + 0.5f)), last);
    sample_level(t.level(l), st, linear, u, v, border, out);
    return;
  }
  float lf = std::min(level, float(last));
  unsigned l0 = unsigned(lf);
  float frac = lf - float(l0);
  sample_level(t.level(l0), st, linear, u, v, border, out);
  if (frac > 0.0f && l0 < last) {
    float next[4];
    sample_level(t.level(l0 + 1), st, linear, u, v, border, next);
    for (int c = 0; c < 4; ++c) out[c] += (next[c] - out[c]) * frac;
  }
}

void sample_textures(void *user, const shader::SampleArgs &a) {
  const SamplerSet &set = *static_cast<const SamplerSet *>(user);
  using shader::kLanes;
  const Texture *t = a.sampler < kSamplers ? set.texture[a.sampler] : nullptr;
  for (unsigned l = 0; l < kLanes; ++l) {
    if (!(a.lanes >> l & 1)) continue;
    float rgba[4] = {0, 0, 0, 1};
    if (t) {
      float u = a.coord[0 * kLanes + l], v = a.coord[1 * kLanes + l];
      float lod = 0.0f;
      if (a.mode == shader::SampleMode::lod) {
        lod = a.lod ? a.lod[l] : 0.0f;
      } else if (a.ddx && a.ddy) {
        const Image &im = t->level(0);
        float w = float(im.width), h = float(im.height);
        float dux = a.ddx[0 * kLanes + l] * w, dvx = a.ddx[1 * kLanes + l] * h;
        float duy = a.ddy[0 * kLanes + l] * w, dvy = a.ddy[1 * kLanes + l] * h;
        float rho2 = std::max(dux * dux + dvx * dvx, duy * duy + dvy * dvy);
        lod = rho2 > 0.0f ? 0.5f * std::log2(rho2) : -128.0f;
        if (a.mode == shader::SampleMode::bias && a.lod) lod += a.lod[l];
      }
      sample_one(*t, set.state[a.sampler], u, v, lod, rgba);
    }
    for (int c = 0; c < 4; ++c) a.out[c * kLanes + l] = rgba[c];
  }
}

}  // namespace mg::d3d9
