// The device's drawing path on any vertex data and state: screen-space and
// clip-space triangles with NaN, infinite and huge coordinates, every cull,
// depth and blend state, textures with any addressing and filtering, vertex
// blending by any weights and indices over any world matrix. It must never
// crash, read outside its buffers or hang.
#include <d3d9.h>
#include <stdlib.h>
#include <string.h>

#include <cstdint>
#include <vector>

#include "win32_testing.h"
#include "tests/support/reference_device.h"

namespace {

IDirect3DDevice9 *Device() {
  static IDirect3DDevice9 *device = nullptr;
  static IDirect3DTexture9 *texture = nullptr;
  if (device) return device;
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  setenv("MESHGLOW_THREADS", "2", 1);
  HWND window = Win32TestCreateWindow("MESHGLOW_DEVICE_FUZZ", DefWindowProcA, 64, 64);
  IDirect3D9 *d3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (!window || !d3d || FAILED(CreateReferenceDevice(d3d, window, 48, 40, &device))) abort();
  device->CreateTexture(8, 4, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr);
  for (DWORD l = 0; l < texture->GetLevelCount(); ++l) {
    D3DLOCKED_RECT lr;
    D3DSURFACE_DESC d;
    texture->GetLevelDesc(l, &d);
    texture->LockRect(l, &lr, nullptr, 0);
    for (UINT i = 0; i < d.Height * (UINT(lr.Pitch) / 4); ++i) static_cast<DWORD *>(lr.pBits)[i] = 0x80402010u * (i + 1);
    texture->UnlockRect(l);
  }
  device->SetTexture(0, texture);
  return device;
}

struct Reader {
  const uint8_t *p;
  size_t n;
  uint8_t byte() { return n ? (--n, *p++) : 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  IDirect3DDevice9 *d = Device();
  Reader r{data, size};
  static const struct {
    DWORD fvf;
    UINT stride;
  } fvfs[] = {{D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1, 28}, {D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1, 24},
              {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, 32},    {D3DFVF_XYZ | D3DFVF_TEX2, 28},
              {D3DFVF_XYZB2 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL, 32},
              {D3DFVF_XYZB4 | D3DFVF_LASTBETA_D3DCOLOR, 28}};
  const auto &format = fvfs[r.byte() % 6];
  d->SetFVF(format.fvf);
  if (format.fvf & D3DFVF_LASTBETA_UBYTE4 || format.fvf & D3DFVF_LASTBETA_D3DCOLOR) {
    static const DWORD modes[] = {D3DVBF_DISABLE, D3DVBF_1WEIGHTS, D3DVBF_2WEIGHTS, D3DVBF_3WEIGHTS,
                                  D3DVBF_0WEIGHTS, D3DVBF_TWEENING};
    d->SetRenderState(D3DRS_VERTEXBLEND, modes[r.byte() % 6]);
    d->SetRenderState(D3DRS_INDEXEDVERTEXBLENDENABLE, r.byte() & 1);
    // One world matrix of any bits.
    const UINT index = r.byte();
    D3DMATRIX m;
    for (int i = 0; i < 16; ++i) {
      uint32_t bits = 0;
      for (int k = 0; k < 4; ++k) bits |= uint32_t(r.byte()) << (8 * k);
      memcpy(&m.m[i / 4][i % 4], &bits, 4);
    }
    d->SetTransform(D3DTS_WORLDMATRIX(index), &m);
  } else {
    d->SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_DISABLE);
  }
  d->SetRenderState(D3DRS_CULLMODE, 1 + r.byte() % 3);
  d->SetRenderState(D3DRS_ZFUNC, 1 + r.byte() % 8);
  d->SetRenderState(D3DRS_LIGHTING, r.byte() & 1);
  d->SetRenderState(D3DRS_SHADEMODE, 1 + r.byte() % 2);
  uint8_t blend = r.byte();
  d->SetRenderState(D3DRS_ALPHABLENDENABLE, blend & 1);
  d->SetRenderState(D3DRS_SRCBLEND, 1 + (blend >> 1) % 15);
  d->SetRenderState(D3DRS_DESTBLEND, 1 + r.byte() % 15);
  d->SetRenderState(D3DRS_BLENDOP, 1 + r.byte() % 5);
  d->SetRenderState(D3DRS_ALPHATESTENABLE, r.byte() & 1);
  d->SetRenderState(D3DRS_ALPHAFUNC, 1 + r.byte() % 8);
  uint8_t sampler = r.byte();
  d->SetSamplerState(0, D3DSAMP_ADDRESSU, 1 + sampler % 5);
  d->SetSamplerState(0, D3DSAMP_ADDRESSV, 1 + (sampler >> 3) % 5);
  d->SetSamplerState(0, D3DSAMP_MINFILTER, (sampler >> 6) & 3);
  d->SetSamplerState(0, D3DSAMP_MAGFILTER, r.byte() % 3);
  d->SetSamplerState(0, D3DSAMP_MIPFILTER, r.byte() % 3);
  d->SetTextureStageState(0, D3DTSS_COLOROP, 1 + r.byte() % 26);
  d->SetTextureStageState(0, D3DTSS_COLORARG1, r.byte() & 0x37);
  d->SetTextureStageState(1, D3DTSS_COLOROP, 1 + r.byte() % 26);
  D3DLIGHT9 light = {};
  light.Type = D3DLIGHTTYPE(1 + r.byte() % 3);
  light.Diffuse = {1, 1, 1, 1};
  light.Direction = {0, 0, 1};
  light.Range = 10;
  light.Attenuation0 = 1;
  d->SetLight(0, &light);
  d->LightEnable(0, TRUE);
  D3DPRIMITIVETYPE type = D3DPRIMITIVETYPE(4 + r.byte() % 3);
  // Everything left is vertex data, taken as it comes: any float bits.
  const UINT stride = format.stride;
  std::vector<uint8_t> vertices(r.p, r.p + r.n);
  UINT count = UINT(vertices.size() / stride);
  UINT primitives = type == D3DPT_TRIANGLELIST ? count / 3 : count >= 3 ? count - 2 : 0;
  d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  if (primitives) d->DrawPrimitiveUP(type, primitives, vertices.data(), stride);
  return 0;
}
