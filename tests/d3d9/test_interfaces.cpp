// The methods beyond drawing: private data, device contexts, the implicit swap
// chain, the display, palettes, clip planes and status, vertex processing
// modes, patches, ValidateDevice and the adapter's questions, each held to the
// reference's rule.
#include <cstring>
#include <functional>

#include "fixture.h"

namespace {

// ---- Private data ------------------------------------------------------------------------------
constexpr GUID kTag = {0x1a2b3c4d, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID kOtherTag = {0x1a2b3c4d, 0x1111, 0x2222, {8, 7, 6, 5, 4, 3, 2, 1}};

// A resource of each kind, made on the device; released by the caller.
struct ResourceKind {
  const char *name;
  std::function<IDirect3DResource9 *(IDirect3DDevice9 *)> make;
};

const ResourceKind kResourceKinds[] = {
    {"texture",
     [](IDirect3DDevice9 *d) -> IDirect3DResource9 * {
       IDirect3DTexture9 *t = nullptr;
       d->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr);
       return t;
     }},
    {"surface",
     [](IDirect3DDevice9 *d) -> IDirect3DResource9 * {
       IDirect3DSurface9 *s = nullptr;
       d->CreateOffscreenPlainSurface(4, 4, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &s, nullptr);
       return s;
     }},
    {"vertex buffer",
     [](IDirect3DDevice9 *d) -> IDirect3DResource9 * {
       IDirect3DVertexBuffer9 *b = nullptr;
       d->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &b, nullptr);
       return b;
     }},
    {"index buffer",
     [](IDirect3DDevice9 *d) -> IDirect3DResource9 * {
       IDirect3DIndexBuffer9 *b = nullptr;
       d->CreateIndexBuffer(64, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &b, nullptr);
       return b;
     }},
};

TEST_F(DeviceTest, PrivateData_CopiedByValueAndGivenBackWithItsSize) {
  for (const ResourceKind &kind : kResourceKinds) {
    SCOPED_TRACE(kind.name);
    IDirect3DResource9 *r = kind.make(device_);
    ASSERT_NE(r, nullptr);
    DWORD size = 16;
    char out[16] = {};
    EXPECT_EQ(r->GetPrivateData(kTag, out, &size), D3DERR_NOTFOUND);
    char data[6] = "hello";
    ASSERT_EQ(r->SetPrivateData(kTag, data, sizeof data, 0), D3D_OK);
    data[0] = 'j';  // the resource kept its own copy
    size = 0;
    EXPECT_EQ(r->GetPrivateData(kTag, nullptr, &size), D3D_OK);
    EXPECT_EQ(size, 6u);
    size = 3;
    EXPECT_EQ(r->GetPrivateData(kTag, out, &size), D3DERR_MOREDATA);
    EXPECT_EQ(size, 6u);
    size = sizeof out;
    ASSERT_EQ(r->GetPrivateData(kTag, out, &size), D3D_OK);
    EXPECT_EQ(size, 6u);
    EXPECT_STREQ(out, "hello");
    ASSERT_EQ(r->SetPrivateData(kTag, "ab", 3, 0), D3D_OK);  // the same GUID replaces it
    size = sizeof out;
    ASSERT_EQ(r->GetPrivateData(kTag, out, &size), D3D_OK);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(r->GetPrivateData(kOtherTag, out, &size), D3DERR_NOTFOUND);
    EXPECT_EQ(r->FreePrivateData(kTag), D3D_OK);
    EXPECT_EQ(r->FreePrivateData(kTag), D3DERR_NOTFOUND);
    EXPECT_EQ(r->SetPrivateData(kTag, data, 4, 0x80), D3DERR_INVALIDCALL);  // unknown flags
    EXPECT_EQ(r->Release(), 0u);
  }
}

// D3DSPD_IUNKNOWN: the object gains a reference while it is held and on each
// GetPrivateData, and loses it when freed, replaced or the resource goes.
TEST_F(DeviceTest, PrivateData_IUnknownHeldByReference) {
  IDirect3DSurface9 *held = nullptr;
  ASSERT_EQ(device_->CreateOffscreenPlainSurface(2, 2, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &held, nullptr), D3D_OK);
  for (const ResourceKind &kind : kResourceKinds) {
    SCOPED_TRACE(kind.name);
    IDirect3DResource9 *r = kind.make(device_);
    ASSERT_NE(r, nullptr);
    IUnknown *object = held;
    EXPECT_EQ(r->SetPrivateData(kTag, &object, 4, D3DSPD_IUNKNOWN), D3DERR_INVALIDCALL);  // not a pointer's size
    ASSERT_EQ(r->SetPrivateData(kTag, &object, sizeof object, D3DSPD_IUNKNOWN), D3D_OK);
    EXPECT_EQ(held->AddRef(), 3u);  // ours, the resource's, this one
    held->Release();
    IUnknown *got = nullptr;
    DWORD size = sizeof got;
    ASSERT_EQ(r->GetPrivateData(kTag, &got, &size), D3D_OK);
    EXPECT_EQ(got, held);
    EXPECT_EQ(got->Release(), 2u);  // GetPrivateData's reference
    ASSERT_EQ(r->FreePrivateData(kTag), D3D_OK);
    EXPECT_EQ(held->AddRef(), 2u);
    held->Release();
    ASSERT_EQ(r->SetPrivateData(kTag, &object, sizeof object, D3DSPD_IUNKNOWN), D3D_OK);
    EXPECT_EQ(r->Release(), 0u);  // the resource's end lets go of it too
    EXPECT_EQ(held->AddRef(), 2u);
    held->Release();
  }
  EXPECT_EQ(held->Release(), 0u);
}

// ---- Device contexts ---------------------------------------------------------------------------
struct DcCase {
  const char *name;
  D3DFORMAT format;
  D3DPOOL pool;
  HRESULT expected;
};

TEST_F(DeviceTest, GetDC_OnlyOnGdiFormatsOutsideTheScratchPool) {
  const DcCase cases[] = {
      {"X8R8G8B8 system memory", D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, D3D_OK},
      {"X8R8G8B8 default pool (offscreen plain)", D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, D3D_OK},
      {"A8R8G8B8: GDI has no alpha", D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, D3DERR_INVALIDCALL},
      {"scratch pool", D3DFMT_X8R8G8B8, D3DPOOL_SCRATCH, D3DERR_INVALIDCALL},
  };
  for (const DcCase &c : cases) {
    SCOPED_TRACE(c.name);
    IDirect3DSurface9 *s = nullptr;
    ASSERT_EQ(device_->CreateOffscreenPlainSurface(4, 4, c.format, c.pool, &s, nullptr), D3D_OK);
    HDC dc = nullptr;
    EXPECT_EQ(s->GetDC(&dc), c.expected);
    if (c.expected == D3D_OK) {
      EXPECT_NE(dc, nullptr);
      EXPECT_EQ(s->ReleaseDC(dc), D3D_OK);
    }
    EXPECT_EQ(s->Release(), 0u);
  }
  IDirect3DSurface9 *target = nullptr;
  ASSERT_EQ(device_->CreateRenderTarget(4, 4, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr),
            D3D_OK);
  HDC dc = nullptr;
  EXPECT_EQ(target->GetDC(&dc), D3DERR_INVALIDCALL) << "a render target that is not lockable";
  target->Release();
}

