// Vertex textures: vs_3_0's texldl reads D3DVERTEXTEXTURESAMPLER0..3 (257..260)
// at the level its coordinate's w names, with the sampler's filters, address
// modes and border colour, interpreted and as native code alike.
#include <cstring>
#include <vector>

#include "../shader/asm.h"
#include "executor.h"
#include "fixture.h"

namespace {

using namespace tok;

// vs_3_0: position through; COLOR0 = texldl(s<sampler>, v1).
std::vector<uint32_t> VertexTextureVs(unsigned sampler) {
  // The same number goes into the sampler declaration and into texldl, so VertexTextureVs(2)
  // samples through s2 alone. v1 is passed whole: x and y are the coordinate and w is the level.
  return Asm(true, 3, 0)
      .dcl(D3DDECLUSAGE_POSITION, 0, d(V, 0))
      .dcl(D3DDECLUSAGE_TEXCOORD, 0, d(V, 1))
      .dcl_sampler(sampler)
      .dcl(D3DDECLUSAGE_POSITION, 0, d(O, 0))
      .dcl(D3DDECLUSAGE_COLOR, 0, d(O, 1))
      .op(MOV, {d(O, 0), s(V, 0)})
      .op(TEXLDL, {d(R, 0), s(V, 1), s(S, sampler)})
      .op(MOV, {d(O, 1), s(R, 0)})
      .end();
}

// ps_3_0: the interpolated COLOR0.
std::vector<uint32_t> ColorPs() {
  return Asm(false, 3, 0).dcl(D3DDECLUSAGE_COLOR, 0, d(V, 0)).op(MOV, {d(OC, 0), s(V, 0)}).end();
}

// A point at pixel (x, y) of the 16 x 16 target with its texture coordinate.
struct TexPoint {
  float x, y, z, u, v, w, lod;
};
TexPoint PointAt(int px, int py, float u, float v, float lod) {
  // Turns a pixel into clip space for a 16 x 16 viewport, 8 pixels to a unit, with y pointing up.
  // Pixel (5, 6) gives x = 5 / 8 - 1 = -0.375 and y = 1 - 6 / 8 = 0.25, which the viewport maps
  // back to exactly (5, 6), a pixel centre in Direct3D 9. The level goes last, where texldl looks
  // for w.
  return {px / 8.0f - 1.0f, 1.0f - py / 8.0f, 0.5f, u, v, 0, lod};
}
// Must match TexPoint float for float: three for the position, then four for coordinate set 0.
// Without the size flag a set has two floats, and the level would not reach the shader.
constexpr DWORD kTexPointFvf = D3DFVF_XYZ | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE4(0);

class VertexTextureTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    const std::vector<uint32_t> vs = VertexTextureVs(0), vs2 = VertexTextureVs(2), ps = ColorPs();
    ASSERT_EQ(device_->CreateVertexShader(reinterpret_cast<const DWORD *>(vs.data()), &vs_), D3D_OK);
    ASSERT_EQ(device_->CreateVertexShader(reinterpret_cast<const DWORD *>(vs2.data()), &vs2_), D3D_OK);
    ASSERT_EQ(device_->CreatePixelShader(reinterpret_cast<const DWORD *>(ps.data()), &ps_), D3D_OK);
    // Level 0: 4 x 4, texel (x, y) = red 0x40 x, green 0x40 y (Texel); level 1: 2 x 2 blue.
    std::vector<D3DCOLOR> texels;
    // Rows from the top, x running fastest. Texel (1, 2), for instance, is 0xFF408000.
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) texels.push_back(0xFF000000 | D3DCOLOR(0x40 * x) << 16 | D3DCOLOR(0x40 * y) << 8);
    // The levels follow one another in a single list, largest first: 16 + 4 + 1 = 21 texels for
    // the 3 levels asked for below.
    for (int i = 0; i < 4; ++i) texels.push_back(0xFF0000FF);
    texels.push_back(0xFFFFFFFF);  // level 2: 1 x 1 white
    texture_ = MakeTexture(4, 4, texels, 3);
    device_->SetVertexShader(vs_);
    device_->SetPixelShader(ps_);
    device_->SetFVF(kTexPointFvf);
  }
  void TearDown() override {
    // Everything is unbound first, so that the device gives up its references before the fixture
    // releases its own.
    device_->SetVertexShader(nullptr);
    device_->SetPixelShader(nullptr);
    // The vertex samplers have numbers of their own, which clearing stage 0 does not reach.
    for (DWORD s = D3DVERTEXTEXTURESAMPLER0; s <= D3DVERTEXTEXTURESAMPLER3; ++s) device_->SetTexture(s, nullptr);
    device_->SetTexture(0, nullptr);
    if (texture_) texture_->Release();
    vs_->Release();
    vs2_->Release();
    ps_->Release();
    DeviceTest::TearDown();
  }
  // The colour a point takes from the vertex texture at (u, v) and level lod.
  D3DCOLOR Sampled(float u, float v, float lod) {
    // The grey is none of the colours the tests expect, so a point that is not drawn cannot pass
    // for a sampled one.
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF808080, 1.0f, 0);
    const TexPoint p = PointAt(5, 6, u, v, lod);
    EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &p, sizeof p), D3D_OK);
    return Pixel(5, 6);
  }
  IDirect3DVertexShader9 *vs_ = nullptr, *vs2_ = nullptr;
  IDirect3DPixelShader9 *ps_ = nullptr;
  IDirect3DTexture9 *texture_ = nullptr;
};

