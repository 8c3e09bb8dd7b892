// Output merging beyond one target: several render targets at once, each
// taking its own oC# under its own write mask, and what SetRenderTarget,
// Clear and the caps say about them.
#include <cstring>
#include <string>
#include <vector>

#include "../shader/asm.h"
#include "d3d9/shader/executor.h"
#include "fixture.h"

namespace {

using namespace tok;

struct QuadVertex {
  float x, y, z, u, v;
};
// The whole target in clip space.
const QuadVertex kQuad[] = {{-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {1, -1, 0.5f, 1, 1}};

// A pixel program of the given model writing c0..c(count-1) to oC0..oC(count-1).
std::vector<uint32_t> ConstantOutputsPs(unsigned major, unsigned count) {
  Asm a(false, major, 0);
  for (unsigned i = 0; i < count; ++i) a.op(MOV, {d(OC, i), s(C, i)});
  return a.end();
}

const float kOutputs[4][4] = {{1, 0, 0, 1}, {0, 1, 0, 0.5f}, {0, 0, 1, 0.25f}, {1, 1, 0, 0}};
const D3DCOLOR kOutputColors[4] = {0xFFFF0000, 0x8000FF00, 0x400000FF, 0x00FFFF00};

class RenderTargetsTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    ASSERT_EQ(device_->CreateVertexShader(kPassVs, &vs_), D3D_OK);
    ASSERT_EQ(device_->GetRenderTarget(0, &back_), D3D_OK);
    for (unsigned i = 0; i < 4; ++i) {
      ASSERT_EQ(device_->CreateRenderTarget(kWidth, kHeight, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE,
                                            &extra_[i], nullptr),
                D3D_OK);
    }
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device_->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
    device_->SetPixelShaderConstantF(0, &kOutputs[0][0], 4);
  }
  void TearDown() override {
    device_->SetVertexShader(nullptr);
    device_->SetPixelShader(nullptr);
    for (unsigned i = 1; i < 4; ++i) device_->SetRenderTarget(i, nullptr);
    if (back_) {
      device_->SetRenderTarget(0, back_);
      back_->Release();
    }
    for (IDirect3DSurface9 *t : extra_)
      if (t) t->Release();
    if (ps_) ps_->Release();
    if (vs_) vs_->Release();
    DeviceTest::TearDown();
  }
  // Four A8R8G8B8 targets bound, all cleared to `color`.
  void BindAll(D3DCOLOR color = 0) {
    for (unsigned i = 0; i < 4; ++i) ASSERT_EQ(device_->SetRenderTarget(i, extra_[i]), D3D_OK);
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, color, 1.0f, 0), D3D_OK);
  }
  void UseProgram(const std::vector<uint32_t> &tokens) {
    if (ps_) ps_->Release();
    ps_ = nullptr;
    ASSERT_EQ(device_->CreatePixelShader(reinterpret_cast<const DWORD *>(tokens.data()), &ps_), D3D_OK);
    device_->SetVertexShader(vs_);
    device_->SetPixelShader(ps_);
  }
  void DrawQuad() { ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, kQuad, sizeof(QuadVertex)), D3D_OK); }
  D3DCOLOR TargetPixel(unsigned i, int x, int y) { return Read(extra_[i])[size_t(y) * kWidth + x]; }

  IDirect3DVertexShader9 *vs_ = nullptr;
  IDirect3DPixelShader9 *ps_ = nullptr;
  IDirect3DSurface9 *back_ = nullptr;  // the back buffer, target 0 again at the end
  IDirect3DSurface9 *extra_[4] = {};
};