// A device context locks the surface: no lock, no second context, and only
// its own handle releases it.
TEST_F(DeviceTest, GetDC_LocksTheSurfaceUntilReleaseDC) {
  IDirect3DSurface9 *s = nullptr;
  ASSERT_EQ(device_->CreateOffscreenPlainSurface(4, 4, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &s, nullptr), D3D_OK);
  HDC dc = nullptr, second = nullptr;
  ASSERT_EQ(s->GetDC(&dc), D3D_OK);
  D3DLOCKED_RECT lr;
  EXPECT_EQ(s->LockRect(&lr, nullptr, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(s->GetDC(&second), D3DERR_INVALIDCALL);
  EXPECT_EQ(s->UnlockRect(), D3DERR_INVALIDCALL);
  EXPECT_EQ(s->ReleaseDC(reinterpret_cast<HDC>(&lr)), D3DERR_INVALIDCALL);
  EXPECT_EQ(s->ReleaseDC(dc), D3D_OK);
  EXPECT_EQ(s->ReleaseDC(dc), D3DERR_INVALIDCALL);
  ASSERT_EQ(s->LockRect(&lr, nullptr, 0), D3D_OK);
  EXPECT_EQ(s->GetDC(&second), D3DERR_INVALIDCALL);  // nor a context while locked
  s->UnlockRect();
  s->Release();
}

// ---- Automatic mipmaps ---------------------------------------------------------------------------
TEST_F(DeviceTest, AutoGenFilterType_KeptOnAutoGenTexturesOnly) {
  IDirect3DTexture9 *autogen = nullptr, *plain = nullptr;
  ASSERT_EQ(device_->CreateTexture(8, 8, 0, D3DUSAGE_AUTOGENMIPMAP, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &autogen,
                                   nullptr),
            D3D_OK);
  ASSERT_EQ(device_->CreateTexture(8, 8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &plain, nullptr), D3D_OK);
  EXPECT_EQ(autogen->GetAutoGenFilterType(), D3DTEXF_LINEAR);  // the default
  EXPECT_EQ(autogen->SetAutoGenFilterType(D3DTEXF_POINT), D3D_OK);
  EXPECT_EQ(autogen->GetAutoGenFilterType(), D3DTEXF_POINT);
  EXPECT_EQ(autogen->SetAutoGenFilterType(D3DTEXF_NONE), D3DERR_INVALIDCALL);
  EXPECT_EQ(autogen->GetAutoGenFilterType(), D3DTEXF_POINT);
  EXPECT_EQ(plain->SetAutoGenFilterType(D3DTEXF_POINT), D3D_OK);  // no effect, no failure
  EXPECT_EQ(plain->GetAutoGenFilterType(), D3DTEXF_NONE);
  autogen->GenerateMipSubLevels();
  EXPECT_EQ(autogen->GetLevelCount(), 1u);
  autogen->Release();
  plain->Release();
}

// ---- The implicit swap chain -------------------------------------------------------------------
// A swap chain's front buffer through GetFrontBufferData: the desktop-sized
// picture, row by row.
struct FrontBuffer {
  std::vector<D3DCOLOR> pixels;
  UINT width = 0;
  D3DCOLOR at(int x, int y) const {  // 0 where nothing was read
    const size_t i = size_t(y) * width + x;
    return i < pixels.size() ? pixels[i] : 0;
  }
};

FrontBuffer ReadFront(IDirect3DDevice9 *device, IDirect3DSwapChain9 *chain) {
  FrontBuffer f;
  D3DDISPLAYMODE mode;
  chain->GetDisplayMode(&mode);
  IDirect3DSurface9 *surface = nullptr;
  EXPECT_EQ(device->CreateOffscreenPlainSurface(mode.Width, mode.Height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                &surface, nullptr),
            D3D_OK);
  if (!surface) return f;
  D3DLOCKED_RECT lr;
  if (SUCCEEDED(chain->GetFrontBufferData(surface)) && SUCCEEDED(surface->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
    f.width = mode.Width;
    for (UINT y = 0; y < mode.Height; ++y) {
      const D3DCOLOR *row = reinterpret_cast<const D3DCOLOR *>(static_cast<const BYTE *>(lr.pBits) + y * lr.Pitch);
      f.pixels.insert(f.pixels.end(), row, row + mode.Width);
    }
    surface->UnlockRect();
  }
  surface->Release();
  return f;
}

TEST_F(DeviceTest, GetSwapChain0_PresentsTheBackBuffer) {
  EXPECT_EQ(device_->GetNumberOfSwapChains(), 1u);
  IDirect3DSwapChain9 *chain = nullptr;
  EXPECT_EQ(device_->GetSwapChain(1, &chain), D3DERR_INVALIDCALL);
  ASSERT_EQ(device_->GetSwapChain(0, &chain), D3D_OK);
  EXPECT_EQ(device_->AddRef(), 3u) << "the implicit chain counts on the device";
  device_->Release();

  IDirect3DSurface9 *from_chain = nullptr, *from_device = nullptr;
  ASSERT_EQ(chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &from_chain), D3D_OK);
  ASSERT_EQ(device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &from_device), D3D_OK);
  EXPECT_EQ(from_chain, from_device);
  from_chain->Release();
  from_device->Release();

  D3DPRESENT_PARAMETERS pp = {};
  ASSERT_EQ(chain->GetPresentParameters(&pp), D3D_OK);
  EXPECT_EQ(pp.BackBufferWidth, kWidth);
  EXPECT_EQ(pp.BackBufferHeight, kHeight);
  EXPECT_TRUE(pp.Windowed);
  IDirect3DDevice9 *owner = nullptr;
  ASSERT_EQ(chain->GetDevice(&owner), D3D_OK);
  EXPECT_EQ(owner, device_);
  owner->Release();

  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF123456, 1.0f, 0);
  EXPECT_EQ(chain->Present(nullptr, nullptr, nullptr, nullptr, 0x80), D3DERR_INVALIDCALL);
  ASSERT_EQ(chain->Present(nullptr, nullptr, nullptr, nullptr, 0), D3D_OK);
  EXPECT_EQ(ReadFront(device_, chain).at(0, 0) & 0xFFFFFF, 0x123456u) << "the presented frame";
  chain->Release();
}

// ---- The display -------------------------------------------------------------------------------
TEST_F(DeviceTest, RasterStatus_ScanLineWithinTheVisibleLinesOrZeroInVBlank) {
  D3DCAPS9 caps;
  device_->GetDeviceCaps(&caps);
  EXPECT_TRUE(caps.Caps & D3DCAPS_READ_SCANLINE);
  D3DDISPLAYMODE mode;
  device_->GetDisplayMode(0, &mode);
  for (int i = 0; i < 50; ++i) {
    D3DRASTER_STATUS status = {TRUE, 12345};
    ASSERT_EQ(device_->GetRasterStatus(0, &status), D3D_OK);
    if (status.InVBlank) EXPECT_EQ(status.ScanLine, 0u);
    else EXPECT_LT(status.ScanLine, mode.Height);
  }
  D3DRASTER_STATUS status;
  EXPECT_EQ(device_->GetRasterStatus(1, &status), D3DERR_INVALIDCALL);
}

