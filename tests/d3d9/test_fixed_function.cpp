// Fixed-function lighting against Direct3D 9's equation, on a quad whose four
// vertices all see the light alike, so the lit colour is the same everywhere.
#include <algorithm>
#include <cmath>

#include "fixture.h"

namespace {

struct LitVertex {
  float x, y, z, nx, ny, nz;
};

struct LightCase {
  const char *name;
  D3DLIGHT9 light;
  bool specular, local_viewer;
  float expected[3];  // r, g, b in 0..1
};

D3DLIGHT9 Light(D3DLIGHTTYPE type, D3DVECTOR position, D3DVECTOR direction, float ambient) {
  D3DLIGHT9 l = {};
  l.Type = type;
  l.Diffuse = {1, 1, 1, 1};
  l.Specular = {1, 1, 1, 1};
  l.Ambient = {ambient, ambient, ambient, 1};
  l.Position = position;
  l.Direction = direction;
  l.Range = 100;
  l.Attenuation1 = type == D3DLIGHT_DIRECTIONAL ? 0.0f : 1.0f;
  l.Falloff = 1;
  return l;
}

TEST_F(DeviceTest, LightingFollowsTheEquation) {
  const float k = 1.0f / std::sqrt(3.0f);
  const float d = std::sqrt(1 + 1 + 1.5f * 1.5f);  // vertex to the point light at (0, 0, -1)
  const float nl = 1.5f / d, atten = 1.0f / d;
  const float spot = (nl - 0.5f) / (std::cos(0.5f) - 0.5f);  // cone: theta 1 rad, phi 120 degrees
  const float nh_local = 4.0f / 3.0f / std::sqrt(16.0f / 9.0f + 8.0f / 9.0f);
  D3DLIGHT9 spot_light = Light(D3DLIGHT_SPOT, {0, 0, -1}, {0, 0, 1}, 0);
  spot_light.Theta = 1.0f;
  spot_light.Phi = 2.0f * 3.14159265f / 3.0f;
  D3DLIGHT9 narrow = spot_light;
  narrow.Theta = 0.5f, narrow.Phi = 1.0f;  // the vertices are outside the cone
  D3DLIGHT9 short_range = Light(D3DLIGHT_POINT, {0, 0, -1}, {0, 0, 0}, 1);
  short_range.Range = 2.0f;
  const LightCase cases[] = {
      // Ambient (0.1 * light ambient 1) plus diffuse 0.5, 0.5, 0.8 times N.L = 1/sqrt(3).
      {"directional, unnormalised direction", Light(D3DLIGHT_DIRECTIONAL, {}, {1, -1, 1}, 1), false, true,
       {0.1f + 0.5f * k, 0.1f + 0.5f * k, 0.1f + 0.8f * k}},
      {"directional from behind: ambient only", Light(D3DLIGHT_DIRECTIONAL, {}, {0, 0, -1}, 1), false, true,
       {0.1f, 0.1f, 0.1f}},
      {"point light with linear attenuation", Light(D3DLIGHT_POINT, {0, 0, -1}, {}, 0), false, true,
       {0.5f * nl * atten, 0.5f * nl * atten, 0.8f * nl * atten}},
      {"point light out of range", short_range, false, true, {0, 0, 0}},
      {"spot light inside the penumbra", spot_light, false, true,
       {0.5f * nl * atten * spot, 0.5f * nl * atten * spot, 0.8f * nl * atten * spot}},
      {"spot light outside the cone", narrow, false, true, {0, 0, 0}},
      // Specular power 4 with the eye at the origin, and with the eye far down -z.
      {"specular, local viewer", Light(D3DLIGHT_DIRECTIONAL, {}, {0, 0, 1}, 0), true, true,
       {0.5f + std::pow(nh_local, 4.0f), 0.5f + std::pow(nh_local, 4.0f), 1}},
      {"specular, distant viewer", Light(D3DLIGHT_DIRECTIONAL, {}, {0, 0, 1}, 0), true, false, {1, 1, 1}},
  };
  // The quad at z = 0.5 facing the viewer, under identity transforms.
  LitVertex quad[] = {{-1, 1, 0.5f, 0, 0, -1}, {1, 1, 0.5f, 0, 0, -1}, {-1, -1, 0.5f, 0, 0, -1},
                      {1, -1, 0.5f, 0, 0, -1}};
  D3DMATERIAL9 m = {};
  m.Diffuse = {0.5f, 0.5f, 0.8f, 1};
  m.Ambient = {0.1f, 0.1f, 0.1f, 1};
  m.Specular = {1, 1, 1, 1};
  m.Power = 4;
  for (const LightCase &c : cases) {
    SCOPED_TRACE(c.name);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device_->SetMaterial(&m);
    device_->SetLight(0, &c.light);
    device_->LightEnable(0, TRUE);
    device_->SetRenderState(D3DRS_LIGHTING, TRUE);
    device_->SetRenderState(D3DRS_SPECULARENABLE, c.specular);
    device_->SetRenderState(D3DRS_LOCALVIEWER, c.local_viewer);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device_->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(LitVertex)), D3D_OK);
    D3DCOLOR p = Pixel(8, 8);
    int got[3] = {int(p >> 16 & 255), int(p >> 8 & 255), int(p & 255)};
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], std::min(1.0f, c.expected[i]) * 255.0f, 1.0f) << i;
  }
}

