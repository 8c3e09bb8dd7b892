#include "fixture.h"

#include <stdlib.h>
#include <string.h>

static LRESULT CALLBACK FixtureProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(window, message, wParam, lParam);
}

void DeviceTest::SetUp() {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  WNDCLASSEXA wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = FixtureProc;
  wc.lpszClassName = "MESHGLOW_D3D9_TEST";
  RegisterClassExA(&wc);  // already registered after the first test
  window_ = CreateWindowExA(0, "MESHGLOW_D3D9_TEST", "d3d9 test", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, NULL, NULL,
                            NULL, NULL);
  ASSERT_NE(window_, nullptr);
  d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d_, nullptr);
  D3DPRESENT_PARAMETERS pp = {};
  pp.BackBufferWidth = kWidth;
  pp.BackBufferHeight = kHeight;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = window_;
  pp.Windowed = TRUE;
  pp.EnableAutoDepthStencil = TRUE;
  pp.AutoDepthStencilFormat = D3DFMT_D24X8;
  pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  ASSERT_EQ(d3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_REF, window_, D3DCREATE_SOFTWARE_VERTEXPROCESSING,
                               &pp, &device_),
            D3D_OK);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
}

void DeviceTest::TearDown() {
  if (device_) {
    EXPECT_EQ(device_->Release(), 0u) << "something still holds the device";
  }
  if (d3d_) {
    EXPECT_EQ(d3d_->Release(), 0u);
  }
  if (window_) DestroyWindow(window_);
}

std::vector<D3DCOLOR> DeviceTest::Read(IDirect3DSurface9 *target) {
  std::vector<D3DCOLOR> pixels;
  IDirect3DSurface9 *rt = target, *copy = nullptr;
  if (!rt && FAILED(device_->GetRenderTarget(0, &rt))) return pixels;
  if (target) rt->AddRef();
  D3DSURFACE_DESC d;
  rt->GetDesc(&d);
  width_ = d.Width;
  height_ = d.Height;
  if (SUCCEEDED(device_->CreateOffscreenPlainSurface(d.Width, d.Height, d.Format, D3DPOOL_SYSTEMMEM, &copy,
                                                     nullptr)) &&
      SUCCEEDED(device_->GetRenderTargetData(rt, copy))) {
    D3DLOCKED_RECT lr = {};
    if (SUCCEEDED(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
      for (UINT y = 0; y < d.Height; y++) {
        const D3DCOLOR *row = reinterpret_cast<const D3DCOLOR *>(static_cast<BYTE *>(lr.pBits) + y * lr.Pitch);
        pixels.insert(pixels.end(), row, row + d.Width);
      }
      copy->UnlockRect();
    }
  }
  if (copy) copy->Release();
  rt->Release();
  return pixels;
}

void DeviceTest::DrawScreen(const std::vector<ScreenVertex> &v, D3DPRIMITIVETYPE type) {
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  device_->SetFVF(kScreenFvf);
  UINT prims = type == D3DPT_TRIANGLELIST ? UINT(v.size() / 3) : UINT(v.size() - 2);
  ASSERT_EQ(device_->DrawPrimitiveUP(type, prims, v.data(), sizeof(ScreenVertex)), D3D_OK);
}

IDirect3DTexture9 *DeviceTest::MakeTexture(UINT width, UINT height, const std::vector<D3DCOLOR> &texels,
                                           UINT levels) {
  IDirect3DTexture9 *t = nullptr;
  EXPECT_EQ(device_->CreateTexture(width, height, levels, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  size_t at = 0;
  for (UINT l = 0; l < t->GetLevelCount(); ++l) {
    D3DSURFACE_DESC d;
    t->GetLevelDesc(l, &d);
    D3DLOCKED_RECT lr;
    EXPECT_EQ(t->LockRect(l, &lr, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < d.Height; ++y)
      for (UINT x = 0; x < d.Width; ++x)
        reinterpret_cast<D3DCOLOR *>(static_cast<BYTE *>(lr.pBits) + y * lr.Pitch)[x] =
            at < texels.size() ? texels[at++] : 0;
    t->UnlockRect(l);
  }
  return t;
}

void DeviceTest::ExpectColorNear(D3DCOLOR got, D3DCOLOR want, int tolerance) {
  for (int shift : {0, 8, 16})
    EXPECT_NEAR(int(got >> shift & 255), int(want >> shift & 255), tolerance) << std::hex << got << " for " << want;
}
