// Points, lines and fill modes drawn on the device and read back: which
// pixels each lights, by the rules of the reference.
#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

DWORD bits_of(float v) {
  DWORD d;
  std::memcpy(&d, &v, sizeof d);
  return d;
}

// Which pixels of the top-left w x h of the target are not black, as rows of
// '#' (written once: 0x40 red under additive blending), '2' (written twice) and '.'.
std::string Coverage(const std::vector<D3DCOLOR> &p, int stride, int w, int h) {
  std::string s;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const D3DCOLOR c = p[size_t(y) * stride + x] & 0xFFFFFF;
      s += c == 0 ? '.' : c == 0x400000 ? '#' : c == 0x800000 ? '2' : '?';
    }
    s += '\n';
  }
  return s;
}

class PrimitiveTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // The tables describe the pixels a line leaves; its end pixel has a table of its own.
    device_->SetRenderState(D3DRS_LASTPIXEL, FALSE);
  }
  // Additive blending, so that a pixel written twice shows.
  void Additive() {
    device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  }
  void Draw(D3DPRIMITIVETYPE type, const std::vector<ScreenVertex> &v) {
    device_->SetFVF(kScreenFvf);
    UINT n = UINT(v.size());
    UINT prims = type == D3DPT_LINELIST ? n / 2 : type == D3DPT_LINESTRIP ? n - 1 : type == D3DPT_POINTLIST ? n
                 : type == D3DPT_TRIANGLELIST ? n / 3 : n - 2;
    ASSERT_EQ(device_->DrawPrimitiveUP(type, prims, v.data(), sizeof(ScreenVertex)), D3D_OK);
  }
  std::string Drawn(int w = 8, int h = 8) { return Coverage(Read(), int(width_), w, h); }
  // Each case drawn alone under additive blending, its coverage compared.
  template <class Case, size_t N>
  void ExpectLines(const Case (&cases)[N]) {
    Additive();
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
      Draw(c.type, c.v);
      EXPECT_EQ(Drawn(), c.expected);
    }
  }
};

ScreenVertex At(float x, float y, D3DCOLOR c = 0xFF400000, float z = 0.5f) { return {x, y, z, 1, c, 0, 0}; }

struct LineCase {
  const char *name;
  D3DPRIMITIVETYPE type;
  std::vector<ScreenVertex> v;
  const char *expected;  // the top-left 8 x 8
};

TEST_F(PrimitiveTest, LinesLightThePixelsWhoseDiamondTheyLeaveAndNotTheLast) {
  const LineCase cases[] = {
      {"along x through pixel centres: the end pixel is not lit", D3DPT_LINELIST, {At(1, 2), At(6, 2)},
       "........\n........\n.#####..\n........\n........\n........\n........\n........\n"},
      {"the same line drawn the other way lights from its own start", D3DPT_LINELIST, {At(6, 2), At(1, 2)},
       "........\n........\n..#####.\n........\n........\n........\n........\n........\n"},
      {"along y", D3DPT_LINELIST, {At(3, 1), At(3, 5)},
       "........\n...#....\n...#....\n...#....\n...#....\n........\n........\n........\n"},
      {"a diagonal", D3DPT_LINELIST, {At(1, 1), At(5, 5)},
       "........\n.#......\n..#.....\n...#....\n....#...\n........\n........\n........\n"},
      {"a shallow slope steps where the line crosses half a pixel (ties up)", D3DPT_LINELIST, {At(0, 0), At(6, 3)},
       "##......\n..##....\n....##..\n........\n........\n........\n........\n........\n"},
      {"from a pixel edge: the pixel it starts on the border of is not crossed", D3DPT_LINELIST,
       {At(0.5f, 3), At(4.5f, 3)},
       "........\n........\n........\n.####...\n........\n........\n........\n........\n"},
      {"a strip lights the pixel where its lines meet once", D3DPT_LINESTRIP, {At(1, 1), At(5, 1), At(5, 5), At(1, 5)},
       "........\n.#####..\n.....#..\n.....#..\n.....#..\n..####..\n........\n........\n"},
      {"a list of two lines", D3DPT_LINELIST, {At(0, 7), At(3, 7), At(7, 0), At(7, 3)},
       ".......#\n.......#\n.......#\n........\n........\n........\n........\n###.....\n"},
      {"a line shorter than a pixel inside one diamond lights nothing", D3DPT_LINELIST, {At(2, 2), At(2.2f, 2.1f)},
       "........\n........\n........\n........\n........\n........\n........\n........\n"},
  };
  ExpectLines(cases);
}

