// Copies between surfaces and textures: StretchRect, ColorFill, UpdateSurface,
// UpdateTexture, GetRenderTargetData and GetFrontBufferData, each by the rules
// of its reference page, read back through GetRenderTargetData or a lock.
#include <cstring>

#include "fixture.h"

namespace {

// The surfaces made here come with one reference, which the test releases. Targets are created
// without the lockable flag, so they are filled through Upload and not through Write.
class CopyTest : public DeviceTest {
 protected:
  // The pool decides what a surface can be used for in these tests: system memory for staging and
  // reading back, the default pool for surfaces that StretchRect and ColorFill accept.
  IDirect3DSurface9 *Plain(UINT w, UINT h, D3DPOOL pool, D3DFORMAT f = D3DFMT_A8R8G8B8) {
    IDirect3DSurface9 *s = nullptr;
    EXPECT_EQ(device_->CreateOffscreenPlainSurface(w, h, f, pool, &s, nullptr), D3D_OK);
    return s;
  }
  IDirect3DSurface9 *Target(UINT w, UINT h, D3DFORMAT f = D3DFMT_A8R8G8B8) {
    IDirect3DSurface9 *s = nullptr;
    EXPECT_EQ(device_->CreateRenderTarget(w, h, f, D3DMULTISAMPLE_NONE, 0, FALSE, &s, nullptr), D3D_OK);
    return s;
  }
  // Writes pixels row by row into a lockable surface.
  static void Write(IDirect3DSurface9 *s, const std::vector<D3DCOLOR> &pixels) {
    D3DSURFACE_DESC d;
    s->GetDesc(&d);
    D3DLOCKED_RECT lr;
    // The format must have four bytes a pixel and pixels must hold Width * Height values. Rows are
    // copied one by one because Pitch may be larger than Width * 4.
    ASSERT_EQ(s->LockRect(&lr, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < d.Height; ++y)
      std::memcpy(static_cast<BYTE *>(lr.pBits) + y * lr.Pitch, pixels.data() + y * d.Width, d.Width * 4);
    s->UnlockRect();
  }
  // Writes pixels into a surface of the default pool through a system-memory copy.
  void Upload(IDirect3DSurface9 *s, const std::vector<D3DCOLOR> &pixels) {
    D3DSURFACE_DESC d;
    s->GetDesc(&d);
    // Takes its size and format from s, as UpdateSurface demands one format on both sides. The
    // null rectangle and point below then copy the whole surface to the origin.
    IDirect3DSurface9 *staging = Plain(d.Width, d.Height, D3DPOOL_SYSTEMMEM, d.Format);
    Write(staging, pixels);
    EXPECT_EQ(device_->UpdateSurface(staging, nullptr, s, nullptr), D3D_OK);
    staging->Release();
  }
  static std::vector<D3DCOLOR> Locked(IDirect3DSurface9 *s) { return LockedPixels(s); }
};

// K also serves as the background: a pixel that still holds it was not written by the copy.
constexpr D3DCOLOR R = 0xFFFF0000, G = 0xFF00FF00, B = 0xFF0000FF, W = 0xFFFFFFFF, K = 0xFF000000;

// A 4x4 source of distinct colours: column x, row y is 0xFF0000xy-ish.
std::vector<D3DCOLOR> Pattern() {
  std::vector<D3DCOLOR> p(16);
  // Pixel i = y * 4 + x gets green 16 * i and blue i, so p[5], at column 1 and row 1, is
  // 0xFF005005 and p[15] is 0xFF00F00F. An index in the expectations thus names one source texel.
  for (int i = 0; i < 16; ++i) p[i] = 0xFF000000u | D3DCOLOR(i * 16) << 8 | D3DCOLOR(i);
  return p;
}

// One StretchRect call. Both rectangles leave out their right and bottom edges, and expect may
// also name pixels outside to, which must keep the background.
struct StretchCase {
  const char *rule;
  RECT from, to;
  D3DTEXTUREFILTERTYPE filter;
  std::vector<std::pair<POINT, D3DCOLOR>> expect;  // destination pixel: colour
};

TEST_F(CopyTest, StretchRectCopiesAndScalesTheSourceRectangleOntoTheDestinationRectangle) {
  const std::vector<D3DCOLOR> p = Pattern();
  // The plain copy moves texel (1, 1), p[5], to (0, 2). Enlarging two texels to four puts the
  // centre of pixel x at (x + 0.5) / 2: x = 1 gives 0.75 and texel 0, x = 2 gives 1.25 and texel
  // 1. Shrinking four to two puts it at (x + 0.5) * 2, so x = 0 falls on 1.0, the border between
  // texels 0 and 1, and takes texel 1; x = 1 takes texel 3. That is why the first pixel is p[5]
  // and not p[0].
  const StretchCase cases[] = {
      {"same size: a plain copy", {1, 1, 3, 3}, {0, 2, 2, 4}, D3DTEXF_NONE,
       {{{0, 2}, p[5]}, {{1, 2}, p[6]}, {{0, 3}, p[9]}, {{1, 3}, p[10]}, {{2, 2}, K}, {{0, 1}, K}}},
      {"point: each destination pixel takes the source texel under its centre", {0, 0, 2, 2}, {0, 0, 4, 4},
       D3DTEXF_POINT, {{{0, 0}, p[0]}, {{1, 1}, p[0]}, {{2, 0}, p[1]}, {{3, 3}, p[5]}, {{1, 2}, p[4]}}},
      {"point shrink: every other texel", {0, 0, 4, 4}, {0, 0, 2, 2}, D3DTEXF_POINT,
       {{{0, 0}, p[5]}, {{1, 0}, p[7]}, {{0, 1}, p[13]}, {{1, 1}, p[15]}}},
  };
  for (const StretchCase &c : cases) {
    SCOPED_TRACE(c.rule);
    IDirect3DSurface9 *src = Target(4, 4), *dst = Target(4, 4);
    Upload(src, p);
    // Without this fill the pixels outside to would have no known value to be checked against.
    ASSERT_EQ(device_->ColorFill(dst, nullptr, K), D3D_OK);
    ASSERT_EQ(device_->StretchRect(src, &c.from, dst, &c.to, c.filter), D3D_OK);
    const std::vector<D3DCOLOR> got = Read(dst);
    for (const auto &[at, want] : c.expect) EXPECT_EQ(got[at.y * 4 + at.x], want) << at.x << "," << at.y;
    src->Release();
    dst->Release();
  }
}

TEST_F(CopyTest, StretchRectLinearWeighsTheFourTexelsAroundTheCentre) {
  IDirect3DSurface9 *src = Target(2, 1), *dst = Target(1, 1), *wide = Target(4, 1);
  // 254 is even, so the value halfway is exactly 127, or 7F, and no rounding enters the first
  // check.
  Upload(src, {0xFF000000, 0xFFFEFEFE});
  ASSERT_EQ(device_->StretchRect(src, nullptr, dst, nullptr, D3DTEXF_LINEAR), D3D_OK);
  EXPECT_EQ(Read(dst)[0], 0xFF7F7F7Fu);  // the centre lies halfway between the two
  // The source centres lie at 0.5 and 1.5, so a pixel at 0.75 is a quarter of the way from the
  // first to the second.
  ASSERT_EQ(device_->StretchRect(src, nullptr, wide, nullptr, D3DTEXF_LINEAR), D3D_OK);
  const std::vector<D3DCOLOR> got = Read(wide);  // centres at 0.25, 0.75, 1.25, 1.75 source texels
  EXPECT_EQ(got[0], 0xFF000000u);                 // before the first centre: clamped to it
  EXPECT_EQ(got[1], 0xFF404040u);  // 254 / 4, its half rounded up
  // Three quarters of 254 is 190.5, rounded up to 191, or BF.
  EXPECT_EQ(got[2], 0xFFBFBFBFu);
  // 1.75 is past the last centre at 1.5, so it is clamped like the other end.
  EXPECT_EQ(got[3], 0xFFFEFEFEu);
  src->Release();
  dst->Release();
  wide->Release();
}

TEST_F(CopyTest, StretchRectGivesOpaqueAlphaFromAnX8R8G8B8Source) {
  IDirect3DSurface9 *src = Target(2, 2, D3DFMT_X8R8G8B8), *dst = Target(2, 2);
  // The alpha given is 00, so a copy of the raw bits could give 00 where FF is expected.
  ASSERT_EQ(device_->ColorFill(src, nullptr, 0x00123456), D3D_OK);
  ASSERT_EQ(device_->StretchRect(src, nullptr, dst, nullptr, D3DTEXF_NONE), D3D_OK);
  EXPECT_EQ(Read(dst)[3], 0xFF123456u);
  src->Release();
  dst->Release();
}

TEST_F(CopyTest, StretchRectRefusesWhatItsRestrictionsExclude) {
  // One surface of each kind the rules tell apart, with seconds of some so that source and
  // destination can differ. Just the result codes are checked, so nothing needs to be drawn into
  // them.
  IDirect3DSurface9 *rt = Target(4, 4), *rt2 = Target(4, 4), *plain = Plain(4, 4, D3DPOOL_DEFAULT),
                    *plain2 = Plain(4, 4, D3DPOOL_DEFAULT), *sys = Plain(4, 4, D3DPOOL_SYSTEMMEM),
                    *small = Plain(2, 2, D3DPOOL_DEFAULT), *ds = nullptr, *ds2 = nullptr, *level = nullptr;
  ASSERT_EQ(device_->CreateDepthStencilSurface(4, 4, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &ds, nullptr),
            D3D_OK);
  ASSERT_EQ(device_->CreateDepthStencilSurface(4, 4, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &ds2, nullptr),
            D3D_OK);
  IDirect3DTexture9 *managed = MakeTexture(4, 4, Pattern());
  // The surface of a managed texture's level counts as managed itself, which the second case
  // relies on.
  managed->GetSurfaceLevel(0, &level);
  // outside reaches 6 in a surface 4 wide, and empty has no width although it is two rows high.
  // half is valid in itself, so a case that uses it is refused for another reason.
  const RECT half = {0, 0, 2, 2}, outside = {2, 2, 6, 6}, empty = {1, 1, 1, 3};
  // Null rectangles stand for the whole surface. Three of the cases want D3D_OK, which shows that
  // plain and depth surfaces are accepted once the rules are kept.
  struct Case {
    const char *rule;
    IDirect3DSurface9 *src;
    const RECT *from;
    IDirect3DSurface9 *dst;
    const RECT *to;
    D3DTEXTUREFILTERTYPE filter;
    HRESULT want;
  } cases[] = {
      {"the source must be in the default pool", sys, nullptr, rt, nullptr, D3DTEXF_NONE, D3DERR_INVALIDCALL},
      {"a managed texture is not in the default pool", level, nullptr, rt, nullptr, D3DTEXF_NONE,
       D3DERR_INVALIDCALL},
      {"the filter is NONE, POINT or LINEAR", rt, nullptr, rt2, nullptr, D3DTEXF_ANISOTROPIC, D3DERR_INVALIDCALL},
      {"a rectangle lies within its surface", rt, &outside, rt2, nullptr, D3DTEXF_NONE, D3DERR_INVALIDCALL},
      {"an empty rectangle is refused", rt, &empty, rt2, nullptr, D3DTEXF_NONE, D3DERR_INVALIDCALL},
      {"no stretching within one surface", rt, &half, rt, nullptr, D3DTEXF_POINT, D3DERR_INVALIDCALL},
      {"no stretching onto a plain surface", plain, nullptr, small, nullptr, D3DTEXF_POINT, D3DERR_INVALIDCALL},
      {"a render target does not go to a plain surface", rt, nullptr, plain, nullptr, D3DTEXF_NONE,
       D3DERR_INVALIDCALL},
      {"plain to plain, unscaled, is a copy", plain, nullptr, plain2, nullptr, D3DTEXF_NONE, D3D_OK},
      {"plain to a render target, scaled", small, nullptr, rt, nullptr, D3DTEXF_LINEAR, D3D_OK},
      {"depth stencil: no part of a surface", ds, &half, ds2, &half, D3DTEXF_NONE, D3DERR_INVALIDCALL},
      {"depth stencil: not onto colour", ds, nullptr, rt, nullptr, D3DTEXF_NONE, D3DERR_INVALIDCALL},
      {"depth stencil: whole surfaces of one size and format", ds, nullptr, ds2, nullptr, D3DTEXF_NONE, D3D_OK},
  };
  for (const Case &c : cases)
    EXPECT_EQ(device_->StretchRect(c.src, c.from, c.dst, c.to, c.filter), c.want) << c.rule;
  // The same pair of depth surfaces was accepted by the last case of the table, so here it is the
  // open scene that gets it refused.
  ASSERT_EQ(device_->BeginScene(), D3D_OK);
  EXPECT_EQ(device_->StretchRect(ds, nullptr, ds2, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL)
      << "depth stencil: not inside a scene";
  EXPECT_EQ(device_->StretchRect(rt, nullptr, rt2, nullptr, D3DTEXF_NONE), D3D_OK) << "colour: inside a scene too";
  device_->EndScene();
  // level has a reference of its own from GetSurfaceLevel, apart from the texture's.
  for (IDirect3DSurface9 *s : {rt, rt2, plain, plain2, sys, small, ds, ds2, level}) s->Release();
  managed->Release();
}

TEST_F(CopyTest, StretchRectCopiesDepthAndStencil) {
  IDirect3DSurface9 *ds = nullptr, *ds2 = nullptr;
  // Both have the window's size, because ds2 is later bound as the depth surface for drawing.
  ASSERT_EQ(device_->CreateDepthStencilSurface(kWidth, kHeight, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &ds,
                                               nullptr),
            D3D_OK);
  ASSERT_EQ(device_->CreateDepthStencilSurface(kWidth, kHeight, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &ds2,
                                               nullptr),
            D3D_OK);
  ASSERT_EQ(device_->SetDepthStencilSurface(ds), D3D_OK);
  // This reaches ds, the surface bound just above. ds2 gets its depth and stencil from the
  // StretchRect alone.
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 0.25f, 7), D3D_OK);
  ASSERT_EQ(device_->StretchRect(ds, nullptr, ds2, nullptr, D3DTEXF_NONE), D3D_OK);
  // Drawn over the copy at depth 0.5 with the stencil test for 7: nothing passes
  // where the copied depth 0.25 is nearer.
  ASSERT_EQ(device_->SetDepthStencilSurface(ds2), D3D_OK);
  device_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  // With both tests on, a quad shows only where the stencil holds 7 and its depth passes, so one
  // pixel can tell about both copied values.
  device_->SetRenderState(D3DRS_STENCILENABLE, TRUE);
  device_->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
  device_->SetRenderState(D3DRS_STENCILREF, 7);
  // Two triangles that share the diagonal from (16, 0) to (0, 16) and together cover a 16 by 16
  // square at one depth.
  auto quad = [](float z, D3DCOLOR c) {
    return std::vector<ScreenVertex>{{0, 0, z, 1, c, 0, 0},   {16, 0, z, 1, c, 0, 0}, {0, 16, z, 1, c, 0, 0},
                                     {16, 0, z, 1, c, 0, 0},  {16, 16, z, 1, c, 0, 0}, {0, 16, z, 1, c, 0, 0}};
  };
  // Black alone could also come from a failed stencil test. The second quad settles it: at 0.125
  // it is nearer than 0.25, so green needs the copied 7 as well.
  DrawScreen(quad(0.5f, R));
  EXPECT_EQ(Pixel(8, 8), K) << "the copied depth keeps the farther quad out";
  DrawScreen(quad(0.125f, G));
  EXPECT_EQ(Pixel(8, 8), G) << "the copied stencil lets the nearer quad in";
  // Unbound first, so that the device no longer uses ds2 when the test lets go of it.
  device_->SetDepthStencilSurface(nullptr);
  ds->Release();
  ds2->Release();
}

TEST_F(CopyTest, ColorFillFillsTheRectangleOfADefaultPoolSurface) {
  IDirect3DSurface9 *rt = Target(4, 4), *x8 = Target(4, 4, D3DFMT_X8R8G8B8), *plain = Plain(4, 4, D3DPOOL_DEFAULT);
  ASSERT_EQ(device_->ColorFill(rt, nullptr, B), D3D_OK);
  // Columns 1 and 2, rows 2 and 3. The checks take two opposite corners inside and one pixel each
  // to the left, above and to the right.
  const RECT r = {1, 2, 3, 4};
  ASSERT_EQ(device_->ColorFill(rt, &r, 0x80FF0000), D3D_OK);
  std::vector<D3DCOLOR> got = Read(rt);
  EXPECT_EQ(got[2 * 4 + 1], 0x80FF0000u) << "inside the rectangle, alpha as given";
  EXPECT_EQ(got[3 * 4 + 2], 0x80FF0000u);
  EXPECT_EQ(got[2 * 4 + 0], B) << "left of it";
  EXPECT_EQ(got[1 * 4 + 1], B) << "above it";
  EXPECT_EQ(got[3 * 4 + 3], B) << "right is exclusive";
  ASSERT_EQ(device_->ColorFill(x8, nullptr, 0x00112233), D3D_OK);
  EXPECT_EQ(Read(x8)[5], 0xFF112233u) << "a format without alpha reads opaque";
  ASSERT_EQ(device_->ColorFill(plain, nullptr, G), D3D_OK);
  EXPECT_EQ(Locked(plain)[15], G) << "an offscreen plain surface of the default pool";

  // From here on come the surfaces that ColorFill must refuse.
  IDirect3DSurface9 *sys = Plain(4, 4, D3DPOOL_SYSTEMMEM), *ds = nullptr, *level = nullptr;
  ASSERT_EQ(device_->CreateDepthStencilSurface(4, 4, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &ds, nullptr),
            D3D_OK);
  IDirect3DTexture9 *tex = nullptr;
  // The pool is right, but usage 0 makes it an ordinary texture, so the missing render target
  // usage is what gets its level refused.
  ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &tex, nullptr), D3D_OK);
  tex->GetSurfaceLevel(0, &level);
  // The right edge, 5, is one past the width of 4, while the other edges fit.
  const RECT outside = {3, 3, 5, 4};
  EXPECT_EQ(device_->ColorFill(sys, nullptr, R), D3DERR_INVALIDCALL) << "system memory is not the default pool";
  EXPECT_EQ(device_->ColorFill(ds, nullptr, R), D3DERR_INVALIDCALL) << "a depth stencil has no colour";
  EXPECT_EQ(device_->ColorFill(level, nullptr, R), D3DERR_INVALIDCALL) << "a plain texture is no render target";
  EXPECT_EQ(device_->ColorFill(rt, &outside, R), D3DERR_INVALIDCALL) << "the rectangle lies within the surface";
  for (IDirect3DSurface9 *s : {rt, x8, plain, sys, ds, level}) s->Release();
  tex->Release();
}

