// Pixel-exact small scenes: each checks the pixels that show one rasterisation,
// texturing or output-merging rule.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fixture.h"

namespace {

D3DCOLOR red_of(D3DCOLOR c) { return (c >> 16) & 0xFF; }

// An axis-aligned quad as two triangles of a list, with texture coordinates.
std::vector<ScreenVertex> Quad(float x0, float y0, float x1, float y1, D3DCOLOR c, float u0 = 0, float v0 = 0,
                               float u1 = 1, float v1 = 1, float z = 0.5f) {
  return {{x0, y0, z, 1, c, u0, v0}, {x1, y0, z, 1, c, u1, v0}, {x0, y1, z, 1, c, u0, v1},
          {x0, y1, z, 1, c, u0, v1}, {x1, y0, z, 1, c, u1, v0}, {x1, y1, z, 1, c, u1, v1}};
}

// Which pixels of the 16x16 target are not black, as rows of '#' and '.'.
std::string Coverage(const std::vector<D3DCOLOR> &p, int w, int h) {
  std::string s;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) s += (p[size_t(y) * 16 + x] & 0xFFFFFF) ? '#' : '.';
    s += '\n';
  }
  return s;
}

// Each covered pixel must be written exactly once: additive blending of 0x40 red
// turns a pixel drawn twice into 0x80.
struct FillCase {
  const char *name;
  std::vector<ScreenVertex> vertices;
  const char *expected;  // first 6 x 6 pixels
};

TEST_F(DeviceTest, FillRuleCoversEachPixelCentreOnce) {
  const D3DCOLOR c = 0xFF400000;
  const FillCase cases[] = {
      {"edges through pixel centres: top and left in, bottom and right out", Quad(0, 0, 4, 4, c),
       "####..\n####..\n####..\n####..\n......\n......\n"},
      {"quad shifted by -0.5 covers pixels 0..3 exactly", Quad(-0.5f, -0.5f, 3.5f, 3.5f, c),
       "####..\n####..\n####..\n####..\n......\n......\n"},
      {"centres off the edges by a sub-pixel", Quad(0.1f, 0.1f, 3.9f, 3.9f, c),
       "......\n.###..\n.###..\n.###..\n......\n......\n"},
      {"triangle: the diagonal x + y = 4 is a right edge",
       {{0, 0, 0.5f, 1, c, 0, 0}, {4, 0, 0.5f, 1, c, 0, 0}, {0, 4, 0.5f, 1, c, 0, 0}},
       "####..\n###...\n##....\n#.....\n......\n......\n"},
  };
  for (const FillCase &fc : cases) {
    SCOPED_TRACE(fc.name);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    DrawScreen(fc.vertices);
    auto p = Read();
    EXPECT_EQ(Coverage(p, 6, 6), fc.expected);
    for (D3DCOLOR px : p) EXPECT_TRUE(px == 0xFF000000 || px == 0xFF400000) << std::hex << px;
  }
}

TEST_F(DeviceTest, CullModesByScreenWinding) {
  // Clockwise on screen (y grows downwards) and counter-clockwise.
  std::vector<ScreenVertex> cw = {{0, 0, 0.5f, 1, 0xFFFF0000, 0, 0}, {8, 0, 0.5f, 1, 0xFFFF0000, 0, 0},
                                  {0, 8, 0.5f, 1, 0xFFFF0000, 0, 0}};
  std::vector<ScreenVertex> ccw = {cw[0], cw[2], cw[1]};
  struct {
    DWORD cull;
    bool cw_drawn, ccw_drawn;
  } cases[] = {{D3DCULL_NONE, true, true}, {D3DCULL_CW, false, true}, {D3DCULL_CCW, true, false}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.cull);
    device_->SetRenderState(D3DRS_CULLMODE, c.cull);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    DrawScreen(cw);
    EXPECT_EQ(Pixel(1, 1) != 0xFF000000, c.cw_drawn);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    DrawScreen(ccw);
    EXPECT_EQ(Pixel(1, 1) != 0xFF000000, c.ccw_drawn);
  }
}

// A triangle with a corner whose position is not finite covers nothing; the
// triangles beside it in the draw are drawn as ever.
TEST_F(DeviceTest, TrianglesWithACornerNotFiniteAreDropped) {
  const float inf = INFINITY, nan = NAN;
  struct {
    const char *name;
    ScreenVertex corner;
  } cases[] = {
      {"x NaN", {nan, 0, 0.5f, 1, 0xFFFF0000, 0, 0}},  {"x infinite", {inf, 0, 0.5f, 1, 0xFFFF0000, 0, 0}},
      {"y -infinite", {0, -inf, 0.5f, 1, 0xFFFF0000, 0, 0}}, {"z NaN", {0, 0, nan, 1, 0xFFFF0000, 0, 0}},
      {"rhw infinite", {0, 0, 0.5f, inf, 0xFFFF0000, 0, 0}},
  };
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    DrawScreen({c.corner, {8, 0, 0.5f, 1, 0xFFFF0000, 0, 0}, {0, 8, 0.5f, 1, 0xFFFF0000, 0, 0},
                {8, 8, 0.5f, 1, 0xFF00FF00, 0, 0}, {16, 8, 0.5f, 1, 0xFF00FF00, 0, 0}, {8, 16, 0.5f, 1, 0xFF00FF00, 0, 0}});
    auto p = Read();
    EXPECT_EQ(p[1 * 16 + 1], 0xFF000000u);
    EXPECT_EQ(p[9 * 16 + 9], 0xFF00FF00u);
  }
}