// D3DRS_LASTPIXEL, TRUE by default: a line lights its end pixel too, once
// per line of a list and once at the end of a strip.
TEST_F(PrimitiveTest, LastPixelLightsTheEndPixelOfEachLineOfAListAndTheEndOfAStrip) {
  const LineCase cases[] = {
      {"along x: the end pixel is lit", D3DPT_LINELIST, {At(1, 2), At(6, 2)},
       "........\n........\n.######.\n........\n........\n........\n........\n........\n"},
      {"drawn the other way: its own end", D3DPT_LINELIST, {At(6, 2), At(1, 2)},
       "........\n........\n.######.\n........\n........\n........\n........\n........\n"},
      {"a diagonal", D3DPT_LINELIST, {At(1, 1), At(5, 5)},
       "........\n.#......\n..#.....\n...#....\n....#...\n.....#..\n........\n........\n"},
      {"a strip: its joints once, its end once", D3DPT_LINESTRIP, {At(1, 1), At(5, 1), At(5, 5), At(1, 5)},
       "........\n.#####..\n.....#..\n.....#..\n.....#..\n.#####..\n........\n........\n"},
      {"a list: each line its end, so lines that meet light the joint twice", D3DPT_LINELIST,
       {At(1, 1), At(4, 1), At(4, 1), At(4, 4)},
       "........\n.###2...\n....#...\n....#...\n....#...\n........\n........\n........\n"},
      {"a line within one diamond lights its end pixel", D3DPT_LINELIST, {At(2, 2), At(2.2f, 2.1f)},
       "........\n........\n..#.....\n........\n........\n........\n........\n........\n"},
  };
  device_->SetRenderState(D3DRS_LASTPIXEL, TRUE);
  ExpectLines(cases);
}

TEST_F(PrimitiveTest, LinesInterpolateColourAlongTheirLengthAndTakeTheDepthTest) {
  Draw(D3DPT_LINELIST, {At(0, 1, 0xFF000000), At(8, 1, 0xFFFF0000)});
  for (int x = 0; x < 8; ++x) ExpectColorNear(Pixel(x, 1), 0xFF000000 | D3DCOLOR(x * 255 / 8) << 16);
  // A quad at depth 0.5, then lines before and behind it.
  device_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  Draw(D3DPT_TRIANGLESTRIP, {At(0, 0, 0xFF0000FF), At(16, 0, 0xFF0000FF), At(0, 16, 0xFF0000FF), At(16, 16, 0xFF0000FF)});
  Draw(D3DPT_LINELIST, {At(0, 4, 0xFF00FF00, 0.25f), At(8, 4, 0xFF00FF00, 0.25f), At(0, 6, 0xFFFF0000, 0.75f),
                        At(8, 6, 0xFFFF0000, 0.75f)});
  EXPECT_EQ(Pixel(3, 4), 0xFF00FF00u);
  EXPECT_EQ(Pixel(3, 6), 0xFF0000FFu);
}

struct ClipVertex {
  float x, y, z;
  D3DCOLOR c;
};

