// A device on an offscreen window (SDL_VIDEODRIVER=offscreen), with helpers to
// draw small scenes and read the pixels back through GetRenderTargetData.
#ifndef MESHGLOW_TESTS_D3D9_FIXTURE_H
#define MESHGLOW_TESTS_D3D9_FIXTURE_H

#include <d3d9.h>
#include <gtest/gtest.h>

#include "test_device.h"
#include "win32_present.h"

#include <vector>

// Pretransformed vertex: screen position, 1/w, diffuse colour, one texture set.
struct ScreenVertex {
  float x, y, z, rhw;
  D3DCOLOR color;
  float u, v;
};
constexpr DWORD kScreenFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// vs_3_0: position and texture coordinate passed through.
inline constexpr DWORD kPassVs[] = {
    0xFFFE0300,                          // vs_3_0
    0x0200001F, 0x80000000, 0x900F0000,  // dcl_position v0
    0x0200001F, 0x80000005, 0x900F0001,  // dcl_texcoord0 v1
    0x0200001F, 0x80000000, 0xE00F0000,  // dcl_position o0
    0x0200001F, 0x80000005, 0xE00F0001,  // dcl_texcoord0 o1
    0x02000001, 0xE00F0000, 0x90E40000,  // mov o0, v0
    0x02000001, 0xE00F0001, 0x90E40001,  // mov o1, v1
    0x0000FFFF};

// ps_3_0: sampler 0 at texture coordinate 0.
inline constexpr DWORD kTexturePs[] = {
    0xFFFF0300,                                      // ps_3_0
    0x0200001F, 0x80000005, 0x900F0000,              // dcl_texcoord0 v0
    0x0200001F, 0x90000000, 0xA00F0800,              // dcl_2d s0
    0x03000042, 0x800F0000, 0x90E40000, 0xA0E40800,  // texld r0, v0, s0
    0x02000001, 0x800F0800, 0x80E40000,              // mov oC0, r0
    0x0000FFFF};

// kPassVs and a pixel shader bound over an XYZ | TEX1 quad, culling off,
// while it lives.
struct QuadShaders {
  QuadShaders(IDirect3DDevice9 *d, const DWORD *pixel_shader) : device(d) {
    bound = device->CreateVertexShader(kPassVs, &vs) == D3D_OK &&
            device->CreatePixelShader(pixel_shader, &ps) == D3D_OK;
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
    device->SetVertexShader(vs);
    device->SetPixelShader(ps);
  }
  ~QuadShaders() {
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    if (vs) vs->Release();
    if (ps) ps->Release();
  }
  QuadShaders(const QuadShaders &) = delete;
  QuadShaders &operator=(const QuadShaders &) = delete;
  IDirect3DDevice9 *device;
  IDirect3DVertexShader9 *vs = nullptr;
  IDirect3DPixelShader9 *ps = nullptr;
  bool bound = false;
};

// The pixels of a lockable surface, row by row, as 32-bit words.
std::vector<D3DCOLOR> LockedPixels(IDirect3DSurface9 *s);

class DeviceTest : public ::testing::Test {
 protected:
  static constexpr UINT kWidth = 16, kHeight = 16;
  void SetUp() override;
  void TearDown() override;

  // The pixels of a render target, row by row.
  std::vector<D3DCOLOR> Read(IDirect3DSurface9 *target = nullptr);
  D3DCOLOR Pixel(int x, int y) { return Read()[size_t(y) * width_ + x]; }
  // Draws screen-space triangles (a list) with lighting off.
  void DrawScreen(const std::vector<ScreenVertex> &v, D3DPRIMITIVETYPE type = D3DPT_TRIANGLELIST);
  // A width x height A8R8G8B8 texture in the managed pool with the given texels.
  IDirect3DTexture9 *MakeTexture(UINT width, UINT height, const std::vector<D3DCOLOR> &texels, UINT levels = 1);

  // Each of red, green and blue within `tolerance` of the expected colour's.
  static void ExpectColorNear(D3DCOLOR got, D3DCOLOR want, int tolerance = 1);

  TestDevice test_;
  HWND window_ = nullptr;
  IDirect3D9 *d3d_ = nullptr;
  IDirect3DDevice9 *device_ = nullptr;
  UINT width_ = kWidth, height_ = kHeight;
};

#endif
