// Bump maps: the signed texture formats, their texels as sampled, and what
// the device says it does with them.
#include <cstring>

#include "fixture.h"

namespace {

// ps_3_0: the sample of s0 moved from [-1, 1] to [0, 1]: r0 * 0.5 + 0.5.
const DWORD kHalfBiasPs[] = {
    0xFFFF0300,                                                          // ps_3_0
    0x05000051, 0xA00F0000, 0x3F000000, 0x3F000000, 0x3F000000, 0x3F000000,  // def c0, 0.5, 0.5, 0.5, 0.5
    0x0200001F, 0x80000005, 0x900F0000,                                  // dcl_texcoord0 v0
    0x0200001F, 0x90000000, 0xA00F0800,                                  // dcl_2d s0
    0x03000042, 0x800F0000, 0x90E40000, 0xA0E40800,                      // texld r0, v0, s0
    0x04000004, 0x800F0800, 0x80E40000, 0xA0E40000, 0xA0E40000,          // mad oC0, r0, c0, c0
    0x0000FFFF};

struct V {
  float x, y, z, u, v;
};
const V kQuad[] = {{-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {1, -1, 0.5f, 1, 1}};

// One texel of a bump format, written through LockRect in the format's own bytes.
IDirect3DTexture9 *BumpTexel(IDirect3DDevice9 *device, D3DFORMAT format, uint32_t bits, UINT bytes) {
  IDirect3DTexture9 *t = nullptr;
  if (device->CreateTexture(1, 1, 1, 0, format, D3DPOOL_MANAGED, &t, nullptr) != D3D_OK) return nullptr;
  D3DLOCKED_RECT r;
  if (t->LockRect(0, &r, nullptr, 0) != D3D_OK || r.Pitch < INT(bytes)) {
    t->Release();
    return nullptr;
  }
  std::memcpy(r.pBits, &bits, bytes);
  t->UnlockRect(0);
  return t;
}

// Signed parts are two's complement over the largest positive code (-128 held
// at -1); L is unsigned; parts a format lacks read 1.
TEST_F(DeviceTest, BumpFormatsSampleSignedPartsAndOneForWhatTheyLack) {
  struct Case {
    const char *name;
    D3DFORMAT format;
    uint32_t bits;
    UINT bytes;
    D3DCOLOR expected;  // (r, g, b) * 0.5 + 0.5
  } cases[] = {
      {"V8U8: U 1, V -1, blue 1", D3DFMT_V8U8, 0x817F, 2, 0xFFFF00FF},
      {"V8U8: U 64/127, V -128 held at -1", D3DFMT_V8U8, 0x8040, 2, 0xFFC000FF},
      {"L6V5U5: U 15/15, V 0, L 0", D3DFMT_L6V5U5, 0x000F, 2, 0xFFFF8080},
      {"L6V5U5: U -15/15, V 15/15, L 63/63", D3DFMT_L6V5U5, 0xFC00 | 0x0F << 5 | 0x11, 2, 0xFF00FFFF},
      {"X8L8V8U8: U -1, V 1, L 1, X ignored", D3DFMT_X8L8V8U8, 0x12FF7F81, 4, 0xFF00FFFF},
      {"Q8W8V8U8: U 1, V 0, W -1", D3DFMT_Q8W8V8U8, 0x0081007F, 4, 0xFFFF8000},
      {"V16U16: U 1, V -16384/32767, blue 1", D3DFMT_V16U16, 0xC0007FFF, 4, 0xFFFF40FF},
      {"A2W10V10U10: U 1, V -1, W 0", D3DFMT_A2W10V10U10, 0xC00805FF, 4, 0xFFFF0080},
      {"CxV8U8: U 0, V 0, so C 1", D3DFMT_CxV8U8, 0x0000, 2, 0xFF8080FF},
      {"CxV8U8: U 1, V 0, so C 0", D3DFMT_CxV8U8, 0x007F, 2, 0xFFFF8080},
  };
  QuadShaders shaders(device_, kHalfBiasPs);
  ASSERT_TRUE(shaders.bound);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    IDirect3DTexture9 *t = BumpTexel(device_, c.format, c.bits, c.bytes);
    ASSERT_NE(t, nullptr);
    device_->SetTexture(0, t);
    for (DWORD filter : {D3DTEXF_POINT, D3DTEXF_LINEAR}) {
      device_->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
      device_->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
      ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, kQuad, sizeof(V)), D3D_OK);
      ExpectColorNear(Pixel(5, 9), c.expected);
    }
    device_->SetTexture(0, nullptr);
    D3DLOCKED_RECT r;
    ASSERT_EQ(t->LockRect(0, &r, nullptr, D3DLOCK_READONLY), D3D_OK);
    uint32_t back = 0;
    std::memcpy(&back, r.pBits, c.bytes);
    EXPECT_EQ(back, c.bits);  // the lock gives the texel's bytes as written
    t->UnlockRect(0);
    t->Release();
  }
}

