// D3DX textures: creation by D3DX's size rules, and loading from image files with a
// box-filtered mip chain.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <new>

#include "d3dx9_internal.h"
#include "image.h"

namespace {

constexpr size_t kMaxFileBytes = 256u << 20;

UINT RoundUpToPowerOfTwo(UINT v) {
  UINT p = 1;
  while (p < v && p < 0x80000000u) p <<= 1;
  return p;
}

UINT FullChainLevels(UINT width, UINT height) {
  UINT levels = 1;
  while ((width | height) >> levels) levels++;
  return levels;
}

bool IsDefault(UINT v) { return v == 0 || v == D3DX_DEFAULT; }

// Width, height and levels as D3DX adjusts them: defaults, and the device's limits for
// anything that is not a render target.
void FitToDevice(IDirect3DDevice9 *device, DWORD usage, UINT *width, UINT *height, UINT *levels) {
  if (!(usage & D3DUSAGE_RENDERTARGET)) {
    D3DCAPS9 caps = {};
    if (SUCCEEDED(device->GetDeviceCaps(&caps))) {
      if ((caps.TextureCaps & D3DPTEXTURECAPS_POW2) && !(caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL)) {
        *width = RoundUpToPowerOfTwo(*width);
        *height = RoundUpToPowerOfTwo(*height);
      }
      if (caps.MaxTextureWidth && *width > caps.MaxTextureWidth) *width = caps.MaxTextureWidth;
      if (caps.MaxTextureHeight && *height > caps.MaxTextureHeight) *height = caps.MaxTextureHeight;
    }
  }
  const UINT full = FullChainLevels(*width, *height);
  if (IsDefault(*levels) || *levels > full) *levels = full;
}

bool ReadWholeFile(const char *name, std::vector<BYTE> *bytes, std::string *why) {
  // Models written on Windows name their textures with backslashes (".\\hull.png").
  std::string path(name);
  std::replace(path.begin(), path.end(), '\\', '/');
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) {
    *why = errno == ENOENT ? "file not found" : strerror(errno);
    return false;
  }
  struct stat info;
  if (fstat(fileno(f), &info) != 0 || !S_ISREG(info.st_mode)) {
    fclose(f);
    *why = "not a regular file";
    return false;
  }
  bool ok = fseek(f, 0, SEEK_END) == 0;
  long size = ok ? ftell(f) : -1;
  ok = ok && size >= 0 && fseek(f, 0, SEEK_SET) == 0;
  if (!ok) {
    *why = "cannot read the file";
  } else if ((size_t)size > kMaxFileBytes) {
    *why = "file larger than " + std::to_string(kMaxFileBytes >> 20) + " MB";
    ok = false;
  } else {
    bytes->resize((size_t)size);
    ok = fread(bytes->data(), 1, bytes->size(), f) == bytes->size();
    if (!ok) *why = "cannot read the file";
  }
  fclose(f);
  return ok;
}

// Writes `pixels` (width x height) into one locked level, dropping alpha for X8R8G8B8.
HRESULT WriteLevel(IDirect3DTexture9 *texture, UINT level, const D3DCOLOR *pixels, UINT width, UINT height,
                   bool opaque) {
  D3DLOCKED_RECT lr = {};
  HRESULT hr = texture->LockRect(level, &lr, nullptr, 0);
  if (FAILED(hr)) return hr;
  for (UINT y = 0; y < height; y++) {
    D3DCOLOR *row = reinterpret_cast<D3DCOLOR *>(static_cast<BYTE *>(lr.pBits) + (size_t)y * lr.Pitch);
    const D3DCOLOR *src = pixels + (size_t)y * width;
    if (opaque)
      for (UINT x = 0; x < width; x++) row[x] = src[x] | 0xff000000u;
    else
      memcpy(row, src, (size_t)width * sizeof(D3DCOLOR));
  }
  return texture->UnlockRect(level);
}

