// Shader objects on the real device, and hand-assembled programs drawn into
// its render target.
#include <gtest/gtest.h>

#include <d3d9.h>

#include <string>
#include <vector>

#include "../d3d9/fixture.h"
#include "asm.h"
#include "report_prefix.h"

using namespace tok;

namespace {

// vs_3_0: position and texture coordinate 0 straight through.
std::vector<uint32_t> pass_through_vs() {
  Asm a(true, 3, 0);
  a.dcl(0, 0, d(V, 0));
  a.dcl(5, 0, d(V, 1));
  a.dcl(0, 0, d(O, 0));
  a.dcl(5, 0, d(O, 1));
  a.op(MOV, {d(O, 0), s(V, 0)});
  a.op(MOV, {d(O, 1), s(V, 1)});
  return a.end();
}

struct QuadVertex {
  float x, y, z, u, v;
};

class ShaderDeviceTest : public DeviceTest {
 protected:
  // Draws a quad over the whole target, texture coordinates 0..1 from the
  // top left, through the given programs.
  void DrawQuad(const std::vector<uint32_t> &vs_tokens, const std::vector<uint32_t> &ps_tokens) {
    IDirect3DVertexShader9 *vs = nullptr;
    IDirect3DPixelShader9 *ps = nullptr;
    ASSERT_EQ(device_->CreateVertexShader(reinterpret_cast<const DWORD *>(vs_tokens.data()), &vs), D3D_OK);
    ASSERT_EQ(device_->CreatePixelShader(reinterpret_cast<const DWORD *>(ps_tokens.data()), &ps), D3D_OK);
    const QuadVertex quad[4] = {{-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {1, -1, 0.5f, 1, 1}};
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device_->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
    device_->SetVertexShader(vs);
    device_->SetPixelShader(ps);
    device_->BeginScene();
    EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(QuadVertex)), D3D_OK);
    device_->EndScene();
    device_->SetVertexShader(nullptr);
    device_->SetPixelShader(nullptr);
    vs->Release();
    ps->Release();
  }
};

TEST_F(ShaderDeviceTest, ObjectsKeepTheirTokensAndDevice) {
  std::vector<uint32_t> t = pass_through_vs();
  IDirect3DVertexShader9 *vs = nullptr;
  ASSERT_EQ(device_->CreateVertexShader(reinterpret_cast<const DWORD *>(t.data()), &vs), D3D_OK);
  UINT size = 0;
  ASSERT_EQ(vs->GetFunction(nullptr, &size), D3D_OK);
  EXPECT_EQ(size, t.size() * 4);
  std::vector<uint32_t> back(t.size());
  UINT small = size - 4;
  EXPECT_EQ(vs->GetFunction(back.data(), &small), D3DERR_INVALIDCALL);
  ASSERT_EQ(vs->GetFunction(back.data(), &size), D3D_OK);
  EXPECT_EQ(back, t);
  IDirect3DDevice9 *dev = nullptr;
  ASSERT_EQ(vs->GetDevice(&dev), D3D_OK);
  EXPECT_EQ(dev, device_);
  dev->Release();
  IUnknown *unknown = nullptr;
  ASSERT_EQ(vs->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&unknown)), S_OK);
  EXPECT_EQ(unknown->Release(), 1u);
  void *pixel = nullptr;
  EXPECT_EQ(vs->QueryInterface(IID_IDirect3DPixelShader9, &pixel), E_NOINTERFACE);
  EXPECT_EQ(pixel, nullptr);
  EXPECT_EQ(vs->Release(), 0u);
}

TEST_F(ShaderDeviceTest, MalformedProgramIsRefusedWithOneLine) {
  const uint32_t bad[] = {0xFFFF0300u, 77u, 0x0000FFFFu};
  IDirect3DPixelShader9 *ps = reinterpret_cast<IDirect3DPixelShader9 *>(1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(device_->CreatePixelShader(reinterpret_cast<const DWORD *>(bad), &ps), D3DERR_INVALIDCALL);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ps, nullptr);
  EXPECT_EQ(err, ReportPrefix("d3d9") + "CreatePixelShader: token 1 (0x0000004D): unknown opcode 77\n");
  // A pixel program given to CreateVertexShader.
  IDirect3DVertexShader9 *vs = nullptr;
  ::testing::internal::CaptureStderr();
  const uint32_t ps_tokens[] = {0xFFFF0300u, 0x0000FFFFu};
  EXPECT_EQ(device_->CreateVertexShader(reinterpret_cast<const DWORD *>(ps_tokens), &vs), D3DERR_INVALIDCALL);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            ReportPrefix("d3d9") + "CreateVertexShader: token 0 (0xFFFF0300): a ps program where a vs one is needed\n");
}