// Bump maps are textures to sample and plain surfaces: not render targets or
// automatic mipmaps. Only they are legacy bump maps.
TEST_F(DeviceTest, BumpFormatsAreTexturesAndPlainSurfacesNotTargets) {
  EXPECT_EQ(d3d_->CheckDeviceFormat(0, D3DDEVTYPE_REF, D3DFMT_X8R8G8B8, D3DUSAGE_QUERY_LEGACYBUMPMAP, D3DRTYPE_TEXTURE,
                                    D3DFMT_A8R8G8B8),
            D3DERR_NOTAVAILABLE);
  struct Case {
    const char *name;
    DWORD usage;
    D3DRESOURCETYPE type;
    HRESULT expected;
  } cases[] = {
      {"a texture", 0, D3DRTYPE_TEXTURE, D3D_OK},
      {"a dynamic texture", D3DUSAGE_DYNAMIC, D3DRTYPE_TEXTURE, D3D_OK},
      {"a render target", D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DERR_NOTAVAILABLE},
      {"an automatic mipmap", D3DUSAGE_AUTOGENMIPMAP, D3DRTYPE_TEXTURE, D3DERR_NOTAVAILABLE},
      {"a plain surface", 0, D3DRTYPE_SURFACE, D3D_OK},
      {"a render-target surface", D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, D3DERR_NOTAVAILABLE},
      {"a legacy bump map for BUMPENVMAP stages", D3DUSAGE_QUERY_LEGACYBUMPMAP, D3DRTYPE_TEXTURE, D3D_OK},
  };
  for (D3DFORMAT f : {D3DFMT_V8U8, D3DFMT_L6V5U5, D3DFMT_X8L8V8U8, D3DFMT_Q8W8V8U8, D3DFMT_V16U16, D3DFMT_CxV8U8,
                      D3DFMT_A2W10V10U10})
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << " of format " << f);
      // A2W10V10U10 is signed but not among the bump maps of the stages.
      const bool legacy = c.usage & D3DUSAGE_QUERY_LEGACYBUMPMAP;
      EXPECT_EQ(d3d_->CheckDeviceFormat(0, D3DDEVTYPE_REF, D3DFMT_X8R8G8B8, c.usage, c.type, f),
                legacy && f == D3DFMT_A2W10V10U10 ? D3DERR_NOTAVAILABLE : c.expected);
      if (c.type == D3DRTYPE_SURFACE) {
        IDirect3DSurface9 *s = nullptr;
        const HRESULT made = c.usage ? device_->CreateRenderTarget(4, 4, f, D3DMULTISAMPLE_NONE, 0, TRUE, &s, nullptr)
                                     : device_->CreateOffscreenPlainSurface(4, 4, f, D3DPOOL_SYSTEMMEM, &s, nullptr);
        EXPECT_EQ(made, c.expected == D3D_OK ? D3D_OK : D3DERR_INVALIDCALL);
        if (s) s->Release();
        continue;
      }
      if (c.usage & D3DUSAGE_QUERY_LEGACYBUMPMAP) continue;  // a question, not a usage to create with
      IDirect3DTexture9 *t = nullptr;
      const D3DPOOL pool = c.usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DYNAMIC) ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED;
      EXPECT_EQ(device_->CreateTexture(4, 4, 0, c.usage, f, pool, &t, nullptr),
                c.expected == D3D_OK ? D3D_OK : D3DERR_INVALIDCALL);
      if (t) t->Release();
    }
}

