// The Direct3D 9 layer on a real device: profiles, shadowed values reaching the device at
// bind, and the blur programs drawing a quad that is read back.
#include <Cg/cg.h>
#include <Cg/cgD3D9.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "runtime_fixture.h"
#include "scratch_dir.h"
#include "test_device.h"

namespace {

const char *MatrixProgram =
    "float4 main(float4 p : POSITION, uniform float3x3 M, uniform float2 Offset) : POSITION {\n"
    "  return float4(mul(p.xyz, M), 1) + float4(Offset, 0, 0);\n}\n";

// ---- On the device ----

class CgDevice : public CgRuntime {
 protected:
  static constexpr UINT Size = 16;
  void SetUp() override {
    CgRuntime::SetUp();
    ASSERT_NO_FATAL_FAILURE(CreateTestDevice(Size, Size, &test_));
    device_ = test_.device;
    cgD3D9SetDevice(device_);
  }
  void TearDown() override {
    cgDestroyContext(context_);
    context_ = nullptr;
    cgD3D9SetDevice(nullptr);
    if (device_) {
      device_->SetTexture(0, nullptr);
      device_->SetVertexShader(nullptr);
      device_->SetPixelShader(nullptr);
    }
    device_ = nullptr;
    EXPECT_EQ(ReleaseTestDevice(&test_), 0u) << "the Cg layer still holds something made on the device";
  }

  CGprogram load(const char *file, CGprofile profile) {
    std::string path = std::string(MESHGLOW_DATA_DIR) + "/" + file;
    CGprogram p = cgCreateProgramFromFile(context_, CG_SOURCE, path.c_str(), profile, nullptr, nullptr);
    EXPECT_NE(p, nullptr) << (cgGetLastListing(context_) ? cgGetLastListing(context_) : "");
    EXPECT_EQ(cgD3D9LoadProgram(p, CG_TRUE, 0), D3D_OK);
    return p;
  }

  IDirect3DTexture9 *solid_texture(D3DCOLOR colour) {
    IDirect3DTexture9 *tex = nullptr;
    EXPECT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    EXPECT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
    for (int y = 0; y < 4; y++)
      for (int x = 0; x < 4; x++) reinterpret_cast<D3DCOLOR *>(static_cast<BYTE *>(lr.pBits) + y * lr.Pitch)[x] = colour;
    tex->UnlockRect(0);
    return tex;
  }

  std::vector<D3DCOLOR> read_back() {
    std::vector<D3DCOLOR> pixels;
    EXPECT_EQ(ReadTestRenderTarget(device_, &pixels), D3D_OK);
    return pixels;
  }

  // Orthographic projection onto the Size x Size target (row vectors), texel centres on pixels.
  static D3DMATRIX screen_projection() {
    D3DMATRIX ortho = {};
    ortho.m[0][0] = 2.0f / Size;
    ortho.m[1][1] = -2.0f / Size;
    ortho.m[2][2] = 1;
    ortho.m[3][0] = -1;
    ortho.m[3][1] = 1;
    ortho.m[3][3] = 1;
    return ortho;
  }

  // Draws the screen quad (position, one texture coordinate) through the two programs and
  // reads the target back.
  std::vector<D3DCOLOR> draw_screen_quad(CGprogram vs, CGprogram ps) {
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device_->SetRenderState(D3DRS_ZENABLE, FALSE);
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    device_->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    device_->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    EXPECT_EQ(cgD3D9BindProgram(vs), D3D_OK);
    EXPECT_EQ(cgD3D9BindProgram(ps), D3D_OK);
    struct Vertex {
      float x, y, z, u, v;
    };
    const float s = (float)Size - 0.5f;
    const Vertex quad[4] = {{-0.5f, -0.5f, 0, 0, 0}, {s, -0.5f, 0, 1, 0}, {-0.5f, s, 0, 0, 1}, {s, s, 0, 1, 1}};
    device_->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
    device_->BeginScene();
    EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
    device_->EndScene();
    device_->SetPixelShader(nullptr);
    device_->SetVertexShader(nullptr);
    device_->SetTexture(0, nullptr);
    std::vector<D3DCOLOR> px = read_back();
    EXPECT_EQ(px.size(), (size_t)Size * Size);
    return px;
  }

