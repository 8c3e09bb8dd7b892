// Small image files made in memory for the texture tests: PNGs through stb_image_write
// and DDS files byte by byte.
#ifndef MESHGLOW_TESTS_D3DX9_IMAGE_FIXTURES_H
#define MESHGLOW_TESTS_D3DX9_IMAGE_FIXTURES_H

#include <windows.h>

#include <string>
#include <vector>

// A PNG of width x height ARGB pixels (0xAARRGGBB); `alpha` false writes RGB only.
std::vector<BYTE> MakePng(int width, int height, const std::vector<DWORD> &argb, bool alpha);

// A baseline JPEG of width x height RGB pixels, quality 90.
std::vector<BYTE> MakeJpeg(int width, int height, const std::vector<DWORD> &rgb);

// The 128-byte DDS header and the pixel data after it.
struct DdsSpec {
  DWORD width = 4, height = 4, mipCount = 1, caps2 = 0;
  DWORD pfFlags = 0x4, fourCC = 0, bitCount = 0, rMask = 0, gMask = 0, bMask = 0, aMask = 0;
  DWORD headerSize = 124, pfSize = 32;
};
std::vector<BYTE> MakeDds(const DdsSpec &layout, const std::vector<BYTE> &data);

void WriteFile(const std::string &path, const std::vector<BYTE> &bytes);

#endif