// Every draw form assembles lines and points from the same vertices alike:
// from a vertex buffer, with indices from a buffer or from memory.
TEST_F(PrimitiveTest, EveryDrawFormDrawsLinesAndPoints) {
  const ScreenVertex v[] = {At(1, 1), At(6, 1), At(6, 4), At(3, 6)};
  const WORD strip[] = {0, 1, 2, 3};
  const char *expected_strip = "........\n.######.\n......#.\n......#.\n......#.\n....##..\n........\n........\n";
  const char *expected_points = "........\n.#....#.\n........\n........\n......#.\n........\n...#....\n........\n";
  IDirect3DVertexBuffer9 *vb = nullptr;
  IDirect3DIndexBuffer9 *ib = nullptr;
  ASSERT_EQ(device_->CreateVertexBuffer(sizeof v, 0, kScreenFvf, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
  ASSERT_EQ(device_->CreateIndexBuffer(sizeof strip, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
  void *p = nullptr;
  vb->Lock(0, 0, &p, 0);
  std::memcpy(p, v, sizeof v);
  vb->Unlock();
  ib->Lock(0, 0, &p, 0);
  std::memcpy(p, strip, sizeof strip);
  ib->Unlock();
  device_->SetFVF(kScreenFvf);
  device_->SetStreamSource(0, vb, 0, sizeof v[0]);
  device_->SetIndices(ib);
  Additive();
  for (D3DPRIMITIVETYPE type : {D3DPT_LINESTRIP, D3DPT_POINTLIST}) {
    const UINT prims = type == D3DPT_LINESTRIP ? 3 : 4;
    for (int form = 0; form < 3; ++form) {
      SCOPED_TRACE(std::to_string(type) + (form == 0 ? " DrawPrimitive" : form == 1 ? " DrawIndexedPrimitive" : " DrawIndexedPrimitiveUP"));
      device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
      if (form == 0) {
        EXPECT_EQ(device_->DrawPrimitive(type, 0, prims), D3D_OK);
      } else if (form == 1) {
        EXPECT_EQ(device_->DrawIndexedPrimitive(type, 0, 0, 4, 0, prims), D3D_OK);
      } else {
        EXPECT_EQ(device_->DrawIndexedPrimitiveUP(type, 0, 4, prims, strip, D3DFMT_INDEX16, v, sizeof v[0]), D3D_OK);
        device_->SetStreamSource(0, vb, 0, sizeof v[0]);
        device_->SetIndices(ib);
      }
      EXPECT_EQ(Drawn(), type == D3DPT_LINESTRIP ? expected_strip : expected_points);
    }
  }
  device_->SetStreamSource(0, nullptr, 0, 0);
  device_->SetIndices(nullptr);
  vb->Release();
  ib->Release();
}

// Lines through a vertex and a pixel shader: the texture coordinate runs along
// the line, texel x at pixel x.
TEST_F(PrimitiveTest, LinesThroughShadersInterpolateTheirTextureCoordinate) {
  std::vector<D3DCOLOR> texels;
  for (int i = 0; i < 16; ++i) texels.push_back(0xFF000000 | D3DCOLOR(i * 16) << 16 | D3DCOLOR(255 - i * 16));
  IDirect3DTexture9 *t = MakeTexture(16, 1, texels);
  IDirect3DVertexShader9 *vs = nullptr;
  IDirect3DPixelShader9 *ps = nullptr;
  ASSERT_EQ(device_->CreateVertexShader(kPassVs, &vs), D3D_OK);
  ASSERT_EQ(device_->CreatePixelShader(kTexturePs, &ps), D3D_OK);
  struct {
    float x, y, z, u, v;
  } line[] = {{-1, 0, 0.5f, 0.5f / 16, 0.5f}, {1, 0, 0.5f, 16.5f / 16, 0.5f}};  // u at pixel x: (x + 0.5) / 16
  device_->SetVertexShader(vs);
  device_->SetPixelShader(ps);
  device_->SetTexture(0, t);
  device_->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_LINELIST, 1, line, sizeof line[0]), D3D_OK);
  device_->SetVertexShader(nullptr);
  device_->SetPixelShader(nullptr);
  device_->SetTexture(0, nullptr);
  const auto p = Read();
  for (int x = 0; x < 16; ++x) EXPECT_EQ(p[8 * 16 + x], texels[x]) << x;
  vs->Release();
  ps->Release();
  t->Release();
}

TEST_F(PrimitiveTest, LinesAreClippedToTheViewVolumeAndTheTarget) {
  // Identity transforms: clip space is the position itself; x -1..1 spans the 16 columns.
  device_->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  const ClipVertex across[] = {{-3, 0.5f, 0.5f, 0xFFFF0000}, {3, 0.5f, 0.5f, 0xFFFF0000}};
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_LINELIST, 1, across, sizeof(ClipVertex)), D3D_OK);
  const ClipVertex through_near[] = {{-1, -0.5f, -0.5f, 0xFF00FF00}, {1, -0.5f, 0.5f, 0xFF00FF00}};
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_LINELIST, 1, through_near, sizeof(ClipVertex)), D3D_OK);
  const auto p = Read();
  for (int x = 0; x < 16; ++x) {
    SCOPED_TRACE(x);
    EXPECT_EQ(p[4 * 16 + x], 0xFFFF0000u) << "a line past both sides lights the whole row";
    // z runs from -0.5 to 0.5: the half before the near plane (z < 0) is cut away.
    EXPECT_EQ(p[12 * 16 + x], x < 8 ? 0xFF000000u : 0xFF00FF00u);
  }
}