TEST_F(DeviceTest, GammaRamp_StartsAsIdentityAndIsGivenBack) {
  D3DGAMMARAMP ramp;
  device_->GetGammaRamp(0, &ramp);
  EXPECT_EQ(ramp.red[0], 0);
  EXPECT_EQ(ramp.green[128], 128 * 257);
  EXPECT_EQ(ramp.blue[255], 65535);
  for (int i = 0; i < 256; ++i) ramp.red[i] = WORD(65535 - i * 257);
  device_->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp);
  D3DGAMMARAMP back;
  device_->GetGammaRamp(0, &back);
  EXPECT_EQ(std::memcmp(&ramp, &back, sizeof ramp), 0);
}

// Dialog boxes need a lockable X8R8G8B8 back buffer, DISCARD, and no scene.
TEST_F(DeviceTest, SetDialogBoxMode_RefusedWithoutALockableBackBuffer) {
  EXPECT_EQ(device_->SetDialogBoxMode(TRUE), D3DERR_INVALIDCALL);
}

TEST_F(DeviceTest, Cursor_AnA8R8G8B8ImageWithItsHotSpotInside) {
  IDirect3DSurface9 *image = nullptr, *opaque = nullptr;
  ASSERT_EQ(device_->CreateOffscreenPlainSurface(32, 32, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &image, nullptr), D3D_OK);
  ASSERT_EQ(device_->CreateOffscreenPlainSurface(32, 32, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &opaque, nullptr),
            D3D_OK);
  EXPECT_FALSE(device_->ShowCursor(TRUE)) << "hidden at first";
  EXPECT_FALSE(device_->ShowCursor(TRUE)) << "no image, nothing to show";
  EXPECT_EQ(device_->SetCursorProperties(0, 0, opaque), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->SetCursorProperties(32, 0, image), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->SetCursorProperties(0, 0, nullptr), D3DERR_INVALIDCALL);
  ASSERT_EQ(device_->SetCursorProperties(3, 4, image), D3D_OK);
  device_->SetCursorPosition(5, 6, D3DCURSOR_IMMEDIATE_UPDATE);
  EXPECT_FALSE(device_->ShowCursor(TRUE));
  EXPECT_TRUE(device_->ShowCursor(FALSE));
  EXPECT_FALSE(device_->ShowCursor(FALSE));
  image->Release();
  opaque->Release();
}

// ---- Transforms, clip planes and the clip status -----------------------------------------------
TEST_F(DeviceTest, MultiplyTransform_MultipliesTheGivenMatrixOnTheLeft) {
  const D3DMATRIX translate = {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1}}};
  const D3DMATRIX scale = {{{2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1}}};
  for (D3DTRANSFORMSTATETYPE t : {D3DTS_VIEW, D3DTS_PROJECTION, D3DTS_TEXTURE3, D3DTRANSFORMSTATETYPE(256)}) {
    SCOPED_TRACE(int(t));
    ASSERT_EQ(device_->SetTransform(t, &translate), D3D_OK);
    ASSERT_EQ(device_->MultiplyTransform(t, &scale), D3D_OK);
    D3DMATRIX m;
    ASSERT_EQ(device_->GetTransform(t, &m), D3D_OK);
    // scale * translate: the scale's rows, then the translation in the last row.
    EXPECT_EQ(m._11, 2.0f);
    EXPECT_EQ(m._22, 3.0f);
    EXPECT_EQ(m._33, 4.0f);
    EXPECT_EQ(m._41, 5.0f);
    EXPECT_EQ(m._42, 6.0f);
    EXPECT_EQ(m._43, 7.0f);
    ASSERT_EQ(device_->MultiplyTransform(t, &translate), D3D_OK);  // translate * (scale * translate)
    ASSERT_EQ(device_->GetTransform(t, &m), D3D_OK);
    EXPECT_EQ(m._41, 15.0f);
    EXPECT_EQ(m._42, 24.0f);
    EXPECT_EQ(m._43, 35.0f);
  }
  EXPECT_EQ(device_->MultiplyTransform(D3DTS_VIEW, nullptr), D3DERR_INVALIDCALL);
}

TEST_F(DeviceTest, ClipPlanes_SixKeptAndRecordedInStateBlocks) {
  const float plane[4] = {1, 2, 3, 4}, other[4] = {0, 0, 1, 0};
  float got[4];
  EXPECT_EQ(device_->SetClipPlane(6, plane), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->SetClipPlane(0, nullptr), D3DERR_INVALIDCALL);
  ASSERT_EQ(device_->GetClipPlane(5, got), D3D_OK);
  EXPECT_EQ(got[0], 0.0f);
  ASSERT_EQ(device_->BeginStateBlock(), D3D_OK);
  ASSERT_EQ(device_->SetClipPlane(5, plane), D3D_OK);
  IDirect3DStateBlock9 *block = nullptr;
  ASSERT_EQ(device_->EndStateBlock(&block), D3D_OK);
  ASSERT_EQ(device_->GetClipPlane(5, got), D3D_OK);
  EXPECT_EQ(got[3], 0.0f) << "recorded, not set";
  ASSERT_EQ(block->Apply(), D3D_OK);
  ASSERT_EQ(device_->GetClipPlane(5, got), D3D_OK);
  EXPECT_EQ(std::memcmp(got, plane, sizeof got), 0);
  ASSERT_EQ(device_->SetClipPlane(5, other), D3D_OK);
  ASSERT_EQ(block->Apply(), D3D_OK);
  ASSERT_EQ(device_->GetClipPlane(5, got), D3D_OK);
  EXPECT_EQ(got[1], 2.0f);
  block->Release();
}

TEST_F(DeviceTest, ClipStatus_GivenBackAsSet) {
  D3DCLIPSTATUS9 status = {D3DCS_LEFT | D3DCS_PLANE2, D3DCS_LEFT}, got = {};
  ASSERT_EQ(device_->SetClipStatus(&status), D3D_OK);
  ASSERT_EQ(device_->GetClipStatus(&got), D3D_OK);
  EXPECT_EQ(got.ClipUnion, status.ClipUnion);
  EXPECT_EQ(got.ClipIntersection, status.ClipIntersection);
  EXPECT_EQ(device_->SetClipStatus(nullptr), D3DERR_INVALIDCALL);
}

// ---- Palettes ------------------------------------------------------------------------------------
TEST_F(DeviceTest, Palettes_KeptWithOpaqueEntriesOnly) {
  PALETTEENTRY entries[256], got[256];
  for (int i = 0; i < 256; ++i) entries[i] = {BYTE(i), BYTE(255 - i), BYTE(i / 2), 0xFF};
  UINT current = 0;
  ASSERT_EQ(device_->GetCurrentTexturePalette(&current), D3D_OK);
  EXPECT_EQ(current, 0xFFFFu) << "none chosen yet";
  EXPECT_EQ(device_->GetPaletteEntries(3, got), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->SetCurrentTexturePalette(3), D3DERR_INVALIDCALL) << "palette 3 was never set";
  ASSERT_EQ(device_->SetPaletteEntries(3, entries), D3D_OK);
  ASSERT_EQ(device_->GetPaletteEntries(3, got), D3D_OK);
  EXPECT_EQ(std::memcmp(got, entries, sizeof got), 0);
  ASSERT_EQ(device_->SetCurrentTexturePalette(3), D3D_OK);
  ASSERT_EQ(device_->GetCurrentTexturePalette(&current), D3D_OK);
  EXPECT_EQ(current, 3u);
  entries[7].peFlags = 0x80;  // alpha, which palettes do not have without D3DPTEXTURECAPS_ALPHAPALETTE
  EXPECT_EQ(device_->SetPaletteEntries(4, entries), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->SetPaletteEntries(0x10000, got), D3DERR_INVALIDCALL);
  EXPECT_EQ(d3d_->CheckDeviceFormat(0, D3DDEVTYPE_REF, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, D3DFMT_P8),
            D3DERR_NOTAVAILABLE);
}

