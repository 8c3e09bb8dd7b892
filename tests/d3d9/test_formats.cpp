// Texture formats beyond the 8-bit ones: each format's texels as a lock writes
// them and a draw samples them, compressed blocks and their locks, the copies and fills that convert between
// formats, and what CheckDeviceFormat says of them.
#include <cmath>
#include <cstring>

#include "executor.h"
#include "fixture.h"

namespace {

// ps_3_0: the sample scaled and biased, colour or alpha alone:
// oC0 = r0 * c0 + r0.a * c1 + c2.
const DWORD kScaledSamplePs[] = {
    0xFFFF0300,                                                  // ps_3_0
    0x0200001F, 0x80000005, 0x900F0000,                          // dcl_texcoord0 v0
    0x0200001F, 0x90000000, 0xA00F0800,                          // dcl_2d s0
    0x03000042, 0x800F0000, 0x90E40000, 0xA0E40800,              // texld r0, v0, s0
    0x04000004, 0x800F0001, 0x80E40000, 0xA0E40000, 0xA0E40002,  // mad r1, r0, c0, c2
    0x04000004, 0x800F0800, 0x80FF0000, 0xA0E40001, 0x80E40001,  // mad oC0, r0.wwww, c1, r1
    0x0000FFFF};

struct V {
  float x, y, z, u, v;
};
const V kQuad[] = {{-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {1, -1, 0.5f, 1, 1}};

// A value as an 8-bit target keeps it.
int Byte(float v) { return int(std::lround(std::fmin(std::fmax(v, 0.0f), 1.0f) * 255.0f)); }

D3DCOLOR Rgb(const float v[4], float scale, float bias) {
  return D3DCOLOR(Byte(v[0] * scale + bias) << 16 | Byte(v[1] * scale + bias) << 8 | Byte(v[2] * scale + bias));
}

// A width x height texture of `format` whose texels, `bytes` each, are written
// row by row through the lock's pitch.
IDirect3DTexture9 *FormatTexture(IDirect3DDevice9 *device, D3DFORMAT format, UINT width, UINT height,
                                 const uint32_t *texels, UINT bytes) {
  IDirect3DTexture9 *t = nullptr;
  if (device->CreateTexture(width, height, 1, 0, format, D3DPOOL_MANAGED, &t, nullptr) != D3D_OK) return nullptr;
  D3DLOCKED_RECT r;
  if (t->LockRect(0, &r, nullptr, 0) != D3D_OK || r.Pitch != INT(width * bytes)) {
    t->Release();
    return nullptr;
  }
  for (UINT y = 0; y < height; ++y)
    for (UINT x = 0; x < width; ++x)
      std::memcpy(static_cast<BYTE *>(r.pBits) + y * r.Pitch + x * bytes, &texels[y * width + x], bytes);
  t->UnlockRect(0);
  return t;
}

struct FormatCase {
  const char *rule;
  D3DFORMAT format;
  uint32_t bits;
  UINT bytes;
  float rgba[4];           // as sampled
  float scale = 1, bias = 0;  // brings values outside [0, 1] within an 8-bit target
};

const FormatCase kFormatCases[] = {
    {"R5G6B5: fields over 31, 63, 31", D3DFMT_R5G6B5, 31 << 11 | 32 << 5 | 16, 2, {1, 32 / 63.0f, 16 / 31.0f, 1}},
    {"X1R5G5B5: the X bit is not alpha", D3DFMT_X1R5G5B5, 0x8000 | 31 << 5 | 8, 2, {0, 1, 8 / 31.0f, 1}},
    {"A1R5G5B5: alpha set", D3DFMT_A1R5G5B5, 0x8000 | 16 << 10 | 31, 2, {16 / 31.0f, 0, 1, 1}},
    {"A1R5G5B5: alpha clear", D3DFMT_A1R5G5B5, 31 << 10 | 31, 2, {1, 0, 1, 0}},
    {"A4R4G4B4: fields over 15", D3DFMT_A4R4G4B4, 0x8F05, 2, {1, 0, 5 / 15.0f, 8 / 15.0f}},
    {"X4R4G4B4: alpha 1", D3DFMT_X4R4G4B4, 0x00A0, 2, {0, 10 / 15.0f, 0, 1}},
    {"R3G3B2: fields over 7, 7, 3", D3DFMT_R3G3B2, 0xE6, 1, {1, 1 / 7.0f, 2 / 3.0f, 1}},
    {"A8R3G3B2: alpha in the high byte", D3DFMT_A8R3G3B2, 0x40E6, 2, {1, 1 / 7.0f, 2 / 3.0f, 0x40 / 255.0f}},
    {"A8: colour 0", D3DFMT_A8, 0x80, 1, {0, 0, 0, 0x80 / 255.0f}},
    {"L8: luminance in red, green and blue", D3DFMT_L8, 0x5A, 1, {0x5A / 255.0f, 0x5A / 255.0f, 0x5A / 255.0f, 1}},
    {"A8L8: alpha high, luminance low", D3DFMT_A8L8, 0x3366, 2, {0x66 / 255.0f, 0x66 / 255.0f, 0x66 / 255.0f, 0x33 / 255.0f}},
    {"A4L4: fields over 15", D3DFMT_A4L4, 0x5C, 1, {12 / 15.0f, 12 / 15.0f, 12 / 15.0f, 5 / 15.0f}},
    {"L16: luminance over 65535", D3DFMT_L16, 0x4000, 2, {0x4000 / 65535.0f, 0x4000 / 65535.0f, 0x4000 / 65535.0f, 1}},
    {"A8B8G8R8: red in the low byte", D3DFMT_A8B8G8R8, 0x80112233, 4, {0x33 / 255.0f, 0x22 / 255.0f, 0x11 / 255.0f, 0x80 / 255.0f}},
    {"X8B8G8R8: alpha 1", D3DFMT_X8B8G8R8, 0x00112233, 4, {0x33 / 255.0f, 0x22 / 255.0f, 0x11 / 255.0f, 1}},
    {"A2R10G10B10: fields over 1023 and 3", D3DFMT_A2R10G10B10, 2u << 30 | 1023 << 20 | 512, 4, {1, 0, 512 / 1023.0f, 2 / 3.0f}},
    {"A2B10G10R10: red in the low bits", D3DFMT_A2B10G10R10, 1u << 30 | 1023 << 10 | 256, 4, {256 / 1023.0f, 1, 0, 1 / 3.0f}},
    {"G16R16: blue and alpha 1", D3DFMT_G16R16, 0xFFFF4000, 4, {0x4000 / 65535.0f, 1, 1, 1}},
    {"R16F: half 2.5, the others 1", D3DFMT_R16F, 0x4100, 2, {2.5f, 1, 1, 1}, 0.25f, 0},
    {"R16F: a subnormal half, 512 * 2^-24", D3DFMT_R16F, 0x0200, 2, {1 / 32768.0f, 1, 1, 1}, 8192, 0},
    {"G16R16F: half -1 and 0.25, blue 1", D3DFMT_G16R16F, 0x3400BC00, 4, {-1, 0.25f, 1, 1}, 0.25f, 0.5f},
    {"R32F: float -1.5, the others 1", D3DFMT_R32F, 0xBFC00000, 4, {-1.5f, 1, 1, 1}, 0.25f, 0.5f},
};

class FormatTest : public DeviceTest {
 protected:
  // The texture bound to sampler 0 samples as `rgba` (scaled and biased into
  // an 8-bit target), point and linear, interpreted and native; the caller
  // has kScaledSamplePs bound.
  void ExpectSamples(IDirect3DTexture9 *t, const float rgba[4], float s, float b) {
    device_->SetTexture(0, t);
    for (bool native : {false, true})
      for (DWORD filter : {D3DTEXF_POINT, D3DTEXF_LINEAR}) {
        mg::shader::set_native(native);
        device_->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
        device_->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
        const float colour[3][4] = {{s, s, s, s}, {0, 0, 0, 0}, {b, b, b, b}}, alpha[3][4] = {{0, 0, 0, 0}, {s, s, s, s}, {b, b, b, b}};
        device_->SetPixelShaderConstantF(0, &colour[0][0], 3);
        ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, kQuad, sizeof(V)), D3D_OK);
        ExpectColorNear(Pixel(5, 9), Rgb(rgba, s, b));
        device_->SetPixelShaderConstantF(0, &alpha[0][0], 3);
        ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, kQuad, sizeof(V)), D3D_OK);
        EXPECT_NEAR(int(Pixel(5, 9) & 255), Byte(rgba[3] * s + b), 1) << "alpha";
      }
    mg::shader::set_native(true);
    device_->SetTexture(0, nullptr);
  }
};