// A texture of distinct texels drawn over a -0.5-shifted quad maps texel i to pixel i.
TEST_F(DeviceTest, ShiftedQuadMapsTexelsOneToOne) {
  std::vector<D3DCOLOR> texels;
  for (int i = 0; i < 16; ++i) texels.push_back(0xFF000000 | (i * 16 + 5) << 16 | (200 - i * 10) << 8);
  IDirect3DTexture9 *t = MakeTexture(4, 4, texels);
  for (DWORD filter : {D3DTEXF_POINT, D3DTEXF_LINEAR}) {
    SCOPED_TRACE(filter);
    device_->SetTexture(0, t);
    device_->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
    device_->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    DrawScreen(Quad(-0.5f, -0.5f, 3.5f, 3.5f, 0xFFFFFFFF));
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) EXPECT_EQ(Pixel(x, y), texels[y * 4 + x]) << x << "," << y;
  }
  device_->SetTexture(0, nullptr);
  t->Release();
}

TEST_F(DeviceTest, AddressModesAtTheEdges) {
  std::vector<D3DCOLOR> texels = {0xFF100000, 0xFF200000, 0xFF300000, 0xFF400000};
  IDirect3DTexture9 *t = MakeTexture(4, 1, texels);
  // Eight pixels over u from -0.5 to 1.5: texel columns -2..5.
  struct {
    DWORD mode;
    int texel[8];  // -1: border colour
  } cases[] = {{D3DTADDRESS_WRAP, {2, 3, 0, 1, 2, 3, 0, 1}},
               {D3DTADDRESS_CLAMP, {0, 0, 0, 1, 2, 3, 3, 3}},
               {D3DTADDRESS_MIRROR, {1, 0, 0, 1, 2, 3, 3, 2}},
               {D3DTADDRESS_BORDER, {-1, -1, 0, 1, 2, 3, -1, -1}}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.mode);
    device_->SetTexture(0, t);
    device_->SetSamplerState(0, D3DSAMP_ADDRESSU, c.mode);
    device_->SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0xFF0000FF);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    DrawScreen(Quad(-0.5f, -0.5f, 7.5f, 0.5f, 0xFFFFFFFF, -0.5f, 0, 1.5f, 1));
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(Pixel(x, 0), c.texel[x] < 0 ? 0xFF0000FF : texels[c.texel[x]]) << x;
  }
  device_->SetTexture(0, nullptr);
  t->Release();
}

// Texture coordinates follow the perspective: u/w and 1/w are interpolated.
TEST_F(DeviceTest, PerspectiveCorrectTextureCoordinates) {
  std::vector<D3DCOLOR> texels;
  for (int i = 0; i < 16; ++i) texels.push_back(0xFF000000 | (i * 16) << 16);
  IDirect3DTexture9 *t = MakeTexture(16, 1, texels);
  device_->SetTexture(0, t);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  const float near_rhw = 1.0f, far_rhw = 0.25f;  // the right edge is four times as far
  std::vector<ScreenVertex> v = {{-0.5f, -0.5f, 0.5f, near_rhw, 0xFFFFFFFF, 0, 0},
                                 {15.5f, -0.5f, 0.5f, far_rhw, 0xFFFFFFFF, 1, 0},
                                 {-0.5f, 1.5f, 0.5f, near_rhw, 0xFFFFFFFF, 0, 1},
                                 {15.5f, 1.5f, 0.5f, far_rhw, 0xFFFFFFFF, 1, 1}};
  DrawScreen(v, D3DPT_TRIANGLESTRIP);
  for (int x = 0; x < 16; ++x) {
    float s = (x + 0.5f) / 16.0f;  // screen-space fraction of the way across
    float u = (s * far_rhw) / ((1 - s) * near_rhw + s * far_rhw);
    int texel = std::min(15, int(std::floor(u * 16)));
    EXPECT_EQ(Pixel(x, 0), texels[texel]) << x;
  }
  device_->SetTexture(0, nullptr);
  t->Release();
}

TEST_F(DeviceTest, DepthFunctions) {
  struct {
    DWORD func;
    bool drawn;
  } cases[] = {{D3DCMP_NEVER, false},  {D3DCMP_LESS, false},     {D3DCMP_EQUAL, true},
               {D3DCMP_LESSEQUAL, true}, {D3DCMP_GREATER, false},  {D3DCMP_NOTEQUAL, false},
               {D3DCMP_GREATEREQUAL, true}, {D3DCMP_ALWAYS, true}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.func);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 0.5f, 0);
    device_->SetRenderState(D3DRS_ZFUNC, c.func);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    DrawScreen(Quad(0, 0, 4, 4, 0xFF00FF00, 0, 0, 1, 1, 0.5f));
    EXPECT_EQ(Pixel(1, 1) == 0xFF00FF00, c.drawn);
  }
  // Nearer passes LESS, and depth writes can be turned off.
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  device_->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
  device_->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  DrawScreen(Quad(0, 0, 4, 4, 0xFF00FF00, 0, 0, 1, 1, 0.2f));
  DrawScreen(Quad(0, 0, 4, 4, 0xFFFF0000, 0, 0, 1, 1, 0.6f));  // behind the first, but it wrote no depth
  EXPECT_EQ(Pixel(1, 1), 0xFFFF0000u);
}