  static void expect_every_pixel(const std::vector<D3DCOLOR> &px, int r, int g, int b) {
    for (size_t i = 0; i < px.size(); i++) {
      ASSERT_NEAR((int)(px[i] >> 16) & 0xFF, r, 1) << "pixel " << i;
      ASSERT_NEAR((int)(px[i] >> 8) & 0xFF, g, 1) << "pixel " << i;
      ASSERT_NEAR((int)px[i] & 0xFF, b, 1) << "pixel " << i;
    }
  }

  TestDevice test_;
  IDirect3DDevice9 *device_ = nullptr;  // test_.device
};

TEST_F(CgDevice, LatestProfilesFollowTheDeviceShaderVersion) {
  EXPECT_EQ(cgD3D9GetLatestVertexProfile(), CG_PROFILE_VS_3_0);
  EXPECT_EQ(cgD3D9GetLatestPixelProfile(), CG_PROFILE_PS_3_0);
  cgD3D9SetDevice(nullptr);
  EXPECT_EQ(cgD3D9GetLatestVertexProfile(), CG_PROFILE_UNKNOWN);
}

// Values given while the program is not bound reach the device at bind; a matrix fills the
// parameter row by row, the upper-left part of a smaller one.
TEST_F(CgDevice, ShadowedValuesAreAppliedAtBind) {
  CGprogram p = cgCreateProgram(context_, CG_SOURCE, MatrixProgram, CG_PROFILE_VS_3_0, nullptr, nullptr);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(cgD3D9LoadProgram(p, CG_TRUE, 0), D3D_OK);
  D3DMATRIX m;
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) m.m[r][c] = (float)(r * 10 + c);
  const float offset[2] = {7, 8};
  EXPECT_EQ(cgD3D9SetUniformMatrix(cgGetNamedParameter(p, "M"), &m), D3D_OK);
  EXPECT_EQ(cgD3D9SetUniform(cgGetNamedParameter(p, "Offset"), offset), D3D_OK);
  float before[4 * 4] = {};
  device_->GetVertexShaderConstantF(0, before, 4);
  for (float f : before) EXPECT_EQ(f, 0.0f) << "nothing reaches the device before the bind";
  EXPECT_EQ(cgD3D9BindProgram(p), D3D_OK);
  float after[4 * 4] = {};
  device_->GetVertexShaderConstantF(0, after, 4);
  const float want[16] = {0, 1, 2, 0, 10, 11, 12, 0, 20, 21, 22, 0, 7, 8, 0, 0};
  for (int i = 0; i < 16; i++) EXPECT_EQ(after[i], want[i]) << "float " << i;
  // While bound, a new value goes straight through.
  const float moved[2] = {-1, -2};
  cgD3D9SetUniform(cgGetNamedParameter(p, "Offset"), moved);
  device_->GetVertexShaderConstantF(3, after, 1);
  EXPECT_EQ(after[0], -1.0f);
  EXPECT_EQ(after[1], -2.0f);
  // A vector is not a matrix.
  EXPECT_NE(cgD3D9SetUniformMatrix(cgGetNamedParameter(p, "Offset"), &m), D3D_OK);
  EXPECT_EQ(cgGetError(), CG_NOT_MATRIX_PARAM_ERROR);
  device_->SetVertexShader(nullptr);
}

// Struct members and arrays have their own places in the constant registers.
TEST_F(CgDevice, StructMembersAndArraysFillTheirRegisters) {
  const char *src =
      "struct Light { float3 dir; float4 colour; };\n"
      "uniform Light light;\n"
      "uniform float2 taps[3];\n"
      "float4 main(float4 p : POSITION) : POSITION {\n"
      "  return p + light.colour + float4(light.dir, 0) + float4(taps[0] + taps[1] + taps[2], 0, 0);\n}\n";
  CGprogram p = cgCreateProgram(context_, CG_SOURCE, src, CG_PROFILE_VS_2_0, nullptr, nullptr);
  ASSERT_NE(p, nullptr) << cgGetLastListing(context_);
  ASSERT_EQ(cgD3D9LoadProgram(p, CG_TRUE, 0), D3D_OK);
  const float colour[4] = {1, 2, 3, 4}, dir[3] = {5, 6, 7}, taps[6] = {10, 11, 12, 13, 14, 15};
  EXPECT_EQ(cgD3D9SetUniform(cgGetNamedParameter(p, "light.colour"), colour), D3D_OK);
  EXPECT_EQ(cgD3D9SetUniform(cgGetNamedParameter(p, "light.dir"), dir), D3D_OK);
  EXPECT_EQ(cgD3D9SetUniform(cgGetNamedParameter(p, "taps"), taps), D3D_OK);
  const float last[2] = {16, 17};
  EXPECT_EQ(cgD3D9SetUniform(cgGetNamedParameter(p, "taps[2]"), last), D3D_OK);
  EXPECT_EQ(cgD3D9BindProgram(p), D3D_OK);
  float c[5 * 4] = {};
  device_->GetVertexShaderConstantF(0, c, 5);
  const float want[20] = {5, 6, 7, 0, 1, 2, 3, 4, 10, 11, 0, 0, 12, 13, 0, 0, 16, 17, 0, 0};
  for (int i = 0; i < 20; i++) EXPECT_EQ(c[i], want[i]) << "float " << i;
  device_->SetVertexShader(nullptr);
}

