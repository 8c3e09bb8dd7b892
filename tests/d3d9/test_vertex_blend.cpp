// Vertex blending and tweening in fixed function: where a quad lands between
// world matrices (by weights, by indices), and how its normals light it.
#include <cmath>
#include <cstring>

#include "fixture.h"

namespace {

D3DMATRIX Translation(float x) {
  D3DMATRIX m = {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, 0, 0, 1}}};
  return m;
}

DWORD FloatBits(float f) {
  DWORD d;
  std::memcpy(&d, &f, 4);
  return d;
}

class VertexBlendTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device_->SetRenderState(D3DRS_ZENABLE, FALSE);
  }
  void TearDown() override {
    device_->SetVertexDeclaration(nullptr);
    DeviceTest::TearDown();
  }
  // The middle of the lit pixels of row 8, in pixels; -1 when none is lit.
  float LitCentre() {
    std::vector<D3DCOLOR> p = Read();
    int first = -1, last = -1;
    for (int x = 0; x < int(width_); ++x)
      if (p[size_t(8) * width_ + x] & 0xFFFFFF) {
        if (first < 0) first = x;
        last = x;
      }
    return first < 0 ? -1.0f : (first + last + 1) * 0.5f;
  }
  // Where a quad centred on x (in clip units) has its middle, in pixels.
  float Centre(float x) const { return (x + 1.0f) * 0.5f * float(width_); }
  void Clear() { device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0); }
  // White diffuse light down +z onto a white material, ambient 0.2.
  void Light() {
    D3DLIGHT9 l = {};
    l.Type = D3DLIGHT_DIRECTIONAL;
    l.Diffuse = {1, 1, 1, 1};
    l.Direction = {0, 0, 1};
    D3DMATERIAL9 m = {};
    m.Diffuse = {1, 1, 1, 1};
    m.Ambient = {0.2f, 0.2f, 0.2f, 1};
    device_->SetLight(0, &l);
    device_->LightEnable(0, TRUE);
    device_->SetMaterial(&m);
    device_->SetRenderState(D3DRS_AMBIENT, 0xFFFFFFFF);
    device_->SetRenderState(D3DRS_LIGHTING, TRUE);
  }
};

// The last matrix's weight is 1 minus the vertex's weights; DISABLE and
// 0WEIGHTS use world matrix 0 alone.
TEST_F(VertexBlendTest, WeightsBlendWorldMatricesZeroToThreeTheLastTakingTheRest) {
  struct V {
    float x, y, z, w[3];
  };
  const float kMove[4] = {-0.5f, 0.5f, 0.25f, -0.75f};
  struct Case {
    const char *name;
    DWORD mode;
    float w[3];
    float expected;  // the blended move
  } cases[] = {
      {"disabled: world 0", D3DVBF_DISABLE, {0.25f, 0.25f, 0.25f}, -0.5f},
      {"0 weights: world 0", D3DVBF_0WEIGHTS, {0.25f, 0.25f, 0.25f}, -0.5f},
      {"1 weight: 0.25 of world 0, 0.75 of world 1", D3DVBF_1WEIGHTS, {0.25f, 0.5f, 0.5f}, 0.25f},
      {"1 weight of 1: world 0", D3DVBF_1WEIGHTS, {1, 0, 0}, -0.5f},
      {"2 weights: 0.5, 0.25 and 0.25 of world 2", D3DVBF_2WEIGHTS, {0.5f, 0.25f, 0.5f}, -0.0625f},
      {"3 weights: 0.25 each", D3DVBF_3WEIGHTS, {0.25f, 0.25f, 0.25f}, -0.125f},
      {"3 weights of 0: world 3", D3DVBF_3WEIGHTS, {0, 0, 0}, -0.75f},
  };
  for (unsigned i = 0; i < 4; ++i) {
    D3DMATRIX m = Translation(kMove[i]);
    ASSERT_EQ(device_->SetTransform(D3DTS_WORLDMATRIX(i), &m), D3D_OK);
  }
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  device_->SetFVF(D3DFVF_XYZB3);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const V quad[] = {{-0.25f, 0.25f, 0.5f, {c.w[0], c.w[1], c.w[2]}},
                      {0.25f, 0.25f, 0.5f, {c.w[0], c.w[1], c.w[2]}},
                      {-0.25f, -0.25f, 0.5f, {c.w[0], c.w[1], c.w[2]}},
                      {0.25f, -0.25f, 0.5f, {c.w[0], c.w[1], c.w[2]}}};
    Clear();
    device_->SetRenderState(D3DRS_VERTEXBLEND, c.mode);
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
    EXPECT_NEAR(LitCentre(), Centre(c.expected), 0.5f);
  }
  device_->SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_DISABLE);
}