// Global ambient, emissive and the vertex colour as the diffuse source.
TEST_F(DeviceTest, MaterialSourcesAndGlobalAmbient) {
  struct V {
    float x, y, z, nx, ny, nz;
    D3DCOLOR diffuse;
  } quad[] = {{-1, 1, 0.5f, 0, 0, -1, 0xFF00FF00}, {1, 1, 0.5f, 0, 0, -1, 0xFF00FF00},
              {-1, -1, 0.5f, 0, 0, -1, 0xFF00FF00}, {1, -1, 0.5f, 0, 0, -1, 0xFF00FF00}};
  D3DMATERIAL9 m = {};
  m.Diffuse = {1, 0, 0, 1};
  m.Emissive = {0, 0, 0.25f, 0};
  m.Ambient = {1, 1, 1, 1};
  D3DLIGHT9 l = Light(D3DLIGHT_DIRECTIONAL, {}, {0, 0, 1}, 0);  // N.L = 1
  struct {
    DWORD color_vertex, ambient;
    D3DCOLOR expected;
  } cases[] = {{TRUE, 0, 0xFF00FF40}, {FALSE, 0, 0xFFFF0040}, {TRUE, 0xFF202020, 0xFF20FF60}};
  for (auto &c : cases) {
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device_->SetMaterial(&m);
    device_->SetLight(0, &l);
    device_->LightEnable(0, TRUE);
    device_->SetRenderState(D3DRS_COLORVERTEX, c.color_vertex);
    device_->SetRenderState(D3DRS_AMBIENT, c.ambient);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device_->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE);
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
    EXPECT_EQ(Pixel(8, 8), c.expected) << std::hex << c.color_vertex << " " << c.ambient;
  }
}

// Texture stage operations against their definitions, one stage over the diffuse colour.
TEST_F(DeviceTest, TextureStageOperations) {
  IDirect3DTexture9 *t = MakeTexture(1, 1, {0x80604020});
  struct {
    DWORD op, arg1, arg2;
    D3DCOLOR expected;  // diffuse 0xFF204080, texture 0x80604020
  } cases[] = {
      {D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0xFF604020},
      {D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0xFF204080},
      {D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0xFF8080A0},
      {D3DTOP_SUBTRACT, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0xFF400000},
      {D3DTOP_MODULATE2X, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0xFF182020},
      {D3DTOP_BLENDTEXTUREALPHA, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0xFF404050},
      {D3DTOP_SELECTARG1, D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_DIFFUSE, 0xFF9FBFDF},
      {D3DTOP_SELECTARG1, D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE, D3DTA_DIFFUSE, 0xFF808080},
      {D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_DIFFUSE, 0xFF0A0B0C},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.op << " " << c.arg1);
    device_->SetTexture(0, t);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, c.op);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, c.arg1);
    device_->SetTextureStageState(0, D3DTSS_COLORARG2, c.arg2);
    device_->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF0A0B0C);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    DrawScreen({{0, 0, 0.5f, 1, 0xFF204080, 0, 0}, {4, 0, 0.5f, 1, 0xFF204080, 1, 0},
                {0, 4, 0.5f, 1, 0xFF204080, 0, 1}});
    ExpectColorNear(Pixel(1, 1), c.expected);
  }
  device_->SetTexture(0, nullptr);
  t->Release();
}