// ---- Vertex processing, N-patches and patches ----------------------------------------------------
TEST_F(DeviceTest, SoftwareVertexProcessing_FixedOnASoftwareDevice) {
  EXPECT_TRUE(device_->GetSoftwareVertexProcessing());
  EXPECT_EQ(device_->SetSoftwareVertexProcessing(TRUE), D3D_OK);
  EXPECT_EQ(device_->SetSoftwareVertexProcessing(FALSE), D3DERR_INVALIDCALL);
  EXPECT_TRUE(device_->GetSoftwareVertexProcessing());
}

TEST_F(DeviceTest, Patches_RefusedAsTheCapsClaimNone) {
  D3DCAPS9 caps;
  device_->GetDeviceCaps(&caps);
  EXPECT_EQ(caps.DevCaps & (D3DDEVCAPS_NPATCHES | D3DDEVCAPS_RTPATCHES | D3DDEVCAPS_QUINTICRTPATCHES), 0u);
  EXPECT_EQ(device_->SetNPatchMode(0.5f), D3D_OK);  // below one segment: off
  EXPECT_EQ(device_->GetNPatchMode(), 0.5f);
  EXPECT_EQ(device_->SetNPatchMode(4.0f), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->GetNPatchMode(), 0.5f);
  const float segments[4] = {4, 4, 4, 4};
  const D3DRECTPATCH_INFO rect = {0, 0, 4, 4, 4, D3DBASIS_BEZIER, D3DDEGREE_CUBIC};
  const D3DTRIPATCH_INFO tri = {0, 10, D3DBASIS_BEZIER, D3DDEGREE_CUBIC};
  EXPECT_EQ(device_->DrawRectPatch(1, segments, &rect), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->DrawTriPatch(2, segments, &tri), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->DeletePatch(1), D3DERR_INVALIDCALL);
}

// ---- ValidateDevice ------------------------------------------------------------------------------
struct ValidateCase {
  const char *rule;
  std::function<void(IDirect3DDevice9 *)> set;
  HRESULT expected;
};

TEST_F(DeviceTest, ValidateDevice_NamesWhatTheStagesAndSamplersCannotDo) {
  IDirect3DTexture9 *texture = MakeTexture(2, 2, {0xFFFFFFFF, 0xFF000000, 0xFF000000, 0xFFFFFFFF});
  const ValidateCase cases[] = {
      {"the default states draw in one pass", [](IDirect3DDevice9 *) {}, D3D_OK},
      {"a colour operation beyond LERP",
       [](IDirect3DDevice9 *d) { d->SetTextureStageState(0, D3DTSS_COLOROP, 27); }, D3DERR_UNSUPPORTEDCOLOROPERATION},
      {"a colour argument beyond CONSTANT",
       [](IDirect3DDevice9 *d) { d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD),
                                 d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1),
                                 d->SetTextureStageState(1, D3DTSS_COLORARG2, 7); },
       D3DERR_UNSUPPORTEDCOLORARG},
      {"a result argument that is neither CURRENT nor TEMP",
       [](IDirect3DDevice9 *d) { d->SetTextureStageState(0, D3DTSS_RESULTARG, D3DTA_TFACTOR); },
       D3DERR_UNSUPPORTEDCOLORARG},
      {"the alpha operation off while the colour one is on",
       [](IDirect3DDevice9 *d) { d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE); },
       D3DERR_UNSUPPORTEDALPHAOPERATION},
      {"an alpha argument with an unknown modifier",
       [](IDirect3DDevice9 *d) { d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE | 0x40); },
       D3DERR_UNSUPPORTEDALPHAARG},
      {"the stages after a disabled one are not looked at",
       [](IDirect3DDevice9 *d) { d->SetTextureStageState(2, D3DTSS_COLOROP, 27); }, D3D_OK},
      {"a Gaussian minification filter on a sampler with a texture",
       [texture](IDirect3DDevice9 *d) { d->SetTexture(0, texture),
                                        d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_GAUSSIANQUAD); },
       D3DERR_UNSUPPORTEDTEXTUREFILTER},
      {"a linear mipmap filter",
       [texture](IDirect3DDevice9 *d) { d->SetTexture(0, texture),
                                        d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR); },
       D3D_OK},
      {"no texture, no filter to check",
       [](IDirect3DDevice9 *d) { d->SetSamplerState(3, D3DSAMP_MAGFILTER, D3DTEXF_PYRAMIDALQUAD); }, D3D_OK},
  };
  IDirect3DStateBlock9 *defaults = nullptr;
  ASSERT_EQ(device_->CreateStateBlock(D3DSBT_ALL, &defaults), D3D_OK);
  for (const ValidateCase &c : cases) {
    SCOPED_TRACE(c.rule);
    defaults->Apply();
    c.set(device_);
    DWORD passes = 99;
    EXPECT_EQ(device_->ValidateDevice(&passes), c.expected);
    EXPECT_EQ(passes, c.expected == D3D_OK ? 1u : 0u);
  }
  defaults->Apply();
  device_->SetTexture(0, nullptr);
  defaults->Release();
  texture->Release();
  EXPECT_EQ(device_->ValidateDevice(nullptr), D3DERR_INVALIDCALL);
}

// ---- The adapter ---------------------------------------------------------------------------------
struct CreationCase {
  const char *name;
  D3DDEVTYPE type;
  DWORD flags;
  HRESULT expected;
  BOOL software;  // GetSoftwareVertexProcessing of the device made
};