// Must agree with the level 0 that SetUp fills. x and y stay within 0..3: 0x40 * 3 = 0xC0 still
// fits its channel, while 4 would carry into the next one.
D3DCOLOR Texel(int x, int y) { return 0xFF000000 | D3DCOLOR(0x40 * x) << 16 | D3DCOLOR(0x40 * y) << 8; }

struct VertexSampleCase {
  const char *rule;
  DWORD mag, min, mip, address;
  float u, v, lod;
  D3DCOLOR expected;
};

TEST_F(VertexTextureTest, TexldlReadsTheVertexSamplerAtTheLevelItNamesWithItsFilters) {
  // Texel centres lie at (i + 0.5) / 4, so 1.5 / 4 and 2.5 / 4 hit texel (1, 2) squarely. u = 2.0
  // / 4 lies midway between columns 1 and 2, and linear filtering gives red (0x40 + 0x80) / 2 =
  // 0x60. Level 0.5 mixes black texel (0, 0) with blue, 0xFF / 2 rounding to 0x80. Wrapping drops
  // the whole part of 1 + 2.5 / 4, leaving column 2. Level 0 counts as magnification, hence the
  // linear filter in the mag column.
  const VertexSampleCase cases[] = {
      {"point at level 0: the texel under (u, v)", D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_POINT, D3DTADDRESS_WRAP,
       1.5f / 4, 2.5f / 4, 0, Texel(1, 2)},
      {"linear magnification at level 0: half of each neighbour", D3DTEXF_LINEAR, D3DTEXF_POINT, D3DTEXF_POINT,
       D3DTADDRESS_CLAMP, 2.0f / 4, 0.5f / 4, 0, 0xFF600000},
      {"level 1 with point mip filtering", D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_POINT, D3DTADDRESS_WRAP, 0.25f,
       0.25f, 1, 0xFF0000FF},
      {"level 2, the last", D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_POINT, D3DTADDRESS_WRAP, 0.25f, 0.25f, 2,
       0xFFFFFFFF},
      {"a level past the last reads the last", D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_POINT, D3DTADDRESS_WRAP, 0.25f,
       0.25f, 7, 0xFFFFFFFF},
      {"without mip filtering, level 0 whatever the level", D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_NONE,
       D3DTADDRESS_WRAP, 3.5f / 4, 0.5f / 4, 1, Texel(3, 0)},
      {"linear mip filtering halfway between levels 0 and 1", D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_LINEAR,
       D3DTADDRESS_WRAP, 0.5f / 4, 0.5f / 4, 0.5f, 0xFF000080},
      {"wrap addressing", D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_POINT, D3DTADDRESS_WRAP, 1 + 2.5f / 4, 0.5f / 4, 0,
       Texel(2, 0)},
      {"border addressing outside the texture: the border colour", D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_POINT,
       D3DTADDRESS_BORDER, 1.5f, 0.5f, 0, 0xFF123456},
  };
  const DWORD s0 = D3DVERTEXTEXTURESAMPLER0;
  ASSERT_EQ(device_->SetTexture(s0, texture_), D3D_OK);
  // Set once for all cases, since only border addressing uses it.
  device_->SetSamplerState(s0, D3DSAMP_BORDERCOLOR, 0xFF123456);
  // The pixel sampler of the same number is another sampler.
  IDirect3DTexture9 *red = MakeTexture(1, 1, {0xFFFF0000});
  // No case expects plain red, so a mix-up of the two samplers numbered 0 would show as a wrong
  // colour.
  device_->SetTexture(0, red);
  device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  for (bool native : {false, true}) {
    mg::shader::set_native(native);
    for (const VertexSampleCase &c : cases) {
      SCOPED_TRACE(testing::Message() << c.rule << (native ? " (native)" : " (interpreted)"));
      device_->SetSamplerState(s0, D3DSAMP_MAGFILTER, c.mag);
      device_->SetSamplerState(s0, D3DSAMP_MINFILTER, c.min);
      device_->SetSamplerState(s0, D3DSAMP_MIPFILTER, c.mip);
      device_->SetSamplerState(s0, D3DSAMP_ADDRESSU, c.address);
      device_->SetSamplerState(s0, D3DSAMP_ADDRESSV, c.address);
      ExpectColorNear(Sampled(c.u, c.v, c.lod), c.expected);
    }
  }
  mg::shader::set_native(true);
  // The texture is still bound to stage 0 here; the device's reference lasts until TearDown
  // unbinds it.
  red->Release();
}