// A bump map filled in a system-memory plain surface reaches a default-pool
// texture through UpdateSurface, and a system-memory texture through
// UpdateTexture, in its own bytes; plain bump surfaces copy among themselves
// with StretchRect unscaled, and refuse conversion and ColorFill.
TEST_F(DeviceTest, BumpPlainSurfacesAndTexturesCopyInTheirOwnBytes) {
  struct Case {
    D3DFORMAT format;
    uint32_t texels[4];
    UINT bytes;
  } cases[] = {
      {D3DFMT_V8U8, {0x817F, 0x0102, 0x7F80, 0x1234}, 2},
      {D3DFMT_L6V5U5, {0xFC00, 0x03FF, 0x8421, 0x0001}, 2},
      {D3DFMT_X8L8V8U8, {0x12FF7F81, 0x00000001, 0x00808080, 0xFF0000FF}, 4},
      {D3DFMT_Q8W8V8U8, {0x0081007F, 0x7F7F7F7F, 0x80808080, 0x01020304}, 4},
      {D3DFMT_V16U16, {0xC0007FFF, 0x00018000, 0x7FFF0001, 0x12345678}, 4},
      {D3DFMT_CxV8U8, {0x817F, 0x0102, 0x7F80, 0x1234}, 2},
      {D3DFMT_A2W10V10U10, {0xC00805FF, 0x3FFFFFFF, 0x80000001, 0x12345678}, 4},
  };
  auto fill = [](D3DLOCKED_RECT r, const Case &c) {
    for (int i = 0; i < 4; ++i)
      std::memcpy(static_cast<BYTE *>(r.pBits) + (i / 2) * r.Pitch + (i % 2) * c.bytes, &c.texels[i], c.bytes);
  };
  auto expect_texels = [](D3DLOCKED_RECT r, const Case &c) {
    for (int i = 0; i < 4; ++i) {
      uint32_t got = 0;
      std::memcpy(&got, static_cast<const BYTE *>(r.pBits) + (i / 2) * r.Pitch + (i % 2) * c.bytes, c.bytes);
      EXPECT_EQ(got, c.texels[i]) << "texel " << i;
    }
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format);
    IDirect3DSurface9 *plain = nullptr, *plain_default = nullptr, *level = nullptr, *readback = nullptr,
                      *target = nullptr;
    IDirect3DTexture9 *staged = nullptr, *texture = nullptr;
    ASSERT_EQ(device_->CreateOffscreenPlainSurface(2, 2, c.format, D3DPOOL_SYSTEMMEM, &plain, nullptr), D3D_OK);
    ASSERT_EQ(device_->CreateOffscreenPlainSurface(2, 2, c.format, D3DPOOL_DEFAULT, &plain_default, nullptr), D3D_OK);
    ASSERT_EQ(device_->CreateTexture(2, 2, 1, 0, c.format, D3DPOOL_DEFAULT, &texture, nullptr), D3D_OK);
    ASSERT_EQ(device_->CreateTexture(2, 2, 1, 0, c.format, D3DPOOL_SYSTEMMEM, &staged, nullptr), D3D_OK);
    D3DLOCKED_RECT r;
    ASSERT_EQ(plain->LockRect(&r, nullptr, 0), D3D_OK);
    fill(r, c);
    plain->UnlockRect();
    // UpdateSurface into the texture's level, back out through a lockable copy of the level.
    ASSERT_EQ(texture->GetSurfaceLevel(0, &level), D3D_OK);
    EXPECT_EQ(device_->UpdateSurface(plain, nullptr, level, nullptr), D3D_OK);
    ASSERT_EQ(device_->UpdateSurface(plain, nullptr, plain_default, nullptr), D3D_OK);
    ASSERT_EQ(device_->CreateOffscreenPlainSurface(2, 2, c.format, D3DPOOL_DEFAULT, &readback, nullptr), D3D_OK);
    EXPECT_EQ(device_->StretchRect(plain_default, nullptr, readback, nullptr, D3DTEXF_NONE), D3D_OK);
    ASSERT_EQ(readback->LockRect(&r, nullptr, D3DLOCK_READONLY), D3D_OK);
    expect_texels(r, c);
    readback->UnlockRect();
    // UpdateTexture from a system-memory texture filled by its lock.
    ASSERT_EQ(staged->LockRect(0, &r, nullptr, 0), D3D_OK);
    fill(r, c);
    staged->UnlockRect(0);
    EXPECT_EQ(device_->UpdateTexture(staged, texture), D3D_OK);
    // Refused: conversion to a colour target, scaling, and filling with a colour.
    ASSERT_EQ(device_->CreateRenderTarget(2, 2, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr), D3D_OK);
    EXPECT_EQ(device_->StretchRect(plain_default, nullptr, target, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
    const RECT half = {0, 0, 1, 1};
    EXPECT_EQ(device_->StretchRect(plain_default, nullptr, readback, &half, D3DTEXF_POINT), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->ColorFill(plain_default, nullptr, 0xFFFFFFFF), D3DERR_INVALIDCALL);
    for (IUnknown *u : std::initializer_list<IUnknown *>{plain, plain_default, level, readback, target, staged, texture})
      u->Release();
  }
}

// The texels a default-pool bump texture shows when sampled, filled through
// UpdateSurface from a plain surface or UpdateTexture from a system-memory texture.
TEST_F(DeviceTest, BumpTexturesFilledByUpdatesSampleTheirTexels) {
  QuadShaders shaders(device_, kHalfBiasPs);
  ASSERT_TRUE(shaders.bound);
  for (bool whole_texture : {false, true}) {
    SCOPED_TRACE(whole_texture ? "UpdateTexture" : "UpdateSurface");
    const uint16_t texel = whole_texture ? 0x7F81 : 0x817F;  // (U, V) = (-1, 1) or (1, -1)
    IDirect3DTexture9 *texture = nullptr, *staged = nullptr;
    ASSERT_EQ(device_->CreateTexture(1, 1, 1, 0, D3DFMT_V8U8, D3DPOOL_DEFAULT, &texture, nullptr), D3D_OK);
    D3DLOCKED_RECT r;
    if (whole_texture) {
      ASSERT_EQ(device_->CreateTexture(1, 1, 1, 0, D3DFMT_V8U8, D3DPOOL_SYSTEMMEM, &staged, nullptr), D3D_OK);
      ASSERT_EQ(staged->LockRect(0, &r, nullptr, 0), D3D_OK);
      std::memcpy(r.pBits, &texel, 2);
      staged->UnlockRect(0);
      ASSERT_EQ(device_->UpdateTexture(staged, texture), D3D_OK);
      staged->Release();
    } else {
      IDirect3DSurface9 *plain = nullptr, *level = nullptr;
      ASSERT_EQ(device_->CreateOffscreenPlainSurface(1, 1, D3DFMT_V8U8, D3DPOOL_SYSTEMMEM, &plain, nullptr), D3D_OK);
      ASSERT_EQ(plain->LockRect(&r, nullptr, 0), D3D_OK);
      std::memcpy(r.pBits, &texel, 2);
      plain->UnlockRect();
      ASSERT_EQ(texture->GetSurfaceLevel(0, &level), D3D_OK);
      ASSERT_EQ(device_->UpdateSurface(plain, nullptr, level, nullptr), D3D_OK);
      level->Release();
      plain->Release();
    }
    device_->SetTexture(0, texture);
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, kQuad, sizeof(V)), D3D_OK);
    ExpectColorNear(Pixel(5, 9), whole_texture ? 0xFF00FFFF : 0xFFFF00FF);
    device_->SetTexture(0, nullptr);
    texture->Release();
  }
}

