// Cube and volume textures: the face a direction reads, the faces' and the
// slices' addressing and filtering, their mip levels, and the resources.
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "../shader/asm.h"
#include "d3d9/sampler.h"
#include "executor.h"
#include "fixture.h"

namespace {

using mg::d3d9::cube_face;
using namespace tok;

// The face is the major axis's, z before y before x on a tie; (u, v) on the
// face is ((sc / |ma|) + 1) / 2, ((tc / |ma|) + 1) / 2 with the faces' sc, tc.
TEST(CubeFace, TheMajorAxisPicksTheFaceAndTheOtherTwoPlaceThePoint) {
  struct Case {
    const char *rule;
    float x, y, z;
    unsigned face;
    float u, v;
  } cases[] = {
      {"+x: sc -z, tc -y", 1, 0.5f, 0.25f, D3DCUBEMAP_FACE_POSITIVE_X, 0.375f, 0.25f},
      {"-x: sc z, tc -y", -2, -1, 1, D3DCUBEMAP_FACE_NEGATIVE_X, 0.75f, 0.75f},
      {"+y: sc x, tc z", 0.5f, 1, 0.5f, D3DCUBEMAP_FACE_POSITIVE_Y, 0.75f, 0.75f},
      {"-y: sc x, tc -z", -0.5f, -1, 0.5f, D3DCUBEMAP_FACE_NEGATIVE_Y, 0.25f, 0.25f},
      {"+z: sc x, tc -y", 0.5f, 0.5f, 1, D3DCUBEMAP_FACE_POSITIVE_Z, 0.75f, 0.25f},
      {"-z: sc -x, tc -y", 0.5f, -0.5f, -1, D3DCUBEMAP_FACE_NEGATIVE_Z, 0.25f, 0.75f},
      {"the length does not matter", 0, 0, 8, D3DCUBEMAP_FACE_POSITIVE_Z, 0.5f, 0.5f},
      {"a tie of x, y and z is z's", 1, 1, 1, D3DCUBEMAP_FACE_POSITIVE_Z, 1.0f, 0.0f},
      {"a tie of x and y is y's", -1, -1, 0, D3DCUBEMAP_FACE_NEGATIVE_Y, 0.0f, 0.5f},
      {"the zero vector reads the middle of +z", 0, 0, 0, D3DCUBEMAP_FACE_POSITIVE_Z, 0.5f, 0.5f},
  };
  for (const Case &c : cases) {
    const mg::d3d9::CubeFace f = cube_face(c.x, c.y, c.z);
    EXPECT_EQ(f.face, c.face) << c.rule;
    EXPECT_FLOAT_EQ(f.u, c.u) << c.rule;
    EXPECT_FLOAT_EQ(f.v, c.v) << c.rule;
  }
}

// Infinite and undefined directions still read a point of a face.
TEST(CubeFace, NoNumberLeavesTheFaces) {
  const float inf = INFINITY, nan = NAN;
  const float cases[][3] = {{nan, 0, 0}, {0, nan, 1}, {inf, 0, 0}, {inf, inf, inf}, {-inf, 1, 2}, {1e-40f, 0, 0}};
  for (const auto &c : cases) {
    const mg::d3d9::CubeFace f = cube_face(c[0], c[1], c[2]);
    EXPECT_LT(f.face, 6u);
    EXPECT_TRUE(f.u >= 0 && f.u <= 1 && f.v >= 0 && f.v <= 1) << c[0] << " " << c[1] << " " << c[2];
  }
}

// A colour per face, level and texel: face 0..5 in the red byte's high bits,
// so that every face, level and texel reads differently.
D3DCOLOR FaceTexel(unsigned face, unsigned level, unsigned x, unsigned y) {
  return 0xFF000000u | (face * 40 + 20) << 16 | (level * 100 + 20) << 8 | (y * 4 + x) * 16;
}

// Slice z of a volume level, red slices before blue ones.
D3DCOLOR SliceTexel(unsigned level, unsigned x, unsigned y, unsigned z) {
  return 0xFF000000u | (z == 0 ? 0xFF0000u : 0x0000FFu) | (level * 100 + 20) << 8 | 0 * (x + y);
}

// Four 4-component texture coordinate sets per vertex.
using Coord = std::array<float, 4>;
struct CoordVertex {
  float x, y, z, rhw;
  Coord t[4];
};

class CubeVolumeTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  }

  IDirect3DCubeTexture9 *MakeCube(UINT edge, UINT levels,
                                  const std::function<D3DCOLOR(unsigned, unsigned, unsigned, unsigned)> &texel,
                                  DWORD usage = 0, D3DPOOL pool = D3DPOOL_MANAGED) {
    IDirect3DCubeTexture9 *t = nullptr;
    EXPECT_EQ(device_->CreateCubeTexture(edge, levels, usage, D3DFMT_A8R8G8B8, pool, &t, nullptr), D3D_OK);
    if (!t || pool == D3DPOOL_DEFAULT) return t;
    for (unsigned face = 0; face < 6; ++face)
      for (UINT l = 0; l < t->GetLevelCount(); ++l) {
        D3DLOCKED_RECT r;
        EXPECT_EQ(t->LockRect(D3DCUBEMAP_FACES(face), l, &r, nullptr, 0), D3D_OK);
        const UINT e = std::max(1u, edge >> l);
        for (UINT y = 0; y < e; ++y)
          for (UINT x = 0; x < e; ++x)
            reinterpret_cast<D3DCOLOR *>(static_cast<BYTE *>(r.pBits) + y * r.Pitch)[x] = texel(face, l, x, y);
        t->UnlockRect(D3DCUBEMAP_FACES(face), l);
      }
    return t;
  }

  IDirect3DVolumeTexture9 *MakeVolume(UINT w, UINT h, UINT d, UINT levels,
                                      const std::function<D3DCOLOR(unsigned, unsigned, unsigned, unsigned)> &texel,
                                      D3DPOOL pool = D3DPOOL_MANAGED) {
    IDirect3DVolumeTexture9 *t = nullptr;
    EXPECT_EQ(device_->CreateVolumeTexture(w, h, d, levels, 0, D3DFMT_A8R8G8B8, pool, &t, nullptr), D3D_OK);
    if (!t) return t;
    for (UINT l = 0; l < t->GetLevelCount(); ++l) {
      D3DLOCKED_BOX b;
      EXPECT_EQ(t->LockBox(l, &b, nullptr, 0), D3D_OK);
      D3DVOLUME_DESC desc;
      t->GetLevelDesc(l, &desc);
      for (UINT z = 0; z < desc.Depth; ++z)
        for (UINT y = 0; y < desc.Height; ++y)
          for (UINT x = 0; x < desc.Width; ++x)
            reinterpret_cast<D3DCOLOR *>(static_cast<BYTE *>(b.pBits) + z * b.SlicePitch + y * b.RowPitch)[x] =
                texel(l, x, y, z);
      t->UnlockBox(l);
    }
    return t;
  }

  // A quad over the target whose sets all hold `coords` at every corner; the
  // pixel at its middle.
  D3DCOLOR DrawCoords(const std::vector<Coord> &coords) {
    const float w = float(width_), h = float(height_);
    CoordVertex quad[4] = {{-0.5f, -0.5f, 0.5f, 1, {}}, {w - 0.5f, -0.5f, 0.5f, 1, {}},
                           {-0.5f, h - 0.5f, 0.5f, 1, {}}, {w - 0.5f, h - 0.5f, 0.5f, 1, {}}};
    for (CoordVertex &v : quad)
      for (size_t i = 0; i < coords.size(); ++i) v.t[i] = coords[i];
    DWORD fvf = D3DFVF_XYZRHW | D3DFVF_TEX4;
    for (unsigned i = 0; i < 4; ++i) fvf |= D3DFVF_TEXCOORDSIZE4(i);
    device_->SetFVF(fvf);
    EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(CoordVertex)), D3D_OK);
    return Pixel(7, 7);
  }
  D3DCOLOR DrawDirection(float x, float y, float z) { return DrawCoords({{x, y, z}}); }

  // World, view and projection that leave positions as they are.
  void IdentityTransforms() {
    D3DMATRIX identity = {};
    for (int i = 0; i < 4; ++i) identity.m[i][i] = 1;
    for (D3DTRANSFORMSTATETYPE t : {D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION}) device_->SetTransform(t, &identity);
  }

  IDirect3DPixelShader9 *Shader(const std::vector<uint32_t> &tokens) {
    IDirect3DPixelShader9 *ps = nullptr;
    EXPECT_EQ(device_->CreatePixelShader(reinterpret_cast<const DWORD *>(tokens.data()), &ps), D3D_OK);
    return ps;
  }
};

