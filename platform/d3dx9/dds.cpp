// DDS files: a 128-byte header, then level 0 (and maybe more, ignored here) of an
// uncompressed RGB(A) or a DXT1/2/3/4/5 compressed surface. Every read is bounded.
#include <string.h>

#include <string>

#include "image.h"

namespace {

constexpr size_t kHeaderBytes = 128;  // "DDS " + DDS_HEADER (124)

// Pixel format flags and surface caps of the header.
constexpr DWORD kPfAlphaPixels = 0x1, kPfFourCC = 0x4, kPfRgb = 0x40, kPfLuminance = 0x20000;
constexpr DWORD kCaps2Cubemap = 0x200, kCaps2Volume = 0x200000;

DWORD Read32(const BYTE *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((DWORD)p[3] << 24); }

std::string At(const char *what, size_t offset) { return std::string(what) + " at byte offset " + std::to_string(offset); }

// A channel of `mask` scaled to 8 bits (0 when the mask is empty).
struct Channel {
  DWORD mask = 0;
  int shift = 0;
  DWORD max = 0;
  explicit Channel(DWORD m) : mask(m) {
    if (!m) return;
    while (!((m >> shift) & 1)) shift++;
    max = m >> shift;
  }
  DWORD Get(DWORD v) const { return max ? (((v & mask) >> shift) * 255 + max / 2) / max : 0; }
};

D3DCOLOR Expand565(WORD c) {
  DWORD r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  return 0xff000000u | (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
}

D3DCOLOR Mix(D3DCOLOR a, D3DCOLOR b, DWORD wa, DWORD wb) {
  DWORD out = 0xff000000u;
  for (int s = 0; s < 24; s += 8) out |= ((((a >> s) & 255) * wa + ((b >> s) & 255) * wb) / (wa + wb)) << s;
  return out;
}

// The 16 colours of a DXT colour block; `threeColour` allows DXT1's transparent mode.
void DecodeColourBlock(const BYTE *b, bool threeColour, D3DCOLOR out[16]) {
  const WORD c0 = b[0] | (b[1] << 8), c1 = b[2] | (b[3] << 8);
  D3DCOLOR palette[4] = {Expand565(c0), Expand565(c1), 0, 0};
  if (c0 > c1 || !threeColour) {
    palette[2] = Mix(palette[0], palette[1], 2, 1);
    palette[3] = Mix(palette[0], palette[1], 1, 2);
  } else {
    palette[2] = Mix(palette[0], palette[1], 1, 1);
    palette[3] = 0;  // transparent black
  }
  const DWORD bits = Read32(b + 4);
  for (int i = 0; i < 16; i++) out[i] = palette[(bits >> (2 * i)) & 3];
}

void DecodeExplicitAlpha(const BYTE *b, D3DCOLOR px[16]) {  // DXT2/3: 4 bits per texel
  for (int i = 0; i < 16; i++) {
    DWORD a = (b[i / 2] >> (4 * (i & 1))) & 15;
    px[i] = (px[i] & 0xffffffu) | ((a * 17) << 24);
  }
}

void DecodeInterpolatedAlpha(const BYTE *b, D3DCOLOR px[16]) {  // DXT4/5: 3-bit indices into 8 values
  const DWORD a0 = b[0], a1 = b[1];
  DWORD palette[8] = {a0, a1};
  if (a0 > a1) {
    for (int i = 1; i < 7; i++) palette[i + 1] = ((7 - i) * a0 + i * a1) / 7;
  } else {
    for (int i = 1; i < 5; i++) palette[i + 1] = ((5 - i) * a0 + i * a1) / 5;
    palette[6] = 0;
    palette[7] = 255;
  }
  uint64_t bits = 0;
  for (int i = 0; i < 6; i++) bits |= (uint64_t)b[2 + i] << (8 * i);
  for (int i = 0; i < 16; i++) px[i] = (px[i] & 0xffffffu) | (palette[(bits >> (3 * i)) & 7] << 24);
}

}  // namespace

bool DecodeDds(const BYTE *data, size_t size, Image *image, std::string *why, UINT maxSide) {
  *image = Image();
  if (size < kHeaderBytes) {
    *why = "truncated DDS header: " + std::to_string(size) + " of 128 bytes";
    return false;
  }
  if (memcmp(data, "DDS ", 4) != 0) {
    *why = At("not a DDS file: no \"DDS \" magic", 0);
    return false;
  }
  const BYTE *h = data + 4;
  if (Read32(h) != 124) {
    *why = At("bad DDS header size", 4);
    return false;
  }
  const DWORD height = Read32(h + 8), width = Read32(h + 12), mipCount = Read32(h + 24);
  const BYTE *pf = h + 72;
  if (Read32(pf) != 32) {
    *why = At("bad DDS pixel format size", 76);
    return false;
  }
  const DWORD pfFlags = Read32(pf + 4), fourCC = Read32(pf + 8), bitCount = Read32(pf + 12);
  const DWORD caps2 = Read32(h + 108);
  if (width == 0 || height == 0 || width > maxSide || height > maxSide) {
    *why = At(("DDS size " + std::to_string(width) + "x" + std::to_string(height) + " out of range 1.." +
               std::to_string(maxSide)).c_str(), 12);
    return false;
  }
  if (caps2 & (kCaps2Cubemap | kCaps2Volume)) {
    *why = At("DDS cube maps and volumes are not 2D textures", 112);
    return false;
  }

  UINT fullChain = 1;
  while ((width | height) >> fullChain) fullChain++;
  const UINT levels = mipCount == 0 ? 1 : mipCount < fullChain ? mipCount : fullChain;
  D3DXIMAGE_INFO info = {width, height, 1, levels, D3DFMT_UNKNOWN, D3DRTYPE_TEXTURE, D3DXIFF_DDS};
  const size_t pixels = (size_t)width * height;
  const BYTE *body = data + kHeaderBytes;
  const size_t available = size - kHeaderBytes;

  if (pfFlags & kPfFourCC) {
    int kind = 0;  // 1: DXT1, 3: DXT2/3, 5: DXT4/5
    if (fourCC == MAKEFOURCC('D', 'X', 'T', '1')) kind = 1;
    else if (fourCC == MAKEFOURCC('D', 'X', 'T', '2') || fourCC == MAKEFOURCC('D', 'X', 'T', '3')) kind = 3;
    else if (fourCC == MAKEFOURCC('D', 'X', 'T', '4') || fourCC == MAKEFOURCC('D', 'X', 'T', '5')) kind = 5;
    if (!kind) {
      char cc[5] = {(char)(fourCC & 255), (char)((fourCC >> 8) & 255), (char)((fourCC >> 16) & 255),
                    (char)(fourCC >> 24), 0};
      for (char &c : cc)
        if (c && (c < 32 || c > 126)) c = '?';
      *why = At(("unsupported DDS compression '" + std::string(cc) + "'").c_str(), 84);
      return false;
    }
    const size_t bw = (width + 3) / 4, bh = (height + 3) / 4, blockBytes = kind == 1 ? 8 : 16;
    const size_t need = bw * bh * blockBytes;
    if (available < need) {
      *why = At(("truncated DDS data: " + std::to_string(need) + " bytes needed, " + std::to_string(available) +
                 " present").c_str(), kHeaderBytes);
      return false;
    }
    info.Format = (D3DFORMAT)fourCC;
    image->pixels.resize(pixels);
    bool anyTransparent = false;
    for (size_t by = 0; by < bh; by++)
      for (size_t bx = 0; bx < bw; bx++) {
        const BYTE *block = body + (by * bw + bx) * blockBytes;
        D3DCOLOR px[16];
        DecodeColourBlock(block + (kind == 1 ? 0 : 8), kind == 1, px);
        if (kind == 3) DecodeExplicitAlpha(block, px);
        if (kind == 5) DecodeInterpolatedAlpha(block, px);
        for (int i = 0; i < 16; i++) {
          const size_t x = bx * 4 + (i & 3), y = by * 4 + i / 4;
          if (x >= width || y >= height) continue;
          image->pixels[y * width + x] = px[i];
          anyTransparent |= (px[i] >> 24) != 255;
        }
      }
    image->hasAlpha = kind != 1 || anyTransparent;
  } else if (pfFlags & (kPfRgb | kPfLuminance | kPfAlphaPixels)) {
    if (bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32) {
      *why = At(("unsupported DDS bit count " + std::to_string(bitCount)).c_str(), 88);
      return false;
    }
    const size_t bytesPerPixel = bitCount / 8, rowBytes = width * bytesPerPixel;
    const size_t need = rowBytes * height;
    if (available < need) {
      *why = At(("truncated DDS data: " + std::to_string(need) + " bytes needed, " + std::to_string(available) +
                 " present").c_str(), kHeaderBytes);
      return false;
    }
    const DWORD rMask = Read32(pf + 16), gMask = Read32(pf + 20), bMask = Read32(pf + 24);
    const DWORD aMask = (pfFlags & kPfAlphaPixels) ? Read32(pf + 28) : 0;
    const Channel r(rMask), g((pfFlags & kPfLuminance) ? rMask : gMask), b((pfFlags & kPfLuminance) ? rMask : bMask),
        a(aMask);
    image->hasAlpha = aMask != 0;
    info.Format = bitCount == 32 ? (aMask ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8)
                  : bitCount == 24 ? D3DFMT_R8G8B8
                                   : D3DFMT_UNKNOWN;
    image->pixels.resize(pixels);
    for (size_t y = 0; y < height; y++)
      for (size_t x = 0; x < width; x++) {
        const BYTE *p = body + y * rowBytes + x * bytesPerPixel;
        DWORD v = 0;
        for (size_t k = 0; k < bytesPerPixel; k++) v |= (DWORD)p[k] << (8 * k);
        image->pixels[y * width + x] =
            ((aMask ? a.Get(v) : 255) << 24) | (r.Get(v) << 16) | (g.Get(v) << 8) | b.Get(v);
      }
  } else {
    *why = At("DDS pixel format is neither RGB nor DXT", 80);
    return false;
  }
  image->width = width;
  image->height = height;
  image->info = info;
  return true;
}