TEST_F(DeviceTest, BlendFactorsAndOperations) {
  // Destination red 0x40, source red 0xC0 with alpha 0x80 (0.50196), the alpha
  // taken from the diffuse colour (by default stage 0 takes the texture's).
  device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  struct {
    DWORD src, dst, op;
    D3DCOLOR red;
  } cases[] = {
      {D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD, 0xC0},
      {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, 0x80},  // 192 * .502 + 64 * .498 = 128.25
      {D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD, 0xA0},          // 96.4 + 64
      {D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD, 0x30},         // 64 * 192 / 255 = 48.2
      {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD, 0xFF},               // saturates
      {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT, 0x00},       // 64 - 192 clamps to 0
      {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_SUBTRACT, 0x80},
      {D3DBLEND_ZERO, D3DBLEND_ZERO, D3DBLENDOP_MIN, 0x40},             // min/max ignore the factors
      {D3DBLEND_BOTHSRCALPHA, D3DBLEND_ZERO, D3DBLENDOP_ADD, 0x80},
      {D3DBLEND_DESTCOLOR, D3DBLEND_ZERO, D3DBLENDOP_ADD, 0x30},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.src << "," << c.dst << "," << c.op);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF400000, 1.0f, 0);
    device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device_->SetRenderState(D3DRS_SRCBLEND, c.src);
    device_->SetRenderState(D3DRS_DESTBLEND, c.dst);
    device_->SetRenderState(D3DRS_BLENDOP, c.op);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    DrawScreen(Quad(0, 0, 4, 4, 0x80C00000));
    EXPECT_EQ(red_of(Pixel(1, 1)), c.red);
  }
}

// Blending by the source's alpha and its complement, named as a pair of
// factors or by D3DBLEND_BOTHSRCALPHA, over every pixel of a target whose
// colours and a source whose colours and alphas all differ: the same pixels.
TEST_F(DeviceTest, BlendPairsNamedEitherWayAgreeOnEveryPixel) {
  std::vector<D3DCOLOR> under(kWidth * kHeight), over(kWidth * kHeight);
  for (UINT i = 0; i < kWidth * kHeight; ++i) {
    under[i] = 0xFF000000u | (i * 0x010305u & 0xFFFFFF);
    over[i] = (i * 0x0B070503u) ^ 0x5A3C1E0Fu;
  }
  IDirect3DTexture9 *below = MakeTexture(kWidth, kHeight, under), *above = MakeTexture(kWidth, kHeight, over);
  ASSERT_TRUE(below && above);
  const auto quad = Quad(-0.5f, -0.5f, kWidth - 0.5f, kHeight - 0.5f, 0xFFFFFFFF);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  auto blended = [&](DWORD src, DWORD dst) {
    device_->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device_->SetTexture(0, below);
    DrawScreen(quad);
    device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device_->SetRenderState(D3DRS_SRCBLEND, src);
    device_->SetRenderState(D3DRS_DESTBLEND, dst);
    device_->SetTexture(0, above);
    DrawScreen(quad);
    device_->SetTexture(0, nullptr);
    return Read();
  };
  const std::vector<D3DCOLOR> pair = blended(D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA);
  EXPECT_EQ(pair, blended(D3DBLEND_BOTHSRCALPHA, D3DBLEND_ZERO));
  EXPECT_NE(pair, under);
  below->Release();
  above->Release();
}

TEST_F(DeviceTest, AlphaTestAgainstReference) {
  struct {
    DWORD func;
    bool below, equal, above;  // alpha 0x7F, 0x80, 0x81 against reference 0x80
  } cases[] = {{D3DCMP_GREATER, false, false, true},
               {D3DCMP_GREATEREQUAL, false, true, true},
               {D3DCMP_LESS, true, false, false},
               {D3DCMP_EQUAL, false, true, false},
               {D3DCMP_ALWAYS, true, true, true}};
  device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  for (auto &c : cases) {
    SCOPED_TRACE(c.func);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    device_->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    device_->SetRenderState(D3DRS_ALPHAREF, 0x80);
    device_->SetRenderState(D3DRS_ALPHAFUNC, c.func);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    DrawScreen(Quad(0, 0, 2, 2, 0x7FFF0000));
    DrawScreen(Quad(2, 0, 4, 2, 0x80FF0000));
    DrawScreen(Quad(4, 0, 6, 2, 0x81FF0000));
    EXPECT_EQ(Pixel(0, 0) != 0xFF000000, c.below);
    EXPECT_EQ(Pixel(2, 0) != 0xFF000000, c.equal);
    EXPECT_EQ(Pixel(4, 0) != 0xFF000000, c.above);
  }
}