DWORD FloatBits(float f) {
  DWORD d;
  std::memcpy(&d, &f, 4);
  return d;
}

// A stage's BUMPENVMAT00, 01, 10, 11, BUMPENVLSCALE and BUMPENVLOFFSET.
void SetBumpStates(IDirect3DDevice9 *device, DWORD stage, std::initializer_list<float> values) {
  const D3DTEXTURESTAGESTATETYPE kStates[] = {D3DTSS_BUMPENVMAT00, D3DTSS_BUMPENVMAT01, D3DTSS_BUMPENVMAT10,
                                              D3DTSS_BUMPENVMAT11, D3DTSS_BUMPENVLSCALE, D3DTSS_BUMPENVLOFFSET};
  const D3DTEXTURESTAGESTATETYPE *state = kStates;
  for (float v : values) device->SetTextureStageState(stage, *state++, FloatBits(v));
}

// texbem t1, t0 samples stage 1 at (u + M00 du + M10 dv, v + M01 du + M11 dv)
// with stage 1's matrix and t0's (du, dv); texbeml then scales the colour by
// t0's L * LSCALE + LOFFSET, held within [0, 1].
TEST_F(DeviceTest, Model1BumpOpsMoveTheNextStagesCoordinatesByTheStagesMatrix) {
  const DWORD texbem_ps[] = {0xFFFF0101, 0x00000042, 0xB00F0000,  // ps_1_1; tex t0
                             0x00000043, 0xB00F0001, 0xB0E40000,  // texbem t1, t0
                             0x00000001, 0x800F0000, 0xB0E40001,  // mov r0, t1
                             0x0000FFFF};
  const DWORD texbeml_ps[] = {0xFFFF0101, 0x00000042, 0xB00F0000,  // ps_1_1; tex t0
                              0x00000044, 0xB00F0001, 0xB0E40000,  // texbeml t1, t0
                              0x00000001, 0x800F0000, 0xB0E40001,  // mov r0, t1
                              0x0000FFFF};
  struct Case {
    const char *name;
    const DWORD *program;
    float m00, m01, m10, m11, lscale, loffset;
    D3DCOLOR expected;
  } cases[] = {
      {"a zero matrix leaves (u, v)", texbem_ps, 0, 0, 0, 0, 1, 0, 0xFFFF0000},
      {"M00 moves u by du", texbem_ps, 1, 0, 0, 0, 1, 0, 0xFF00FF00},
      {"M10 moves u by dv", texbem_ps, 0, 0, -1, 0, 1, 0, 0xFF00FF00},
      {"M01 moves v by du", texbem_ps, 0, 1, 0, 0, 1, 0, 0xFF0000FF},
      {"M11 moves v by dv", texbem_ps, 0, 0, 0, -1, 1, 0, 0xFF0000FF},
      {"texbeml: L 1 * 0.5 + 0", texbeml_ps, 1, 0, 0, 0, 0.5f, 0, 0xFF008000},
      {"texbeml: L * scale + offset held at 1", texbeml_ps, 1, 0, 0, 0, 2, 0.5f, 0xFF00FF00},
  };
  // Stage 0: one bump texel, du 0.5, dv -0.5, L 1. Stage 1: red at (0.25, 0.25),
  // green to its right, blue below it.
  IDirect3DTexture9 *bump = BumpTexel(device_, D3DFMT_X8L8V8U8, 0x00FFC040, 4);
  ASSERT_NE(bump, nullptr);
  IDirect3DTexture9 *env = MakeTexture(2, 2, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF0000FF});
  struct V2 {
    float x, y, z, rhw, u0, v0, u1, v1;
  };
  const float w = float(width_), h = float(height_);
  const V2 quad[] = {{-0.5f, -0.5f, 0.5f, 1, 0.5f, 0.5f, 0.25f, 0.25f},
                     {w - 0.5f, -0.5f, 0.5f, 1, 0.5f, 0.5f, 0.25f, 0.25f},
                     {-0.5f, h - 0.5f, 0.5f, 1, 0.5f, 0.5f, 0.25f, 0.25f},
                     {w - 0.5f, h - 0.5f, 0.5f, 1, 0.5f, 0.5f, 0.25f, 0.25f}};
  device_->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX2);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device_->SetTexture(0, bump);
  device_->SetTexture(1, env);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    IDirect3DPixelShader9 *ps = nullptr;
    ASSERT_EQ(device_->CreatePixelShader(c.program, &ps), D3D_OK);
    device_->SetPixelShader(ps);
    SetBumpStates(device_, 1, {c.m00, c.m01, c.m10, c.m11, c.lscale, c.loffset});
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V2)), D3D_OK);
    ExpectColorNear(Pixel(7, 7), c.expected);
    device_->SetPixelShader(nullptr);
    ps->Release();
  }
  device_->SetTexture(0, nullptr);
  device_->SetTexture(1, nullptr);
  bump->Release();
  env->Release();
}

