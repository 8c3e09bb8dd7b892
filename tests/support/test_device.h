// A real device for tests: a window of SDL's offscreen driver and a D3DDEVTYPE_REF
// device with software vertex processing, an X8R8G8B8 back buffer and a D24X8 depth
// surface; and the pixels of its render target read back.
#ifndef MESHGLOW_TESTS_SUPPORT_TEST_DEVICE_H
#define MESHGLOW_TESTS_SUPPORT_TEST_DEVICE_H

#include <d3d9.h>
#include <windows.h>

#include <vector>

struct TestDevice {
  HWND window = nullptr;
  IDirect3D9 *d3d = nullptr;
  IDirect3DDevice9 *device = nullptr;
};

// Makes the window (client area width x height) and a device whose back buffer is
// that size. Fails the test fatally when a step fails; what was made is still in
// `out` for ReleaseTestDevice. Call it under ASSERT_NO_FATAL_FAILURE. `flags`
// adds creation flags.
void CreateTestDevice(UINT width, UINT height, TestDevice *out, DWORD flags = 0);

// Releases the device, the Direct3D object and the window, and empties `d`.
// Returns the device's reference count after its release: 0 unless something
// made on it still holds it (0 as well when there was no device).
ULONG ReleaseTestDevice(TestDevice *d);

// The pixels of render target 0 (0xAARRGGBB), row by row, through a system-memory
// copy. `pixels` is left empty when a step fails; the result is that step's.
HRESULT ReadTestRenderTarget(IDirect3DDevice9 *device, std::vector<D3DCOLOR> *pixels);

#endif