TEST_F(RenderTargetsTest, SetRenderTargetFollowsTheReferenceRules) {
  IDirect3DTexture9 *plain = MakeTexture(4, 4, {});
  IDirect3DSurface9 *not_target = nullptr;
  ASSERT_EQ(plain->GetSurfaceLevel(0, &not_target), D3D_OK);
  struct Case {
    const char *rule;
    DWORD index;
    IDirect3DSurface9 *surface;
    HRESULT expected;
  } cases[] = {
      {"index 4 is past NumSimultaneousRTs", 4, extra_[1], D3DERR_INVALIDCALL},
      {"target 0 cannot be NULL", 0, nullptr, D3DERR_INVALIDCALL},
      {"a surface not made as a render target is refused", 2, not_target, D3DERR_INVALIDCALL},
      {"targets 1..3 take a render target", 3, extra_[3], D3D_OK},
      {"targets 1..3 may be unset", 3, nullptr, D3D_OK},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rule);
    EXPECT_EQ(device_->SetRenderTarget(c.index, c.surface), c.expected);
  }
  IDirect3DSurface9 *got = reinterpret_cast<IDirect3DSurface9 *>(1);
  EXPECT_EQ(device_->GetRenderTarget(3, &got), D3DERR_NOTFOUND) << "an unset target is not found";
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(device_->GetRenderTarget(4, &got), D3DERR_INVALIDCALL);
  ASSERT_EQ(device_->SetRenderTarget(2, extra_[2]), D3D_OK);
  ASSERT_EQ(device_->GetRenderTarget(2, &got), D3D_OK);
  EXPECT_EQ(got, extra_[2]);
  got->Release();

  // Setting target 0 puts the viewport and the scissor over the whole target; setting another leaves them.
  IDirect3DSurface9 *big = nullptr, *back = nullptr;
  ASSERT_EQ(device_->CreateRenderTarget(32, 24, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &big, nullptr),
            D3D_OK);
  ASSERT_EQ(device_->GetRenderTarget(0, &back), D3D_OK);
  const D3DVIEWPORT9 small = {1, 2, 3, 4, 0.25f, 0.75f};
  const RECT small_rect = {1, 1, 2, 2};
  device_->SetViewport(&small);
  device_->SetScissorRect(&small_rect);
  ASSERT_EQ(device_->SetRenderTarget(1, extra_[1]), D3D_OK);
  D3DVIEWPORT9 vp;
  RECT sc;
  device_->GetViewport(&vp);
  EXPECT_EQ(vp.Width, 3u);
  ASSERT_EQ(device_->SetRenderTarget(1, nullptr), D3D_OK);
  ASSERT_EQ(device_->SetRenderTarget(0, big), D3D_OK);
  device_->GetViewport(&vp);
  device_->GetScissorRect(&sc);
  const D3DVIEWPORT9 whole = {0, 0, 32, 24, 0.0f, 1.0f};
  EXPECT_EQ(std::memcmp(&vp, &whole, sizeof vp), 0) << vp.X << "," << vp.Y << " " << vp.Width << "x" << vp.Height;
  EXPECT_TRUE(sc.left == 0 && sc.top == 0 && sc.right == 32 && sc.bottom == 24);
  ASSERT_EQ(device_->SetRenderTarget(0, back), D3D_OK);
  back->Release();
  big->Release();
  not_target->Release();
  plain->Release();
}

// oC# goes to target #, in either model that has several outputs, interpreted or native.
TEST_F(RenderTargetsTest, EachTargetGetsItsOwnOutput) {
  for (unsigned major : {2u, 3u}) {
    for (bool native : {false, true}) {
      SCOPED_TRACE(testing::Message() << "ps_" << major << "_0, native " << native);
      mg::shader::set_native(native);
      BindAll();
      UseProgram(ConstantOutputsPs(major, 4));
      DrawQuad();
      for (unsigned i = 0; i < 4; ++i) {
        EXPECT_EQ(TargetPixel(i, 0, 0), kOutputColors[i]) << "target " << i;
        EXPECT_EQ(TargetPixel(i, 15, 15), kOutputColors[i]) << "target " << i;
      }
    }
  }
  mg::shader::set_native(true);
}

TEST_F(RenderTargetsTest, ATargetWhoseOutputIsNotWrittenKeepsItsPixels) {
  struct Case {
    const char *rule;
    bool fixed_function;
    unsigned outputs;
  } cases[] = {
      {"fixed function writes target 0 only", true, 1},
      {"a program writing oC0 and oC1 leaves targets 2 and 3", false, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rule);
    BindAll(0xFF202020);
    if (c.fixed_function) {
      device_->SetVertexShader(nullptr);
      device_->SetPixelShader(nullptr);
      device_->SetRenderState(D3DRS_LIGHTING, FALSE);
      DrawQuad();  // untextured, no diffuse: white
      EXPECT_EQ(TargetPixel(0, 4, 4), 0xFFFFFFFFu);
    } else {
      UseProgram(ConstantOutputsPs(3, c.outputs));
      DrawQuad();
    }
    for (unsigned i = c.fixed_function ? 1 : 0; i < 4; ++i)
      EXPECT_EQ(TargetPixel(i, 4, 4), i < c.outputs ? kOutputColors[i] : 0xFF202020u) << "target " << i;
  }
}

