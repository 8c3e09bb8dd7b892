// Reading a texture natively, one block of 8 lanes a read, for each filter and
// address mode, with the block's coordinates as the viewer's draws make them:
// magnified (the glow composite: a 133x100 image over 800x600), one to one (the
// blur passes' taps) and scattered (every lane elsewhere, as a minified or
// noisy read would be).
#include <benchmark/benchmark.h>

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

}  // namespace

BENCHMARK(BM_DirectTextureRead)->ArgsProduct({{1, 0}, {1, 0}, {kMagnified, kOneToOne, kScattered}});
BENCHMARK_MAIN();