// The default stage 0 modulates texture and diffuse colour; without a texture
// it passes the diffuse colour through.
TEST_F(DeviceTest, StageZeroDefaultsWithAndWithoutTexture) {
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  DrawScreen(Quad(0, 0, 4, 4, 0xFF806040));
  EXPECT_EQ(Pixel(1, 1), 0xFF806040u);
  IDirect3DTexture9 *t = MakeTexture(1, 1, {0xFF80FF00});
  device_->SetTexture(0, t);
  DrawScreen(Quad(0, 0, 4, 4, 0xFF806040));
  EXPECT_EQ(Pixel(1, 1), 0xFF406000u);  // 0x80 * 0x80 / 255 rounds to 0x40; 0x60 * 1; 0x40 * 0
  device_->SetTexture(0, nullptr);
  t->Release();
}

TEST_F(DeviceTest, ClearWithRectanglesStaysInsideThem) {
  D3DRECT rects[] = {{1, 1, 3, 2}, {10, 10, 40, 40}};  // the second runs off the target
  ASSERT_EQ(device_->Clear(2, rects, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0), D3D_OK);
  auto p = Read();
  EXPECT_EQ(p[1 * 16 + 1], 0xFF00FF00u);
  EXPECT_EQ(p[1 * 16 + 2], 0xFF00FF00u);
  EXPECT_EQ(p[1 * 16 + 3], 0xFF000000u);
  EXPECT_EQ(p[2 * 16 + 1], 0xFF000000u);
  EXPECT_EQ(p[15 * 16 + 15], 0xFF00FF00u);
  EXPECT_EQ(p[9 * 16 + 9], 0xFF000000u);
}

// Drawing through XYZ vertices under identity transforms: clip space is the
// position, and the part of the quad with z < 0 is cut at the near plane.
TEST_F(DeviceTest, NearPlaneClipsTheQuad) {
  struct V {
    float x, y, z;
    D3DCOLOR c;
  };
  V v[] = {{-1, 1, -0.5f, 0xFFFFFFFF}, {1, 1, 0.5f, 0xFFFFFFFF}, {-1, -1, -0.5f, 0xFFFFFFFF},
           {1, -1, 0.5f, 0xFFFFFFFF}};
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device_->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V)), D3D_OK);
  auto p = Read();
  for (int y = 0; y < 16; ++y) {
    EXPECT_EQ(p[y * 16 + 7], 0xFF000000u) << y;  // x ndc -0.0625: z < 0
    EXPECT_EQ(p[y * 16 + 8], 0xFFFFFFFFu) << y;  // x ndc 0: z = 0, on the plane
  }
}

TEST_F(DeviceTest, FlatShadingTakesTheFirstVertex) {
  device_->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  DrawScreen({{0, 0, 0.5f, 1, 0xFFFF0000, 0, 0}, {8, 0, 0.5f, 1, 0xFF00FF00, 0, 0}, {0, 8, 0.5f, 1, 0xFF0000FF, 0, 0}});
  EXPECT_EQ(Pixel(1, 1), 0xFFFF0000u);
  EXPECT_EQ(Pixel(5, 1), 0xFFFF0000u);
}

TEST_F(DeviceTest, ColorWriteMaskKeepsMaskedChannels) {
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF112233, 1.0f, 0);
  device_->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_GREEN);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  DrawScreen(Quad(0, 0, 4, 4, 0xFFAABBCC));
  EXPECT_EQ(Pixel(1, 1), 0xFF11BB33u);
}

}  // namespace

namespace {

// A 4x4 texture's three levels: red, green, blue.
const std::vector<D3DCOLOR> kMipChain = [] {
  std::vector<D3DCOLOR> texels(16, 0xFFFF0000);
  texels.insert(texels.end(), 4, 0xFF00FF00);
  texels.push_back(0xFF0000FF);
  return texels;
}();

// A quad of half the texture's size minifies by 2: level of detail 1.
TEST_F(DeviceTest, MipLevelFromTheQuadDerivatives) {
  IDirect3DTexture9 *t = MakeTexture(4, 4, kMipChain, 3);
  struct {
    DWORD mip;
    float size;  // pixels the 4x4 texture covers
    D3DCOLOR expected;
  } cases[] = {{D3DTEXF_NONE, 2, 0xFFFF0000}, {D3DTEXF_POINT, 2, 0xFF00FF00}, {D3DTEXF_LINEAR, 2, 0xFF00FF00},
               {D3DTEXF_POINT, 1, 0xFF0000FF}, {D3DTEXF_POINT, 8, 0xFFFF0000}};
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.mip << " " << c.size);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    device_->SetTexture(0, t);
    device_->SetSamplerState(0, D3DSAMP_MIPFILTER, c.mip);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    DrawScreen(Quad(-0.5f, -0.5f, c.size - 0.5f, c.size - 0.5f, 0xFFFFFFFF));
    EXPECT_EQ(Pixel(0, 0), c.expected);
  }
  device_->SetTexture(0, nullptr);
  t->Release();
}

