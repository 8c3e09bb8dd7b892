// The shader executor alone: blocks of 8 lanes through a blur-like pixel
// program (four texture reads weighted) and a transform-and-light vertex
// program, interpreted on each instruction set the CPU has and as native
// code; and the cost of making an Executable, with and without native code.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decode.h"
#include "direct_texture.h"
#include "executor.h"

namespace {

uint32_t reg(unsigned type, unsigned i) { return 0x80000000u | (type & 7) << 28 | (type & 0x18) << 8 | i; }
uint32_t d(unsigned type, unsigned i, unsigned mask = 0xF) { return reg(type, i) | mask << 16; }
uint32_t s(unsigned type, unsigned i, unsigned swz = 0xE4) { return reg(type, i) | swz << 16; }
void op(std::vector<uint32_t> &t, unsigned opcode, std::initializer_list<uint32_t> p) {
  t.push_back(opcode | uint32_t(p.size()) << 24);
  t.insert(t.end(), p);
}

// ps_2_0: four taps t0..t3 of s0, weighted by c0.x..c0.w.
std::vector<uint32_t> blur_program() {
  std::vector<uint32_t> t = {0xFFFF0200u};
  for (unsigned k = 0; k < 4; ++k) op(t, 31, {0x80000000u, d(3, k, 0x3)});
  op(t, 31, {0x80000000u | 2u << 27, d(10, 0)});
  for (unsigned k = 0; k < 4; ++k) op(t, 66, {d(0, k), s(3, k), s(10, 0)});
  op(t, 5, {d(0, 0), s(0, 0), s(2, 0, 0x00)});
  op(t, 4, {d(0, 0), s(0, 1), s(2, 0, 0x55), s(0, 0)});
  op(t, 4, {d(0, 0), s(0, 2), s(2, 0, 0xAA), s(0, 0)});
  op(t, 4, {d(0, 0), s(0, 3), s(2, 0, 0xFF), s(0, 0)});
  op(t, 1, {d(8, 0), s(0, 0)});
  t.push_back(0xFFFF);
  return t;
}

// vs_2_0: position by a 4x4 matrix, normal by 3x3, one directional light.
std::vector<uint32_t> light_program() {
  std::vector<uint32_t> t = {0xFFFE0200u};
  op(t, 31, {0x80000000u, d(1, 0)});
  op(t, 31, {0x80000003u, d(1, 1)});
  op(t, 31, {0x80000005u, d(1, 2)});
  op(t, 20, {d(4, 0), s(1, 0), s(2, 0)});              // m4x4 oPos, v0, c0
  op(t, 23, {d(0, 0, 0x7), s(1, 1), s(2, 4)});         // m3x3 r0.xyz, v1, c4
  op(t, 36, {d(0, 0), s(0, 0)});                       // nrm r0, r0
  op(t, 8, {d(0, 1), s(0, 0), s(2, 7)});               // dp3 r1, r0, c7
  op(t, 11, {d(0, 1), s(0, 1), s(2, 8)});              // max r1, r1, c8 (0)
  op(t, 4, {d(5, 0), s(0, 1), s(2, 9), s(2, 10)});     // mad oD0, r1, c9, c10
  op(t, 1, {d(6, 0, 0x3), s(1, 2)});                   // mov oT0.xy, v2
  t.push_back(0xFFFF);
  return t;
}

void sample(void *, const mg::shader::SampleArgs &a) {
  std::memcpy(a.out, a.coord, sizeof(float) * 4 * mg::shader::kLanes);
}

bool decoded(benchmark::State &state, const std::vector<uint32_t> &tokens, mg::shader::Kind kind,
             mg::shader::Program *p) {
  std::string error;
  if (mg::shader::decode(tokens.data(), tokens.size(), kind, p, &error)) return true;
  state.SkipWithError(error.c_str());
  return false;
}

mg::shader::RunArgs block_args(const mg::shader::Lanes *in, mg::shader::Lanes *out, const float (*c)[4],
                               unsigned constants, mg::shader::SamplerCallback sampler) {
  mg::shader::RunArgs args;
  args.inputs = in;
  args.outputs = out;
  args.constants.f = c;
  args.constants.f_count = constants;
  args.sampler = sampler;
  return args;
}

// A 64x64 texture that native code reads itself, bilinear and clamped.
const mg::shader::DirectTexture *direct_textures() {
  static std::vector<uint32_t> texels(64 * 64, 0x80402010u);
  static mg::shader::DirectTexture direct[16];
  direct[0] = {texels.data(), 64, 64, 64.0f, 64.0f, 1, 1, 1};
  return direct;
}

// range(0): the instruction set; range(1): 1 for native code, 2 for native
// code that reads a DirectTexture.
void run_blocks(benchmark::State &state, const std::vector<uint32_t> &tokens, mg::shader::Kind kind) {
  mg::shader::Isa isa = mg::shader::Isa(state.range(0));
  const bool native = state.range(1) != 0;
  if (!mg::shader::isa_available(isa)) {
    state.SkipWithError("CPU lacks it");
    return;
  }
  mg::shader::set_isa(isa);
  mg::shader::set_native(native);
  mg::shader::Program p;
  if (!decoded(state, tokens, kind, &p)) return;
  mg::shader::Executable exe(p);
  if (native && !exe.has_native()) {
    state.SkipWithError("no native code");
    return;
  }
  static mg::shader::Lanes in[16], out[16];
  static float c[32][4];
  for (unsigned r = 0; r < 32; ++r)
    for (unsigned k = 0; k < 4; ++k) c[r][k] = 0.25f + 0.01f * (r + k);
  for (unsigned sl = 0; sl < 16; ++sl)
    for (unsigned k = 0; k < 4; ++k)
      for (unsigned l = 0; l < 8; ++l) in[sl].v[k][l] = 0.1f * l + 0.05f * k;  // inside the texture
  mg::shader::RunArgs args = block_args(in, out, c, 32, {sample, nullptr});
  if (state.range(1) == 2) args.direct = direct_textures();
  for (auto _ : state) {
    exe.run(args);
    benchmark::DoNotOptimize(out[0].v[0][0]);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * mg::shader::kLanes);
  state.SetLabel(args.direct ? "native, direct texture" : native ? "native" : isa == mg::shader::Isa::avx2 ? "avx2" : "sse2");
  mg::shader::set_native(true);
}

// ps_2_0: the glow composite's colour, one tap of s0 at t0 times c0.
std::vector<uint32_t> composite_program() {
  std::vector<uint32_t> t = {0xFFFF0200u};
  op(t, 31, {0x80000000u, d(3, 0, 0x3)});
  op(t, 31, {0x80000000u | 2u << 27, d(10, 0)});
  op(t, 66, {d(0, 0), s(3, 0), s(10, 0)});
  op(t, 5, {d(0, 0), s(0, 0), s(2, 0)});
  op(t, 1, {d(8, 0), s(0, 0)});
  t.push_back(0xFFFF);
  return t;
}

// The interpreter's texture reads, as the device's block sampler makes them.
void read_direct(void *user, const mg::shader::SampleArgs &a) {
  const auto *direct = static_cast<const mg::shader::DirectTexture *>(user);
  if (!mg::shader::read_direct_texture(direct[a.sampler], a.coord, a.out)) sample(nullptr, a);
}

// The glow's pixel programs block by block over their whole target, as a
// frame draws them: the blur's four taps one texel apart over a 133x100
// target from a 133x100 texture, the composite's one tap over 800x600 from
// the same texture, bilinear and clamped. range(0): 0 blur, 1 composite;
// range(1): 1 native, 0 interpreted; range(2): 0 noise texels, 1 a glow
// image's: black but for a few glowing patches (a fifth of the image).
void BM_GlowPixelProgram(benchmark::State &state) {
  const bool composite = state.range(0) != 0, native = state.range(1) != 0, glow_image = state.range(2) != 0;
  if (!mg::shader::isa_available(mg::shader::Isa::avx2)) {
    state.SkipWithError("CPU lacks AVX2");
    return;
  }
  mg::shader::set_isa(mg::shader::Isa::avx2);
  mg::shader::set_native(native);
  mg::shader::Program p;
  if (!decoded(state, composite ? composite_program() : blur_program(), mg::shader::Kind::pixel, &p)) return;
  mg::shader::Executable exe(p);
  const int tw = 133, th = 100, w = composite ? 800 : tw, h = composite ? 600 : th;
  static std::vector<uint32_t> texels(size_t(tw) * th);
  for (size_t i = 0; i < texels.size(); ++i) {
    const int x = int(i % tw), y = int(i / tw), dx = x % 44 - 22, dy = y % 50 - 25;
    const bool lit = !glow_image || dx * dx + dy * dy < 12 * 12;
    texels[i] = lit ? uint32_t(i * 2654435761u) : 0;
  }
  static mg::shader::DirectTexture direct[16];
  direct[0] = {texels.data(), tw, th, float(tw), float(th), 1, 1, 1};
  // t0..t3 are input slots 2..5 (program.h).
  static mg::shader::Lanes in[6], out[1];
  static float c[4][4] = {{0.25f, 0.4f, 0.3f, 0.1f}};
  mg::shader::RunArgs args = block_args(in, out, c, 4, {read_direct, direct});
  args.direct = native ? direct : nullptr;
  // Each block's coordinates from the one before, a row of blocks at a time.
  int bx = 0, by = 0;
  const auto start_row = [&]() {
    for (unsigned tap = 0; tap < 4; ++tap)
      for (unsigned l = 0; l < 8; ++l) {
        const float x = float((l & 1) + 2 * (l >> 2)) + 0.5f, y = float(by + (l >> 1 & 1)) + 0.5f;
        in[2 + tap].v[0][l] = x / float(w) + float(tap) / float(tw);  // one texel a tap, as the blur steps
        in[2 + tap].v[1][l] = y / float(h);
      }
  };
  start_row();
  const float step = 4.0f / float(w);
  for (auto _ : state) {
    exe.run(args);
    benchmark::DoNotOptimize(out[0].v[0][0]);
    if ((bx += 4) >= w) {
      bx = 0, by = by + 2 >= h ? 0 : by + 2;
      start_row();
    } else {
      for (unsigned tap = 0; tap < 4; ++tap)
        for (unsigned l = 0; l < 8; ++l) in[2 + tap].v[0][l] += step;
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * mg::shader::kLanes);
  state.SetLabel(std::string(composite ? "composite " : "blur ") + (native ? "native" : "interpreted") +
                 (glow_image ? ", glow image" : ", noise"));
  mg::shader::set_native(true);
}

// range(0): 1 with native code (the default), 0 interpreted only.
void make_executables(benchmark::State &state, const std::vector<uint32_t> &tokens, mg::shader::Kind kind) {
  const bool native = state.range(0) != 0;
  mg::shader::Program p;
  if (!decoded(state, tokens, kind, &p)) return;
  if (!native) setenv("MESHGLOW_JIT", "0", 1);
  for (auto _ : state) {
    mg::shader::Executable exe(p);
    benchmark::DoNotOptimize(exe);
  }
  unsetenv("MESHGLOW_JIT");
  state.SetLabel(native ? "native" : "interpreted");
}

void BM_BlurPixelProgram(benchmark::State &state) { run_blocks(state, blur_program(), mg::shader::Kind::pixel); }
void BM_LightVertexProgram(benchmark::State &state) { run_blocks(state, light_program(), mg::shader::Kind::vertex); }
void BM_MakeBlurPixelProgram(benchmark::State &state) {
  make_executables(state, blur_program(), mg::shader::Kind::pixel);
}
void BM_MakeLightVertexProgram(benchmark::State &state) {
  make_executables(state, light_program(), mg::shader::Kind::vertex);
}

const int kSse2 = int(mg::shader::Isa::sse2), kAvx2 = int(mg::shader::Isa::avx2);

}  // namespace

BENCHMARK(BM_BlurPixelProgram)->Args({kSse2, 0})->Args({kAvx2, 0})->Args({kAvx2, 1})->Args({kAvx2, 2});
BENCHMARK(BM_LightVertexProgram)->Args({kSse2, 0})->Args({kAvx2, 0})->Args({kAvx2, 1});
BENCHMARK(BM_GlowPixelProgram)->ArgsProduct({{0, 1}, {1, 0}, {0, 1}});
BENCHMARK(BM_MakeBlurPixelProgram)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MakeLightVertexProgram)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