TEST_F(RenderTargetsTest, EachTargetHasItsOwnWriteMask) {
  const D3DRENDERSTATETYPE masks[4] = {D3DRS_COLORWRITEENABLE, D3DRS_COLORWRITEENABLE1, D3DRS_COLORWRITEENABLE2,
                                       D3DRS_COLORWRITEENABLE3};
  struct Case {
    DWORD mask[4];
    D3DCOLOR expected[4];  // over targets cleared to 0x80808080
  } cases[] = {
      {{0xF, 0xF, 0xF, 0xF}, {kOutputColors[0], kOutputColors[1], kOutputColors[2], kOutputColors[3]}},
      {{D3DCOLORWRITEENABLE_RED, D3DCOLORWRITEENABLE_GREEN, D3DCOLORWRITEENABLE_BLUE, D3DCOLORWRITEENABLE_ALPHA},
       {0x80FF8080, 0x8080FF80, 0x808080FF, 0x00808080}},
      {{0, 0xF, 0, D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_ALPHA},
       {0x80808080, kOutputColors[1], 0x80808080, 0x00FF8080}},
  };
  UseProgram(ConstantOutputsPs(3, 4));
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.mask[0] << c.mask[1] << c.mask[2] << c.mask[3]);
    BindAll(0x80808080);
    for (unsigned i = 0; i < 4; ++i) device_->SetRenderState(masks[i], c.mask[i]);
    DrawQuad();
    for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(TargetPixel(i, 3, 5), c.expected[i]) << "target " << i;
  }
  for (unsigned i = 0; i < 4; ++i) device_->SetRenderState(masks[i], 0xF);
}

// Blending takes oC# with target #; the alpha test takes oC0 and drops the pixel from every target.
TEST_F(RenderTargetsTest, BlendingAndTheAlphaTestOverSeveralTargets) {
  UseProgram(ConstantOutputsPs(3, 4));
  BindAll(0x10101010);
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  DrawQuad();
  const D3DCOLOR added[4] = {0xFFFF1010, 0x9010FF10, 0x501010FF, 0x10FFFF10};
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(TargetPixel(i, 7, 7), added[i]) << "target " << i;
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);

  struct Case {
    const char *rule;
    DWORD func;
    bool drawn;
  } cases[] = {
      {"oC0's alpha 1 passes GREATER 0x81 though oC1..3 would fail", D3DCMP_GREATER, true},
      {"oC0's alpha 1 fails LESS 0x81 though oC1..3 would pass", D3DCMP_LESS, false},
  };
  device_->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  device_->SetRenderState(D3DRS_ALPHAREF, 0x81);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rule);
    BindAll(0x10101010);
    device_->SetRenderState(D3DRS_ALPHAFUNC, c.func);
    DrawQuad();
    for (unsigned i = 0; i < 4; ++i)
      EXPECT_EQ(TargetPixel(i, 2, 9), c.drawn ? kOutputColors[i] : 0x10101010u) << "target " << i;
  }
  device_->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
}

TEST_F(RenderTargetsTest, ClearClearsEveryBoundTarget) {
  BindAll(0xFF000000);
  ASSERT_EQ(device_->SetRenderTarget(2, nullptr), D3D_OK);
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF336699, 1.0f, 0), D3D_OK);
  EXPECT_EQ(TargetPixel(0, 0, 0), 0xFF336699u);
  EXPECT_EQ(TargetPixel(1, 15, 15), 0xFF336699u);
  EXPECT_EQ(TargetPixel(2, 8, 8), 0xFF000000u) << "an unbound target is not cleared";
  EXPECT_EQ(TargetPixel(3, 8, 8), 0xFF336699u);
}

TEST_F(RenderTargetsTest, TargetsOfAnotherSizeRefuseTheDraw) {
  IDirect3DSurface9 *other = nullptr;
  ASSERT_EQ(device_->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &other, nullptr),
            D3D_OK);
  UseProgram(ConstantOutputsPs(3, 2));
  ASSERT_EQ(device_->SetRenderTarget(1, other), D3D_OK);
  EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, kQuad, sizeof(QuadVertex)), D3DERR_INVALIDCALL);
  ASSERT_EQ(device_->SetRenderTarget(1, extra_[1]), D3D_OK);
  DrawQuad();
  EXPECT_EQ(TargetPixel(1, 1, 1), kOutputColors[1]);
  other->Release();
}

}  // namespace