// Two stages: the current colour and the temporary register carry between them.
TEST_F(DeviceTest, StageCascadeCarriesCurrentAndTemp) {
  struct {
    DWORD op0, arg0, result0, op1, arg1a, arg1b;
    D3DCOLOR expected;  // diffuse 0x80204080, texture factor 0x400A0B0C
  } cases[] = {
      {D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_CURRENT, D3DTOP_ADD, D3DTA_CURRENT, D3DTA_TFACTOR, 0xFF2A4B8C},
      {D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_TEMP, D3DTOP_ADD, D3DTA_TEMP, D3DTA_CURRENT, 0xFF2A4B8C},
      {D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_TEMP, D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTA_TEMP, 0xFF204080},
      // Blend by the current alpha (the diffuse's, 0x80): half of each.
      {D3DTOP_BLENDCURRENTALPHA, D3DTA_TFACTOR, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTA_TFACTOR,
       0xFF152646},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.op0 << " " << c.result0 << " " << c.op1);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, c.op0);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, c.arg0);
    device_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    device_->SetTextureStageState(0, D3DTSS_RESULTARG, c.result0);
    device_->SetTextureStageState(1, D3DTSS_COLOROP, c.op1);
    device_->SetTextureStageState(1, D3DTSS_COLORARG1, c.arg1a);
    device_->SetTextureStageState(1, D3DTSS_COLORARG2, c.arg1b);
    device_->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
    device_->SetRenderState(D3DRS_TEXTUREFACTOR, 0x400A0B0C);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    DrawScreen({{0, 0, 0.5f, 1, 0x80204080, 0, 0}, {4, 0, 0.5f, 1, 0x80204080, 1, 0},
                {0, 4, 0.5f, 1, 0x80204080, 0, 1}});
    ExpectColorNear(Pixel(1, 1), c.expected);
  }
}

}  // namespace

namespace {

// An operation that reads the texture of a stage without one passes the
// current colour and alpha through (the diffuse at stage 0): a half-transparent
// vertex colour blends in by half.
TEST_F(DeviceTest, StageWithoutTexturePassesTheCurrentColourThrough) {
  struct {
    DWORD op0, arg0, alpha_op0, alpha_arg0, op1;
    D3DCOLOR expected;  // diffuse 0x80FF4000 blended SRCALPHA, ONE over 0xFF202020
  } cases[] = {
      {D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTOP_DISABLE, 0xFFA04020},
      {D3DTOP_ADD, D3DTA_TEXTURE, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTOP_DISABLE, 0xFFA04020},
      {D3DTOP_BLENDTEXTUREALPHA, D3DTA_TFACTOR, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTOP_DISABLE, 0xFFA04020},
      // Stage 1 without a texture passes on what stage 0 made of the factor (0x80 alpha, 0x0040FF).
      {D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTOP_MODULATE, 0xFF2040A0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.op0 << " " << c.alpha_op0 << " " << c.op1);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF202020, 1.0f, 0);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, c.op0);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, c.arg0);
    device_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
    device_->SetTextureStageState(0, D3DTSS_ALPHAOP, c.alpha_op0);
    device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, c.alpha_arg0);
    device_->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
    device_->SetTextureStageState(1, D3DTSS_COLOROP, c.op1);
    device_->SetTextureStageState(1, D3DTSS_ALPHAOP, c.op1);
    device_->SetRenderState(D3DRS_TEXTUREFACTOR, 0x800040FF);
    device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    DrawScreen({{0, 0, 0.5f, 1, 0x80FF4000, 0, 0}, {4, 0, 0.5f, 1, 0x80FF4000, 1, 0},
                {0, 4, 0.5f, 1, 0x80FF4000, 0, 1}});
    ExpectColorNear(Pixel(1, 1), c.expected);
  }
}

}  // namespace

