// Clears that cover whole tiles are kept as values until something can see
// the pixels. Each scene is run twice: with its clears as given, and with
// every clear split into one-row rectangles, which never cover a whole tile
// and so are written at once. Both must look the same through every way the
// pixels can be seen, and a few known pixels say that they look right.
#include <cstring>
#include <functional>
#include <string>

#include "fixture.h"

namespace {

// 4 x 3 tiles of 32, the last column and row in part.
constexpr UINT kW = 100, kH = 70;
// Alpha is FF in each of these, so pixels read back from an A8R8G8B8 surface compare as whole
// 32-bit values.
constexpr D3DCOLOR R = 0xFFFF0000, G = 0xFF00FF00, B = 0xFF0000FF, Y = 0xFFFFFF00, M = 0xFFFF00FF, W = 0xFFFFFFFF,
                   K = 0xFF000000;

// An expected pixel, found in the read-back vector at y * kW + x.
struct Spot {
  int x, y;
  D3DCOLOR color;
};

// What the scenes draw with.
class ClearTest : public ::testing::Test {
 public:
  // Quad gives positions that are already in screen space, hence XYZRHW with no lighting, and
  // culling is off so that winding does not matter.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CreateTestDevice(kW, kH, &test_));
    device_ = test_.device;
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device_->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  }
  // Each surface or texture a test creates or gets must be released before it ends.
  // GetRenderTarget and GetDepthStencilSurface add a reference too.
  void TearDown() override { EXPECT_EQ(ReleaseTestDevice(&test_), 0u) << "something still holds the device"; }

  // A clear as given, or (plain) as one-row rectangles of the same area.
  void Clear(DWORD count, const D3DRECT *rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) {
    if (!plain_) {
      ASSERT_EQ(device_->Clear(count, rects, flags, color, z, stencil), D3D_OK);
      return;
    }
    const D3DRECT whole = {0, 0, LONG(kW), LONG(kH)};  // the device bounds it by the viewport and scissor
    // A null list with count 0 means the whole area to Direct3D, so the loop needs one rectangle
    // in its place.
    if (!rects) rects = &whole, count = 1;
    // Bottom edges are exclusive: {10, 5, 90, 40} becomes 35 clears, for y = 5 to 39. Even the
    // bottom tiles are 70 - 64 = 6 rows high, so a single row cannot fill one.
    for (DWORD i = 0; i < count; ++i)
      for (LONG y = rects[i].y1; y < rects[i].y2; ++y) {
        const D3DRECT row = {rects[i].x1, y, rects[i].x2, y + 1};
        ASSERT_EQ(device_->Clear(1, &row, flags, color, z, stencil), D3D_OK);
      }
  }
  // Goes through Clear, so plain_ applies here too. The device uses color, z and stencil just for
  // the planes that flags names, and callers pass 0 for a value that is not used.
  void ClearAll(DWORD flags, D3DCOLOR color, float z = 1.0f, DWORD stencil = 0) {
    Clear(0, nullptr, flags, color, z, stencil);
  }