// Indexed strips and fans with a base vertex read the vertices the indices name.
TEST_F(DeviceTest, IndexedDrawsWithBaseVertex) {
  std::vector<ScreenVertex> v = {{99, 99, 0.5f, 1, 0, 0, 0},  // skipped by the base vertex
                                 {0, 0, 0.5f, 1, 0xFF00FF00, 0, 0}, {6, 0, 0.5f, 1, 0xFF00FF00, 0, 0},
                                 {0, 6, 0.5f, 1, 0xFF00FF00, 0, 0}, {6, 6, 0.5f, 1, 0xFF00FF00, 0, 0}};
  IDirect3DVertexBuffer9 *vb = nullptr;
  IDirect3DIndexBuffer9 *ib = nullptr;
  ASSERT_EQ(device_->CreateVertexBuffer(UINT(v.size() * sizeof v[0]), 0, kScreenFvf, D3DPOOL_MANAGED, &vb, nullptr),
            D3D_OK);
  ASSERT_EQ(device_->CreateIndexBuffer(16, 0, D3DFMT_INDEX32, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
  void *p;
  vb->Lock(0, 0, &p, 0);
  memcpy(p, v.data(), v.size() * sizeof v[0]);
  vb->Unlock();
  const DWORD strip[4] = {0, 1, 2, 3};
  ib->Lock(0, 0, &p, 0);
  memcpy(p, strip, sizeof strip);
  ib->Unlock();
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device_->SetFVF(kScreenFvf);
  device_->SetStreamSource(0, vb, 0, sizeof v[0]);
  device_->SetIndices(ib);
  ASSERT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLESTRIP, 1, 0, 4, 0, 2), D3D_OK);
  auto px = Read();
  EXPECT_EQ(px[5 * 16 + 5], 0xFF00FF00u);
  EXPECT_EQ(px[0], 0xFF00FF00u);
  EXPECT_EQ(px[6 * 16 + 6], 0xFF000000u);
  // An index past the vertex buffer is refused, not read.
  EXPECT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLESTRIP, 2, 0, 4, 0, 2), D3DERR_INVALIDCALL);
  // More indices than the buffer holds.
  EXPECT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3DERR_INVALIDCALL);
  device_->SetStreamSource(0, nullptr, 0, 0);
  device_->SetIndices(nullptr);
  vb->Release();
  ib->Release();
}

// The draw's vertex range is its indices' least and greatest, wherever in the
// list they are: one index past the vertex buffer, at any place among
// eighteen, refuses the draw, and the last vertex's index does not.
TEST_F(DeviceTest, IndexedDrawsFindTheirRangeWhereverItsEndsAre) {
  std::vector<ScreenVertex> v(5, ScreenVertex{0, 0, 0.5f, 1, 0xFF00FF00, 0, 0});
  IDirect3DVertexBuffer9 *vb = nullptr;
  ASSERT_EQ(device_->CreateVertexBuffer(UINT(v.size() * sizeof v[0]), 0, kScreenFvf, D3DPOOL_MANAGED, &vb, nullptr),
            D3D_OK);
  void *p;
  vb->Lock(0, 0, &p, 0);
  memcpy(p, v.data(), v.size() * sizeof v[0]);
  vb->Unlock();
  device_->SetFVF(kScreenFvf);
  device_->SetStreamSource(0, vb, 0, sizeof v[0]);
  for (D3DFORMAT format : {D3DFMT_INDEX16, D3DFMT_INDEX32})
    for (unsigned at : {0u, 5u, 7u, 8u, 15u, 16u, 17u})
      for (DWORD end : {4u, 5u}) {
        SCOPED_TRACE(testing::Message() << "format " << format << ", index " << end << " at " << at);
        DWORD indices[18];
        for (DWORD &i : indices) i = 2;
        indices[at] = end;
        IDirect3DIndexBuffer9 *ib = nullptr;
        const UINT size = format == D3DFMT_INDEX16 ? 2 : 4;
        ASSERT_EQ(device_->CreateIndexBuffer(18 * size, 0, format, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
        ib->Lock(0, 0, &p, 0);
        for (unsigned i = 0; i < 18; ++i) {
          const uint16_t i16 = uint16_t(indices[i]);
          memcpy(static_cast<uint8_t *>(p) + i * size, size == 2 ? static_cast<const void *>(&i16) : &indices[i], size);
        }
        ib->Unlock();
        device_->SetIndices(ib);
        EXPECT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 5, 0, 6), end < 5 ? D3D_OK : D3DERR_INVALIDCALL);
        device_->SetIndices(nullptr);
        ib->Release();
      }
  device_->SetStreamSource(0, nullptr, 0, 0);
  vb->Release();
}

// Positions go through world, view and projection as row vectors: v * W * V * P.
TEST_F(DeviceTest, TransformsComposeAsRowVectors) {
  struct V {
    float x, y, z;
  } quad[] = {{-0.25f, 0.25f, 0.5f}, {0.25f, 0.25f, 0.5f}, {-0.25f, -0.25f, 0.5f}, {0.25f, -0.25f, 0.5f}};
  D3DMATRIX world = {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, 0, 0, 1}}};    // x + 0.5
  D3DMATRIX view = {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0.5f, 0, 1}}};     // y + 0.5
  D3DMATRIX proj = {{{0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}};     // x * 0.5
  device_->SetTransform(D3DTS_WORLD, &world);
  device_->SetTransform(D3DTS_VIEW, &view);
  device_->SetTransform(D3DTS_PROJECTION, &proj);
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device_->SetFVF(D3DFVF_XYZ);
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
  // x in ndc 0.125..0.375: pixels 9 and 10; y in ndc 0.25..0.75: rows 2 to 5.
  auto p = Read();
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      EXPECT_EQ(p[y * 16 + x] == 0xFFFFFFFF, x >= 9 && x <= 10 && y >= 2 && y <= 5) << x << "," << y;
}