namespace {

// ps_3_0: sampler 0 at texture coordinate 0.
std::vector<uint32_t> TexturePs() {
  return Asm(false, 3, 0)
      .dcl(D3DDECLUSAGE_TEXCOORD, 0, d(V, 0))
      .dcl_sampler(0)
      .op(TEX, {d(R, 0), s(V, 0), s(S, 0)})
      .op(MOV, {d(OC, 0), s(R, 0)})
      .end();
}

// Under D3DSAMP_SRGBTEXTURE red, green and blue read as the linear values of
// their sRGB codes (0x80: 0.2159, 0x40: 0.0513, 0x0A on the straight part:
// 0.0030), alpha as it is; fixed function and programs, interpreted and native.
TEST_F(RenderTargetsTest, SrgbTexturesReadLinearValues) {
  IDirect3DTexture9 *t = MakeTexture(1, 1, {0x8080400A});
  struct Case {
    const char *path;
    bool program, native;
    DWORD srgb;
    D3DCOLOR expected;
  } cases[] = {
      {"fixed function, codes as they are", false, false, FALSE, 0x8080400A},
      {"fixed function, interpreted", false, false, TRUE, 0x80370D01},
      {"fixed function, native", false, true, TRUE, 0x80370D01},
      {"program, interpreted", true, false, TRUE, 0x80370D01},
      {"program, native", true, true, TRUE, 0x80370D01},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    mg::shader::set_native(c.native);
    ASSERT_EQ(device_->SetRenderTarget(0, extra_[0]), D3D_OK);
    if (c.program) {
      UseProgram(TexturePs());
    } else {
      device_->SetVertexShader(nullptr);
      device_->SetPixelShader(nullptr);
      device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    }
    device_->SetTexture(0, t);
    device_->SetSamplerState(0, D3DSAMP_SRGBTEXTURE, c.srgb);
    DrawQuad();
    EXPECT_EQ(TargetPixel(0, 6, 6), c.expected) << std::hex << TargetPixel(0, 6, 6);
  }
  mg::shader::set_native(true);
  device_->SetSamplerState(0, D3DSAMP_SRGBTEXTURE, FALSE);
  device_->SetTexture(0, nullptr);
  t->Release();
}

// Texels convert before filtering: half-way between sRGB 0x00 and 0x80 is
// half of 0.2159 (0x1C), not the linear value of code 0x40 (0x0D).
TEST_F(RenderTargetsTest, SrgbTexelsConvertBeforeFiltering) {
  IDirect3DTexture9 *t = MakeTexture(2, 1, {0xFF000000, 0xFF808080});
  // Pixel (0, 0) alone, its centre (the viewport's corner) at u = 0.5.
  const float x0 = -1 - 1.0f / kWidth, x1 = -1 + 1.0f / kWidth, y0 = 1 + 1.0f / kHeight, y1 = 1 - 1.0f / kHeight;
  const QuadVertex pixel[] = {{x0, y0, 0.5f, 0, 0}, {x1, y0, 0.5f, 1, 0}, {x0, y1, 0.5f, 0, 1}, {x1, y1, 0.5f, 1, 1}};
  ASSERT_EQ(device_->SetRenderTarget(0, extra_[0]), D3D_OK);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
  UseProgram(TexturePs());
  device_->SetTexture(0, t);
  device_->SetSamplerState(0, D3DSAMP_SRGBTEXTURE, TRUE);
  device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  device_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  device_->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, pixel, sizeof(QuadVertex)), D3D_OK);
  EXPECT_EQ(TargetPixel(0, 0, 0), 0xFF1C1C1Cu) << std::hex << TargetPixel(0, 0, 0);
  device_->SetSamplerState(0, D3DSAMP_SRGBTEXTURE, FALSE);
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, pixel, sizeof(QuadVertex)), D3D_OK);
  EXPECT_EQ(TargetPixel(0, 0, 0), 0xFF404040u) << "without sRGB, the codes' average";
  device_->SetSamplerState(0, D3DSAMP_SRGBTEXTURE, FALSE);
  device_->SetTexture(0, nullptr);
  t->Release();
}