  // A flat quad over [x0, x1) x [y0, y1) at depth z.
  void Quad(float x0, float y0, float x1, float y1, float z, D3DCOLOR c) {
    // Direct3D 9 puts pixel centres at whole coordinates, so half a pixel is taken off to lay the
    // edges between them: x0 = 20 and x1 = 60 give edges at 19.5 and 59.5 and cover columns 20 to
    // 59.
    struct Vertex {
      float x, y, z, rhw;
      D3DCOLOR c;
    } v[4] = {{x0 - 0.5f, y0 - 0.5f, z, 1, c}, {x1 - 0.5f, y0 - 0.5f, z, 1, c}, {x0 - 0.5f, y1 - 0.5f, z, 1, c},
              {x1 - 0.5f, y1 - 0.5f, z, 1, c}};
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]), D3D_OK);
  }
  // Colour where a depth of 0.5 passes LESS against the stored depth (and the
  // stencil test as it is set).
  void RevealDepth(D3DCOLOR c) {
    device_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    // A stored 1.0 or 0.75 lets the colour in and 0.25 keeps it out. A stored 0.5 keeps it out as
    // well, since LESS is strict.
    device_->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
    // Looking at the depth must not change it. Writes and LESSEQUAL come back afterwards because
    // later quads need both.
    device_->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    Quad(0, 0, kW, kH, 0.5f, c);
    device_->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    device_->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
  }

  // The caller owns the reference returned. The check is an EXPECT because ASSERT cannot be used
  // in a function that returns a value.
  IDirect3DSurface9 *Target(BOOL lockable = FALSE) {
    IDirect3DSurface9 *s = nullptr;
    EXPECT_EQ(device_->CreateRenderTarget(kW, kH, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, lockable, &s, nullptr),
              D3D_OK);
    return s;
  }
  // As large as the targets, since a depth surface may not be smaller than the target it is used
  // with. The FALSE turns discarding off, so the contents stay valid when another depth surface is
  // bound.
  IDirect3DSurface9 *DepthSurface(D3DFORMAT f) {
    IDirect3DSurface9 *s = nullptr;
    EXPECT_EQ(device_->CreateDepthStencilSurface(kW, kH, f, D3DMULTISAMPLE_NONE, 0, FALSE, &s, nullptr), D3D_OK);
    return s;
  }
  // A depth surface with stencil in place of the automatic one, and back.
  void BindStencilSurface() {
    // The reference this adds is kept for UnbindStencilSurface. The two calls go in pairs: a
    // second bind before the unbind would overwrite both pointers and lose their references.
    device_->GetDepthStencilSurface(&automatic_);
    stencil_ = DepthSurface(D3DFMT_D24S8);
    device_->SetDepthStencilSurface(stencil_);
  }
  void UnbindStencilSurface() {
    device_->SetDepthStencilSurface(automatic_);
    automatic_->Release();
    stencil_->Release();
  }
  static std::vector<uint32_t> Locked(IDirect3DSurface9 *s) { return LockedPixels(s); }
  // The front buffer's pixels, by GetFrontBufferData.
  std::vector<uint32_t> Front() {
    // GetFrontBufferData fills a surface of the display mode's size, not the window's.
    D3DDISPLAYMODE mode;
    device_->GetDisplayMode(0, &mode);
    IDirect3DSurface9 *desk = nullptr;
    EXPECT_EQ(device_->CreateOffscreenPlainSurface(mode.Width, mode.Height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &desk,
                                                   nullptr),
              D3D_OK);
    EXPECT_EQ(device_->GetFrontBufferData(0, desk), D3D_OK);
    const std::vector<uint32_t> all = Locked(desk);
    std::vector<uint32_t> seen;
    // Cuts the kW by kH frame out of the top left corner: row y starts at y * mode.Width, and its
    // first kW pixels are kept. The result has the same layout as a read back target.
    for (UINT y = 0; y < kH; ++y) seen.insert(seen.end(), &all[size_t(y) * mode.Width], &all[size_t(y) * mode.Width + kW]);
    desk->Release();
    return seen;
  }
  // Works for a target that cannot be locked. GetRenderTargetData wants a system-memory surface of
  // the same size and format, so both come from the target's description.
  std::vector<uint32_t> ReadBack(IDirect3DSurface9 *target) {
    D3DSURFACE_DESC d;
    target->GetDesc(&d);
    IDirect3DSurface9 *copy = nullptr;
    EXPECT_EQ(device_->CreateOffscreenPlainSurface(d.Width, d.Height, d.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr),
              D3D_OK);
    EXPECT_EQ(device_->GetRenderTargetData(target, copy), D3D_OK);
    std::vector<uint32_t> out = Locked(copy);
    copy->Release();
    return out;
  }

  TestDevice test_;
  IDirect3DDevice9 *device_ = nullptr;
  IDirect3DSurface9 *automatic_ = nullptr, *stencil_ = nullptr;
  // Clear reads this on each call, so it has to be set before a scene draws.
  bool plain_ = false;
};

// What a scene draws into render target 0 and its depth surface, and where
// some pixels must end up.
struct Scene {
  const char *name;
  // One device serves the runs in turn, so a scene must undo viewport, scissor and stencil
  // settings that would alter the next run or the reading of its pixels.
  std::function<void(ClearTest &, IDirect3DDevice9 *)> draw;
  // Checked in the run with clears as given; the split run is compared with that one as a whole.
  std::vector<Spot> spots;
};

// How the target's pixels are seen once the scene is drawn into it.
enum class Way { lock, get_render_target_data, stretch_rect, texture_read, present };