// bem r0.rg, a, b: (a.r + M00 b.r + M10 b.g, a.g + M01 b.r + M11 b.g) with stage 0's matrix.
TEST_F(DeviceTest, Ps14BemAddsTheStagesMatrixTimesItsSecondSource) {
  const DWORD ps14[] = {0xFFFF0104,
                        0x00000051, 0xA00F0000, 0x3E800000, 0x3E800000, 0, 0,  // def c0, 0.25, 0.25, 0, 0
                        0x00000051, 0xA00F0001, 0x3F000000, 0xBF000000, 0, 0,  // def c1, 0.5, -0.5, 0, 0
                        0x00000001, 0x800F0000, 0xA0E40000,                    // mov r0, c0
                        0x00000059, 0x80030000, 0xA0E40000, 0xA0E40001,        // bem r0.rg, c0, c1
                        0x0000FFFF};
  struct Case {
    const char *name;
    float m00, m01, m10, m11;
    D3DCOLOR expected;
  } cases[] = {
      {"a zero matrix leaves a", 0, 0, 0, 0, 0xFF404000},
      {"M00 and M11: (0.25 + 0.5, 0.25 - -0.5 * -1)", 1, 0, 0, -1, 0xFFBFBF00},
      {"M10 and M01 cross over: (0.25 + -0.5 * -0.5, 0.25 + 0.5 * 0.5)", 0, 0.5f, -0.5f, 0, 0xFF808000},
  };
  IDirect3DPixelShader9 *ps = nullptr;
  ASSERT_EQ(device_->CreatePixelShader(ps14, &ps), D3D_OK);
  device_->SetPixelShader(ps);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    device_->SetTextureStageState(0, D3DTSS_BUMPENVMAT00, FloatBits(c.m00));
    device_->SetTextureStageState(0, D3DTSS_BUMPENVMAT01, FloatBits(c.m01));
    device_->SetTextureStageState(0, D3DTSS_BUMPENVMAT10, FloatBits(c.m10));
    device_->SetTextureStageState(0, D3DTSS_BUMPENVMAT11, FloatBits(c.m11));
    DrawScreen({{-0.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, 0, 0}, {15.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                {-0.5f, 15.5f, 0.5f, 1, 0xFFFFFFFF, 0, 0}});
    ExpectColorNear(Pixel(2, 2), c.expected);
  }
  device_->SetPixelShader(nullptr);
  ps->Release();
}

