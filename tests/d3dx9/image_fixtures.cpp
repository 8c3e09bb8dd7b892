/*
 * Builds PNG, JPEG and DDS files as byte vectors. The PNG and JPEG makers unpack 0xAARRGGBB values
 * into interleaved bytes, then collect what stb_image_write emits through a callback. The DDS
 * maker writes its header field by field and checks none of it, so a spec can describe a broken
 * file.
 */
#include "image_fixtures.h"

#include <stdio.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {
void Append(std::vector<BYTE> *out, const void *data, int size) {
  const BYTE *p = static_cast<const BYTE *>(data);
  out->insert(out->end(), p, p + size);
}
// Least significant byte first, as DDS stores its fields: 0x1007 becomes 07 10 00 00.
void Put32(std::vector<BYTE> *out, DWORD v) {
  for (int i = 0; i < 4; i++) out->push_back((BYTE)(v >> (8 * i)));
}
}  // namespace

// 0xAARRGGBB pixels as the R, G, B (and A) bytes that stb_image_write takes.
static std::vector<BYTE> Channels(const std::vector<DWORD> &argb, bool alpha) {
  std::vector<BYTE> raw;
  for (DWORD c : argb) {
    raw.push_back((BYTE)(c >> 16));
    raw.push_back((BYTE)(c >> 8));
    raw.push_back((BYTE)c);
    if (alpha) raw.push_back((BYTE)(c >> 24));
  }
  return raw;
}

std::vector<BYTE> MakePng(int width, int height, const std::vector<DWORD> &argb, bool alpha) {
  const int channels = alpha ? 4 : 3;
  const std::vector<BYTE> raw = Channels(argb, alpha);
  std::vector<BYTE> png;
  // The lambda captures nothing, so it converts to the plain function pointer stb takes; the
  // output vector travels through ctx instead.
  stbi_write_png_to_func([](void *ctx, void *data, int size) { Append(static_cast<std::vector<BYTE> *>(ctx), data, size); },
                         &png, width, height, channels, raw.data(), width * channels);
  return png;
}

std::vector<BYTE> MakeJpeg(int width, int height, const std::vector<DWORD> &rgb) {
  const std::vector<BYTE> raw = Channels(rgb, false);
  std::vector<BYTE> jpeg;
  stbi_write_jpg_to_func([](void *ctx, void *data, int size) { Append(static_cast<std::vector<BYTE> *>(ctx), data, size); },
                         &jpeg, width, height, 3, raw.data(), 90);
  return jpeg;
}

std::vector<BYTE> MakeDds(const DdsSpec &s, const std::vector<BYTE> &data) {
  std::vector<BYTE> out = {'D', 'D', 'S', ' '};
  Put32(&out, s.headerSize);
  Put32(&out, 0x1007);  // caps, height, width, pixel format
  Put32(&out, s.height);
  Put32(&out, s.width);
  Put32(&out, 0);
  Put32(&out, 0);
  Put32(&out, s.mipCount);
  // These 44 bytes follow the magic and seven fields (32 bytes), which puts pfSize at offset 76.
  for (int i = 0; i < 11; i++) Put32(&out, 0);
  Put32(&out, s.pfSize);
  Put32(&out, s.pfFlags);
  Put32(&out, s.fourCC);
  Put32(&out, s.bitCount);
  Put32(&out, s.rMask);
  Put32(&out, s.gMask);
  Put32(&out, s.bMask);
  Put32(&out, s.aMask);
  Put32(&out, 0x1000);  // caps: texture
  Put32(&out, s.caps2);
  for (int i = 0; i < 3; i++) Put32(&out, 0);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

void WriteFile(const std::string &path, const std::vector<BYTE> &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return;
  // data() of an empty vector may be null, so an empty file is created without calling fwrite.
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}
