#include "device_fixture.h"

#include <stdlib.h>
#include <string.h>

static LRESULT CALLBACK FixtureWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(window, message, wParam, lParam);
}

void D3dxDeviceTest::SetUp() {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  WNDCLASSEXA windowClass = {};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = FixtureWindowProc;
  windowClass.lpszClassName = "MESHGLOW_D3DX_TEST";
  RegisterClassExA(&windowClass);  // registered already after the first test
  window_ = CreateWindowExA(0, "MESHGLOW_D3DX_TEST", "d3dx test", WS_OVERLAPPEDWINDOW, 0, 0, kSize, kSize, NULL,
                            NULL, NULL, NULL);
  ASSERT_NE(window_, nullptr);
  d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d_, nullptr);
  D3DPRESENT_PARAMETERS pp = {};
  pp.BackBufferWidth = kSize;
  pp.BackBufferHeight = kSize;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.BackBufferCount = 1;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = window_;
  pp.Windowed = TRUE;
  pp.EnableAutoDepthStencil = TRUE;
  pp.AutoDepthStencilFormat = D3DFMT_D24X8;
  ASSERT_EQ(d3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_REF, window_, D3DCREATE_SOFTWARE_VERTEXPROCESSING,
                               &pp, &device_),
            D3D_OK);
}

void D3dxDeviceTest::TearDown() {
  if (device_) {
    EXPECT_EQ(device_->Release(), 0u) << "something still holds the device";
  }
  if (d3d_) d3d_->Release();
  if (window_) DestroyWindow(window_);
}

std::vector<D3DCOLOR> D3dxDeviceTest::ReadBackBuffer() {
  std::vector<D3DCOLOR> pixels;
  IDirect3DSurface9 *target = nullptr, *copy = nullptr;
  if (FAILED(device_->GetRenderTarget(0, &target))) return pixels;
  if (SUCCEEDED(device_->CreateOffscreenPlainSurface(kSize, kSize, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy,
                                                     nullptr)) &&
      SUCCEEDED(device_->GetRenderTargetData(target, copy))) {
    D3DLOCKED_RECT lr = {};
    if (SUCCEEDED(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
      for (UINT y = 0; y < kSize; y++) {
        const D3DCOLOR *row = reinterpret_cast<const D3DCOLOR *>(static_cast<BYTE *>(lr.pBits) + y * lr.Pitch);
        pixels.insert(pixels.end(), row, row + kSize);
      }
      copy->UnlockRect();
    }
  }
  if (copy) copy->Release();
  target->Release();
  return pixels;
}
