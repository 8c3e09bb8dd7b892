// Swap chains: the device's implicit chain, whose back buffer the device
// draws into and presents to the device window, and the additional chains
// CreateAdditionalSwapChain makes, each with its own window and back buffer.
#ifndef MESHGLOW_D3D9_SWAP_CHAIN_H
#define MESHGLOW_D3D9_SWAP_CHAIN_H

#include <d3d9.h>

#include <memory>
#include <vector>

#include "resources.h"

namespace mg::d3d9 {

class Device;

// What every chain answers the same way: its interfaces, its device, the display.
class SwapChainBase : public IDirect3DSwapChain9 {
 public:
  explicit SwapChainBase(Device *device) : owner_(device) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **out) override;
  HRESULT STDMETHODCALLTYPE GetRasterStatus(D3DRASTER_STATUS *pRasterStatus) override;
  HRESULT STDMETHODCALLTYPE GetDisplayMode(D3DDISPLAYMODE *pMode) override;
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9 **ppDevice) override;
  ApiMutex *api_lock() const;  // the device's

 protected:
  ~SwapChainBase() = default;
  static HRESULT check_present_flags(DWORD flags);
  Device *owner_;
};

// The implicit chain: its count is the device's, as its back buffer's is.
class SwapChain final : public SwapChainBase {
 public:
  explicit SwapChain(Device *device) : SwapChainBase(device) {}
  ~SwapChain() = default;

  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE Present(const RECT *pSourceRect, const RECT *pDestRect, HWND hDestWindowOverride,
                                    const RGNDATA *pDirtyRegion, DWORD dwFlags) override;
  HRESULT STDMETHODCALLTYPE GetFrontBufferData(IDirect3DSurface9 *pDestSurface) override;
  HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                                          IDirect3DSurface9 **ppBackBuffer) override;
  HRESULT STDMETHODCALLTYPE GetPresentParameters(D3DPRESENT_PARAMETERS *pPresentationParameters) override;
};

// An additional chain: counted on its own, holding the device, released
// before Reset. Its back buffer counts on the chain and has no depth surface.
class AdditionalSwapChain final : public SwapChainBase, public Counted {
 public:
  AdditionalSwapChain(Device *device, const D3DPRESENT_PARAMETERS &params);
  ~AdditionalSwapChain();

  ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
  ULONG STDMETHODCALLTYPE Release() override { return release(); }
  HRESULT STDMETHODCALLTYPE Present(const RECT *pSourceRect, const RECT *pDestRect, HWND hDestWindowOverride,
                                    const RGNDATA *pDirtyRegion, DWORD dwFlags) override;
  HRESULT STDMETHODCALLTYPE GetFrontBufferData(IDirect3DSurface9 *pDestSurface) override;
  HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                                          IDirect3DSurface9 **ppBackBuffer) override;
  HRESULT STDMETHODCALLTYPE GetPresentParameters(D3DPRESENT_PARAMETERS *pPresentationParameters) override;
  using SwapChainBase::api_lock;

 private:
  D3DPRESENT_PARAMETERS params_;
  std::vector<std::unique_ptr<Surface>> backs_;  // BackBufferCount; Present shows the first
  LineVector<uint32_t> front_;                   // the last frame presented
};

}  // namespace mg::d3d9

#endif