namespace {

D3DMATRIX Matrix(std::initializer_list<float> rows) {
  D3DMATRIX m = {};
  auto it = rows.begin();
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m.m[i][j] = *it++;
  return m;
}

// Texture coordinates as fixed function makes them: a set widened for the
// stage's matrix ((u, v) as (u, v, 1, 0)), generated from camera-space normals,
// positions or reflection vectors (TCI), multiplied by D3DTS_TEXTUREn under a
// TEXTURETRANSFORMFLAGS count, and divided by their last element when
// projected. A 2x2 texture tells which quarter each pixel sampled.
TEST_F(DeviceTest, TextureCoordinatesAreGeneratedTransformedAndProjected) {
  IDirect3DTexture9 *t = MakeTexture(2, 2, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF});
  const D3DMATRIX identity = Matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  // Camera-space x, y in -1..1 to u, v in 0..1 (v down).
  const D3DMATRIX to_uv = Matrix({0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 0, 0, 0.5f, 0.5f, 0, 1});
  struct Case {
    const char *name;
    DWORD index, flags, sizes;
    D3DMATRIX matrix;
    float normal[3], uvw[3];
    D3DCOLOR top_left, bottom_right;  // pixels (2, 2) and (13, 13)
  } cases[] = {
      {"a set passes through untransformed", 0, D3DTTFF_DISABLE, D3DFVF_TEXCOORDSIZE2(0), identity, {0, 0, -1},
       {0.25f, 0.25f, 0}, 0xFFFF0000, 0xFFFF0000},
      {"(u, v) widens to (u, v, 1, 0): the third row translates", 0, D3DTTFF_COUNT2, D3DFVF_TEXCOORDSIZE2(0),
       Matrix({1, 0, 0, 0, 0, 1, 0, 0, 0.5f, 0.5f, 1, 0, 9, 9, 9, 1}), {0, 0, -1}, {0.25f, 0.25f, 0}, 0xFFFFFFFF,
       0xFFFFFFFF},
      {"COUNT3 | PROJECTED divides by the third element", 0, D3DTTFF_COUNT3 | D3DTTFF_PROJECTED,
       D3DFVF_TEXCOORDSIZE3(0), identity, {0, 0, -1}, {0.5f, 1.5f, 2}, 0xFF0000FF, 0xFF0000FF},
      {"CAMERASPACEPOSITION follows the vertex", D3DTSS_TCI_CAMERASPACEPOSITION, D3DTTFF_COUNT2,
       D3DFVF_TEXCOORDSIZE2(0), to_uv, {0, 0, -1}, {0, 0, 0}, 0xFFFF0000, 0xFFFFFFFF},
      {"CAMERASPACENORMAL is the normal", D3DTSS_TCI_CAMERASPACENORMAL, D3DTTFF_COUNT2, D3DFVF_TEXCOORDSIZE2(0), to_uv,
       {0.5f, -0.5f, -0.7f}, {0, 0, 0}, 0xFFFFFFFF, 0xFFFFFFFF},
      // Eye ray (0, 0, 1), normal (0.6, 0, -0.8): R = I - 2 (N.I) N = (0.96, 0, -0.28); u = 0.25 + 0.5 Rx.
      {"CAMERASPACEREFLECTIONVECTOR reflects the eye's ray", D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR, D3DTTFF_COUNT2,
       D3DFVF_TEXCOORDSIZE2(0), Matrix({0.5f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.25f, 0.25f, 0, 1}),
       {0.6f, 0, -0.8f}, {0, 0, 0}, 0xFF00FF00, 0xFF00FF00},
      {"the reflection of a facing normal comes straight back", D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR,
       D3DTTFF_COUNT2, D3DFVF_TEXCOORDSIZE2(0), Matrix({0.5f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.25f, 0.25f, 0, 1}),
       {0, 0, -1}, {0, 0, 0}, 0xFFFF0000, 0xFFFF0000},
  };
  struct V {
    float x, y, z, nx, ny, nz, u, v, w;
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    V quad[4];
    const float corners[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
    for (int i = 0; i < 4; ++i)
      quad[i] = {corners[i][0], corners[i][1], 0.5f, c.normal[0], c.normal[1], c.normal[2], c.uvw[0], c.uvw[1], c.uvw[2]};
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    device_->SetTexture(0, t);
    device_->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    device_->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, c.index);
    device_->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, c.flags);
    device_->SetTransform(D3DTS_TEXTURE0, &c.matrix);
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    device_->SetRenderState(D3DRS_LOCALVIEWER, FALSE);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device_->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1 | c.sizes);
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
    EXPECT_EQ(Pixel(2, 2), c.top_left);
    EXPECT_EQ(Pixel(13, 13), c.bottom_right);
  }
  device_->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  device_->SetTexture(0, nullptr);
  t->Release();
}

}  // namespace