// With INDEXEDVERTEXBLENDENABLE the vertex names its matrices by the bytes of
// its last beta, in memory order for UBYTE4 and D3DCOLOR alike; without it the
// matrices are 0 and 1 whatever the vertex names.
TEST_F(VertexBlendTest, IndexedBlendingTakesTheMatricesTheVertexNames) {
  struct V {
    float x, y, z, w;
    DWORD indices;
  };
  struct Case {
    const char *name;
    DWORD fvf_last_beta, mode;
    BOOL indexed;
    DWORD indices;
    float expected;
  } cases[] = {
      {"UBYTE4 7 and 200, weight 0.25", D3DFVF_LASTBETA_UBYTE4, D3DVBF_1WEIGHTS, TRUE, 7 | 200 << 8, 0.25f},
      {"D3DCOLOR 7 and 200, weight 0.25", D3DFVF_LASTBETA_D3DCOLOR, D3DVBF_1WEIGHTS, TRUE, 7 | 200 << 8, 0.25f},
      {"UBYTE4 200 and 255, weight 0.25", D3DFVF_LASTBETA_UBYTE4, D3DVBF_1WEIGHTS, TRUE, 200 | 255u << 8, 0.6875f},
      {"0 weights: the first index alone", D3DFVF_LASTBETA_UBYTE4, D3DVBF_0WEIGHTS, TRUE, 255 | 7 << 8, 0.75f},
      {"not indexed: matrices 0 and 1", D3DFVF_LASTBETA_UBYTE4, D3DVBF_1WEIGHTS, FALSE, 7 | 200 << 8, -0.1875f},
  };
  const struct {
    unsigned index;
    float move;
  } kMatrices[] = {{0, 0.0f}, {1, -0.25f}, {7, -0.5f}, {200, 0.5f}, {255, 0.75f}};
  for (const auto &m : kMatrices) {
    D3DMATRIX t = Translation(m.move);
    ASSERT_EQ(device_->SetTransform(D3DTS_WORLDMATRIX(m.index), &t), D3D_OK);
  }
  D3DMATRIX back;
  ASSERT_EQ(device_->GetTransform(D3DTS_WORLDMATRIX(200), &back), D3D_OK);
  EXPECT_EQ(back._41, 0.5f);
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const V quad[] = {{-0.25f, 0.25f, 0.5f, 0.25f, c.indices},
                      {0.25f, 0.25f, 0.5f, 0.25f, c.indices},
                      {-0.25f, -0.25f, 0.5f, 0.25f, c.indices},
                      {0.25f, -0.25f, 0.5f, 0.25f, c.indices}};
    Clear();
    device_->SetFVF(D3DFVF_XYZB2 | c.fvf_last_beta);
    device_->SetRenderState(D3DRS_VERTEXBLEND, c.mode);
    device_->SetRenderState(D3DRS_INDEXEDVERTEXBLENDENABLE, c.indexed);
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
    EXPECT_NEAR(LitCentre(), Centre(c.expected), 0.5f);
  }
  // A matrix of the palette changed between draws, then the view: each draw takes the new ones.
  const V quad[] = {{-0.25f, 0.25f, 0.5f, 0.25f, 7 | 200 << 8}, {0.25f, 0.25f, 0.5f, 0.25f, 7 | 200 << 8},
                    {-0.25f, -0.25f, 0.5f, 0.25f, 7 | 200 << 8}, {0.25f, -0.25f, 0.5f, 0.25f, 7 | 200 << 8}};
  device_->SetFVF(D3DFVF_XYZB2 | D3DFVF_LASTBETA_UBYTE4);
  device_->SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_1WEIGHTS);
  device_->SetRenderState(D3DRS_INDEXEDVERTEXBLENDENABLE, TRUE);
  const D3DMATRIX further = Translation(0.75f), view = Translation(-0.25f), identity = Translation(0);
  for (const auto &step : {std::pair{D3DTS_WORLDMATRIX(200), &further}, std::pair{D3DTS_VIEW, &view}}) {
    Clear();
    device_->SetTransform(step.first, step.second);
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
    const float moved = 0.25f * -0.5f + 0.75f * 0.75f + (step.first == D3DTS_VIEW ? -0.25f : 0.0f);
    EXPECT_NEAR(LitCentre(), Centre(moved), 0.5f) << "after a change of transform " << step.first;
  }
  device_->SetTransform(D3DTS_VIEW, &identity);
  device_->SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_DISABLE);
  device_->SetRenderState(D3DRS_INDEXEDVERTEXBLENDENABLE, FALSE);
}