// Seen does a complete run: it picks and binds a target, draws the scene, reads the pixels and
// binds the back buffer again, so that the next run starts from the same target.
class FastClearTest : public ClearTest {
 protected:
  // The scene drawn into a target fit for the way, seen that way.
  std::vector<uint32_t> Seen(const Scene &scene, Way way, bool plain) {
    plain_ = plain;
    IDirect3DSurface9 *back = nullptr, *target = nullptr;
    IDirect3DTexture9 *texture = nullptr;
    device_->GetRenderTarget(0, &back);
    if (way == Way::present) {
      // The extra reference balances the target->Release() that the three kinds of target share at
      // the end.
      target = back, target->AddRef();
    } else if (way == Way::texture_read) {
      EXPECT_EQ(device_->CreateTexture(kW, kH, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture,
                                       nullptr),
                D3D_OK);
      texture->GetSurfaceLevel(0, &target);
    } else {
      target = Target(way == Way::lock);
    }
    device_->SetRenderTarget(0, target);
    // An earlier texture read leaves the depth test off.
    device_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    scene.draw(*this, device_);
    std::vector<uint32_t> seen;
    switch (way) {
      case Way::lock: seen = Locked(target); break;
      case Way::get_render_target_data: seen = ReadBack(target); break;
      // StretchRect is what has to see the held clears here; ReadBack then looks at the copy, not
      // at the target.
      case Way::stretch_rect: {
        IDirect3DSurface9 *copy = Target();
        EXPECT_EQ(device_->StretchRect(target, nullptr, copy, nullptr, D3DTEXF_NONE), D3D_OK);
        seen = ReadBack(copy);
        copy->Release();
        break;
      }
      case Way::texture_read: {
        // Texel for pixel, drawn over a back buffer cleared to another colour.
        device_->SetRenderTarget(0, back);
        // The depth left by the scene must not hide parts of this quad.
        device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        device_->SetRenderState(D3DRS_STENCILENABLE, FALSE);
        // Called on the device itself, so the plain run does not split it. No scene uses this
        // colour, so a spot the quad missed would show.
        device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF123456, 1.0f, 0);
        device_->SetTexture(0, texture);
        device_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
        device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
        // Passes the texel on unchanged, where the default colour operation would multiply it by
        // the diffuse colour.
        device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        // Corners at -0.5 and kW - 0.5 with u from 0 to 1 put pixel x at u = (x + 0.5) / 100, the
        // centre of texel x. Rows work the same way with 70.
        struct Vertex {
          float x, y, z, rhw, u, v;
        } v[4] = {{-0.5f, -0.5f, 0, 1, 0, 0}, {kW - 0.5f, -0.5f, 0, 1, 1, 0}, {-0.5f, kH - 0.5f, 0, 1, 0, 1},
                  {kW - 0.5f, kH - 0.5f, 0, 1, 1, 1}};
        device_->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
        EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]), D3D_OK);
        device_->SetTexture(0, nullptr);
        device_->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
        seen = ReadBack(back);
        break;
      }
      case Way::present:
        EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        seen = Front();
        break;
    }
    // The back buffer returns to slot 0 before the scene's target is let go.
    device_->SetRenderTarget(0, back);
    back->Release();
    target->Release();
    if (texture) texture->Release();
    return seen;
  }
};

