// Image files decoded to 32-bit ARGB pixels, and the filters that size them and make
// their mip levels. Pure code over memory: no device, no files.
#ifndef MESHGLOW_D3DX9_IMAGE_H
#define MESHGLOW_D3DX9_IMAGE_H

#include <d3dx9.h>

#include <string>
#include <vector>

// Largest width or height accepted from a file.
constexpr UINT kMaxImageSide = 8192;
// Largest number of pixels, so that a decoder's working memory stays bounded (stb_image
// decodes HDR files to 16 bytes a pixel).
constexpr uint64_t kMaxImagePixels = 1u << 24;

struct Image {
  UINT width = 0, height = 0;
  std::vector<D3DCOLOR> pixels;  // 0xAARRGGBB, row by row, top row first
  bool hasAlpha = false;         // the file stores an alpha channel
  D3DXIMAGE_INFO info = {};      // what the file holds, as D3DX reports it
};

// Decodes DDS (uncompressed 16/24/32-bit and DXT1..5) with our own reader and every other
// format through stb_image. On failure returns false and one short reason in *why
// (with a byte offset where there is one); *image is then left empty. Images wider or
// higher than maxSide are refused before their pixels are allocated.
bool DecodeImage(const BYTE *data, size_t size, Image *image, std::string *why, UINT maxSide = kMaxImageSide);

// The DDS half of DecodeImage, for data that starts with "DDS ".
bool DecodeDds(const BYTE *data, size_t size, Image *image, std::string *why, UINT maxSide = kMaxImageSide);

// `from` resized to width x height: D3DX_FILTER_NONE copies (outside is transparent black),
// POINT takes the nearest texel, every other filter averages the covered area.
void ResampleImage(const Image &from, UINT width, UINT height, DWORD filter, Image *to);

// The next mip level, half the size (at least 1), each texel the average of the 2x2
// (or 2x1 / 1x2 at an edge of size 1) box above it.
void BoxDownsample(const D3DCOLOR *from, UINT width, UINT height, D3DCOLOR *to);

#endif