namespace {

// Each texture operation of one stage as the reference defines it, on
// arguments A (ARG1), B (ARG2) and C (ARG0) with their modifiers; the alpha
// operations seen through a second stage that replicates the current alpha.
struct Rgba {
  float v[4];
};
using OpRule = float (*)(const Rgba &a, const Rgba &b, const Rgba &c, const Rgba &diffuse, const Rgba &texture, int k);

Rgba Unpack(D3DCOLOR c) {
  return {{((c >> 16) & 255) / 255.0f, ((c >> 8) & 255) / 255.0f, (c & 255) / 255.0f, (c >> 24) / 255.0f}};
}

// The argument as the stage reads it: the register, alpha replicated, complemented.
Rgba Argument(DWORD arg, const Rgba &factor, const Rgba &diffuse, const Rgba &constant, const Rgba &texture) {
  Rgba r;
  switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_TFACTOR: r = factor; break;
    case D3DTA_DIFFUSE: case D3DTA_CURRENT: r = diffuse; break;
    case D3DTA_CONSTANT: r = constant; break;
    default: r = texture; break;
  }
  if (arg & D3DTA_ALPHAREPLICATE) r = {{r.v[3], r.v[3], r.v[3], r.v[3]}};
  if (arg & D3DTA_COMPLEMENT)
    for (float &x : r.v) x = 1 - x;
  return r;
}

