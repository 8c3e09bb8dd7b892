// Native programs read one-level textures themselves: what they read must be
// what the device's sampler gives through the callback, bit for bit, for each
// filter, address mode and format, inside, across and far outside the level.
#include <gtest/gtest.h>

#include <d3d9.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../d3d9/fixture.h"
#include "asm.h"
#include "d3d9/resources.h"
#include "d3d9/sampler.h"
#include "decode.h"
#include "executor.h"

using namespace tok;

namespace {

struct DirectCase {
  const char *name;
  UINT width, height, levels;
  D3DFORMAT format;
  DWORD min_filter, mag_filter, address_u, address_v;
  float lo, hi;  // texture coordinates drawn from [lo, hi]
  bool direct;   // whether native code reads the texture itself
  float step = 0;  // nonzero: the lanes are a block's pixels, u and v growing by step a pixel
  DWORD mip_filter = D3DTEXF_LINEAR;
  float quad_step = 0;      // nonzero: the second quad's step, apart from the first's
  float bias = 0;           // D3DSAMP_MIPMAPLODBIAS
  unsigned nan_lanes = 0;   // lanes whose u is NaN
  float skew = 0;           // with step: u also grows by skew a row and v by skew a column (a turned texture)
  DWORD max_mip_level = 0;  // D3DSAMP_MAXMIPLEVEL
  float edge_rho2 = 0;      // nonzero: both quads of a block from (0, 0), their rho^2 a few floats below this
  unsigned square = 0;      // nonzero: squares of this side of texel_b, a square apart, on texel_a
  uint32_t texel_a = 0, texel_b = 0;
  unsigned centred = 0;  // with step: lane 0 on a texel centre across (1), down (2) or both (3)
  float stretch = 1;     // with step: v grows by step times this a row
};

// k over a texture of one-coloured squares on a ground of another colour, so
// that many lanes' four taps hold one texel, in every lane of a block or in
// all but some.
DirectCase in_squares(DirectCase k, unsigned side, uint32_t a, uint32_t b) {
  k.square = side, k.texel_a = a, k.texel_b = b;
  return k;
}

// k with each block's first lane on a texel's centre along the axes given,
// so that with a step of one texel every lane's weight on them is 0.
DirectCase on_centres(DirectCase k, unsigned axes) {
  k.centred = axes;
  return k;
}

// k with v's step a row the given multiple of u's a column.
DirectCase stretched(DirectCase k, float stretch) {
  k.stretch = stretch;
  return k;
}

void PrintTo(const DirectCase &k, std::ostream *os) { *os << k.name; }

constexpr DWORD P = D3DTEXF_POINT, L = D3DTEXF_LINEAR, CL = D3DTADDRESS_CLAMP, WR = D3DTADDRESS_WRAP,
                BO = D3DTADDRESS_BORDER;

const DirectCase kDirect[] = {
    {"linear_clamp_inside", 7, 5, 1, D3DFMT_A8R8G8B8, L, L, CL, CL, 0.15f, 0.85f, true},
    {"linear_clamp_across_the_edges", 7, 5, 1, D3DFMT_A8R8G8B8, L, L, CL, CL, -0.6f, 1.7f, true},
    {"point_clamp_across_the_edges", 7, 5, 1, D3DFMT_A8R8G8B8, P, P, CL, CL, -0.6f, 1.7f, true},
    {"linear_clamp_far_outside", 7, 5, 1, D3DFMT_A8R8G8B8, L, L, CL, CL, -3e6f, 3e6f, true},
    {"linear_wrap", 7, 5, 1, D3DFMT_A8R8G8B8, L, L, WR, WR, -1.5f, 2.5f, true},
    {"linear_wrap_powers_of_two", 8, 4, 1, D3DFMT_A8R8G8B8, L, L, WR, WR, -1.5f, 2.5f, true},
    {"point_wrap_powers_of_two", 4, 8, 1, D3DFMT_A8R8G8B8, P, P, WR, WR, -2.5f, 1.5f, true},
    {"linear_wrap_far_outside", 8, 8, 1, D3DFMT_A8R8G8B8, L, L, WR, WR, -1e6f, 1e6f, true},
    {"linear_wrap_and_clamp", 8, 8, 1, D3DFMT_A8R8G8B8, L, L, WR, CL, -1.5f, 2.5f, true},
    {"point_border_and_clamp", 7, 5, 1, D3DFMT_A8R8G8B8, P, P, BO, CL, -0.5f, 1.5f, true},
    {"no_alpha_format", 4, 4, 1, D3DFMT_X8R8G8B8, L, L, CL, CL, -0.2f, 1.2f, true},
    {"one_texel", 1, 1, 1, D3DFMT_A8R8G8B8, L, L, CL, CL, -0.2f, 1.2f, true},
    // Neighbouring pixels on neighbouring texels: every tap in one small window.
    {"linear_clamp_magnified_blocks", 13, 10, 1, D3DFMT_A8R8G8B8, L, L, CL, CL, -0.2f, 1.2f, true, 0.02f},
    {"linear_clamp_one_to_one_blocks", 13, 10, 1, D3DFMT_A8R8G8B8, L, L, CL, CL, -0.2f, 1.2f, true, 1.0f / 13},
    {"linear_clamp_mirrored_blocks", 9, 16, 1, D3DFMT_X8R8G8B8, L, L, CL, CL, -0.2f, 1.2f, true, -0.04f},
    {"point_clamp_blocks", 9, 9, 1, D3DFMT_A8R8G8B8, P, P, CL, CL, -0.2f, 1.2f, true, 0.1f},
    {"linear_wrap_blocks", 16, 8, 1, D3DFMT_A8R8G8B8, L, L, WR, WR, -1.5f, 2.5f, true, 0.05f},
    {"linear_clamp_blocks_wider_than_the_window", 16, 16, 1, D3DFMT_A8R8G8B8, L, L, CL, CL, -0.2f, 1.2f, true, 0.7f},
    // Taps a few texels apart, turned or mirrored; lanes on no texel.
    {"linear_clamp_minified_blocks", 16, 12, 1, D3DFMT_A8R8G8B8, L, L, CL, CL, -0.2f, 1.2f, true, 1.7f / 16},
    {"point_clamp_minified_blocks", 16, 12, 1, D3DFMT_A8R8G8B8, P, P, CL, CL, -0.2f, 1.2f, true, 2.2f / 16},
    {"linear_clamp_turned_blocks", 16, 16, 1, D3DFMT_A8R8G8B8, L, L, CL, CL, -0.2f, 1.2f, true, 0.8f / 16, L, 0, 0, 0,
     0.6f / 16},
    {"linear_clamp_mirrored_turned_blocks", 12, 9, 1, D3DFMT_A8R8G8B8, L, L, CL, CL, -0.2f, 1.2f, true, -0.5f / 12, L, 0,
     0, 0, -0.7f / 9},
    {"point_wrap_turned_blocks", 16, 8, 1, D3DFMT_X8R8G8B8, P, P, WR, WR, -1.5f, 2.5f, true, 0.06f, L, 0, 0, 0, -0.05f},
    {"linear_clamp_blocks_on_the_smallest_window_level", 8, 4, 1, D3DFMT_A8R8G8B8, L, L, CL, CL, -0.2f, 1.2f, true,
     1.0f / 8, L, 0, 0, 0, 0.3f / 4},
    // One texel a pixel, on texel centres along a row, a column or both.
    on_centres({"linear_clamp_blocks_on_centres_across", 16, 16, 1, D3DFMT_A8R8G8B8, L, L, CL, CL, -0.2f, 1.2f, true,
                1.0f / 16},
               1),
    on_centres({"linear_clamp_blocks_on_centres_down", 16, 16, 1, D3DFMT_X8R8G8B8, L, L, CL, CL, -0.2f, 1.2f, true,
                1.0f / 16},
               2),
    on_centres({"linear_wrap_blocks_on_centres", 16, 8, 1, D3DFMT_A8R8G8B8, L, L, WR, WR, -1.5f, 2.5f, true, 1.0f / 16},
               3),
    // Stretched: a lane a window's width right of lane 0, or one column left, on its rows.
    stretched({"linear_clamp_blocks_wider_than_the_window_across", 32, 32, 1, D3DFMT_A8R8G8B8, L, L, CL, CL, -0.2f,
               1.2f, true, 2.5f / 32},
              0.2f),
    stretched({"linear_clamp_blocks_mirrored_across", 16, 16, 1, D3DFMT_A8R8G8B8, L, L, CL, CL, -0.2f, 1.2f, true,
               -0.3f / 16},
              -1.0f),
    {"linear_clamp_blocks_about_the_bound", 16, 16, 1, D3DFMT_A8R8G8B8, L, L, CL, CL, 624999.9f, 625000.1f, true,
     1.0f / 16},
    {"linear_clamp_blocks_with_nan_lanes", 16, 16, 1, D3DFMT_A8R8G8B8, L, L, CL, CL, 0, 1, true, 1.0f / 16, L, 0, 0, 0x01},
    {"linear_wrap_blocks_with_nan_lanes", 16, 16, 1, D3DFMT_A8R8G8B8, L, L, WR, WR, 0, 1, true, 1.0f / 16, L, 0, 0, 0x24},
    {"point_clamp_blocks_with_nan_lanes", 16, 16, 1, D3DFMT_A8R8G8B8, P, P, CL, CL, 0, 1, true, 1.0f / 16, L, 0, 0, 0x80},
    // Levels of 256 KiB and more, whose point reads also ask for the texels of the block below.
    {"point_clamp_minified_turned_blocks_of_a_big_level", 512, 256, 1, D3DFMT_A8R8G8B8, P, P, CL, CL, -0.2f, 1.2f, true,
     2.2f / 512, L, 0, 0, 0, 1.3f / 256},
    {"point_wrap_minified_blocks_across_a_big_level", 256, 256, 1, D3DFMT_X8R8G8B8, P, P, WR, WR, -1.5f, 2.5f, true,
     3.0f / 256},
    {"point_clamp_far_outside_a_big_level", 256, 256, 1, D3DFMT_A8R8G8B8, P, P, CL, CL, -3e4f, 3e4f, true},
    // Mip-mapped: native where both quads of a block are magnified, else the sampler's.
    {"mip_levels_magnified_blocks", 8, 8, 3, D3DFMT_A8R8G8B8, L, L, CL, CL, -0.2f, 1.2f, true, 0.05f},
    {"mip_levels_point_magnified_blocks", 16, 8, 4, D3DFMT_X8R8G8B8, L, P, CL, CL, -0.2f, 1.2f, true, 0.02f},
    {"mip_levels_at_the_edge_of_magnification", 8, 8, 3, D3DFMT_A8R8G8B8, L, L, CL, CL, -0.2f, 1.2f, true, 0.125f},
    {"mip_levels_minified", 8, 8, 3, D3DFMT_A8R8G8B8, L, L, CL, CL, 0, 1, true},
    {"mip_levels_minified_blocks", 32, 16, 6, D3DFMT_A8R8G8B8, L, L, CL, CL, -0.2f, 1.2f, true, 0.06f},
    {"mip_levels_nearest_minified_blocks", 32, 32, 6, D3DFMT_X8R8G8B8, L, L, WR, WR, -1.2f, 1.2f, true, 0.09f, D3DTEXF_POINT},
    {"mip_levels_unfiltered_minified_blocks", 8, 8, 3, D3DFMT_A8R8G8B8, L, L, CL, CL, -0.2f, 1.2f, true, 0.3f, D3DTEXF_NONE},
    {"mip_levels_unfiltered_across_magnification", 8, 8, 3, D3DFMT_A8R8G8B8, P, P, CL, CL, -0.2f, 1.2f, true, 0.125f, D3DTEXF_NONE},
    // Quads apart: each on levels of its own, or one magnified beside a minified one.
    {"mip_levels_quads_on_their_own_levels", 32, 32, 6, D3DFMT_A8R8G8B8, L, L, CL, CL, -0.2f, 1.2f, true, 0.05f, L, 0.16f},
    {"mip_levels_nearest_quads_on_their_own_levels", 32, 32, 6, D3DFMT_A8R8G8B8, L, L, CL, CL, -0.2f, 1.2f, true, 0.05f, P, 0.2f},
    {"mip_levels_quads_on_the_next_levels", 32, 32, 6, D3DFMT_A8R8G8B8, L, L, CL, CL, -0.2f, 1.2f, true, 0.05f, L, 0.09f},
    {"mip_levels_magnified_quad_beside_a_minified_one", 32, 32, 6, D3DFMT_A8R8G8B8, L, L, CL, CL, 0, 1, true, 0.01f, L, 0.1f},
    {"mip_levels_minified_to_the_last_level", 32, 16, 6, D3DFMT_A8R8G8B8, L, L, CL, CL, -0.2f, 1.2f, true, 1.5f},
    {"mip_levels_one_quad_on_the_last_level", 32, 16, 6, D3DFMT_X8R8G8B8, L, L, CL, CL, -0.2f, 1.2f, true, 0.1f, L, 1.5f},
    {"mip_levels_with_a_lod_bias", 32, 32, 6, D3DFMT_A8R8G8B8, L, L, CL, CL, -0.2f, 1.2f, false, 0.05f, L, 0.16f, 0.7f},
    {"mip_levels_minified_with_nan_lanes", 32, 32, 6, D3DFMT_A8R8G8B8, L, L, CL, CL, 0, 1, true, 0.1f, L, 0, 0, 0x88},
    {"mip_levels_nan_derivatives", 32, 32, 6, D3DFMT_A8R8G8B8, L, L, CL, CL, 0, 1, true, 0.1f, L, 0, 0, 0x20},
    // rho^2 just below a power of two, where rounding decides the level, from a first level of 1.
    {"mip_levels_just_below_a_power_of_two", 32, 32, 6, D3DFMT_A8R8G8B8, L, L, CL, CL, 0, 1, true, 0, L, 0, 0, 0, 0, 1, 4.0f},
    {"mip_levels_nearest_just_below_a_power_of_two", 32, 32, 6, D3DFMT_A8R8G8B8, L, L, CL, CL, 0, 1, true, 0, P, 0, 0, 0, 0, 1, 8.0f},
    {"two_filters_go_through_the_sampler", 8, 8, 1, D3DFMT_A8R8G8B8, P, L, CL, CL, 0, 1, false},
    // Four equal taps: 0, all ones, no alpha, at clamped and wrapped edges, beside NaN lanes.
    in_squares({"squares_magnified_blocks", 13, 10, 1, D3DFMT_A8R8G8B8, L, L, CL, CL, -0.2f, 1.2f, true, 0.04f}, 3, 0,
               0x80FF4020),
    in_squares({"squares_one_to_one_blocks", 13, 10, 1, D3DFMT_A8R8G8B8, L, L, CL, CL, -0.2f, 1.2f, true, 1.0f / 13}, 3,
               0xFFFFFFFF, 0),
    in_squares({"squares_wrapped_blocks", 16, 8, 1, D3DFMT_A8R8G8B8, L, L, WR, WR, -1.5f, 2.5f, true, 0.05f}, 4, 0,
               0x7F000001),
    in_squares({"squares_no_alpha_format_blocks", 16, 16, 1, D3DFMT_X8R8G8B8, L, L, CL, CL, -0.2f, 1.2f, true, 0.03f}, 4,
               0x00102030, 0xFF102030),
    in_squares({"one_colour_clamped_across_the_edges", 7, 5, 1, D3DFMT_A8R8G8B8, L, L, CL, CL, -0.6f, 1.7f, true}, 64, 0,
               0),
    in_squares({"one_colour_far_outside", 7, 5, 1, D3DFMT_A8R8G8B8, L, L, CL, CL, -3e6f, 3e6f, true}, 64, 0xFFFFFFFF,
               0xFFFFFFFF),
    in_squares({"squares_blocks_with_nan_lanes", 16, 16, 1, D3DFMT_A8R8G8B8, L, L, CL, CL, 0, 1, true, 1.0f / 64, L, 0,
                0, 0x10},
               8, 0x40404040, 0),
};

// Index i on an axis of `size` texels by the case's address mode (clamp or wrap).
int address_of(int i, int size, DWORD mode) {
  if (mode == WR) return (i % size + size) % size;
  return i < 0 ? 0 : i >= size ? size - 1 : i;
}

// The filtered texel at (u, v) of a one-level texture, one tap at a time: the
// channels are bytes scaled by 1/255, bilinear weights from the texel centres.
void expected_texel(const DirectCase &k, const BYTE *bits, INT pitch, float u, float v, float out[4]) {
  const bool linear = k.mag_filter == L;
  const float fu = u * float(k.width) - (linear ? 0.5f : 0.0f), fv = v * float(k.height) - (linear ? 0.5f : 0.0f);
  const float xf = std::floor(fu), yf = std::floor(fv);
  const float a = fu - xf, b = fv - yf;
  float tap[4][4];
  for (int t = 0; t < (linear ? 4 : 1); ++t) {
    const int x = address_of(int(xf) + (t & 1), int(k.width), k.address_u);
    const int y = address_of(int(yf) + (t >> 1), int(k.height), k.address_v);
    const uint32_t p = reinterpret_cast<const uint32_t *>(bits + y * pitch)[x];
    const int shifts[4] = {16, 8, 0, 24};
    for (int c = 0; c < 4; ++c) tap[t][c] = float(int(p >> shifts[c] & 255)) * (1.0f / 255.0f);
    if (k.format == D3DFMT_X8R8G8B8) tap[t][3] = 1.0f;
  }
  for (int c = 0; c < 4; ++c) {
    if (!linear) {
      out[c] = tap[0][c];
      continue;
    }
    const float top = tap[0][c] + (tap[1][c] - tap[0][c]) * a, bottom = tap[2][c] + (tap[3][c] - tap[2][c]) * a;
    out[c] = top + (bottom - top) * b;
  }
}

class DirectSampling : public DeviceTest, public ::testing::WithParamInterface<DirectCase> {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    if (!mg::shader::isa_available(mg::shader::Isa::avx2)) GTEST_SKIP() << "native code needs AVX2";
  }
};