// Each face is read by the directions whose major axis is its own; on the
// face, (u, v) follow the face's sc and tc (2x2 texels: 0 1 / 2 3).
TEST_F(CubeVolumeTest, EachFaceIsReadByItsMajorAxisAndItsTexelsLieAsTheFaceDoes) {
  struct Case {
    const char *rule;
    float x, y, z;
    unsigned face, texel;
  } cases[] = {
      {"+x, sc -z tc -y: top right", 1, 0.5f, -0.5f, 0, 1},
      {"-x, sc z tc -y: bottom left", -1, -0.5f, -0.5f, 1, 2},
      {"+y, sc x tc z: bottom right", 0.5f, 1, 0.5f, 2, 3},
      {"-y, sc x tc -z: top left", -0.5f, -1, 0.5f, 3, 0},
      {"+z, sc x tc -y: top right", 0.5f, 0.5f, 1, 4, 1},
      {"-z, sc -x tc -y: bottom right", -0.5f, -0.5f, -1, 5, 3},
      {"z wins a three-way tie", 0.9f, 0.9f, 0.9f, 4, 1},
  };
  IDirect3DCubeTexture9 *cube = MakeCube(2, 1, FaceTexel);
  ASSERT_NE(cube, nullptr);
  device_->SetTexture(0, cube);
  for (const Case &c : cases) {
    const unsigned x = c.texel & 1, y = c.texel >> 1;
    EXPECT_EQ(DrawDirection(c.x, c.y, c.z), FaceTexel(c.face, 0, x, y)) << c.rule;
  }
  device_->SetTexture(0, nullptr);
  cube->Release();
}

// The taps of a linear filter stay on the face, whatever ADDRESSU and V say:
// at the face's right edge only its right column counts.
TEST_F(CubeVolumeTest, FacesAreClampedAtTheirEdgesWhateverTheAddressModes) {
  IDirect3DCubeTexture9 *cube = MakeCube(2, 1, [](unsigned face, unsigned, unsigned x, unsigned) {
    return x ? 0xFF00FF00u : 0xFFFF0000u;
  });
  ASSERT_NE(cube, nullptr);
  device_->SetTexture(0, cube);
  device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  device_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  for (DWORD mode : {D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR, D3DTADDRESS_BORDER, D3DTADDRESS_CLAMP}) {
    device_->SetSamplerState(0, D3DSAMP_ADDRESSU, mode);
    device_->SetSamplerState(0, D3DSAMP_ADDRESSV, mode);
    device_->SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0xFF0000FF);
    EXPECT_EQ(DrawDirection(0.99f, 0, 1), 0xFF00FF00u) << "address mode " << mode;  // +z, u = 0.995
    ExpectColorNear(DrawDirection(0, 0, 1), 0xFF808000u, 1);  // the middle: both columns, half each
  }
  device_->SetTexture(0, nullptr);
  cube->Release();
}

// Cube and volume levels: the level the sampler starts at (MAXMIPLEVEL with a
// mip filter, SetLOD) is read.
TEST_F(CubeVolumeTest, MipLevelsOfCubesAndVolumesAreRead) {
  IDirect3DCubeTexture9 *cube = MakeCube(4, 0, FaceTexel);
  IDirect3DVolumeTexture9 *volume = MakeVolume(4, 4, 4, 0, SliceTexel);
  ASSERT_NE(cube, nullptr);
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(cube->GetLevelCount(), 3u);
  EXPECT_EQ(volume->GetLevelCount(), 3u);
  device_->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
  // (-1, 0.01, 0.01) reads (u, v) = (0.505, 0.495) of -x: texel (2, 1), (1, 0), (0, 0) by level.
  const unsigned texel_x[] = {2, 1, 0}, texel_y[] = {1, 0, 0};
  for (DWORD level : {0u, 1u, 2u}) {
    device_->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, level);
    device_->SetTexture(0, cube);
    EXPECT_EQ(DrawDirection(-1, 0.01f, 0.01f), FaceTexel(1, level, texel_x[level], texel_y[level]))
        << "cube level " << level;
    device_->SetTexture(0, volume);
    EXPECT_EQ(DrawDirection(0.1f, 0.1f, 0.1f), SliceTexel(level, 0, 0, 0)) << "volume level " << level;
  }
  device_->SetTexture(0, nullptr);
  cube->Release();
  volume->Release();
}

// A volume's w: point sampling picks floor(w * D); the linear filter weighs
// the two slices about w * D - 0.5; ADDRESSW decides the slices beyond.
TEST_F(CubeVolumeTest, VolumeSlicesAreAddressedByWAndFilteredBetween) {
  struct Case {
    const char *rule;
    DWORD filter, address_w;
    float w;
    D3DCOLOR expected;
  } cases[] = {
      {"point: the first slice", D3DTEXF_POINT, D3DTADDRESS_CLAMP, 0.25f, 0xFFFF0000},
      {"point: the second slice", D3DTEXF_POINT, D3DTADDRESS_CLAMP, 0.75f, 0xFF0000FF},
      {"linear: half way between", D3DTEXF_LINEAR, D3DTADDRESS_CLAMP, 0.5f, 0xFF800080},
      {"linear: a quarter of the way", D3DTEXF_LINEAR, D3DTADDRESS_CLAMP, 0.375f, 0xFFBF0040},
      {"clamp: below the first slice, the first", D3DTEXF_LINEAR, D3DTADDRESS_CLAMP, 0.0f, 0xFFFF0000},
      {"wrap: below the first slice, the last", D3DTEXF_LINEAR, D3DTADDRESS_WRAP, 0.0f, 0xFF800080},
      {"wrap: past the end, the start again", D3DTEXF_POINT, D3DTADDRESS_WRAP, 1.25f, 0xFFFF0000},
      {"mirror: past the end, back again", D3DTEXF_POINT, D3DTADDRESS_MIRROR, 1.25f, 0xFF0000FF},
      {"border: past the end, the border colour", D3DTEXF_POINT, D3DTADDRESS_BORDER, 1.25f, 0xFF00FF00},
  };
  IDirect3DVolumeTexture9 *volume = MakeVolume(2, 2, 2, 1, [](unsigned, unsigned, unsigned, unsigned z) {
    return z ? 0xFF0000FFu : 0xFFFF0000u;
  });
  ASSERT_NE(volume, nullptr);
  device_->SetTexture(0, volume);
  device_->SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0xFF00FF00);
  for (const Case &c : cases) {
    device_->SetSamplerState(0, D3DSAMP_MAGFILTER, c.filter);
    device_->SetSamplerState(0, D3DSAMP_MINFILTER, c.filter);
    device_->SetSamplerState(0, D3DSAMP_ADDRESSW, c.address_w);
    SCOPED_TRACE(c.rule);
    ExpectColorNear(DrawDirection(0.5f, 0.5f, c.w), c.expected, 1);
  }
  device_->SetTexture(0, nullptr);
  volume->Release();
}

