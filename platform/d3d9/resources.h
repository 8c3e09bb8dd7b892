// Surfaces, textures, vertex and index buffers of the software device.
//
// Counting: the application's references (AddRef/Release) and the device's
// bindings (bind/unbind) are counted apart, so that a resource still bound when
// the application lets go of it lives until the device unbinds it, and the
// device, which a referenced resource keeps alive, is never held alive by its
// own bindings. A texture's levels share the texture's count, as in Direct3D.
// The back buffer and the automatic depth surface count on the device itself.
#ifndef MESHGLOW_D3D9_RESOURCES_H
#define MESHGLOW_D3D9_RESOURCES_H

#include <d3d9.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "api_lock.h"
#include "formats.h"
#include "line_storage.h"
#include "private_data.h"

namespace mg::d3d9 {

class Device;
class BaseTexture;

// Pixel storage of one surface or volume: colour texels one 32-bit word each,
// in the format's own bits (formats.h; A8R8G8B8 is bytes B, G, R, A in memory),
// or float depth with an optional 8-bit stencil plane. A volume's slices
// follow one another, each of width * height.
struct Image {
  UINT width = 0, height = 0, slices = 1;
  D3DFORMAT format = D3DFMT_UNKNOWN;
  bool depth = false;
  LineVector<uint32_t> color;   // width * height * slices, for colour formats
  LineVector<float> z;          // width * height, for depth formats
  LineVector<uint8_t> stencil;  // width * height when the format has stencil
  // A compressed format's 4x4 blocks, row by row of blocks, with `color`
  // holding their texels decoded; or the texels of a format wider than a word
  // (8 or 16 bytes), with `wide` holding their four values each.
  LineVector<uint8_t> raw;
  LineVector<float> wide;

  UINT pitch_bytes() const { return width * 4; }
  // The bytes of one row of blocks (the lock's pitch of a compressed format).
  UINT block_pitch() const { return (width + 3) / 4 * block_bytes(format); }
};

// The four values of texel `at` of a colour image, whatever its format, and
// the texel written from four values in the image's format.
void load_texel(const Image &im, size_t at, float out[4]);
void store_texel(Image &im, size_t at, const float in[4]);

// Decodes every texel of a wide format's raw bytes into `wide`.
void decode_wide_texels(Image &im);
// Decodes the blocks of rows [top, bottom) and columns [left, right) of a
// compressed image (a rectangle on block edges) into its texels.
void decode_blocks(Image &im, const RECT &r);
// Whether a rectangle lies on a compressed surface's block edges: its sides at
// multiples of 4, or right and bottom at the surface's own edges.
bool on_block_edges(const RECT &r, const Image &im);

// The formats of render targets and back buffers: A8R8G8B8 and X8R8G8B8.
bool is_color_format(D3DFORMAT f);
// The colour formats a texture or plain surface may have (formats.h), bump maps aside.
bool is_texture_format(D3DFORMAT f);
bool is_depth_format(D3DFORMAT f);
inline bool format_has_alpha(D3DFORMAT f) { return f == D3DFMT_A8R8G8B8; }  // X8R8G8B8 reads alpha as 1
// The formats whose red, green and blue convert from sRGB when sampled under
// D3DSAMP_SRGBTEXTURE and to sRGB when written under D3DRS_SRGBWRITEENABLE:
// the 8-bit unsigned colour formats (alpha never converts).
inline bool format_reads_srgb(D3DFORMAT f) { return f == D3DFMT_A8R8G8B8 || f == D3DFMT_X8R8G8B8; }
inline bool format_writes_srgb(D3DFORMAT f) { return f == D3DFMT_A8R8G8B8 || f == D3DFMT_X8R8G8B8; }
// The signed formats of bump maps: V8U8, L6V5U5, X8L8V8U8, Q8W8V8U8, V16U16,
// CxV8U8 (the legacy bump maps of BUMPENVMAP stages) and A2W10V10U10. A texel
// is kept in its own bits, 16-bit ones in the low half of the word.
bool is_bump_format(D3DFORMAT f);
bool is_legacy_bump_format(D3DFORMAT f);
// The bytes of a texel kept in the low bytes of its word (1 or 2), else 0.
inline unsigned narrow_texel_bytes(D3DFORMAT f) {
  const unsigned n = texel_bytes(f);
  return n < 4 ? n : 0;
}
// New storage for an image, zero colour or far depth.
void make_image(Image *im, UINT width, UINT height, D3DFORMAT format, UINT slices = 1);
// Whether AddDirtyRect's rectangle (null: all) lies within the largest level; says why not.
bool dirty_rect_inside(const RECT *rect, const Image &top);
// A bump texel as sampled: (U, V, L or W or 1, Q or 1), signed parts in [-1, 1].
void read_bump_texel(D3DFORMAT f, uint32_t bits, float out[4]);

// The counting shared by every resource type; the last release deletes the
// whole object through the virtual destructor. A counted object holds a
// reference to its device while the application holds one to it.
class Counted {
 public:
  explicit Counted(Device *device, bool holds_device = true);
  virtual ~Counted();
  ULONG add_ref();
  ULONG release();
  void bind();
  void unbind();
  Device *device() const { return device_; }
  ApiMutex *api_lock() const { return api_lock_; }  // the device's (api_lock.h)
  // Marks an object that Reset needs released first (a default-pool resource,
  // a render target, a depth stencil, a state block); returns this.
  template <class T>
  T *blocks_reset(T *self) {
    mark_blocks_reset();
    return self;
  }

