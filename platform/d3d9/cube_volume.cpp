// Cube textures (six faces of surfaces) and volume textures (levels of
// slices, locked as boxes).
#include <algorithm>

#include "device.h"

namespace mg::d3d9 {

// ---- Cube textures ----------------------------------------------------------------------------
CubeTexture::CubeTexture(Device *device, UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : TextureObject(device, D3DRTYPE_CUBETEXTURE, usage, format, pool) {
  std::vector<Image *> images;
  for (unsigned face = 0; face < 6; ++face)
    for (UINT i = 0; i < levels; ++i) {
      const UINT e = std::max(1u, edge >> i);
      faces_.push_back(std::make_unique<Surface>(device, Surface::Owner::texture, this, e, e, format, usage, pool,
                                                 lockable()));
      images.push_back(&faces_.back()->image());
    }
  set_images(std::move(images), 6);
}

CubeTexture::~CubeTexture() = default;

Surface *CubeTexture::find(D3DCUBEMAP_FACES face, UINT level, const char *what) {
  if (unsigned(face) >= 6 || level >= level_count()) {
    report("%s: face %u, level %u is not one of the 6 faces of %u levels", what, unsigned(face), level,
           level_count());
    return nullptr;
  }
  return surface(face, level);
}

HRESULT CubeTexture::GetLevelDesc(UINT level, D3DSURFACE_DESC *d) {
  ApiGuard guard(api_lock());
  if (level >= level_count() || !d) return D3DERR_INVALIDCALL;
  return surface(0, level)->GetDesc(d);
}

HRESULT CubeTexture::GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9 **out) {
  ApiGuard guard(api_lock());
  if (!out) return D3DERR_INVALIDCALL;
  *out = find(face, level, "GetCubeMapSurface");
  if (!*out) return D3DERR_INVALIDCALL;
  AddRef();
  return D3D_OK;
}

HRESULT CubeTexture::LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT *out, const RECT *rect,
                              DWORD flags) {
  ApiGuard guard(api_lock());
  Surface *s = find(face, level, "LockRect");
  return s ? s->LockRect(out, rect, flags) : D3DERR_INVALIDCALL;
}

HRESULT CubeTexture::UnlockRect(D3DCUBEMAP_FACES face, UINT level) {
  ApiGuard guard(api_lock());
  Surface *s = find(face, level, "UnlockRect");
  return s ? s->UnlockRect() : D3DERR_INVALIDCALL;
}

HRESULT CubeTexture::AddDirtyRect(D3DCUBEMAP_FACES face, const RECT *rect) {
  ApiGuard guard(api_lock());
  Surface *s = find(face, 0, "AddDirtyRect");
  if (!s || !dirty_rect_inside(rect, s->image())) return D3DERR_INVALIDCALL;
  mark_dirty(s, rect);
  return D3D_OK;
}

// ---- Volumes ----------------------------------------------------------------------------------
Volume::Volume(VolumeTexture *container, UINT width, UINT height, UINT depth, bool lockable)
    : container_(container), lockable_(lockable) {
  make_image(&image_, width, height, container->format(), depth);
}

Volume::~Volume() = default;