// The shipped blur programs draw the screen quad: every pixel is the texture's colour times
// the sum of the weights.
TEST_F(CgDevice, BlurProgramsDrawTheWeightedTexture) {
  CGprogram vs = load("vs.cg", cgD3D9GetLatestVertexProfile());
  CGprogram ps = load("ps.cg", cgD3D9GetLatestPixelProfile());
  ASSERT_TRUE(vs && ps);
  IDirect3DTexture9 *tex = solid_texture(0xFFC86432);  // 200, 100, 50
  const D3DMATRIX ortho = screen_projection();
  const float zero[2] = {0, 0}, step[2] = {0.25f, 0}, weights[4] = {0.25f, 0.125f, 0.0625f, 0.0625f};
  cgD3D9SetUniformMatrix(cgGetNamedParameter(vs, "WorldViewProj"), &ortho);
  cgD3D9SetUniform(cgGetNamedParameter(vs, "T0_Offset"), zero);
  cgD3D9SetUniform(cgGetNamedParameter(vs, "T1_Offset"), step);
  cgD3D9SetUniform(cgGetNamedParameter(vs, "T2_Offset"), step);
  cgD3D9SetUniform(cgGetNamedParameter(vs, "T3_Offset"), step);
  cgD3D9SetTexture(cgGetNamedParameter(ps, "Texture0"), tex);
  cgD3D9SetUniform(cgGetNamedParameter(ps, "Weight"), weights);
  EXPECT_EQ(cgGetError(), CG_NO_ERROR);
  expect_every_pixel(draw_screen_quad(vs, ps), 100, 50, 25);
  cgDestroyProgram(vs);
  cgDestroyProgram(ps);
  EXPECT_EQ(tex->Release(), 0u) << "destroying the program lets go of its texture";
}

