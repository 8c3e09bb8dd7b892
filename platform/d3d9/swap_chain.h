// Swap chains: the device's implicit chain, whose back buffer the device
// draws into and presents to the device window.
#ifndef MESHGLOW_D3D9_SWAP_CHAIN_H
#define MESHGLOW_D3D9_SWAP_CHAIN_H

#include <d3d9.h>

namespace mg::d3d9 {

class Device;

// The implicit chain's interface: its count is the device's, as its back buffer's is.
class SwapChain final : public IDirect3DSwapChain9 {
 public:
  explicit SwapChain(Device *device) : device_(device) {}
  ~SwapChain() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE Present(const RECT *pSourceRect, const RECT *pDestRect, HWND hDestWindowOverride,
                                    const RGNDATA *pDirtyRegion, DWORD dwFlags) override;
  HRESULT STDMETHODCALLTYPE GetFrontBufferData(IDirect3DSurface9 *pDestSurface) override;
  HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                                          IDirect3DSurface9 **ppBackBuffer) override;
  HRESULT STDMETHODCALLTYPE GetRasterStatus(D3DRASTER_STATUS *pRasterStatus) override;
  HRESULT STDMETHODCALLTYPE GetDisplayMode(D3DDISPLAYMODE *pMode) override;
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9 **ppDevice) override;
  HRESULT STDMETHODCALLTYPE GetPresentParameters(D3DPRESENT_PARAMETERS *pPresentationParameters) override;

 private:
  Device *device_;
};

}  // namespace mg::d3d9

#endif