TEST_F(ShaderDeviceTest, ProgramPastItsVersionsInstructionSlotsIsRefusedWithOneLine) {
  // vs_2_0 holds 256 slots: 64 m4x4 of 4 fit, a mov more does not.
  std::vector<uint32_t> t = {0xFFFE0200u};
  for (int k = 0; k < 64; ++k) t.insert(t.end(), {0x03000014u, 0x800F0000u, 0xA0E40000u, 0xA0E40004u});
  t.push_back(0x0000FFFFu);
  IDirect3DVertexShader9 *vs = nullptr;
  ASSERT_EQ(device_->CreateVertexShader(reinterpret_cast<const DWORD *>(t.data()), &vs), D3D_OK);
  vs->Release();
  t.back() = 0x02000001u;  // mov r0, c0
  t.insert(t.end(), {0x800F0000u, 0xA0E40000u, 0x0000FFFFu});
  vs = reinterpret_cast<IDirect3DVertexShader9 *>(1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(device_->CreateVertexShader(reinterpret_cast<const DWORD *>(t.data()), &vs), D3DERR_INVALIDCALL);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            ReportPrefix("d3d9") +
                "CreateVertexShader: token 257 (0x02000001): more than 256 instruction slots: vs_2_0 has 256\n");
  EXPECT_EQ(vs, nullptr);
}

// ---- pixels ----

struct PixelCase {
  const char *name;
  std::vector<uint32_t> ps;
  D3DCOLOR top_left, bottom_right;  // pixels (0, 0) and (15, 15)
};

std::vector<PixelCase> pixel_cases() {
  std::vector<PixelCase> cases;
  {  // a constant colour
    Asm a(false, 3, 0);
    a.def(0, 1, 0.5f, 0, 1);
    a.op(MOV, {d(OC, 0), s(C, 0)});
    cases.push_back({"constant", a.end(), 0xFFFF8000, 0xFFFF8000});
  }
  {  // arithmetic on the texture coordinate: red = u, green = 1 - v
    Asm a(false, 3, 0);
    a.dcl(5, 0, d(V, 0));
    a.def(0, 1, -1, 0, 0);
    a.def(1, 0, 1, 0, 1);
    a.op(MAD, {d(R, 0), s(V, 0, 0x54), s(C, 0), s(C, 1)});  // (u, v, v, v) * (1, -1, 0, 0) + (0, 1, 0, 1)
    a.op(MOV, {d(OC, 0), s(R, 0)});
    // Direct3D 9 puts pixel centres on integer positions: pixel x sees u = x / 16.
    cases.push_back({"mad", a.end(), 0xFF00FF00, 0xFFEF1000});
  }
  {  // flow: r0 = 0; rep 3 { r0 += c1 }; if u < 0.5 { red = r0 } else { blue = r0 }
    Asm a(false, 3, 0);
    a.dcl(5, 0, d(V, 0));
    a.defi(0, 3, 0, 0, 0);
    a.def(0, 0, 0, 0, 1);
    a.def(1, 0.25f, 0.25f, 0.25f, 0.25f);
    a.def(2, 0.5f, 0, 0, 0);
    a.op(MOV, {d(R, 0), s(C, 0, XXXX)});
    a.op(REP, {s(I, 0)});
    a.op(ADD, {d(R, 0), s(R, 0), s(C, 1)});
    a.op(ENDREP, {});
    a.op(MOV, {d(R, 1), s(C, 0)});
    a.op(IFC, {s(V, 0, XXXX), s(C, 2, XXXX)}, 4);
    a.op(MOV, {d(R, 1, 0x1), s(R, 0)});
    a.op(ELSE, {});
    a.op(MOV, {d(R, 1, 0x4), s(R, 0)});
    a.op(ENDIF, {});
    a.op(MOV, {d(OC, 0), s(R, 1)});
    cases.push_back({"rep_if_else", a.end(), 0xFFBF0000, 0xFF0000BF});
  }
  {  // derivatives: dsx(u) * 16 = 1 in red, dsy(v) * 16 = 1 in green
    Asm a(false, 3, 0);
    a.dcl(5, 0, d(V, 0));
    a.def(0, 16, 16, 0, 0);
    a.def(1, 0, 0, 0, 1);
    a.op(DSX, {d(R, 0), s(V, 0)});
    a.op(DSY, {d(R, 1), s(V, 0)});
    a.op(MOV, {d(R, 0, 0x2), s(R, 1)});
    a.op(MAD, {d(OC, 0), s(R, 0), s(C, 0), s(C, 1)});
    cases.push_back({"dsx_dsy", a.end(), 0xFFFFFF00, 0xFFFFFF00});
  }
  return cases;
}