// ps_3_0: texld r0, v0, s0 ; texldl r1, v1, s0 ; texld r2, v0.yx, s0 (through a temporary)
std::vector<uint32_t> three_reads() {
  Asm a(false, 3, 0);
  a.dcl(5, 0, d(V, 0));
  a.dcl(5, 1, d(V, 1));
  a.dcl_sampler(0);
  a.op(TEX, {d(R, 0), s(V, 0), s(S, 0)});
  a.op(TEXLDL, {d(R, 1), s(V, 1), s(S, 0)});
  a.op(MOV, {d(R, 3), s(V, 0, 0xE1)});  // .yxzw
  a.op(TEX, {d(R, 2), s(R, 3), s(S, 0, 0x1B)});
  a.op(MOV, {d(OC, 0), s(R, 0)});
  a.op(MOV, {d(OC, 1), s(R, 1)});
  a.op(MOV, {d(OC, 2), s(R, 2)});
  return a.end();
}

TEST_P(DirectSampling, ReadsWhatTheSamplerGives) {
  const DirectCase &k = GetParam();
  IDirect3DTexture9 *texture = nullptr;
  ASSERT_EQ(device_->CreateTexture(k.width, k.height, k.levels, 0, k.format, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  std::mt19937 rng(7);
  for (UINT l = 0; l < k.levels; ++l) {
    D3DLOCKED_RECT lr;
    ASSERT_EQ(texture->LockRect(l, &lr, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < (k.height >> l ? k.height >> l : 1); ++y)
      for (UINT x = 0; x < (k.width >> l ? k.width >> l : 1); ++x)
        reinterpret_cast<uint32_t *>(static_cast<BYTE *>(lr.pBits) + y * lr.Pitch)[x] =
            !k.square ? uint32_t(rng()) : (x / k.square & y / k.square & 1) ? k.texel_b : k.texel_a;
    texture->UnlockRect(l);
  }
  mg::d3d9::SamplerSet set;
  set.texture[0] = static_cast<const mg::d3d9::Texture *>(texture);
  DWORD *st = set.state[0];
  st[D3DSAMP_MINFILTER] = k.min_filter;
  st[D3DSAMP_MAGFILTER] = k.mag_filter;
  st[D3DSAMP_MIPFILTER] = k.mip_filter;
  st[D3DSAMP_ADDRESSU] = k.address_u;
  st[D3DSAMP_ADDRESSV] = k.address_v;
  st[D3DSAMP_ADDRESSW] = CL;
  st[D3DSAMP_BORDERCOLOR] = 0x80402010;
  std::memcpy(&st[D3DSAMP_MIPMAPLODBIAS], &k.bias, sizeof k.bias);
  st[D3DSAMP_MAXMIPLEVEL] = k.max_mip_level;
  set.direct[0] = mg::d3d9::direct_texture(set.texture[0], st, set.levels[0]);
  EXPECT_EQ(set.direct[0].texels != nullptr, k.direct);

  std::vector<uint32_t> tokens = three_reads();
  mg::shader::Program program;
  std::string error;
  ASSERT_TRUE(mg::shader::decode(tokens.data(), tokens.size(), mg::shader::Kind::pixel, &program, &error)) << error;
  mg::shader::Executable exe(program);
  ASSERT_TRUE(exe.has_native());

  std::uniform_real_distribution<float> coord(k.lo, k.hi);
  for (int block = 0; block < 64; ++block) {
    mg::shader::Lanes in[2] = {}, through_callback[3] = {}, direct[3] = {};
    for (auto &slot : in) {
      for (auto &c : slot.v)
        for (float &f : c) f = coord(rng);
      if (k.edge_rho2 != 0) {
        // Across: u a few floats short of the edge's root, v a little; down: a
        // step too small to count.
        float du = std::sqrt(k.edge_rho2) / float(k.width);
        for (int j = 0; j < block / 8; ++j) du = std::nextafter(du, 0.0f);
        const float dv = float(block % 8) * 1.5e-5f;
        for (unsigned l = 0; l < mg::shader::kLanes; ++l) {
          slot.v[0][l] = (l & 1) ? du : 0.0f;
          slot.v[1][l] = ((l & 1) ? dv : 0.0f) + ((l >> 1 & 1) ? 1e-4f : 0.0f);
        }
      }
      if (k.step == 0) continue;
      const float size[2] = {float(k.width), float(k.height)};
      for (unsigned axis = 0; axis < 2; ++axis)
        if (k.centred >> axis & 1) slot.v[axis][0] = (std::floor(slot.v[axis][0] * size[axis]) + 0.5f) / size[axis];
      for (unsigned l = 0; l < mg::shader::kLanes; ++l) {
        const float step = l >= 4 && k.quad_step != 0 ? k.quad_step : k.step;
        const float row = float(l >> 1 & 1);
        slot.v[0][l] = slot.v[0][0] + k.step * float(2 * (l >> 2)) + step * float(l & 1) + k.skew * row;
        slot.v[1][l] = slot.v[1][0] + step * k.stretch * row + k.skew * float((l & 1) + 2 * (l >> 2));
      }
      for (unsigned l = 0; l < mg::shader::kLanes; ++l)
        if (k.nan_lanes >> l & 1) slot.v[0][l] = std::nanf("");
    }
    mg::shader::RunArgs a;
    a.inputs = in;
    a.sampler = {mg::d3d9::sample_textures, &set};
    a.outputs = through_callback;
    exe.run(a);
    a.outputs = direct;
    a.direct = set.direct;
    exe.run(a);
    ASSERT_EQ(std::memcmp(direct, through_callback, sizeof direct), 0) << "block " << block;
    // One level, one filter: each lane holds what the addressing and filtering
    // rules give for its coordinate, worked out here texel by texel.
    if (k.levels != 1 || k.min_filter != k.mag_filter || k.address_u == BO || k.address_v == BO) continue;
    D3DLOCKED_RECT lr;
    ASSERT_EQ(texture->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    for (unsigned l = 0; l < mg::shader::kLanes; ++l) {
      if (k.nan_lanes >> l & 1) continue;  // on no texel
      float want[4];
      expected_texel(k, static_cast<const BYTE *>(lr.pBits), lr.Pitch, in[0].v[0][l], in[0].v[1][l], want);
      for (int c = 0; c < 4; ++c)
        ASSERT_EQ(std::memcmp(&direct[0].v[c][l], &want[c], sizeof(float)), 0)
            << "block " << block << " lane " << l << " channel " << c << ": " << direct[0].v[c][l] << " " << want[c];
    }
    texture->UnlockRect(0);
  }
  texture->Release();
}

INSTANTIATE_TEST_SUITE_P(Textures, DirectSampling, ::testing::ValuesIn(kDirect),
                         [](const auto &i) { return std::string(i.param.name); });

}  // namespace