// ps_2_0 texld with dcl_cube, and ps_1_1's texm3x3tex, which reads the cube
// map along the 3x3 matrix of sets 1..3 times t0.
std::vector<uint32_t> CubePs20() {
  Asm a(false, 2, 0);
  a.dcl(0, 0, d(T, 0, 0x7));
  a.dcl_sampler(0, 3);  // cube
  a.op(TEX, {d(R, 0), s(T, 0), s(S, 0)});
  a.op(MOV, {d(OC, 0), s(R, 0)});
  return a.end();
}

// ps_1_1: t0 is set 0's coordinates, t3 what `last` (texm3x3tex, texm3x3spec
// or texm3x3vspec) reads along the matrix of sets 1..3 times t0; texm3x3spec's eye
// vector is c0 = (0, 0, 1).
std::vector<uint32_t> Texm3x3Ps11(unsigned last) {
  Asm a(false, 1, 1);
  if (last == D3DSIO_TEXM3x3SPEC) a.def(0, 0, 0, 1, 0);
  a.op(TEXCOORD, {d(T, 0)});
  a.op(D3DSIO_TEXM3x3PAD, {d(T, 1), s(T, 0)});
  a.op(D3DSIO_TEXM3x3PAD, {d(T, 2), s(T, 0)});
  if (last == D3DSIO_TEXM3x3SPEC) a.op(last, {d(T, 3), s(T, 0), s(C, 0)});
  else a.op(last, {d(T, 3), s(T, 0)});
  a.op(MOV, {d(R, 0), s(T, 3)});
  return a.end();
}

TEST_F(CubeVolumeTest, ShadersReadCubeMapsAlongTheirVectors) {
  struct Case {
    const char *rule;
    bool model1;
    std::vector<Coord> sets;
    unsigned face, texel;
  } cases[] = {
      {"ps_2_0 texld: +z", false, {{0.5f, 0.5f, 1}}, 4, 1},
      {"ps_2_0 texld: -y", false, {{-0.5f, -1, 0.5f}}, 3, 0},
      {"texm3x3tex, the identity: (1, 0.5, 0.25) on +x", true, {{1, 0.5f, 0.25f}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 0, 0},
      {"texm3x3tex, negated: -x", true, {{1, 0.5f, 0.25f}, {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}}, 1, 2},
      {"texm3x3tex, rows turned: (0.25, 1, 0.5) on +y", true, {{1, 0.5f, 0.25f}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, 2, 3},
  };
  IDirect3DCubeTexture9 *cube = MakeCube(2, 1, FaceTexel);
  ASSERT_NE(cube, nullptr);
  IDirect3DPixelShader9 *ps20 = Shader(CubePs20()), *ps11 = Shader(Texm3x3Ps11(D3DSIO_TEXM3x3TEX));
  ASSERT_TRUE(ps20 && ps11);
  device_->SetTexture(0, cube);
  device_->SetTexture(3, cube);
  for (bool native : {false, true}) {
    mg::shader::set_native(native);
    for (const Case &c : cases) {
      device_->SetPixelShader(c.model1 ? ps11 : ps20);
      EXPECT_EQ(DrawCoords(c.sets), FaceTexel(c.face, 0, c.texel & 1, c.texel >> 1)) << c.rule << (native ? " (native)" : "");
    }
  }
  mg::shader::set_native(true);
  device_->SetPixelShader(nullptr);
  device_->SetTexture(0, nullptr);
  device_->SetTexture(3, nullptr);
  ps20->Release();
  ps11->Release();
  cube->Release();
}

// ps_3_0: texldl of a sampler of the given type (3 cube, 4 volume) at v0.xyz
// and the level `level`.
std::vector<uint32_t> TexldlPs30(unsigned kind, float level) {
  Asm a(false, 3, 0);
  a.def(0, 0, 0, 0, level);
  a.dcl(5, 0, d(V, 0));
  a.dcl_sampler(0, kind);
  a.op(MOV, {d(R, 0, 0x7), s(V, 0)});
  a.op(MOV, {d(R, 0, 0x8), s(C, 0, WWWW)});
  a.op(TEXLDL, {d(R, 1), s(R, 0), s(S, 0)});
  a.op(MOV, {d(OC, 0), s(R, 1)});
  return a.end();
}

// ps_3_0 texldl with dcl_cube and dcl_volume: the level is coordinate w.
TEST_F(CubeVolumeTest, Ps30TexldlReadsTheLevelItsCoordinateNames) {
  IDirect3DCubeTexture9 *cube = MakeCube(4, 0, FaceTexel);
  IDirect3DVolumeTexture9 *volume = MakeVolume(4, 4, 4, 0, SliceTexel);
  IDirect3DVertexShader9 *vs = nullptr;
  ASSERT_EQ(device_->CreateVertexShader(kPassVs, &vs), D3D_OK);
  ASSERT_TRUE(cube && volume);
  device_->SetVertexShader(vs);
  device_->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
  struct V {
    float x, y, z, u, v, w;
  };
  for (bool native : {false, true}) {
    mg::shader::set_native(native);
    for (unsigned level = 0; level < 3; ++level)
      for (bool is_cube : {true, false}) {
        IDirect3DPixelShader9 *ps = Shader(TexldlPs30(is_cube ? 3 : 4, float(level)));
        ASSERT_NE(ps, nullptr);
        device_->SetPixelShader(ps);
        device_->SetTexture(0, is_cube ? static_cast<IDirect3DBaseTexture9 *>(cube) : volume);
        // +z at its top left texel; the volume's first slice.
        const float x = is_cube ? -0.9f : 0.1f, y = is_cube ? 0.9f : 0.1f, z = is_cube ? 1.0f : 0.1f;
        const V quad[] = {{-1, 1, 0.5f, x, y, z}, {1, 1, 0.5f, x, y, z}, {-1, -1, 0.5f, x, y, z}, {1, -1, 0.5f, x, y, z}};
        device_->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0));
        ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
        EXPECT_EQ(Pixel(7, 7), is_cube ? FaceTexel(4, level, 0, 0) : SliceTexel(level, 0, 0, 0))
            << (is_cube ? "cube" : "volume") << " level " << level << (native ? " (native)" : "");
        device_->SetPixelShader(nullptr);
        ps->Release();
      }
  }
  mg::shader::set_native(true);
  device_->SetVertexShader(nullptr);
  device_->SetTexture(0, nullptr);
  vs->Release();
  cube->Release();
  volume->Release();
}

