// Reading a texture natively, one block of 8 lanes a read, for each filter and
// address mode, with the block's coordinates as the viewer's draws make them:
// magnified (the glow composite: a 133x100 image over 800x600), one to one (the
// blur passes' taps) and scattered (every lane elsewhere, as a minified or
// noisy read would be); and point reads minified over a big texture.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "direct_texture.h"

namespace {

using mg::shader::DirectTexture;
using mg::shader::kLanes;

enum Spread { kMagnified, kOneToOne, kScattered };

// 256 blocks of coordinates, in [-0.1, 1.1] so that some taps fall outside.
std::vector<float> blocks_of(Spread spread, float width, float height) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> where(-0.1f, 1.1f);
  std::vector<float> c(256 * 2 * kLanes);
  const float per_pixel = spread == kMagnified ? 1.0f / 6.0f : 1.0f;
  for (size_t b = 0; b < 256; ++b) {
    float *u = &c[b * 2 * kLanes], *v = u + kLanes;
    const float u0 = where(rng), v0 = where(rng);
    for (unsigned l = 0; l < kLanes; ++l) {
      u[l] = spread == kScattered ? where(rng) : u0 + per_pixel * float((l & 1) + 2 * (l >> 2)) / width;
      v[l] = spread == kScattered ? where(rng) : v0 + per_pixel * float(l >> 1 & 1) / height;
    }
  }
  return c;
}

// range(0): 1 linear, 0 point; range(1): 1 clamp, 0 wrap; range(2): the Spread.
void BM_DirectTextureRead(benchmark::State &state) {
  const bool linear = state.range(0), clamped = state.range(1);
  const Spread spread = Spread(state.range(2));
  if (!__builtin_cpu_supports("avx2")) {
    state.SkipWithError("needs AVX2");
    return;
  }
  // Wrapping is native on sides that are powers of two.
  const int w = clamped ? 133 : 128, h = 100 + (clamped ? 0 : 28);
  std::vector<uint32_t> texels(size_t(w) * h);
  std::mt19937 rng(5);
  for (uint32_t &t : texels) t = uint32_t(rng());
  DirectTexture t;
  t.texels = texels.data();
  t.width = w, t.height = h;
  t.fwidth = float(w), t.fheight = float(h);
  t.linear = linear, t.clamped = clamped, t.wrapped = !clamped, t.alpha = 1;
  const std::vector<float> coord = blocks_of(spread, float(w), float(h));
  alignas(32) float out[4 * kLanes];
  size_t b = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(mg::shader::read_direct_texture(t, &coord[b * 2 * kLanes], out));
    benchmark::ClobberMemory();
    b = (b + 1) & 255;
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kLanes);
  static const char *kSpread[] = {"magnified", "one to one", "scattered"};
  state.SetLabel(std::string(linear ? "linear " : "point ") + (clamped ? "clamp " : "wrap ") + kSpread[spread]);
}

// The trilinear read of a minified block, through a 512x512 texture's chain of
// levels, linear within each level and clamped, as the viewer's mesh reads its
// textures. range(0): 0, both quads between the same two levels (the common
// case); 1, each quad between its own two levels; 2, the nearest level alone.
void BM_DirectLevelsRead(benchmark::State &state) {
  const int spread = int(state.range(0));
  if (!__builtin_cpu_supports("avx2")) {
    state.SkipWithError("needs AVX2");
    return;
  }
  constexpr int kTop = 512, kLevels = 10;
  std::vector<std::vector<uint32_t>> texels(kLevels);
  DirectTexture levels[kLevels];
  std::mt19937 rng(7);
  for (int i = 0; i < kLevels; ++i) {
    const int side = kTop >> i;
    texels[i].resize(size_t(side) * side);
    for (uint32_t &t : texels[i]) t = uint32_t(rng());
    DirectTexture &l = levels[i];
    l.texels = texels[i].data();
    l.width = l.height = side;
    l.fwidth = l.fheight = float(side);
    l.linear = l.clamped = l.alpha = 1;
  }
  DirectTexture t = levels[0];
  t.by_quads = 1;
  t.top_fwidth = t.top_fheight = float(kTop);
  t.levels = levels;
  t.level_count = kLevels;
  t.mip_linear = spread != 2;
  // Each block a 4x2 pixel footprint, turned by a random angle, each quad's
  // texels per pixel 2^lod in level 0's texels.
  std::uniform_real_distribution<float> where(0.05f, 0.95f), turn(0.0f, 6.2831853f), within(0.1f, 0.9f);
  std::vector<float> coord(256 * 2 * kLanes);
  for (size_t b = 0; b < 256; ++b) {
    float *u = &coord[b * 2 * kLanes], *v = u + kLanes;
    const float u0 = where(rng), v0 = where(rng), angle = turn(rng);
    const float lod[2] = {(spread == 1 ? 1.0f : 2.0f) + within(rng), 2.0f + within(rng)};
    for (unsigned l = 0; l < kLanes; ++l) {
      const float step = std::exp2(lod[l / 4]) / float(kTop);
      const float x = float((l & 1) + 2 * (l >> 2)), y = float(l >> 1 & 1);
      u[l] = u0 + (x * std::cos(angle) - y * std::sin(angle)) * step;
      v[l] = v0 + (x * std::sin(angle) + y * std::cos(angle)) * step;
    }
  }
  alignas(32) float out[4 * kLanes];
  size_t b = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(mg::shader::read_direct_levels(t, &coord[b * 2 * kLanes], out));
    benchmark::ClobberMemory();
    b = (b + 1) & 255;
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kLanes);
  static const char *kSpread[] = {"quads on the same levels", "quads on their own levels", "nearest level"};
  state.SetLabel(kSpread[spread]);
}