// A draw big enough to be set up in parallel chunks still lands in primitive
// order: with no depth test the last triangle over a pixel wins.
TEST_F(DeviceTest, LargeDrawsKeepPrimitiveOrder) {
  std::vector<ScreenVertex> v;
  const int n = 6000;
  for (int i = 0; i < n; ++i) {
    D3DCOLOR c = 0xFF000000 | DWORD(i * 2654435761u >> 8);
    v.push_back({-1, -1, 0.5f, 1, c, 0, 0});
    v.push_back({40, -1, 0.5f, 1, c, 0, 0});
    v.push_back({-1, 40, 0.5f, 1, c, 0, 0});
  }
  device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  DrawScreen(v);
  const D3DCOLOR last = v.back().color;
  auto p = Read();
  for (int i : {0, 37, 255}) EXPECT_EQ(p[i], last) << i;
}

// Tiles are shaded by separate jobs; a block that reached into the next tile
// would be shaded by both, which additive blending shows as a doubled value.
// Quads start at columns that do and do not align with a block and cross the
// tile edges at columns 32 and 64 and at row 32.
TEST(TileEdges, EachPixelIsShadedByOneJob) {
  constexpr int kW = 256, kH = 64;
  // The last two hold tiles that lie wholly inside one of their triangles.
  struct {
    int x0, y0, x1, y1;  // covered pixels: [x0, x1) x [y0, y1)
  } quads[] = {{2, 0, 40, 4},   {3, 0, 40, 4},   {6, 1, 70, 3},    {29, 30, 35, 35}, {30, 0, 34, 40},
               {31, 5, 66, 6},  {1, 1, 95, 39},  {33, 31, 63, 33}, {10, 7, 20, 9},   {0, 0, 256, 64},
               {5, 3, 250, 61}};
  const char *saved = getenv("MESHGLOW_THREADS");
  const std::string restore = saved ? saved : "";
  for (const char *threads : {"1", "4"}) {
    setenv("MESHGLOW_THREADS", threads, 1);
    TestDevice td;
    ASSERT_NO_FATAL_FAILURE(CreateTestDevice(kW, kH, &td));
    IDirect3DDevice9 *d = td.device;
    d->SetRenderState(D3DRS_LIGHTING, FALSE);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    d->SetFVF(kScreenFvf);
    for (const auto &q : quads) {
      SCOPED_TRACE(testing::Message() << threads << " thread(s), quad from column " << q.x0 << " row " << q.y0);
      d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
      auto v = Quad(float(q.x0), float(q.y0), float(q.x1), float(q.y1), 0xFF202020);
      ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, v.data(), sizeof(ScreenVertex)), D3D_OK);
      std::vector<D3DCOLOR> p;
      ASSERT_EQ(ReadTestRenderTarget(d, &p), D3D_OK);
      int wrong = 0;
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          const bool in = x >= q.x0 && x < q.x1 && y >= q.y0 && y < q.y1;
          const D3DCOLOR want = in ? 0xFF202020u : 0xFF000000u;
          if ((p[size_t(y) * kW + x] | 0xFF000000u) != want && wrong++ < 4)
            ADD_FAILURE() << std::hex << p[size_t(y) * kW + x] << " at " << std::dec << x << "," << y;
        }
      EXPECT_EQ(wrong, 0);
    }
    EXPECT_EQ(ReleaseTestDevice(&td), 0u);
  }
  if (saved)
    setenv("MESHGLOW_THREADS", restore.c_str(), 1);
  else
    unsetenv("MESHGLOW_THREADS");
}

}  // namespace

namespace {

struct ClipVertex {
  float x, y, z;
  D3DCOLOR color;
};

// A viewport may reach past the render target or lie wholly outside it: it is
// accepted as given, and drawing and clearing are cut to the target.
TEST_F(DeviceTest, ViewportPastOrOutsideTheTargetIsAcceptedAndClippedToIt) {
  struct {
    D3DVIEWPORT9 viewport;
    int x0, y0, x1, y1;  // pixels the viewport covers inside the 16x16 target
  } cases[] = {
      {{8, 4, 16, 16, 0, 1}, 8, 4, 16, 16},  // reaches past the right and bottom edges
      {{0, 0, 32, 32, 0, 1}, 0, 0, 16, 16},  // larger than the target
      {{20, 2, 8, 8, 0, 1}, 0, 0, 0, 0},     // wholly outside
  };
  const ClipVertex quad[] = {{-1, 1, 0.5f, 0xFF00FF00}, {1, 1, 0.5f, 0xFF00FF00}, {-1, -1, 0.5f, 0xFF00FF00},
                             {1, -1, 0.5f, 0xFF00FF00}};
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.viewport.X << "," << c.viewport.Y << " " << c.viewport.Width);
    for (bool clear : {false, true}) {
      D3DVIEWPORT9 full = {0, 0, kWidth, kHeight, 0, 1};
      device_->SetViewport(&full);
      device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
      ASSERT_EQ(device_->SetViewport(&c.viewport), D3D_OK);
      D3DVIEWPORT9 got;
      device_->GetViewport(&got);
      EXPECT_EQ(got.Width, c.viewport.Width);
      if (clear) {
        ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0), D3D_OK);
      } else {
        device_->SetRenderState(D3DRS_LIGHTING, FALSE);
        device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device_->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
        ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(ClipVertex)), D3D_OK);
      }
      auto p = Read();
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
          bool inside = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
          ASSERT_EQ(p[size_t(y) * 16 + x], inside ? 0xFF00FF00u : 0xFF000000u) << x << "," << y << " clear " << clear;
        }
    }
  }
}

