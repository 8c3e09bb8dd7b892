// The swap chains and the display side of the device: the raster status, the
// gamma ramp, the cursor and dialog-box mode.
#include "swap_chain.h"

#include <chrono>

#include "device.h"
#include "win32_present.h"

namespace mg::d3d9 {

// ---- What every chain shares -----------------------------------------------------------------
HRESULT SwapChainBase::QueryInterface(REFIID riid, void **out) {
  if (!out) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDirect3DSwapChain9) {
    *out = static_cast<IDirect3DSwapChain9 *>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT SwapChainBase::GetRasterStatus(D3DRASTER_STATUS *status) {
  ApiGuard guard(api_lock());
  return owner_->GetRasterStatus(0, status);
}

HRESULT SwapChainBase::GetDisplayMode(D3DDISPLAYMODE *mode) {
  ApiGuard guard(api_lock());
  return owner_->GetDisplayMode(0, mode);
}

ApiMutex *SwapChainBase::api_lock() const { return owner_->api_lock(); }

HRESULT SwapChainBase::GetDevice(IDirect3DDevice9 **out) {
  ApiGuard guard(api_lock());
  if (!out) return D3DERR_INVALIDCALL;
  *out = owner_;
  owner_->AddRef();
  return D3D_OK;
}

HRESULT SwapChainBase::check_present_flags(DWORD flags) {
  if (!(flags & ~DWORD(D3DPRESENT_DONOTWAIT | D3DPRESENT_LINEAR_CONTENT))) return D3D_OK;
  report("IDirect3DSwapChain9::Present: flags 0x%x are not DONOTWAIT or LINEAR_CONTENT", flags);
  return D3DERR_INVALIDCALL;
}

// ---- The implicit swap chain -----------------------------------------------------------------
ULONG SwapChain::AddRef() { return owner_->AddRef(); }
ULONG SwapChain::Release() { return owner_->Release(); }

HRESULT SwapChain::Present(const RECT *source, const RECT *dest, HWND window, const RGNDATA *dirty, DWORD flags) {
  ApiGuard guard(api_lock());
  HRESULT hr = check_present_flags(flags);
  return FAILED(hr) ? hr : owner_->Present(source, dest, window, dirty);
}

HRESULT SwapChain::GetFrontBufferData(IDirect3DSurface9 *dest) {
  ApiGuard guard(api_lock());
  return owner_->GetFrontBufferData(0, dest);
}

HRESULT SwapChain::GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9 **out) {
  ApiGuard guard(api_lock());
  return owner_->GetBackBuffer(0, index, type, out);
}

HRESULT SwapChain::GetPresentParameters(D3DPRESENT_PARAMETERS *p) {
  ApiGuard guard(api_lock());
  if (!p) return D3DERR_INVALIDCALL;
  *p = owner_->params_;
  return D3D_OK;
}

// ---- Additional swap chains ------------------------------------------------------------------
AdditionalSwapChain::AdditionalSwapChain(Device *device, const D3DPRESENT_PARAMETERS &params)
    : SwapChainBase(device), Counted(device), params_(params) {
  const bool lockable = params.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
  for (UINT i = 0; i < params.BackBufferCount; ++i) {
    backs_.push_back(std::make_unique<Surface>(device, Surface::Owner::swap_chain, nullptr, params.BackBufferWidth,
                                               params.BackBufferHeight, params.BackBufferFormat,
                                               D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, lockable));
    backs_.back()->set_chain(this, this);
  }
  front_.assign(backs_[0]->image().color.size(), 0xFF000000u);
}

AdditionalSwapChain::~AdditionalSwapChain() = default;

HRESULT AdditionalSwapChain::Present(const RECT *source, const RECT *dest, HWND window, const RGNDATA *,
                                     DWORD flags) {
  ApiGuard guard(api_lock());
  HRESULT hr = check_present_flags(flags);
  if (FAILED(hr)) return hr;
  return owner_->present_frame(backs_[0].get(), front_, params_.SwapEffect, source, dest,
                               window ? window : params_.hDeviceWindow);
}

HRESULT AdditionalSwapChain::GetFrontBufferData(IDirect3DSurface9 *dest) {
  ApiGuard guard(api_lock());
  return owner_->copy_front_buffer(front_, backs_[0]->image(), dest);
}

HRESULT AdditionalSwapChain::GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE, IDirect3DSurface9 **out) {
  ApiGuard guard(api_lock());
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (index >= backs_.size()) {
    report("IDirect3DSwapChain9::GetBackBuffer: back buffer %u does not exist (the chain has %zu)", index,
           backs_.size());
    return D3DERR_INVALIDCALL;
  }
  *out = backs_[index].get();
  AddRef();
  return D3D_OK;
}