// Point reads of a big texture, minified, as the viewer's mesh reads its
// 512x512 texture without mip filtering: the blocks of a screen over which the
// texture lies once, turned, row of blocks by row of blocks, so that the reads
// go over the whole megabyte a pass. range(0): texels a pixel, in tenths;
// range(1): 1, each pass begins with 8 MiB written elsewhere, as a frame's
// clears and copies of its targets push the texture out of the nearer caches.
void BM_DirectMinifiedPointRead(benchmark::State &state) {
  const float per_pixel = float(state.range(0)) / 10.0f;
  const bool cold = state.range(1);
  if (!__builtin_cpu_supports("avx2")) {
    state.SkipWithError("needs AVX2");
    return;
  }
  constexpr int kSide = 512;
  std::vector<uint32_t> texels(size_t(kSide) * kSide);
  std::mt19937 rng(9);
  for (uint32_t &t : texels) t = uint32_t(rng());
  DirectTexture t;
  t.texels = texels.data();
  t.width = t.height = kSide;
  t.fwidth = t.fheight = float(kSide);
  t.wrapped = t.alpha = 1;
  // The screen's pixels, 4x2 blocks of them, in [0, 1] a step of per_pixel texels.
  const int across = int(float(kSide) / per_pixel) / 4, down = int(float(kSide) / per_pixel) / 2;
  const float step = per_pixel / float(kSide), c = 0.8f * step, s = 0.6f * step;
  alignas(32) float coord[2 * kLanes], out[4 * kLanes];
  std::vector<uint32_t> elsewhere(cold ? (size_t(8) << 20) / 4 : 0);
  int bx = 0, by = 0;
  for (auto _ : state) {
    if (cold && bx == 0 && by == 0) {
      state.PauseTiming();
      std::fill(elsewhere.begin(), elsewhere.end(), elsewhere[0] + 1);
      benchmark::ClobberMemory();
      state.ResumeTiming();
    }
    for (unsigned l = 0; l < kLanes; ++l) {
      const float x = float(4 * bx + int(l & 1) + 2 * int(l >> 2)), y = float(2 * by + int(l >> 1 & 1));
      coord[l] = 0.1f + x * c - y * s;
      coord[kLanes + l] = 0.2f + x * s + y * c;
    }
    benchmark::DoNotOptimize(mg::shader::read_direct_texture(t, coord, out));
    benchmark::ClobberMemory();
    if (++bx == across) bx = 0, by = by + 1 == down ? 0 : by + 1;
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kLanes);
  state.counters["blocks_a_pass"] = double(across) * down;
}

}  // namespace

BENCHMARK(BM_DirectTextureRead)->ArgsProduct({{1, 0}, {1, 0}, {kMagnified, kOneToOne, kScattered}});
BENCHMARK(BM_DirectLevelsRead)->DenseRange(0, 2);
BENCHMARK(BM_DirectMinifiedPointRead)->ArgsProduct({{10, 25, 55}, {0, 1}});
BENCHMARK_MAIN();