class ShaderPixels : public ShaderDeviceTest, public ::testing::WithParamInterface<PixelCase> {};

TEST_P(ShaderPixels, DrawTheirColour) {
  DrawQuad(pass_through_vs(), GetParam().ps);
  std::vector<D3DCOLOR> px = Read();
  ASSERT_EQ(px.size(), size_t(kWidth * kHeight));
  EXPECT_EQ(px[0], GetParam().top_left) << std::hex << px[0];
  EXPECT_EQ(px[kWidth * kHeight - 1], GetParam().bottom_right) << std::hex << px[kWidth * kHeight - 1];
}

INSTANTIATE_TEST_SUITE_P(Programs, ShaderPixels, ::testing::ValuesIn(pixel_cases()),
                         [](const auto &i) { return std::string(i.param.name); });

// A program that runs past the executor's step budget is stopped, and the device
// says so once, however many draws it takes part in.
TEST_F(ShaderDeviceTest, AProgramStoppedAtTheStepBudgetIsSaidOnce) {
  Asm v(true, 3, 0);
  v.dcl(0, 0, d(V, 0));
  v.dcl(5, 0, d(V, 1));
  v.dcl(0, 0, d(O, 0));
  v.dcl(5, 0, d(O, 1));
  v.defi(0, 255, 0, 0, 0);
  for (int k = 0; k < 4; ++k) v.op(REP, {s(I, 0)});
  v.op(ADD, {d(R, 0), s(R, 0), s(V, 0)});
  for (int k = 0; k < 4; ++k) v.op(ENDREP, {});
  v.op(MOV, {d(O, 0), s(V, 0)});
  v.op(MOV, {d(O, 1), s(V, 1)});
  Asm a(false, 3, 0);
  a.op(MOV, {d(OC, 0), s(C, 0)});
  const std::vector<uint32_t> vs = v.end(), ps = a.end();
  ::testing::internal::CaptureStderr();
  DrawQuad(vs, ps);
  DrawQuad(vs, ps);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            ReportPrefix("d3d9") + "a shader program stopped at the step budget of 4194304 instructions; what it "
                                   "drew is undefined\n");
}

TEST_F(ShaderDeviceTest, TexldReadsTheBoundTexture) {
  // A 2x2 texture, point sampled: each quarter of the target shows one texel.
  IDirect3DTexture9 *tex = MakeTexture(2, 2, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF});
  ASSERT_NE(tex, nullptr);
  device_->SetTexture(0, tex);
  device_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  Asm a(false, 2, 0);
  a.dcl(0, 0, d(T, 0));
  a.dcl_sampler(0);
  a.op(TEX, {d(R, 0), s(T, 0), s(S, 0)});
  a.op(MOV, {d(OC, 0), s(R, 0)});
  Asm v(true, 2, 0);
  v.dcl(0, 0, d(V, 0));
  v.dcl(5, 0, d(V, 1));
  v.op(MOV, {d(RAST, 0), s(V, 0)});
  v.op(MOV, {d(O, 0), s(V, 1)});  // oT0
  DrawQuad(v.end(), a.end());
  device_->SetTexture(0, nullptr);
  tex->Release();
  std::vector<D3DCOLOR> px = Read();
  ASSERT_EQ(px.size(), size_t(kWidth * kHeight));
  EXPECT_EQ(px[0], 0xFFFF0000);
  EXPECT_EQ(px[15], 0xFF00FF00);
  EXPECT_EQ(px[15 * kWidth], 0xFF0000FF);
  EXPECT_EQ(px[15 * kWidth + 15], 0xFFFFFFFF);
}