// Programs written with macros, included files (next to the program and in a -I folder) and
// a -D argument draw what they say: the texture's colour times (0.5, 1, 0.5).
TEST_F(CgDevice, ProgramsWithMacrosAndIncludesDraw) {
  const std::string root = MakeScratchDir("cg-includes");  // its own, so runs side by side do not meet
  ASSERT_FALSE(root.empty());
  for (const char *d : {"/shaders", "/shaders/lib", "/include"}) ::mkdir((root + d).c_str(), 0755);
  const std::pair<const char *, const char *> files[] = {
      {"/include/place.h",
       "#ifndef PLACE_H\n#define PLACE_H\n// Row vector times matrix, as Direct3D transforms.\n"
       "#define PLACE(p, m) mul(float4(p, 1.0), m)\n#endif\n"},
      {"/shaders/vs_main.cg",
       "#include <place.h>\n#include <place.h>\n"
       "struct Out { float4 position : POSITION; float2 texcoord : TEXCOORD0; };\n"
       "Out main(float3 position : POSITION, float2 texcoord : TEXCOORD0, uniform float4x4 WorldViewProj) {\n"
       "  Out o;\n  o.position = PLACE(position, WorldViewProj);\n  o.texcoord = texcoord;\n  return o;\n}\n"},
      {"/shaders/lib/tint.h",
       "#pragma once\n#include \"channels.h\"\n#define TINT(c) ((c) * float4(CHANNEL(r), CHANNEL(g), CHANNEL(b), 1))\n"},
      {"/shaders/lib/channels.h",
       "#define WEIGHT_r STRENGTH\n#define WEIGHT_g (STRENGTH * 2)\n#if defined(STRENGTH) && __LINE__ == 3\n"
       "#define WEIGHT_b STRENGTH\n#else\n#define WEIGHT_b 0\n#endif\n#define CHANNEL(c) WEIGHT_ ## c\n"},
      {"/shaders/ps_main.cg",
       "#include \"lib/tint.h\"\n#include \"lib/tint.h\"\n"
       "float4 main(float2 t : TEXCOORD0, uniform sampler2D Texture0) : COLOR {\n  return TINT(tex2D(Texture0, t));\n}\n"},
  };
  for (auto &f : files) {
    FILE *out = std::fopen((root + f.first).c_str(), "w");
    ASSERT_NE(out, nullptr) << f.first;
    std::fputs(f.second, out);
    std::fclose(out);
  }
  const std::string include_dir = root + "/include";
  const char *vs_args[] = {"-I", include_dir.c_str(), "-O3", nullptr};
  const char *ps_args[] = {"-DSTRENGTH=0.5", nullptr};
  CGprogram vs = cgCreateProgramFromFile(context_, CG_SOURCE, (root + "/shaders/vs_main.cg").c_str(), CG_PROFILE_VS_3_0,
                                         nullptr, vs_args);
  ASSERT_NE(vs, nullptr) << cgGetLastListing(context_);
  CGprogram ps = cgCreateProgramFromFile(context_, CG_SOURCE, (root + "/shaders/ps_main.cg").c_str(), CG_PROFILE_PS_3_0,
                                         nullptr, ps_args);
  ASSERT_NE(ps, nullptr) << cgGetLastListing(context_);
  ASSERT_EQ(cgD3D9LoadProgram(vs, CG_TRUE, 0), D3D_OK);
  ASSERT_EQ(cgD3D9LoadProgram(ps, CG_TRUE, 0), D3D_OK);
  IDirect3DTexture9 *tex = solid_texture(0xFFC86432);  // 200, 100, 50
  const D3DMATRIX ortho = screen_projection();
  EXPECT_EQ(cgD3D9SetUniformMatrix(cgGetNamedParameter(vs, "WorldViewProj"), &ortho), D3D_OK);
  EXPECT_EQ(cgD3D9SetTexture(cgGetNamedParameter(ps, "Texture0"), tex), D3D_OK);
  expect_every_pixel(draw_screen_quad(vs, ps), 100, 100, 25);
  cgDestroyProgram(vs);
  cgDestroyProgram(ps);
  EXPECT_EQ(tex->Release(), 0u);
  std::filesystem::remove_all(root);
}

// 3.0 programs with real loops (a counted one and one on a uniform's value) and a uniform
// struct holding the texture draw what they compute: the texture's colour times 0.5.
TEST_F(CgDevice, ProgramsWithLoopsAndUniformStructsDraw) {
  const char *vs_src =
      "void main(float3 p : POSITION, float2 t : TEXCOORD0, uniform float4x4 WorldViewProj,\n"
      "          out float4 o : POSITION, out float2 uv : TEXCOORD0) {\n"
      "  o = mul(float4(p, 1), WorldViewProj);\n  uv = t;\n}\n";
  const char *ps_src =
      "struct Pass { uniform sampler2D texture; uniform float2 video_size; };\n"
      "float4 main(float2 uv : TEXCOORD0, uniform Pass p) : COLOR {\n"
      "  float4 c = tex2D(p.texture, uv);\n  float s = 0;\n"
      "  for (int i = 0; i < 100; i++) s += p.video_size.x * 0.0001;\n"
      "  float halvings = 0;\n  for (float v = p.video_size.y; v > 1; v *= 0.5) halvings++;\n"
      "  return float4(c.rgb * s * halvings * 0.25, 1);\n}\n";
  CGprogram vs = cgCreateProgram(context_, CG_SOURCE, vs_src, CG_PROFILE_VS_3_0, nullptr, nullptr);
  ASSERT_NE(vs, nullptr) << cgGetLastListing(context_);
  CGprogram ps = cgCreateProgram(context_, CG_SOURCE, ps_src, CG_PROFILE_PS_3_0, nullptr, nullptr);
  ASSERT_NE(ps, nullptr) << cgGetLastListing(context_);
  ASSERT_EQ(cgD3D9LoadProgram(vs, CG_TRUE, 0), D3D_OK);
  ASSERT_EQ(cgD3D9LoadProgram(ps, CG_TRUE, 0), D3D_OK);
  IDirect3DTexture9 *tex = solid_texture(0xFFC86432);  // 200, 100, 50
  const D3DMATRIX ortho = screen_projection();
  const float video_size[2] = {50, 16};  // s = 0.5; 16 halves four times to 1
  EXPECT_EQ(cgD3D9SetUniformMatrix(cgGetNamedParameter(vs, "WorldViewProj"), &ortho), D3D_OK);
  EXPECT_EQ(cgD3D9SetTexture(cgGetNamedParameter(ps, "p.texture"), tex), D3D_OK);
  EXPECT_EQ(cgD3D9SetUniform(cgGetNamedParameter(ps, "p.video_size"), video_size), D3D_OK);
  expect_every_pixel(draw_screen_quad(vs, ps), 100, 50, 25);
  cgDestroyProgram(vs);
  cgDestroyProgram(ps);
  EXPECT_EQ(tex->Release(), 0u);
}