// Fixed function: a cube map read by the camera-space normal or the
// reflection vector that D3DTSS_TCI_* makes. The eye looks down +z (no local
// viewer), so R = I - 2 (N.I) N.
TEST_F(CubeVolumeTest, GeneratedCoordinatesReadCubeMaps) {
  struct Case {
    const char *rule;
    DWORD generation;
    float nx, ny, nz;
    unsigned face;
  } cases[] = {
      {"the normal (1, 0, 0) reads +x", D3DTSS_TCI_CAMERASPACENORMAL, 1, 0, 0, 0},
      {"the normal (0, -1, 0) reads -y", D3DTSS_TCI_CAMERASPACENORMAL, 0, -1, 0, 3},
      {"facing the eye, the reflection goes back: -z", D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR, 0, 0, -1, 5},
      {"at a grazing normal the ray goes on: +z", D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR, 1, 0, 0, 4},
  };
  IDirect3DCubeTexture9 *cube = MakeCube(1, 1, FaceTexel);
  ASSERT_NE(cube, nullptr);
  device_->SetTexture(0, cube);
  IdentityTransforms();
  struct V {
    float x, y, z, nx, ny, nz;
  };
  device_->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
  for (const Case &c : cases) {
    device_->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, c.generation);
    const V quad[] = {{-1, 1, 0.5f, c.nx, c.ny, c.nz}, {1, 1, 0.5f, c.nx, c.ny, c.nz},
                      {-1, -1, 0.5f, c.nx, c.ny, c.nz}, {1, -1, 0.5f, c.nx, c.ny, c.nz}};
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
    EXPECT_EQ(Pixel(7, 7), FaceTexel(c.face, 0, 0, 0)) << c.rule;
  }
  device_->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  device_->SetTexture(0, nullptr);
  cube->Release();
}