// Colours out of vertex programs below 3_0 are clamped to [0, 1] per vertex,
// and a colour input that the vertex program never writes reads 1.
TEST_F(ShaderDeviceTest, ModelTwoColoursClampedAndAnUnwrittenColourReadsOne) {
  Asm v(true, 2, 0);
  v.dcl(0, 0, d(V, 0));
  v.def(0, 2.0f, -1.0f, 0.5f, 1.0f);
  v.op(MOV, {d(RAST, 0), s(V, 0)});
  v.op(MOV, {d(ATTR, 0), s(C, 0)});  // oD0 = (2, -1, 0.5, 1); oD1 is never written
  const std::vector<uint32_t> vs = v.end();
  struct {
    const char *name;
    unsigned input;  // v0: the clamped colour, v1: the unwritten one
    D3DCOLOR expected;
  } cases[] = {{"oD0 (2, -1, 0.5) is (1, 0, 0.5) when read", 0, 0xFF800040},
               {"oD1 unwritten reads (1, 1, 1, 1)", 1, 0xFF808080}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    Asm p(false, 2, 0);
    p.def(0, 0.5f, 0.5f, 0.5f, 0.5f);
    p.dcl(0, 0, d(V, c.input));
    p.op(MUL, {d(R, 0), s(V, c.input), s(C, 0)});  // halved, so a value above 1 would show
    p.op(MOV, {d(OC, 0), s(R, 0)});
    DrawQuad(vs, p.end());
    ExpectColorNear(Pixel(8, 8), c.expected);
  }
}

// A shader released while bound goes on drawing, and does not keep the device
// alive: the fixture's last Release of the device must return 0.
TEST_F(ShaderDeviceTest, ShaderReleasedWhileBoundDoesNotHoldTheDevice) {
  Asm p(false, 2, 0);
  p.def(0, 0.0f, 1.0f, 0.0f, 1.0f);
  p.op(MOV, {d(OC, 0), s(C, 0)});
  const std::vector<uint32_t> vs_tokens = pass_through_vs(), ps_tokens = p.end();
  IDirect3DVertexShader9 *vs = nullptr;
  IDirect3DPixelShader9 *ps = nullptr;
  ASSERT_EQ(device_->CreateVertexShader(reinterpret_cast<const DWORD *>(vs_tokens.data()), &vs), D3D_OK);
  ASSERT_EQ(device_->CreatePixelShader(reinterpret_cast<const DWORD *>(ps_tokens.data()), &ps), D3D_OK);
  device_->SetVertexShader(vs);
  device_->SetPixelShader(ps);
  EXPECT_EQ(vs->Release(), 0u);
  EXPECT_EQ(ps->Release(), 0u);
  const QuadVertex quad[4] = {{-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {1, -1, 0.5f, 1, 1}};
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device_->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(QuadVertex)), D3D_OK);
  EXPECT_EQ(Pixel(8, 8), 0xFF00FF00u);
  IDirect3DVertexShader9 *got = nullptr;
  ASSERT_EQ(device_->GetVertexShader(&got), D3D_OK);
  EXPECT_EQ(got, vs);
  got->Release();  // the shaders stay bound into the fixture's release of the device
}

// ---- Shader model 1 ---------------------------------------------------------------------------
// vs_1_1 for the model 1 pixel programs: oD0 (0.25, 0.5, 0.75, 1), oT0 the
// quad's coordinates moved by (shift_u, 0), oT1 them as they are, oT2 (3, 0,
// 0, 0) and oT3 (1, 0, 0, 0) for the texm3x2 rows.
std::vector<uint32_t> model1_vs(float shift_u = 0) {
  Asm a(true, 1, 1);
  a.dcl(D3DDECLUSAGE_POSITION, 0, d(V, 0));
  a.dcl(D3DDECLUSAGE_TEXCOORD, 0, d(V, 1));
  a.def(0, 0.25f, 0.5f, 0.75f, 1);
  a.def(1, shift_u, 0, 0, 0);
  a.def(2, 3, 0, 0, 0);
  a.def(3, 1, 0, 0, 0);
  a.op(MOV, {d(RAST, 0), s(V, 0)});
  a.op(MOV, {d(ATTR, 0), s(C, 0)});
  a.op(ADD, {d(O, 0), s(V, 1), s(C, 1)});
  a.op(MOV, {d(O, 1), s(V, 1)});
  a.op(MOV, {d(O, 2), s(C, 2)});
  a.op(MOV, {d(O, 3), s(C, 3)});
  return a.end();
}