struct PointCase {
  const char *name;
  float x, y, size;
  const char *expected;  // the top-left 8 x 8
};

TEST_F(PrimitiveTest, PointsCoverTheSquareOfTheirSizeByTheTopLeftRule) {
  const PointCase cases[] = {
      {"size 1 on a pixel centre", 3, 3, 1.0f,
       "........\n........\n........\n...#....\n........\n........\n........\n........\n"},
      {"size 1 on a pixel corner: the pixel on its top left corner", 3.5f, 3.5f, 1.0f,
       "........\n........\n........\n...#....\n........\n........\n........\n........\n"},
      {"size 4: two pixels either side, the right and bottom edges out", 4, 4, 4.0f,
       "........\n........\n..####..\n..####..\n..####..\n..####..\n........\n........\n"},
      {"size 3 on a centre", 4, 4, 3.0f,
       "........\n........\n........\n...###..\n...###..\n...###..\n........\n........\n"},
      {"size 2 on a corner", 3.5f, 3.5f, 2.0f,
       "........\n........\n........\n...##...\n...##...\n........\n........\n........\n"},
      {"partly off the target: the part inside", 0, 0, 4.0f,
       "##......\n##......\n........\n........\n........\n........\n........\n........\n"},
  };
  Additive();
  for (const PointCase &c : cases) {
    SCOPED_TRACE(c.name);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    device_->SetRenderState(D3DRS_POINTSIZE, bits_of(c.size));
    Draw(D3DPT_POINTLIST, {At(c.x, c.y)});
    EXPECT_EQ(Drawn(), c.expected);
  }
}

struct SizedVertex {
  float x, y, z, rhw, size;
  D3DCOLOR c;
};

// The size: the vertex's when it has one, else the state's; then held within
// POINTSIZE_MIN and POINTSIZE_MAX.
TEST_F(PrimitiveTest, PointSizeFromTheVertexOrTheStateWithinTheBounds) {
  struct {
    const char *name;
    bool per_vertex;
    float vertex, state, min, max;
    int width;
  } cases[] = {
      {"the state's size", false, 0, 3, 1, 64, 3},
      {"the vertex's size over the state's", true, 5, 3, 1, 64, 5},
      {"below POINTSIZE_MIN", false, 0, 1, 4, 64, 4},
      {"above POINTSIZE_MAX", true, 12, 1, 1, 6, 6},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    device_->SetRenderState(D3DRS_POINTSIZE, bits_of(c.state));
    device_->SetRenderState(D3DRS_POINTSIZE_MIN, bits_of(c.min));
    device_->SetRenderState(D3DRS_POINTSIZE_MAX, bits_of(c.max));
    if (c.per_vertex) {
      const SizedVertex v = {8, 8, 0.5f, 1, c.vertex, 0xFFFFFFFF};
      device_->SetFVF(D3DFVF_XYZRHW | D3DFVF_PSIZE | D3DFVF_DIFFUSE);
      ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &v, sizeof v), D3D_OK);
    } else {
      Draw(D3DPT_POINTLIST, {At(8, 8, 0xFFFFFFFF)});
    }
    const auto p = Read();
    int lit = 0;
    for (int x = 0; x < 16; ++x) lit += p[8 * 16 + x] != 0xFF000000;
    EXPECT_EQ(lit, c.width);
  }
}