TEST_F(CopyTest, UpdateSurfaceCopiesASystemMemoryRectangleToAPointOfADefaultPoolSurface) {
  IDirect3DSurface9 *sys = Plain(4, 4, D3DPOOL_SYSTEMMEM), *rt = Target(4, 4);
  Write(sys, Pattern());
  ASSERT_EQ(device_->ColorFill(rt, nullptr, K), D3D_OK);
  // Two pixels of the top row, Pattern()[2] and [3]. Placed at column 1, row 3, they fill (1, 3)
  // and (2, 3), and the pixels to the left and above must stay black.
  const RECT from = {2, 0, 4, 1};
  const POINT at = {1, 3};
  ASSERT_EQ(device_->UpdateSurface(sys, &from, rt, &at), D3D_OK);
  std::vector<D3DCOLOR> got = Read(rt);
  EXPECT_EQ(got[3 * 4 + 1], Pattern()[2]);
  EXPECT_EQ(got[3 * 4 + 2], Pattern()[3]);
  EXPECT_EQ(got[3 * 4 + 0], K);
  EXPECT_EQ(got[2 * 4 + 1], K);

  IDirect3DSurface9 *sys_x8 = Plain(4, 4, D3DPOOL_SYSTEMMEM, D3DFMT_X8R8G8B8), *rt2 = Target(4, 4);
  // Two pixels that start at column 3 would end at 5, past the width of 4.
  const POINT far_point = {3, 3};
  // A null from means the whole source and a null to means the origin, so the first three cases
  // ask for a full copy and the last one for the small rectangle.
  struct Case {
    const char *rule;
    IDirect3DSurface9 *src, *dst;
    const RECT *from;
    const POINT *to;
  } bad[] = {
      {"the source is in system memory", rt2, rt, nullptr, nullptr},
      {"the destination is in the default pool", sys, sys_x8, nullptr, nullptr},
      {"one format on both sides", sys_x8, rt, nullptr, nullptr},
      {"the copy fits the destination", sys, rt, &from, &far_point},
  };
  for (const Case &c : bad) EXPECT_EQ(device_->UpdateSurface(c.src, c.from, c.dst, c.to), D3DERR_INVALIDCALL) << c.rule;
  for (IDirect3DSurface9 *s : {sys, rt, sys_x8, rt2}) s->Release();
}