struct Model1Case {
  const char *name;
  std::vector<uint32_t> ps;
  D3DCOLOR at_2_2, at_13_13;  // pixels (2, 2) and (13, 13)
  float shift_u = 0;
};

std::vector<Model1Case> model1_cases() {
  std::vector<Model1Case> cases;
  auto ps = [](unsigned minor) { return Asm(false, 1, minor); };
  {
    Asm a = ps(1);
    a.op(MOV, {d(R, 0), s(V, 0)});
    cases.push_back({"ps_1_1_r0_is_the_colour", a.end(), 0xFF4080BF, 0xFF4080BF});
  }
  {
    Asm a = ps(1);  // (0.75, 0.75, 0.25)_bx2 + _bias = (0.5, 0.5, -0.5) + (0.25, 0.25, -0.25)
    a.def(0, 0.75f, 0.75f, 0.25f, 1);
    a.op(ADD, {d(R, 0), s(C, 0, XYZW, BX2), s(C, 0, XYZW, BIAS)});
    cases.push_back({"bx2_is_2x_minus_1_and_bias_x_minus_half", a.end(), 0xFFBFBF00, 0xFFBFBF00});
  }
  {
    Asm a = ps(1);
    a.def(0, 0.75f, 0.75f, 0.25f, 1);
    a.op(MOV, {d(R, 0), s(C, 0, XYZW, COMP)});
    cases.push_back({"complement_is_1_minus_x", a.end(), 0xFF4040BF, 0xFF4040BF});
  }
  {
    Asm a = ps(1);  // (0.5, 0.25, 0.75) * 0.5, shifted left once, and halved
    a.def(0, 0.5f, 0.25f, 0.75f, 1);
    a.def(1, 0.5f, 0.5f, 0.5f, 1);
    a.op(MUL, {shift(d(R, 0), 1), s(C, 0), s(C, 1)});
    cases.push_back({"result_shift_x2_doubles", a.end(), 0xFF8040BF, 0xFF8040BF});
    Asm b = ps(1);
    b.def(0, 0.5f, 0.25f, 0.75f, 1);
    b.op(MOV, {shift(d(R, 0), -1), s(C, 0)});
    cases.push_back({"result_shift_d2_halves", b.end(), 0xFF402060, 0xFF402060});
  }
  {
    Asm a = ps(1);  // 4 * 4 = 16 is held at 8; 8 / 16 = 0.5
    a.def(0, 4, 4, 4, 1);
    a.def(1, 0.0625f, 0.0625f, 0.0625f, 1);
    a.op(MUL, {d(R, 0), s(C, 0), s(C, 0)});
    a.op(MUL, {d(R, 0), s(R, 0), s(C, 1)});
    cases.push_back({"values_are_held_within_plus_minus_8", a.end(), 0xFF808080, 0xFF808080});
  }
  for (float alpha : {0.75f, 0.5f}) {
    Asm a = ps(1);  // green where r0.a > 0.5, blue otherwise
    a.def(0, 1, 0, 0, alpha);
    a.def(1, 0, 1, 0, 1);
    a.def(2, 0, 0, 1, 1);
    a.op(MOV, {d(R, 0), s(C, 0)});
    a.op(CND, {d(R, 0), s(R, 0, WWWW), s(C, 1), s(C, 2)});
    D3DCOLOR want = alpha > 0.5f ? 0xFF00FF00 : 0xFF0000FF;
    cases.push_back({alpha > 0.5f ? "cnd_takes_the_first_above_half" : "cnd_takes_the_second_at_half", a.end(), want,
                     want});
  }
  {
    Asm a = ps(1);
    a.op(TEX, {d(T, 0)});
    a.op(MOV, {d(R, 0), s(T, 0)});
    cases.push_back({"tex_samples_stage_0_at_texcoord_0", a.end(), 0xFFFF0000, 0xFFFFFFFF});
  }
  {
    Asm a = ps(1);  // pixel centres fall on whole coordinates: (2, 2) has u = v = 2 / 16, (13, 13) 13 / 16
    a.op(TEXCOORD, {d(T, 0)});
    a.op(MOV, {d(R, 0), s(T, 0)});
    cases.push_back({"texcoord_is_the_coordinates_as_a_colour", a.end(), 0xFF202000, 0xFFCFCF00});
  }
  {
    Asm a = ps(1);  // oT0 moved left by half: the left half has u < 0
    a.def(0, 1, 1, 1, 1);
    a.op(TEXKILL, {d(T, 0)});
    a.op(MOV, {d(R, 0), s(C, 0)});
    cases.push_back({"texkill_discards_where_a_coordinate_is_negative", a.end(), 0xFF000000, 0xFFFFFFFF, -0.5f});
  }
  {
    Asm a = ps(1);  // t1 = (r 0.25, a 0.75): stage 2 sampled at (0.75, 0.25), its green quarter
    a.op(TEX, {d(T, 1)});
    a.op(TEXREG2AR, {d(T, 2), s(T, 1)});
    a.op(MOV, {d(R, 0), s(T, 2)});
    cases.push_back({"texreg2ar_samples_at_alpha_and_red", a.end(), 0xFF00FF00, 0xFF00FF00});
  }
  {
    Asm a = ps(1);  // (T2 . t1, T3 . t1) = (3 * 0.25, 1 * 0.25)
    a.op(TEX, {d(T, 1)});
    a.op(TEXM3X2PAD, {d(T, 2), s(T, 1)});
    a.op(TEXM3X2TEX, {d(T, 3), s(T, 1)});
    a.op(MOV, {d(R, 0), s(T, 3)});
    cases.push_back({"texm3x2_samples_at_the_rows_dot_t", a.end(), 0xFF00FF00, 0xFF00FF00});
  }
  {
    Asm a = ps(1);  // the pair reads r0 = (0.2, 0.4, 0.6, 0.8) before either writes: alpha becomes 0.2
    a.def(0, 0.2f, 0.4f, 0.6f, 0.8f);
    a.op(MOV, {d(R, 0), s(C, 0)});
    a.op(MOV, {d(R, 0, 0x7), s(R, 0, WWWW)});
    a.co(MOV, {d(R, 0, 0x8), s(R, 0, XXXX)});
    a.op(MOV, {d(R, 0), s(R, 0, WWWW)});
    cases.push_back({"coissued_pair_reads_before_it_writes", a.end(), 0xFF333333, 0xFF333333});
  }
  {
    Asm a = ps(4);  // texld r0, t0 samples stage 0; texcrd copies the coordinates unclamped
    a.op(TEX, {d(R, 0), s(T, 0)});
    cases.push_back({"ps_1_4_texld_samples_its_register_number", a.end(), 0xFFFF0000, 0xFFFFFFFF});
    Asm b = ps(4);
    b.def(0, 0, 0, 0, 1);
    b.op(TEXCOORD, {d(R, 0, 0x3), s(T, 0)});
    b.op(PHASE, {});
    b.op(MOV, {d(R, 0, 0x4), s(C, 0)});
    cases.push_back({"ps_1_4_texcrd_copies_the_coordinates", b.end(), 0xFF202000, 0xFFCFCF00});
  }
  return cases;
}