// A vertex shader's size for the point: oPts of vs_2_0, an output declared
// PSIZE in vs_3_0; without one the state's.
TEST_F(PrimitiveTest, PointSizeFromTheVertexShader) {
  const DWORD vs20[] = {
      0xFFFE0200,                                                          // vs_2_0
      0x05000051, 0xA00F0000, 0x40A00000, 0x3F800000, 0x3F800000, 0x3F800000,  // def c0, 5, 1, 1, 1
      0x0200001F, 0x80000000, 0x900F0000,                                  // dcl_position v0
      0x02000001, 0xC00F0000, 0x90E40000,                                  // mov oPos, v0
      0x02000001, 0xC0010002, 0xA0000000,                                  // mov oPts.x, c0.x
      0x02000001, 0xD00F0000, 0xA0550000,                                  // mov oD0, c0.y
      0x0000FFFF};
  const DWORD vs30[] = {
      0xFFFE0300,                                                          // vs_3_0
      0x05000051, 0xA00F0000, 0x40400000, 0x3F800000, 0x3F800000, 0x3F800000,  // def c0, 3, 1, 1, 1
      0x0200001F, 0x80000000, 0x900F0000,                                  // dcl_position v0
      0x0200001F, 0x80000000, 0xE00F0000,                                  // dcl_position o0
      0x0200001F, 0x80000004, 0xE0010001,                                  // dcl_psize o1.x
      0x0200001F, 0x8000000A, 0xE00F0002,                                  // dcl_color o2
      0x02000001, 0xE00F0000, 0x90E40000,                                  // mov o0, v0
      0x02000001, 0xE0010001, 0xA0000000,                                  // mov o1.x, c0.x
      0x02000001, 0xE00F0002, 0xA0550000,                                  // mov o2, c0.y
      0x0000FFFF};
  const DWORD vs30_no_size[] = {
      0xFFFE0300,                                                          // vs_3_0
      0x05000051, 0xA00F0000, 0x40400000, 0x3F800000, 0x3F800000, 0x3F800000,  // def c0, 3, 1, 1, 1
      0x0200001F, 0x80000000, 0x900F0000,                                  // dcl_position v0
      0x0200001F, 0x80000000, 0xE00F0000,                                  // dcl_position o0
      0x0200001F, 0x8000000A, 0xE00F0002,                                  // dcl_color o2
      0x02000001, 0xE00F0000, 0x90E40000,                                  // mov o0, v0
      0x02000001, 0xE00F0002, 0xA0550000,                                  // mov o2, c0.y
      0x0000FFFF};
  struct {
    const char *name;
    const DWORD *code;
    int width;
  } cases[] = {{"oPts", vs20, 5}, {"PSIZE output", vs30, 3}, {"no size output: D3DRS_POINTSIZE", vs30_no_size, 2}};
  device_->SetRenderState(D3DRS_POINTSIZE, bits_of(2.0f));
  device_->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  const ClipVertex v = {0, 0, 0.5f, 0xFF000000};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    IDirect3DVertexShader9 *vs = nullptr;
    ASSERT_EQ(device_->CreateVertexShader(c.code, &vs), D3D_OK);
    device_->SetVertexShader(vs);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &v, sizeof v), D3D_OK);
    device_->SetVertexShader(nullptr);
    vs->Release();
    const auto p = Read();
    int lit = 0;
    for (int x = 0; x < 16; ++x) lit += p[8 * 16 + x] != 0xFF000000;
    EXPECT_EQ(lit, c.width);
  }
}