class UpdateTextureTest : public CopyTest {
 protected:
  // Each level has half the size of the one before, so size 4 with 3 levels gives 4, 2 and 1.
  // System memory is where UpdateTexture takes its source from, and Fill can lock it there.
  IDirect3DTexture9 *Source(UINT size, UINT levels) {
    IDirect3DTexture9 *t = nullptr;
    EXPECT_EQ(device_->CreateTexture(size, size, levels, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &t, nullptr), D3D_OK);
    return t;
  }
  // With render target usage each level can be the source of GetRenderTargetData, which is how a
  // texture in the default pool is read back here.
  IDirect3DTexture9 *Destination(UINT size, UINT levels) {
    IDirect3DTexture9 *t = nullptr;
    EXPECT_EQ(device_->CreateTexture(size, size, levels, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                     &t, nullptr),
              D3D_OK);
    return t;
  }
  // Locking the top level normally marks it dirty for UpdateTexture. With D3DLOCK_NO_DIRTY_UPDATE
  // in flags the pixels change and the dirty region stays as it was.
  static void Fill(IDirect3DTexture9 *t, UINT level, D3DCOLOR c, DWORD flags = 0) {
    D3DSURFACE_DESC d;
    t->GetLevelDesc(level, &d);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(t->LockRect(level, &lr, nullptr, flags), D3D_OK);
    // Pitch counts bytes, so each row's address is worked out on a BYTE pointer before the cast to
    // pixels.
    for (UINT y = 0; y < d.Height; ++y)
      for (UINT x = 0; x < d.Width; ++x) reinterpret_cast<D3DCOLOR *>(static_cast<BYTE *>(lr.pBits) + y * lr.Pitch)[x] = c;
    t->UnlockRect(level);
  }
  // The level's surface carries its own reference, which is dropped once the pixels are in the
  // vector.
  std::vector<D3DCOLOR> Level(IDirect3DTexture9 *t, UINT level) {
    IDirect3DSurface9 *s = nullptr;
    t->GetSurfaceLevel(level, &s);
    std::vector<D3DCOLOR> out = Read(s);
    s->Release();
    return out;
  }
};