 private:
  void mark_blocks_reset();
  std::atomic<ULONG> refs_{1};
  ULONG binds_ = 0;
  Device *device_;
  ApiMutex *api_lock_;
  bool holds_device_;
  bool blocks_reset_ = false;
};

// SetPriority and GetPriority: a managed resource keeps the priority it is
// given; a resource of another pool has none and answers 0.
struct Priority {
  DWORD set(D3DPOOL pool, DWORD priority) {
    if (pool != D3DPOOL_MANAGED) return 0;
    const DWORD old = value;
    value = priority;
    return old;
  }
  DWORD get(D3DPOOL pool) const { return pool == D3DPOOL_MANAGED ? value : 0; }
  DWORD value = 0;
};

// Set/Get/FreePrivateData, the same for every resource interface.
template <class Interface>
class WithPrivateData : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, const void *data, DWORD size, DWORD flags) override {
    ApiGuard guard(api_lock());
    return private_data_.set(guid, data, size, flags);
  }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, void *data, DWORD *size) override {
    ApiGuard guard(api_lock());
    return private_data_.get(guid, data, size);
  }
  HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID guid) override {
    ApiGuard guard(api_lock());
    return private_data_.free(guid);
  }
  virtual ApiMutex *api_lock() const = 0;

 protected:
  ~WithPrivateData() = default;

 private:
  PrivateData private_data_;
};

class Surface final : public WithPrivateData<IDirect3DSurface9>, public Counted {
 public:
  // self: its own count; texture: its texture's; device: the device's (the
  // implicit back buffer and depth surface); swap_chain: an additional swap
  // chain's (its back buffer, see set_chain).
  enum class Owner { self, texture, device, swap_chain };
  // A free surface (offscreen, render target, depth stencil) owns its count.
  Surface(Device *device, Owner owner, BaseTexture *container, UINT width, UINT height, D3DFORMAT format,
          DWORD usage, D3DPOOL pool, bool lockable);
  ~Surface();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9 **ppDevice) override;
  DWORD STDMETHODCALLTYPE SetPriority(DWORD p) override {
    ApiGuard guard(api_lock());
    return priority_.set(pool(), p);
  }
  DWORD STDMETHODCALLTYPE GetPriority() override {
    ApiGuard guard(api_lock());
    return priority_.get(pool());
  }
  void STDMETHODCALLTYPE PreLoad() override {}
  D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override {
    ApiGuard guard(api_lock());
    return D3DRTYPE_SURFACE;
  }
  HRESULT STDMETHODCALLTYPE GetContainer(REFIID riid, void **ppContainer) override;
  HRESULT STDMETHODCALLTYPE GetDesc(D3DSURFACE_DESC *pDesc) override;
  HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT *pLockedRect, const RECT *pRect, DWORD Flags) override;
  HRESULT STDMETHODCALLTYPE UnlockRect() override;
  HRESULT STDMETHODCALLTYPE GetDC(HDC *phdc) override;
  HRESULT STDMETHODCALLTYPE ReleaseDC(HDC hdc) override;
  ApiMutex *api_lock() const override { return Counted::api_lock(); }

  // Device side.
  void bind();
  void unbind();
  Image &image() { return image_; }
  const Image &image() const { return image_; }
  void remake(UINT width, UINT height, D3DFORMAT format);  // new storage, as at creation
  DWORD usage() const { return usage_; }
  D3DPOOL pool() const { return pool_; }
  BaseTexture *container() const { return container_; }
  // The additional swap chain whose back buffer this is (Owner::swap_chain).
  void set_chain(IDirect3DSwapChain9 *chain, Counted *count) { chain_ = chain, chain_count_ = count; }

 private:
  Device *device_;
  IDirect3DSwapChain9 *chain_ = nullptr;
  Counted *chain_count_ = nullptr;
  Owner owner_;
  BaseTexture *container_;
  Image image_;
  DWORD usage_;
  D3DPOOL pool_;
  bool lockable_;
  bool locked_ = false;
  bool dc_out_ = false;  // GetDC's implicit lock
  Priority priority_;
  DWORD lock_flags_ = 0;
  // A locked D16_LOCKABLE surface's values, as the application sees them.
  std::vector<uint16_t> depth16_;
  std::vector<uint8_t> narrow_;  // a locked format's texels of fewer than four bytes
};