TEST_F(DeviceTest, CreateDevice_HalAndRefWithEachKindOfVertexProcessing) {
  const CreationCase cases[] = {
      {"HAL, hardware", D3DDEVTYPE_HAL, D3DCREATE_HARDWARE_VERTEXPROCESSING, D3D_OK, FALSE},
      {"HAL, pure hardware", D3DDEVTYPE_HAL, D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE, D3D_OK,
       FALSE},
      {"HAL, mixed", D3DDEVTYPE_HAL, D3DCREATE_MIXED_VERTEXPROCESSING, D3D_OK, FALSE},
      {"HAL, software, with the usual flags", D3DDEVTYPE_HAL,
       D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED | D3DCREATE_FPU_PRESERVE |
           D3DCREATE_NOWINDOWCHANGES,
       D3D_OK, TRUE},
      {"REF, hardware", D3DDEVTYPE_REF, D3DCREATE_HARDWARE_VERTEXPROCESSING, D3D_OK, FALSE},
      {"no vertex processing", D3DDEVTYPE_HAL, D3DCREATE_FPU_PRESERVE, D3DERR_INVALIDCALL, FALSE},
      {"two kinds of vertex processing", D3DDEVTYPE_HAL,
       D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_SOFTWARE_VERTEXPROCESSING, D3DERR_INVALIDCALL, FALSE},
      {"a pure device with software vertex processing", D3DDEVTYPE_HAL,
       D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE, D3DERR_INVALIDCALL, FALSE},
      {"a flag Direct3D 9 does not have", D3DDEVTYPE_HAL, D3DCREATE_HARDWARE_VERTEXPROCESSING | 0x1, D3DERR_INVALIDCALL,
       FALSE},
      {"the software device type", D3DDEVTYPE_SW, D3DCREATE_SOFTWARE_VERTEXPROCESSING, D3DERR_NOTAVAILABLE, FALSE},
  };
  for (const CreationCase &c : cases) {
    SCOPED_TRACE(c.name);
    D3DPRESENT_PARAMETERS pp = {};
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.BackBufferWidth = pp.BackBufferHeight = 8;
    IDirect3DDevice9 *device = nullptr;
    ASSERT_EQ(d3d_->CreateDevice(0, c.type, window_, c.flags, &pp, &device), c.expected);
    if (c.expected != D3D_OK) {
      EXPECT_EQ(device, nullptr);
      continue;
    }
    D3DDEVICE_CREATION_PARAMETERS p = {};
    ASSERT_EQ(device->GetCreationParameters(&p), D3D_OK);
    EXPECT_EQ(p.DeviceType, c.type);
    EXPECT_EQ(p.BehaviorFlags, c.flags);
    EXPECT_EQ(p.hFocusWindow, window_);
    EXPECT_EQ(device->GetSoftwareVertexProcessing(), c.software);
    D3DCAPS9 caps;
    ASSERT_EQ(device->GetDeviceCaps(&caps), D3D_OK);
    EXPECT_EQ(caps.DeviceType, c.type);
    if (c.flags & D3DCREATE_MIXED_VERTEXPROCESSING) {  // only a mixed device switches
      EXPECT_EQ(device->SetSoftwareVertexProcessing(TRUE), D3D_OK);
      EXPECT_TRUE(device->GetSoftwareVertexProcessing());
    } else {
      EXPECT_EQ(device->SetSoftwareVertexProcessing(!c.software), D3DERR_INVALIDCALL);
    }
    EXPECT_EQ(device->Release(), 0u);
  }
}

TEST_F(DeviceTest, CreationParameters_AsTheDeviceWasMade) {
  D3DDEVICE_CREATION_PARAMETERS p = {};
  ASSERT_EQ(device_->GetCreationParameters(&p), D3D_OK);
  EXPECT_EQ(p.AdapterOrdinal, 0u);
  EXPECT_EQ(p.DeviceType, D3DDEVTYPE_REF);
  EXPECT_EQ(p.hFocusWindow, window_);
  EXPECT_TRUE(p.BehaviorFlags & D3DCREATE_SOFTWARE_VERTEXPROCESSING);
  EXPECT_GT(device_->GetAvailableTextureMem(), 0u);
  EXPECT_EQ(device_->GetAvailableTextureMem() % (1u << 20), 0u) << "a whole number of megabytes";
  EXPECT_EQ(device_->EvictManagedResources(), D3D_OK);
}

TEST(Direct3D, AdapterIdentifierModesAndFormatChecks) {
  IDirect3D9 *d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  D3DADAPTER_IDENTIFIER9 id;
  ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, &id), D3D_OK);
  EXPECT_GT(std::strlen(id.Description), 0u);
  EXPECT_STREQ(id.DeviceName, "\\\\.\\DISPLAY1");
  EXPECT_EQ(d3d->GetAdapterIdentifier(1, 0, &id), D3DERR_INVALIDCALL);
  EXPECT_EQ(d3d->GetAdapterIdentifier(0, 0x100, &id), D3DERR_INVALIDCALL);

  D3DDISPLAYMODE current, mode;
  ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &current), D3D_OK);
  const UINT count = d3d->GetAdapterModeCount(0, D3DFMT_X8R8G8B8);
  ASSERT_GT(count, 0u);
  bool current_listed = false;
  for (UINT i = 0; i < count; ++i) {
    ASSERT_EQ(d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, i, &mode), D3D_OK);
    EXPECT_EQ(mode.Format, D3DFMT_X8R8G8B8);
    current_listed |= mode.Width == current.Width && mode.Height == current.Height;
  }
  EXPECT_TRUE(current_listed);
  EXPECT_EQ(d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, count, &mode), D3DERR_INVALIDCALL);
  EXPECT_EQ(d3d->GetAdapterModeCount(0, D3DFMT_R5G6B5), 0u);
  EXPECT_EQ(d3d->EnumAdapterModes(0, D3DFMT_R5G6B5, 0, &mode), D3DERR_NOTAVAILABLE);

  DWORD quality = 0;
  EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_REF, D3DFMT_X8R8G8B8, TRUE, D3DMULTISAMPLE_NONE,
                                            &quality),
            D3D_OK);
  EXPECT_EQ(quality, 1u);
  EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_REF, D3DFMT_X8R8G8B8, TRUE, D3DMULTISAMPLE_4_SAMPLES,
                                            &quality),
            D3DERR_NOTAVAILABLE);
  EXPECT_EQ(quality, 0u);
  EXPECT_EQ(d3d->CheckDepthStencilMatch(0, D3DDEVTYPE_REF, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_D24S8), D3D_OK);
  EXPECT_EQ(d3d->CheckDepthStencilMatch(0, D3DDEVTYPE_REF, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8),
            D3DERR_NOTAVAILABLE);
  EXPECT_EQ(d3d->CheckDeviceFormatConversion(0, D3DDEVTYPE_REF, D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8), D3D_OK);
  EXPECT_EQ(d3d->CheckDeviceFormatConversion(0, D3DDEVTYPE_REF, D3DFMT_D16, D3DFMT_X8R8G8B8), D3DERR_NOTAVAILABLE);
  EXPECT_NE(d3d->GetAdapterMonitor(0), nullptr);
  EXPECT_EQ(d3d->GetAdapterMonitor(0), d3d->GetAdapterMonitor(0));
  EXPECT_EQ(d3d->GetAdapterMonitor(1), nullptr);
  int software_device = 0;
  EXPECT_EQ(d3d->RegisterSoftwareDevice(&software_device), D3DERR_INVALIDCALL);
  EXPECT_EQ(d3d->Release(), 0u);
}

}  // namespace

namespace {

// ---- ProcessVertices -----------------------------------------------------------------------------
struct ModelVertex {
  float x, y, z;
  D3DCOLOR color;
  float u0, v0, u1, v1;
};
constexpr DWORD kModelFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX2;
struct ProcessedVertex {
  float x, y, z, rhw;
  D3DCOLOR color;
  float u0, v0, u1, v1;
};
constexpr DWORD kProcessedFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX2;

class ProcessVerticesTest : public DeviceTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(DeviceTest::SetUp());
    ASSERT_EQ(device_->CreateVertexBuffer(sizeof(ModelVertex) * 4, 0, kModelFvf, D3DPOOL_MANAGED, &source_, nullptr),
              D3D_OK);
    ASSERT_EQ(device_->CreateVertexBuffer(sizeof(ProcessedVertex) * 4, 0, kProcessedFvf, D3DPOOL_SYSTEMMEM, &dest_,
                                          nullptr),
              D3D_OK);
    device_->SetStreamSource(0, source_, 0, sizeof(ModelVertex));
    device_->SetFVF(kModelFvf);
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    Fill(dest_, 0xEE);
  }
  void TearDown() override {
    device_->SetStreamSource(0, nullptr, 0, 0);
    source_->Release();
    dest_->Release();
    DeviceTest::TearDown();
  }
  void Source(const std::vector<ModelVertex> &v) {
    void *p = nullptr;
    ASSERT_EQ(source_->Lock(0, 0, &p, 0), D3D_OK);
    std::memcpy(p, v.data(), v.size() * sizeof v[0]);
    source_->Unlock();
  }
  static void Fill(IDirect3DVertexBuffer9 *b, int byte) {
    void *p = nullptr;
    D3DVERTEXBUFFER_DESC d;
    b->GetDesc(&d);
    b->Lock(0, 0, &p, 0);
    std::memset(p, byte, d.Size);
    b->Unlock();
  }
  ProcessedVertex Result(unsigned i) {
    ProcessedVertex v;
    void *p = nullptr;
    EXPECT_EQ(dest_->Lock(0, 0, &p, D3DLOCK_READONLY), D3D_OK);
    std::memcpy(&v, static_cast<ProcessedVertex *>(p) + i, sizeof v);
    dest_->Unlock();
    return v;
  }
  IDirect3DVertexBuffer9 *source_ = nullptr, *dest_ = nullptr;
};