// POINTSCALEENABLE: size on screen = viewport height * size * sqrt(1 / (A + B d + C d^2)),
// d the distance from the eye in camera space.
TEST_F(PrimitiveTest, PointScaleByDistanceFromTheEye) {
  struct {
    float size, a, b, c;
    int width;
  } cases[] = {
      {0.125f, 0, 0, 1, 4},     // 16 * 0.125 / 0.5
      {0.375f, 1, 0, 0, 6},     // 16 * 0.375
      {0.25f, 0, 2, 0, 4},      // 16 * 0.25 / sqrt(2 * 0.5)
      {10.0f, 0, 0, 1, 64},     // within POINTSIZE_MAX
  };
  device_->SetRenderState(D3DRS_POINTSCALEENABLE, TRUE);
  device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);  // the depth surface is smaller than the target
  device_->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  const ClipVertex v = {0, 0, 0.5f, 0xFFFFFFFF};  // the eye at the origin: d = 0.5
  for (const auto &c : cases) {
    SCOPED_TRACE(c.width);
    // A viewport of 16 rows within a 128-pixel target, so that a 64-pixel point shows whole.
    IDirect3DSurface9 *target = nullptr;
    ASSERT_EQ(device_->CreateRenderTarget(128, 128, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr),
              D3D_OK);
    device_->SetRenderTarget(0, target);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    const D3DVIEWPORT9 vp = {0, 56, 128, 16, 0, 1};
    device_->SetViewport(&vp);
    device_->SetRenderState(D3DRS_POINTSIZE, bits_of(c.size));
    device_->SetRenderState(D3DRS_POINTSCALE_A, bits_of(c.a));
    device_->SetRenderState(D3DRS_POINTSCALE_B, bits_of(c.b));
    device_->SetRenderState(D3DRS_POINTSCALE_C, bits_of(c.c));
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &v, sizeof v), D3D_OK);
    const auto p = Read(target);
    int lit = 0;
    for (int x = 0; x < 128; ++x) lit += p[64 * 128 + x] != 0xFF000000;
    EXPECT_EQ(lit, c.width);
    IDirect3DSurface9 *back = nullptr;
    device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    device_->SetRenderTarget(0, back);
    back->Release();
    target->Release();
  }
}

// A sprite's texture coordinates run from (0, 0) at its top left to (1, 1) at
// its bottom right: a 4-pixel sprite shows each texel of a 2x2 texture in its
// own corner; without sprites the vertex's coordinates hold all over.
TEST_F(PrimitiveTest, PointSpritesSpanTheTextureForFixedFunctionAndPixelShaders) {
  const std::vector<D3DCOLOR> texels = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  IDirect3DTexture9 *t = MakeTexture(2, 2, texels);
  IDirect3DPixelShader9 *ps = nullptr;
  ASSERT_EQ(device_->CreatePixelShader(kTexturePs, &ps), D3D_OK);
  device_->SetTexture(0, t);
  device_->SetRenderState(D3DRS_POINTSIZE, bits_of(4.0f));
  for (bool shader : {false, true}) {
    for (bool sprite : {true, false}) {
      SCOPED_TRACE(std::string(shader ? "ps_3_0" : "fixed function") + (sprite ? ", sprite" : ", no sprite"));
      device_->SetPixelShader(shader ? ps : nullptr);
      device_->SetRenderState(D3DRS_POINTSPRITEENABLE, sprite);
      device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
      Draw(D3DPT_POINTLIST, {{8, 8, 0.5f, 1, 0xFFFFFFFF, 0.75f, 0.25f}});
      for (int y = 6; y < 10; ++y)
        for (int x = 6; x < 10; ++x) {
          const D3DCOLOR want = sprite ? texels[(y >= 8 ? 2 : 0) + (x >= 8 ? 1 : 0)] : texels[1];
          EXPECT_EQ(Pixel(x, y), want) << x << "," << y;
        }
      EXPECT_EQ(Pixel(5, 8), 0xFF000000u);
      EXPECT_EQ(Pixel(10, 8), 0xFF000000u);
    }
  }
  device_->SetPixelShader(nullptr);
  device_->SetTexture(0, nullptr);
  ps->Release();
  t->Release();
}

