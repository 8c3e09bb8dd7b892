// The device as the viewer's start-up makes it on this platform, for tests,
// benchmarks and fuzz targets alike: the reference device with software vertex
// processing, windowed, an X8R8G8B8 back buffer of the given size with an
// automatic D24X8 depth surface, presenting without waiting; `flags` adds
// creation flags (D3DCREATE_MULTITHREADED).
#ifndef MESHGLOW_TESTS_SUPPORT_REFERENCE_DEVICE_H
#define MESHGLOW_TESTS_SUPPORT_REFERENCE_DEVICE_H

#include <d3d9.h>

inline HRESULT CreateReferenceDevice(IDirect3D9 *d3d, HWND window, UINT width, UINT height,
                                     IDirect3DDevice9 **device, DWORD flags = 0) {
  D3DPRESENT_PARAMETERS pp = {};
  pp.BackBufferWidth = width;
  pp.BackBufferHeight = height;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.BackBufferCount = 1;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = window;
  pp.Windowed = TRUE;
  pp.EnableAutoDepthStencil = TRUE;
  pp.AutoDepthStencilFormat = D3DFMT_D24X8;
  pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  return d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_REF, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING | flags, &pp,
                           device);
}

#endif