// What sampling and copying read of every kind of texture: the levels, face
// by face for a cube map (D3DCUBEMAP_FACES order), and the settings common to
// the kinds. The interface classes derive from it.
class BaseTexture : public Counted {
 public:
  BaseTexture(Device *device, D3DRESOURCETYPE type, DWORD usage, D3DFORMAT format, D3DPOOL pool);
  D3DRESOURCETYPE type() const { return type_; }
  unsigned level_count() const { return level_count_; }
  unsigned face_count() const { return faces_; }
  const Image &level(unsigned i, unsigned face = 0) const { return *images_[face * level_count_ + i]; }
  Image &level_image(unsigned i, unsigned face = 0) { return *images_[face * level_count_ + i]; }
  DWORD usage() const { return usage_; }
  D3DFORMAT format() const { return format_; }
  DWORD lod() const { return lod_; }
  D3DPOOL pool() const { return pool_; }
  DWORD set_lod(DWORD lod);  // SetLOD: kept within the levels; returns the old value
  // SetAutoGenFilterType / GetAutoGenFilterType.
  HRESULT set_autogen_filter(D3DTEXTUREFILTERTYPE filter);
  D3DTEXTUREFILTERTYPE autogen_filter() const;
  // The interface the application holds.
  virtual IDirect3DBaseTexture9 *base() = 0;
  // Each face's dirty region, one bounding box at level 0 (Front 0, Back 1 for
  // surfaces): `box` (null: all) of a level grows it; UpdateTexture copies it
  // and empties it. A new texture is dirty all over.
  void mark_dirty(unsigned face, unsigned level, const D3DBOX *box);
  void mark_dirty(const Surface *level, const RECT *rect);  // a level's surface, from a lock or a copy
  const D3DBOX &dirty(unsigned face) const { return dirty_[face]; }
  void clean();
  // Whether the box lies within level `level` (one slice deep for surfaces).
  bool box_inside(unsigned level, const D3DBOX &box) const;

 protected:
  // The subclass's levels, face by face, each face's largest first.
  void set_images(std::vector<Image *> images, unsigned faces);
  // What a level's lock may hold: not a default-pool level unless dynamic.
  bool lockable() const { return pool_ != D3DPOOL_DEFAULT || (usage_ & D3DUSAGE_DYNAMIC); }

 private:
  D3DRESOURCETYPE type_;
  DWORD usage_;
  D3DFORMAT format_;
  D3DPOOL pool_;
  DWORD lod_ = 0;
  D3DTEXTUREFILTERTYPE autogen_filter_ = D3DTEXF_LINEAR;
  unsigned level_count_ = 0, faces_ = 1;
  std::vector<Image *> images_;
  D3DBOX dirty_[6] = {};
};

