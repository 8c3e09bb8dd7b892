// The block read of a DirectTexture with AVX2 gathers, shared by the device's
// sampler (its block path) and native programs (which call it in place of the
// sampler callback), so that both read a texel the same way.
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

// Levels of at least this many texels (256 KiB) are far larger than the
// first-level cache, and the larger ones leave the others between one frame's
// reads and the next: a minified read of one meets most of its texels further
// out, and a block waits for them.
constexpr int32_t kPrefetchedTexels = 1 << 16;

// Asks for the texels that the block two pixel rows down reads (each lane's
// first tap, found from the block's own step between its two rows), where the
// level is that large. The device shades a triangle's blocks row
// of blocks by row of blocks, so the block below comes some blocks later, and
// its texels, in rows of the level that this block does not touch when
// minified, arrive meanwhile. A prefetch changes no result; the indices are
// kept within the level all the same.
__attribute__((target("avx2"))) inline void prefetch_block_below(const DirectTexture &im, __m256 fu, __m256 fv) {
  if (im.width * im.height < kPrefetchedTexels) return;
  // Each quad's row 1 (lanes 2, 3) minus its row 0 (lanes 0, 1), for both rows.
  const __m256 du = _mm256_sub_ps(_mm256_permute_ps(fu, 0xEE), _mm256_permute_ps(fu, 0x44));
  const __m256 dv = _mm256_sub_ps(_mm256_permute_ps(fv, 0xEE), _mm256_permute_ps(fv, 0x44));
  const __m256 two = _mm256_set1_ps(2.0f);
  const __m256 u = _mm256_add_ps(fu, _mm256_mul_ps(du, two)), v = _mm256_add_ps(fv, _mm256_mul_ps(dv, two));
  const __m256i zero = _mm256_setzero_si256();
  // NaN and huge: INT_MIN, clamped to 0.
  const __m256i x = _mm256_min_epi32(_mm256_max_epi32(_mm256_cvttps_epi32(_mm256_floor_ps(u)), zero),
                                     _mm256_set1_epi32(im.width - 1));
  const __m256i y = _mm256_min_epi32(_mm256_max_epi32(_mm256_cvttps_epi32(_mm256_floor_ps(v)), zero),
                                     _mm256_set1_epi32(im.height - 1));
  alignas(32) int32_t at[kLanes];
  _mm256_store_si256(reinterpret_cast<__m256i *>(at), _mm256_add_epi32(_mm256_mullo_epi32(y, _mm256_set1_epi32(im.width)), x));
  for (unsigned l = 0; l < kLanes; ++l) _mm_prefetch(reinterpret_cast<const char *>(im.texels + at[l]), _MM_HINT_T0);
}

// The texels at eight indices by eight loads rather than a gather: the gather
// is microcoded on AMD's cores, and there slower than the loads it stands for.
__attribute__((target("avx2"))) inline __m256i load_texels(const int *base, __m256i at) {
  alignas(32) int32_t i[kLanes];
  _mm256_store_si256(reinterpret_cast<__m256i *>(i), at);
  return _mm256_setr_epi32(base[i[0]], base[i[1]], base[i[2]], base[i[3]], base[i[4]], base[i[5]], base[i[6]],
                           base[i[7]]);
}

}  // namespace