// The faces are surfaces of the cube map: they share its count, name it as
// their container, and have its levels' sizes; a wrong face or level, or a
// side that is not a power of two, is refused.
TEST_F(CubeVolumeTest, CubeFacesAreSurfacesOfTheirTexture) {
  IDirect3DCubeTexture9 *cube = nullptr;
  ASSERT_EQ(device_->CreateCubeTexture(8, 0, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
  EXPECT_EQ(cube->GetType(), D3DRTYPE_CUBETEXTURE);
  EXPECT_EQ(cube->GetLevelCount(), 4u);
  D3DSURFACE_DESC desc;
  ASSERT_EQ(cube->GetLevelDesc(1, &desc), D3D_OK);
  EXPECT_EQ(desc.Width, 4u);
  EXPECT_EQ(desc.Height, 4u);
  EXPECT_EQ(desc.Type, D3DRTYPE_SURFACE);
  EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);
  IDirect3DSurface9 *face = nullptr;
  ASSERT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACE_NEGATIVE_Y, 2, &face), D3D_OK);
  ASSERT_EQ(face->GetDesc(&desc), D3D_OK);
  EXPECT_EQ(desc.Width, 2u);
  void *container = nullptr;
  ASSERT_EQ(face->GetContainer(IID_IDirect3DCubeTexture9, &container), D3D_OK);
  EXPECT_EQ(container, cube);
  EXPECT_EQ(cube->Release(), 2u);  // the container's reference and the face's
  EXPECT_EQ(face->Release(), 0u + 1u);
  IUnknown *as = nullptr;
  EXPECT_EQ(cube->QueryInterface(IID_IDirect3DBaseTexture9, reinterpret_cast<void **>(&as)), S_OK);
  EXPECT_EQ(as, static_cast<IUnknown *>(cube));
  as->Release();
  EXPECT_EQ(cube->QueryInterface(IID_IDirect3DTexture9, reinterpret_cast<void **>(&as)), E_NOINTERFACE);
  // Every face and level locks on its own.
  D3DLOCKED_RECT a, b;
  ASSERT_EQ(cube->LockRect(D3DCUBEMAP_FACE_POSITIVE_X, 0, &a, nullptr, 0), D3D_OK);
  ASSERT_EQ(cube->LockRect(D3DCUBEMAP_FACE_NEGATIVE_Z, 3, &b, nullptr, 0), D3D_OK);
  EXPECT_EQ(a.Pitch, 32);
  EXPECT_NE(a.pBits, b.pBits);
  EXPECT_EQ(cube->LockRect(D3DCUBEMAP_FACE_POSITIVE_X, 0, &a, nullptr, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(cube->UnlockRect(D3DCUBEMAP_FACE_POSITIVE_X, 0), D3D_OK);
  EXPECT_EQ(cube->UnlockRect(D3DCUBEMAP_FACE_NEGATIVE_Z, 3), D3D_OK);
  EXPECT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACES(6), 0, &face), D3DERR_INVALIDCALL);
  EXPECT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACE_POSITIVE_X, 4, &face), D3DERR_INVALIDCALL);
  EXPECT_EQ(cube->LockRect(D3DCUBEMAP_FACES(7), 0, &a, nullptr, 0), D3DERR_INVALIDCALL);
  const RECT outside = {0, 0, 9, 8};
  EXPECT_EQ(cube->AddDirtyRect(D3DCUBEMAP_FACE_POSITIVE_Y, &outside), D3DERR_INVALIDCALL);
  EXPECT_EQ(cube->Release(), 0u);
  IDirect3DCubeTexture9 *refused = nullptr;
  EXPECT_EQ(device_->CreateCubeTexture(6, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &refused, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->CreateCubeTexture(0, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &refused, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->CreateCubeTexture(8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &refused, nullptr),
            D3DERR_INVALIDCALL);
  // Six faces of 8192 x 8192 texels are 1.5 GB: more than one texture may hold.
  EXPECT_EQ(device_->CreateCubeTexture(8192, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &refused, nullptr),
            D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(refused, nullptr);
}

// A volume level locks as a box: rows of RowPitch bytes, slices of
// SlicePitch, pBits at the box's first texel.
TEST_F(CubeVolumeTest, VolumeLevelsLockAsBoxes) {
  IDirect3DVolumeTexture9 *volume = nullptr;
  ASSERT_EQ(device_->CreateVolumeTexture(8, 4, 2, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &volume, nullptr), D3D_OK);
  EXPECT_EQ(volume->GetType(), D3DRTYPE_VOLUMETEXTURE);
  EXPECT_EQ(volume->GetLevelCount(), 4u);
  struct Size {
    UINT w, h, d;
  } sizes[] = {{8, 4, 2}, {4, 2, 1}, {2, 1, 1}, {1, 1, 1}};
  for (UINT l = 0; l < 4; ++l) {
    D3DVOLUME_DESC desc;
    ASSERT_EQ(volume->GetLevelDesc(l, &desc), D3D_OK);
    EXPECT_EQ(desc.Type, D3DRTYPE_VOLUME);
    EXPECT_EQ(desc.Pool, D3DPOOL_SYSTEMMEM);
    EXPECT_EQ(desc.Width * 100 + desc.Height * 10 + desc.Depth, sizes[l].w * 100 + sizes[l].h * 10 + sizes[l].d)
        << "level " << l;
  }
  D3DLOCKED_BOX whole, part;
  ASSERT_EQ(volume->LockBox(0, &whole, nullptr, 0), D3D_OK);
  EXPECT_EQ(whole.RowPitch, 32);
  EXPECT_EQ(whole.SlicePitch, 128);
  EXPECT_EQ(volume->LockBox(0, &part, nullptr, 0), D3DERR_INVALIDCALL);  // already locked
  ASSERT_EQ(volume->UnlockBox(0), D3D_OK);
  const D3DBOX box = {3, 1, 5, 3, 1, 2};
  ASSERT_EQ(volume->LockBox(0, &part, &box, 0), D3D_OK);
  EXPECT_EQ(static_cast<BYTE *>(part.pBits) - static_cast<BYTE *>(whole.pBits), 1 * 128 + 1 * 32 + 3 * 4);
  *static_cast<D3DCOLOR *>(part.pBits) = 0xFF123456;
  ASSERT_EQ(volume->UnlockBox(0), D3D_OK);
  EXPECT_EQ(volume->UnlockBox(0), D3DERR_INVALIDCALL);
  IDirect3DVolume9 *level = nullptr;
  ASSERT_EQ(volume->GetVolumeLevel(0, &level), D3D_OK);
  D3DLOCKED_BOX again;
  ASSERT_EQ(level->LockBox(&again, nullptr, D3DLOCK_READONLY), D3D_OK);
  EXPECT_EQ(static_cast<D3DCOLOR *>(again.pBits)[(1 * 128 + 1 * 32 + 3 * 4) / 4], 0xFF123456u);
  level->UnlockBox();
  void *container = nullptr;
  ASSERT_EQ(level->GetContainer(IID_IDirect3DVolumeTexture9, &container), D3D_OK);
  EXPECT_EQ(container, volume);
  volume->Release();
  level->Release();
  const D3DBOX outside[] = {{0, 0, 9, 4, 0, 2}, {0, 0, 8, 4, 1, 1}, {0, 0, 8, 4, 0, 3}};
  for (const D3DBOX &b : outside) EXPECT_EQ(volume->LockBox(0, &part, &b, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(volume->AddDirtyBox(&outside[0]), D3DERR_INVALIDCALL);
  EXPECT_EQ(volume->GetVolumeLevel(4, &level), D3DERR_INVALIDCALL);
  EXPECT_EQ(volume->Release(), 0u);
  // 16-bit texels are two bytes each while locked.
  ASSERT_EQ(device_->CreateVolumeTexture(2, 2, 2, 1, 0, D3DFMT_V8U8, D3DPOOL_MANAGED, &volume, nullptr), D3D_OK);
  ASSERT_EQ(volume->LockBox(0, &whole, nullptr, 0), D3D_OK);
  EXPECT_EQ(whole.RowPitch, 4);
  EXPECT_EQ(whole.SlicePitch, 8);
  static_cast<uint16_t *>(whole.pBits)[7] = 0x817F;
  volume->UnlockBox(0);
  ASSERT_EQ(volume->LockBox(0, &whole, nullptr, D3DLOCK_READONLY), D3D_OK);
  EXPECT_EQ(static_cast<uint16_t *>(whole.pBits)[7], 0x817F);
  volume->UnlockBox(0);
  EXPECT_EQ(volume->Release(), 0u);
  IDirect3DVolumeTexture9 *refused = nullptr;
  EXPECT_EQ(device_->CreateVolumeTexture(6, 4, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &refused, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->CreateVolumeTexture(512, 4, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &refused, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->CreateVolumeTexture(4, 4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &refused, nullptr),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(refused, nullptr);
}

// UpdateTexture copies what is dirty, face by face and box by box: all of a
// new texture, then what locks and AddDirty* name, not what a
// NO_DIRTY_UPDATE lock wrote.
TEST_F(CubeVolumeTest, UpdateTextureCopiesTheDirtyRegionsOfFacesAndVolumes) {
  IDirect3DCubeTexture9 *from = MakeCube(2, 1, FaceTexel, 0, D3DPOOL_SYSTEMMEM), *to = nullptr;
  ASSERT_EQ(device_->CreateCubeTexture(2, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &to, nullptr), D3D_OK);
  ASSERT_EQ(device_->UpdateTexture(from, to), D3D_OK);
  auto texel = [](IDirect3DCubeTexture9 *t, unsigned face, unsigned x, unsigned y) {
    D3DLOCKED_RECT r;
    if (t->LockRect(D3DCUBEMAP_FACES(face), 0, &r, nullptr, D3DLOCK_READONLY) != D3D_OK) return 0u;
    const D3DCOLOR c = reinterpret_cast<const D3DCOLOR *>(static_cast<BYTE *>(r.pBits) + y * r.Pitch)[x];
    t->UnlockRect(D3DCUBEMAP_FACES(face), 0);
    return unsigned(c);
  };
  for (unsigned face = 0; face < 6; ++face) EXPECT_EQ(texel(to, face, 1, 1), FaceTexel(face, 0, 1, 1));
  auto write = [](IDirect3DCubeTexture9 *t, unsigned face, const RECT *rect, DWORD flags) {
    D3DLOCKED_RECT r;
    ASSERT_EQ(t->LockRect(D3DCUBEMAP_FACES(face), 0, &r, rect, flags), D3D_OK);
    *static_cast<D3DCOLOR *>(r.pBits) = 0xFFABCDEF;
    t->UnlockRect(D3DCUBEMAP_FACES(face), 0);
  };
  const RECT corner = {1, 0, 2, 1};
  write(from, 3, &corner, 0);
  write(from, 1, &corner, D3DLOCK_NO_DIRTY_UPDATE);
  write(from, 5, nullptr, D3DLOCK_NO_DIRTY_UPDATE);
  ASSERT_EQ(from->AddDirtyRect(D3DCUBEMAP_FACE_NEGATIVE_Z, nullptr), D3D_OK);
  ASSERT_EQ(device_->UpdateTexture(from, to), D3D_OK);
  EXPECT_EQ(texel(to, 3, 1, 0), 0xFFABCDEFu) << "a locked rectangle";
  EXPECT_EQ(texel(to, 1, 1, 0), FaceTexel(1, 0, 1, 0)) << "a lock without a dirty update";
  EXPECT_EQ(texel(to, 5, 0, 0), 0xFFABCDEFu) << "a face made dirty by AddDirtyRect";
  IDirect3DVolumeTexture9 *volume = MakeVolume(2, 2, 2, 1, SliceTexel, D3DPOOL_SYSTEMMEM), *volume_to = nullptr;
  ASSERT_EQ(device_->CreateVolumeTexture(2, 2, 2, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &volume_to, nullptr),
            D3D_OK);
  EXPECT_EQ(device_->UpdateTexture(volume, to), D3DERR_INVALIDCALL) << "textures of different types";
  ASSERT_EQ(device_->UpdateTexture(volume, volume_to), D3D_OK);
  D3DLOCKED_BOX b;
  ASSERT_EQ(volume_to->LockBox(0, &b, nullptr, D3DLOCK_READONLY), D3D_OK);
  EXPECT_EQ(*reinterpret_cast<const D3DCOLOR *>(static_cast<BYTE *>(b.pBits) + b.SlicePitch), SliceTexel(0, 0, 0, 1));
  volume_to->UnlockBox(0);
  volume->Release();
  volume_to->Release();
  from->Release();
  to->Release();
}

// A render-target cube map's faces are render targets: drawn to, cleared,
// filled and stretched to, and then sampled.
TEST_F(CubeVolumeTest, RenderTargetFacesAreDrawnToAndSampled) {
  IDirect3DCubeTexture9 *cube = nullptr;
  ASSERT_EQ(device_->CreateCubeTexture(16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &cube, nullptr),
            D3D_OK);
  IDirect3DSurface9 *back = nullptr, *face = nullptr;
  ASSERT_EQ(device_->GetRenderTarget(0, &back), D3D_OK);
  ASSERT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACE_POSITIVE_Y, 0, &face), D3D_OK);
  ASSERT_EQ(device_->SetRenderTarget(0, face), D3D_OK);
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1.0f, 0), D3D_OK);
  face->Release();
  ASSERT_EQ(device_->SetRenderTarget(0, back), D3D_OK);
  ASSERT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACE_NEGATIVE_X, 0, &face), D3D_OK);
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF405060, 1.0f, 0), D3D_OK);
  ASSERT_EQ(device_->StretchRect(back, nullptr, face, nullptr, D3DTEXF_NONE), D3D_OK);
  face->Release();
  ASSERT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACE_POSITIVE_Z, 0, &face), D3D_OK);
  ASSERT_EQ(device_->ColorFill(face, nullptr, 0xFF708090), D3D_OK);
  face->Release();
  device_->SetTexture(0, cube);
  EXPECT_EQ(DrawDirection(0, 1, 0), 0xFF102030u) << "cleared as a render target";
  EXPECT_EQ(DrawDirection(-1, 0, 0), 0xFF405060u) << "stretched to";
  EXPECT_EQ(DrawDirection(0, 0, 1), 0xFF708090u) << "filled";
  device_->SetTexture(0, nullptr);
  back->Release();
  cube->Release();
}