class Model1Pixels : public ShaderDeviceTest, public ::testing::WithParamInterface<Model1Case> {};

TEST_P(Model1Pixels, DrawAsTheReferenceDefines) {
  // Stages 0, 2 and 3: a 2x2 texture of four colours; stage 1: one texel, red 0.25 and alpha 0.75.
  IDirect3DTexture9 *quarters = MakeTexture(2, 2, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF});
  IDirect3DTexture9 *texel = MakeTexture(1, 1, {0xC0400000});
  for (DWORD stage = 0; stage < 4; ++stage) {
    device_->SetTexture(stage, stage == 1 ? texel : quarters);
    device_->SetSamplerState(stage, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    device_->SetSamplerState(stage, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  }
  DrawQuad(model1_vs(GetParam().shift_u), GetParam().ps);
  for (DWORD stage = 0; stage < 4; ++stage) device_->SetTexture(stage, nullptr);
  quarters->Release();
  texel->Release();
  ExpectColorNear(Pixel(2, 2), GetParam().at_2_2);
  ExpectColorNear(Pixel(13, 13), GetParam().at_13_13);
}

INSTANTIATE_TEST_SUITE_P(Programs, Model1Pixels, ::testing::ValuesIn(model1_cases()),
                         [](const auto &i) { return std::string(i.param.name); });

// vs_1_1 loads a0 with mov, rounding down: 1.7 gives 1, so c[a0.x + 2] is c3.
TEST_F(ShaderDeviceTest, Vs11MovToA0RoundsDownForRelativeConstants) {
  Asm v(true, 1, 1);
  v.dcl(D3DDECLUSAGE_POSITION, 0, d(V, 0));
  v.def(0, 1.7f, 0, 0, 0);
  v.def(3, 1, 0, 0, 1);
  v.def(4, 0, 1, 0, 1);
  v.op(MOV, {d(RAST, 0), s(V, 0)});
  v.op(MOV, {d(A, 0, 0x1), s(C, 0, XXXX)});
  v.op(MOV, {d(ATTR, 0), rel(s(C, 2))});  // model 1: a0.x is implied, no address token follows
  Asm p(false, 1, 1);
  p.op(MOV, {d(R, 0), s(V, 0)});
  DrawQuad(v.end(), p.end());
  EXPECT_EQ(Pixel(8, 8), 0xFFFF0000u);
}

// What the device does not do, and what the reference does not allow, is refused at creation.
TEST_F(ShaderDeviceTest, Model1OperationsTheDeviceLacksAreRefused) {
  struct {
    const char *name;
    std::vector<uint32_t> tokens;
  } cases[] = {
      {"texm3x2depth without a texm3x2pad before it", Asm(false, 1, 3)
                                                          .op(TEX, {d(T, 0)})
                                                          .op(D3DSIO_TEXM3x2DEPTH, {d(T, 2), s(T, 0)})
                                                          .end()},
      {"texm3x2depth outside ps_1_3", Asm(false, 1, 2)
                                          .op(TEX, {d(T, 0)})
                                          .op(D3DSIO_TEXM3x2PAD, {d(T, 1), s(T, 0)})
                                          .op(D3DSIO_TEXM3x2DEPTH, {d(T, 2), s(T, 0)})
                                          .end()},
      {"texbem reading a later t#", Asm(false, 1, 1).op(TEXBEM, {d(T, 1), s(T, 2)}).end()},
      {"texdepth outside ps_1_4", Asm(false, 1, 3).op(TEXDEPTH, {d(R, 5)}).end()},
      {"_x2 on a source before ps_1_4", Asm(false, 1, 1).op(MOV, {d(R, 0), s(V, 0, XYZW, X2)}).end()},
      {"texm3x3vspec on t1, with no two sets before it", Asm(false, 1, 1)
                                                             .op(TEX, {d(T, 0)})
                                                             .op(D3DSIO_TEXM3x3PAD, {d(T, 1), s(T, 0)})
                                                             .op(D3DSIO_TEXM3x3PAD, {d(T, 1), s(T, 0)})
                                                             .op(D3DSIO_TEXM3x3VSPEC, {d(T, 1), s(T, 0)})
                                                             .end()},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    IDirect3DPixelShader9 *ps = reinterpret_cast<IDirect3DPixelShader9 *>(1);
    EXPECT_EQ(device_->CreatePixelShader(reinterpret_cast<const DWORD *>(c.tokens.data()), &ps), D3DERR_INVALIDCALL);
    EXPECT_EQ(ps, nullptr);
  }
}

// ps_1_3's texm3x2pad t1, t0 and texm3x2depth t2, t0 give the pixel the depth
// z / w, z = set 1 . t0 and w = set 2 . t0, or 1 where w is 0, in place of
// the quad's own 0.5.
TEST_F(ShaderDeviceTest, Ps13Texm3x2DepthReplacesThePixelsDepth) {
  struct Case {
    const char *name;
    float z, w, cleared;
    bool drawn;  // under LESSEQUAL
  } cases[] = {
      {"0.1 / 0.4 is nearer than 0.3", 0.1f, 0.4f, 0.3f, true},
      {"0.1 / 0.4 is farther than 0.2", 0.1f, 0.4f, 0.2f, false},
      {"0.3 / 0.5 is farther than 0.55", 0.3f, 0.5f, 0.55f, false},
      {"w 0 gives 1, not farther than 1", 0.2f, 0.0f, 1.0f, true},
      {"w 0 gives 1, farther than 0.99", 0.2f, 0.0f, 0.99f, false},
  };
  Asm v(true, 1, 1);
  v.dcl(D3DDECLUSAGE_POSITION, 0, d(V, 0));
  v.op(MOV, {d(RAST, 0), s(V, 0)});
  for (unsigned k = 0; k < 3; ++k) v.op(MOV, {d(O, k), s(C, k)});
  Asm p(false, 1, 3);
  p.def(0, 1, 1, 1, 1);
  p.op(TEXCOORD, {d(T, 0)});
  p.op(D3DSIO_TEXM3x2PAD, {d(T, 1), s(T, 0)});
  p.op(D3DSIO_TEXM3x2DEPTH, {d(T, 2), s(T, 0)});
  p.op(MOV, {d(R, 0), s(C, 0)});
  const std::vector<uint32_t> vs = v.end(), ps = p.end();
  device_->SetRenderState(D3DRS_ZENABLE, TRUE);
  device_->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const float sets[3][4] = {{1, 0, 0, 0}, {c.z, 0, 0, 0}, {c.w, 0, 0, 0}};
    device_->SetVertexShaderConstantF(0, &sets[0][0], 3);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, c.cleared, 0);
    DrawQuad(vs, ps);
    EXPECT_EQ(Pixel(8, 8), c.drawn ? 0xFFFFFFFFu : 0xFF000000u);
  }
}