// The methods of IDirect3DResource9 and IDirect3DBaseTexture9, the same for
// the three kinds of texture.
template <class Interface>
class TextureObject : public WithPrivateData<Interface>, public BaseTexture {
 public:
  TextureObject(Device *device, D3DRESOURCETYPE type, DWORD usage, D3DFORMAT format, D3DPOOL pool)
      : BaseTexture(device, type, usage, format, pool) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
  ULONG STDMETHODCALLTYPE Release() override { return release(); }
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9 **ppDevice) override;
  DWORD STDMETHODCALLTYPE SetPriority(DWORD p) override {
    ApiGuard guard(api_lock());
    return priority_.set(pool(), p);
  }
  DWORD STDMETHODCALLTYPE GetPriority() override {
    ApiGuard guard(api_lock());
    return priority_.get(pool());
  }
  void STDMETHODCALLTYPE PreLoad() override {}
  D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override {
    ApiGuard guard(api_lock());
    return type();
  }
  DWORD STDMETHODCALLTYPE SetLOD(DWORD LODNew) override {
    ApiGuard guard(api_lock());
    return set_lod(LODNew);
  }
  DWORD STDMETHODCALLTYPE GetLOD() override {
    ApiGuard guard(api_lock());
    return lod();
  }
  DWORD STDMETHODCALLTYPE GetLevelCount() override {
    ApiGuard guard(api_lock());
    return level_count();
  }
  HRESULT STDMETHODCALLTYPE SetAutoGenFilterType(D3DTEXTUREFILTERTYPE FilterType) override {
    ApiGuard guard(api_lock());
    return set_autogen_filter(FilterType);
  }
  D3DTEXTUREFILTERTYPE STDMETHODCALLTYPE GetAutoGenFilterType() override {
    ApiGuard guard(api_lock());
    return autogen_filter();
  }
  // An automatic mipmap texture here has its one level (CheckDeviceFormat says
  // D3DOK_NOAUTOGEN), so there are no sublevels to make.
  void STDMETHODCALLTYPE GenerateMipSubLevels() override {}
  IDirect3DBaseTexture9 *base() override { return this; }
  ApiMutex *api_lock() const override { return Counted::api_lock(); }

 private:
  Priority priority_;
};

class Texture final : public TextureObject<IDirect3DTexture9> {
 public:
  Texture(Device *device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);
  ~Texture();

  HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT Level, D3DSURFACE_DESC *pDesc) override;
  HRESULT STDMETHODCALLTYPE GetSurfaceLevel(UINT Level, IDirect3DSurface9 **ppSurfaceLevel) override;
  HRESULT STDMETHODCALLTYPE LockRect(UINT Level, D3DLOCKED_RECT *pLockedRect, const RECT *pRect,
                                     DWORD Flags) override;
  HRESULT STDMETHODCALLTYPE UnlockRect(UINT Level) override;
  HRESULT STDMETHODCALLTYPE AddDirtyRect(const RECT *pDirtyRect) override;

  Surface *surface(unsigned i) { return levels_[i].get(); }

 private:
  std::vector<std::unique_ptr<Surface>> levels_;
};

// Six square faces in D3DCUBEMAP_FACES order, each with its levels.
class CubeTexture final : public TextureObject<IDirect3DCubeTexture9> {
 public:
  CubeTexture(Device *device, UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);
  ~CubeTexture();

  HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT Level, D3DSURFACE_DESC *pDesc) override;
  HRESULT STDMETHODCALLTYPE GetCubeMapSurface(D3DCUBEMAP_FACES FaceType, UINT Level,
                                              IDirect3DSurface9 **ppCubeMapSurface) override;
  HRESULT STDMETHODCALLTYPE LockRect(D3DCUBEMAP_FACES FaceType, UINT Level, D3DLOCKED_RECT *pLockedRect,
                                     const RECT *pRect, DWORD Flags) override;
  HRESULT STDMETHODCALLTYPE UnlockRect(D3DCUBEMAP_FACES FaceType, UINT Level) override;
  HRESULT STDMETHODCALLTYPE AddDirtyRect(D3DCUBEMAP_FACES FaceType, const RECT *pDirtyRect) override;

  Surface *surface(unsigned face, unsigned level) { return faces_[face * level_count() + level].get(); }

 private:
  Surface *find(D3DCUBEMAP_FACES face, UINT level, const char *what);  // null, said why, when out of range
  std::vector<std::unique_ptr<Surface>> faces_;
};

class VolumeTexture;