// Makes the texture from a decoded image; `name` is only for the report.
HRESULT TextureFromImage(IDirect3DDevice9 *device, const Image &image, UINT width, UINT height, UINT mipLevels,
                         DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD filter, DWORD mipFilter,
                         D3DCOLOR colorKey, IDirect3DTexture9 **out, const char *name) {
  if (IsDefault(width)) width = RoundUpToPowerOfTwo(image.width);
  else if (width == D3DX_DEFAULT_NONPOW2 || width == D3DX_FROM_FILE) width = image.width;
  if (IsDefault(height)) height = RoundUpToPowerOfTwo(image.height);
  else if (height == D3DX_DEFAULT_NONPOW2 || height == D3DX_FROM_FILE) height = image.height;
  if (mipLevels == D3DX_FROM_FILE) mipLevels = image.info.MipLevels ? image.info.MipLevels : 1;
  FitToDevice(device, usage, &width, &height, &mipLevels);
  // The texture holds 32-bit ARGB: with alpha when the file has it or a colour key makes it.
  const bool alpha = image.hasAlpha || colorKey != 0;
  if (format != D3DFMT_A8R8G8B8 && format != D3DFMT_X8R8G8B8) format = alpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
  if (IsDefault(filter)) filter = D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER;
  if (IsDefault(mipFilter)) mipFilter = D3DX_FILTER_BOX;

  Image keyed;
  const Image *source = &image;
  if (colorKey != 0) {
    keyed = image;
    for (D3DCOLOR &c : keyed.pixels)
      if (c == colorKey) c = 0;
    source = &keyed;
  }
  // At the file's own size the decoded pixels are level 0 as they stand: no copy.
  Image resized;
  const Image *top = source;
  if (width != source->width || height != source->height) {
    ResampleImage(*source, width, height, filter, &resized);
    top = &resized;
  }

  IDirect3DTexture9 *texture = nullptr;
  HRESULT hr = device->CreateTexture(width, height, mipLevels, usage, format, pool, &texture, nullptr);
  if (FAILED(hr)) {
    D3dxReport("texture '%s': the device could not make a %ux%u texture (0x%08x)", name, width, height, (unsigned)hr);
    return hr;
  }
  const bool opaque = format == D3DFMT_X8R8G8B8;
  const UINT levels = texture->GetLevelCount();
  hr = WriteLevel(texture, 0, top->pixels.data(), width, height, opaque);
  if (SUCCEEDED(hr) && levels > 1 && (mipFilter & 0xffff) != D3DX_FILTER_NONE) {
    std::vector<D3DCOLOR> level, next;
    const D3DCOLOR *above = top->pixels.data();
    UINT w = width, h = height;
    for (UINT i = 1; i < levels && SUCCEEDED(hr); i++) {
      next.resize((size_t)std::max(1u, w / 2) * std::max(1u, h / 2));
      BoxDownsample(above, w, h, next.data());
      w = std::max(1u, w / 2);
      h = std::max(1u, h / 2);
      level.swap(next);
      above = level.data();
      hr = WriteLevel(texture, i, above, w, h, opaque);
    }
  }
  if (FAILED(hr)) {
    D3dxReport("texture '%s': cannot write the texture (0x%08x)", name, (unsigned)hr);
    texture->Release();
    return hr;
  }
  *out = texture;
  return D3D_OK;
}

HRESULT FromMemoryEx(IDirect3DDevice9 *device, const BYTE *data, size_t size, UINT width, UINT height,
                     UINT mipLevels, DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD filter, DWORD mipFilter,
                     D3DCOLOR colorKey, D3DXIMAGE_INFO *srcInfo, IDirect3DTexture9 **texture, const char *name) {
  Image image;
  std::string why;
  try {
    if (!DecodeImage(data, size, &image, &why)) {
      D3dxReport("texture '%s': %s", name, why.c_str());
      return D3DXERR_INVALIDDATA;
    }
    if (srcInfo) *srcInfo = image.info;
    return TextureFromImage(device, image, width, height, mipLevels, usage, format, pool, filter, mipFilter, colorKey,
                            texture, name);
  } catch (const std::bad_alloc &) {
    D3dxReport("texture '%s': out of memory", name);
    return E_OUTOFMEMORY;
  }
}

}  // namespace