// A program with COLOR0 and COLOR1 outputs draws each into its own render target.
TEST_F(CgDevice, ColourOutputsReachTheirRenderTargets) {
  const char *vs_src =
      "void main(float3 p : POSITION, uniform float4x4 WorldViewProj, out float4 o : POSITION) {\n"
      "  o = mul(float4(p, 1), WorldViewProj);\n}\n";
  const char *ps_src =
      "void main(out float4 c0 : COLOR0, out float4 c1 : COLOR1) {\n"
      "  c0 = float4(1, 0.5, 0, 1);\n  c1 = float4(0, 0.25, 1, 1);\n}\n";
  const D3DMATRIX ortho = screen_projection();
  for (CGprofile profile : {CG_PROFILE_PS_2_0, CG_PROFILE_PS_3_0}) {
    SCOPED_TRACE(profile == CG_PROFILE_PS_2_0 ? "ps_2_0" : "ps_3_0");
    CGprogram vs = cgCreateProgram(context_, CG_SOURCE, vs_src, CG_PROFILE_VS_3_0, nullptr, nullptr);
    ASSERT_NE(vs, nullptr) << cgGetLastListing(context_);
    CGprogram ps = cgCreateProgram(context_, CG_SOURCE, ps_src, profile, nullptr, nullptr);
    ASSERT_NE(ps, nullptr) << cgGetLastListing(context_);
    ASSERT_EQ(cgD3D9LoadProgram(vs, CG_TRUE, 0), D3D_OK);
    ASSERT_EQ(cgD3D9LoadProgram(ps, CG_TRUE, 0), D3D_OK);
    EXPECT_EQ(cgD3D9SetUniformMatrix(cgGetNamedParameter(vs, "WorldViewProj"), &ortho), D3D_OK);
    IDirect3DSurface9 *second = nullptr, *back = nullptr;
    ASSERT_EQ(device_->CreateRenderTarget(Size, Size, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &second, nullptr),
              D3D_OK);
    ASSERT_EQ(device_->SetRenderTarget(1, second), D3D_OK);
    expect_every_pixel(draw_screen_quad(vs, ps), 255, 128, 0);
    ASSERT_EQ(device_->GetRenderTarget(0, &back), D3D_OK);
    ASSERT_EQ(device_->SetRenderTarget(0, second), D3D_OK);
    expect_every_pixel(read_back(), 0, 64, 255);
    EXPECT_EQ(device_->SetRenderTarget(0, back), D3D_OK);
    EXPECT_EQ(device_->SetRenderTarget(1, nullptr), D3D_OK);
    back->Release();
    second->Release();
    cgDestroyProgram(vs);
    cgDestroyProgram(ps);
  }
}