// Points are clipped by their centre: in front of the near plane nothing is
// drawn; a centre off the viewport's side still draws the part inside.
TEST_F(PrimitiveTest, PointsAreClippedByTheirCentre) {
  device_->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  device_->SetRenderState(D3DRS_POINTSIZE, bits_of(6.0f));
  const ClipVertex before_near = {0, 0, -0.1f, 0xFFFFFFFF};
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &before_near, sizeof before_near), D3D_OK);
  EXPECT_EQ(Pixel(8, 8), 0xFF000000u);
  const ClipVertex past_left = {-1.125f, 0, 0.5f, 0xFFFFFFFF};  // centre at x = -1
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &past_left, sizeof past_left), D3D_OK);
  EXPECT_EQ(Pixel(0, 8), 0xFFFFFFFFu);
  EXPECT_EQ(Pixel(1, 8), 0xFFFFFFFFu);
  EXPECT_EQ(Pixel(2, 8), 0xFF000000u);
}

TEST_F(PrimitiveTest, FillModesDrawEdgesOrVerticesOfTrianglesThatCullingKeeps) {
  // One clockwise triangle.
  const std::vector<ScreenVertex> tri = {At(1, 1), At(6, 1), At(1, 6)};
  struct {
    const char *name;
    DWORD fill, cull;
    const char *expected;
  } cases[] = {
      {"wireframe: each edge a line, each corner lit once", D3DFILL_WIREFRAME, D3DCULL_CCW,
       "........\n.######.\n.#...#..\n.#..#...\n.#.#....\n.##.....\n.#......\n........\n"},
      {"wireframe, culled", D3DFILL_WIREFRAME, D3DCULL_CW,
       "........\n........\n........\n........\n........\n........\n........\n........\n"},
      {"points at the vertices", D3DFILL_POINT, D3DCULL_NONE,
       "........\n.#....#.\n........\n........\n........\n........\n.#......\n........\n"},
      {"solid", D3DFILL_SOLID, D3DCULL_NONE,
       "........\n.#####..\n.####...\n.###....\n.##.....\n.#......\n........\n........\n"},
  };
  Additive();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    device_->SetRenderState(D3DRS_FILLMODE, c.fill);
    device_->SetRenderState(D3DRS_CULLMODE, c.cull);
    Draw(D3DPT_TRIANGLELIST, tri);
    EXPECT_EQ(Drawn(), c.expected);
  }
  device_->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
}

// A user clip plane keeps what lies where q . p >= 0: p in world space for
// fixed function, in clip space for a vertex shader. Here x -1..1 and y 1..-1
// of clip space span the 16 x 16 target.
TEST_F(PrimitiveTest, ClipPlanesCutAtTheirPlaneInWorldOrClipSpace) {
  const ClipVertex quad[] = {{-1, 1, 0.5f, 0xFFFFFFFF}, {1, 1, 0.5f, 0xFFFFFFFF}, {-1, -1, 0.5f, 0xFFFFFFFF},
                             {1, -1, 0.5f, 0xFFFFFFFF}};
  struct {
    const char *name;
    float plane[4];
    DWORD enable;
    float view_x;  // the view's translation along x
    bool shader;
    int first_x, last_x, first_y, last_y;  // the pixels left
  } cases[] = {
      {"x >= 1/16: from the pixel whose centre is past 8.5", {1, 0, 0, -0.0625f}, 1, 0, false, 9, 15, 0, 15},
      {"a plane not enabled clips nothing", {1, 0, 0, -0.0625f}, 2, 0, false, 0, 15, 0, 15},
      {"world space: the view moves the cut", {1, 0, 0, 0}, 1, 0.5f, false, 12, 15, 0, 15},
      {"clip space under a vertex shader: y >= 0 keeps the upper half", {0, 1, 0, 0}, 1, 0, true, 0, 15, 0, 7},
  };
  IDirect3DVertexShader9 *vs = nullptr;
  ASSERT_EQ(device_->CreateVertexShader(kPassVs, &vs), D3D_OK);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    D3DMATRIX view = {};
    view._11 = view._22 = view._33 = view._44 = 1;
    view._41 = c.view_x;
    device_->SetTransform(D3DTS_VIEW, &view);
    ASSERT_EQ(device_->SetClipPlane(c.enable == 1 ? 0 : 1, c.plane), D3D_OK);
    device_->SetRenderState(D3DRS_CLIPPLANEENABLE, c.enable == 1 ? 1 : 0);
    device_->SetVertexShader(c.shader ? vs : nullptr);
    device_->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    // The same quad under the shader: position and colour as texture coordinate 0 are not read.
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]), D3D_OK);
    const auto p = Read();
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const bool kept = x >= c.first_x && x <= c.last_x && y >= c.first_y && y <= c.last_y;
        EXPECT_EQ(p[size_t(y) * 16 + x] != 0xFF000000, kept) << x << "," << y;
      }
  }
  device_->SetVertexShader(nullptr);
  device_->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
  vs->Release();
}