TEST_F(UpdateTextureTest, UpdateTextureCopiesTheDirtyRegionOfEveryMatchingLevel) {
  IDirect3DTexture9 *src = Source(4, 3), *dst = Destination(4, 3);
  for (UINT l = 0; l < 3; ++l) Fill(src, l, R);
  // A successful update also empties the source's dirty region, and the steps below depend on
  // starting from a clean one.
  ASSERT_EQ(device_->UpdateTexture(src, dst), D3D_OK);
  for (UINT l = 0; l < 3; ++l) EXPECT_EQ(Level(dst, l).back(), R) << "level " << l;

  // The source's top level is now green but not dirty, so the next update succeeds and leaves the
  // red in the destination.
  Fill(src, 0, G, D3DLOCK_NO_DIRTY_UPDATE);
  ASSERT_EQ(device_->UpdateTexture(src, dst), D3D_OK);
  EXPECT_EQ(Level(dst, 0)[0], R) << "a lock without a dirty update leaves the region clean";

  // Halved for level 1 this is {1, 1, 2, 2}, the last texel of that 2 by 2 level. So mid[3] is
  // copied and mid[0] is not.
  const RECT corner = {2, 2, 4, 4};
  ASSERT_EQ(src->AddDirtyRect(&corner), D3D_OK);
  // The flag keeps this fill out of the dirty region, which leaves the corner as the one dirty
  // part.
  Fill(src, 1, B, D3DLOCK_NO_DIRTY_UPDATE);
  ASSERT_EQ(device_->UpdateTexture(src, dst), D3D_OK);
  // The source's level 0 is green throughout by now, so red at top[0] shows that the copy kept to
  // the rectangle.
  std::vector<D3DCOLOR> top = Level(dst, 0), mid = Level(dst, 1);
  EXPECT_EQ(top[3 * 4 + 3], G) << "inside the dirty rectangle";
  EXPECT_EQ(top[0], R) << "outside it";
  EXPECT_EQ(mid[3], B) << "the scaled rectangle of level 1 is dirty too";
  EXPECT_EQ(mid[0], R);

  ASSERT_EQ(src->AddDirtyRect(nullptr), D3D_OK);
  ASSERT_EQ(device_->UpdateTexture(src, dst), D3D_OK);
  EXPECT_EQ(Level(dst, 0)[0], G) << "a null rectangle dirties the whole texture";
  src->Release();
  dst->Release();
}