// ps_1_1..1_3's tex divides the coordinates by w on a stage whose
// TEXTURETRANSFORMFLAGS say PROJECTED: oT0 = (2u, 2v, 0, 2).
TEST_F(ShaderDeviceTest, Ps11TexHonoursTheStagesProjectedFlag) {
  IDirect3DTexture9 *quarters = MakeTexture(2, 2, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF});
  device_->SetTexture(0, quarters);
  device_->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  device_->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  Asm v(true, 1, 1);
  v.dcl(D3DDECLUSAGE_POSITION, 0, d(V, 0));
  v.dcl(D3DDECLUSAGE_TEXCOORD, 0, d(V, 1));
  v.def(0, 2, 2, 0, 0);
  v.def(1, 0, 0, 0, 2);
  v.op(MOV, {d(RAST, 0), s(V, 0)});
  v.op(MAD, {d(O, 0), s(V, 1), s(C, 0), s(C, 1)});
  const std::vector<uint32_t> vs = v.end();
  Asm p(false, 1, 1);
  p.op(TEX, {d(T, 0)});
  p.op(MOV, {d(R, 0), s(T, 0)});
  const std::vector<uint32_t> ps = p.end();
  for (DWORD flags : {DWORD(D3DTTFF_DISABLE), DWORD(D3DTTFF_COUNT4 | D3DTTFF_PROJECTED)}) {
    SCOPED_TRACE(flags);
    device_->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, flags);
    DrawQuad(vs, ps);
    // Pixel (5, 5) has u = v = 5 / 16: projected (0.3125) in the red quarter, else (0.625) in the white one.
    EXPECT_EQ(Pixel(5, 5), flags & D3DTTFF_PROJECTED ? 0xFFFF0000u : 0xFFFFFFFFu);
  }
  device_->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  device_->SetTexture(0, nullptr);
  quarters->Release();
}