// Under D3DRS_SRGBWRITEENABLE red, green and blue are written as sRGB (0.5:
// 1.055 * 0.5^(1/2.4) - 0.055 = 0.7354, 0xBC; 0.002 on the straight part:
// 0.0258, 0x07), alpha as it is, on every target; blending then adds to the
// stored sRGB values.
TEST_F(RenderTargetsTest, SrgbWritesConvertTheColourBeforeBlending) {
  struct Case {
    const char *rule;
    float color[4];
    bool blend;
    D3DCOLOR expected;  // over 0x10101010
  } cases[] = {
      {"0.5 is written as 0xBC, alpha as it is", {0.5f, 0.5f, 0.5f, 0.5f}, false, 0x80BCBCBC},
      {"0, the straight part, 1", {0.0f, 0.002f, 1.0f, 1.0f}, false, 0xFF0007FF},
      {"ONE/ONE adds the converted colour to the stored one", {0.5f, 0.0f, 0.0f, 0.5f}, true, 0x90CC1010},
  };
  UseProgram(ConstantOutputsPs(3, 2));
  device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  device_->SetRenderState(D3DRS_SRGBWRITEENABLE, TRUE);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rule);
    BindAll(0x10101010);
    device_->SetPixelShaderConstantF(0, c.color, 1);
    device_->SetPixelShaderConstantF(1, c.color, 1);
    device_->SetRenderState(D3DRS_ALPHABLENDENABLE, c.blend);
    DrawQuad();
    EXPECT_EQ(TargetPixel(0, 5, 5), c.expected) << std::hex << TargetPixel(0, 5, 5);
    EXPECT_EQ(TargetPixel(1, 5, 5), c.expected) << "target 1";
  }
  device_->SetRenderState(D3DRS_SRGBWRITEENABLE, FALSE);
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
}

}  // namespace

namespace {

DWORD FloatBits(float f) {
  DWORD d;
  std::memcpy(&d, &f, 4);
  return d;
}

// A screen quad over the whole 16x16 target whose depth runs from z0 at the
// left edge to z1 at the right.
std::vector<ScreenVertex> DepthQuad(D3DCOLOR c, float z0, float z1) {
  return {{0, 0, z0, 1, c, 0, 0},  {16, 0, z1, 1, c, 0, 0}, {0, 16, z0, 1, c, 0, 0},
          {0, 16, z0, 1, c, 0, 0}, {16, 0, z1, 1, c, 0, 0}, {16, 16, z1, 1, c, 0, 0}};
}

// A decal drawn over the same surface with ZFUNC LESS shows only where its
// depth, offset by DEPTHBIAS + SLOPESCALEDEPTHBIAS * max(|dz/dx|, |dz/dy|),
// comes in front.
TEST_F(DeviceTest, DepthBiasLetsACoplanarDecalThrough) {
  struct Case {
    const char *rule;
    float z0, z1;  // the surface's depth across the target (slope (z1 - z0) / 16)
    float bias, slope_scale;
    bool decal_shows;
  } cases[] = {
      {"no bias: a coplanar decal fails LESS", 0.5f, 0.5f, 0, 0, false},
      {"a negative bias brings it in front", 0.5f, 0.5f, -0.001f, 0, true},
      {"a positive bias pushes it behind", 0.5f, 0.5f, 0.001f, 0, false},
      {"slope scale on a sloped surface: -1 * 0.4 / 16 in front", 0.3f, 0.7f, 0, -1.0f, true},
      {"slope scale on a flat surface adds nothing", 0.5f, 0.5f, 0, -1.0f, false},
      {"the slope's part and the bias add up: -0.025 + 0.02 is still in front", 0.3f, 0.7f, 0.02f, -1.0f, true},
      {"... and +0.03 is behind", 0.3f, 0.7f, 0.03f, -1.0f, false},
  };
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  device_->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rule);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device_->SetRenderState(D3DRS_DEPTHBIAS, 0);
    device_->SetRenderState(D3DRS_SLOPESCALEDEPTHBIAS, 0);
    DrawScreen(DepthQuad(0xFFFF0000, c.z0, c.z1));
    device_->SetRenderState(D3DRS_DEPTHBIAS, FloatBits(c.bias));
    device_->SetRenderState(D3DRS_SLOPESCALEDEPTHBIAS, FloatBits(c.slope_scale));
    DrawScreen(DepthQuad(0xFF0000FF, c.z0, c.z1));
    for (int x : {1, 8, 14}) EXPECT_EQ(Pixel(x, 7), c.decal_shows ? 0xFF0000FFu : 0xFFFF0000u) << "x " << x;
  }

  // Lines (and points) take no depth bias: a biased coplanar line still fails LESS.
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  device_->SetRenderState(D3DRS_DEPTHBIAS, 0);
  DrawScreen(DepthQuad(0xFFFF0000, 0.5f, 0.5f));
  device_->SetRenderState(D3DRS_DEPTHBIAS, FloatBits(-0.01f));
  const ScreenVertex line[] = {{0, 7, 0.5f, 1, 0xFF0000FF, 0, 0}, {16, 7, 0.5f, 1, 0xFF0000FF, 0, 0}};
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_LINELIST, 1, line, sizeof(ScreenVertex)), D3D_OK);
  EXPECT_EQ(Pixel(8, 7), 0xFFFF0000u) << "a line is not biased";
  DrawScreen(DepthQuad(0xFF0000FF, 0.5f, 0.5f));
  EXPECT_EQ(Pixel(8, 7), 0xFF0000FFu) << "while a triangle is";
  device_->SetRenderState(D3DRS_DEPTHBIAS, 0);
  device_->SetRenderState(D3DRS_SLOPESCALEDEPTHBIAS, 0);
}

}  // namespace

