// D3DX stand-in: the per-frame matrix work of the viewer, and texture decoding and
// mip building as the loader does it at start-up.
#include <benchmark/benchmark.h>

#include <d3dx9.h>

#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../platform/d3dx9/image.h"

// What DrawMesh computes every frame: R x T and the projection.
static void BM_WorldAndProjection(benchmark::State &state) {
  float yaw = 0.0f;
  for (auto _ : state) {
    D3DXMATRIX t, r, w, p;
    D3DXMatrixTranslation(&t, 0, 0, 200.0f);
    D3DXMatrixRotationYawPitchRoll(&r, yaw, 0.3f, 0);
    D3DXMatrixMultiply(&w, &r, &t);
    D3DXMatrixPerspectiveFovLH(&p, D3DX_PI / 4, 800.0f / 600.0f, 0.1f, 1000.0f);
    benchmark::DoNotOptimize(w);
    benchmark::DoNotOptimize(p);
    yaw += 0.01f;
  }
}
BENCHMARK(BM_WorldAndProjection);

static void BM_MatrixInverse(benchmark::State &state) {
  D3DXMATRIX m(2, 1, 0, 3, 1, 3, 2, 0, 0, 1, 4, 1, 5, 0, 1, 2), inv;
  for (auto _ : state) {
    benchmark::DoNotOptimize(D3DXMatrixInverse(&inv, nullptr, &m));
    m._41 += 1e-6f;
  }
}
BENCHMARK(BM_MatrixInverse);

// A 512x512 DXT1 file decoded, then its 10-level box-filtered chain.
static std::vector<BYTE> Dxt1File(UINT side) {
  std::vector<BYTE> f(128 + (side / 4) * (side / 4) * 8);
  auto put = [&](size_t at, DWORD v) {
    for (int i = 0; i < 4; i++) f[at + i] = (BYTE)(v >> (8 * i));
  };
  f[0] = 'D', f[1] = 'D', f[2] = 'S', f[3] = ' ';
  put(4, 124), put(12, side), put(16, side), put(76, 32), put(80, 4), put(84, MAKEFOURCC('D', 'X', 'T', '1'));
  for (size_t i = 128; i < f.size(); i++) f[i] = (BYTE)(i * 131);
  return f;
}

static void BM_DecodeDxt1(benchmark::State &state) {
  const std::vector<BYTE> file = Dxt1File((UINT)state.range(0));
  Image image;
  std::string why;
  for (auto _ : state) benchmark::DoNotOptimize(DecodeImage(file.data(), file.size(), &image, &why));
  state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0));
}
BENCHMARK(BM_DecodeDxt1)->Arg(512);

// The viewer's own textures (RGB PNGs, mostly Paeth-filtered), read from the working
// directory (data/), decoded to ARGB.
static void BM_DecodePng(benchmark::State &state, const char *name) {
  std::vector<BYTE> file;
  if (FILE *f = fopen(name, "rb")) {
    for (int c; (c = fgetc(f)) != EOF;) file.push_back((BYTE)c);
    fclose(f);
  }
  Image image;
  std::string why;
  if (!DecodeImage(file.data(), file.size(), &image, &why)) {
    state.SkipWithError((std::string(name) + ": " + why).c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(DecodeImage(file.data(), file.size(), &image, &why));
  state.SetItemsProcessed(state.iterations() * image.width * image.height);
}
BENCHMARK_CAPTURE(BM_DecodePng, hull, "hull.png");

static void BM_MipChain(benchmark::State &state) {
  const UINT side = (UINT)state.range(0);
  std::vector<D3DCOLOR> top((size_t)side * side, 0x80402010), a(top.size()), b(top.size() / 4);
  for (auto _ : state) {
    a = top;
    for (UINT s = side; s > 1; s /= 2) {
      BoxDownsample(a.data(), s, s, b.data());
      std::swap(a, b);
    }
    benchmark::DoNotOptimize(a.data());
  }
  state.SetItemsProcessed(state.iterations() * side * side);
}
BENCHMARK(BM_MipChain)->Arg(512);

// Rounding a 300x300 image up to 512x512 with the default (area) filter.
static void BM_ResampleToPowerOfTwo(benchmark::State &state) {
  Image from, to;
  from.width = from.height = 300;
  from.pixels.assign(300 * 300, 0xff336699);
  for (auto _ : state) {
    ResampleImage(from, 512, 512, D3DX_FILTER_TRIANGLE, &to);
    benchmark::DoNotOptimize(to.pixels.data());
  }
}
BENCHMARK(BM_ResampleToPowerOfTwo);
BENCHMARK_MAIN();