// texCUBE and tex3D read the cube and volume textures bound to their samplers:
// each face of a cube map by its axis, each slice of a volume by w.
TEST_F(CgDevice, CubeAndVolumeSamplersReadTheirTextures) {
  const char *vs_src =
      "void main(float3 p : POSITION, float3 t : TEXCOORD0, out float4 o : POSITION, out float3 ot : TEXCOORD0) {\n"
      "  o = float4(p, 1);\n  ot = t;\n}\n";
  const char *cube_src = "float4 main(float3 t : TEXCOORD0, uniform samplerCUBE Env) : COLOR { return texCUBE(Env, t); }\n";
  const char *volume_src = "float4 main(float3 t : TEXCOORD0, uniform sampler3D Vol) : COLOR { return tex3D(Vol, t); }\n";
  IDirect3DCubeTexture9 *cube = nullptr;
  ASSERT_EQ(device_->CreateCubeTexture(1, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
  for (unsigned face = 0; face < 6; ++face) {
    D3DLOCKED_RECT lr;
    ASSERT_EQ(cube->LockRect(D3DCUBEMAP_FACES(face), 0, &lr, nullptr, 0), D3D_OK);
    *static_cast<D3DCOLOR *>(lr.pBits) = 0xFF000000u | (face * 40 + 20) << 16;
    cube->UnlockRect(D3DCUBEMAP_FACES(face), 0);
  }
  IDirect3DVolumeTexture9 *volume = nullptr;
  ASSERT_EQ(device_->CreateVolumeTexture(1, 1, 2, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &volume, nullptr), D3D_OK);
  D3DLOCKED_BOX lb;
  ASSERT_EQ(volume->LockBox(0, &lb, nullptr, 0), D3D_OK);
  static_cast<D3DCOLOR *>(lb.pBits)[0] = 0xFF00FF00;
  *reinterpret_cast<D3DCOLOR *>(static_cast<BYTE *>(lb.pBits) + lb.SlicePitch) = 0xFF0000FF;
  volume->UnlockBox(0);
  CGprogram vs = cgCreateProgram(context_, CG_SOURCE, vs_src, CG_PROFILE_VS_3_0, nullptr, nullptr);
  ASSERT_NE(vs, nullptr) << cgGetLastListing(context_);
  ASSERT_EQ(cgD3D9LoadProgram(vs, CG_TRUE, 0), D3D_OK);
  struct Case {
    const char *rule;
    const char *source;
    const char *sampler;
    IDirect3DBaseTexture9 *texture;
    float t[3];
    int r, g, b;
  } cases[] = {
      {"texCUBE: +y", cube_src, "Env", cube, {0.2f, 1, -0.3f}, 2 * 40 + 20, 0, 0},
      {"texCUBE: -z", cube_src, "Env", cube, {0.2f, 0.1f, -1}, 5 * 40 + 20, 0, 0},
      {"tex3D: the first slice", volume_src, "Vol", volume, {0.5f, 0.5f, 0.25f}, 0, 255, 0},
      {"tex3D: the second slice", volume_src, "Vol", volume, {0.5f, 0.5f, 0.75f}, 0, 0, 255},
  };
  for (CGprofile profile : {CG_PROFILE_PS_2_0, CG_PROFILE_PS_3_0})
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.rule) + (profile == CG_PROFILE_PS_2_0 ? " (ps_2_0)" : " (ps_3_0)"));
      CGprogram ps = cgCreateProgram(context_, CG_SOURCE, c.source, profile, nullptr, nullptr);
      ASSERT_NE(ps, nullptr) << cgGetLastListing(context_);
      ASSERT_EQ(cgD3D9LoadProgram(ps, CG_TRUE, 0), D3D_OK);
      EXPECT_EQ(cgD3D9SetTexture(cgGetNamedParameter(ps, c.sampler), c.texture), D3D_OK);
      EXPECT_EQ(cgD3D9BindProgram(vs), D3D_OK);
      EXPECT_EQ(cgD3D9BindProgram(ps), D3D_OK);
      struct Vertex {
        float x, y, z, t[3];
      };
      const Vertex quad[4] = {{-1, 1, 0.5f, {c.t[0], c.t[1], c.t[2]}}, {1, 1, 0.5f, {c.t[0], c.t[1], c.t[2]}},
                              {-1, -1, 0.5f, {c.t[0], c.t[1], c.t[2]}}, {1, -1, 0.5f, {c.t[0], c.t[1], c.t[2]}}};
      device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
      device_->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0));
      EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
      expect_every_pixel(read_back(), c.r, c.g, c.b);
      device_->SetPixelShader(nullptr);
      device_->SetTexture(0, nullptr);
      cgDestroyProgram(ps);
    }
  device_->SetVertexShader(nullptr);
  cgDestroyProgram(vs);
  EXPECT_EQ(cube->Release(), 0u);
  EXPECT_EQ(volume->Release(), 0u);
}

TEST_F(CgDevice, LettingGoOfTheDeviceUnloadsPrograms) {
  CGprogram p = load("ps.cg", CG_PROFILE_PS_2_0);
  cgD3D9SetDevice(nullptr);
  EXPECT_NE(cgD3D9BindProgram(p), D3D_OK);
  EXPECT_EQ(cgGetError(), CG_PROGRAM_NOT_LOADED_ERROR);
}

}  // namespace