namespace {

// A program that writes depth and no colour (a shadow map's pass) still
// writes its depth, and leaves the colour alone.
TEST_F(DeviceTest, AProgramWithoutColourStillWritesDepth) {
  const std::vector<uint32_t> depth_only = Asm(false, 3, 0)
                                               .def(0, 0.25f, 0, 0, 0)
                                               .op(MOV, {d(ODEPTH, 0, 0x1), s(C, 0, XXXX)})
                                               .end();
  IDirect3DPixelShader9 *ps = nullptr;
  ASSERT_EQ(device_->CreatePixelShader(reinterpret_cast<const DWORD *>(depth_only.data()), &ps), D3D_OK);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  device_->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  device_->SetPixelShader(ps);
  DrawScreen(DepthQuad(0xFFFF0000, 0.5f, 0.5f));
  EXPECT_EQ(Pixel(4, 4), 0xFF000000u) << "no colour is written";
  device_->SetPixelShader(nullptr);
  DrawScreen(DepthQuad(0xFF0000FF, 0.3f, 0.3f));
  EXPECT_EQ(Pixel(4, 4), 0xFF000000u) << "the depth 0.25 written holds off a quad at 0.3";
  DrawScreen(DepthQuad(0xFF00FF00, 0.2f, 0.2f));
  EXPECT_EQ(Pixel(4, 4), 0xFF00FF00u);
  ps->Release();
}

}  // namespace