// The caps and CheckDeviceFormat say what creation then does.
TEST_F(CubeVolumeTest, CapsAndFormatChecksSayWhatCreationDoes) {
  D3DCAPS9 caps;
  ASSERT_EQ(device_->GetDeviceCaps(&caps), D3D_OK);
  const DWORD texture_caps = D3DPTEXTURECAPS_CUBEMAP | D3DPTEXTURECAPS_MIPCUBEMAP | D3DPTEXTURECAPS_CUBEMAP_POW2 |
                             D3DPTEXTURECAPS_VOLUMEMAP | D3DPTEXTURECAPS_MIPVOLUMEMAP | D3DPTEXTURECAPS_VOLUMEMAP_POW2;
  EXPECT_EQ(caps.TextureCaps & texture_caps, texture_caps);
  EXPECT_EQ(caps.MaxVolumeExtent, 256u);
  const DWORD filters = D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFLINEAR | D3DPTFILTERCAPS_MIPFLINEAR;
  EXPECT_EQ(caps.CubeTextureFilterCaps & filters, filters);
  EXPECT_EQ(caps.VolumeTextureFilterCaps & filters, filters);
  EXPECT_TRUE(caps.VolumeTextureAddressCaps & D3DPTADDRESSCAPS_BORDER);
  struct Case {
    D3DRESOURCETYPE type;
    DWORD usage;
    D3DFORMAT format;
    D3DPOOL pool;
  } cases[] = {
      {D3DRTYPE_CUBETEXTURE, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED},
      {D3DRTYPE_CUBETEXTURE, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT},
      {D3DRTYPE_CUBETEXTURE, 0, D3DFMT_Q8W8V8U8, D3DPOOL_MANAGED},
      {D3DRTYPE_CUBETEXTURE, 0, D3DFMT_D24S8, D3DPOOL_MANAGED},
      {D3DRTYPE_VOLUMETEXTURE, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED},
      {D3DRTYPE_VOLUMETEXTURE, 0, D3DFMT_V16U16, D3DPOOL_MANAGED},
      {D3DRTYPE_VOLUMETEXTURE, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT},
      {D3DRTYPE_VOLUMETEXTURE, 0, D3DFMT_D16, D3DPOOL_MANAGED},
  };
  for (const Case &c : cases) {
    const HRESULT says = d3d_->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_REF, D3DFMT_X8R8G8B8, c.usage, c.type, c.format);
    HRESULT made;
    if (c.type == D3DRTYPE_CUBETEXTURE) {
      IDirect3DCubeTexture9 *t = nullptr;
      made = device_->CreateCubeTexture(4, 1, c.usage, c.format, c.pool, &t, nullptr);
      if (t) t->Release();
    } else {
      IDirect3DVolumeTexture9 *t = nullptr;
      made = device_->CreateVolumeTexture(4, 4, 4, 1, c.usage, c.format, c.pool, &t, nullptr);
      if (t) t->Release();
    }
    EXPECT_EQ(says == D3D_OK, made == D3D_OK) << "type " << c.type << " usage " << c.usage << " format " << c.format;
  }
}

// A bound cube or volume texture is what GetTexture gives back.
TEST_F(CubeVolumeTest, GetTextureGivesTheBoundCubeOrVolume) {
  IDirect3DCubeTexture9 *cube = MakeCube(1, 1, FaceTexel);
  IDirect3DVolumeTexture9 *volume = MakeVolume(1, 1, 1, 1, SliceTexel);
  ASSERT_TRUE(cube && volume);
  device_->SetTexture(0, cube);
  device_->SetTexture(1, volume);
  IDirect3DBaseTexture9 *got = nullptr;
  ASSERT_EQ(device_->GetTexture(0, &got), D3D_OK);
  EXPECT_EQ(got, static_cast<IDirect3DBaseTexture9 *>(cube));
  got->Release();
  ASSERT_EQ(device_->GetTexture(1, &got), D3D_OK);
  EXPECT_EQ(got, static_cast<IDirect3DBaseTexture9 *>(volume));
  EXPECT_EQ(got->GetType(), D3DRTYPE_VOLUMETEXTURE);
  got->Release();
  EXPECT_EQ(cube->Release(), 0u);  // bound: it lives on the binding
  EXPECT_EQ(volume->Release(), 0u);
  device_->SetTexture(0, nullptr);
  device_->SetTexture(1, nullptr);
}

// The level of detail comes from the coordinates' derivatives: on a cube map
// those of (u, v) on the face, on a volume those of (u, v, w); texldb adds its
// bias and texldd takes the derivatives it is given. Across the 16 pixels u
// goes from 0 to 1, so a side of 64 texels is minified 4 times: level 2.
TEST_F(CubeVolumeTest, TheLevelOfDetailComesFromTheDerivatives) {
  enum Read { implicit, biased, gradient };
  struct Case {
    const char *rule;
    bool cube;
    UINT side;
    Read read;
    unsigned level;
  } cases[] = {
      {"cube, 64 texels over 16 pixels", true, 64, implicit, 2},
      {"cube, 32 texels", true, 32, implicit, 1},
      {"cube, 16 texels: magnified", true, 16, implicit, 0},
      {"cube, texldb: one level further", true, 64, biased, 3},
      {"cube, texldd: twice the derivative, one level further", true, 64, gradient, 3},
      {"volume, 64 texels over 16 pixels", false, 64, implicit, 2},
      {"volume, texldb", false, 32, biased, 2},
      {"volume, texldd", false, 32, gradient, 2},
  };
  auto program = [](bool cube, Read read) {
    Asm a(false, 3, 0);
    // c0.w: the bias; c1: the x derivative texldd is given (twice the quad's); c2: none in y.
    a.def(0, 0, 0, 0, 1);
    a.def(1, cube ? 0.25f : 0.125f, 0, 0, 0);
    a.def(2, 0, 0, 0, 0);
    a.dcl(5, 0, d(V, 0));
    a.dcl_sampler(0, cube ? 3 : 4);
    a.op(MOV, {d(R, 1, 0x7), s(V, 0)});
    a.op(MOV, {d(R, 1, 0x8), s(C, 0, WWWW)});
    if (read == implicit) a.op(TEX, {d(R, 0), s(V, 0), s(S, 0)});
    if (read == biased) a.op(TEX, {d(R, 0), s(R, 1), s(S, 0)}, 2);
    if (read == gradient) a.op(TEXLDD, {d(R, 0), s(V, 0), s(S, 0), s(C, 1), s(C, 2)});
    a.op(MOV, {d(OC, 0), s(R, 0)});
    return a.end();
  };
  auto by_level = [](unsigned, unsigned level, unsigned, unsigned) { return 0xFF000000u | (level * 40 + 10) << 8; };
  IDirect3DVertexShader9 *vs = nullptr;
  ASSERT_EQ(device_->CreateVertexShader(kPassVs, &vs), D3D_OK);
  device_->SetVertexShader(vs);
  device_->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
  struct V {
    float x, y, z, t[3];
  };
  device_->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0));
  for (const Case &c : cases) {
    IDirect3DBaseTexture9 *t = nullptr;
    if (c.cube) t = MakeCube(c.side, 0, by_level);
    else t = MakeVolume(c.side, 4, 4, 0, [&](unsigned level, unsigned x, unsigned y, unsigned z) { return by_level(0, level, x, y + z); });
    ASSERT_NE(t, nullptr);
    IDirect3DPixelShader9 *ps = Shader(program(c.cube, c.read));
    ASSERT_NE(ps, nullptr);
    device_->SetTexture(0, t);
    device_->SetPixelShader(ps);
    // The cube: +z with x from -1 to 1, so that u goes from 0 to 1. The volume: u from 0 to 1.
    const float l = c.cube ? -1.0f : 0.0f, r = 1.0f, z = c.cube ? 1.0f : 0.5f;
    const V quad[] = {{-1, 1, 0.5f, {l, 0.1f, z}}, {1, 1, 0.5f, {r, 0.1f, z}}, {-1, -1, 0.5f, {l, 0.1f, z}},
                      {1, -1, 0.5f, {r, 0.1f, z}}};
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
    EXPECT_EQ(Pixel(7, 7), by_level(0, c.level, 0, 0)) << c.rule;
    device_->SetPixelShader(nullptr);
    device_->SetTexture(0, nullptr);
    ps->Release();
    t->Release();
  }
  device_->SetVertexShader(nullptr);
  vs->Release();
}

