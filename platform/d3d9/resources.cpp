#include "resources.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "device.h"
#include "formats.h"

namespace mg::d3d9 {

bool is_color_format(D3DFORMAT f) { return is_bgra8_format(f); }

bool is_texture_format(D3DFORMAT f) {
  const FormatInfo *info = format_info(f);
  return info && info->coding != Coding::bump;
}

bool is_legacy_bump_format(D3DFORMAT f) {
  return f == D3DFMT_V8U8 || f == D3DFMT_L6V5U5 || f == D3DFMT_X8L8V8U8 || f == D3DFMT_Q8W8V8U8 ||
         f == D3DFMT_V16U16 || f == D3DFMT_CxV8U8;
}

bool is_bump_format(D3DFORMAT f) { return is_legacy_bump_format(f) || f == D3DFMT_A2W10V10U10; }

// A two's complement field of the given width as a signed normalised value:
// the largest positive code is 1 and the most negative one is held at -1.
static float snorm(uint32_t bits, unsigned width) {
  const int32_t v = int32_t(bits << (32 - width)) >> (32 - width);
  const float f = float(v) / float((1 << (width - 1)) - 1);
  return f < -1.0f ? -1.0f : f;
}

void read_bump_texel(D3DFORMAT f, uint32_t b, float out[4]) {
  out[2] = out[3] = 1.0f;
  switch (f) {
    case D3DFMT_V8U8: out[0] = snorm(b, 8), out[1] = snorm(b >> 8, 8); break;
    case D3DFMT_L6V5U5:
      out[0] = snorm(b, 5), out[1] = snorm(b >> 5, 5), out[2] = float((b >> 10) & 63) / 63.0f;
      break;
    case D3DFMT_X8L8V8U8:
      out[0] = snorm(b, 8), out[1] = snorm(b >> 8, 8), out[2] = float((b >> 16) & 255) / 255.0f;
      break;
    case D3DFMT_Q8W8V8U8:
      for (int i = 0; i < 4; ++i) out[i] = snorm(b >> (8 * i), 8);
      break;
    case D3DFMT_V16U16: out[0] = snorm(b, 16), out[1] = snorm(b >> 16, 16); break;
    case D3DFMT_A2W10V10U10:
      for (int i = 0; i < 3; ++i) out[i] = snorm(b >> (10 * i), 10);
      out[3] = float(b >> 30) / 3.0f;
      break;
    case D3DFMT_CxV8U8: {  // a unit normal's (u, v) and the c that completes it
      out[0] = snorm(b, 8), out[1] = snorm(b >> 8, 8);
      const float cc = 1.0f - out[0] * out[0] - out[1] * out[1];
      out[2] = cc > 0.0f ? std::sqrt(cc) : 0.0f;
      break;
    }
    default: out[0] = out[1] = 0.0f; break;
  }
}

bool is_depth_format(D3DFORMAT f) {
  switch (f) {
    case D3DFMT_D16_LOCKABLE: case D3DFMT_D32: case D3DFMT_D15S1: case D3DFMT_D24S8: case D3DFMT_D24X8:
    case D3DFMT_D24X4S4: case D3DFMT_D16: case D3DFMT_D32F_LOCKABLE: case D3DFMT_D24FS8:
      return true;
    default:
      return false;
  }
}

static bool has_stencil(D3DFORMAT f) {
  return f == D3DFMT_D24S8 || f == D3DFMT_D15S1 || f == D3DFMT_D24X4S4 || f == D3DFMT_D24FS8;
}

void make_image(Image *im, UINT w, UINT h, D3DFORMAT f, UINT slices) {
  im->width = w;
  im->height = h;
  im->slices = slices;
  im->format = f;
  im->depth = is_depth_format(f);
  size_t n = size_t(w) * h * slices;
  if (im->depth) {
    im->z.assign(n, 1.0f);
    if (has_stencil(f)) im->stencil.assign(n, 0);
  } else {
    im->color.assign(n, 0);
    im->raw.clear();
    im->wide.clear();
    if (is_wide_format(f)) {
      im->color.clear();
      im->raw.assign(n * texel_bytes(f), 0);
      im->wide.resize(n * 4);
      decode_wide_texels(*im);
    } else if (const unsigned bytes = block_bytes(f)) {
      im->raw.assign(size_t((w + 3) / 4) * ((h + 3) / 4) * bytes, 0);
      decode_blocks(*im, {0, 0, LONG(w), LONG(h)});
    }
  }
}

void decode_wide_texels(Image &im) {
  const FormatInfo &info = *format_info(im.format);
  const size_t n = im.wide.size() / 4;
  for (size_t i = 0; i < n; ++i) decode_wide(info, &im.raw[i * info.bytes], &im.wide[i * 4]);
}

void load_texel(const Image &im, size_t at, float out[4]) {
  if (!im.wide.empty()) {
    std::memcpy(out, &im.wide[at * 4], 4 * sizeof(float));
    return;
  }
  decode_texel(*format_info(im.format), im.color[at], out);
}

void store_texel(Image &im, size_t at, const float in[4]) {
  const FormatInfo &info = *format_info(im.format);
  if (im.wide.empty()) {
    im.color[at] = encode_texel(info, in);
    return;
  }
  encode_wide(info, in, &im.raw[at * info.bytes]);
  decode_wide(info, &im.raw[at * info.bytes], &im.wide[at * 4]);
}

void decode_blocks(Image &im, const RECT &r) {
  const unsigned bytes = block_bytes(im.format), pitch = im.block_pitch();
  for (LONG by = r.top / 4; by * 4 < r.bottom; ++by)
    for (LONG bx = r.left / 4; bx * 4 < r.right; ++bx) {
      uint32_t texels[16];
      decode_block(im.format, &im.raw[size_t(by) * pitch + size_t(bx) * bytes], texels);
      for (unsigned y = 0; y < 4 && UINT(by * 4 + y) < im.height; ++y)
        for (unsigned x = 0; x < 4 && UINT(bx * 4 + x) < im.width; ++x)
          im.color[size_t(by * 4 + y) * im.width + size_t(bx * 4 + x)] = texels[y * 4 + x];
    }
}

bool on_block_edges(const RECT &r, const Image &im) {
  return r.left % 4 == 0 && r.top % 4 == 0 && (r.right % 4 == 0 || UINT(r.right) == im.width) &&
         (r.bottom % 4 == 0 || UINT(r.bottom) == im.height);
}

// ---- Counted --------------------------------------------------------------------------------
Counted::Counted(Device *device, bool holds_device)
    : device_(device), api_lock_(device->api_lock()), holds_device_(holds_device) {
  if (holds_device_) device_->AddRef();
}
Counted::~Counted() {
  if (blocks_reset_) device_->reset_blocker_gone();
}

void Counted::mark_blocks_reset() {
  blocks_reset_ = true;
  device_->reset_blocker_made();
}

ULONG Counted::add_ref() {
  ULONG n = ++refs_;
  if (n == 1 && holds_device_) device_->AddRef();  // referenced again after living on a binding alone
  return n;
}

// The count falls under the device's lock, as bindings change under it: were
// it to fall before, another thread unbinding the object in between would see
// no references and no bindings and delete it while this one still looks at it.
ULONG Counted::release() {
  Device *d = nullptr;
  ULONG n;
  {
    ApiGuard guard(api_lock_);
    n = --refs_;
    if (n == 0) {
      if (holds_device_) d = device_;
      if (binds_ == 0) {
        device_->finish_drawing();  // a recorded draw may still read or write it
        delete this;
      }
    }
  }
  if (d) d->Release();  // may unbind (and so delete) a resource that is still bound
  return n;
}

void Counted::bind() { ++binds_; }

void Counted::unbind() {
  if (--binds_ == 0 && refs_ == 0) {
    device_->finish_drawing();
    delete this;
  }
}

// ---- Surface --------------------------------------------------------------------------------
Surface::Surface(Device *device, Owner owner, BaseTexture *container, UINT width, UINT height, D3DFORMAT format,
                 DWORD usage, D3DPOOL pool, bool lockable)
    : Counted(device, owner == Owner::self),
      device_(device),
      owner_(owner),
      container_(container),
      usage_(usage),
      pool_(pool),
      lockable_(lockable || format == D3DFMT_D16_LOCKABLE || format == D3DFMT_D32F_LOCKABLE) {
  make_image(&image_, width, height, format);
}

Surface::~Surface() = default;

void Surface::remake(UINT width, UINT height, D3DFORMAT format) { make_image(&image_, width, height, format); }

HRESULT Surface::QueryInterface(REFIID riid, void **out) {
  if (!out) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDirect3DResource9 || riid == IID_IDirect3DSurface9) {
    *out = static_cast<IDirect3DSurface9 *>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG Surface::AddRef() {
  switch (owner_) {
    case Owner::texture: return container_->base()->AddRef();
    case Owner::device: return device_->AddRef();
    case Owner::swap_chain: return chain_->AddRef();
    case Owner::self: break;
  }
  return add_ref();
}

ULONG Surface::Release() {
  switch (owner_) {
    case Owner::texture: return container_->base()->Release();
    case Owner::device: return device_->Release();
    case Owner::swap_chain: return chain_->Release();
    case Owner::self: break;
  }
  return release();
}

void Surface::bind() {
  if (owner_ == Owner::texture) container_->bind();
  else if (owner_ == Owner::swap_chain) chain_count_->bind();
  else if (owner_ == Owner::self) Counted::bind();
}

void Surface::unbind() {
  if (owner_ == Owner::texture) container_->unbind();
  else if (owner_ == Owner::swap_chain) chain_count_->unbind();
  else if (owner_ == Owner::self) Counted::unbind();
}

HRESULT Surface::GetDevice(IDirect3DDevice9 **ppDevice) {
  ApiGuard guard(api_lock());
  if (!ppDevice) return D3DERR_INVALIDCALL;
  *ppDevice = device_;
  device_->AddRef();
  return D3D_OK;
}

// A texture's level belongs to the texture, a back buffer to its swap chain,
// any other surface to the device.
HRESULT Surface::GetContainer(REFIID riid, void **ppContainer) {
  ApiGuard guard(api_lock());
  if (!ppContainer) return D3DERR_INVALIDCALL;
  if (container_) return container_->base()->QueryInterface(riid, ppContainer);
  if (chain_) return chain_->QueryInterface(riid, ppContainer);
  if (owner_ == Owner::device && (usage_ & D3DUSAGE_RENDERTARGET))
    return device_->implicit_chain()->QueryInterface(riid, ppContainer);
  return device_->QueryInterface(riid, ppContainer);
}

HRESULT Surface::GetDesc(D3DSURFACE_DESC *d) {
  ApiGuard guard(api_lock());
  if (!d) return D3DERR_INVALIDCALL;
  d->Format = image_.format;
  d->Type = D3DRTYPE_SURFACE;
  d->Usage = usage_;
  d->Pool = pool_;
  d->MultiSampleType = D3DMULTISAMPLE_NONE;
  d->MultiSampleQuality = 0;
  d->Width = image_.width;
  d->Height = image_.height;
  return D3D_OK;
}

HRESULT Surface::LockRect(D3DLOCKED_RECT *out, const RECT *rect, DWORD flags) {
  ApiGuard guard(api_lock());
  if (!out) return D3DERR_INVALIDCALL;
  if (!lockable_) {
    report("LockRect: the surface is not lockable");
    return D3DERR_INVALIDCALL;
  }
  if (locked_) {
    report(dc_out_ ? "LockRect: the surface's device context is out" : "LockRect: the surface is already locked");
    return D3DERR_INVALIDCALL;
  }
  LONG x = 0, y = 0;
  if (rect) {
    if (rect->left < 0 || rect->top < 0 || rect->left >= rect->right || rect->top >= rect->bottom ||
        UINT(rect->right) > image_.width || UINT(rect->bottom) > image_.height) {
      report("LockRect: rectangle (%d,%d)-(%d,%d) is outside the %ux%u surface", rect->left, rect->top,
             rect->right, rect->bottom, image_.width, image_.height);
      return D3DERR_INVALIDCALL;
    }
    x = rect->left;
    y = rect->top;
    if (block_bytes(image_.format) && !on_block_edges(*rect, image_)) {
      report("LockRect: rectangle (%d,%d)-(%d,%d) of a compressed surface is not on its 4x4 blocks' edges",
             rect->left, rect->top, rect->right, rect->bottom);
      return D3DERR_INVALIDCALL;
    }
  }
  device_->finish_drawing();  // the application sees every draw before the lock
  locked_ = true;
  lock_flags_ = flags;
  if (owner_ == Owner::texture && !(flags & (D3DLOCK_READONLY | D3DLOCK_NO_DIRTY_UPDATE)))
    container_->mark_dirty(this, rect);
  const size_t at = size_t(y) * image_.width + x;
  if (is_wide_format(image_.format)) {
    const unsigned bytes = texel_bytes(image_.format);
    out->Pitch = INT(image_.width * bytes);
    out->pBits = image_.raw.data() + at * bytes;
  } else if (const unsigned bytes = block_bytes(image_.format)) {
    // A compressed surface locks by rows of blocks.
    out->Pitch = INT(image_.block_pitch());
    out->pBits = image_.raw.data() + size_t(y / 4) * image_.block_pitch() + size_t(x / 4) * bytes;
  } else if (const unsigned bytes = narrow_texel_bytes(image_.format)) {
    // Kept in the low bytes of each word; the application sees the format's own size.
    narrow_.resize(image_.color.size() * bytes);
    pack_texels(image_.color.data(), image_.color.size(), bytes, narrow_.data());
    out->Pitch = INT(image_.width * bytes);
    out->pBits = narrow_.data() + at * bytes;
  } else if (image_.format == D3DFMT_D16_LOCKABLE) {
    // 16-bit unsigned depth, 0 near and 65535 far, converted for the lock.
    depth16_.resize(image_.z.size());
    for (size_t i = 0; i < depth16_.size(); ++i)
      depth16_[i] = uint16_t(std::lrint(std::clamp(image_.z[i], 0.0f, 1.0f) * 65535.0f));
    out->Pitch = INT(image_.width * 2);
    out->pBits = depth16_.data() + at;
  } else if (image_.depth) {
    out->Pitch = INT(image_.width * 4);
    out->pBits = image_.z.data() + at;
  } else {
    out->Pitch = INT(image_.pitch_bytes());
    out->pBits = image_.color.data() + at;
  }
  return D3D_OK;
}

HRESULT Surface::UnlockRect() {
  ApiGuard guard(api_lock());
  if (!locked_ || dc_out_) return D3DERR_INVALIDCALL;
  device_->finish_drawing();
  locked_ = false;
  if (image_.format == D3DFMT_D16_LOCKABLE) {
    if (!(lock_flags_ & D3DLOCK_READONLY))
      for (size_t i = 0; i < depth16_.size(); ++i) image_.z[i] = float(depth16_[i]) / 65535.0f;
    depth16_ = {};
  } else if (const unsigned bytes = narrow_texel_bytes(image_.format)) {
    if (!(lock_flags_ & D3DLOCK_READONLY)) unpack_texels(narrow_.data(), image_.color.size(), bytes, image_.color.data());
    narrow_ = {};
  } else if (block_bytes(image_.format) && !(lock_flags_ & D3DLOCK_READONLY)) {
    decode_blocks(image_, {0, 0, LONG(image_.width), LONG(image_.height)});
  } else if (is_wide_format(image_.format) && !(lock_flags_ & D3DLOCK_READONLY)) {
    decode_wide_texels(image_);
  }
  return D3D_OK;
}

// A device context locks the surface until ReleaseDC. GDI has no defined
// behaviour for alpha, so only X8R8G8B8 of our formats has one; render targets
// must be lockable, other default-pool surfaces dynamic or offscreen plain,
// and scratch surfaces have none.
HRESULT Surface::GetDC(HDC *out) {
  ApiGuard guard(api_lock());
  if (!out) return D3DERR_INVALIDCALL;
  const char *why = nullptr;
  if (image_.format != D3DFMT_X8R8G8B8) why = "its format has no device context (only X8R8G8B8 here)";
  else if (locked_) why = dc_out_ ? "its device context is already out" : "it is locked";
  else if ((usage_ & D3DUSAGE_RENDERTARGET) && !lockable_) why = "it is a render target that is not lockable";
  else if (pool_ == D3DPOOL_SCRATCH) why = "it is in the scratch pool";
  else if (pool_ == D3DPOOL_DEFAULT && owner_ == Owner::texture && !(usage_ & (D3DUSAGE_DYNAMIC | D3DUSAGE_RENDERTARGET)))
    why = "it is a default-pool texture level that is not dynamic";
  if (why) {
    report("GetDC: the surface has no device context: %s", why);
    return D3DERR_INVALIDCALL;
  }
  device_->finish_drawing();
  locked_ = dc_out_ = true;
  lock_flags_ = 0;
  if (owner_ == Owner::texture) container_->mark_dirty(this, nullptr);
  *out = reinterpret_cast<HDC>(this);
  return D3D_OK;
}

HRESULT Surface::ReleaseDC(HDC hdc) {
  ApiGuard guard(api_lock());
  if (!dc_out_ || hdc != reinterpret_cast<HDC>(this)) {
    report("ReleaseDC: the handle is not this surface's device context");
    return D3DERR_INVALIDCALL;
  }
  locked_ = dc_out_ = false;
  return D3D_OK;
}

// ---- Textures -------------------------------------------------------------------------------
BaseTexture *impl(IDirect3DBaseTexture9 *t) {
  switch (t->GetType()) {
    case D3DRTYPE_CUBETEXTURE: return static_cast<CubeTexture *>(t);
    case D3DRTYPE_VOLUMETEXTURE: return static_cast<VolumeTexture *>(t);
    default: return static_cast<Texture *>(t);
  }
}

BaseTexture::BaseTexture(Device *device, D3DRESOURCETYPE type, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : Counted(device), type_(type), usage_(usage), format_(format), pool_(pool) {}

void BaseTexture::set_images(std::vector<Image *> images, unsigned faces) {
  images_ = std::move(images);
  faces_ = faces;
  level_count_ = unsigned(images_.size() / faces);
  for (unsigned f = 0; f < faces; ++f) mark_dirty(f, 0, nullptr);
}

DWORD BaseTexture::set_lod(DWORD lod) {
  device()->finish_drawing();  // recorded draws sample with the level of detail they were given
  DWORD old = lod_;
  lod_ = std::min<DWORD>(lod, DWORD(level_count_ - 1));
  return old;
}

// The filter of automatic mipmaps: any filter the device's TextureFilterCaps
// name for minification but NONE. On a texture without D3DUSAGE_AUTOGENMIPMAP
// it has no effect and no failure.
HRESULT BaseTexture::set_autogen_filter(D3DTEXTUREFILTERTYPE filter) {
  if (filter != D3DTEXF_POINT && filter != D3DTEXF_LINEAR) {
    report("SetAutoGenFilterType: filter %d is not POINT or LINEAR", int(filter));
    return D3DERR_INVALIDCALL;
  }
  if (usage_ & D3DUSAGE_AUTOGENMIPMAP) autogen_filter_ = filter;
  return D3D_OK;
}

D3DTEXTUREFILTERTYPE BaseTexture::autogen_filter() const {
  return usage_ & D3DUSAGE_AUTOGENMIPMAP ? autogen_filter_ : D3DTEXF_NONE;
}

bool BaseTexture::box_inside(unsigned level, const D3DBOX &b) const {
  const Image &im = this->level(level);
  return b.Left < b.Right && b.Top < b.Bottom && b.Front < b.Back && b.Right <= im.width && b.Bottom <= im.height &&
         b.Back <= im.slices;
}

void BaseTexture::mark_dirty(unsigned face, unsigned level, const D3DBOX *box) {
  const Image &top = this->level(0, face);
  D3DBOX r = {0, 0, top.width, top.height, 0, top.slices};
  if (box) {  // scaled to level 0, within it
    r = {box->Left << level, box->Top << level, std::min(box->Right << level, r.Right),
         std::min(box->Bottom << level, r.Bottom), box->Front << level, std::min(box->Back << level, r.Back)};
  }
  D3DBOX &d = dirty_[face];
  if (d.Left >= d.Right || d.Top >= d.Bottom || d.Front >= d.Back) {
    d = r;
    return;
  }
  d = {std::min(d.Left, r.Left), std::min(d.Top, r.Top), std::max(d.Right, r.Right), std::max(d.Bottom, r.Bottom),
       std::min(d.Front, r.Front), std::max(d.Back, r.Back)};
}

void BaseTexture::mark_dirty(const Surface *level, const RECT *rect) {
  for (size_t i = 0; i < images_.size(); ++i) {
    if (images_[i] != &level->image()) continue;
    D3DBOX box;
    if (rect) box = {UINT(rect->left), UINT(rect->top), UINT(rect->right), UINT(rect->bottom), 0, 1};
    mark_dirty(unsigned(i / level_count_), unsigned(i % level_count_), rect ? &box : nullptr);
    return;
  }
}

void BaseTexture::clean() {
  for (D3DBOX &d : dirty_) d = {};
}

template <class I>
HRESULT TextureObject<I>::QueryInterface(REFIID riid, void **out) {
  if (!out) return E_POINTER;
  const IID &own = type() == D3DRTYPE_CUBETEXTURE     ? IID_IDirect3DCubeTexture9
                   : type() == D3DRTYPE_VOLUMETEXTURE ? IID_IDirect3DVolumeTexture9
                                                      : IID_IDirect3DTexture9;
  if (riid == IID_IUnknown || riid == IID_IDirect3DResource9 || riid == IID_IDirect3DBaseTexture9 || riid == own) {
    *out = static_cast<I *>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

template <class I>
HRESULT TextureObject<I>::GetDevice(IDirect3DDevice9 **ppDevice) {
  ApiGuard guard(api_lock());
  if (!ppDevice) return D3DERR_INVALIDCALL;
  *ppDevice = device();
  (*ppDevice)->AddRef();
  return D3D_OK;
}

template class TextureObject<IDirect3DTexture9>;
template class TextureObject<IDirect3DCubeTexture9>;
template class TextureObject<IDirect3DVolumeTexture9>;

Texture::Texture(Device *device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                 D3DPOOL pool)
    : TextureObject(device, D3DRTYPE_TEXTURE, usage, format, pool) {
  std::vector<Image *> images;
  for (UINT i = 0; i < levels; ++i) {
    UINT w = std::max(1u, width >> i), h = std::max(1u, height >> i);
    levels_.push_back(std::make_unique<Surface>(device, Surface::Owner::texture, this, w, h, format, usage, pool,
                                                lockable()));
    images.push_back(&levels_.back()->image());
  }
  set_images(std::move(images), 1);
}

Texture::~Texture() = default;

HRESULT Texture::GetLevelDesc(UINT level, D3DSURFACE_DESC *d) {
  ApiGuard guard(api_lock());
  if (level >= levels_.size() || !d) return D3DERR_INVALIDCALL;
  return levels_[level]->GetDesc(d);
}

HRESULT Texture::GetSurfaceLevel(UINT level, IDirect3DSurface9 **out) {
  ApiGuard guard(api_lock());
  if (!out) return D3DERR_INVALIDCALL;
  if (level >= levels_.size()) {
    *out = nullptr;
    return D3DERR_INVALIDCALL;
  }
  *out = levels_[level].get();
  AddRef();
  return D3D_OK;
}

// A rectangle of a texture's largest level, as AddDirtyRect takes it.
bool dirty_rect_inside(const RECT *rect, const Image &top) {
  if (!rect) return true;
  if (rect->left >= 0 && rect->top >= 0 && rect->left < rect->right && rect->top < rect->bottom &&
      UINT(rect->right) <= top.width && UINT(rect->bottom) <= top.height)
    return true;
  report("AddDirtyRect: rectangle (%d,%d)-(%d,%d) is outside the %ux%u texture", rect->left, rect->top, rect->right,
         rect->bottom, top.width, top.height);
  return false;
}

HRESULT Texture::AddDirtyRect(const RECT *rect) {
  ApiGuard guard(api_lock());
  if (!dirty_rect_inside(rect, level(0))) return D3DERR_INVALIDCALL;
  mark_dirty(levels_[0].get(), rect);
  return D3D_OK;
}

HRESULT Texture::LockRect(UINT level, D3DLOCKED_RECT *out, const RECT *rect, DWORD flags) {
  ApiGuard guard(api_lock());
  if (level >= levels_.size()) return D3DERR_INVALIDCALL;
  return levels_[level]->LockRect(out, rect, flags);
}

HRESULT Texture::UnlockRect(UINT level) {
  ApiGuard guard(api_lock());
  if (level >= levels_.size()) return D3DERR_INVALIDCALL;
  return levels_[level]->UnlockRect();
}

// ---- Buffers --------------------------------------------------------------------------------
template <class I, class D>
Buffer<I, D>::Buffer(Device *device, UINT length, DWORD usage, D3DFORMAT format, DWORD fvf, D3DPOOL pool)
    : Counted(device), bytes_(length), usage_(usage), format_(format), fvf_(fvf), pool_(pool) {}

template <class I, class D>
HRESULT Buffer<I, D>::QueryInterface(REFIID riid, void **out) {
  if (!out) return E_POINTER;
  const IID &own = std::is_same_v<I, IDirect3DVertexBuffer9> ? IID_IDirect3DVertexBuffer9
                                                              : IID_IDirect3DIndexBuffer9;
  if (riid == IID_IUnknown || riid == IID_IDirect3DResource9 || riid == own) {
    *out = static_cast<I *>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

template <class I, class D>
HRESULT Buffer<I, D>::GetDevice(IDirect3DDevice9 **ppDevice) {
  ApiGuard guard(api_lock());
  if (!ppDevice) return D3DERR_INVALIDCALL;
  *ppDevice = device();
  (*ppDevice)->AddRef();
  return D3D_OK;
}

template <class I, class D>
D3DRESOURCETYPE Buffer<I, D>::GetType() {
  ApiGuard guard(api_lock());
  return std::is_same_v<I, IDirect3DVertexBuffer9> ? D3DRTYPE_VERTEXBUFFER : D3DRTYPE_INDEXBUFFER;
}

template <class I, class D>
HRESULT Buffer<I, D>::Lock(UINT offset, UINT size, void **data, DWORD flags) {
  ApiGuard guard(api_lock());
  if (!data) return D3DERR_INVALIDCALL;
  *data = nullptr;
  if (locked_) {
    report("Lock: the buffer is already locked");
    return D3DERR_INVALIDCALL;
  }
  UINT length = UINT(bytes_.size());
  if (offset == 0 && size == 0) size = length;
  if (offset > length || size > length - offset) {
    report("Lock: bytes %u..%u are outside the %u-byte buffer", offset, offset + size, length);
    return D3DERR_INVALIDCALL;
  }
  if (size == 0) size = length - offset;
  locked_ = true;
  *data = bytes_.data() + offset;
  return D3D_OK;
}

template <class I, class D>
HRESULT Buffer<I, D>::Unlock() {
  ApiGuard guard(api_lock());
  if (!locked_) return D3DERR_INVALIDCALL;
  locked_ = false;
  return D3D_OK;
}

template <class I, class D>
HRESULT Buffer<I, D>::GetDesc(D *d) {
  ApiGuard guard(api_lock());
  if (!d) return D3DERR_INVALIDCALL;
  d->Format = format_;
  d->Type = GetType();
  d->Usage = usage_;
  d->Pool = pool_;
  d->Size = UINT(bytes_.size());
  if constexpr (std::is_same_v<D, D3DVERTEXBUFFER_DESC>) d->FVF = fvf_;
  return D3D_OK;
}

template class Buffer<IDirect3DVertexBuffer9, D3DVERTEXBUFFER_DESC>;
template class Buffer<IDirect3DIndexBuffer9, D3DINDEXBUFFER_DESC>;

}  // namespace mg::d3d9
