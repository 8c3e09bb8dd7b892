#include "test_device.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "win32_testing.h"
#include "reference_device.h"

void CreateTestDevice(UINT width, UINT height, TestDevice *out, DWORD flags) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  out->window = Win32TestCreateWindow("MESHGLOW_TEST_DEVICE", DefWindowProcA, (int)width, (int)height);
  ASSERT_NE(out->window, nullptr);
  out->d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(out->d3d, nullptr);
  ASSERT_EQ(CreateReferenceDevice(out->d3d, out->window, width, height, &out->device, flags), D3D_OK);
}

ULONG ReleaseTestDevice(TestDevice *d) {
  ULONG left = d->device ? d->device->Release() : 0;
  if (d->d3d) d->d3d->Release();
  if (d->window) DestroyWindow(d->window);
  *d = TestDevice();
  return left;
}

HRESULT ReadTestRenderTarget(IDirect3DDevice9 *device, std::vector<D3DCOLOR> *pixels) {
  pixels->clear();
  IDirect3DSurface9 *target = nullptr, *copy = nullptr;
  HRESULT hr = device->GetRenderTarget(0, &target);
  if (FAILED(hr)) return hr;
  D3DSURFACE_DESC desc = {};
  hr = target->GetDesc(&desc);
  if (SUCCEEDED(hr) && desc.Format != D3DFMT_X8R8G8B8 && desc.Format != D3DFMT_A8R8G8B8) hr = D3DERR_INVALIDCALL;
  if (SUCCEEDED(hr))
    hr = device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr);
  if (SUCCEEDED(hr)) hr = device->GetRenderTargetData(target, copy);
  D3DLOCKED_RECT lr = {};
  if (SUCCEEDED(hr)) hr = copy->LockRect(&lr, nullptr, D3DLOCK_READONLY);
  if (SUCCEEDED(hr)) {
    pixels->reserve((size_t)desc.Width * desc.Height);
    for (UINT y = 0; y < desc.Height; y++) {
      const BYTE *row = static_cast<const BYTE *>(lr.pBits) + (size_t)y * lr.Pitch;
      pixels->insert(pixels->end(), reinterpret_cast<const D3DCOLOR *>(row),
                     reinterpret_cast<const D3DCOLOR *>(row) + desc.Width);
    }
    copy->UnlockRect();
  }
  if (copy) copy->Release();
  target->Release();
  return hr;
}