// Shader model 1 reads cube and volume maps by what its texture operations
// compute: texm3x3spec along the eye vector reflected about (N = the matrix
// times t0), texreg2rgb at t0's red, green and blue.
TEST_F(CubeVolumeTest, Model1TextureOperationsReadCubesAndVolumes) {
  // texm3x3spec with the eye vector E = c0 = (0, 0, 1) and N = t0 (the
  // identity): R = 2 N (N.E) / (N.N) - E; texm3x3vspec the same with E from
  // the w of sets 1..3.
  // texreg2rgb t1, t0 (ps_1_2): stage 1's volume at t0's colour.
  Asm reg(false, 1, 2);
  reg.op(TEXCOORD, {d(T, 0)});
  reg.op(D3DSIO_TEXREG2RGB, {d(T, 1), s(T, 0)});
  reg.op(MOV, {d(R, 0), s(T, 1)});
  IDirect3DPixelShader9 *spec_ps = Shader(Texm3x3Ps11(D3DSIO_TEXM3x3SPEC));
  IDirect3DPixelShader9 *vspec_ps = Shader(Texm3x3Ps11(D3DSIO_TEXM3x3VSPEC)), *reg_ps = Shader(reg.end());
  ASSERT_TRUE(spec_ps && vspec_ps && reg_ps);
  IDirect3DCubeTexture9 *cube = MakeCube(1, 1, FaceTexel);
  IDirect3DVolumeTexture9 *volume = MakeVolume(2, 2, 2, 1, [](unsigned, unsigned x, unsigned y, unsigned z) {
    return 0xFF000000u | x * 0xFF0000u | y * 0xFF00u | z * 0xFFu;
  });
  ASSERT_TRUE(cube && volume);
  const Coord e0 = {1, 0, 0}, e1 = {0, 1, 0}, e2 = {0, 0, 1};
  struct Case {
    const char *rule;
    IDirect3DPixelShader9 *ps;
    Coord t0;
    D3DCOLOR expected;
    std::array<float, 3> eye = {};  // texm3x3vspec's, in the w of sets 1..3
  } cases[] = {
      {"texm3x3spec: N along E reflects E onto itself, +z", spec_ps, {0, 0, 1}, FaceTexel(4, 0, 0, 0)},
      {"texm3x3spec: N at 45 degrees turns E to +x", spec_ps, {1, 0, 1}, FaceTexel(0, 0, 0, 0)},
      {"texm3x3spec: N at 45 degrees to y turns E to +y", spec_ps, {0, 1, 1}, FaceTexel(2, 0, 0, 0)},
      {"texm3x3vspec: E (0, 0, 1) from the sets' w, N at 45 degrees: +x", vspec_ps, {1, 0, 1}, FaceTexel(0, 0, 0, 0), {0, 0, 1}},
      {"texm3x3vspec: E (1, 0, 0), the same N: +z", vspec_ps, {1, 0, 1}, FaceTexel(4, 0, 0, 0), {1, 0, 0}},
      {"texreg2rgb: (0.25, 0.75, 0.25) is texel (0, 1, 0)", reg_ps, {0.25f, 0.75f, 0.25f}, 0xFF00FF00},
      {"texreg2rgb: (0.75, 0.25, 0.75) is texel (1, 0, 1)", reg_ps, {0.75f, 0.25f, 0.75f}, 0xFFFF00FF},
  };
  device_->SetTexture(1, volume);
  device_->SetTexture(3, cube);
  for (bool native : {false, true}) {
    mg::shader::set_native(native);
    for (const Case &c : cases) {
      device_->SetPixelShader(c.ps);
      Coord rows[3] = {e0, e1, e2};
      for (int i = 0; i < 3; ++i) rows[i][3] = c.eye[i];
      EXPECT_EQ(DrawCoords({c.t0, rows[0], rows[1], rows[2]}), c.expected) << c.rule << (native ? " (native)" : "");
    }
  }
  mg::shader::set_native(true);
  device_->SetPixelShader(nullptr);
  device_->SetTexture(1, nullptr);
  device_->SetTexture(3, nullptr);
  spec_ps->Release();
  vspec_ps->Release();
  reg_ps->Release();
  cube->Release();
  volume->Release();
}

// D3DTTFF_COUNT3: the stage's matrix turns a 3-component coordinate before
// the cube map reads it.
TEST_F(CubeVolumeTest, ThreeComponentTextureTransformsTurnCubeCoordinates) {
  IDirect3DCubeTexture9 *cube = MakeCube(1, 1, FaceTexel);
  ASSERT_NE(cube, nullptr);
  device_->SetTexture(0, cube);
  IdentityTransforms();
  D3DMATRIX turn = {};  // (x, y, z) -> (z, x, y), row vectors times the matrix
  turn.m[0][1] = turn.m[1][2] = turn.m[2][0] = turn.m[3][3] = 1;
  device_->SetTransform(D3DTS_TEXTURE0, &turn);
  struct V {
    float x, y, z, t[3];
  };
  device_->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0));
  const V quad[] = {{-1, 1, 0.5f, {0, -1, 0}}, {1, 1, 0.5f, {0, -1, 0}}, {-1, -1, 0.5f, {0, -1, 0}},
                    {1, -1, 0.5f, {0, -1, 0}}};
  for (DWORD flags : {DWORD(D3DTTFF_DISABLE), DWORD(D3DTTFF_COUNT3)}) {
    device_->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, flags);
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
    // (0, -1, 0) reads -y; turned, (0, 0, -1) reads -z.
    EXPECT_EQ(Pixel(7, 7), FaceTexel(flags ? 5 : 3, 0, 0, 0)) << "flags " << flags;
  }
  device_->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  device_->SetTexture(0, nullptr);
  cube->Release();
}