// vs_1_1's expp and logp give four parts of the scalar w:
// expp (2^floor(w), w - floor(w), 2^w, 1), logp (floor(log2|w|), mantissa, log2|w|, 1).
TEST_F(ShaderDeviceTest, Vs11ExppAndLogpGiveTheirFourParts) {
  struct {
    const char *name;
    unsigned opcode;
    float w, scale[3];
    D3DCOLOR expected;
  } cases[] = {
      // (4, 0.5, 5.657) scaled by (1/8, 1, 1/10)
      {"expp of 2.5", EXPP, 2.5f, {0.125f, 1, 0.1f}, 0xFF808090},
      // (2, 1.5, 2.585) scaled by (1/4, 1/2, 1/4)
      {"logp of -6", LOGP, -6.0f, {0.25f, 0.5f, 0.25f}, 0xFF80BFA5},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    Asm v(true, 1, 1);
    v.dcl(D3DDECLUSAGE_POSITION, 0, d(V, 0));
    v.def(0, 0, 0, 0, c.w);
    v.def(1, c.scale[0], c.scale[1], c.scale[2], 1);
    v.op(MOV, {d(RAST, 0), s(V, 0)});
    v.op(c.opcode, {d(R, 0), s(C, 0, WWWW)});
    v.op(MUL, {d(ATTR, 0), s(R, 0), s(C, 1)});
    Asm p(false, 1, 1);
    p.op(MOV, {d(R, 0), s(V, 0)});
    DrawQuad(v.end(), p.end());
    ExpectColorNear(Pixel(8, 8), c.expected);
  }
}

}  // namespace
