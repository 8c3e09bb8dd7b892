// D3DX 9 textures: creation and loading from image files (BMP, PNG, JPEG, TGA, ... and DDS).
#ifndef MESHGLOW_D3DX9TEX_H
#define MESHGLOW_D3DX9TEX_H

#include <d3d9.h>

// The palette entry of <wingdi.h>; declared here too so that this header stands alone.
struct tagPALETTEENTRY;
typedef struct tagPALETTEENTRY PALETTEENTRY;

// Filters: exactly one of the first five, optionally or-ed with the flags after them.
#define D3DX_FILTER_NONE (1 << 0)
#define D3DX_FILTER_POINT (2 << 0)
#define D3DX_FILTER_LINEAR (3 << 0)
#define D3DX_FILTER_TRIANGLE (4 << 0)
#define D3DX_FILTER_BOX (5 << 0)
#define D3DX_FILTER_MIRROR_U (1 << 16)
#define D3DX_FILTER_MIRROR_V (2 << 16)
#define D3DX_FILTER_MIRROR_W (4 << 16)
#define D3DX_FILTER_MIRROR (7 << 16)
#define D3DX_FILTER_DITHER (1 << 19)
#define D3DX_FILTER_DITHER_DIFFUSION (2 << 19)
#define D3DX_FILTER_SRGB_IN (1 << 21)
#define D3DX_FILTER_SRGB_OUT (2 << 21)
#define D3DX_FILTER_SRGB (3 << 21)

typedef enum _D3DXIMAGE_FILEFORMAT {
  D3DXIFF_BMP = 0,
  D3DXIFF_JPG = 1,
  D3DXIFF_TGA = 2,
  D3DXIFF_PNG = 3,
  D3DXIFF_DDS = 4,
  D3DXIFF_PPM = 5,
  D3DXIFF_DIB = 6,
  D3DXIFF_HDR = 7,
  D3DXIFF_PFM = 8,
  D3DXIFF_FORCE_DWORD = 0x7fffffff,
} D3DXIMAGE_FILEFORMAT;

// What an image file holds.
typedef struct _D3DXIMAGE_INFO {
  UINT Width;
  UINT Height;
  UINT Depth;
  UINT MipLevels;
  D3DFORMAT Format;
  D3DRESOURCETYPE ResourceType;
  D3DXIMAGE_FILEFORMAT ImageFileFormat;
} D3DXIMAGE_INFO;

// A texture of the given size. Sizes of 0 or D3DX_DEFAULT become 256 and mipLevels of 0
// or D3DX_DEFAULT a full chain; a render target keeps its size exactly, any other texture
// is fitted to the device (powers of two where it needs them, its largest size).
HRESULT WINAPI D3DXCreateTexture(LPDIRECT3DDEVICE9 device, UINT width, UINT height, UINT mipLevels,
                                 DWORD usage, D3DFORMAT format, D3DPOOL pool, LPDIRECT3DTEXTURE9 *texture);

// A cube map of `size` texels a side, or a volume texture. Sizes of 0 or
// D3DX_DEFAULT become 256 (a volume's depth 1) and mipLevels of 0 or
// D3DX_DEFAULT a full chain; sides are rounded up to powers of two where the
// device's caps ask for them (CUBEMAP_POW2, VOLUMEMAP_POW2) and kept within its
// largest (MaxTextureWidth, MaxVolumeExtent); D3DFMT_UNKNOWN is A8R8G8B8.
HRESULT WINAPI D3DXCreateCubeTexture(LPDIRECT3DDEVICE9 device, UINT size, UINT mipLevels, DWORD usage,
                                     D3DFORMAT format, D3DPOOL pool, LPDIRECT3DCUBETEXTURE9 *texture);
HRESULT WINAPI D3DXCreateVolumeTexture(LPDIRECT3DDEVICE9 device, UINT width, UINT height, UINT depth,
                                       UINT mipLevels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                       LPDIRECT3DVOLUMETEXTURE9 *texture);

// The file's image, its size rounded up to powers of two, with a full box-filtered mip
// chain, D3DFMT_A8R8G8B8 (X8R8G8B8 when the file has no alpha), in D3DPOOL_MANAGED.
HRESULT WINAPI D3DXCreateTextureFromFileA(LPDIRECT3DDEVICE9 device, LPCSTR srcFile,
                                          LPDIRECT3DTEXTURE9 *texture);
#define D3DXCreateTextureFromFile D3DXCreateTextureFromFileA

// The same with every choice given; 0 / D3DX_DEFAULT / D3DFMT_UNKNOWN pick the defaults
// above, D3DX_DEFAULT_NONPOW2 and D3DX_FROM_FILE keep the file's size. A non-zero
// colorKey turns texels of that colour (alpha included) into transparent black.
HRESULT WINAPI D3DXCreateTextureFromFileExA(LPDIRECT3DDEVICE9 device, LPCSTR srcFile, UINT width,
                                            UINT height, UINT mipLevels, DWORD usage, D3DFORMAT format,
                                            D3DPOOL pool, DWORD filter, DWORD mipFilter, D3DCOLOR colorKey,
                                            D3DXIMAGE_INFO *srcInfo, PALETTEENTRY *palette,
                                            LPDIRECT3DTEXTURE9 *texture);
#define D3DXCreateTextureFromFileEx D3DXCreateTextureFromFileExA

// The same from an image file's bytes in memory.
HRESULT WINAPI D3DXCreateTextureFromFileInMemory(LPDIRECT3DDEVICE9 device, LPCVOID srcData, UINT srcDataSize,
                                                 LPDIRECT3DTEXTURE9 *texture);
HRESULT WINAPI D3DXCreateTextureFromFileInMemoryEx(LPDIRECT3DDEVICE9 device, LPCVOID srcData,
                                                   UINT srcDataSize, UINT width, UINT height, UINT mipLevels,
                                                   DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD filter,
                                                   DWORD mipFilter, D3DCOLOR colorKey, D3DXIMAGE_INFO *srcInfo,
                                                   PALETTEENTRY *palette, LPDIRECT3DTEXTURE9 *texture);

// What an image file holds, without making a texture.
HRESULT WINAPI D3DXGetImageInfoFromFileA(LPCSTR srcFile, D3DXIMAGE_INFO *srcInfo);
#define D3DXGetImageInfoFromFile D3DXGetImageInfoFromFileA

#endif