HRESULT AdditionalSwapChain::GetPresentParameters(D3DPRESENT_PARAMETERS *p) {
  ApiGuard guard(api_lock());
  if (!p) return D3DERR_INVALIDCALL;
  *p = params_;
  return D3D_OK;
}

// ---- The device's swap chains ----------------------------------------------------------------
HRESULT Device::GetSwapChain(UINT index, IDirect3DSwapChain9 **out) {
  ApiGuard guard(api_lock());
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (index != 0) {
    report("GetSwapChain: swap chain %u does not exist (the device has %u)", index, GetNumberOfSwapChains());
    return D3DERR_INVALIDCALL;
  }
  *out = implicit_chain_.get();
  AddRef();
  return D3D_OK;
}

// The implicit chains, one per adapter of the group; additional chains are
// not among them.
UINT Device::GetNumberOfSwapChains() {
  ApiGuard guard(api_lock());
  return 1;
}

IDirect3DSwapChain9 *Device::implicit_chain() { return implicit_chain_.get(); }

// Another view of the same device: its own window (the device's when none is
// named) and back buffer, windowed as the device is; no depth surface.
HRESULT Device::CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS *pp, IDirect3DSwapChain9 **out) {
  ApiGuard guard(api_lock());
  if (!out || !pp) {
    if (out) *out = nullptr;
    return D3DERR_INVALIDCALL;
  }
  *out = nullptr;
  D3DPRESENT_PARAMETERS p = *pp;
  HRESULT hr = settle_present_parameters(p, "CreateAdditionalSwapChain");
  if (FAILED(hr)) return hr;
  if (!p.hDeviceWindow) p.hDeviceWindow = focus_ ? focus_ : window_;
  *pp = p;
  auto *chain = new AdditionalSwapChain(this, p);
  *out = chain->blocks_reset(chain);
  return D3D_OK;
}

// ---- The display ---------------------------------------------------------------------------
// The display is a 60 Hz mode of 600 visible lines and 25 of vertical blank;
// the beam is where the time since the device's clock began puts it.
HRESULT Device::GetRasterStatus(UINT swap_chain, D3DRASTER_STATUS *status) {
  ApiGuard guard(api_lock());
  if (!status || swap_chain != 0) return D3DERR_INVALIDCALL;
  constexpr int64_t kFrameNs = 1000000000 / 60, kLines = 625, kVisible = 600;
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  const int64_t line = (now % kFrameNs) * kLines / kFrameNs;
  status->InVBlank = line >= kVisible;
  status->ScanLine = status->InVBlank ? 0 : UINT(line);
  return D3D_OK;
}

// Dialog boxes over a full-screen device: the device is windowed, where the
// mode has no effect, but the reference's conditions on it hold all the same.
HRESULT Device::SetDialogBoxMode(BOOL enable) {
  ApiGuard guard(api_lock());
  const char *why = nullptr;
  if (params_.BackBufferFormat != D3DFMT_X8R8G8B8) why = "the back buffer's format is not one GDI draws on";
  else if (params_.MultiSampleType != D3DMULTISAMPLE_NONE) why = "the back buffer is multisampled";
  else if (params_.SwapEffect != D3DSWAPEFFECT_DISCARD) why = "the swap effect is not DISCARD";
  else if (!(params_.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER)) why = "the back buffer is not lockable";
  else if (flags_ & D3DCREATE_ADAPTERGROUP_DEVICE) why = "the device is an adapter group device";
  else if (in_scene_) why = "it is called between BeginScene and EndScene";
  if (why) {
    report("SetDialogBoxMode: refused: %s", why);
    return D3DERR_INVALIDCALL;
  }
  dialog_box_mode_ = enable;
  return D3D_OK;
}