// Clear: no rectangle list clears the whole viewport whatever the count; an
// empty list clears nothing.
TEST_F(DeviceTest, ClearWithoutRectanglesClearsAllAndWithAnEmptyListNothing) {
  const D3DRECT rect = {1, 1, 3, 3};
  struct {
    DWORD count;
    const D3DRECT *rects;
    bool whole;
  } cases[] = {{1, nullptr, true}, {0, nullptr, true}, {0, &rect, false}};
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " " << (c.rects != nullptr));
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    ASSERT_EQ(device_->Clear(c.count, c.rects, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0), D3D_OK);
    auto p = Read();
    EXPECT_EQ(p[0], c.whole ? 0xFF0000FFu : 0xFF000000u);
    EXPECT_EQ(p[2 * 16 + 2], c.whole ? 0xFF0000FFu : 0xFF000000u);
    EXPECT_EQ(p[15 * 16 + 15], c.whole ? 0xFF0000FFu : 0xFF000000u);
  }
}

// The largest level used: with a mip filter the larger of MAXMIPLEVEL and the
// texture's SetLOD; with the mip filter off, the SetLOD level alone.
TEST_F(DeviceTest, MaxMipLevelCountsOnlyWithMipFilteringAndSetLodAlways) {
  IDirect3DTexture9 *t = MakeTexture(4, 4, kMipChain, 3);
  struct {
    DWORD mip, max_mip_level, lod;
    D3DCOLOR expected;
  } cases[] = {
      {D3DTEXF_NONE, 1, 0, 0xFFFF0000},  {D3DTEXF_NONE, 0, 2, 0xFF0000FF}, {D3DTEXF_NONE, 2, 1, 0xFF00FF00},
      {D3DTEXF_POINT, 1, 0, 0xFF00FF00}, {D3DTEXF_POINT, 1, 2, 0xFF0000FF}, {D3DTEXF_LINEAR, 2, 1, 0xFF0000FF},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.mip << " " << c.max_mip_level << " " << c.lod);
    t->SetLOD(c.lod);
    device_->SetTexture(0, t);
    device_->SetSamplerState(0, D3DSAMP_MIPFILTER, c.mip);
    device_->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, c.max_mip_level);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    DrawScreen(Quad(-0.5f, -0.5f, 7.5f, 7.5f, 0xFFFFFFFF));  // magnified: level of detail below 0
    EXPECT_EQ(Pixel(1, 1), c.expected);
  }
  device_->SetTexture(0, nullptr);
  t->Release();
}

}  // namespace