TEST_F(VertexTextureTest, EachVertexSamplerIsItsOwnAndAnUnboundOneReadsOpaqueBlack) {
  // No texture on vertex sampler 0: (0, 0, 0, 1).
  EXPECT_EQ(Sampled(0.1f, 0.1f, 0), 0xFF000000u);
  // s2 of the program reads D3DVERTEXTEXTURESAMPLER2 and nothing else.
  device_->SetVertexShader(vs2_);
  // The texture goes on the sampler the program does not read, so the result must stay black.
  device_->SetTexture(D3DVERTEXTEXTURESAMPLER0, texture_);
  EXPECT_EQ(Sampled(1.5f / 4, 1.5f / 4, 0), 0xFF000000u);
  device_->SetTexture(D3DVERTEXTEXTURESAMPLER2, texture_);
  EXPECT_EQ(Sampled(1.5f / 4, 1.5f / 4, 0), Texel(1, 1));
  IDirect3DBaseTexture9 *got = nullptr;
  ASSERT_EQ(device_->GetTexture(D3DVERTEXTEXTURESAMPLER2, &got), D3D_OK);
  EXPECT_EQ(got, texture_);
  // GetTexture added a reference for the caller.
  got->Release();
  DWORD filter = 0;
  ASSERT_EQ(device_->GetSamplerState(D3DVERTEXTEXTURESAMPLER3, D3DSAMP_MAGFILTER, &filter), D3D_OK);
  EXPECT_EQ(filter, DWORD(D3DTEXF_POINT)) << "vertex samplers start with the defaults";
}