// Normals blend by each matrix's inverse transpose: halfway between the
// identity and a turn of 90 degrees about y, N.L is 0.5 (0.71 normalised);
// halfway to a stretch of z by 2 it is 0.75, where the matrix itself would give 1.5.
TEST_F(VertexBlendTest, NormalsBlendByTheInverseTransposes) {
  struct V {
    float x, y, z, w, nx, ny, nz;
  };
  const D3DMATRIX turn = {{{0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1}}};
  const D3DMATRIX stretch = {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1}}};
  const D3DMATRIX identity = Translation(0);
  struct Case {
    const char *name;
    const D3DMATRIX *world1;
    BOOL normalize;
    float n_dot_l;
  } cases[] = {
      {"half a turn", &turn, FALSE, 0.5f},
      {"half a turn, normalised", &turn, TRUE, std::sqrt(0.5f)},
      {"half a stretch", &stretch, FALSE, 0.75f},
  };
  const V quad[] = {{-0.5f, 0.5f, 0.5f, 0.5f, 0, 0, -1},
                    {0.5f, 0.5f, 0.5f, 0.5f, 0, 0, -1},
                    {-0.5f, -0.5f, 0.5f, 0.5f, 0, 0, -1},
                    {0.5f, -0.5f, 0.5f, 0.5f, 0, 0, -1}};
  Light();
  device_->SetTransform(D3DTS_WORLDMATRIX(0), &identity);
  device_->SetFVF(D3DFVF_XYZB1 | D3DFVF_NORMAL);
  device_->SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_1WEIGHTS);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    device_->SetTransform(D3DTS_WORLDMATRIX(1), c.world1);
    device_->SetRenderState(D3DRS_NORMALIZENORMALS, c.normalize);
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
    const int v = int(std::lround(255 * std::min(1.0f, 0.2f + c.n_dot_l)));
    ExpectColorNear(Pixel(10, 8), D3DCOLOR(0xFF000000u | v << 16 | v << 8 | v), 2);
  }
  device_->SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_DISABLE);
  device_->SetRenderState(D3DRS_NORMALIZENORMALS, FALSE);
}

// POSITION = POSITION0 * (1 - TWEENFACTOR) + POSITION1 * TWEENFACTOR, and the
// same of the normals; without a second position the vertex's own is drawn.
TEST_F(VertexBlendTest, TweeningMovesPositionAndNormalByTheTweenFactor) {
  struct V {
    float p0[3], n0[3], p1[3], n1[3];
  };
  const D3DVERTEXELEMENT9 both[] = {{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
                                    {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
                                    {0, 24, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 1},
                                    {0, 36, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 1},
                                    D3DDECL_END()};
  const D3DVERTEXELEMENT9 first_only[] = {
      {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
      {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0}, D3DDECL_END()};
  struct Case {
    const char *name;
    const D3DVERTEXELEMENT9 *elements;
    float factor, move, n_dot_l;
  } cases[] = {
      {"halfway", both, 0.5f, 0.0f, 0.5f},
      {"a quarter of the way", both, 0.25f, -0.25f, 0.75f},
      {"all the way", both, 1.0f, 0.5f, 0.0f},
      {"no second position or normal", first_only, 0.5f, -0.5f, 1.0f},
  };
  V quad[4];
  const float corner[4][2] = {{-0.25f, 0.25f}, {0.25f, 0.25f}, {-0.25f, -0.25f}, {0.25f, -0.25f}};
  for (int i = 0; i < 4; ++i)
    quad[i] = {{corner[i][0] - 0.5f, corner[i][1], 0.5f}, {0, 0, -1}, {corner[i][0] + 0.5f, corner[i][1], 0.5f}, {-1, 0, 0}};
  Light();
  device_->SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_TWEENING);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    IDirect3DVertexDeclaration9 *decl = nullptr;
    ASSERT_EQ(device_->CreateVertexDeclaration(c.elements, &decl), D3D_OK);
    Clear();
    device_->SetVertexDeclaration(decl);
    device_->SetRenderState(D3DRS_TWEENFACTOR, FloatBits(c.factor));
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
    EXPECT_NEAR(LitCentre(), Centre(c.move), 0.5f);
    const int v = int(std::lround(255 * std::min(1.0f, 0.2f + c.n_dot_l)));
    ExpectColorNear(Pixel(int(Centre(c.move)), 8), D3DCOLOR(0xFF000000u | v << 16 | v << 8 | v), 2);
    device_->SetVertexDeclaration(nullptr);
    decl->Release();
  }
  device_->SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_DISABLE);
}