// The common merges (no blend, SRCALPHA/ONE, SRCALPHA/INVSRCALPHA, ONE/ONE,
// with or without the LESSEQUAL depth test) have code of their own; while an
// occlusion query counts, every draw takes the general code instead. The same
// overlapping triangles, partly off a target of odd size (blocks that the
// target's edges cut) and partly behind the depth, come out the same to the
// bit either way, with and without the target's alpha.
TEST_F(DeviceTest, CommonMergesAgreeWithTheGeneralCode) {
  struct MergeCase {
    const char *name;
    BOOL blend;
    DWORD src, dst;
    BOOL depth;
  } cases[] = {
      {"stored", FALSE, D3DBLEND_ONE, D3DBLEND_ZERO, FALSE},
      {"stored, depth tested", FALSE, D3DBLEND_ONE, D3DBLEND_ZERO, TRUE},
      {"SRCALPHA, ONE", TRUE, D3DBLEND_SRCALPHA, D3DBLEND_ONE, FALSE},
      {"SRCALPHA, ONE, depth tested", TRUE, D3DBLEND_SRCALPHA, D3DBLEND_ONE, TRUE},
      {"SRCALPHA, INVSRCALPHA", TRUE, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, FALSE},
      {"SRCALPHA, INVSRCALPHA, depth tested", TRUE, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, TRUE},
      {"ONE, ONE", TRUE, D3DBLEND_ONE, D3DBLEND_ONE, FALSE},
      {"ONE, ONE, depth tested", TRUE, D3DBLEND_ONE, D3DBLEND_ONE, TRUE},
  };
  constexpr UINT kW = 37, kH = 23;
  // A gradient under everything, then small and large triangles of every
  // colour and alpha, some crossing the target's edges, at depths about the cleared 0.75.
  const D3DCOLOR corners[4] = {0x10FF2080, 0xF000C0FF, 0x80FFFF00, 0x4020A040};
  const std::vector<ScreenVertex> under = {
      {-0.5f, -0.5f, 0.9f, 1, corners[0], 0, 0}, {kW - 0.5f, -0.5f, 0.9f, 1, corners[1], 0, 0},
      {-0.5f, kH - 0.5f, 0.9f, 1, corners[2], 0, 0}, {kW - 0.5f, kH - 0.5f, 0.9f, 1, corners[3], 0, 0}};
  std::vector<ScreenVertex> over;
  uint32_t seed = 2024;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int i = 0; i < 48; ++i) {
    const float size = i % 4 == 0 ? 30.0f : 6.0f;
    const float cx = float(next() % 49) - 6.0f, cy = float(next() % 35) - 6.0f;
    for (int k = 0; k < 3; ++k) {
      const float x = cx + float(next() % 1000) / 1000.0f * size, y = cy + float(next() % 1000) / 1000.0f * size;
      const float z = 0.5f + float(next() % 500) / 1000.0f;
      over.push_back({x, y, z, 1, D3DCOLOR(next()), 0, 0});
    }
  }
  const D3DFORMAT formats[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8};
  IDirect3DSurface9 *back = nullptr, *depth = nullptr;
  ASSERT_EQ(device_->GetRenderTarget(0, &back), D3D_OK);
  ASSERT_EQ(device_->CreateDepthStencilSurface(kW, kH, D3DFMT_D24X8, D3DMULTISAMPLE_NONE, 0, FALSE, &depth, nullptr),
            D3D_OK);
  IDirect3DQuery9 *query = nullptr;
  ASSERT_EQ(device_->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query), D3D_OK);
  device_->SetDepthStencilSurface(depth);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  DWORD passed_untested = 0;
  for (D3DFORMAT format : formats) {
    IDirect3DSurface9 *target = nullptr;
    ASSERT_EQ(device_->CreateRenderTarget(kW, kH, format, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr), D3D_OK);
    device_->SetRenderTarget(0, target);
    for (const MergeCase &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (format == D3DFMT_A8R8G8B8 ? ", A8R8G8B8" : ", X8R8G8B8"));
      std::vector<D3DCOLOR> picture[2];
      DWORD passed = 0;
      for (int counted = 0; counted < 2; ++counted) {
        device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x00000000, 0.75f, 0);
        if (counted) {
          ASSERT_EQ(query->Issue(D3DISSUE_BEGIN), D3D_OK);
        }
        device_->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        device_->SetRenderState(D3DRS_ZENABLE, FALSE);
        DrawScreen(under, D3DPT_TRIANGLESTRIP);
        device_->SetRenderState(D3DRS_ALPHABLENDENABLE, c.blend);
        device_->SetRenderState(D3DRS_SRCBLEND, c.src);
        device_->SetRenderState(D3DRS_DESTBLEND, c.dst);
        device_->SetRenderState(D3DRS_ZENABLE, c.depth);
        device_->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
        device_->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
        DrawScreen(over);
        if (counted) {
          ASSERT_EQ(query->Issue(D3DISSUE_END), D3D_OK);
          ASSERT_EQ(query->GetData(&passed, sizeof passed, D3DGETDATA_FLUSH), S_OK);
        }
        picture[counted] = Read(target);
      }
      ASSERT_EQ(picture[0].size(), size_t(kW) * kH);
      size_t differ = 0;
      for (size_t i = 0; i < picture[0].size(); ++i) differ += picture[0][i] != picture[1][i];
      EXPECT_EQ(differ, 0u) << "pixels that the two codes merge differently";
      // The under layer's pixels and the triangles' that passed; each depth
      // tested case follows its untested one.
      EXPECT_GT(passed, kW * kH);
      if (c.depth) {
        EXPECT_LT(passed, passed_untested) << "some triangles lie behind";
      }
      passed_untested = passed;
    }
    device_->SetRenderTarget(0, back);
    target->Release();
  }
  device_->SetDepthStencilSurface(nullptr);
  query->Release();
  depth->Release();
  back->Release();
}