// A vertex program reads its textures when the draw is made: what earlier
// draws rendered into one is there by then.
TEST_F(VertexTextureTest, ReadsWhatEarlierDrawsRenderedIntoItsTexture) {
  IDirect3DTexture9 *target = nullptr;
  IDirect3DSurface9 *level = nullptr, *back = nullptr;
  ASSERT_EQ(device_->CreateTexture(kWidth, kHeight, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                   &target, nullptr),
            D3D_OK);
  target->GetSurfaceLevel(0, &level);
  device_->GetRenderTarget(0, &back);
  // The second colour shows that the texture is read afresh for each draw: texels kept from the
  // first round would give the first colour.
  for (D3DCOLOR color : {0xFF20C040u, 0xFFA01060u}) {
    device_->SetRenderTarget(0, level);
    device_->SetVertexShader(nullptr);
    device_->SetPixelShader(nullptr);
    DrawScreen({{-0.5f, -0.5f, 0.5f, 1, color, 0, 0}, {15.5f, -0.5f, 0.5f, 1, color, 0, 0},
                {-0.5f, 15.5f, 0.5f, 1, color, 0, 0}, {15.5f, 15.5f, 0.5f, 1, color, 0, 0}},
               D3DPT_TRIANGLESTRIP);
    // The texture must stop being the render target before the vertex shader samples it.
    device_->SetRenderTarget(0, back);
    device_->SetVertexShader(vs_);
    device_->SetPixelShader(ps_);
    // The screen quad has vertices of another layout, so the point format is set again.
    device_->SetFVF(kTexPointFvf);
    device_->SetTexture(D3DVERTEXTEXTURESAMPLER0, target);
    EXPECT_EQ(Sampled(0.5f, 0.5f, 0), color);
    // Unbound before the next round renders into it.
    device_->SetTexture(D3DVERTEXTEXTURESAMPLER0, nullptr);
  }
  back->Release();
  level->Release();
  target->Release();
}

// A state block captures and applies the vertex samplers with the others.
TEST_F(VertexTextureTest, StateBlocksKeepTheVertexSamplers) {
  device_->SetTexture(D3DVERTEXTEXTURESAMPLER0, texture_);
  device_->SetSamplerState(D3DVERTEXTEXTURESAMPLER0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  IDirect3DStateBlock9 *block = nullptr;
  // D3DSBT_ALL captures the current state at creation, so the binding and address mode above are
  // already in the block.
  ASSERT_EQ(device_->CreateStateBlock(D3DSBT_ALL, &block), D3D_OK);
  device_->SetTexture(D3DVERTEXTEXTURESAMPLER0, nullptr);
  device_->SetSamplerState(D3DVERTEXTEXTURESAMPLER0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
  // Shows that the unbinding took effect, so the colour after Apply can only come from the block.
  EXPECT_EQ(Sampled(1.5f / 4, 0.5f / 4, 0), 0xFF000000u);
  ASSERT_EQ(block->Apply(), D3D_OK);
  DWORD address = 0;
  device_->GetSamplerState(D3DVERTEXTEXTURESAMPLER0, D3DSAMP_ADDRESSU, &address);
  // Asked for directly, because u = 1.5 / 4 lies inside the texture, where clamp and wrap read the
  // same texel.
  EXPECT_EQ(address, DWORD(D3DTADDRESS_CLAMP));
  EXPECT_EQ(Sampled(1.5f / 4, 0.5f / 4, 0), Texel(1, 0));
  block->Release();
}

// The caps and CheckDeviceFormat say what texldl reads.
TEST_F(VertexTextureTest, CapsAndFormatChecksClaimTheVertexTexturesRead) {
  D3DCAPS9 caps;
  ASSERT_EQ(device_->GetDeviceCaps(&caps), D3D_OK);
  const DWORD filters = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFPOINT |
                        D3DPTFILTERCAPS_MAGFLINEAR | D3DPTFILTERCAPS_MIPFPOINT | D3DPTFILTERCAPS_MIPFLINEAR;
  // Compared for equality, so a filter claimed beyond these fails as much as one left out.
  EXPECT_EQ(caps.VertexTextureFilterCaps, filters);
  // Both the resource type and the format count: A8R8G8B8 is accepted as a texture but refused as
  // a plain surface, and a depth format is refused even as a texture.
  struct {
    D3DRESOURCETYPE type;
    D3DFORMAT format;
    HRESULT expected;
  } cases[] = {
      {D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, D3D_OK},
      {D3DRTYPE_TEXTURE, D3DFMT_X8R8G8B8, D3D_OK},
      {D3DRTYPE_SURFACE, D3DFMT_A8R8G8B8, D3DERR_NOTAVAILABLE},
      {D3DRTYPE_TEXTURE, D3DFMT_D24S8, D3DERR_NOTAVAILABLE},
  };
  for (const auto &c : cases)
    EXPECT_EQ(d3d_->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_QUERY_VERTEXTEXTURE, c.type,
                                      c.format),
              c.expected)
        << c.type << " " << c.format;
}

}  // namespace