// The ramp is kept and given back; a windowed device has no gamma of its own
// (the caps claim no D3DCAPS2_FULLSCREENGAMMA), so frames are not changed by it.
void Device::SetGammaRamp(UINT swap_chain, DWORD, const D3DGAMMARAMP *ramp) {
  ApiGuard guard(api_lock());
  if (swap_chain != 0 || !ramp) {
    report("SetGammaRamp: swap chain %u does not exist, or no ramp", swap_chain);
    return;
  }
  gamma_ = *ramp;
}

void Device::GetGammaRamp(UINT swap_chain, D3DGAMMARAMP *ramp) {
  ApiGuard guard(api_lock());
  if (swap_chain != 0 || !ramp) {
    report("GetGammaRamp: swap chain %u does not exist, or no ramp", swap_chain);
    return;
  }
  *ramp = gamma_;
}

// ---- The cursor ----------------------------------------------------------------------------
// The image is an A8R8G8B8 surface no larger than the display mode, its hot
// spot inside it; the device keeps a copy.
HRESULT Device::SetCursorProperties(UINT hot_x, UINT hot_y, IDirect3DSurface9 *bitmap) {
  ApiGuard guard(api_lock());
  if (!bitmap) return D3DERR_INVALIDCALL;
  finish_drawing();
  const Image &im = impl(bitmap)->image();
  D3DDISPLAYMODE mode;
  d3d_->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode);
  if (im.format != D3DFMT_A8R8G8B8 || im.width > mode.Width || im.height > mode.Height || hot_x >= im.width ||
      hot_y >= im.height) {
    report("SetCursorProperties: the cursor must be A8R8G8B8, at most %ux%u, with its hot spot inside; "
           "it is format %u, %ux%u, hot spot (%u,%u)",
           mode.Width, mode.Height, unsigned(im.format), im.width, im.height, hot_x, hot_y);
    return D3DERR_INVALIDCALL;
  }
  cursor_image_.assign(im.color.begin(), im.color.end());
  cursor_width_ = im.width, cursor_height_ = im.height;
  cursor_hot_x_ = hot_x, cursor_hot_y_ = hot_y;
  if (cursor_shown_) show_cursor();
  return D3D_OK;
}

// The device's cursor is the pointer's image over the device window while it
// shows; hidden, the window has the system's arrow again.
void Device::show_cursor() {
  HWND w = params_.hDeviceWindow ? params_.hDeviceWindow : window_;
  const bool shown = cursor_shown_ && !cursor_image_.empty();
  if (!Win32SetWindowCursor(w, shown ? cursor_image_.data() : nullptr, cursor_width_, cursor_height_, cursor_hot_x_,
                            cursor_hot_y_, TRUE))
    report("ShowCursor: the device window takes no cursor");
}

// A windowed device's cursor is the pointer: it moves to (x, y) of the desktop.
void Device::SetCursorPosition(int x, int y, DWORD) {
  ApiGuard guard(api_lock());
  if (!SetCursorPos(x, y)) report("SetCursorPosition: there is no pointer to move");
}

// The cursor shows only once it has an image; the previous visibility is returned.
BOOL Device::ShowCursor(BOOL show) {
  ApiGuard guard(api_lock());
  const BOOL was = cursor_shown_;
  cursor_shown_ = show && !cursor_image_.empty();
  if (bool(was) != cursor_shown_) show_cursor();
  return was;
}

}  // namespace mg::d3d9