namespace {

// A quad over the whole 16x16 target at depth z, clockwise on screen or not.
std::vector<ScreenVertex> FullQuad(D3DCOLOR c, float z, bool clockwise = true) {
  std::vector<ScreenVertex> q = Quad(0, 0, 16, 16, c, 0, 0, 1, 1, z);
  if (!clockwise) std::reverse(q.begin(), q.end());
  return q;
}

// The stencil test compares (ref & mask) with (stored & mask); the stored value
// then changes by the operation its outcome names (fail, depth fail, pass),
// under the write mask; two-sided mode gives counter-clockwise triangles the
// CCW operations.
TEST_F(DeviceTest, StencilTestAndOperationsFollowTheReference) {
  struct {
    const char *name;
    uint8_t cleared;
    DWORD func, ref, mask, write_mask, fail, zfail, pass;
    bool behind, clockwise, two_sided;
    bool drawn;
    uint8_t stored;
  } cases[] = {
      {"ALWAYS passes, REPLACE writes the reference", 5, D3DCMP_ALWAYS, 9, 0xFF, 0xFF, D3DSTENCILOP_KEEP,
       D3DSTENCILOP_KEEP, D3DSTENCILOP_REPLACE, false, true, false, true, 9},
      {"NEVER fails, the fail op INCRSAT adds one", 5, D3DCMP_NEVER, 0, 0xFF, 0xFF, D3DSTENCILOP_INCRSAT,
       D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, false, true, false, false, 6},
      {"EQUAL compares under the mask; INVERT", 5, D3DCMP_EQUAL, 0x15, 0x0F, 0xFF, D3DSTENCILOP_KEEP,
       D3DSTENCILOP_KEEP, D3DSTENCILOP_INVERT, false, true, false, true, 0xFA},
      {"LESS is ref below stored; DECR", 5, D3DCMP_LESS, 4, 0xFF, 0xFF, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP,
       D3DSTENCILOP_DECR, false, true, false, true, 4},
      {"GREATER is ref above stored", 5, D3DCMP_GREATER, 4, 0xFF, 0xFF, D3DSTENCILOP_ZERO, D3DSTENCILOP_KEEP,
       D3DSTENCILOP_KEEP, false, true, false, false, 0},
      {"a depth failure takes the zfail op", 5, D3DCMP_ALWAYS, 0, 0xFF, 0xFF, D3DSTENCILOP_KEEP, D3DSTENCILOP_ZERO,
       D3DSTENCILOP_REPLACE, true, true, false, false, 0},
      {"DECRSAT stops at 0", 0, D3DCMP_ALWAYS, 0, 0xFF, 0xFF, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP,
       D3DSTENCILOP_DECRSAT, false, true, false, true, 0},
      {"DECR wraps to 255", 0, D3DCMP_ALWAYS, 0, 0xFF, 0xFF, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, D3DSTENCILOP_DECR,
       false, true, false, true, 255},
      {"INCR wraps to 0", 255, D3DCMP_ALWAYS, 0, 0xFF, 0xFF, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, D3DSTENCILOP_INCR,
       false, true, false, true, 0},
      {"INCRSAT stops at 255", 255, D3DCMP_ALWAYS, 0, 0xFF, 0xFF, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP,
       D3DSTENCILOP_INCRSAT, false, true, false, true, 255},
      {"the write mask keeps the bits it clears", 0x35, D3DCMP_ALWAYS, 0xF0, 0xFF, 0x0F, D3DSTENCILOP_KEEP,
       D3DSTENCILOP_KEEP, D3DSTENCILOP_REPLACE, false, true, false, true, 0x30},
      {"two-sided: a counter-clockwise triangle takes the CCW ops", 5, D3DCMP_ALWAYS, 7, 0xFF, 0xFF,
       D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, false, false, true, true, 7},
      {"one-sided: a counter-clockwise triangle takes the usual ops", 5, D3DCMP_ALWAYS, 7, 0xFF, 0xFF,
       D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, false, false, false, true, 5},
  };
  IDirect3DSurface9 *ds = nullptr;
  ASSERT_EQ(device_->CreateDepthStencilSurface(16, 16, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &ds, nullptr),
            D3D_OK);
  device_->SetDepthStencilSurface(ds);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF000000, 0.5f,
                             c.cleared),
              D3D_OK);
    device_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    device_->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    device_->SetRenderState(D3DRS_TWOSIDEDSTENCILMODE, c.two_sided);
    device_->SetRenderState(D3DRS_STENCILFUNC, c.func);
    device_->SetRenderState(D3DRS_STENCILREF, c.ref);
    device_->SetRenderState(D3DRS_STENCILMASK, c.mask);
    device_->SetRenderState(D3DRS_STENCILWRITEMASK, c.write_mask);
    device_->SetRenderState(D3DRS_STENCILFAIL, c.fail);
    device_->SetRenderState(D3DRS_STENCILZFAIL, c.zfail);
    device_->SetRenderState(D3DRS_STENCILPASS, c.pass);
    device_->SetRenderState(D3DRS_CCW_STENCILFUNC, D3DCMP_ALWAYS);
    device_->SetRenderState(D3DRS_CCW_STENCILPASS, D3DSTENCILOP_REPLACE);
    DrawScreen(FullQuad(0xFFFF0000, c.behind ? 0.75f : 0.25f, c.clockwise));
    EXPECT_EQ(Pixel(8, 8), c.drawn ? 0xFFFF0000u : 0xFF000000u);
    // Green only where the stored value is the expected one.
    device_->SetRenderState(D3DRS_TWOSIDEDSTENCILMODE, FALSE);
    device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    device_->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    device_->SetRenderState(D3DRS_STENCILREF, c.stored);
    device_->SetRenderState(D3DRS_STENCILMASK, 0xFF);
    device_->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    device_->SetRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP);
    DrawScreen(FullQuad(0xFF00FF00, 0.5f));
    EXPECT_EQ(Pixel(8, 8), 0xFF00FF00u) << "stencil is not " << int(c.stored);
  }
  device_->SetRenderState(D3DRS_STENCILENABLE, FALSE);
  device_->SetDepthStencilSurface(nullptr);
  ds->Release();
}

// The scissor test keeps drawing and clearing inside its rectangle, and
// SetRenderTarget resets the rectangle to the whole target.
TEST_F(DeviceTest, ScissorRectBoundsDrawingAndClearingAndResetsWithTheTarget) {
  const RECT scissor = {4, 2, 10, 12};
  for (bool clear : {false, true}) {
    SCOPED_TRACE(clear ? "clear" : "draw");
    device_->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    ASSERT_EQ(device_->SetScissorRect(&scissor), D3D_OK);
    device_->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    if (clear) ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0), D3D_OK);
    else DrawScreen(FullQuad(0xFF00FF00, 0.5f));
    auto p = Read();
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const bool inside = x >= 4 && x < 10 && y >= 2 && y < 12;
        ASSERT_EQ(p[size_t(y) * 16 + x], inside ? 0xFF00FF00u : 0xFF000000u) << x << "," << y;
      }
  }
  device_->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
  IDirect3DSurface9 *rt = nullptr;
  ASSERT_EQ(device_->GetRenderTarget(0, &rt), D3D_OK);
  ASSERT_EQ(device_->SetRenderTarget(0, rt), D3D_OK);
  rt->Release();
  RECT got = {};
  ASSERT_EQ(device_->GetScissorRect(&got), D3D_OK);
  EXPECT_EQ(got.left, 0);
  EXPECT_EQ(got.top, 0);
  EXPECT_EQ(got.right, 16);
  EXPECT_EQ(got.bottom, 16);
}

}  // namespace