// Projection space by world, view and projection, then the screen by the
// viewport: x = X + (1 + x/w) W/2, y = Y + (1 - y/w) H/2, z = MinZ + z/w (MaxZ - MinZ), rhw = 1/w.
TEST_F(ProcessVerticesTest, ProcessVertices_WritesTransformedXyzrhw) {
  Source({{0.5f, -0.5f, 0.25f, 0xFF204080, 0.1f, 0.2f, 0.3f, 0.4f},
          {0.0f, 0.0f, 0.5f, 0xFF00FF00, 0, 0, 0, 0},
          {-1.0f, 1.0f, 0.0f, 0x80FFFFFF, 0, 0, 0, 0}});
  D3DMATRIX world = {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.25f, 0, 0, 1}}};
  D3DMATRIX projection = {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2}}};  // w = 2
  device_->SetTransform(D3DTS_WORLD, &world);
  device_->SetTransform(D3DTS_PROJECTION, &projection);
  D3DVIEWPORT9 view = {2, 4, 8, 8, 0.5f, 1.0f};
  device_->SetViewport(&view);
  ASSERT_EQ(device_->ProcessVertices(0, 1, 3, dest_, nullptr, 0), D3D_OK);
  ProcessedVertex v = Result(1);
  EXPECT_FLOAT_EQ(v.x, 2 + (1 + 0.75f / 2) * 4);
  EXPECT_FLOAT_EQ(v.y, 4 + (1 + 0.5f / 2) * 4);
  EXPECT_FLOAT_EQ(v.z, 0.5f + 0.25f / 2 * 0.5f);
  EXPECT_FLOAT_EQ(v.rhw, 0.5f);
  EXPECT_EQ(v.color, 0xFF204080u) << "unlit: the vertex colour";
  EXPECT_FLOAT_EQ(v.u0, 0.1f);
  EXPECT_FLOAT_EQ(v.v1, 0.4f) << "the second set, which no stage reads, copied";
  v = Result(3);
  EXPECT_FLOAT_EQ(v.x, 2 + (1 - 0.75f / 2) * 4);
  EXPECT_EQ(v.color, 0x80FFFFFFu);
  EXPECT_EQ(Result(0).color, 0xEEEEEEEEu) << "before DestIndex: untouched";
}

TEST_F(ProcessVerticesTest, ProcessVertices_OutsideTheViewVolumeKeepsProjectionSpaceAndClipCodes) {
  Source({{3.0f, 0.0f, 0.5f, 0xFFFFFFFF, 0, 0, 0, 0}, {0.0f, -2.0f, -1.0f, 0xFFFFFFFF, 0, 0, 0, 0},
          {0.0f, 0.0f, 0.5f, 0xFFFFFFFF, 0, 0, 0, 0}});
  D3DCLIPSTATUS9 status = {0, D3DCS_ALL};
  device_->SetClipStatus(&status);
  ASSERT_EQ(device_->ProcessVertices(0, 0, 2, dest_, nullptr, 0), D3D_OK);
  ProcessedVertex v = Result(0);
  EXPECT_EQ(v.x, 3.0f);
  EXPECT_EQ(v.z, 0.5f);
  EXPECT_EQ(v.rhw, 1.0f) << "w itself, in projection space";
  ASSERT_EQ(device_->GetClipStatus(&status), D3D_OK);
  EXPECT_EQ(status.ClipUnion, DWORD(D3DCS_RIGHT | D3DCS_BOTTOM | D3DCS_FRONT));
  EXPECT_EQ(status.ClipIntersection, 0u);

  // An enabled user plane adds its bit for the vertices behind it: x < 0.5 here.
  const float plane[4] = {1, 0, 0, -0.5f};
  device_->SetClipPlane(2, plane);
  device_->SetRenderState(D3DRS_CLIPPLANEENABLE, D3DCLIPPLANE2);
  status = {0, D3DCS_ALL};
  device_->SetClipStatus(&status);
  ASSERT_EQ(device_->ProcessVertices(1, 0, 2, dest_, nullptr, 0), D3D_OK);
  ASSERT_EQ(device_->GetClipStatus(&status), D3D_OK);
  EXPECT_EQ(status.ClipUnion, DWORD(D3DCS_BOTTOM | D3DCS_FRONT | D3DCS_PLANE2));
  EXPECT_EQ(status.ClipIntersection, DWORD(D3DCS_PLANE2)) << "both vertices lie behind the plane";
  EXPECT_FLOAT_EQ(Result(1).x, kWidth / 2.0f) << "inside the view volume: on the screen, plane or not";
  device_->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);

  device_->SetRenderState(D3DRS_CLIPPING, FALSE);
  status = {0, D3DCS_ALL};
  device_->SetClipStatus(&status);
  ASSERT_EQ(device_->ProcessVertices(0, 0, 1, dest_, nullptr, 0), D3D_OK);
  EXPECT_FLOAT_EQ(Result(0).x, (1 + 3.0f) * kWidth / 2) << "clipping off: the screen position all the same";
  ASSERT_EQ(device_->GetClipStatus(&status), D3D_OK);
  EXPECT_EQ(status.ClipUnion, 0u) << "and no clip codes";
}

TEST_F(ProcessVerticesTest, ProcessVertices_DoNotCopyDataLeavesWhatTheProgramDoesNotWrite) {
  Source({{0, 0, 0.5f, 0xFF112233, 0.1f, 0.2f, 0.3f, 0.4f}});
  ASSERT_EQ(device_->ProcessVertices(0, 0, 1, dest_, nullptr, D3DPV_DONOTCOPYDATA), D3D_OK);
  ProcessedVertex v = Result(0);
  EXPECT_EQ(v.color, 0xFF112233u) << "written by the program";
  EXPECT_FLOAT_EQ(v.u0, 0.1f) << "stage 0's coordinates, written by the program";
  uint32_t bits;
  std::memcpy(&bits, &v.u1, 4);
  EXPECT_EQ(bits, 0xEEEEEEEEu) << "the second set, not copied";
}