// D3DTOP_BUMPENVMAP at stage 0 moves stage 1's coordinates by stage 0's
// matrix times its texel's (du, dv), and stage 1 reads as CURRENT what came
// before stage 0, colour and alpha;
// BUMPENVMAPLUMINANCE also scales stage 1's texel by L * LSCALE + LOFFSET,
// held within [0, 1].
TEST_F(DeviceTest, BumpEnvMapStagesMoveTheNextStagesCoordinatesByTheirMatrix) {
  struct Case {
    const char *name;
    DWORD op, next_op;
    float m00, m01, m10, m11, lscale, loffset;
    D3DCOLOR expected;
  } cases[] = {
      {"a zero matrix leaves (u, v)", D3DTOP_BUMPENVMAP, D3DTOP_SELECTARG1, 0, 0, 0, 0, 1, 0, 0xFFFF0000},
      {"M00 moves u by du", D3DTOP_BUMPENVMAP, D3DTOP_SELECTARG1, 1, 0, 0, 0, 1, 0, 0xFF00FF00},
      {"M10 moves u by dv", D3DTOP_BUMPENVMAP, D3DTOP_SELECTARG1, 0, 0, -1, 0, 1, 0, 0xFF00FF00},
      {"M01 moves v by du", D3DTOP_BUMPENVMAP, D3DTOP_SELECTARG1, 0, 1, 0, 0, 1, 0, 0xFF0000FF},
      {"M11 moves v by dv", D3DTOP_BUMPENVMAP, D3DTOP_SELECTARG1, 0, 0, 0, -1, 1, 0, 0xFF0000FF},
      {"the current colour passes the bump stage", D3DTOP_BUMPENVMAP, D3DTOP_ADD, 1, 0, 0, 0, 1, 0, 0xFF00FF80},
      {"the bump stage's alpha operation leaves the current alpha", D3DTOP_BUMPENVMAP, D3DTOP_BLENDCURRENTALPHA, 1, 0,
       0, 0, 1, 0, 0xFF00FF00},
      {"luminance: L 1 * 0.5 + 0", D3DTOP_BUMPENVMAPLUMINANCE, D3DTOP_SELECTARG1, 1, 0, 0, 0, 0.5f, 0, 0xFF008000},
      {"luminance: L * 0.25 + 0.25", D3DTOP_BUMPENVMAPLUMINANCE, D3DTOP_SELECTARG1, 0, 0, 0, 0, 0.25f, 0.25f,
       0xFF800000},
      {"luminance held at 1", D3DTOP_BUMPENVMAPLUMINANCE, D3DTOP_SELECTARG1, 1, 0, 0, 0, 2, 0.5f, 0xFF00FF00},
  };
  // Stage 0: one bump texel, du 0.5, dv -0.5, L 1. Stage 1: red at (0.25, 0.25),
  // green to its right, blue below it.
  IDirect3DTexture9 *bump = BumpTexel(device_, D3DFMT_X8L8V8U8, 0x00FFC040, 4);
  ASSERT_NE(bump, nullptr);
  IDirect3DTexture9 *env = MakeTexture(2, 2, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF0000FF});
  struct V2 {
    float x, y, z, rhw;
    D3DCOLOR diffuse;
    float u0, v0, u1, v1;
  };
  const float w = float(width_), h = float(height_);
  const D3DCOLOR blue = 0xFF000080;
  const V2 quad[] = {{-0.5f, -0.5f, 0.5f, 1, blue, 0.5f, 0.5f, 0.25f, 0.25f},
                     {w - 0.5f, -0.5f, 0.5f, 1, blue, 0.5f, 0.5f, 0.25f, 0.25f},
                     {-0.5f, h - 0.5f, 0.5f, 1, blue, 0.5f, 0.5f, 0.25f, 0.25f},
                     {w - 0.5f, h - 0.5f, 0.5f, 1, blue, 0.5f, 0.5f, 0.25f, 0.25f}};
  device_->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX2);
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device_->SetTexture(0, bump);
  device_->SetTexture(1, env);
  device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
  // The bump stage's own alpha operation would give 0; the stage after it reads the diffuse's 1.
  device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
  device_->SetRenderState(D3DRS_TEXTUREFACTOR, 0x00FFFFFF);
  device_->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
  device_->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device_->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
  device_->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  device_->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, c.op);
    device_->SetTextureStageState(1, D3DTSS_COLOROP, c.next_op);
    SetBumpStates(device_, 0, {c.m00, c.m01, c.m10, c.m11, c.lscale, c.loffset});
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V2)), D3D_OK);
    ExpectColorNear(Pixel(7, 7), c.expected);
  }
  device_->SetTexture(0, nullptr);
  device_->SetTexture(1, nullptr);
  bump->Release();
  env->Release();
}

}  // namespace
