#include "device.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "pipeline.h"
#include "process_vertices.h"
#include "platform_report.h"
#include "shader/shader_objects.h"
#include "bindings.h"
#include "state_block.h"
#include "swap_chain.h"
#include "vertex_input.h"
#include "win32_present.h"

namespace mg::d3d9 {

void report(const char *format, ...) {
  va_list args;
  va_start(args, format);
  ReportPlatformFailureV("d3d9", format, args);
  va_end(args);
}

static DWORD float_bits(float f) {
  DWORD d;
  std::memcpy(&d, &f, 4);
  return d;
}

static const D3DMATRIX kIdentity = {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}};

// ---- Life ------------------------------------------------------------------------------------
Device::Device(IDirect3D9 *d3d, HWND focus, HWND window, const D3DPRESENT_PARAMETERS &params, D3DDEVTYPE type,
               DWORD flags)
    : d3d_(d3d), focus_(focus), window_(window), params_(params), type_(type), flags_(flags) {
  d3d_->AddRef();
  bool lockable = params.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
  back_buffer_ = std::make_unique<Surface>(this, Surface::Owner::device, nullptr, params.BackBufferWidth,
                                           params.BackBufferHeight, params.BackBufferFormat,
                                           D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, lockable);
  if (params.EnableAutoDepthStencil)
    auto_depth_ = std::make_unique<Surface>(this, Surface::Owner::device, nullptr, params.BackBufferWidth,
                                            params.BackBufferHeight, params.AutoDepthStencilFormat,
                                            D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, false);
  make_back_buffers(params);
  front_.assign(back_buffer_->image().color.size(), 0xFF000000u);
  state_.render_targets[0] = back_buffer_.get();
  state_.depth_stencil = auto_depth_.get();
  set_defaults();
  pipeline_ = std::make_unique<Pipeline>();
  implicit_chain_ = std::make_unique<SwapChain>(this);
  for (unsigned i = 0; i < 256; ++i) gamma_.red[i] = gamma_.green[i] = gamma_.blue[i] = WORD(i * 257);  // identity
  software_vp_ = flags & D3DCREATE_SOFTWARE_VERTEXPROCESSING;
}

Device::~Device() {
  pipeline_->flush();
  for (auto &t : state_.textures) rebind<BaseTexture>(t, nullptr);
  for (auto &st : state_.streams) rebind<VertexBuffer>(st.buffer, nullptr);
  rebind<VertexDeclaration>(state_.declaration, nullptr);
  for (auto &made : fvf_declarations_) made.second->Release();
  rebind<IndexBuffer>(state_.indices, nullptr);
  for (auto &rt : state_.render_targets) rebind<Surface>(rt, nullptr);
  rebind<Surface>(state_.depth_stencil, nullptr);
  bind_shader_slot<IDirect3DVertexShader9>(state_.vertex_shader, nullptr);
  bind_shader_slot<IDirect3DPixelShader9>(state_.pixel_shader, nullptr);
  pipeline_.reset();
  d3d_->Release();
}