const std::vector<Scene> &Scenes() {
  static const std::vector<Scene> scenes = {
      {"a full clear, then a quad over part of four tiles",
       [](ClearTest &t, IDirect3DDevice9 *) {
         t.ClearAll(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, R);
         // Columns 20 to 59 and rows 10 to 44 touch four tiles; the other eight hold nothing but
         // the clear. (60, 45) is just past both edges.
         t.Quad(20, 10, 60, 45, 0.5f, G);
       },
       {{0, 0, R}, {25, 15, G}, {59, 44, G}, {60, 45, R}, {99, 69, R}}},
      {"rectangles on and off tile edges, a viewport's clear, a quad",
       [](ClearTest &t, IDirect3DDevice9 *d) {
         t.ClearAll(D3DCLEAR_TARGET, B);
         // The first rectangle fills no tile whole. The second fills four: columns 0 to 63 and
         // rows 32 to 69, the lower two tiles being six rows high.
         const D3DRECT rects[2] = {{10, 5, 90, 40}, {0, 32, 64, 70}};
         t.Clear(2, rects, D3DCLEAR_TARGET, Y, 1.0f, 0);
         // Columns 40 to 99 and rows 33 to 69: just the two bottom right tiles are filled whole.
         // (90, 32) stays blue, right of both rectangles and one row above the viewport.
         D3DVIEWPORT9 vp = {40, 33, 60, 37, 0, 1}, full = {0, 0, kW, kH, 0, 1};
         d->SetViewport(&vp);
         t.ClearAll(D3DCLEAR_TARGET, M);
         // The viewport clips the quad too, and the quad lies above the small one.
         d->SetViewport(&full);
         t.Quad(70, 0, 100, 10, 0.5f, G);
       },
       {{0, 0, B}, {10, 5, Y}, {89, 32, Y}, {90, 32, B}, {5, 69, Y}, {40, 33, M}, {99, 69, M}, {75, 5, G}}},
      {"a scissored clear over whole tiles and parts",
       [](ClearTest &t, IDirect3DDevice9 *d) {
         t.ClearAll(D3DCLEAR_TARGET, B);
         // Columns 16 to 95 and rows 0 to 63 fill tile columns 1 and 2 whole in two tile rows, and
         // half of column 0.
         const RECT sc = {16, 0, 96, 64};
         d->SetScissorRect(&sc);
         d->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
         t.ClearAll(D3DCLEAR_TARGET, Y);
         d->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
       },
       {{15, 0, B}, {16, 0, Y}, {95, 63, Y}, {96, 63, B}, {50, 64, B}}},
      {"depth cleared in whole tiles and in part, seen by a depth test",
       [](ClearTest &t, IDirect3DDevice9 *) {
         t.ClearAll(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, K, 0.25f);
         // Fills three tiles of the top row and eight rows of those beneath. The 0.5 of
         // RevealDepth passes against 1.0 at (99, 39) and fails against 0.25 one row lower.
         const D3DRECT far_part = {32, 0, 100, 40};
         t.Clear(1, &far_part, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
         t.RevealDepth(W);
       },
       {{31, 0, K}, {32, 0, W}, {99, 39, W}, {99, 40, K}}},
      {"a stencil-only clear beside kept depth, seen by the stencil and depth tests",
       [](ClearTest &t, IDirect3DDevice9 *d) {
         t.BindStencilSurface();
         t.ClearAll(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, K, 1.0f, 1);
         // Depth becomes 0 in four whole tiles whose stencil stays 1; the next clear sets stencil
         // 3 and must leave depth alone. White needs both tests: (70, 30) has stencil 3 and depth
         // 1, (50, 30) has depth 0, and (70, 10) has stencil 1.
         const D3DRECT near_part = {0, 0, 64, 64}, marked = {40, 20, 100, 70};
         t.Clear(1, &near_part, D3DCLEAR_ZBUFFER, 0, 0.0f, 0);
         t.Clear(1, &marked, D3DCLEAR_STENCIL, 0, 0.0f, 3);
         d->SetRenderState(D3DRS_STENCILENABLE, TRUE);
         d->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
         d->SetRenderState(D3DRS_STENCILREF, 3);
         t.RevealDepth(W);
         d->SetRenderState(D3DRS_STENCILENABLE, FALSE);
         t.UnbindStencilSurface();
       },
       {{10, 10, K}, {50, 30, K}, {70, 30, W}, {70, 10, K}, {99, 69, W}}},
      {"frames whose clears, of one colour and then another, cover tiles the frame before drew into",
       [](ClearTest &t, IDirect3DDevice9 *d) {
         t.ClearAll(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, R);
         t.Quad(0, 0, 50, 50, 0.5f, G);
         d->Present(nullptr, nullptr, nullptr, nullptr);
         t.ClearAll(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, R);
         t.Quad(60, 40, 90, 60, 0.5f, Y);
         d->Present(nullptr, nullptr, nullptr, nullptr);
         // Just this last frame is looked at. Green at (49, 49) or yellow at (60, 40) would be
         // left over from the frames before.
         t.ClearAll(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, B);
         t.Quad(0, 0, 20, 20, 0.5f, Y);
       },
       {{0, 0, Y}, {49, 49, B}, {60, 40, B}, {99, 0, B}, {99, 69, B}}},
      {"ColorFill over part of a cleared target, then a quad",
       [](ClearTest &t, IDirect3DDevice9 *d) {
         t.ClearAll(D3DCLEAR_TARGET, B);
         IDirect3DSurface9 *rt = nullptr;
         d->GetRenderTarget(0, &rt);
         // Covers parts of two cleared tiles, so the fill has to leave blue in the rest of them,
         // as at (45, 5).
         const RECT part = {0, 0, 40, 20};
         d->ColorFill(rt, &part, M);
         rt->Release();
         t.Quad(30, 10, 50, 30, 0.5f, G);
       },
       {{0, 0, M}, {39, 9, M}, {35, 15, G}, {45, 5, B}, {99, 69, B}}},
      {"draws over some rows of cleared tiles, in batches apart and as lines, seen by a depth test",
       [](ClearTest &t, IDirect3DDevice9 *d) {
         t.ClearAll(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, R);
         t.Quad(20, 3, 60, 9, 0.5f, G);
         // Another target between: the next draws are another batch's.
         IDirect3DSurface9 *seen = nullptr, *other = t.Target();
         d->GetRenderTarget(0, &seen);
         d->SetRenderTarget(0, other);
         // Both targets share the depth surface: the colour goes to other, but 0.75 lands in the
         // depth this scene goes on using. RevealDepth still passes there, so (5, 5) turns white.
         t.Quad(0, 0, 10, 10, 0.75f, Y);
         d->SetRenderTarget(0, seen);
         t.Quad(50, 40, 70, 44, 0.25f, B);
         // No spot lies on this line; the comparison of the two runs checks it.
         struct Vertex {
           float x, y, z, rhw;
           D3DCOLOR c;
         } line[2] = {{5, 52, 0.5f, 1, M}, {90, 54, 0.5f, 1, M}};
         EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_LINELIST, 1, line, sizeof line[0]), D3D_OK);
         t.RevealDepth(W);
         seen->Release();
         other->Release();
       },
       {{0, 0, W}, {25, 5, G}, {25, 9, W}, {5, 5, W}, {55, 42, B}, {55, 44, W}, {99, 69, W}}},
      {"a depth-only clear over drawn tiles whose stencil is kept, seen by the stencil test",
       [](ClearTest &t, IDirect3DDevice9 *d) {
         t.BindStencilSurface();
         t.ClearAll(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, K, 1.0f, 2);
         d->SetRenderState(D3DRS_STENCILENABLE, TRUE);
         d->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
         d->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
         d->SetRenderState(D3DRS_STENCILREF, 5);
         // Writes stencil 5 along with the green, while the pixels around it keep 2.
         t.Quad(10, 10, 40, 20, 0.5f, G);
         d->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
         // Depth is 1.0 again under the quad as well, so there the stencil alone keeps RevealDepth
         // out: 5 is not the reference 2.
         t.ClearAll(D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
         d->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
         d->SetRenderState(D3DRS_STENCILREF, 2);
         t.RevealDepth(W);
         d->SetRenderState(D3DRS_STENCILENABLE, FALSE);
         t.UnbindStencilSurface();
       },
       {{0, 0, W}, {15, 15, G}, {39, 19, G}, {45, 15, W}, {15, 20, W}, {99, 69, W}}},
      {"two targets cleared at once, drawn into the other",
       [](ClearTest &t, IDirect3DDevice9 *d) {
         IDirect3DSurface9 *seen = nullptr, *other = t.Target();
         d->GetRenderTarget(0, &seen);
         d->SetRenderTarget(0, other);
         // A clear writes both bound targets, while these draws go to target 0 alone. seen gets
         // yellow and magenta but no green: (50, 50) lies in the second quad and stays yellow.
         d->SetRenderTarget(1, seen);
         t.ClearAll(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, Y);
         t.Quad(20, 10, 60, 45, 0.5f, G);
         const D3DRECT part = {0, 0, 50, 50};
         t.Clear(1, &part, D3DCLEAR_TARGET, M, 1.0f, 0);
         t.Quad(40, 40, 80, 60, 0.5f, G);
         // Slot 1 is emptied first, so that seen is not bound to two slots at once.
         d->SetRenderTarget(1, nullptr);
         d->SetRenderTarget(0, seen);
         seen->Release();
         other->Release();
       },
       {{0, 0, M}, {49, 49, M}, {50, 50, Y}, {99, 69, Y}}},
  };
  return scenes;
}