__attribute__((target("avx2"))) bool read_direct_texture(const DirectTexture &im, const float *coord, float *out) {
  const bool linear = im.linear, clamped = im.clamped;
  const __m256 w = _mm256_set1_ps(im.fwidth), h = _mm256_set1_ps(im.fheight);
  const __m256 shift = _mm256_set1_ps(linear ? 0.5f : 0.0f);
  const __m256 fu = _mm256_sub_ps(_mm256_mul_ps(_mm256_loadu_ps(coord), w), shift);
  const __m256 fv = _mm256_sub_ps(_mm256_mul_ps(_mm256_loadu_ps(coord + kLanes), h), shift);
  const __m256 xf = _mm256_floor_ps(fu), yf = _mm256_floor_ps(fv);
  const __m256i xi = _mm256_cvttps_epi32(xf), yi = _mm256_cvttps_epi32(yf);  // NaN and huge: INT_MIN
  const int taps = linear ? 1 : 0;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i max_x = _mm256_set1_epi32(im.width - 1 - taps), max_y = _mm256_set1_epi32(im.height - 1 - taps);
  __m256i outside = _mm256_or_si256(_mm256_cmpgt_epi32(zero, xi), _mm256_cmpgt_epi32(xi, max_x));
  outside = _mm256_or_si256(outside, _mm256_or_si256(_mm256_cmpgt_epi32(zero, yi), _mm256_cmpgt_epi32(yi, max_y)));
  const __m256i width = _mm256_set1_epi32(im.width);
  const int *base = reinterpret_cast<const int *>(im.texels);
  __m256i px[4];
  bool flat = !linear;  // one tap a lane, or four that hold one texel (below)
  if (!_mm256_movemask_epi8(outside)) {
    const __m256i idx = _mm256_add_epi32(_mm256_mullo_epi32(yi, width), xi);
    if (!linear) {
      px[0] = load_texels(base, idx);
      prefetch_block_below(im, fu, fv);
    } else {
      // A row's two taps are neighbours in memory: one 64-bit gather reads both.
      // Lanes 0,1,4,5 go to one gather and 2,3,6,7 to the other, so that one
      // in-lane shuffle puts the left and the right taps back in lane order.
      const __m256i order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
      const __m256i ordered = _mm256_permutevar8x32_epi32(idx, order);
      const __m128i first = _mm256_castsi256_si128(ordered), second = _mm256_extracti128_si256(ordered, 1);
      const __m128i row = _mm_set1_epi32(im.width);
      const auto *pairs = reinterpret_cast<const long long *>(base);
      const __m256 top_a = _mm256_castsi256_ps(_mm256_i32gather_epi64(pairs, first, 4));
      const __m256 top_b = _mm256_castsi256_ps(_mm256_i32gather_epi64(pairs, second, 4));
      const __m256 bottom_a = _mm256_castsi256_ps(_mm256_i32gather_epi64(pairs, _mm_add_epi32(first, row), 4));
      const __m256 bottom_b = _mm256_castsi256_ps(_mm256_i32gather_epi64(pairs, _mm_add_epi32(second, row), 4));
      px[0] = _mm256_castps_si256(_mm256_shuffle_ps(top_a, top_b, 0x88));
      px[1] = _mm256_castps_si256(_mm256_shuffle_ps(top_a, top_b, 0xDD));
      px[2] = _mm256_castps_si256(_mm256_shuffle_ps(bottom_a, bottom_b, 0x88));
      px[3] = _mm256_castps_si256(_mm256_shuffle_ps(bottom_a, bottom_b, 0xDD));
    }
  } else {
    if (!clamped && !im.wrapped) return false;
    const __m256 bound = _mm256_set1_ps(1.0e7f), neg_bound = _mm256_set1_ps(-1.0e7f);
    __m256 tame_ok = _mm256_and_ps(_mm256_cmp_ps(fu, neg_bound, _CMP_GE_OQ), _mm256_cmp_ps(fu, bound, _CMP_LE_OQ));
    tame_ok = _mm256_and_ps(tame_ok, _mm256_cmp_ps(fv, neg_bound, _CMP_GE_OQ));
    tame_ok = _mm256_and_ps(tame_ok, _mm256_cmp_ps(fv, bound, _CMP_LE_OQ));  // false for NaN
    if (_mm256_movemask_ps(tame_ok) != 0xFF) return false;
    // CLAMP: each tap's index kept within the level on its own. WRAP: the
    // index modulo the side, which for a power of two is its low bits, also
    // for negative indices.
    const __m256i last_x = _mm256_set1_epi32(im.width - 1), last_y = _mm256_set1_epi32(im.height - 1);
    const __m256i one = _mm256_set1_epi32(1);
#define MG_CLAMP_TO(v, last) \
  (clamped ? _mm256_min_epi32(_mm256_max_epi32(v, zero), last) : _mm256_and_si256(v, last))
    const __m256i cx0 = MG_CLAMP_TO(xi, last_x), cy0 = MG_CLAMP_TO(yi, last_y);
    const __m256i row0 = _mm256_mullo_epi32(cy0, width);
    px[0] = load_texels(base, _mm256_add_epi32(row0, cx0));
    if (!linear) prefetch_block_below(im, fu, fv);
    if (linear) {
      const __m256i cx1 = MG_CLAMP_TO(_mm256_add_epi32(xi, one), last_x);
      const __m256i row1 = _mm256_mullo_epi32(MG_CLAMP_TO(_mm256_add_epi32(yi, one), last_y), width);
      px[1] = _mm256_i32gather_epi32(base, _mm256_add_epi32(row0, cx1), 4);
      px[2] = _mm256_i32gather_epi32(base, _mm256_add_epi32(row1, cx0), 4);
      px[3] = _mm256_i32gather_epi32(base, _mm256_add_epi32(row1, cx1), 4);
      // Clamped at an edge, a lane's taps repeat a texel, and a rendered
      // image's rim is often one colour: where each lane's four taps hold one
      // texel t, the blends give t itself. t + (t - t) * a is t + (+0 * a), as
      // a and b are finite and at least 0 here, and t is never -0, so the sum
      // is t to the bit. (Inside the level, as a minified mesh texture's
      // reads are, four equal taps are too rare to pay for the test.)
      const __m256i differ = _mm256_or_si256(
          _mm256_xor_si256(px[0], px[1]), _mm256_or_si256(_mm256_xor_si256(px[0], px[2]), _mm256_xor_si256(px[0], px[3])));
      flat = _mm256_testz_si256(differ, differ);
    }
#undef MG_CLAMP_TO
  }
  const __m256 k = _mm256_set1_ps(1.0f / 255.0f);
  const __m256i byte = _mm256_set1_epi32(255);
  const bool alpha = im.alpha;
  const __m256 a = _mm256_sub_ps(fu, xf), b = _mm256_sub_ps(fv, yf);
  const int channels = alpha ? 4 : 3;
  // Red, green, blue, alpha are bytes 2, 1, 0, 3 of an A8R8G8B8 texel: one byte
  // shuffle moves red or green to the bottom of its lane with the rest zeroed.
  const __m256i red = _mm256_setr_epi8(2, -1, -1, -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1, 2, -1, -1, -1, 6,
                                       -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1);
  const __m256i green = _mm256_setr_epi8(1, -1, -1, -1, 5, -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1, 1, -1, -1, -1,
                                         5, -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1);
#define MG_CHANNEL_BYTE(p, c)                       \
  ((c) == 0   ? _mm256_shuffle_epi8(p, red)         \
   : (c) == 1 ? _mm256_shuffle_epi8(p, green)       \
   : (c) == 2 ? _mm256_and_si256(p, byte)           \
              : _mm256_srli_epi32(p, 24))
#define MG_CHANNEL(p, c) _mm256_mul_ps(_mm256_cvtepi32_ps(MG_CHANNEL_BYTE(p, c)), k)
  if (flat) {
#pragma GCC unroll 4
    for (int c = 0; c < channels; ++c) _mm256_storeu_ps(out + c * kLanes, MG_CHANNEL(px[0], c));
  } else {
#pragma GCC unroll 4
    for (int c = 0; c < channels; ++c) {
      __m256 t0 = MG_CHANNEL(px[0], c), t1 = MG_CHANNEL(px[1], c), t2 = MG_CHANNEL(px[2], c), t3 = MG_CHANNEL(px[3], c);
      __m256 top = _mm256_add_ps(t0, _mm256_mul_ps(_mm256_sub_ps(t1, t0), a));
      __m256 bottom = _mm256_add_ps(t2, _mm256_mul_ps(_mm256_sub_ps(t3, t2), a));
      _mm256_storeu_ps(out + c * kLanes, _mm256_add_ps(top, _mm256_mul_ps(_mm256_sub_ps(bottom, top), b)));
    }
  }
#undef MG_CHANNEL
#undef MG_CHANNEL_BYTE
  if (!alpha) _mm256_storeu_ps(out + 3 * kLanes, _mm256_set1_ps(1.0f));
  return true;
}

#else
bool read_direct_texture(const DirectTexture &, const float *, float *) { return false; }
#endif

}  // namespace mg::shader