HRESULT WINAPI D3DXCreateTexture(LPDIRECT3DDEVICE9 device, UINT width, UINT height, UINT mipLevels, DWORD usage,
                                 D3DFORMAT format, D3DPOOL pool, LPDIRECT3DTEXTURE9 *texture) {
  if (!device || !texture) {
    D3dxReport("texture: invalid call (no device or no output)");
    return D3DERR_INVALIDCALL;
  }
  *texture = nullptr;
  if (IsDefault(width)) width = 256;
  if (IsDefault(height)) height = 256;
  if (format == D3DFMT_UNKNOWN) format = D3DFMT_A8R8G8B8;
  FitToDevice(device, usage, &width, &height, &mipLevels);
  HRESULT hr = device->CreateTexture(width, height, mipLevels, usage, format, pool, texture, nullptr);
  if (FAILED(hr)) D3dxReport("texture: the device could not make a %ux%u texture (0x%08x)", width, height, (unsigned)hr);
  return hr;
}

// One side of a cube or volume texture as D3DX fits it to the device.
static UINT FitSide(UINT side, UINT fallback, bool pow2, UINT limit) {
  if (IsDefault(side)) side = fallback;
  if (pow2) side = RoundUpToPowerOfTwo(side);
  return limit && side > limit ? limit : side;
}

HRESULT WINAPI D3DXCreateCubeTexture(LPDIRECT3DDEVICE9 device, UINT size, UINT mipLevels, DWORD usage,
                                     D3DFORMAT format, D3DPOOL pool, LPDIRECT3DCUBETEXTURE9 *texture) {
  if (!device || !texture) {
    D3dxReport("cube texture: invalid call (no device or no output)");
    return D3DERR_INVALIDCALL;
  }
  *texture = nullptr;
  D3DCAPS9 caps = {};
  device->GetDeviceCaps(&caps);
  size = FitSide(size, 256, caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP_POW2, caps.MaxTextureWidth);
  if (IsDefault(mipLevels) || mipLevels > FullChainLevels(size, size)) mipLevels = FullChainLevels(size, size);
  if (format == D3DFMT_UNKNOWN) format = D3DFMT_A8R8G8B8;
  HRESULT hr = device->CreateCubeTexture(size, mipLevels, usage, format, pool, texture, nullptr);
  if (FAILED(hr)) D3dxReport("cube texture: the device could not make one of %u texels a side (0x%08x)", size, (unsigned)hr);
  return hr;
}

HRESULT WINAPI D3DXCreateVolumeTexture(LPDIRECT3DDEVICE9 device, UINT width, UINT height, UINT depth,
                                       UINT mipLevels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                       LPDIRECT3DVOLUMETEXTURE9 *texture) {
  if (!device || !texture) {
    D3dxReport("volume texture: invalid call (no device or no output)");
    return D3DERR_INVALIDCALL;
  }
  *texture = nullptr;
  D3DCAPS9 caps = {};
  device->GetDeviceCaps(&caps);
  const bool pow2 = caps.TextureCaps & D3DPTEXTURECAPS_VOLUMEMAP_POW2;
  width = FitSide(width, 256, pow2, caps.MaxVolumeExtent);
  height = FitSide(height, 256, pow2, caps.MaxVolumeExtent);
  depth = FitSide(depth, 1, pow2, caps.MaxVolumeExtent);
  const UINT full = FullChainLevels(std::max({width, height, depth}), 1);
  if (IsDefault(mipLevels) || mipLevels > full) mipLevels = full;
  if (format == D3DFMT_UNKNOWN) format = D3DFMT_A8R8G8B8;
  HRESULT hr = device->CreateVolumeTexture(width, height, depth, mipLevels, usage, format, pool, texture, nullptr);
  if (FAILED(hr))
    D3dxReport("volume texture: the device could not make a %ux%ux%u one (0x%08x)", width, height, depth, (unsigned)hr);
  return hr;
}