// vs_3_0 has no fixed outputs: the output declaration names the parts.
TEST_F(ProcessVerticesTest, ProcessVertices_ThroughAVertexShaderByTheOutputDeclaration) {
  Source({{0.5f, 0.5f, 0.5f, 0xFFFFFFFF, 0.7f, 0.8f, 0, 0}});
  IDirect3DVertexShader9 *vs = nullptr;
  ASSERT_EQ(device_->CreateVertexShader(kPassVs, &vs), D3D_OK);
  device_->SetVertexShader(vs);
  EXPECT_EQ(device_->ProcessVertices(0, 0, 1, dest_, nullptr, 0), D3DERR_INVALIDCALL);
  const D3DVERTEXELEMENT9 out[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0},
                                   {0, 20, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                   D3DDECL_END()};
  IDirect3DVertexDeclaration9 *decl = nullptr;
  ASSERT_EQ(device_->CreateVertexDeclaration(out, &decl), D3D_OK);
  ASSERT_EQ(device_->ProcessVertices(0, 0, 1, dest_, decl, 0), D3D_OK);
  ProcessedVertex v = Result(0);
  EXPECT_FLOAT_EQ(v.x, (1 + 0.5f) * kWidth / 2);
  EXPECT_FLOAT_EQ(v.y, (1 - 0.5f) * kHeight / 2);
  EXPECT_FLOAT_EQ(v.u0, 0.7f);
  EXPECT_FLOAT_EQ(v.v0, 0.8f);
  EXPECT_EQ(v.color, 0xEEEEEEEEu) << "not in the output declaration";
  device_->SetVertexShader(nullptr);
  vs->Release();
  decl->Release();
}

TEST_F(ProcessVerticesTest, ProcessVertices_RefusesWhatDoesNotFit) {
  Source({{0, 0, 0.5f, 0xFFFFFFFF, 0, 0, 0, 0}});
  IDirect3DVertexBuffer9 *untransformed = nullptr, *plain = nullptr;
  ASSERT_EQ(device_->CreateVertexBuffer(256, 0, kModelFvf, D3DPOOL_SYSTEMMEM, &untransformed, nullptr), D3D_OK);
  ASSERT_EQ(device_->CreateVertexBuffer(256, 0, 0, D3DPOOL_SYSTEMMEM, &plain, nullptr), D3D_OK);
  EXPECT_EQ(device_->ProcessVertices(0, 0, 1, nullptr, nullptr, 0), D3DERR_INVALIDCALL) << "no destination";
  EXPECT_EQ(device_->ProcessVertices(0, 0, 1, plain, nullptr, 0), D3DERR_INVALIDCALL) << "no FVF code";
  EXPECT_EQ(device_->ProcessVertices(0, 0, 1, untransformed, nullptr, 0), D3DERR_INVALIDCALL) << "no XYZRHW";
  EXPECT_EQ(device_->ProcessVertices(0, 2, 3, dest_, nullptr, 0), D3DERR_INVALIDCALL) << "past the destination";
  EXPECT_EQ(device_->ProcessVertices(3, 0, 2, dest_, nullptr, 0), D3DERR_INVALIDCALL) << "past the source";
  EXPECT_EQ(device_->ProcessVertices(0, 0, 1, dest_, nullptr, 0x4), D3DERR_INVALIDCALL) << "unknown flags";
  device_->SetFVF(kProcessedFvf);
  EXPECT_EQ(device_->ProcessVertices(0, 0, 1, dest_, nullptr, 0), D3DERR_INVALIDCALL) << "already transformed";
  untransformed->Release();
  plain->Release();
}

}  // namespace

namespace {

// ---- Additional swap chains ----------------------------------------------------------------------
TEST_F(DeviceTest, CreateAdditionalSwapChain_PresentsItsOwnBackBuffer) {
  D3DPRESENT_PARAMETERS pp = {};
  pp.Windowed = TRUE;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.BackBufferWidth = 8;
  pp.BackBufferHeight = 4;
  IDirect3DSwapChain9 *chain = nullptr;
  ASSERT_EQ(device_->CreateAdditionalSwapChain(&pp, &chain), D3D_OK);
  EXPECT_EQ(pp.BackBufferFormat, D3DFMT_X8R8G8B8) << "the chosen values written back";
  EXPECT_EQ(pp.hDeviceWindow, window_) << "the device's window when none is named";
  EXPECT_EQ(device_->GetNumberOfSwapChains(), 1u) << "only implicit chains are counted";

  IDirect3DSurface9 *back = nullptr, *device_back = nullptr;
  ASSERT_EQ(chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  EXPECT_EQ(chain->GetBackBuffer(1, D3DBACKBUFFER_TYPE_MONO, &device_back), D3DERR_INVALIDCALL);
  ASSERT_EQ(device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &device_back), D3D_OK);
  EXPECT_NE(back, device_back);
  D3DSURFACE_DESC d;
  back->GetDesc(&d);
  EXPECT_EQ(d.Width, 8u);
  EXPECT_EQ(d.Height, 4u);
  EXPECT_TRUE(d.Usage & D3DUSAGE_RENDERTARGET);
  EXPECT_EQ(chain->AddRef(), 3u) << "ours, the back buffer's, this one";
  chain->Release();

  // Drawn into as a render target, presented by the chain alone.
  ASSERT_EQ(device_->SetRenderTarget(0, back), D3D_OK);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0);
  ASSERT_EQ(chain->Present(nullptr, nullptr, nullptr, nullptr, 0), D3D_OK);
  ASSERT_EQ(device_->SetRenderTarget(0, device_back), D3D_OK);
  const FrontBuffer shown = ReadFront(device_, chain);
  ASSERT_FALSE(shown.pixels.empty());
  EXPECT_EQ(shown.at(7, 3), 0xFFFF0000u);
  EXPECT_EQ(shown.at(8, 0), 0xFF000000u) << "beyond the chain's back buffer";
  IDirect3DSwapChain9 *implicit = nullptr;
  ASSERT_EQ(device_->GetSwapChain(0, &implicit), D3D_OK);
  EXPECT_NE(ReadFront(device_, implicit).at(0, 0), 0xFFFF0000u) << "the implicit chain's frame is its own";

  // The containers: each back buffer's is its chain.
  void *container = nullptr;
  ASSERT_EQ(back->GetContainer(IID_IDirect3DSwapChain9, &container), D3D_OK);
  EXPECT_EQ(container, chain);
  static_cast<IUnknown *>(container)->Release();
  ASSERT_EQ(device_back->GetContainer(IID_IDirect3DSwapChain9, &container), D3D_OK);
  EXPECT_EQ(container, implicit);
  static_cast<IUnknown *>(container)->Release();
  IDirect3DSurface9 *plain = nullptr;
  ASSERT_EQ(device_->CreateOffscreenPlainSurface(2, 2, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &plain, nullptr), D3D_OK);
  ASSERT_EQ(plain->GetContainer(IID_IDirect3DDevice9, &container), D3D_OK);
  EXPECT_EQ(container, device_);
  static_cast<IUnknown *>(container)->Release();
  plain->Release();

  D3DPRESENT_PARAMETERS reset = {};
  reset.Windowed = TRUE;
  reset.SwapEffect = D3DSWAPEFFECT_DISCARD;
  EXPECT_EQ(device_->Reset(&reset), D3DERR_INVALIDCALL) << "an additional chain is held";
  implicit->Release();
  device_back->Release();
  back->Release();
  EXPECT_EQ(chain->Release(), 0u);
}

}  // namespace