// The 256 world matrices are transform states like any other: a D3DSBT_ALL
// block holds them all, a recorded block the ones set while recording; past
// WORLDMATRIX(255) there are none.
TEST_F(VertexBlendTest, WorldMatricesAreTransformStatesOfStateBlocks) {
  auto move_of = [&](unsigned i) {
    D3DMATRIX m;
    EXPECT_EQ(device_->GetTransform(D3DTS_WORLDMATRIX(i), &m), D3D_OK);
    return m._41;
  };
  auto set = [&](unsigned i, float x) {
    D3DMATRIX m = Translation(x);
    ASSERT_EQ(device_->SetTransform(D3DTS_WORLDMATRIX(i), &m), D3D_OK);
  };
  set(7, 0.5f);
  set(255, 0.25f);
  IDirect3DStateBlock9 *all = nullptr, *recorded = nullptr;
  ASSERT_EQ(device_->CreateStateBlock(D3DSBT_ALL, &all), D3D_OK);
  ASSERT_EQ(device_->BeginStateBlock(), D3D_OK);
  set(200, -0.5f);
  ASSERT_EQ(device_->EndStateBlock(&recorded), D3D_OK);
  set(7, 0);
  set(200, 0);
  set(255, 0);
  ASSERT_EQ(recorded->Apply(), D3D_OK);
  EXPECT_EQ(move_of(200), -0.5f);
  EXPECT_EQ(move_of(7), 0.0f) << "not recorded";
  ASSERT_EQ(all->Apply(), D3D_OK);
  EXPECT_EQ(move_of(7), 0.5f);
  EXPECT_EQ(move_of(255), 0.25f);
  EXPECT_EQ(move_of(200), 0.0f) << "as it was when the block was made";
  D3DMATRIX m = Translation(1);
  EXPECT_EQ(device_->SetTransform(D3DTRANSFORMSTATETYPE(D3DTS_WORLDMATRIX(255) + 1), &m), D3DERR_INVALIDCALL);
  all->Release();
  recorded->Release();
}

// Vertex fog and generated coordinates see the blended position: halfway
// between matrices 0.2 and 0.6 deeper the quad is at depth 0.9, which linear
// fog from 0 to 1.8 takes half of; its camera-space position as texture coordinates finds
// the texels there.
TEST_F(VertexBlendTest, FogAndGeneratedCoordinatesSeeTheBlendedPosition) {
  struct V {
    float x, y, z, w;
  };
  const V quad[] = {{-0.25f, 0.25f, 0.5f, 0.5f}, {0.25f, 0.25f, 0.5f, 0.5f}, {-0.25f, -0.25f, 0.5f, 0.5f},
                    {0.25f, -0.25f, 0.5f, 0.5f}};
  D3DMATRIX nearer = Translation(0), deeper = Translation(0);
  nearer._43 = 0.2f;
  deeper._43 = 0.6f;
  device_->SetTransform(D3DTS_WORLDMATRIX(0), &nearer);
  device_->SetTransform(D3DTS_WORLDMATRIX(1), &deeper);
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  device_->SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_1WEIGHTS);
  device_->SetFVF(D3DFVF_XYZB1);
  device_->SetRenderState(D3DRS_FOGENABLE, TRUE);
  device_->SetRenderState(D3DRS_FOGCOLOR, 0xFF000000);
  device_->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
  device_->SetRenderState(D3DRS_FOGSTART, FloatBits(0.0f));
  device_->SetRenderState(D3DRS_FOGEND, FloatBits(1.8f));
  Clear();
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
  ExpectColorNear(Pixel(8, 8), 0xFF808080, 2);
  device_->SetRenderState(D3DRS_FOGENABLE, FALSE);
  // (u, v) = the camera-space (x, y): halfway to a world 1 that moves x by 1.5
  // the quad spans u 0.5 to 1, the green half of the texture; unblended it would
  // read the red half.
  IDirect3DTexture9 *t = MakeTexture(4, 1, {0xFFFF0000, 0xFFFF0000, 0xFF00FF00, 0xFF00FF00});
  D3DMATRIX sideways = Translation(1.5f);
  device_->SetTransform(D3DTS_WORLDMATRIX(1), &sideways);
  device_->SetTexture(0, t);
  device_->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  device_->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEPOSITION);
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  Clear();
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
  // Every lit pixel took its colour from the texel of its blended position.
  const std::vector<D3DCOLOR> p = Read();
  int lit = 0;
  for (D3DCOLOR c : p)
    if (c & 0xFFFFFF) {
      ++lit;
      EXPECT_EQ(c, 0xFF00FF00u);
    }
  EXPECT_GT(lit, 0);
  device_->SetTexture(0, nullptr);
  device_->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  device_->SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_DISABLE);
  t->Release();
}

}  // namespace