HRESULT WINAPI D3DXCreateTextureFromFileExA(LPDIRECT3DDEVICE9 device, LPCSTR srcFile, UINT width, UINT height,
                                            UINT mipLevels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                            DWORD filter, DWORD mipFilter, D3DCOLOR colorKey,
                                            D3DXIMAGE_INFO *srcInfo, PALETTEENTRY *palette,
                                            LPDIRECT3DTEXTURE9 *texture) {
  if (!device || !srcFile || !texture) {
    D3dxReport("texture: invalid call (no device, file name or output)");
    return D3DERR_INVALIDCALL;
  }
  *texture = nullptr;
  std::vector<BYTE> bytes;
  std::string why;
  if (!ReadWholeFile(srcFile, &bytes, &why)) {
    D3dxReport("texture '%s': %s", srcFile, why.c_str());
    return D3DXERR_INVALIDDATA;
  }
  return FromMemoryEx(device, bytes.data(), bytes.size(), width, height, mipLevels, usage, format, pool, filter,
                      mipFilter, colorKey, srcInfo, texture, srcFile);
}

HRESULT WINAPI D3DXCreateTextureFromFileA(LPDIRECT3DDEVICE9 device, LPCSTR srcFile, LPDIRECT3DTEXTURE9 *texture) {
  return D3DXCreateTextureFromFileExA(device, srcFile, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN,
                                      D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, texture);
}

HRESULT WINAPI D3DXCreateTextureFromFileInMemoryEx(LPDIRECT3DDEVICE9 device, LPCVOID srcData, UINT srcDataSize,
                                                   UINT width, UINT height, UINT mipLevels, DWORD usage,
                                                   D3DFORMAT format, D3DPOOL pool, DWORD filter, DWORD mipFilter,
                                                   D3DCOLOR colorKey, D3DXIMAGE_INFO *srcInfo, PALETTEENTRY *palette,
                                                   LPDIRECT3DTEXTURE9 *texture) {
  if (!device || !srcData || !texture) {
    D3dxReport("texture: invalid call (no device, data or output)");
    return D3DERR_INVALIDCALL;
  }
  *texture = nullptr;
  return FromMemoryEx(device, static_cast<const BYTE *>(srcData), srcDataSize, width, height, mipLevels, usage,
                      format, pool, filter, mipFilter, colorKey, srcInfo, texture, "(memory)");
}

HRESULT WINAPI D3DXCreateTextureFromFileInMemory(LPDIRECT3DDEVICE9 device, LPCVOID srcData, UINT srcDataSize,
                                                 LPDIRECT3DTEXTURE9 *texture) {
  return D3DXCreateTextureFromFileInMemoryEx(device, srcData, srcDataSize, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                             D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr,
                                             nullptr, texture);
}

HRESULT WINAPI D3DXGetImageInfoFromFileA(LPCSTR srcFile, D3DXIMAGE_INFO *srcInfo) {
  if (!srcFile || !srcInfo) return D3DERR_INVALIDCALL;
  std::vector<BYTE> bytes;
  std::string why;
  Image image;
  try {
    if (!ReadWholeFile(srcFile, &bytes, &why) || !DecodeImage(bytes.data(), bytes.size(), &image, &why)) {
      D3dxReport("image '%s': %s", srcFile, why.c_str());
      return D3DXERR_INVALIDDATA;
    }
  } catch (const std::bad_alloc &) {
    D3dxReport("image '%s': out of memory", srcFile);
    return E_OUTOFMEMORY;
  }
  *srcInfo = image.info;
  return D3D_OK;
}