namespace {

// ---- Priorities ----------------------------------------------------------------------------------
TEST_F(DeviceTest, Priority_KeptOnManagedResourcesOnly) {
  IDirect3DTexture9 *managed = nullptr, *system = nullptr;
  IDirect3DVertexBuffer9 *buffer = nullptr;
  ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);
  ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &system, nullptr), D3D_OK);
  ASSERT_EQ(device_->CreateVertexBuffer(16, 0, 0, D3DPOOL_MANAGED, &buffer, nullptr), D3D_OK);
  EXPECT_EQ(managed->SetPriority(7), 0u) << "the previous priority";
  EXPECT_EQ(managed->SetPriority(9), 7u);
  EXPECT_EQ(managed->GetPriority(), 9u);
  EXPECT_EQ(buffer->SetPriority(3), 0u);
  EXPECT_EQ(buffer->GetPriority(), 3u);
  EXPECT_EQ(system->SetPriority(5), 0u);
  EXPECT_EQ(system->GetPriority(), 0u) << "not managed: no priority";
  managed->PreLoad();
  managed->Release();
  system->Release();
  buffer->Release();
}

}  // namespace

namespace {

// BackBufferCount back buffers, each its own surface; Present shows the first.
TEST_F(DeviceTest, BackBufferCount_EachBackBufferItsOwnSurface) {
  D3DPRESENT_PARAMETERS pp = {};
  pp.Windowed = TRUE;
  pp.SwapEffect = D3DSWAPEFFECT_FLIP;
  pp.BackBufferWidth = pp.BackBufferHeight = 8;
  pp.BackBufferCount = 2;
  IDirect3DDevice9 *device = nullptr;
  ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, window_, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device), D3D_OK);
  IDirect3DSurface9 *first = nullptr, *second = nullptr, *third = nullptr;
  ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &first), D3D_OK);
  ASSERT_EQ(device->GetBackBuffer(0, 1, D3DBACKBUFFER_TYPE_MONO, &second), D3D_OK);
  EXPECT_NE(first, second);
  EXPECT_EQ(device->GetBackBuffer(0, 2, D3DBACKBUFFER_TYPE_MONO, &third), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->SetRenderTarget(0, second), D3D_OK);
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_EQ(device->SetRenderTarget(0, first), D3D_OK);
  first->Release();
  second->Release();

  IDirect3DSwapChain9 *chain = nullptr;
  pp.BackBufferCount = 3;
  ASSERT_EQ(device->CreateAdditionalSwapChain(&pp, &chain), D3D_OK);
  ASSERT_EQ(chain->GetBackBuffer(2, D3DBACKBUFFER_TYPE_MONO, &third), D3D_OK);
  EXPECT_EQ(chain->GetBackBuffer(3, D3DBACKBUFFER_TYPE_MONO, &first), D3DERR_INVALIDCALL);
  third->Release();
  EXPECT_EQ(chain->Release(), 0u);

  pp.SwapEffect = D3DSWAPEFFECT_COPY;  // copies one back buffer, so it takes only one
  EXPECT_EQ(device->CreateAdditionalSwapChain(&pp, &chain), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->Release(), 0u);
}

}  // namespace

namespace {

// Rectangles need D3DSWAPEFFECT_COPY; then the source rectangle of the back
// buffer goes over the destination rectangle of the frame shown.
TEST_F(DeviceTest, Present_RectanglesOnlyWithCopyAndOnlyWhereTheySay) {
  const RECT left_half = {0, 0, 4, 4}, top_right = {4, 0, 8, 2}, outside = {6, 0, 10, 4};
  D3DPRESENT_PARAMETERS pp = {};
  pp.Windowed = TRUE;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.BackBufferWidth = 8;
  pp.BackBufferHeight = 4;
  IDirect3DSwapChain9 *discard = nullptr, *copy = nullptr;
  ASSERT_EQ(device_->CreateAdditionalSwapChain(&pp, &discard), D3D_OK);
  EXPECT_EQ(discard->Present(&left_half, nullptr, nullptr, nullptr, 0), D3DERR_INVALIDCALL);
  discard->Release();
  pp.SwapEffect = D3DSWAPEFFECT_COPY;
  ASSERT_EQ(device_->CreateAdditionalSwapChain(&pp, &copy), D3D_OK);
  IDirect3DSurface9 *back = nullptr, *device_back = nullptr;
  ASSERT_EQ(copy->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  ASSERT_EQ(device_->GetRenderTarget(0, &device_back), D3D_OK);
  device_->SetRenderTarget(0, back);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
  ASSERT_EQ(copy->Present(nullptr, nullptr, nullptr, nullptr, 0), D3D_OK);  // all blue
  const D3DRECT red_half = {0, 0, 4, 4};
  device_->Clear(1, &red_half, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0);
  EXPECT_EQ(copy->Present(&outside, nullptr, nullptr, nullptr, 0), D3DERR_INVALIDCALL);
  ASSERT_EQ(copy->Present(&left_half, &top_right, nullptr, nullptr, 0), D3D_OK);  // red, squeezed to 4x2
  device_->SetRenderTarget(0, device_back);

  const FrontBuffer shown = ReadFront(device_, copy);
  ASSERT_FALSE(shown.pixels.empty());
  EXPECT_EQ(shown.at(5, 1), 0xFFFF0000u) << "inside the destination";
  EXPECT_EQ(shown.at(5, 2), 0xFF0000FFu) << "below it: the frame before";
  EXPECT_EQ(shown.at(1, 1), 0xFF0000FFu) << "left of it: the frame before, although the back buffer is red there";
  back->Release();
  device_back->Release();
  EXPECT_EQ(copy->Release(), 0u);
}

}  // namespace

namespace {

// A pure device keeps no state to give back, nor a clip status, and does no ProcessVertices.
TEST_F(DeviceTest, PureDevice_GivesBackNoState) {
  D3DPRESENT_PARAMETERS pp = {};
  pp.Windowed = TRUE;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.BackBufferWidth = pp.BackBufferHeight = 8;
  IDirect3DDevice9 *pure = nullptr;
  ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, window_, D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE,
                               &pp, &pure),
            D3D_OK);
  DWORD value = 0;
  D3DMATRIX m;
  float constants[4];
  D3DCLIPSTATUS9 status = {};
  EXPECT_EQ(pure->SetRenderState(D3DRS_ZENABLE, FALSE), D3D_OK) << "setting is what a pure device is for";
  EXPECT_EQ(pure->GetRenderState(D3DRS_ZENABLE, &value), D3DERR_INVALIDCALL);
  EXPECT_EQ(pure->GetTextureStageState(0, D3DTSS_COLOROP, &value), D3DERR_INVALIDCALL);
  EXPECT_EQ(pure->GetSamplerState(0, D3DSAMP_MINFILTER, &value), D3DERR_INVALIDCALL);
  EXPECT_EQ(pure->GetTransform(D3DTS_VIEW, &m), D3DERR_INVALIDCALL);
  EXPECT_EQ(pure->GetVertexShaderConstantF(0, constants, 1), D3DERR_INVALIDCALL);
  EXPECT_EQ(pure->GetClipStatus(&status), D3DERR_INVALIDCALL);
  EXPECT_EQ(pure->ProcessVertices(0, 0, 1, nullptr, nullptr, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->GetRenderState(D3DRS_ZENABLE, &value), D3D_OK) << "a device that is not pure gives it";
  EXPECT_EQ(pure->Release(), 0u);
}

}  // namespace