HRESULT Volume::QueryInterface(REFIID riid, void **out) {
  if (!out) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDirect3DVolume9) {
    *out = static_cast<IDirect3DVolume9 *>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG Volume::AddRef() { return container_->AddRef(); }
ULONG Volume::Release() { return container_->Release(); }

ApiMutex *Volume::api_lock() const { return container_->api_lock(); }

HRESULT Volume::GetDevice(IDirect3DDevice9 **ppDevice) {
  ApiGuard guard(api_lock());
  return container_->GetDevice(ppDevice);
}

HRESULT Volume::GetContainer(REFIID riid, void **ppContainer) {
  ApiGuard guard(api_lock());
  if (!ppContainer) return D3DERR_INVALIDCALL;
  return container_->QueryInterface(riid, ppContainer);
}

HRESULT Volume::GetDesc(D3DVOLUME_DESC *d) {
  ApiGuard guard(api_lock());
  if (!d) return D3DERR_INVALIDCALL;
  d->Format = image_.format;
  d->Type = D3DRTYPE_VOLUME;
  d->Usage = container_->usage();
  d->Pool = container_->pool();
  d->Width = image_.width;
  d->Height = image_.height;
  d->Depth = image_.slices;
  return D3D_OK;
}

// The box's texels in place: rows of RowPitch bytes, slices of SlicePitch.
// Formats of fewer than four bytes a texel, kept in the low bytes of each
// word, are shown in their own size while locked.
HRESULT Volume::LockBox(D3DLOCKED_BOX *out, const D3DBOX *box, DWORD flags) {
  ApiGuard guard(api_lock());
  if (!out) return D3DERR_INVALIDCALL;
  const char *why = !lockable_ ? "the volume is not lockable (a default-pool texture that is not dynamic)"
                    : locked_  ? "the volume is already locked"
                               : nullptr;
  const unsigned level = container_->level_of(this);
  if (!why && box && !container_->box_inside(level, *box)) why = "the box is outside the volume";
  if (why) {
    if (box)
      report("LockBox: %s: box (%u,%u,%u)-(%u,%u,%u) of %ux%ux%u", why, box->Left, box->Top, box->Front, box->Right,
             box->Bottom, box->Back, image_.width, image_.height, image_.slices);
    else
      report("LockBox: %s", why);
    return D3DERR_INVALIDCALL;
  }
  container_->device()->finish_drawing();  // the application sees every draw before the lock
  locked_ = true;
  lock_flags_ = flags;
  if (!(flags & (D3DLOCK_READONLY | D3DLOCK_NO_DIRTY_UPDATE))) container_->mark_dirty(0, level, box);
  const size_t at = box ? (size_t(box->Front) * image_.height + box->Top) * image_.width + box->Left : 0;
  if (const unsigned bytes = narrow_texel_bytes(image_.format)) {
    narrow_.resize(image_.color.size() * bytes);
    pack_texels(image_.color.data(), image_.color.size(), bytes, narrow_.data());
    out->RowPitch = INT(image_.width * bytes);
    out->pBits = narrow_.data() + at * bytes;
  } else {
    out->RowPitch = INT(image_.width * 4);
    out->pBits = image_.color.data() + at;
  }
  out->SlicePitch = out->RowPitch * INT(image_.height);
  return D3D_OK;
}

HRESULT Volume::UnlockBox() {
  ApiGuard guard(api_lock());
  if (!locked_) return D3DERR_INVALIDCALL;
  container_->device()->finish_drawing();
  locked_ = false;
  if (const unsigned bytes = narrow_texel_bytes(image_.format)) {
    if (!(lock_flags_ & D3DLOCK_READONLY)) unpack_texels(narrow_.data(), image_.color.size(), bytes, image_.color.data());
    narrow_ = {};
  }
  return D3D_OK;
}

// ---- Volume textures --------------------------------------------------------------------------
VolumeTexture::VolumeTexture(Device *device, UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                             D3DFORMAT format, D3DPOOL pool)
    : TextureObject(device, D3DRTYPE_VOLUMETEXTURE, usage, format, pool) {
  std::vector<Image *> images;
  for (UINT i = 0; i < levels; ++i) {
    levels_.push_back(std::make_unique<Volume>(this, std::max(1u, width >> i), std::max(1u, height >> i),
                                               std::max(1u, depth >> i), lockable()));
    images.push_back(&levels_.back()->image());
  }
  set_images(std::move(images), 1);
}

VolumeTexture::~VolumeTexture() = default;

unsigned VolumeTexture::level_of(const Volume *v) const {
  unsigned i = 0;
  while (i + 1 < levels_.size() && levels_[i].get() != v) ++i;
  return i;
}

HRESULT VolumeTexture::GetLevelDesc(UINT level, D3DVOLUME_DESC *d) {
  ApiGuard guard(api_lock());
  if (level >= level_count() || !d) return D3DERR_INVALIDCALL;
  return levels_[level]->GetDesc(d);
}

HRESULT VolumeTexture::GetVolumeLevel(UINT level, IDirect3DVolume9 **out) {
  ApiGuard guard(api_lock());
  if (!out) return D3DERR_INVALIDCALL;
  if (level >= level_count()) {
    *out = nullptr;
    report("GetVolumeLevel: level %u of %u", level, level_count());
    return D3DERR_INVALIDCALL;
  }
  *out = levels_[level].get();
  AddRef();
  return D3D_OK;
}

HRESULT VolumeTexture::LockBox(UINT level, D3DLOCKED_BOX *out, const D3DBOX *box, DWORD flags) {
  ApiGuard guard(api_lock());
  if (level >= level_count()) {
    report("LockBox: level %u of %u", level, level_count());
    return D3DERR_INVALIDCALL;
  }
  return levels_[level]->LockBox(out, box, flags);
}

HRESULT VolumeTexture::UnlockBox(UINT level) {
  ApiGuard guard(api_lock());
  if (level >= level_count()) return D3DERR_INVALIDCALL;
  return levels_[level]->UnlockBox();
}

HRESULT VolumeTexture::AddDirtyBox(const D3DBOX *box) {
  ApiGuard guard(api_lock());
  if (box && !box_inside(0, *box)) {
    report("AddDirtyBox: box (%u,%u,%u)-(%u,%u,%u) is outside the volume", box->Left, box->Top, box->Front,
           box->Right, box->Bottom, box->Back);
    return D3DERR_INVALIDCALL;
  }
  mark_dirty(0, 0, box);
  return D3D_OK;
}

}  // namespace mg::d3d9