TEST_F(FastClearTest, LooksAsAPlainClearThroughEveryWayOfSeeing) {
  const std::pair<Way, const char *> ways[] = {{Way::lock, "a lock"},
                                               {Way::get_render_target_data, "GetRenderTargetData"},
                                               {Way::stretch_rect, "StretchRect"},
                                               {Way::texture_read, "a texture read"},
                                               {Way::present, "Present and GetFrontBufferData"}};
  for (const Scene &scene : Scenes())
    for (const auto &[way, how] : ways) {
      SCOPED_TRACE(std::string(scene.name) + ", seen by " + how);
      const std::vector<uint32_t> fast = Seen(scene, way, false), plain = Seen(scene, way, true);
      // Fatal, because the spots index into fast below.
      ASSERT_EQ(fast.size(), size_t(kW) * kH);
      EXPECT_TRUE(fast == plain);
      for (const Spot &s : scene.spots) EXPECT_EQ(fast[size_t(s.y) * kW + s.x], s.color) << s.x << "," << s.y;
    }
}

// The front buffer holds the frame presented while the next is drawn, however
// the next begins: cleared whole, cleared in part, or drawn over.
TEST_F(ClearTest, FrontBufferHoldsThePresentedFrameWhileTheNextIsDrawn) {
  IDirect3DSurface9 *back = nullptr;
  device_->GetRenderTarget(0, &back);
  // The last entry does nothing itself, because the quad drawn after begin() is the draw.
  const std::pair<const char *, std::function<void()>> nexts[] = {
      {"a whole clear", [&] { ClearAll(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, B); }},
      {"a clear in part",
       [&] {
         const D3DRECT part = {0, 0, 50, 40};
         Clear(1, &part, D3DCLEAR_TARGET, B, 1.0f, 0);
       }},
      {"a draw", [] {}},
  };
  // The frame presented, as GetFrontBufferData sees it at once; then the
  // front holds another.
  const auto draw_frame = [&] {
    ClearAll(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, R);
    Quad(20, 10, 60, 45, 0.5f, G);
    ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  };
  draw_frame();
  const std::vector<uint32_t> presented = Front();
  // A different frame in between shows that Front follows the latest Present, so a later match
  // with presented cannot come from a front buffer that never changed.
  ClearAll(D3DCLEAR_TARGET, M);
  ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_EQ(Front()[0], M);
  for (const auto &[name, begin] : nexts) {
    SCOPED_TRACE(name);
    draw_frame();
    begin();
    // At 0.25 it is nearer than the 0.5 and 1.0 of draw_frame, so it shows whether or not begin
    // cleared the depth.
    Quad(10, 30, 30, 60, 0.25f, Y);
    EXPECT_TRUE(Front() == presented);
    const std::vector<uint32_t> next = ReadBack(back);
    EXPECT_EQ(presented[size_t(20) * kW + 30], G);
    EXPECT_EQ(next[size_t(40) * kW + 20], Y);
    // (5, 5) lies inside both clears. With a draw alone the red must still be there, so this case
    // counts on Present leaving the back buffer's contents.
    EXPECT_EQ(next[size_t(5) * kW + 5], std::string(name) == "a draw" ? R : B);
    ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_TRUE(Front() == next);
  }
  back->Release();
}