TEST_F(UpdateTextureTest, UpdateTextureMatchesLevelsFromTheSmallestUp) {
  // src has levels of 4, 2 and 1 and dst has 2 and 1, so level 0 of dst takes level 1 of src. The
  // top level of src plays no part and is left unfilled.
  IDirect3DTexture9 *src = Source(4, 3), *dst = Destination(2, 2);
  Fill(src, 1, W);
  Fill(src, 2, B);
  ASSERT_EQ(device_->UpdateTexture(src, dst), D3D_OK) << "a destination with fewer levels takes the last ones";
  EXPECT_EQ(Level(dst, 0)[3], W);
  EXPECT_EQ(Level(dst, 1)[0], B);

  // few has one level against three in many. wrong has levels of 8 and 4, where the last two of
  // src are 2 and 1.
  IDirect3DTexture9 *few = Source(4, 1), *many = Destination(4, 3), *wrong = Destination(8, 2), *managed = nullptr;
  // Has the sizes of dst, so in its two cases the pool alone is wrong.
  ASSERT_EQ(device_->CreateTexture(2, 2, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);
  struct Case {
    const char *rule;
    IDirect3DTexture9 *src, *dst;
  } bad[] = {
      {"a source with fewer levels than the destination", few, many},
      {"levels that do not match in size", src, wrong},
      {"the destination in the default pool", src, managed},
      {"the source in system memory", managed, dst},
  };
  for (const Case &c : bad) EXPECT_EQ(device_->UpdateTexture(c.src, c.dst), D3DERR_INVALIDCALL) << c.rule;
  for (IDirect3DTexture9 *t : {src, dst, few, many, wrong, managed}) t->Release();
}

TEST_F(CopyTest, GetRenderTargetDataNeedsASystemMemorySurfaceOfTheTargetsSizeAndFormat) {
  // small differs from sys just in size, x8 in format and plain in pool, so each refusal below
  // tests one condition. As a source, plain fails because it is no render target.
  IDirect3DSurface9 *rt = Target(4, 4), *plain = Plain(4, 4, D3DPOOL_DEFAULT), *sys = Plain(4, 4, D3DPOOL_SYSTEMMEM),
                    *small = Plain(2, 2, D3DPOOL_SYSTEMMEM),
                    *x8 = Plain(4, 4, D3DPOOL_SYSTEMMEM, D3DFMT_X8R8G8B8);
  // Four different bytes, so swapped channels or an alpha forced to FF would show.
  ASSERT_EQ(device_->ColorFill(rt, nullptr, 0x40302010), D3D_OK);
  ASSERT_EQ(device_->GetRenderTargetData(rt, sys), D3D_OK);
  EXPECT_EQ(Locked(sys)[7], 0x40302010u);
  EXPECT_EQ(device_->GetRenderTargetData(plain, sys), D3DERR_INVALIDCALL) << "the source is a render target";
  EXPECT_EQ(device_->GetRenderTargetData(rt, plain), D3DERR_INVALIDCALL) << "the destination is in system memory";
  EXPECT_EQ(device_->GetRenderTargetData(rt, small), D3DERR_INVALIDCALL) << "of the target's size";
  EXPECT_EQ(device_->GetRenderTargetData(rt, x8), D3DERR_INVALIDCALL) << "and format";
  for (IDirect3DSurface9 *s : {rt, plain, sys, small, x8}) s->Release();
}

TEST_F(CopyTest, GetFrontBufferDataGivesTheLastPresentedFrameOnADesktopSizedSurface) {
  D3DDISPLAYMODE mode;
  ASSERT_EQ(device_->GetDisplayMode(0, &mode), D3D_OK);
  // small has the window's size instead of the desktop's, and x8 has the right size in another
  // format.
  IDirect3DSurface9 *desk = Plain(mode.Width, mode.Height, D3DPOOL_SYSTEMMEM),
                    *small = Plain(kWidth, kHeight, D3DPOOL_SYSTEMMEM),
                    *x8 = Plain(mode.Width, mode.Height, D3DPOOL_SYSTEMMEM, D3DFMT_X8R8G8B8);
  // Red is presented and green is then left in the back buffer, so reading the wrong buffer would
  // give green.
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, R, 1.0f, 0), D3D_OK);
  ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, G, 1.0f, 0), D3D_OK);  // the next frame, not shown
  ASSERT_EQ(device_->GetFrontBufferData(0, desk), D3D_OK);
  std::vector<D3DCOLOR> got = Locked(desk);
  EXPECT_EQ(got[0], R) << "the frame shown, not the back buffer";
  // The window's bottom right pixel: rows are mode.Width apart, as on the desktop. The next check
  // is one row lower at column 0, so the desktop must be taller than the window.
  EXPECT_EQ(got[size_t(kHeight - 1) * mode.Width + kWidth - 1], R);
  EXPECT_EQ(got[size_t(kHeight) * mode.Width], K) << "the desktop beyond the window";
  EXPECT_EQ(device_->GetFrontBufferData(0, small), D3DERR_INVALIDCALL) << "the destination has the desktop's size";
  EXPECT_EQ(device_->GetFrontBufferData(0, x8), D3DERR_INVALIDCALL) << "and is A8R8G8B8";
  EXPECT_EQ(device_->GetFrontBufferData(1, desk), D3DERR_INVALIDCALL) << "swap chain 0 is the only one";
  for (IDirect3DSurface9 *s : {desk, small, x8}) s->Release();
}

}  // namespace
