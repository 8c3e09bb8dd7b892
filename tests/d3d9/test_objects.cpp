// The Direct3D object, the device's objects, their reference counts and the
// documented error returns.
#include <cstring>

#include "fixture.h"

namespace {

TEST(Direct3D, CreateOnlyForSdkVersion32) {
  EXPECT_EQ(Direct3DCreate9(31), nullptr);
  IDirect3D9 *d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  D3DDISPLAYMODE mode;
  EXPECT_EQ(d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode), D3D_OK);
  EXPECT_EQ(mode.Format, D3DFMT_X8R8G8B8);
  D3DCAPS9 caps, hal;
  EXPECT_EQ(d3d->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_SW, &caps), D3DERR_NOTAVAILABLE);
  ASSERT_EQ(d3d->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &hal), D3D_OK);
  ASSERT_EQ(d3d->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_REF, &caps), D3D_OK);
  EXPECT_EQ(hal.DeviceType, D3DDEVTYPE_HAL);
  EXPECT_EQ(caps.DeviceType, D3DDEVTYPE_REF);
  hal.DeviceType = caps.DeviceType;
  EXPECT_EQ(std::memcmp(&hal, &caps, sizeof caps), 0) << "one device under two types";
  EXPECT_NE(caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT, 0u);
  EXPECT_EQ(caps.VertexShaderVersion, DWORD(D3DVS_VERSION(3, 0)));
  EXPECT_EQ(caps.PixelShaderVersion, DWORD(D3DPS_VERSION(3, 0)));
  EXPECT_EQ(caps.MaxTextureBlendStages, 8u);
  EXPECT_EQ(caps.MaxSimultaneousTextures, 8u);
  EXPECT_EQ(caps.MaxActiveLights, 8u);
  IDirect3DDevice9 *device = nullptr;
  D3DPRESENT_PARAMETERS pp = {};
  pp.Windowed = TRUE;
  EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_SW, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
            D3DERR_NOTAVAILABLE);
  EXPECT_EQ(device, nullptr);
  EXPECT_EQ(d3d->AddRef(), 2u);
  EXPECT_EQ(d3d->Release(), 1u);
  EXPECT_EQ(d3d->Release(), 0u);
}