// Each format's texel as written through the lock, sampled through a shader
// and read back through the lock.
TEST_F(FormatTest, FormatTexelsSampleAsTheirFieldsSay) {
  QuadShaders shaders(device_, kScaledSamplePs);
  ASSERT_TRUE(shaders.bound);
  for (const FormatCase &c : kFormatCases) {
    SCOPED_TRACE(c.rule);
    IDirect3DTexture9 *t = FormatTexture(device_, c.format, 1, 1, &c.bits, c.bytes);
    ASSERT_NE(t, nullptr);
    ExpectSamples(t, c.rgba, c.scale, c.bias);
    D3DLOCKED_RECT r;
    ASSERT_EQ(t->LockRect(0, &r, nullptr, D3DLOCK_READONLY), D3D_OK);
    uint32_t back = 0;
    std::memcpy(&back, r.pBits, c.bytes);
    EXPECT_EQ(back, c.bits) << "the lock gives the texel's bytes as written";
    t->UnlockRect(0);
    t->Release();
  }
}

// Formats of 8 and 16 bytes a texel: 16-bit unsigned fields over 65535, half
// and single floats kept beyond [0, 1], missing blue and alpha read 1.
TEST_F(FormatTest, WideFormatTexelsSampleAsTheirFieldsSay) {
  struct Case {
    const char *rule;
    D3DFORMAT format;
    UINT bytes;
    uint16_t halves[8];  // the texel's bytes as 16-bit words, lowest first
    float rgba[4];
  } cases[] = {
      {"A16B16G16R16: red lowest", D3DFMT_A16B16G16R16, 8, {0xFFFF, 0x8000, 0, 0x4000},
       {1, 0x8000 / 65535.0f, 0, 0x4000 / 65535.0f}},
      {"A16B16G16R16F: halves 2.5, -1, 0.5, 1", D3DFMT_A16B16G16R16F, 8, {0x4100, 0xBC00, 0x3800, 0x3C00},
       {2.5f, -1, 0.5f, 1}},
      {"G32R32F: floats -1.5 and 3, blue and alpha 1", D3DFMT_G32R32F, 8, {0, 0xBFC0, 0, 0x4040}, {-1.5f, 3, 1, 1}},
      {"A32B32G32R32F: floats 0.25, 2, -1, 0.5", D3DFMT_A32B32G32R32F, 16,
       {0, 0x3E80, 0, 0x4000, 0, 0xBF80, 0, 0x3F00}, {0.25f, 2, -1, 0.5f}},
  };
  QuadShaders shaders(device_, kScaledSamplePs);
  ASSERT_TRUE(shaders.bound);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rule);
    IDirect3DTexture9 *t = nullptr;
    ASSERT_EQ(device_->CreateTexture(2, 2, 1, 0, c.format, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    D3DLOCKED_RECT r;
    ASSERT_EQ(t->LockRect(0, &r, nullptr, 0), D3D_OK);
    ASSERT_EQ(r.Pitch, INT(2 * c.bytes));
    for (int i = 0; i < 4; ++i)
      std::memcpy(static_cast<BYTE *>(r.pBits) + (i >> 1) * r.Pitch + (i & 1) * c.bytes, c.halves, c.bytes);
    t->UnlockRect(0);
    ExpectSamples(t, c.rgba, 0.2f, 0.4f);
    ASSERT_EQ(t->LockRect(0, &r, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(std::memcmp(static_cast<BYTE *>(r.pBits) + r.Pitch + c.bytes, c.halves, c.bytes), 0);
    t->UnlockRect(0);
    t->Release();
  }
}

// Fixed function samples the same texels (the stage's default MODULATE by a
// white diffuse), and a texture of several rows is addressed through the
// lock's pitch of the format's own bytes.
TEST_F(DeviceTest, FormatTexturesOfSeveralTexelsSampleInFixedFunction) {
  struct Case {
    D3DFORMAT format;
    UINT bytes;
    uint32_t texels[4];
    D3DCOLOR expected[4];
  } cases[] = {
      {D3DFMT_R5G6B5, 2, {0xF800, 0x07E0, 0x001F, 0xFFFF}, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}},
      {D3DFMT_L8, 1, {0x00, 0x40, 0x80, 0xFF}, {0x000000, 0x404040, 0x808080, 0xFFFFFF}},
      {D3DFMT_A8B8G8R8, 4, {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFF102030}, {0xFF0000, 0x00FF00, 0x0000FF, 0x302010}},
      {D3DFMT_G16R16, 4, {0x0000FFFF, 0xFFFF0000, 0, 0x80008000}, {0xFF00FF, 0x00FFFF, 0x0000FF, 0x8080FF}},
  };
  device_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  const float w = float(kWidth), h = float(kHeight);
  const std::vector<ScreenVertex> quad = {{0, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0}, {w, 0, 0.5f, 1, 0xFFFFFFFF, 1, 0},
                                          {0, h, 0.5f, 1, 0xFFFFFFFF, 0, 1}, {w, h, 0.5f, 1, 0xFFFFFFFF, 1, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format);
    IDirect3DTexture9 *t = FormatTexture(device_, c.format, 2, 2, c.texels, c.bytes);
    ASSERT_NE(t, nullptr);
    device_->SetTexture(0, t);
    for (bool native : {false, true}) {
      mg::shader::set_native(native);
      DrawScreen(quad, D3DPT_TRIANGLESTRIP);
      for (int i = 0; i < 4; ++i) ExpectColorNear(Pixel(4 + 8 * (i & 1), 4 + 8 * (i >> 1)), c.expected[i], 1);
    }
    mg::shader::set_native(true);
    device_->SetTexture(0, nullptr);
    t->Release();
  }
}

// ColorFill writes the colour in the surface's format (each field rounded to
// its nearest code), and StretchRect converts a surface of another format to
// a render target's.
TEST_F(FormatTest, ColorFillEncodesAndStretchRectConvertsToTheTargetsFormat) {
  IDirect3DSurface9 *plain = nullptr, *target = nullptr;
  ASSERT_EQ(device_->CreateOffscreenPlainSurface(4, 4, D3DFMT_R5G6B5, D3DPOOL_DEFAULT, &plain, nullptr), D3D_OK);
  ASSERT_EQ(device_->ColorFill(plain, nullptr, 0xFFFF40C0), D3D_OK);
  ASSERT_EQ(device_->GetRenderTarget(0, &target), D3D_OK);
  ASSERT_EQ(device_->StretchRect(plain, nullptr, target, nullptr, D3DTEXF_NONE), D3D_OK);
  // 0x40 is 15.8 of 63, so 16; 0xC0 is 23.3 of 31, so 23.
  ExpectColorNear(Pixel(3, 3), D3DCOLOR(0xFF << 16 | Byte(16 / 63.0f) << 8 | Byte(23 / 31.0f)), 0);
  D3DLOCKED_RECT r;
  ASSERT_EQ(plain->LockRect(&r, nullptr, D3DLOCK_READONLY), D3D_OK);
  uint16_t texel;
  std::memcpy(&texel, static_cast<BYTE *>(r.pBits) + 3 * r.Pitch + 3 * 2, 2);
  EXPECT_EQ(texel, 31 << 11 | 16 << 5 | 23);
  plain->UnlockRect();
  // A render target is never converted back into a sampled-only format.
  EXPECT_EQ(device_->StretchRect(target, nullptr, plain, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
  plain->Release();
  // Half floats: 255 and 0 of 255 are exactly 1 and 0.
  ASSERT_EQ(device_->CreateOffscreenPlainSurface(4, 4, D3DFMT_A16B16G16R16F, D3DPOOL_DEFAULT, &plain, nullptr),
            D3D_OK);
  ASSERT_EQ(device_->ColorFill(plain, nullptr, 0xFFFF4000), D3D_OK);
  ASSERT_EQ(device_->StretchRect(plain, nullptr, target, nullptr, D3DTEXF_LINEAR), D3D_OK);
  ExpectColorNear(Pixel(8, 8), 0xFF4000, 1);
  ASSERT_EQ(plain->LockRect(&r, nullptr, D3DLOCK_READONLY), D3D_OK);
  uint16_t halves[4];
  std::memcpy(halves, static_cast<BYTE *>(r.pBits) + 2 * r.Pitch + 2 * 8, 8);
  EXPECT_EQ(halves[0], 0x3C00);
  EXPECT_EQ(halves[2], 0x0000);
  EXPECT_EQ(halves[3], 0x3C00);
  plain->UnlockRect();
  target->Release();
  plain->Release();
}

// What CheckDeviceFormat and CheckDeviceFormatConversion say of the sampled
// formats, each answer borne out by creation.
TEST_F(DeviceTest, SampledFormatsAreTexturesButNotTargets) {
  const D3DFORMAT formats[] = {D3DFMT_R5G6B5, D3DFMT_A4L4, D3DFMT_A8B8G8R8, D3DFMT_A2B10G10R10, D3DFMT_R16F,
                               D3DFMT_G16R16F, D3DFMT_R32F, D3DFMT_DXT1, D3DFMT_DXT5, D3DFMT_A16B16G16R16,
                               D3DFMT_A16B16G16R16F, D3DFMT_G32R32F, D3DFMT_A32B32G32R32F};
  for (D3DFORMAT f : formats) {
    SCOPED_TRACE(testing::Message() << "format " << f);
    for (DWORD usage : {DWORD(0), DWORD(D3DUSAGE_QUERY_FILTER), DWORD(D3DUSAGE_QUERY_WRAPANDMIP)})
      EXPECT_EQ(d3d_->CheckDeviceFormat(0, D3DDEVTYPE_REF, D3DFMT_X8R8G8B8, usage, D3DRTYPE_TEXTURE, f), D3D_OK);
    for (DWORD usage : {DWORD(D3DUSAGE_RENDERTARGET), DWORD(D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING),
                        DWORD(D3DUSAGE_QUERY_SRGBREAD)})
      EXPECT_EQ(d3d_->CheckDeviceFormat(0, D3DDEVTYPE_REF, D3DFMT_X8R8G8B8, usage, D3DRTYPE_TEXTURE, f),
                D3DERR_NOTAVAILABLE);
    const bool compressed = f == D3DFMT_DXT1 || f == D3DFMT_DXT5;  // StretchRect does not read blocks
    EXPECT_EQ(d3d_->CheckDeviceFormatConversion(0, D3DDEVTYPE_REF, f, D3DFMT_X8R8G8B8),
              compressed ? D3DERR_NOTAVAILABLE : D3D_OK);
    EXPECT_EQ(d3d_->CheckDeviceFormatConversion(0, D3DDEVTYPE_REF, D3DFMT_X8R8G8B8, f), D3DERR_NOTAVAILABLE);
    IDirect3DTexture9 *t = nullptr;
    EXPECT_EQ(device_->CreateTexture(8, 8, 0, 0, f, D3DPOOL_DEFAULT, &t, nullptr), D3D_OK);
    if (t) {
      EXPECT_EQ(t->GetLevelCount(), 4u);
      t->Release();
    }
    t = nullptr;
    EXPECT_EQ(device_->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, f, D3DPOOL_DEFAULT, &t, nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(t, nullptr);
  }
}

// A 4x4 texture of one compressed block, filled through the lock.
IDirect3DTexture9 *BlockTexture(IDirect3DDevice9 *device, D3DFORMAT format, const uint8_t *block, UINT bytes,
                                D3DPOOL pool = D3DPOOL_MANAGED) {
  IDirect3DTexture9 *t = nullptr;
  if (device->CreateTexture(4, 4, 1, 0, format, pool, &t, nullptr) != D3D_OK) return nullptr;
  D3DLOCKED_RECT r;
  if (t->LockRect(0, &r, nullptr, 0) != D3D_OK || r.Pitch != INT(bytes)) {  // one row of one block
    t->Release();
    return nullptr;
  }
  std::memcpy(r.pBits, block, bytes);
  t->UnlockRect(0);
  return t;
}

// Texels 0 to 3 (the first row) take indices 0, 1, 2, 3 and texel 15 index 1
// in each colour block below (E4 00 00 40); the alpha halves choose as their
// cases say.
struct BlockCase {
  const char *rule;
  D3DFORMAT format;
  uint8_t block[16];
  D3DCOLOR texels[5];  // texels 0, 1, 2, 3 and 15 as A8R8G8B8
};

const BlockCase kBlockCases[] = {
    {"DXT1: the first colour greater, so two thirds mixes", D3DFMT_DXT1,
     {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0x00, 0x00, 0x40},
     {0xFFFF0000, 0xFF0000FF, 0xFFAA0055, 0xFF5500AA, 0xFF0000FF}},
    {"DXT1: the first colour not greater, so a half mix and transparent black", D3DFMT_DXT1,
     {0x1F, 0x00, 0x00, 0xF8, 0xE4, 0x00, 0x00, 0x40},
     {0xFF0000FF, 0xFFFF0000, 0xFF800080, 0x00000000, 0xFFFF0000}},
    {"DXT3: 4-bit alphas times 17, colours always mixed in thirds", D3DFMT_DXT3,
     {0x0F, 0x18, 0, 0, 0, 0, 0, 0x40, 0x1F, 0x00, 0x00, 0xF8, 0xE4, 0x00, 0x00, 0x40},
     {0xFF0000FF, 0x00FF0000, 0x885500AA, 0x11AA0055, 0x44FF0000}},
    {"DXT2: premultiplied colours read as they are held", D3DFMT_DXT2,
     {0x0F, 0x18, 0, 0, 0, 0, 0, 0x40, 0x1F, 0x00, 0x00, 0xF8, 0xE4, 0x00, 0x00, 0x40},
     {0xFF0000FF, 0x00FF0000, 0x885500AA, 0x11AA0055, 0x44FF0000}},
    {"DXT5: the first alpha greater, so six mixes in sevenths", D3DFMT_DXT5,
     {0xFF, 0x00, 0x88, 0x0E, 0x00, 0x00, 0x00, 0x80, 0x1F, 0x00, 0x00, 0xF8, 0xE4, 0x00, 0x00, 0x40},
     {0xFF0000FF, 0x00FF0000, 0xDB5500AA, 0x24AA0055, 0x92FF0000}},
    {"DXT4: the first alpha not greater, so four mixes in fifths, 0 and 255", D3DFMT_DXT4,
     {0x00, 0xFF, 0xBE, 0x02, 0x00, 0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0xF8, 0xE4, 0x00, 0x00, 0x40},
     {0x000000FF, 0xFFFF0000, 0x335500AA, 0xFFAA0055, 0x00FF0000}},
};

// Compressed blocks decode to their documented colours and alphas, sampled
// through a shader, and the lock gives the blocks back as written.
TEST_F(DeviceTest, CompressedBlocksDecodeToTheirColoursAndAlphas) {
  QuadShaders shaders(device_, kScaledSamplePs);
  ASSERT_TRUE(shaders.bound);
  device_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  const float colour[3][4] = {{1, 1, 1, 1}, {}, {}}, alpha[3][4] = {{}, {1, 1, 1, 1}, {}};
  for (const BlockCase &c : kBlockCases) {
    SCOPED_TRACE(c.rule);
    const UINT bytes = c.format == D3DFMT_DXT1 ? 8 : 16;
    IDirect3DTexture9 *t = BlockTexture(device_, c.format, c.block, bytes);
    ASSERT_NE(t, nullptr);
    device_->SetTexture(0, t);
    // Each texel covers 4x4 pixels of the 16x16 target.
    const int at[5][2] = {{1, 1}, {5, 1}, {9, 1}, {13, 1}, {13, 13}};
    device_->SetPixelShaderConstantF(0, &colour[0][0], 3);
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, kQuad, sizeof(V)), D3D_OK);
    for (int i = 0; i < 5; ++i) ExpectColorNear(Pixel(at[i][0], at[i][1]), c.texels[i]);
    device_->SetPixelShaderConstantF(0, &alpha[0][0], 3);
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, kQuad, sizeof(V)), D3D_OK);
    for (int i = 0; i < 5; ++i)
      EXPECT_NEAR(int(Pixel(at[i][0], at[i][1]) & 255), int(c.texels[i] >> 24), 1) << "alpha of texel " << i;
    device_->SetTexture(0, nullptr);
    D3DLOCKED_RECT r;
    ASSERT_EQ(t->LockRect(0, &r, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(std::memcmp(r.pBits, c.block, bytes), 0);
    t->UnlockRect(0);
    t->Release();
  }
}

// A compressed surface locks by rows of blocks: a rectangle on block edges
// (or reaching the surface's right and bottom edges) starts at its block; any
// other is refused. UpdateTexture copies the blocks.
TEST_F(DeviceTest, CompressedSurfacesLockAndCopyByBlocks) {
  IDirect3DTexture9 *t = nullptr;
  ASSERT_EQ(device_->CreateTexture(10, 6, 1, 0, D3DFMT_DXT5, D3DPOOL_SYSTEMMEM, &t, nullptr), D3D_OK);
  D3DLOCKED_RECT whole, part;
  ASSERT_EQ(t->LockRect(0, &whole, nullptr, D3DLOCK_READONLY), D3D_OK);
  EXPECT_EQ(whole.Pitch, 3 * 16);  // three blocks cover ten columns
  t->UnlockRect(0);
  const struct {
    RECT rect;
    HRESULT expected;
    int offset;  // bytes from the first block
  } locks[] = {
      {{4, 4, 8, 6}, D3D_OK, 3 * 16 + 16},
      {{8, 0, 10, 6}, D3D_OK, 2 * 16},
      {{2, 0, 4, 4}, D3DERR_INVALIDCALL, 0},
      {{0, 0, 4, 3}, D3DERR_INVALIDCALL, 0},
  };
  for (const auto &l : locks) {
    EXPECT_EQ(t->LockRect(0, &part, &l.rect, D3DLOCK_READONLY), l.expected);
    if (l.expected != D3D_OK) continue;
    EXPECT_EQ(static_cast<BYTE *>(part.pBits) - static_cast<BYTE *>(whole.pBits), l.offset);
    t->UnlockRect(0);
  }
  t->Release();

  // A DXT1 block of one colour (index 0 everywhere) through a system-memory texture.
  const uint8_t green[8] = {0xE0, 0x07, 0x00, 0x00, 0, 0, 0, 0};
  IDirect3DTexture9 *source = BlockTexture(device_, D3DFMT_DXT1, green, 8, D3DPOOL_SYSTEMMEM), *target = nullptr;
  ASSERT_NE(source, nullptr);
  ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_DXT1, D3DPOOL_DEFAULT, &target, nullptr), D3D_OK);
  ASSERT_EQ(device_->UpdateTexture(source, target), D3D_OK);
  const float w = float(kWidth), h = float(kHeight);
  const std::vector<ScreenVertex> quad = {{0, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0}, {w, 0, 0.5f, 1, 0xFFFFFFFF, 1, 0},
                                          {0, h, 0.5f, 1, 0xFFFFFFFF, 0, 1}, {w, h, 0.5f, 1, 0xFFFFFFFF, 1, 1}};
  device_->SetTexture(0, target);
  DrawScreen(quad, D3DPT_TRIANGLESTRIP);
  ExpectColorNear(Pixel(6, 6), 0x00FF00, 0);
  device_->SetTexture(0, nullptr);
  IDirect3DSurface9 *level = nullptr, *rt = nullptr;
  ASSERT_EQ(target->GetSurfaceLevel(0, &level), D3D_OK);
  ASSERT_EQ(device_->GetRenderTarget(0, &rt), D3D_OK);
  EXPECT_EQ(device_->ColorFill(level, nullptr, 0xFFFFFFFF), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->StretchRect(level, nullptr, rt, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
  rt->Release();
  level->Release();
  target->Release();
  source->Release();
}

}  // namespace