// Lines are cut where they cross a plane; points go whole or not at all by their centre.
TEST_F(PrimitiveTest, ClipPlanesCutLinesAndDropPointsByTheirCentre) {
  const float plane[4] = {1, 0, 0, -0.0625f};  // x >= 1/16: screen x >= 8.5
  device_->SetClipPlane(0, plane);
  device_->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
  device_->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  const ClipVertex line[] = {{-1, 0.5f, 0.5f, 0xFFFFFFFF}, {1, 0.5f, 0.5f, 0xFFFFFFFF}};
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_LINELIST, 1, line, sizeof line[0]), D3D_OK);
  device_->SetRenderState(D3DRS_POINTSIZE, bits_of(4.0f));
  const ClipVertex points[] = {{0.0f, -0.5f, 0.5f, 0xFFFFFFFF}, {0.125f, -0.5f, 0.5f, 0xFFFFFFFF}};  // x 8 and 9
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_POINTLIST, 2, points, sizeof points[0]), D3D_OK);
  device_->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
  const auto p = Read();
  for (int x = 0; x < 16; ++x) EXPECT_EQ(p[4 * 16 + x] != 0xFF000000, x >= 9) << x;
  // The point at x 9 is drawn whole (pixels 7..10), the one at 8 not at all.
  for (int x = 0; x < 16; ++x) EXPECT_EQ(p[12 * 16 + x] != 0xFF000000, x >= 7 && x <= 10) << x;
}

TEST_F(PrimitiveTest, AnUnknownPrimitiveTypeIsRefused) {
  const ScreenVertex v[3] = {At(0, 0), At(1, 0), At(0, 1)};
  device_->SetFVF(kScreenFvf);
  EXPECT_EQ(device_->DrawPrimitiveUP(D3DPRIMITIVETYPE(7), 1, v, sizeof v[0]), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->DrawPrimitiveUP(D3DPRIMITIVETYPE(0), 1, v, sizeof v[0]), D3DERR_INVALIDCALL);
}

TEST_F(PrimitiveTest, CapsClaimPointsAsLargeAsTheyAreDrawn) {
  D3DCAPS9 caps;
  ASSERT_EQ(device_->GetDeviceCaps(&caps), D3D_OK);
  ASSERT_GE(caps.MaxPointSize, 64.0f);
  device_->SetRenderState(D3DRS_POINTSIZE_MAX, bits_of(caps.MaxPointSize * 2));
  device_->SetRenderState(D3DRS_POINTSIZE, bits_of(caps.MaxPointSize * 2));
  Draw(D3DPT_POINTLIST, {At(8, 8, 0xFFFFFFFF)});
  EXPECT_EQ(Pixel(0, 0), 0xFFFFFFFFu) << "a point as large as the caps allow covers the target";
}

}  // namespace