// Depth that can be locked, after clears in whole tiles and in part and a
// draw that writes depth over some of them.
TEST_F(ClearTest, LockedDepthLooksAsAfterAPlainClear) {
  // This format stores depth as 32-bit floats, which a lock gives as they are.
  IDirect3DSurface9 *automatic = nullptr, *ds = DepthSurface(D3DFMT_D32F_LOCKABLE);
  device_->GetDepthStencilSurface(&automatic);
  device_->SetDepthStencilSurface(ds);
  std::vector<uint32_t> seen[2];
  for (bool plain : {false, true}) {
    plain_ = plain;
    ClearAll(D3DCLEAR_ZBUFFER, 0, 0.25f);
    const D3DRECT part = {20, 0, 100, 40};
    Clear(1, &part, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    // Under LESSEQUAL, 0.5 replaces 1.0 in rows 20 to 39 and fails against 0.25 in rows 40 to 69.
    Quad(60, 20, 100, 70, 0.5f, W);
    seen[plain] = Locked(ds);
  }
  EXPECT_TRUE(seen[0] == seen[1]);
  const auto depth_at = [&](int x, int y) {
    float z;
    // Copies the bits, since reading an integer through a float pointer breaks the aliasing rules.
    // The expected depths are powers of two, exact in a float, so they can be compared with
    // EXPECT_EQ.
    std::memcpy(&z, &seen[0][size_t(y) * kW + x], 4);
    return z;
  };
  EXPECT_EQ(depth_at(0, 0), 0.25f);
  EXPECT_EQ(depth_at(20, 0), 1.0f);
  EXPECT_EQ(depth_at(99, 39), 0.5f);
  EXPECT_EQ(depth_at(59, 39), 1.0f);
  EXPECT_EQ(depth_at(99, 69), 0.25f) << "the nearer clear holds against the quad";
  EXPECT_EQ(depth_at(0, 69), 0.25f);
  device_->SetDepthStencilSurface(automatic);
  automatic->Release();
  ds->Release();
}

}  // namespace