TEST_F(DeviceTest, QueryInterfaceAnswersOwnAndBaseInterfaces) {
  void *p = nullptr;
  EXPECT_EQ(device_->QueryInterface(IID_IDirect3DDevice9, &p), S_OK);
  EXPECT_EQ(p, device_);
  static_cast<IUnknown *>(p)->Release();
  EXPECT_EQ(device_->QueryInterface(IID_IDirect3DTexture9, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  IDirect3DTexture9 *t = nullptr;
  ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  for (const IID *iid : {&IID_IUnknown, &IID_IDirect3DResource9, &IID_IDirect3DBaseTexture9, &IID_IDirect3DTexture9}) {
    ASSERT_EQ(t->QueryInterface(*iid, &p), S_OK);
    EXPECT_EQ(static_cast<IUnknown *>(p)->Release(), 1u);
  }
  EXPECT_EQ(t->QueryInterface(IID_IDirect3DSurface9, &p), E_NOINTERFACE);
  EXPECT_EQ(t->Release(), 0u);
}

// A resource holds its device; a texture's levels share the texture's count;
// a binding keeps a released texture alive without holding the device.
TEST_F(DeviceTest, ReferenceCounts) {
  IDirect3DTexture9 *t = nullptr;
  ASSERT_EQ(device_->CreateTexture(8, 8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  EXPECT_EQ(t->GetLevelCount(), 4u);
  EXPECT_EQ(device_->AddRef(), 3u);  // the test's, the texture's, this one
  EXPECT_EQ(device_->Release(), 2u);
  IDirect3DSurface9 *level = nullptr;
  ASSERT_EQ(t->GetSurfaceLevel(1, &level), D3D_OK);
  EXPECT_EQ(t->AddRef(), 3u);
  EXPECT_EQ(t->Release(), 2u);
  EXPECT_EQ(level->Release(), 1u);
  device_->SetTexture(0, t);
  EXPECT_EQ(t->Release(), 0u);  // the application's last reference
  IDirect3DBaseTexture9 *bound = nullptr;
  ASSERT_EQ(device_->GetTexture(0, &bound), D3D_OK);
  EXPECT_EQ(bound, t);  // still alive on the binding
  EXPECT_EQ(bound->Release(), 0u);
  device_->SetTexture(0, nullptr);

  IDirect3DSurface9 *back = nullptr, *again = nullptr;
  ASSERT_EQ(device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  ASSERT_EQ(device_->GetRenderTarget(0, &again), D3D_OK);
  EXPECT_EQ(back, again);
  again->Release();
  back->Release();
}

TEST_F(DeviceTest, ErrorReturns) {
  IDirect3DTexture9 *t = nullptr;
  IDirect3DVertexBuffer9 *vb = nullptr;
  IDirect3DSurface9 *s = nullptr;
  EXPECT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, nullptr, nullptr),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL(7), &t, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->CreateTexture(0, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->CreateTexture(1u << 20, 1u << 20, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(device_->SetTexture(16, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->SetTextureStageState(8, D3DTSS_COLOROP, D3DTOP_DISABLE), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->SetLight(0, nullptr), D3DERR_INVALIDCALL);
  D3DLIGHT9 light;
  EXPECT_EQ(device_->GetLight(5, &light), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->SetVertexShaderConstantF(250, nullptr, 1), D3DERR_INVALIDCALL);
  float four[8] = {};
  EXPECT_EQ(device_->SetVertexShaderConstantF(255, four, 2), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->SetPixelShaderConstantF(223, four, 1), D3D_OK);
  EXPECT_EQ(device_->SetPixelShaderConstantF(224, four, 1), D3DERR_INVALIDCALL);

  // Buffers: bounds and double locks.
  ASSERT_EQ(device_->CreateVertexBuffer(80, D3DUSAGE_DYNAMIC, D3DFVF_XYZ, D3DPOOL_DEFAULT, &vb, nullptr), D3D_OK);
  void *p = nullptr;
  EXPECT_EQ(vb->Lock(64, 32, &p, 0), D3DERR_INVALIDCALL);
  ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
  EXPECT_NE(p, nullptr);
  void *q = nullptr;
  EXPECT_EQ(vb->Lock(0, 0, &q, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(vb->Unlock(), D3D_OK);
  EXPECT_EQ(vb->Unlock(), D3DERR_INVALIDCALL);
  // A draw reaching past the buffer is refused, not read.
  device_->SetStreamSource(0, vb, 0, 12);
  device_->SetFVF(D3DFVF_XYZ);
  EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 3), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3D_OK);
  device_->SetStreamSource(0, nullptr, 0, 0);
  vb->Release();

  // A default-pool render target cannot be locked; read it back instead.
  ASSERT_EQ(device_->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t, nullptr),
            D3D_OK);
  D3DLOCKED_RECT lr;
  EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(t->LockRect(1, &lr, nullptr, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(t->GetSurfaceLevel(1, &s), D3DERR_INVALIDCALL);
  t->Release();
  // The back buffer locks only when the device was made with a lockable one.
  ASSERT_EQ(device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &s), D3D_OK);
  EXPECT_EQ(s->LockRect(&lr, nullptr, 0), D3DERR_INVALIDCALL);
  s->Release();
  EXPECT_EQ(device_->EndScene(), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->BeginScene(), D3D_OK);
  EXPECT_EQ(device_->BeginScene(), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->EndScene(), D3D_OK);
}

TEST_F(DeviceTest, SetRenderTargetResetsTheViewport) {
  D3DVIEWPORT9 small = {2, 2, 4, 4, 0.25f, 0.75f};
  ASSERT_EQ(device_->SetViewport(&small), D3D_OK);
  IDirect3DTexture9 *t = nullptr;
  ASSERT_EQ(device_->CreateTexture(7, 5, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t, nullptr),
            D3D_OK);
  IDirect3DSurface9 *level = nullptr, *back = nullptr;
  t->GetSurfaceLevel(0, &level);
  device_->GetRenderTarget(0, &back);
  ASSERT_EQ(device_->SetRenderTarget(0, level), D3D_OK);
  level->Release();
  D3DVIEWPORT9 v;
  device_->GetViewport(&v);
  EXPECT_EQ(v.X, 0u);
  EXPECT_EQ(v.Y, 0u);
  EXPECT_EQ(v.Width, 7u);
  EXPECT_EQ(v.Height, 5u);
  EXPECT_EQ(v.MinZ, 0.0f);
  EXPECT_EQ(v.MaxZ, 1.0f);
  // Clearing the texture target writes into the texture (read back as a render target).
  device_->SetDepthStencilSurface(nullptr);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0x80402010, 1.0f, 0);
  EXPECT_EQ(Read(level)[0], 0x80402010u);
  ASSERT_EQ(device_->SetRenderTarget(0, back), D3D_OK);
  back->Release();
  device_->GetViewport(&v);
  EXPECT_EQ(v.Width, kWidth);
  EXPECT_EQ(v.Height, kHeight);
  t->Release();
}

TEST_F(DeviceTest, StateKeepsItsValueAndHasDocumentedDefaults) {
  struct {
    D3DRENDERSTATETYPE state;
    DWORD value;
  } defaults[] = {{D3DRS_ZENABLE, D3DZB_TRUE},          {D3DRS_CULLMODE, D3DCULL_CCW},
                  {D3DRS_LIGHTING, TRUE},               {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
                  {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},     {D3DRS_ALPHAREF, 0},
                  {D3DRS_SRCBLEND, D3DBLEND_ONE},       {D3DRS_DESTBLEND, D3DBLEND_ZERO},
                  {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},  {D3DRS_COLORWRITEENABLE, 0xF},
                  {D3DRS_AMBIENT, 0},                   {D3DRS_COLORVERTEX, TRUE},
                  {D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1}, {D3DRS_TEXTUREFACTOR, 0xFFFFFFFF}};
  for (auto &d : defaults) {
    DWORD v = 12345;
    ASSERT_EQ(device_->GetRenderState(d.state, &v), D3D_OK);
    EXPECT_EQ(v, d.value) << d.state;
  }
  DWORD v;
  device_->GetSamplerState(0, D3DSAMP_ADDRESSU, &v);
  EXPECT_EQ(v, DWORD(D3DTADDRESS_WRAP));
  device_->GetSamplerState(3, D3DSAMP_MINFILTER, &v);
  EXPECT_EQ(v, DWORD(D3DTEXF_POINT));
  device_->GetTextureStageState(0, D3DTSS_COLOROP, &v);
  EXPECT_EQ(v, DWORD(D3DTOP_MODULATE));
  device_->GetTextureStageState(1, D3DTSS_COLOROP, &v);
  EXPECT_EQ(v, DWORD(D3DTOP_DISABLE));
  device_->GetTextureStageState(2, D3DTSS_TEXCOORDINDEX, &v);
  EXPECT_EQ(v, 2u);
  device_->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
  device_->Present(nullptr, nullptr, nullptr, nullptr);
  device_->GetSamplerState(0, D3DSAMP_ADDRESSU, &v);
  EXPECT_EQ(v, DWORD(D3DTADDRESS_CLAMP));
}

TEST_F(DeviceTest, PresentShowsTheBackBufferInTheWindow) {
  UINT before = Win32PresentedFrameCount(window_);
  EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_EQ(Win32PresentedFrameCount(window_), before + 1);
}

}  // namespace

namespace {

// CheckDeviceFormat says yes only to what the device then does, and each yes
// is borne out by creating the resource.
TEST_F(DeviceTest, CheckDeviceFormatSaysYesOnlyToWhatCreationThenDoes) {
  struct {
    DWORD usage;
    D3DRESOURCETYPE type;
    D3DFORMAT format;
    HRESULT expected;
  } cases[] = {
      {0, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, D3D_OK},
      {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_X8R8G8B8, D3D_OK},
      {D3DUSAGE_QUERY_FILTER, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, D3D_OK},
      {D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING, D3DRTYPE_SURFACE, D3DFMT_A8R8G8B8, D3D_OK},
      {D3DUSAGE_QUERY_SRGBREAD, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, D3D_OK},
      {D3DUSAGE_QUERY_SRGBREAD, D3DRTYPE_TEXTURE, D3DFMT_V8U8, D3DERR_NOTAVAILABLE},
      {D3DUSAGE_QUERY_SRGBWRITE | D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_X8R8G8B8, D3D_OK},
      {D3DUSAGE_QUERY_SRGBWRITE, D3DRTYPE_SURFACE, D3DFMT_D24S8, D3DERR_NOTAVAILABLE},
      {D3DUSAGE_QUERY_VERTEXTEXTURE, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, D3D_OK},
      {D3DUSAGE_QUERY_VERTEXTEXTURE, D3DRTYPE_TEXTURE, D3DFMT_V8U8, D3DERR_NOTAVAILABLE},
      {D3DUSAGE_AUTOGENMIPMAP, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, D3DOK_NOAUTOGEN},
      {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, D3DFMT_D24S8, D3DERR_NOTAVAILABLE},
      {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24S8, D3D_OK},
      {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D16_LOCKABLE, D3D_OK},
      {0, D3DRTYPE_TEXTURE, D3DFMT_D16, D3DERR_NOTAVAILABLE},
      {0, D3DRTYPE_CUBETEXTURE, D3DFMT_D24S8, D3DERR_NOTAVAILABLE},
      {D3DUSAGE_RENDERTARGET, D3DRTYPE_VOLUMETEXTURE, D3DFMT_A8R8G8B8, D3DERR_NOTAVAILABLE},
      {0, D3DRTYPE_INDEXBUFFER, D3DFMT_INDEX32, D3D_OK},
      {0, D3DRTYPE_VERTEXBUFFER, D3DFMT_VERTEXDATA, D3D_OK},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.usage << " " << c.type << " " << std::dec << c.format);
    EXPECT_EQ(d3d_->CheckDeviceFormat(0, D3DDEVTYPE_REF, D3DFMT_X8R8G8B8, c.usage, c.type, c.format), c.expected);
    if (FAILED(c.expected)) continue;
    const DWORD create_usage = c.usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_AUTOGENMIPMAP);
    if (c.type == D3DRTYPE_INDEXBUFFER || c.type == D3DRTYPE_VERTEXBUFFER) {
      IDirect3DIndexBuffer9 *ib = nullptr;
      IDirect3DVertexBuffer9 *vb = nullptr;
      EXPECT_EQ(c.type == D3DRTYPE_INDEXBUFFER
                    ? device_->CreateIndexBuffer(64, 0, c.format, D3DPOOL_MANAGED, &ib, nullptr)
                    : device_->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &vb, nullptr),
                D3D_OK);
      if (ib) ib->Release();
      if (vb) vb->Release();
    } else if (c.usage & D3DUSAGE_DEPTHSTENCIL) {
      IDirect3DSurface9 *s = nullptr;
      EXPECT_EQ(device_->CreateDepthStencilSurface(8, 8, c.format, D3DMULTISAMPLE_NONE, 0, FALSE, &s, nullptr),
                D3D_OK);
      if (s) s->Release();
    } else {
      IDirect3DTexture9 *t = nullptr;
      EXPECT_EQ(device_->CreateTexture(8, 8, 0, create_usage, c.format, D3DPOOL_DEFAULT, &t, nullptr), D3D_OK);
      if (t) t->Release();
    }
  }
}

// Lockable depth formats lock: D16_LOCKABLE as 16-bit values (0 near, 65535
// far), D32F_LOCKABLE as floats; what is written under the lock is the depth
// that the next draw tests against.
TEST_F(DeviceTest, LockableDepthSurfacesLockAndTheirValuesAreTheDepth) {
  for (D3DFORMAT format : {D3DFMT_D16_LOCKABLE, D3DFMT_D32F_LOCKABLE}) {
    SCOPED_TRACE(format);
    IDirect3DSurface9 *ds = nullptr;
    ASSERT_EQ(device_->CreateDepthStencilSurface(16, 16, format, D3DMULTISAMPLE_NONE, 0, FALSE, &ds, nullptr),
              D3D_OK);
    ASSERT_EQ(device_->SetDepthStencilSurface(ds), D3D_OK);
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER | D3DCLEAR_TARGET, 0xFF000000, 0.5f, 0), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(ds->LockRect(&lr, nullptr, 0), D3D_OK);
    auto row = [&](int y) { return static_cast<BYTE *>(lr.pBits) + y * lr.Pitch; };
    if (format == D3DFMT_D16_LOCKABLE) {
      EXPECT_EQ(lr.Pitch, 32);
      EXPECT_EQ(reinterpret_cast<uint16_t *>(row(3))[3], 32768);
      for (int y = 0; y < 16; ++y) reinterpret_cast<uint16_t *>(row(y))[0] = 0;  // column 0 nearest
    } else {
      EXPECT_EQ(lr.Pitch, 64);
      EXPECT_EQ(reinterpret_cast<float *>(row(3))[3], 0.5f);
      for (int y = 0; y < 16; ++y) reinterpret_cast<float *>(row(y))[0] = 0.0f;
    }
    ASSERT_EQ(ds->UnlockRect(), D3D_OK);
    device_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    DrawScreen({{0, 0, 0.25f, 1, 0xFFFFFFFF, 0, 0}, {16, 0, 0.25f, 1, 0xFFFFFFFF, 0, 0},
                {0, 16, 0.25f, 1, 0xFFFFFFFF, 0, 0}, {16, 16, 0.25f, 1, 0xFFFFFFFF, 0, 0}},
               D3DPT_TRIANGLESTRIP);
    EXPECT_EQ(Pixel(0, 5), 0xFF000000u);  // nearer than 0.25: kept
    EXPECT_EQ(Pixel(5, 5), 0xFFFFFFFFu);  // 0.5 behind 0.25: drawn over
    device_->SetDepthStencilSurface(nullptr);
    ds->Release();
  }
  IDirect3DSurface9 *plain = nullptr;
  ASSERT_EQ(device_->CreateDepthStencilSurface(16, 16, D3DFMT_D16, D3DMULTISAMPLE_NONE, 0, FALSE, &plain, nullptr),
            D3D_OK);
  D3DLOCKED_RECT lr;
  EXPECT_EQ(plain->LockRect(&lr, nullptr, 0), D3DERR_INVALIDCALL);  // D16 is not a lockable format
  plain->Release();
}

// A surface's pixels start on a cache line, so that the rows of tiles that
// workers write apart share no line; the pitch stays the format's own.
TEST_F(DeviceTest, LockedPixelsStartOnACacheLine) {
  const struct {
    D3DFORMAT format;
    UINT width, height;
    INT pitch;
  } cases[] = {
      {D3DFMT_A8R8G8B8, 800, 600, 3200},     {D3DFMT_X8R8G8B8, 133, 100, 532}, {D3DFMT_A8R8G8B8, 1, 1, 4},
      {D3DFMT_A16B16G16R16F, 33, 7, 264},    {D3DFMT_DXT1, 20, 12, 40},        {D3DFMT_D32F_LOCKABLE, 133, 100, 532},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.format << " " << c.width << "x" << c.height);
    IDirect3DSurface9 *s = nullptr;
    if (c.format == D3DFMT_D32F_LOCKABLE)
      ASSERT_EQ(device_->CreateDepthStencilSurface(c.width, c.height, c.format, D3DMULTISAMPLE_NONE, 0, FALSE, &s,
                                                   nullptr),
                D3D_OK);
    else
      ASSERT_EQ(device_->CreateOffscreenPlainSurface(c.width, c.height, c.format, D3DPOOL_SYSTEMMEM, &s, nullptr),
                D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(s->LockRect(&lr, nullptr, 0), D3D_OK);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(lr.pBits) % 64, 0u);
    EXPECT_EQ(lr.Pitch, c.pitch);
    s->UnlockRect();
    s->Release();
  }
}

}  // namespace

namespace {

// The caps claim what the device does (each claim has its drawing test) and
// nothing it does not: no user clip planes, vertex blending, vertex textures,
// bump mapping or several render targets.
TEST_F(DeviceTest, CapsClaimWhatTheDeviceDoesAndNothingElse) {
  D3DCAPS9 c;
  ASSERT_EQ(device_->GetDeviceCaps(&c), D3D_OK);
  const DWORD all_stencil_ops = D3DSTENCILCAPS_KEEP | D3DSTENCILCAPS_ZERO | D3DSTENCILCAPS_REPLACE |
                                D3DSTENCILCAPS_INCRSAT | D3DSTENCILCAPS_DECRSAT | D3DSTENCILCAPS_INVERT |
                                D3DSTENCILCAPS_INCR | D3DSTENCILCAPS_DECR | D3DSTENCILCAPS_TWOSIDED;
  const DWORD kFog = D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_FOGTABLE | D3DPRASTERCAPS_FOGRANGE | D3DPRASTERCAPS_WFOG | D3DPRASTERCAPS_ZFOG;
  struct {
    const char *name;
    DWORD value, mask, expected;
  } claims[] = {
      {"stencil: every operation, two-sided", c.StencilCaps, all_stencil_ops, all_stencil_ops},
      {"scissor test", c.RasterCaps, D3DPRASTERCAPS_SCISSORTEST, D3DPRASTERCAPS_SCISSORTEST},
      {"depth bias, constant and slope-scaled", c.RasterCaps,
       D3DPRASTERCAPS_DEPTHBIAS | D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS,
       D3DPRASTERCAPS_DEPTHBIAS | D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS},
      {"fog: vertex and table, by range, w and z", c.RasterCaps, kFog, kFog},
      {"StretchRect from textures, point and linear", c.StretchRectFilterCaps,
       D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFLINEAR,
       D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFLINEAR},
      {"separate alpha blending, temp and constant stage arguments", c.PrimitiveMiscCaps,
       D3DPMISCCAPS_SEPARATEALPHABLEND | D3DPMISCCAPS_TSSARGTEMP | D3DPMISCCAPS_PERSTAGECONSTANT,
       D3DPMISCCAPS_SEPARATEALPHABLEND | D3DPMISCCAPS_TSSARGTEMP | D3DPMISCCAPS_PERSTAGECONSTANT},
      {"projected textures, cube and volume textures, 2D sides of any size", c.TextureCaps,
       D3DPTEXTURECAPS_PROJECTED | D3DPTEXTURECAPS_CUBEMAP | D3DPTEXTURECAPS_VOLUMEMAP | D3DPTEXTURECAPS_POW2,
       D3DPTEXTURECAPS_PROJECTED | D3DPTEXTURECAPS_CUBEMAP | D3DPTEXTURECAPS_VOLUMEMAP},
      {"generated texture coordinates", c.VertexProcessingCaps, D3DVTXPCAPS_TEXGEN, D3DVTXPCAPS_TEXGEN},
      {"bump mapping in the stages, no premodulation", c.TextureOpCaps,
       D3DTEXOPCAPS_BUMPENVMAP | D3DTEXOPCAPS_BUMPENVMAPLUMINANCE | D3DTEXOPCAPS_PREMODULATE,
       D3DTEXOPCAPS_BUMPENVMAP | D3DTEXOPCAPS_BUMPENVMAPLUMINANCE},
      {"16 streams", c.MaxStreams, 0xFFFFFFFF, 16},
      {"every declaration type", c.DeclTypes, 0x3FF, 0x3FF},
      {"stream offsets", c.DevCaps2, D3DDEVCAPS2_STREAMOFFSET, D3DDEVCAPS2_STREAMOFFSET},
      {"six user clip planes", c.MaxUserClipPlanes, 0xFFFFFFFF, 6},
      {"points clipped by their centre by the user's planes", c.PrimitiveMiscCaps, D3DPMISCCAPS_CLIPPLANESCALEDPOINTS, 0},
      {"a point size per vertex", c.FVFCaps, D3DFVFCAPS_PSIZE, D3DFVFCAPS_PSIZE},
      {"lines textured, depth tested, blended, alpha tested and fogged", c.LineCaps, 0x1F, 0x1F},
      {"vertex blending of four matrices", c.MaxVertexBlendMatrices, 0xFFFFFFFF, 4},
      {"indexed vertex blending over 256 matrices", c.MaxVertexBlendMatrixIndex, 0xFFFFFFFF, 255},
      {"tweening", c.VertexProcessingCaps, D3DVTXPCAPS_TWEENING, D3DVTXPCAPS_TWEENING},
      {"vertex textures filtered as pixel textures are", c.VertexTextureFilterCaps, 0xFFFFFFFF,
       c.TextureFilterCaps},
      {"four render targets", c.NumSimultaneousRTs, 0xFFFFFFFF, 4},
      {"several targets: a write mask each, blending each, one bit depth", c.PrimitiveMiscCaps,
       D3DPMISCCAPS_INDEPENDENTWRITEMASKS | D3DPMISCCAPS_MRTPOSTPIXELSHADERBLENDING | D3DPMISCCAPS_MRTINDEPENDENTBITDEPTHS,
       D3DPMISCCAPS_INDEPENDENTWRITEMASKS | D3DPMISCCAPS_MRTPOSTPIXELSHADERBLENDING},
      {"shader model 3 (and so 1 and 2)", c.PixelShaderVersion & 0xFFFF, 0xFFFF, 0x0300},
  };
  for (auto &claim : claims) EXPECT_EQ(claim.value & claim.mask, claim.expected) << claim.name;
  EXPECT_EQ(c.PixelShader1xMaxValue, 8.0f);
}

}  // namespace