// A level of a volume texture: its slices, locked as a box. It shares its
// texture's count, as a texture's surfaces do.
class Volume final : public WithPrivateData<IDirect3DVolume9> {
 public:
  Volume(VolumeTexture *container, UINT width, UINT height, UINT depth, bool lockable);
  ~Volume();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9 **ppDevice) override;
  HRESULT STDMETHODCALLTYPE GetContainer(REFIID riid, void **ppContainer) override;
  HRESULT STDMETHODCALLTYPE GetDesc(D3DVOLUME_DESC *pDesc) override;
  HRESULT STDMETHODCALLTYPE LockBox(D3DLOCKED_BOX *pLockedVolume, const D3DBOX *pBox, DWORD Flags) override;
  HRESULT STDMETHODCALLTYPE UnlockBox() override;
  ApiMutex *api_lock() const override;  // its texture's

  Image &image() { return image_; }
  const Image &image() const { return image_; }

 private:
  VolumeTexture *container_;
  Image image_;
  bool lockable_;
  bool locked_ = false;
  DWORD lock_flags_ = 0;
  std::vector<uint8_t> narrow_;  // a locked format's texels of fewer than four bytes, as the application sees them
};

class VolumeTexture final : public TextureObject<IDirect3DVolumeTexture9> {
 public:
  VolumeTexture(Device *device, UINT width, UINT height, UINT depth, UINT levels, DWORD usage, D3DFORMAT format,
                D3DPOOL pool);
  ~VolumeTexture();

  HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT Level, D3DVOLUME_DESC *pDesc) override;
  HRESULT STDMETHODCALLTYPE GetVolumeLevel(UINT Level, IDirect3DVolume9 **ppVolumeLevel) override;
  HRESULT STDMETHODCALLTYPE LockBox(UINT Level, D3DLOCKED_BOX *pLockedVolume, const D3DBOX *pBox,
                                    DWORD Flags) override;
  HRESULT STDMETHODCALLTYPE UnlockBox(UINT Level) override;
  HRESULT STDMETHODCALLTYPE AddDirtyBox(const D3DBOX *pDirtyBox) override;

  Volume *volume(unsigned level) { return levels_[level].get(); }
  unsigned level_of(const Volume *v) const;

 private:
  std::vector<std::unique_ptr<Volume>> levels_;
};

// Vertex and index buffers: bytes with a lock.
template <class Interface, class Desc>
class Buffer final : public WithPrivateData<Interface>, public Counted {
 public:
  Buffer(Device *device, UINT length, DWORD usage, D3DFORMAT format, DWORD fvf, D3DPOOL pool);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
  ULONG STDMETHODCALLTYPE Release() override { return release(); }
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9 **ppDevice) override;
  DWORD STDMETHODCALLTYPE SetPriority(DWORD p) override {
    ApiGuard guard(api_lock());
    return priority_.set(pool(), p);
  }
  DWORD STDMETHODCALLTYPE GetPriority() override {
    ApiGuard guard(api_lock());
    return priority_.get(pool());
  }
  void STDMETHODCALLTYPE PreLoad() override {}
  D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override;
  HRESULT STDMETHODCALLTYPE Lock(UINT OffsetToLock, UINT SizeToLock, void **ppbData, DWORD Flags) override;
  HRESULT STDMETHODCALLTYPE Unlock() override;
  HRESULT STDMETHODCALLTYPE GetDesc(Desc *pDesc) override;
  ApiMutex *api_lock() const override { return Counted::api_lock(); }

  const uint8_t *data() const { return bytes_.data(); }
  uint8_t *bytes() { return bytes_.data(); }  // for the device's own writes (ProcessVertices)
  UINT size() const { return UINT(bytes_.size()); }
  D3DPOOL pool() const { return pool_; }
  D3DFORMAT format() const { return format_; }

 private:
  std::vector<uint8_t> bytes_;
  DWORD usage_;
  D3DFORMAT format_;
  DWORD fvf_;
  D3DPOOL pool_;
  Priority priority_;
  bool locked_ = false;
};

using VertexBuffer = Buffer<IDirect3DVertexBuffer9, D3DVERTEXBUFFER_DESC>;
using IndexBuffer = Buffer<IDirect3DIndexBuffer9, D3DINDEXBUFFER_DESC>;

// The objects behind the interfaces (all of ours are made by this device).
inline Surface *impl(IDirect3DSurface9 *s) { return static_cast<Surface *>(s); }
BaseTexture *impl(IDirect3DBaseTexture9 *t);  // by GetType
inline VertexBuffer *impl(IDirect3DVertexBuffer9 *b) { return static_cast<VertexBuffer *>(b); }
inline IndexBuffer *impl(IDirect3DIndexBuffer9 *b) { return static_cast<IndexBuffer *>(b); }

}  // namespace mg::d3d9

#endif
