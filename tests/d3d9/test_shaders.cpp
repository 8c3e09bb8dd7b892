// Shader programs through the same pipeline: outputs linked by semantic, the
// device's constant files, samplers, and back to fixed function with NULL.
#include "fixture.h"

namespace {

// ps_3_0: the colour in c1, set by the application.
const DWORD kConstantPs[] = {
    0xFFFF0300,                          // ps_3_0
    0x02000001, 0x800F0800, 0xA0E40001,  // mov oC0, c1
    0x0000FFFF};

struct V {
  float x, y, z, u, v;
};
// The whole target in clip space, texture coordinates over it.
const V kQuad[] = {{-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {1, -1, 0.5f, 1, 1}};

TEST_F(DeviceTest, ShaderProgramsDrawThroughThePipeline) {
  IDirect3DVertexShader9 *vs = nullptr;
  IDirect3DPixelShader9 *constant_ps = nullptr, *texture_ps = nullptr;
  ASSERT_EQ(device_->CreateVertexShader(kPassVs, &vs), D3D_OK);
  ASSERT_EQ(device_->CreatePixelShader(kConstantPs, &constant_ps), D3D_OK);
  ASSERT_EQ(device_->CreatePixelShader(kTexturePs, &texture_ps), D3D_OK);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device_->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
  device_->SetVertexShader(vs);

  const float color[4] = {1.0f, 0.5f, 0.0f, 1.0f};
  device_->SetPixelShaderConstantF(1, color, 1);
  device_->SetPixelShader(constant_ps);
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, kQuad, sizeof(V)), D3D_OK);
  EXPECT_EQ(Pixel(0, 0), 0xFFFF8000u);
  EXPECT_EQ(Pixel(15, 15), 0xFFFF8000u);

  // Texel i at pixel i: the quad's texture coordinates put texel centres on pixel centres.
  std::vector<D3DCOLOR> texels;
  for (int i = 0; i < 16 * 16; ++i) texels.push_back(0xFF000000 | (i & 15) << 20 | (i >> 4) << 4);
  IDirect3DTexture9 *t = MakeTexture(16, 16, texels);
  device_->SetTexture(0, t);
  device_->SetPixelShader(texture_ps);
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, kQuad, sizeof(V)), D3D_OK);
  auto p = Read();
  for (int i : {0, 17, 100, 255}) EXPECT_EQ(p[i], texels[i]) << i;

  // Back to fixed function: no shaders, lighting off, untextured white.
  device_->SetTexture(0, nullptr);
  device_->SetVertexShader(nullptr);
  device_->SetPixelShader(nullptr);
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, kQuad, sizeof(V)), D3D_OK);
  EXPECT_EQ(Pixel(3, 3), 0xFFFFFFFFu);
  IDirect3DVertexShader9 *current = reinterpret_cast<IDirect3DVertexShader9 *>(1);
  device_->GetVertexShader(&current);
  EXPECT_EQ(current, nullptr);

  t->Release();
  vs->Release();
  constant_ps->Release();
  texture_ps->Release();
}

// A texture coordinate's parts reach the program wherever it reads them: a
// 2D read takes (u, v) of v0, and the program puts v0.z, which runs across
// the quad as u does, in red.
TEST_F(DeviceTest, ProgramsReadTheCoordinatePartsATextureReadLeaves) {
  const DWORD ps[] = {
      0xFFFF0300,                                      // ps_3_0
      0x0200001F, 0x80000005, 0x900F0000,              // dcl_texcoord0 v0
      0x0200001F, 0x90000000, 0xA00F0800,              // dcl_2d s0
      0x03000042, 0x800F0000, 0x90E40000, 0xA0E40800,  // texld r0, v0, s0
      0x02000001, 0x80010000, 0x90AA0000,              // mov r0.x, v0.z
      0x02000001, 0x800F0800, 0x80E40000,              // mov oC0, r0
      0x0000FFFF};
  struct V4 {
    float x, y, z, u, v, s, q;
  };
  const V4 quad[] = {{-1, 1, 0.5f, 0, 0, 0, 1}, {1, 1, 0.5f, 1, 0, 1, 1}, {-1, -1, 0.5f, 0, 1, 0, 1},
                     {1, -1, 0.5f, 1, 1, 1, 1}};
  QuadShaders shaders(device_, ps);
  ASSERT_TRUE(shaders.bound);
  device_->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE4(0));
  std::vector<D3DCOLOR> texels;
  for (int i = 0; i < 16 * 16; ++i) texels.push_back(0xFF000000 | (i & 15) << 12 | (i >> 4) << 4);
  IDirect3DTexture9 *t = MakeTexture(16, 16, texels);
  device_->SetTexture(0, t);
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V4)), D3D_OK);
  auto p = Read();
  for (int i : {0, 17, 100, 255}) {
    const unsigned red = unsigned(float(i & 15) / 16.0f * 255.0f + 0.5f);  // pixel centres at whole coordinates
    EXPECT_EQ(p[i], (texels[i] & 0xFF00FFFFu) | red << 16) << i;
  }
  device_->SetTexture(0, nullptr);
  t->Release();
}

TEST_F(DeviceTest, MalformedShaderIsRefused) {
  const DWORD truncated[] = {0xFFFF0300, 0x02000001, 0x800F0800};  // no source, no end: the decoder must stop
  const DWORD wrong_kind[] = {0xFFFE0300, 0x0000FFFF};
  IDirect3DPixelShader9 *ps = reinterpret_cast<IDirect3DPixelShader9 *>(1);
  std::vector<DWORD> bounded(truncated, truncated + 3);
  bounded.resize(70000, 0x02000001);  // no end token within the scan bound
  EXPECT_EQ(device_->CreatePixelShader(bounded.data(), &ps), D3DERR_INVALIDCALL);
  EXPECT_EQ(ps, nullptr);
  EXPECT_EQ(device_->CreatePixelShader(wrong_kind, &ps), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->CreatePixelShader(nullptr, &ps), D3DERR_INVALIDCALL);
}

}  // namespace