// MIPFILTER LINEAR: a level of detail between two levels weighs them by its
// fraction, on cube maps and volumes alike (texldl at 0.25, 0.5 and 1.5).
TEST_F(CubeVolumeTest, LinearMipFilteringBlendsTheTwoLevelsAround) {
  auto by_level = [](unsigned, unsigned level, unsigned, unsigned) { return 0xFF000000u | (level * 0x60) << 8; };
  IDirect3DCubeTexture9 *cube = MakeCube(4, 0, by_level);
  IDirect3DVolumeTexture9 *volume =
      MakeVolume(4, 4, 4, 0, [&](unsigned level, unsigned x, unsigned y, unsigned) { return by_level(0, level, x, y); });
  IDirect3DVertexShader9 *vs = nullptr;
  ASSERT_EQ(device_->CreateVertexShader(kPassVs, &vs), D3D_OK);
  ASSERT_TRUE(cube && volume);
  device_->SetVertexShader(vs);
  device_->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
  struct Vertex {
    float x, y, z, t[3];
  };
  device_->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0));
  const float cases[][2] = {{0.25f, 0x60 * 0.25f}, {0.5f, 0x30}, {1.5f, 0x90}};
  for (bool is_cube : {true, false})
    for (const auto &c : cases) {
      IDirect3DPixelShader9 *ps = Shader(TexldlPs30(is_cube ? 3 : 4, c[0]));
      ASSERT_NE(ps, nullptr);
      device_->SetPixelShader(ps);
      device_->SetTexture(0, is_cube ? static_cast<IDirect3DBaseTexture9 *>(cube) : volume);
      const float z = is_cube ? 1.0f : 0.3f;
      const Vertex quad[] = {{-1, 1, 0.5f, {0.3f, 0.3f, z}}, {1, 1, 0.5f, {0.3f, 0.3f, z}}, {-1, -1, 0.5f, {0.3f, 0.3f, z}},
                        {1, -1, 0.5f, {0.3f, 0.3f, z}}};
      ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
      SCOPED_TRACE(testing::Message() << (is_cube ? "cube" : "volume") << " at level " << c[0]);
      ExpectColorNear(Pixel(7, 7), 0xFF000000u | uint32_t(c[1] + 0.5f) << 8, 1);
      device_->SetPixelShader(nullptr);
      ps->Release();
    }
  device_->SetVertexShader(nullptr);
  device_->SetTexture(0, nullptr);
  vs->Release();
  cube->Release();
  volume->Release();
}

// ps_2_0 texldp divides the coordinates by w before the cube map or the
// volume reads them: a negative w turns the direction round, w = 2 halves it.
TEST_F(CubeVolumeTest, TexldpDividesCubeAndVolumeCoordinatesByW) {
  auto program = [](unsigned kind) {
    Asm a(false, 2, 0);
    a.dcl(0, 0, d(T, 0));
    a.dcl_sampler(0, kind);
    a.op(TEX, {d(R, 0), s(T, 0), s(S, 0)}, 1);  // texldp
    a.op(MOV, {d(OC, 0), s(R, 0)});
    return a.end();
  };
  IDirect3DCubeTexture9 *cube = MakeCube(2, 1, FaceTexel);
  IDirect3DVolumeTexture9 *volume = MakeVolume(1, 1, 2, 1, SliceTexel);
  IDirect3DPixelShader9 *cube_ps = Shader(program(3)), *volume_ps = Shader(program(4));
  ASSERT_TRUE(cube && volume && cube_ps && volume_ps);
  struct Case {
    const char *rule;
    bool cube;
    Coord t;
    D3DCOLOR expected;
  } cases[] = {
      {"(1, 0.5, 0.25) over w 1 reads +x", true, {1, 0.5f, 0.25f, 1}, FaceTexel(0, 0, 0, 0)},
      {"over w -1 it reads -x", true, {1, 0.5f, 0.25f, -1}, FaceTexel(1, 0, 0, 1)},
      {"w 0.75 over 1 is the second slice", false, {0.5f, 0.5f, 0.75f, 1}, SliceTexel(0, 0, 0, 1)},
      {"over w 2 it is the first", false, {0.5f, 0.5f, 0.75f, 2}, SliceTexel(0, 0, 0, 0)},
  };
  for (const Case &c : cases) {
    device_->SetPixelShader(c.cube ? cube_ps : volume_ps);
    device_->SetTexture(0, c.cube ? static_cast<IDirect3DBaseTexture9 *>(cube) : volume);
    EXPECT_EQ(DrawCoords({c.t}), c.expected) << c.rule;
  }
  device_->SetPixelShader(nullptr);
  device_->SetTexture(0, nullptr);
  cube_ps->Release();
  volume_ps->Release();
  cube->Release();
  volume->Release();
}

}  // namespace

// Cube and volume texels of other formats are decoded as their format says,
// not read as A8R8G8B8: red in R5G6B5 and in A16B16G16R16F reads as red.
TEST_F(CubeVolumeTest, CubesAndVolumesOfOtherFormatsReadTheirDecodedTexels) {
  const uint16_t half_red[4] = {0x3C00, 0, 0, 0x3C00};  // R, G, B, A = 1, 0, 0, 1
  struct Case {
    const char *format_name;
    D3DFORMAT format;
    UINT bytes;
    const void *texel;
  } cases[] = {
      {"R5G6B5", D3DFMT_R5G6B5, 2, "\x00\xF8"},
      {"A16B16G16R16F", D3DFMT_A16B16G16R16F, 8, half_red},
  };
  IDirect3D9 *d3d = nullptr;
  device_->GetDirect3D(&d3d);
  for (const Case &c : cases) {
    IDirect3DCubeTexture9 *cube = nullptr;
    ASSERT_EQ(device_->CreateCubeTexture(2, 1, 0, c.format, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK) << c.format_name;
    for (unsigned face = 0; face < 6; ++face) {
      D3DLOCKED_RECT r;
      ASSERT_EQ(cube->LockRect(D3DCUBEMAP_FACES(face), 0, &r, nullptr, 0), D3D_OK);
      for (UINT y = 0; y < 2; ++y)
        for (UINT x = 0; x < 2; ++x) std::memcpy(static_cast<BYTE *>(r.pBits) + y * r.Pitch + x * c.bytes, c.texel, c.bytes);
      cube->UnlockRect(D3DCUBEMAP_FACES(face), 0);
    }
    device_->SetTexture(0, cube);
    EXPECT_EQ(DrawDirection(0.5f, 0.5f, 1), 0xFFFF0000u) << "cube of " << c.format_name;
    device_->SetTexture(0, nullptr);
    cube->Release();

    if (d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_VOLUMETEXTURE, c.format) != D3D_OK)
      continue;
    IDirect3DVolumeTexture9 *volume = nullptr;
    ASSERT_EQ(device_->CreateVolumeTexture(2, 2, 2, 1, 0, c.format, D3DPOOL_MANAGED, &volume, nullptr), D3D_OK);
    D3DLOCKED_BOX b;
    ASSERT_EQ(volume->LockBox(0, &b, nullptr, 0), D3D_OK);
    for (UINT z = 0; z < 2; ++z)
      for (UINT y = 0; y < 2; ++y)
        for (UINT x = 0; x < 2; ++x)
          std::memcpy(static_cast<BYTE *>(b.pBits) + z * b.SlicePitch + y * b.RowPitch + x * c.bytes, c.texel, c.bytes);
    volume->UnlockBox(0);
    device_->SetTexture(0, volume);
    EXPECT_EQ(DrawDirection(0.5f, 0.5f, 0.5f), 0xFFFF0000u) << "volume of " << c.format_name;
    device_->SetTexture(0, nullptr);
    volume->Release();
  }
  d3d->Release();
}