TEST_F(DeviceTest, TextureOperationsFollowTheReferenceFormulas) {
  const D3DCOLOR kFactor = 0x40806040, kDiffuse = 0xC02040C0, kConstant = 0x60309050, kTexel = 0x80A01070;
  const DWORD F = D3DTA_TFACTOR, D = D3DTA_DIFFUSE, K = D3DTA_CONSTANT, T = D3DTA_TEXTURE;
  struct Case {
    const char *name;
    DWORD op, a1, a2, a0;
    OpRule rule;
  } cases[] = {
      {"MODULATE: A B", D3DTOP_MODULATE, F, D, K, [](auto &a, auto &b, auto &, auto &, auto &, int k) { return a.v[k] * b.v[k]; }},
      {"MODULATE2X: 2 A B", D3DTOP_MODULATE2X, F, D, K, [](auto &a, auto &b, auto &, auto &, auto &, int k) { return 2 * a.v[k] * b.v[k]; }},
      {"MODULATE4X: 4 A B", D3DTOP_MODULATE4X, F, D, K, [](auto &a, auto &b, auto &, auto &, auto &, int k) { return 4 * a.v[k] * b.v[k]; }},
      {"ADD: A + B", D3DTOP_ADD, F, D, K, [](auto &a, auto &b, auto &, auto &, auto &, int k) { return a.v[k] + b.v[k]; }},
      {"ADDSIGNED: A + B - 0.5", D3DTOP_ADDSIGNED, F, D, K, [](auto &a, auto &b, auto &, auto &, auto &, int k) { return a.v[k] + b.v[k] - 0.5f; }},
      {"ADDSIGNED2X: 2 (A + B - 0.5)", D3DTOP_ADDSIGNED2X, F, D, K, [](auto &a, auto &b, auto &, auto &, auto &, int k) { return 2 * (a.v[k] + b.v[k] - 0.5f); }},
      {"SUBTRACT: A - B", D3DTOP_SUBTRACT, D, F, K, [](auto &a, auto &b, auto &, auto &, auto &, int k) { return a.v[k] - b.v[k]; }},
      {"ADDSMOOTH: A + B - A B", D3DTOP_ADDSMOOTH, F, D, K, [](auto &a, auto &b, auto &, auto &, auto &, int k) { return a.v[k] + b.v[k] - a.v[k] * b.v[k]; }},
      {"BLENDDIFFUSEALPHA: A a_d + B (1 - a_d)", D3DTOP_BLENDDIFFUSEALPHA, F, K, D,
       [](auto &a, auto &b, auto &, auto &d, auto &, int k) { return a.v[k] * d.v[3] + b.v[k] * (1 - d.v[3]); }},
      {"BLENDTEXTUREALPHA: A a_t + B (1 - a_t)", D3DTOP_BLENDTEXTUREALPHA, F, D, K,
       [](auto &a, auto &b, auto &, auto &, auto &t, int k) { return a.v[k] * t.v[3] + b.v[k] * (1 - t.v[3]); }},
      {"BLENDFACTORALPHA: A a_f + B (1 - a_f)", D3DTOP_BLENDFACTORALPHA, K, D, F,
       [](auto &a, auto &b, auto &f, auto &, auto &, int k) { return a.v[k] * f.v[3] + b.v[k] * (1 - f.v[3]); }},
      {"BLENDTEXTUREALPHAPM: A + B (1 - a_t)", D3DTOP_BLENDTEXTUREALPHAPM, F, D, K,
       [](auto &a, auto &b, auto &, auto &, auto &t, int k) { return a.v[k] + b.v[k] * (1 - t.v[3]); }},
      {"BLENDCURRENTALPHA: A a_current + B (1 - a_current)", D3DTOP_BLENDCURRENTALPHA, F, K, D,
       [](auto &a, auto &b, auto &, auto &d, auto &, int k) { return a.v[k] * d.v[3] + b.v[k] * (1 - d.v[3]); }},
      {"MODULATEALPHA_ADDCOLOR: A + a_A B", D3DTOP_MODULATEALPHA_ADDCOLOR, F, D, K,
       [](auto &a, auto &b, auto &, auto &, auto &, int k) { return a.v[k] + a.v[3] * b.v[k]; }},
      {"MODULATECOLOR_ADDALPHA: A B + a_A", D3DTOP_MODULATECOLOR_ADDALPHA, F, D, K,
       [](auto &a, auto &b, auto &, auto &, auto &, int k) { return a.v[k] * b.v[k] + a.v[3]; }},
      {"MODULATEINVALPHA_ADDCOLOR: (1 - a_A) B + A", D3DTOP_MODULATEINVALPHA_ADDCOLOR, F, D, K,
       [](auto &a, auto &b, auto &, auto &, auto &, int k) { return (1 - a.v[3]) * b.v[k] + a.v[k]; }},
      {"MODULATEINVCOLOR_ADDALPHA: (1 - A) B + a_A", D3DTOP_MODULATEINVCOLOR_ADDALPHA, F, D, K,
       [](auto &a, auto &b, auto &, auto &, auto &, int k) { return (1 - a.v[k]) * b.v[k] + a.v[3]; }},
      {"DOTPRODUCT3: 4 sum (A - 0.5)(B - 0.5) in every channel", D3DTOP_DOTPRODUCT3, F, D, K,
       [](auto &a, auto &b, auto &, auto &, auto &, int) {
         float s = 0;
         for (int j = 0; j < 3; ++j) s += (a.v[j] - 0.5f) * (b.v[j] - 0.5f);
         return 4 * s;
       }},
      {"MULTIPLYADD: C + A B", D3DTOP_MULTIPLYADD, F, D, K, [](auto &a, auto &b, auto &c, auto &, auto &, int k) { return c.v[k] + a.v[k] * b.v[k]; }},
      {"LERP: C A + (1 - C) B", D3DTOP_LERP, F, D, K, [](auto &a, auto &b, auto &c, auto &, auto &, int k) { return c.v[k] * a.v[k] + (1 - c.v[k]) * b.v[k]; }},
      {"COMPLEMENT: 1 - A", D3DTOP_SELECTARG1, F | D3DTA_COMPLEMENT, D, K, [](auto &a, auto &, auto &, auto &, auto &, int k) { return a.v[k]; }},
      {"ALPHAREPLICATE: a_A in every channel", D3DTOP_SELECTARG1, T | D3DTA_ALPHAREPLICATE, D, K, [](auto &a, auto &, auto &, auto &, auto &, int k) { return a.v[k]; }},
      {"COMPLEMENT of ALPHAREPLICATE: 1 - a_A", D3DTOP_MODULATE, K | D3DTA_ALPHAREPLICATE | D3DTA_COMPLEMENT, D, F,
       [](auto &a, auto &b, auto &, auto &, auto &, int k) { return a.v[k] * b.v[k]; }},
  };
  IDirect3DTexture9 *t = MakeTexture(1, 1, {kTexel});
  device_->SetTexture(0, t);
  device_->SetRenderState(D3DRS_TEXTUREFACTOR, kFactor);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device_->SetTextureStageState(0, D3DTSS_CONSTANT, kConstant);
  const Rgba factor = Unpack(kFactor), diffuse = Unpack(kDiffuse), constant = Unpack(kConstant), texel = Unpack(kTexel);
  for (bool alpha : {false, true})
    for (const Case &c : cases) {
      if (alpha && (c.op == D3DTOP_DOTPRODUCT3 || (c.op >= D3DTOP_MODULATEALPHA_ADDCOLOR && c.op <= D3DTOP_MODULATEINVCOLOR_ADDALPHA)))
        continue;  // colour operations only
      SCOPED_TRACE(testing::Message() << (alpha ? "alpha " : "colour ") << c.name);
      // The alpha operation's result reaches the picture through stage 1's replication.
      device_->SetTextureStageState(0, D3DTSS_COLOROP, alpha ? DWORD(D3DTOP_SELECTARG1) : c.op);
      device_->SetTextureStageState(0, D3DTSS_COLORARG1, c.a1);
      device_->SetTextureStageState(0, D3DTSS_COLORARG2, c.a2);
      device_->SetTextureStageState(0, D3DTSS_COLORARG0, c.a0);
      device_->SetTextureStageState(0, D3DTSS_ALPHAOP, alpha ? c.op : DWORD(D3DTOP_SELECTARG1));
      device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, alpha ? c.a1 : D3DTA_DIFFUSE);
      device_->SetTextureStageState(0, D3DTSS_ALPHAARG2, c.a2);
      device_->SetTextureStageState(0, D3DTSS_ALPHAARG0, c.a0);
      device_->SetTextureStageState(1, D3DTSS_COLOROP, alpha ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE);
      device_->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT | D3DTA_ALPHAREPLICATE);
      device_->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
      device_->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
      DrawScreen({{0, 0, 0.5f, 1, kDiffuse, 0, 0}, {4, 0, 0.5f, 1, kDiffuse, 1, 0}, {0, 4, 0.5f, 1, kDiffuse, 0, 1}});
      const Rgba a = Argument(c.a1, factor, diffuse, constant, texel), b = Argument(c.a2, factor, diffuse, constant, texel),
                 c0 = Argument(c.a0, factor, diffuse, constant, texel);
      D3DCOLOR want = 0xFF000000;
      for (int k = 0; k < 3; ++k) {
        const float v = std::clamp(c.rule(a, b, c0, diffuse, texel, alpha ? 3 : k), 0.0f, 1.0f);
        want |= D3DCOLOR(std::lround(v * 255)) << (16 - 8 * k);
      }
      ExpectColorNear(Pixel(1, 1), want, 2);
    }
  device_->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  device_->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  device_->SetTexture(0, nullptr);
  t->Release();
}

}  // namespace