HRESULT Device::QueryInterface(REFIID riid, void **out) {
  if (!out) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDirect3DDevice9) {
    *out = static_cast<IDirect3DDevice9 *>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG Device::AddRef() { return ++refs_; }

ULONG Device::Release() {
  ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}

void Device::set_defaults() {
  DWORD *r = state_.render;
  r[D3DRS_ZENABLE] = params_.EnableAutoDepthStencil ? D3DZB_TRUE : D3DZB_FALSE;
  r[D3DRS_FILLMODE] = D3DFILL_SOLID;
  r[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
  r[D3DRS_ZWRITEENABLE] = TRUE;
  r[D3DRS_LASTPIXEL] = TRUE;
  r[D3DRS_SRCBLEND] = D3DBLEND_ONE;
  r[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
  r[D3DRS_CULLMODE] = D3DCULL_CCW;
  r[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
  r[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
  r[D3DRS_FOGEND] = float_bits(1.0f);
  r[D3DRS_FOGDENSITY] = float_bits(1.0f);
  r[D3DRS_STENCILFAIL] = r[D3DRS_STENCILZFAIL] = r[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
  r[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
  r[D3DRS_STENCILMASK] = r[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFF;
  r[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFF;
  r[D3DRS_CLIPPING] = TRUE;
  r[D3DRS_LIGHTING] = TRUE;
  r[D3DRS_COLORVERTEX] = TRUE;
  r[D3DRS_LOCALVIEWER] = TRUE;
  r[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
  r[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
  r[D3DRS_AMBIENTMATERIALSOURCE] = D3DMCS_MATERIAL;
  r[D3DRS_EMISSIVEMATERIALSOURCE] = D3DMCS_MATERIAL;
  r[D3DRS_POINTSIZE] = float_bits(1.0f);
  r[D3DRS_POINTSIZE_MIN] = float_bits(1.0f);
  r[D3DRS_POINTSCALE_A] = float_bits(1.0f);
  r[D3DRS_MULTISAMPLEANTIALIAS] = TRUE;
  r[D3DRS_MULTISAMPLEMASK] = 0xFFFFFFFF;
  r[D3DRS_POINTSIZE_MAX] = float_bits(64.0f);
  r[D3DRS_COLORWRITEENABLE] = r[D3DRS_COLORWRITEENABLE1] = r[D3DRS_COLORWRITEENABLE2] =
      r[D3DRS_COLORWRITEENABLE3] = 0xF;
  r[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
  r[D3DRS_POSITIONDEGREE] = 3;  // cubic
  r[D3DRS_NORMALDEGREE] = 1;    // linear
  r[D3DRS_MINTESSELLATIONLEVEL] = float_bits(1.0f);
  r[D3DRS_MAXTESSELLATIONLEVEL] = float_bits(1.0f);
  r[D3DRS_ADAPTIVETESS_Z] = float_bits(1.0f);
  r[D3DRS_CCW_STENCILFAIL] = r[D3DRS_CCW_STENCILZFAIL] = r[D3DRS_CCW_STENCILPASS] = D3DSTENCILOP_KEEP;
  r[D3DRS_CCW_STENCILFUNC] = D3DCMP_ALWAYS;
  r[D3DRS_BLENDFACTOR] = 0xFFFFFFFF;
  r[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
  r[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
  r[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;
  for (unsigned s = 0; s < kAllSamplers; ++s) {
    DWORD *v = state_.sampler[s];
    v[D3DSAMP_ADDRESSU] = v[D3DSAMP_ADDRESSV] = v[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
    v[D3DSAMP_MAGFILTER] = v[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    v[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
    v[D3DSAMP_MAXANISOTROPY] = 1;
  }
  for (unsigned i = 0; i < kStages; ++i) {
    DWORD *t = state_.stage[i];
    t[D3DTSS_COLOROP] = i == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    t[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
    t[D3DTSS_COLORARG2] = D3DTA_CURRENT;
    t[D3DTSS_ALPHAOP] = i == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    t[D3DTSS_TEXCOORDINDEX] = i;
    t[D3DTSS_COLORARG0] = t[D3DTSS_ALPHAARG0] = t[D3DTSS_RESULTARG] = D3DTA_CURRENT;
    state_.texture_transform[i] = kIdentity;
  }
  for (D3DMATRIX &w : state_.world) w = kIdentity;
  state_.view = state_.projection = kIdentity;
  full_viewport();
}

// The viewport and the scissor rectangle over the whole render target, as
// SetRenderTarget leaves them.
void Device::full_viewport() {
  const Image &im = state_.render_targets[0]->image();
  state_.viewport = {0, 0, im.width, im.height, 0.0f, 1.0f};
  state_.scissor = {0, 0, LONG(im.width), LONG(im.height)};
}

// ---- Device ----------------------------------------------------------------------------------
HRESULT Device::GetDirect3D(IDirect3D9 **out) {
  ApiGuard guard(api_lock());
  if (!out) return D3DERR_INVALIDCALL;
  *out = d3d_;
  d3d_->AddRef();
  return D3D_OK;
}

HRESULT Device::GetDeviceCaps(D3DCAPS9 *caps) {
  ApiGuard guard(api_lock());
  if (!caps) return D3DERR_INVALIDCALL;
  fill_caps(caps, type_);
  return D3D_OK;
}

HRESULT Device::GetDisplayMode(UINT swap_chain, D3DDISPLAYMODE *mode) {
  ApiGuard guard(api_lock());
  if (!mode || swap_chain != 0) return D3DERR_INVALIDCALL;
  return d3d_->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, mode);
}

HRESULT Device::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS *p) {
  ApiGuard guard(api_lock());
  if (!p) return D3DERR_INVALIDCALL;
  *p = {D3DADAPTER_DEFAULT, type_, focus_, flags_};
  return D3D_OK;
}

// Textures live in the process's memory: the estimate is the memory the
// system has free, at most 2 GiB, rounded down to a whole megabyte.
UINT Device::GetAvailableTextureMem() {
  ApiGuard guard(api_lock());
  const long pages = sysconf(_SC_AVPHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  uint64_t bytes = pages > 0 && page > 0 ? uint64_t(pages) * uint64_t(page) : 0;
  bytes = std::min<uint64_t>(bytes, 2048ull << 20);
  return UINT(bytes & ~((1ull << 20) - 1));
}

// A managed resource has one copy here, in system memory, which the device
// reads directly: there is no device copy to evict.
HRESULT Device::EvictManagedResources() {
  ApiGuard guard(api_lock());
  return D3D_OK;
}

// The swap chain made again to the new parameters and every state back to
// its default. What the reference says must be released first must be gone:
// default-pool resources, render targets, depth stencils and state blocks.
HRESULT Device::Reset(D3DPRESENT_PARAMETERS *params) {
  ApiGuard guard(api_lock());
  if (!params) return D3DERR_INVALIDCALL;
  if (recording_ || reset_blockers_ > 0) {
    report("Reset: %u default-pool resources, render targets, depth stencils, additional swap chains or state "
           "blocks are still held",
           unsigned(reset_blockers_));
    return D3DERR_INVALIDCALL;
  }
  D3DPRESENT_PARAMETERS p = *params;
  HRESULT hr = settle_present_parameters(p, "Reset");
  if (FAILED(hr)) return hr;
  if (!p.hDeviceWindow) p.hDeviceWindow = params_.hDeviceWindow;
  *params = p;
  pipeline_->flush();
  for (auto &t : state_.textures) rebind<BaseTexture>(t, nullptr);
  for (auto &st : state_.streams) rebind<VertexBuffer>(st.buffer, nullptr);
  rebind<VertexDeclaration>(state_.declaration, nullptr);
  rebind<IndexBuffer>(state_.indices, nullptr);
  for (auto &rt : state_.render_targets) rebind<Surface>(rt, nullptr);
  rebind<Surface>(state_.depth_stencil, nullptr);
  bind_shader_slot<IDirect3DVertexShader9>(state_.vertex_shader, nullptr);
  bind_shader_slot<IDirect3DPixelShader9>(state_.pixel_shader, nullptr);
  params_ = p;
  back_buffer_->remake(p.BackBufferWidth, p.BackBufferHeight, p.BackBufferFormat);
  make_back_buffers(p);
  if (p.EnableAutoDepthStencil) {
    if (auto_depth_) auto_depth_->remake(p.BackBufferWidth, p.BackBufferHeight, p.AutoDepthStencilFormat);
    else
      auto_depth_ = std::make_unique<Surface>(this, Surface::Owner::device, nullptr, p.BackBufferWidth,
                                              p.BackBufferHeight, p.AutoDepthStencilFormat, D3DUSAGE_DEPTHSTENCIL,
                                              D3DPOOL_DEFAULT, false);
  }
  front_.assign(back_buffer_->image().color.size(), 0xFF000000u);
  state_ = DeviceState{};
  state_.render_targets[0] = back_buffer_.get();
  state_.depth_stencil = p.EnableAutoDepthStencil ? auto_depth_.get() : nullptr;
  set_defaults();
  in_scene_ = false;
  return D3D_OK;
}

HRESULT Device::Present(const RECT *source, const RECT *dest, HWND override_window, const RGNDATA *) {
  ApiGuard guard(api_lock());
  return present_frame(back_buffer_.get(), front_, params_.SwapEffect, source, dest,
                       override_window ? override_window : (params_.hDeviceWindow ? params_.hDeviceWindow : window_));
}

// Whether r is a non-empty rectangle within a w x h frame.
static bool inside_frame(const RECT &r, UINT w, UINT h) {
  return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && UINT(r.right) <= w &&
         UINT(r.bottom) <= h;
}

// The frame shown becomes the back buffer; with D3DSWAPEFFECT_COPY, rectangles
// may narrow it: the source rectangle of the back buffer goes, stretched by
// nearest texels, over the destination rectangle of the frame shown (in the
// frame's pixels), the rest of which stays as it was.
HRESULT Device::present_frame(Surface *back, LineVector<uint32_t> &front, D3DSWAPEFFECT effect,
                              const RECT *source, const RECT *dest, HWND window) {
  const Image &im = back->image();
  if ((source || dest) && effect != D3DSWAPEFFECT_COPY) {
    report("Present: source and destination rectangles need D3DSWAPEFFECT_COPY");
    return D3DERR_INVALIDCALL;
  }
  const RECT whole = {0, 0, LONG(im.width), LONG(im.height)};
  const RECT from = source ? *source : whole, to = dest ? *dest : whole;
  if (!inside_frame(from, im.width, im.height) || !inside_frame(to, im.width, im.height)) {
    report("Present: rectangles (%d,%d)-(%d,%d) and (%d,%d)-(%d,%d) are not within the %ux%u back buffer",
           from.left, from.top, from.right, from.bottom, to.left, to.top, to.right, to.bottom, im.width, im.height);
    return D3DERR_INVALIDCALL;
  }
  if (!source && !dest) {
    // Straight into the window's pixels, when it shows the frame as it is.
    UINT pitch = 0;
    uint8_t *shown = static_cast<uint8_t *>(Win32LockWindowPixels(window, im.width, im.height, &pitch));
    pipeline_->present(back->image(), front, shown, pitch);
    if (shown) return Win32ShowWindowPixels(window) ? D3D_OK : D3DERR_INVALIDCALL;
    // A window that shows frames scaled takes the frame whole; one that shows
    // none only counts it, and the front keeps what it is owed.
    if (Win32ShowsFrames(window)) pipeline_->front_pixels(front);
  } else {
    pipeline_->flush();
    const LONG fw = from.right - from.left, fh = from.bottom - from.top;
    const LONG tw = to.right - to.left, th = to.bottom - to.top;
    for (LONG y = 0; y < th; ++y) {
      const uint32_t *row = im.color.data() + size_t(from.top + y * fh / th) * im.width + from.left;
      uint32_t *out = front.data() + size_t(to.top + y) * im.width + to.left;
      for (LONG x = 0; x < tw; ++x) out[x] = row[x * fw / tw];
    }
  }
  if (!Win32PresentFrame(window, front.data(), im.width, im.height, im.pitch_bytes())) {
    report("Present: the device window is gone");
    return D3DERR_INVALIDCALL;
  }
  return D3D_OK;
}

void Device::make_back_buffers(const D3DPRESENT_PARAMETERS &p) {
  const bool lockable = p.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
  for (UINT i = 1; i < p.BackBufferCount; ++i) {
    if (i > more_back_buffers_.size())
      more_back_buffers_.push_back(std::make_unique<Surface>(this, Surface::Owner::device, nullptr, p.BackBufferWidth,
                                                             p.BackBufferHeight, p.BackBufferFormat,
                                                             D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, lockable));
    else
      more_back_buffers_[i - 1]->remake(p.BackBufferWidth, p.BackBufferHeight, p.BackBufferFormat);
  }
}

HRESULT Device::GetBackBuffer(UINT swap_chain, UINT index, D3DBACKBUFFER_TYPE, IDirect3DSurface9 **out) {
  ApiGuard guard(api_lock());
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (swap_chain != 0 || index >= params_.BackBufferCount) {
    report("GetBackBuffer: swap chain %u has no back buffer %u", swap_chain, index);
    return D3DERR_INVALIDCALL;
  }
  *out = index == 0 ? back_buffer_.get() : more_back_buffers_[index - 1].get();
  AddRef();
  return D3D_OK;
}

// ---- Resources -------------------------------------------------------------------------------
constexpr UINT kMaxDimension = 8192;

static bool valid_pool(D3DPOOL p) { return p >= D3DPOOL_DEFAULT && p <= D3DPOOL_SCRATCH; }

static bool power_of_two(UINT n) { return n && !(n & (n - 1)); }

// The most one texture's levels (all its faces) may take: 1 GB.
constexpr uint64_t kMaxTextureBytes = 1ull << 30;

// The checks every Create*Texture makes of its arguments: sides (depth 1 but
// for a volume), pool, format and usage; *levels becomes the count the
// texture gets (0: the whole chain, one with D3DUSAGE_AUTOGENMIPMAP).
static HRESULT check_texture(const char *what, D3DRESOURCETYPE type, UINT w, UINT h, UINT d, UINT *levels,
                             DWORD usage, D3DFORMAT format, D3DPOOL pool, HANDLE *shared) {
  const UINT limit = type == D3DRTYPE_VOLUMETEXTURE ? kMaxVolumeExtent : kMaxDimension;
  if (w == 0 || h == 0 || d == 0 || w > limit || h > limit || d > limit) {
    report("%s: size %ux%ux%u is outside 1..%u", what, w, h, d, limit);
    return D3DERR_INVALIDCALL;
  }
  // The caps say CUBEMAP_POW2 and VOLUMEMAP_POW2.
  if (type != D3DRTYPE_TEXTURE && !(power_of_two(w) && power_of_two(h) && power_of_two(d))) {
    report("%s: size %ux%ux%u is not a power of two on every side", what, w, h, d);
    return D3DERR_INVALIDCALL;
  }
  if (!valid_pool(pool) || shared) {
    report("%s: pool %d is not one of DEFAULT, MANAGED, SYSTEMMEM, SCRATCH", what, int(pool));
    return D3DERR_INVALIDCALL;
  }
  if (!is_texture_format(format) && !is_bump_format(format)) {
    report("%s: format %u is not a colour or bump-map format of this device", what, unsigned(format));
    return D3DERR_INVALIDCALL;
  }
  // Render targets are A8R8G8B8 or X8R8G8B8; bump maps are not mipmapped automatically.
  if ((!is_color_format(format) && (usage & D3DUSAGE_RENDERTARGET)) ||
      (is_bump_format(format) && (usage & D3DUSAGE_AUTOGENMIPMAP))) {
    report("%s: format %u cannot have usage 0x%x here", what, unsigned(format), unsigned(usage));
    return D3DERR_INVALIDCALL;
  }
  if (type == D3DRTYPE_VOLUMETEXTURE && (usage & D3DUSAGE_RENDERTARGET)) {
    report("%s: a volume texture cannot be a render target", what);
    return D3DERR_INVALIDCALL;
  }
  if (type == D3DRTYPE_VOLUMETEXTURE && (block_bytes(format) || is_wide_format(format))) {
    report("%s: a volume texture is neither compressed nor of texels wider than 4 bytes here", what);
    return D3DERR_INVALIDCALL;
  }
  const DWORD known = D3DUSAGE_RENDERTARGET | D3DUSAGE_DYNAMIC | D3DUSAGE_AUTOGENMIPMAP;
  if ((usage & ~known) || ((usage & D3DUSAGE_RENDERTARGET) && pool != D3DPOOL_DEFAULT) ||
      ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED)) {
    report("%s: usage 0x%x does not go with pool %d", what, usage, int(pool));
    return D3DERR_INVALIDCALL;
  }
  UINT full = 1;
  while ((std::max({w, h, d}) >> full) > 0) ++full;
  if (*levels == 0 || *levels > full) *levels = full;
  if (usage & D3DUSAGE_AUTOGENMIPMAP) *levels = 1;
  // The storage is made at once: a size the memory cannot hold is refused here.
  uint64_t bytes = 0;
  for (UINT i = 0; i < *levels; ++i)
    bytes += uint64_t(std::max(1u, w >> i)) * std::max(1u, h >> i) * std::max(1u, d >> i) * 4;
  if (type == D3DRTYPE_CUBETEXTURE) bytes *= 6;
  if (bytes > kMaxTextureBytes) {
    report("%s: %llu MB of texels is more than the %llu MB a texture may hold", what,
           (unsigned long long)(bytes >> 20), (unsigned long long)(kMaxTextureBytes >> 20));
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  return D3D_OK;
}

HRESULT Device::CreateTexture(UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DTexture9 **out, HANDLE *shared) {
  ApiGuard guard(api_lock());
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (HRESULT hr = check_texture("CreateTexture", D3DRTYPE_TEXTURE, w, h, 1, &levels, usage, format, pool, shared))
    return hr;
  Texture *t = new Texture(this, w, h, levels, usage, format, pool);
  *out = pool == D3DPOOL_DEFAULT ? t->blocks_reset(t) : t;
  return D3D_OK;
}

HRESULT Device::CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DCubeTexture9 **out, HANDLE *shared) {
  ApiGuard guard(api_lock());
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (HRESULT hr = check_texture("CreateCubeTexture", D3DRTYPE_CUBETEXTURE, edge, edge, 1, &levels, usage, format,
                                 pool, shared))
    return hr;
  CubeTexture *t = new CubeTexture(this, edge, levels, usage, format, pool);
  *out = pool == D3DPOOL_DEFAULT ? t->blocks_reset(t) : t;
  return D3D_OK;
}

HRESULT Device::CreateVolumeTexture(UINT w, UINT h, UINT d, UINT levels, DWORD usage, D3DFORMAT format,
                                    D3DPOOL pool, IDirect3DVolumeTexture9 **out, HANDLE *shared) {
  ApiGuard guard(api_lock());
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (HRESULT hr = check_texture("CreateVolumeTexture", D3DRTYPE_VOLUMETEXTURE, w, h, d, &levels, usage, format,
                                 pool, shared))
    return hr;
  VolumeTexture *t = new VolumeTexture(this, w, h, d, levels, usage, format, pool);
  *out = pool == D3DPOOL_DEFAULT ? t->blocks_reset(t) : t;
  return D3D_OK;
}

template <class Buf, class Iface>
static HRESULT create_buffer(Device *d, UINT length, DWORD usage, D3DFORMAT format, DWORD fvf, D3DPOOL pool,
                             Iface **out, HANDLE *shared, const char *what) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (length == 0 || length > (1u << 30)) {
    report("%s: length %u is outside 1..2^30", what, length);
    return D3DERR_INVALIDCALL;
  }
  const DWORD known = D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY | D3DUSAGE_SOFTWAREPROCESSING | D3DUSAGE_DONOTCLIP |
                      D3DUSAGE_POINTS | D3DUSAGE_RTPATCHES | D3DUSAGE_NPATCHES;
  if (!valid_pool(pool) || shared || (usage & ~known) || ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED)) {
    report("%s: usage 0x%x and pool %d are not valid", what, usage, int(pool));
    return D3DERR_INVALIDCALL;
  }
  Buf *b = new Buf(d, length, usage, format, fvf, pool);
  *out = pool == D3DPOOL_DEFAULT ? b->blocks_reset(b) : b;
  return D3D_OK;
}

HRESULT Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9 **out,
                                   HANDLE *shared) {
  ApiGuard guard(api_lock());
  return create_buffer<VertexBuffer>(this, length, usage, D3DFMT_VERTEXDATA, fvf, pool, out, shared,
                                     "CreateVertexBuffer");
}

HRESULT Device::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DIndexBuffer9 **out, HANDLE *shared) {
  ApiGuard guard(api_lock());
  if (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32) {
    if (out) *out = nullptr;
    report("CreateIndexBuffer: format %u is not INDEX16 or INDEX32", unsigned(format));
    return D3DERR_INVALIDCALL;
  }
  return create_buffer<IndexBuffer>(this, length, usage, format, 0, pool, out, shared, "CreateIndexBuffer");
}

static HRESULT create_surface(Device *d, UINT w, UINT h, D3DFORMAT format, DWORD usage, D3DPOOL pool, bool lockable,
                              IDirect3DSurface9 **out, HANDLE *shared, const char *what) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (w == 0 || h == 0 || w > kMaxDimension || h > kMaxDimension || shared || !valid_pool(pool)) {
    report("%s: size %ux%u or pool %d is not valid", what, w, h, int(pool));
    return D3DERR_INVALIDCALL;
  }
  bool depth = usage & D3DUSAGE_DEPTHSTENCIL;
  // Texture and bump formats are plain surfaces too (to fill and copy into textures), never targets.
  const bool plain = usage == 0 && (is_texture_format(format) || is_bump_format(format));
  if (depth ? !is_depth_format(format) : !is_color_format(format) && !plain) {
    report("%s: format %u is not supported", what, unsigned(format));
    return D3DERR_INVALIDCALL;
  }
  Surface *s = new Surface(d, Surface::Owner::self, nullptr, w, h, format, usage, pool, lockable);
  *out = pool == D3DPOOL_DEFAULT ? s->blocks_reset(s) : s;
  return D3D_OK;
}

HRESULT Device::CreateRenderTarget(UINT w, UINT h, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms, DWORD, BOOL lockable,
                                   IDirect3DSurface9 **out, HANDLE *shared) {
  ApiGuard guard(api_lock());
  if (ms != D3DMULTISAMPLE_NONE) {
    if (out) *out = nullptr;
    return D3DERR_NOTAVAILABLE;
  }
  return create_surface(this, w, h, format, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, lockable, out, shared,
                        "CreateRenderTarget");
}

HRESULT Device::CreateDepthStencilSurface(UINT w, UINT h, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms, DWORD, BOOL,
                                          IDirect3DSurface9 **out, HANDLE *shared) {
  ApiGuard guard(api_lock());
  if (ms != D3DMULTISAMPLE_NONE) {
    if (out) *out = nullptr;
    return D3DERR_NOTAVAILABLE;
  }
  return create_surface(this, w, h, format, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, false, out, shared,
                        "CreateDepthStencilSurface");
}

HRESULT Device::CreateOffscreenPlainSurface(UINT w, UINT h, D3DFORMAT format, D3DPOOL pool, IDirect3DSurface9 **out,
                                            HANDLE *shared) {
  ApiGuard guard(api_lock());
  if (pool == D3DPOOL_MANAGED) {
    if (out) *out = nullptr;
    report("CreateOffscreenPlainSurface: the managed pool is not allowed");
    return D3DERR_INVALIDCALL;
  }
  return create_surface(this, w, h, format, 0, pool, true, out, shared, "CreateOffscreenPlainSurface");
}

// ---- Targets ---------------------------------------------------------------------------------
// Target 0 is always set, and setting it puts the viewport and the scissor
// rectangle over the whole of it; targets 1..3 may be unset with NULL. Targets
// drawn together must be of one size (checked at the draw, since the
// application sets them one at a time); their formats are all 32-bit, so the
// rule of one bit depth without D3DPMISCCAPS_MRTINDEPENDENTBITDEPTHS holds.
HRESULT Device::SetRenderTarget(DWORD index, IDirect3DSurface9 *target) {
  ApiGuard guard(api_lock());
  if (index >= kRenderTargets) {
    report("SetRenderTarget: index %u is not below NumSimultaneousRTs (%u)", index, kRenderTargets);
    return D3DERR_INVALIDCALL;
  }
  if (!target && index == 0) {
    report("SetRenderTarget: render target 0 cannot be NULL");
    return D3DERR_INVALIDCALL;
  }
  if (target && !(impl(target)->usage() & D3DUSAGE_RENDERTARGET)) {
    report("SetRenderTarget: the surface for render target %u was not made with D3DUSAGE_RENDERTARGET", index);
    return D3DERR_INVALIDCALL;
  }
  rebind<Surface>(state_.render_targets[index], target ? impl(target) : nullptr);
  if (index == 0) full_viewport();
  state_.changed |= kChangedTargets;
  return D3D_OK;
}

HRESULT Device::GetRenderTarget(DWORD index, IDirect3DSurface9 **out) {
  ApiGuard guard(api_lock());
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (index >= kRenderTargets) return D3DERR_INVALIDCALL;
  *out = state_.render_targets[index];
  if (!*out) return D3DERR_NOTFOUND;
  (*out)->AddRef();
  return D3D_OK;
}

HRESULT Device::SetDepthStencilSurface(IDirect3DSurface9 *ds) {
  ApiGuard guard(api_lock());
  if (ds && !(impl(ds)->usage() & D3DUSAGE_DEPTHSTENCIL)) return D3DERR_INVALIDCALL;
  rebind<Surface>(state_.depth_stencil, ds ? impl(ds) : nullptr);
  state_.changed |= kChangedTargets;
  return D3D_OK;
}

HRESULT Device::GetDepthStencilSurface(IDirect3DSurface9 **out) {
  ApiGuard guard(api_lock());
  if (!out) return D3DERR_INVALIDCALL;
  *out = state_.depth_stencil;
  if (!*out) return D3DERR_NOTFOUND;
  (*out)->AddRef();
  return D3D_OK;
}

// ---- Scenes and clearing ---------------------------------------------------------------------
HRESULT Device::BeginScene() {
  ApiGuard guard(api_lock());
  if (in_scene_) return D3DERR_INVALIDCALL;
  in_scene_ = true;
  return D3D_OK;
}

HRESULT Device::EndScene() {
  ApiGuard guard(api_lock());
  if (!in_scene_) return D3DERR_INVALIDCALL;
  in_scene_ = false;
  return D3D_OK;
}

HRESULT Device::Clear(DWORD count, const D3DRECT *rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) {
  ApiGuard guard(api_lock());
  if (rects && count == 0) return D3D_OK;  // an empty list of rectangles clears nothing
  if (flags & ~DWORD(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) return D3DERR_INVALIDCALL;
  Surface *ds = state_.depth_stencil;
  if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !ds) return D3DERR_INVALIDCALL;
  if ((flags & D3DCLEAR_STENCIL) && ds->image().stencil.empty()) return D3DERR_INVALIDCALL;
  Image &rt = state_.render_targets[0]->image();
  const D3DVIEWPORT9 &v = state_.viewport;
  // The viewport bounds every clear; the rectangles narrow it.
  LONG vx0 = LONG(std::min<DWORD>(v.X, rt.width)), vy0 = LONG(std::min<DWORD>(v.Y, rt.height)), vx1 = LONG(std::min<uint64_t>(uint64_t(v.X) + v.Width, rt.width)),
       vy1 = LONG(std::min<uint64_t>(uint64_t(v.Y) + v.Height, rt.height));
  if (state_.render[D3DRS_SCISSORTESTENABLE]) {  // the scissor test bounds clearing too
    const RECT &sc = state_.scissor;
    vx0 = std::max(vx0, sc.left), vy0 = std::max(vy0, sc.top);
    vx1 = std::min(vx1, sc.right), vy1 = std::min(vy1, sc.bottom);
  }
  D3DRECT whole = {vx0, vy0, vx1, vy1};
  if (!rects) rects = &whole, count = 1;  // no list: the whole viewport, whatever the count
  float zc = std::clamp(z, 0.0f, 1.0f);
  for (DWORD i = 0; i < count; ++i) {
    ClearRect r;
    r.x0 = std::max(rects[i].x1, vx0), r.y0 = std::max(rects[i].y1, vy0);
    r.x1 = std::min(rects[i].x2, vx1), r.y1 = std::min(rects[i].y2, vy1);
    if (r.x0 >= r.x1 || r.y0 >= r.y1) continue;
    r.depth = ds && (flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) ? &ds->image() : nullptr;
    r.flags = flags;
    r.z = zc;
    r.stencil = uint8_t(stencil);
    // D3DCLEAR_TARGET clears every bound target; depth and stencil go once,
    // with the first target's pass when it covers the same rectangle.
    bool depth_pending = r.depth != nullptr;
    for (Surface *target : state_.render_targets) {
      if (!target || !(flags & D3DCLEAR_TARGET)) continue;
      Image &im = target->image();
      ClearRect t = r;
      t.x1 = std::min(t.x1, LONG(im.width)), t.y1 = std::min(t.y1, LONG(im.height));
      if (t.x0 >= t.x1 || t.y0 >= t.y1) continue;
      t.color = &im;
      t.value = format_has_alpha(im.format) ? color : color | 0xFF000000u;
      const bool with_depth = depth_pending && t.x1 == r.x1 && t.y1 == r.y1;
      if (!with_depth) t.depth = nullptr;
      depth_pending &= !with_depth;
      pipeline_->clear(t, state_);
    }
    if (depth_pending) pipeline_->clear(r, state_);
  }
  return D3D_OK;
}

// ---- Fixed-function state --------------------------------------------------------------------
static D3DMATRIX *transform_slot(DeviceState &s, D3DTRANSFORMSTATETYPE t) {
  switch (DWORD(t)) {
    case D3DTS_VIEW: return &s.view;
    case D3DTS_PROJECTION: return &s.projection;
    default:
      if (DWORD(t) >= 256 && DWORD(t) < 256 + kWorldMatrices) return &s.world[t - 256];
      if (t >= D3DTS_TEXTURE0 && t <= D3DTS_TEXTURE7) return &s.texture_transform[t - D3DTS_TEXTURE0];
      return nullptr;
  }
}

HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE t, const D3DMATRIX *m) {
  ApiGuard guard(api_lock());
  D3DMATRIX *slot = transform_slot(target(), t);
  if (!m || !slot) return D3DERR_INVALIDCALL;
  *slot = *m;
  if (StateMask *r = recorded()) {
    if (DWORD(t) >= 256) r->world[t - 256] = true;
    else if (t == D3DTS_VIEW) r->view = true;
    else if (t == D3DTS_PROJECTION) r->projection = true;
    else r->texture_transform[t - D3DTS_TEXTURE0] = true;
  }
  state_.changed |= kChangedTransforms;
  return D3D_OK;
}

HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE t, D3DMATRIX *m) {
  ApiGuard guard(api_lock());
  if (pure_refuses(__func__)) return D3DERR_INVALIDCALL;
  D3DMATRIX *slot = transform_slot(state_, t);
  if (!m || !slot) return D3DERR_INVALIDCALL;
  *m = *slot;
  return D3D_OK;
}

// The given matrix times the current one: M' = M * current.
HRESULT Device::MultiplyTransform(D3DTRANSFORMSTATETYPE t, const D3DMATRIX *m) {
  ApiGuard guard(api_lock());
  const D3DMATRIX *slot = transform_slot(state_, t);
  if (!m || !slot) return D3DERR_INVALIDCALL;
  D3DMATRIX product;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      product.m[r][c] = m->m[r][0] * slot->m[0][c] + m->m[r][1] * slot->m[1][c] + m->m[r][2] * slot->m[2][c] +
                        m->m[r][3] * slot->m[3][c];
  return SetTransform(t, &product);
}

HRESULT Device::SetViewport(const D3DVIEWPORT9 *v) {
  ApiGuard guard(api_lock());
  if (!v) return D3DERR_INVALIDCALL;
  // A viewport may reach past the render target or lie outside it: drawing and
  // clearing are cut to the target.
  target().viewport = *v;
  if (StateMask *r = recorded()) r->viewport = true;
  state_.changed |= kChangedTargets;
  return D3D_OK;
}

HRESULT Device::GetViewport(D3DVIEWPORT9 *v) {
  ApiGuard guard(api_lock());
  if (!v) return D3DERR_INVALIDCALL;
  *v = state_.viewport;
  return D3D_OK;
}

HRESULT Device::SetMaterial(const D3DMATERIAL9 *m) {
  ApiGuard guard(api_lock());
  if (!m) return D3DERR_INVALIDCALL;
  target().material = *m;
  if (StateMask *r = recorded()) r->material = true;
  state_.changed |= kChangedLights;
  return D3D_OK;
}

HRESULT Device::GetMaterial(D3DMATERIAL9 *m) {
  ApiGuard guard(api_lock());
  if (pure_refuses(__func__)) return D3DERR_INVALIDCALL;
  if (!m) return D3DERR_INVALIDCALL;
  *m = state_.material;
  return D3D_OK;
}

HRESULT Device::SetLight(DWORD index, const D3DLIGHT9 *l) {
  ApiGuard guard(api_lock());
  if (!l || index >= kMaxLights) return D3DERR_INVALIDCALL;
  if (l->Type < D3DLIGHT_POINT || l->Type > D3DLIGHT_DIRECTIONAL) {
    report("SetLight: light %u has type %d", index, int(l->Type));
    return D3DERR_INVALIDCALL;
  }
  std::vector<Light> &lights = target().lights;
  if (index >= lights.size()) lights.resize(index + 1);
  lights[index].light = *l;
  lights[index].set = true;
  if (StateMask *r = recorded()) r->light(index, StateMask::kLightSet);
  state_.changed |= kChangedLights;
  return D3D_OK;
}

HRESULT Device::GetLight(DWORD index, D3DLIGHT9 *l) {
  ApiGuard guard(api_lock());
  if (pure_refuses(__func__)) return D3DERR_INVALIDCALL;
  if (!l || index >= state_.lights.size() || !state_.lights[index].set) return D3DERR_INVALIDCALL;
  *l = state_.lights[index].light;
  return D3D_OK;
}

HRESULT Device::LightEnable(DWORD index, BOOL enable) {
  ApiGuard guard(api_lock());
  if (index >= kMaxLights) return D3DERR_INVALIDCALL;
  std::vector<Light> &lights = target().lights;
  if (index >= lights.size()) lights.resize(index + 1);
  Light &l = lights[index];
  if (!l.set) {  // enabling a light never set gives the default light: white, directional, down +z
    l.light = {};
    l.light.Type = D3DLIGHT_DIRECTIONAL;
    l.light.Diffuse = {1, 1, 1, 0};
    l.light.Direction = {0, 0, 1};
    l.set = true;
  }
  l.enabled = enable != FALSE;
  if (StateMask *r = recorded()) r->light(index, StateMask::kLightEnable);
  state_.changed |= kChangedLights;
  return D3D_OK;
}

HRESULT Device::GetLightEnable(DWORD index, BOOL *enable) {
  ApiGuard guard(api_lock());
  if (pure_refuses(__func__)) return D3DERR_INVALIDCALL;
  if (!enable || index >= state_.lights.size() || !state_.lights[index].set) return D3DERR_INVALIDCALL;
  *enable = state_.lights[index].enabled ? TRUE : FALSE;
  return D3D_OK;
}

HRESULT Device::SetClipPlane(DWORD index, const float *plane) {
  ApiGuard guard(api_lock());
  if (!plane || index >= kClipPlanes) {
    report("SetClipPlane: plane %u is not one of the %u planes, or no coefficients", index, kClipPlanes);
    return D3DERR_INVALIDCALL;
  }
  std::memcpy(target().clip_planes[index], plane, sizeof(float) * 4);
  if (StateMask *r = recorded()) r->clip_planes[index] = true;
  state_.changed |= kChangedTransforms;
  return D3D_OK;
}

HRESULT Device::GetClipPlane(DWORD index, float *plane) {
  ApiGuard guard(api_lock());
  if (pure_refuses(__func__)) return D3DERR_INVALIDCALL;
  if (!plane || index >= kClipPlanes) return D3DERR_INVALIDCALL;
  std::memcpy(plane, state_.clip_planes[index], sizeof(float) * 4);
  return D3D_OK;
}

// The clip status: ProcessVertices ORs and ANDs each vertex's D3DCS_* codes
// into it; the application sets it to start again.
HRESULT Device::SetClipStatus(const D3DCLIPSTATUS9 *status) {
  ApiGuard guard(api_lock());
  if (pure_refuses(__func__)) return D3DERR_INVALIDCALL;
  if (!status) return D3DERR_INVALIDCALL;
  clip_status_ = *status;
  return D3D_OK;
}

HRESULT Device::GetClipStatus(D3DCLIPSTATUS9 *status) {
  ApiGuard guard(api_lock());
  if (pure_refuses(__func__)) return D3DERR_INVALIDCALL;
  if (!status) return D3DERR_INVALIDCALL;
  *status = clip_status_;
  return D3D_OK;
}

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE s, DWORD v) {
  ApiGuard guard(api_lock());
  if (DWORD(s) >= kRenderStates) return D3DERR_INVALIDCALL;
  target().render[s] = v;
  if (StateMask *r = recorded()) r->render[s] = true;
  state_.changed |= kChangedRender;
  return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE s, DWORD *v) {
  ApiGuard guard(api_lock());
  if (pure_refuses(__func__)) return D3DERR_INVALIDCALL;
  if (!v || DWORD(s) >= kRenderStates) return D3DERR_INVALIDCALL;
  *v = state_.render[s];
  return D3D_OK;
}

HRESULT Device::GetTexture(DWORD stage, IDirect3DBaseTexture9 **out) {
  ApiGuard guard(api_lock());
  unsigned i;
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (!sampler_slot(stage, &i)) return D3DERR_INVALIDCALL;
  if (BaseTexture *t = state_.textures[i]) {
    *out = t->base();
    (*out)->AddRef();
  }
  return D3D_OK;
}

HRESULT Device::SetTexture(DWORD stage, IDirect3DBaseTexture9 *t) {
  ApiGuard guard(api_lock());
  unsigned i;
  if (!sampler_slot(stage, &i)) {
    report("SetTexture: sampler %u does not exist", stage);
    return D3DERR_INVALIDCALL;
  }
  rebind<BaseTexture>(target().textures[i], t ? impl(t) : nullptr);
  if (StateMask *r = recorded()) r->textures[i] = true;
  state_.changed |= kChangedTextures;
  return D3D_OK;
}

HRESULT Device::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE t, DWORD *v) {
  ApiGuard guard(api_lock());
  if (pure_refuses(__func__)) return D3DERR_INVALIDCALL;
  if (!v || stage >= kStages || DWORD(t) >= kStageStates) return D3DERR_INVALIDCALL;
  *v = state_.stage[stage][t];
  return D3D_OK;
}

HRESULT Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE t, DWORD v) {
  ApiGuard guard(api_lock());
  if (stage >= kStages || DWORD(t) >= kStageStates) return D3DERR_INVALIDCALL;
  target().stage[stage][t] = v;
  if (StateMask *r = recorded()) r->stage[stage][t] = true;
  state_.changed |= kChangedStages;
  return D3D_OK;
}

HRESULT Device::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE t, DWORD *v) {
  ApiGuard guard(api_lock());
  if (pure_refuses(__func__)) return D3DERR_INVALIDCALL;
  unsigned i;
  if (!v || !sampler_slot(sampler, &i) || DWORD(t) >= kSamplerStates) return D3DERR_INVALIDCALL;
  *v = state_.sampler[i][t];
  return D3D_OK;
}

HRESULT Device::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE t, DWORD v) {
  ApiGuard guard(api_lock());
  unsigned i;
  if (!sampler_slot(sampler, &i) || DWORD(t) >= kSamplerStates) return D3DERR_INVALIDCALL;
  target().sampler[i][t] = v;
  if (StateMask *r = recorded()) r->sampler[i][t] = true;
  state_.changed |= kChangedTextures;
  return D3D_OK;
}

HRESULT Device::SetScissorRect(const RECT *r) {
  ApiGuard guard(api_lock());
  if (!r) return D3DERR_INVALIDCALL;
  target().scissor = *r;  // drawing and clearing keep within the target whatever it says
  if (StateMask *m = recorded()) m->scissor = true;
  state_.changed |= kChangedTargets;
  return D3D_OK;
}

HRESULT Device::GetScissorRect(RECT *r) {
  ApiGuard guard(api_lock());
  if (!r) return D3DERR_INVALIDCALL;
  *r = state_.scissor;
  return D3D_OK;
}

// ---- Palettes --------------------------------------------------------------------------------
// No palettised format is a texture here (CheckDeviceFormat refuses P8), but
// the palettes are kept and given back. Without D3DPTEXTURECAPS_ALPHAPALETTE
// every entry's peFlags must be 0xFF.
HRESULT Device::SetPaletteEntries(UINT number, const PALETTEENTRY *entries) {
  ApiGuard guard(api_lock());
  if (!entries || number >= kPalettes) {
    report("SetPaletteEntries: palette %u is outside 0..%u, or no entries", number, kPalettes - 1);
    return D3DERR_INVALIDCALL;
  }
  for (unsigned i = 0; i < 256; ++i)
    if (entries[i].peFlags != 0xFF) {
      report("SetPaletteEntries: entry %u has peFlags 0x%02x, not 0xFF (palettes have no alpha here)", i,
             entries[i].peFlags);
      return D3DERR_INVALIDCALL;
    }
  if (palettes_.size() <= number) palettes_.resize(number + 1);
  if (!palettes_[number]) palettes_[number] = std::make_unique<PALETTEENTRY[]>(256);
  std::copy(entries, entries + 256, palettes_[number].get());
  return D3D_OK;
}

HRESULT Device::GetPaletteEntries(UINT number, PALETTEENTRY *entries) {
  ApiGuard guard(api_lock());
  if (!entries || number >= palettes_.size() || !palettes_[number]) return D3DERR_INVALIDCALL;
  std::copy(palettes_[number].get(), palettes_[number].get() + 256, entries);
  return D3D_OK;
}

HRESULT Device::SetCurrentTexturePalette(UINT number) {
  ApiGuard guard(api_lock());
  if (number >= palettes_.size() || !palettes_[number]) {
    report("SetCurrentTexturePalette: palette %u has not been set", number);
    return D3DERR_INVALIDCALL;
  }
  current_palette_ = number;
  return D3D_OK;
}

HRESULT Device::GetCurrentTexturePalette(UINT *number) {
  ApiGuard guard(api_lock());
  if (!number) return D3DERR_INVALIDCALL;
  *number = current_palette_;
  return D3D_OK;
}

// ---- Vertex processing and patches -----------------------------------------------------------
// A pure device keeps no state for the application to read back, nor a clip
// status, and does no ProcessVertices.
bool Device::pure_refuses(const char *method) {
  if (!(flags_ & D3DCREATE_PUREDEVICE)) return false;
  report("%s: a pure device (D3DCREATE_PUREDEVICE) does not give this", method);
  return true;
}

// Only a device made with D3DCREATE_MIXED_VERTEXPROCESSING switches; the others
// keep the mode they were made with.
HRESULT Device::SetSoftwareVertexProcessing(BOOL software) {
  ApiGuard guard(api_lock());
  if (!(flags_ & D3DCREATE_MIXED_VERTEXPROCESSING) && bool(software) != software_vp_) {
    report("SetSoftwareVertexProcessing: the device was made with %s vertex processing, not mixed",
           software_vp_ ? "software" : "hardware");
    return D3DERR_INVALIDCALL;
  }
  software_vp_ = software;
  return D3D_OK;
}

BOOL Device::GetSoftwareVertexProcessing() {
  ApiGuard guard(api_lock());
  return software_vp_;
}

// N-patches are off below one segment; the caps claim no D3DDEVCAPS_NPATCHES,
// so only that is accepted.
HRESULT Device::SetNPatchMode(float segments) {
  ApiGuard guard(api_lock());
  if (segments >= 1.0f) {
    report("SetNPatchMode: %g segments asks for N-patches, which this device does not draw", double(segments));
    return D3DERR_INVALIDCALL;
  }
  npatch_segments_ = segments;
  return D3D_OK;
}

float Device::GetNPatchMode() {
  ApiGuard guard(api_lock());
  return npatch_segments_;
}

// Higher-order patches: the caps claim neither D3DDEVCAPS_RTPATCHES nor
// D3DDEVCAPS_QUINTICRTPATCHES, so no patch is drawn or cached.
HRESULT Device::DrawRectPatch(UINT, const float *, const D3DRECTPATCH_INFO *) {
  ApiGuard guard(api_lock());
  report("DrawRectPatch: this device draws no patches (the caps claim none)");
  return D3DERR_INVALIDCALL;
}

HRESULT Device::DrawTriPatch(UINT, const float *, const D3DTRIPATCH_INFO *) {
  ApiGuard guard(api_lock());
  report("DrawTriPatch: this device draws no patches (the caps claim none)");
  return D3DERR_INVALIDCALL;
}

HRESULT Device::DeletePatch(UINT handle) {
  ApiGuard guard(api_lock());
  report("DeletePatch: patch %u was never made (this device makes none)", handle);
  return D3DERR_INVALIDCALL;
}

// ---- Drawing ----------------------------------------------------------------------------------
HRESULT Device::draw(D3DPRIMITIVETYPE type, UINT start, UINT primitives, const void *indices, size_t index_bytes,
                     bool index32, INT base_vertex, const void *up_vertices, UINT up_stride) {
  DrawArgs a;
  a.state = &state_;
  a.type = type;
  a.primitives = primitives;
  a.base_vertex = base_vertex;
  a.start_vertex = start;
  a.indices = indices;
  a.index_bytes = index_bytes;
  a.index32 = index32;
  if (state_.declaration) {
    a.input = &state_.declaration->input();
  } else {
    if (!drawn_fvf_known_ || drawn_fvf_ != state_.fvf) {
      drawn_fvf_input_ = fvf_input(state_.fvf);
      drawn_fvf_ = state_.fvf;
      drawn_fvf_known_ = true;
    }
    a.input = &drawn_fvf_input_;
  }
  UINT instances = 1;
  for (unsigned i = 0; i < kStreams; ++i) {
    const Stream &st = state_.streams[i];
    StreamView &v = a.streams[i];
    if (up_vertices) {
      if (i == 0) v.data = static_cast<const uint8_t *>(up_vertices), v.bytes = SIZE_MAX / 2, v.stride = up_stride;
    } else if (st.buffer && st.offset <= st.buffer->size()) {
      v.data = st.buffer->data() + st.offset;
      v.bytes = st.buffer->size() - st.offset;
      v.stride = st.stride;
    }
    // Instancing is for indexed draws: stream data of INDEXEDDATA repeats for
    // each instance, INSTANCEDATA advances every `divider` instances.
    const UINT divider = st.frequency & ~(D3DSTREAMSOURCE_INDEXEDDATA | D3DSTREAMSOURCE_INSTANCEDATA);
    if (st.frequency & D3DSTREAMSOURCE_INDEXEDDATA) {
      if (indices) instances = divider;
    } else if (st.frequency & D3DSTREAMSOURCE_INSTANCEDATA) {
      v.per_instance = true;
      v.divider = divider;
    } else if (!indices) {
      v.divider = divider;  // a frequency divider applies to draws without indices
    }
  }
  for (a.instance = 0; a.instance < instances; ++a.instance) {
    HRESULT hr = submit(a);
    if (FAILED(hr)) return hr;
  }
  return D3D_OK;
}

void Device::finish_drawing() {
  if (pipeline_) pipeline_->flush();
}

HRESULT Device::submit(DrawArgs &a) {
  a.changed = state_.changed;
  state_.changed = 0;
  return pipeline_->draw(a);
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) {
  ApiGuard guard(api_lock());
  return draw(type, start, count, nullptr, 0, false, 0, nullptr, 0);
}

HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base, UINT, UINT, UINT start, UINT count) {
  ApiGuard guard(api_lock());
  IndexBuffer *ib = state_.indices;
  if (!ib) {
    report("DrawIndexedPrimitive: no index buffer is set");
    return D3DERR_INVALIDCALL;
  }
  return draw(type, start, count, ib->data(), ib->size(), ib->format() == D3DFMT_INDEX32, base, nullptr, 0);
}

// A stream's stride, set or given to a user-pointer draw, is at most MaxStreamStride.
static bool stride_fits(const char *method, UINT stride) {
  if (stride <= kMaxStreamStride) return true;
  report("%s: stride %u is more than the %u bytes MaxStreamStride allows", method, stride, kMaxStreamStride);
  return false;
}

HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void *data, UINT stride) {
  ApiGuard guard(api_lock());
  if (!data || !stride_fits("DrawPrimitiveUP", stride)) return D3DERR_INVALIDCALL;
  // Direct3D unsets stream 0 and the indices after a user-pointer draw.
  HRESULT hr = draw(type, 0, count, nullptr, 0, false, 0, data, stride);
  rebind<VertexBuffer>(state_.streams[0].buffer, nullptr);
  state_.streams[0].offset = state_.streams[0].stride = 0;
  return hr;
}

HRESULT Device::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT, UINT, UINT count, const void *indices,
                                       D3DFORMAT format, const void *data, UINT stride) {
  ApiGuard guard(api_lock());
  if (!data || !indices || (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32) ||
      !stride_fits("DrawIndexedPrimitiveUP", stride))
    return D3DERR_INVALIDCALL;
  HRESULT hr = draw(type, 0, count, indices, SIZE_MAX / 2, format == D3DFMT_INDEX32, 0, data, stride);
  rebind<VertexBuffer>(state_.streams[0].buffer, nullptr);
  rebind<IndexBuffer>(state_.indices, nullptr);
  state_.streams[0].offset = state_.streams[0].stride = 0;
  return hr;
}

HRESULT Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9 *elements, IDirect3DVertexDeclaration9 **out) {
  ApiGuard guard(api_lock());
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (!elements) return D3DERR_INVALIDCALL;
  std::vector<D3DVERTEXELEMENT9> checked;
  std::string why;
  if (!check_declaration(elements, &checked, &why)) {
    report("CreateVertexDeclaration: %s", why.c_str());
    return D3DERR_INVALIDCALL;
  }
  *out = new VertexDeclaration(this, std::move(checked));
  return D3D_OK;
}

// The declaration now lays out the vertices; GetFVF gives the FVF code that
// lays out the same vertex, or 0 when none does.
HRESULT Device::SetVertexDeclaration(IDirect3DVertexDeclaration9 *d) {
  ApiGuard guard(api_lock());
  DeviceState &s = target();
  rebind<VertexDeclaration>(s.declaration, d ? impl(d) : nullptr);
  if (d) s.fvf = impl(d)->fvf();
  if (StateMask *r = recorded()) r->layout = true;
  state_.changed |= kChangedPrograms;
  return D3D_OK;
}

// The bound declaration, or after SetFVF a declaration of that FVF's elements.
HRESULT Device::GetVertexDeclaration(IDirect3DVertexDeclaration9 **out) {
  ApiGuard guard(api_lock());
  if (!out) return D3DERR_INVALIDCALL;
  *out = state_.declaration;
  if (!*out && state_.fvf) {
    for (auto &made : fvf_declarations_)
      if (made.first == state_.fvf) *out = made.second;
    if (!*out) {
      std::vector<D3DVERTEXELEMENT9> elements = fvf_elements(state_.fvf);
      if (!elements.empty()) {
        fvf_declarations_.emplace_back(state_.fvf, new VertexDeclaration(this, std::move(elements), false));
        *out = fvf_declarations_.back().second;
      }
    }
  }
  if (*out) (*out)->AddRef();
  return D3D_OK;
}

HRESULT Device::SetFVF(DWORD fvf) {
  ApiGuard guard(api_lock());
  DeviceState &s = target();
  s.fvf = fvf;
  state_.changed |= kChangedPrograms;
  rebind<VertexDeclaration>(s.declaration, nullptr);  // the FVF now lays out the vertices
  if (StateMask *r = recorded()) r->layout = true;
  return D3D_OK;
}

HRESULT Device::GetFVF(DWORD *fvf) {
  ApiGuard guard(api_lock());
  if (!fvf) return D3DERR_INVALIDCALL;
  *fvf = state_.fvf;
  return D3D_OK;
}

HRESULT Device::SetStreamSource(UINT n, IDirect3DVertexBuffer9 *b, UINT offset, UINT stride) {
  ApiGuard guard(api_lock());
  if (n >= kStreams) return D3DERR_INVALIDCALL;
  if (!stride_fits("SetStreamSource", stride)) return D3DERR_INVALIDCALL;
  Stream &st = target().streams[n];
  rebind<VertexBuffer>(st.buffer, b ? impl(b) : nullptr);
  st.offset = offset;
  st.stride = stride;
  if (StateMask *r = recorded()) r->streams[n] = true;
  return D3D_OK;
}

HRESULT Device::GetStreamSource(UINT n, IDirect3DVertexBuffer9 **b, UINT *offset, UINT *stride) {
  ApiGuard guard(api_lock());
  if (n >= kStreams || !b || !offset || !stride) return D3DERR_INVALIDCALL;
  const Stream &s = state_.streams[n];
  *b = s.buffer;
  if (*b) (*b)->AddRef();
  *offset = s.offset;
  *stride = s.stride;
  return D3D_OK;
}

HRESULT Device::SetStreamSourceFreq(UINT n, UINT setting) {
  ApiGuard guard(api_lock());
  const UINT flags = setting & (D3DSTREAMSOURCE_INDEXEDDATA | D3DSTREAMSOURCE_INSTANCEDATA);
  const UINT divider = setting & ~flags;
  if (n >= kStreams || divider == 0 || flags == (D3DSTREAMSOURCE_INDEXEDDATA | D3DSTREAMSOURCE_INSTANCEDATA) ||
      (n == 0 && flags == D3DSTREAMSOURCE_INSTANCEDATA)) {
    report("SetStreamSourceFreq: setting 0x%x is not valid for stream %u", setting, n);
    return D3DERR_INVALIDCALL;
  }
  target().streams[n].frequency = setting;
  if (StateMask *r = recorded()) r->frequency[n] = true;
  return D3D_OK;
}

HRESULT Device::GetStreamSourceFreq(UINT n, UINT *setting) {
  ApiGuard guard(api_lock());
  if (n >= kStreams || !setting) return D3DERR_INVALIDCALL;
  *setting = state_.streams[n].frequency;
  return D3D_OK;
}

HRESULT Device::SetIndices(IDirect3DIndexBuffer9 *b) {
  ApiGuard guard(api_lock());
  rebind<IndexBuffer>(target().indices, b ? impl(b) : nullptr);
  if (StateMask *r = recorded()) r->indices = true;
  return D3D_OK;
}

HRESULT Device::GetIndices(IDirect3DIndexBuffer9 **b) {
  ApiGuard guard(api_lock());
  if (!b) return D3DERR_INVALIDCALL;
  *b = state_.indices;
  if (*b) (*b)->AddRef();
  return D3D_OK;
}

// ---- Shaders ---------------------------------------------------------------------------------
HRESULT Device::CreateVertexShader(const DWORD *tokens, IDirect3DVertexShader9 **out) {
  ApiGuard guard(api_lock());
  if (!out || !tokens) return D3DERR_INVALIDCALL;
  return shader::create_vertex_shader(this, tokens, out);
}

HRESULT Device::CreatePixelShader(const DWORD *tokens, IDirect3DPixelShader9 **out) {
  ApiGuard guard(api_lock());
  if (!out || !tokens) return D3DERR_INVALIDCALL;
  return shader::create_pixel_shader(this, tokens, out);
}

HRESULT Device::SetVertexShader(IDirect3DVertexShader9 *s) {
  ApiGuard guard(api_lock());
  bind_shader_slot(target().vertex_shader, s);
  if (StateMask *r = recorded()) r->vertex_shader = true;
  state_.changed |= kChangedPrograms;
  return D3D_OK;
}

HRESULT Device::GetVertexShader(IDirect3DVertexShader9 **s) {
  ApiGuard guard(api_lock());
  if (!s) return D3DERR_INVALIDCALL;
  *s = state_.vertex_shader;
  if (*s) (*s)->AddRef();
  return D3D_OK;
}

HRESULT Device::SetPixelShader(IDirect3DPixelShader9 *s) {
  ApiGuard guard(api_lock());
  bind_shader_slot(target().pixel_shader, s);
  if (StateMask *r = recorded()) r->pixel_shader = true;
  state_.changed |= kChangedPrograms;
  return D3D_OK;
}

HRESULT Device::GetPixelShader(IDirect3DPixelShader9 **s) {
  ApiGuard guard(api_lock());
  if (!s) return D3DERR_INVALIDCALL;
  *s = state_.pixel_shader;
  if (*s) (*s)->AddRef();
  return D3D_OK;
}

// Copies count registers of `width` values between a caller's array and a file.
// `marks`, when a state block is recorded, notes the registers set.
template <class T, class U>
static HRESULT set_constants(T *file, UINT size, UINT start, const U *data, UINT count, unsigned width,
                             bool *marks) {
  if (!data || start > size || count > size - start) return D3DERR_INVALIDCALL;
  std::memcpy(file + size_t(start) * width, data, size_t(count) * width * sizeof(T));
  if (marks) std::fill(marks + start, marks + start + count, true);
  return D3D_OK;
}

template <class T, class U>
static HRESULT get_constants(const T *file, UINT size, UINT start, U *data, UINT count, unsigned width) {
  if (!data || start > size || count > size - start) return D3DERR_INVALIDCALL;
  std::memcpy(data, file + size_t(start) * width, size_t(count) * width * sizeof(T));
  return D3D_OK;
}

HRESULT Device::SetVertexShaderConstantF(UINT r, const float *d, UINT n) {
  ApiGuard guard(api_lock());
  StateMask *m = recorded();
  return set_constants(&target().vs_f[0][0], kVsConstF, r, d, n, 4, m ? m->vs_f : nullptr);
}
HRESULT Device::GetVertexShaderConstantF(UINT r, float *d, UINT n) {
  ApiGuard guard(api_lock());
  if (pure_refuses(__func__)) return D3DERR_INVALIDCALL;
  return get_constants(&state_.vs_f[0][0], kVsConstF, r, d, n, 4);
}
HRESULT Device::SetVertexShaderConstantI(UINT r, const int *d, UINT n) {
  ApiGuard guard(api_lock());
  StateMask *m = recorded();
  return set_constants(&target().vs_i[0][0], kConstI, r, d, n, 4, m ? m->vs_i : nullptr);
}
HRESULT Device::GetVertexShaderConstantI(UINT r, int *d, UINT n) {
  ApiGuard guard(api_lock());
  if (pure_refuses(__func__)) return D3DERR_INVALIDCALL;
  return get_constants(&state_.vs_i[0][0], kConstI, r, d, n, 4);
}
HRESULT Device::SetVertexShaderConstantB(UINT r, const BOOL *d, UINT n) {
  ApiGuard guard(api_lock());
  StateMask *m = recorded();
  return set_constants(target().vs_b, kConstB, r, d, n, 1, m ? m->vs_b : nullptr);
}
HRESULT Device::GetVertexShaderConstantB(UINT r, BOOL *d, UINT n) {
  ApiGuard guard(api_lock());
  if (pure_refuses(__func__)) return D3DERR_INVALIDCALL;
  return get_constants(state_.vs_b, kConstB, r, d, n, 1);
}
HRESULT Device::SetPixelShaderConstantF(UINT r, const float *d, UINT n) {
  ApiGuard guard(api_lock());
  StateMask *m = recorded();
  return set_constants(&target().ps_f[0][0], kPsConstF, r, d, n, 4, m ? m->ps_f : nullptr);
}
HRESULT Device::GetPixelShaderConstantF(UINT r, float *d, UINT n) {
  ApiGuard guard(api_lock());
  if (pure_refuses(__func__)) return D3DERR_INVALIDCALL;
  return get_constants(&state_.ps_f[0][0], kPsConstF, r, d, n, 4);
}
HRESULT Device::SetPixelShaderConstantI(UINT r, const int *d, UINT n) {
  ApiGuard guard(api_lock());
  StateMask *m = recorded();
  return set_constants(&target().ps_i[0][0], kConstI, r, d, n, 4, m ? m->ps_i : nullptr);
}
HRESULT Device::GetPixelShaderConstantI(UINT r, int *d, UINT n) {
  ApiGuard guard(api_lock());
  if (pure_refuses(__func__)) return D3DERR_INVALIDCALL;
  return get_constants(&state_.ps_i[0][0], kConstI, r, d, n, 4);
}
HRESULT Device::SetPixelShaderConstantB(UINT r, const BOOL *d, UINT n) {
  ApiGuard guard(api_lock());
  StateMask *m = recorded();
  return set_constants(target().ps_b, kConstB, r, d, n, 1, m ? m->ps_b : nullptr);
}
HRESULT Device::GetPixelShaderConstantB(UINT r, BOOL *d, UINT n) {
  ApiGuard guard(api_lock());
  if (pure_refuses(__func__)) return D3DERR_INVALIDCALL;
  return get_constants(state_.ps_b, kConstB, r, d, n, 1);
}

}  // namespace mg::d3d9
