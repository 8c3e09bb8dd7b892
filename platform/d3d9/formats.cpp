#include "formats.h"

#include <cmath>
#include <cstring>

#include "resources.h"

namespace mg::d3d9 {

namespace {

constexpr Field none{0, 0};
constexpr Field f(uint8_t shift, uint8_t bits) { return {shift, bits}; }

// Fields from the lowest bit; Direct3D names a format's channels from the highest.
constexpr FormatInfo kFormats[] = {
    {D3DFMT_A8R8G8B8, 4, Coding::unorm, f(16, 8), f(8, 8), f(0, 8), f(24, 8), none, 1},
    {D3DFMT_X8R8G8B8, 4, Coding::unorm, f(16, 8), f(8, 8), f(0, 8), none, none, 1},
    {D3DFMT_A8B8G8R8, 4, Coding::unorm, f(0, 8), f(8, 8), f(16, 8), f(24, 8), none, 1},
    {D3DFMT_X8B8G8R8, 4, Coding::unorm, f(0, 8), f(8, 8), f(16, 8), none, none, 1},
    {D3DFMT_R5G6B5, 2, Coding::unorm, f(11, 5), f(5, 6), f(0, 5), none, none, 1},
    {D3DFMT_X1R5G5B5, 2, Coding::unorm, f(10, 5), f(5, 5), f(0, 5), none, none, 1},
    {D3DFMT_A1R5G5B5, 2, Coding::unorm, f(10, 5), f(5, 5), f(0, 5), f(15, 1), none, 1},
    {D3DFMT_A4R4G4B4, 2, Coding::unorm, f(8, 4), f(4, 4), f(0, 4), f(12, 4), none, 1},
    {D3DFMT_X4R4G4B4, 2, Coding::unorm, f(8, 4), f(4, 4), f(0, 4), none, none, 1},
    {D3DFMT_R3G3B2, 1, Coding::unorm, f(5, 3), f(2, 3), f(0, 2), none, none, 1},
    {D3DFMT_A8R3G3B2, 2, Coding::unorm, f(5, 3), f(2, 3), f(0, 2), f(8, 8), none, 1},
    {D3DFMT_A8, 1, Coding::unorm, none, none, none, f(0, 8), none, 0},
    {D3DFMT_L8, 1, Coding::unorm, none, none, none, none, f(0, 8), 1},
    {D3DFMT_A8L8, 2, Coding::unorm, none, none, none, f(8, 8), f(0, 8), 1},
    {D3DFMT_A4L4, 1, Coding::unorm, none, none, none, f(4, 4), f(0, 4), 1},
    {D3DFMT_L16, 2, Coding::unorm, none, none, none, none, f(0, 16), 1},
    {D3DFMT_A2R10G10B10, 4, Coding::unorm, f(20, 10), f(10, 10), f(0, 10), f(30, 2), none, 1},
    {D3DFMT_A2B10G10R10, 4, Coding::unorm, f(0, 10), f(10, 10), f(20, 10), f(30, 2), none, 1},
    {D3DFMT_G16R16, 4, Coding::unorm, f(0, 16), f(16, 16), none, none, none, 1},
    {D3DFMT_R16F, 2, Coding::half, f(0, 16), none, none, none, none, 1},
    {D3DFMT_G16R16F, 4, Coding::half, f(0, 16), f(16, 16), none, none, none, 1},
    {D3DFMT_R32F, 4, Coding::single, f(0, 32), none, none, none, none, 1},
    {D3DFMT_A16B16G16R16, 8, Coding::unorm, f(0, 16), f(16, 16), f(32, 16), f(48, 16), none, 1},
    {D3DFMT_A16B16G16R16F, 8, Coding::half, f(0, 16), f(16, 16), f(32, 16), f(48, 16), none, 1},
    {D3DFMT_G32R32F, 8, Coding::single, f(0, 32), f(32, 32), none, none, none, 1},
    {D3DFMT_A32B32G32R32F, 16, Coding::single, f(0, 32), f(32, 32), f(64, 32), f(96, 32), none, 1},
    {D3DFMT_DXT1, 4, Coding::unorm, f(16, 8), f(8, 8), f(0, 8), f(24, 8), none, 1, 8},
    {D3DFMT_DXT2, 4, Coding::unorm, f(16, 8), f(8, 8), f(0, 8), f(24, 8), none, 1, 16},
    {D3DFMT_DXT3, 4, Coding::unorm, f(16, 8), f(8, 8), f(0, 8), f(24, 8), none, 1, 16},
    {D3DFMT_DXT4, 4, Coding::unorm, f(16, 8), f(8, 8), f(0, 8), f(24, 8), none, 1, 16},
    {D3DFMT_DXT5, 4, Coding::unorm, f(16, 8), f(8, 8), f(0, 8), f(24, 8), none, 1, 16},
    {D3DFMT_V8U8, 2, Coding::bump, none, none, none, none, none, 1},
    {D3DFMT_L6V5U5, 2, Coding::bump, none, none, none, none, none, 1},
    {D3DFMT_CxV8U8, 2, Coding::bump, none, none, none, none, none, 1},
    {D3DFMT_X8L8V8U8, 4, Coding::bump, none, none, none, none, none, 1},
    {D3DFMT_Q8W8V8U8, 4, Coding::bump, none, none, none, none, none, 1},
    {D3DFMT_V16U16, 4, Coding::bump, none, none, none, none, none, 1},
    {D3DFMT_A2W10V10U10, 4, Coding::bump, none, none, none, none, none, 1},
};

inline uint32_t field_mask(Field fl) { return fl.bits >= 32 ? ~0u : (1u << fl.bits) - 1; }

inline float read_field(const FormatInfo &info, Field fl, uint32_t bits, float missing) {
  if (!fl.bits) return missing;
  const uint32_t v = (bits >> fl.shift) & field_mask(fl);
  switch (info.coding) {
    case Coding::half: return half_to_float(uint16_t(v));
    case Coding::single: {
      float x;
      std::memcpy(&x, &v, 4);
      return x;
    }
    default: return float(v) / float(field_mask(fl));
  }
}

inline uint32_t write_field(const FormatInfo &info, Field fl, float x) {
  if (!fl.bits) return 0;
  uint32_t v;
  switch (info.coding) {
    case Coding::half: v = float_to_half(x); break;
    case Coding::single: std::memcpy(&v, &x, 4); break;
    default: {
      const float c = x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;  // NaN gives 0
      v = uint32_t(std::lrint(double(c) * double(field_mask(fl))));
      break;
    }
  }
  return (v & field_mask(fl)) << fl.shift;
}

// A 5:6:5 colour as 8-bit channels, each field's high bits repeated below it.
inline void expand_565(unsigned c, unsigned rgb[3]) {
  const unsigned r = c >> 11, g = (c >> 5) & 63, b = c & 31;
  rgb[0] = r << 3 | r >> 2, rgb[1] = g << 2 | g >> 4, rgb[2] = b << 3 | b >> 2;
}

// The colour half of a block: two colours, then 2-bit indices from the lowest bits.
void decode_colours(const uint8_t *b, bool may_be_transparent, uint32_t out[16]) {
  const unsigned c0 = b[0] | b[1] << 8, c1 = b[2] | b[3] << 8;
  unsigned p[4][3];
  expand_565(c0, p[0]);
  expand_565(c1, p[1]);
  const bool four = c0 > c1 || !may_be_transparent;
  for (int k = 0; k < 3; ++k) {
    if (four) {
      p[2][k] = (2 * p[0][k] + p[1][k] + 1) / 3;
      p[3][k] = (p[0][k] + 2 * p[1][k] + 1) / 3;
    } else {
      p[2][k] = (p[0][k] + p[1][k] + 1) / 2;
      p[3][k] = 0;
    }
  }
  uint32_t palette[4];
  for (int i = 0; i < 4; ++i) palette[i] = 0xFF000000u | p[i][0] << 16 | p[i][1] << 8 | p[i][2];
  if (!four) palette[3] = 0;  // transparent black
  const uint32_t indices = uint32_t(b[4]) | uint32_t(b[5]) << 8 | uint32_t(b[6]) << 16 | uint32_t(b[7]) << 24;
  for (int i = 0; i < 16; ++i) out[i] = palette[(indices >> (2 * i)) & 3];
}

inline void set_alpha(uint32_t &texel, unsigned a) { texel = (texel & 0xFFFFFFu) | uint32_t(a) << 24; }

}  // namespace

void decode_block(D3DFORMAT format, const uint8_t *b, uint32_t out[16]) {
  if (format == D3DFMT_DXT1) return decode_colours(b, true, out);
  decode_colours(b + 8, false, out);
  if (format == D3DFMT_DXT2 || format == D3DFMT_DXT3) {
    for (int i = 0; i < 16; ++i) set_alpha(out[i], ((b[i / 2] >> (4 * (i & 1))) & 15) * 17);
    return;
  }
  unsigned alphas[8] = {b[0], b[1]};
  if (alphas[0] > alphas[1]) {
    for (unsigned i = 1; i < 7; ++i) alphas[i + 1] = ((7 - i) * alphas[0] + i * alphas[1] + 3) / 7;
  } else {
    for (unsigned i = 1; i < 5; ++i) alphas[i + 1] = ((5 - i) * alphas[0] + i * alphas[1] + 2) / 5;
    alphas[6] = 0, alphas[7] = 255;
  }
  uint64_t indices = 0;
  for (int i = 0; i < 6; ++i) indices |= uint64_t(b[2 + i]) << (8 * i);
  for (int i = 0; i < 16; ++i) set_alpha(out[i], alphas[(indices >> (3 * i)) & 7]);
}

const FormatInfo *format_info(D3DFORMAT format) {
  for (const FormatInfo &i : kFormats)
    if (i.format == format) return &i;
  return nullptr;
}

unsigned texel_bytes(D3DFORMAT format) {
  const FormatInfo *i = format_info(format);
  return i ? i->bytes : 0;
}

void decode_texel(const FormatInfo &info, uint32_t bits, float out[4]) {
  if (info.coding == Coding::bump) {
    read_bump_texel(info.format, bits, out);
    return;
  }
  if (info.l.bits) {
    out[0] = out[1] = out[2] = read_field(info, info.l, bits, 1.0f);
  } else {
    out[0] = read_field(info, info.r, bits, info.missing);
    out[1] = read_field(info, info.g, bits, info.missing);
    out[2] = read_field(info, info.b, bits, info.missing);
  }
  out[3] = read_field(info, info.a, bits, 1.0f);
}

uint32_t encode_texel(const FormatInfo &info, const float in[4]) {
  if (info.coding == Coding::bump) return 0;  // bump maps hold no colour
  // Luminance takes red, as a grey source gives it.
  if (info.l.bits) return write_field(info, info.l, in[0]) | write_field(info, info.a, in[3]);
  return write_field(info, info.r, in[0]) | write_field(info, info.g, in[1]) | write_field(info, info.b, in[2]) |
         write_field(info, info.a, in[3]);
}

// A wide texel's fields lie on byte boundaries: each is read as the word of
// its bytes, shifted down to bit 0.
static Field within_word(Field fl) { return {0, fl.bits}; }

static uint32_t field_word(const uint8_t *texel, Field fl) {
  uint32_t v = 0;
  std::memcpy(&v, texel + fl.shift / 8, fl.bits / 8);
  return v;
}

void decode_wide(const FormatInfo &info, const uint8_t *texel, float out[4]) {
  const Field *fields[4] = {&info.r, &info.g, &info.b, &info.a};
  for (int c = 0; c < 4; ++c) {
    const Field fl = *fields[c];
    out[c] = read_field(info, within_word(fl), fl.bits ? field_word(texel, fl) : 0, c == 3 ? 1.0f : info.missing);
  }
}

void encode_wide(const FormatInfo &info, const float in[4], uint8_t *texel) {
  const Field *fields[4] = {&info.r, &info.g, &info.b, &info.a};
  std::memset(texel, 0, info.bytes);
  for (int c = 0; c < 4; ++c) {
    const Field fl = *fields[c];
    if (!fl.bits) continue;
    const uint32_t v = write_field(info, within_word(fl), in[c]);
    std::memcpy(texel + fl.shift / 8, &v, fl.bits / 8);
  }
}

float half_to_float(uint16_t h) {
  const uint32_t sign = uint32_t(h >> 15) << 31, exp = (h >> 10) & 31, mant = h & 1023;
  uint32_t bits;
  if (exp == 31) {
    bits = sign | 0x7F800000u | (mant << 13);  // infinity or NaN
  } else if (exp) {
    bits = sign | ((exp + 112) << 23) | (mant << 13);
  } else {
    const float v = std::ldexp(float(mant), -24);  // zero or subnormal
    return sign ? -v : v;
  }
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

uint16_t float_to_half(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  const uint16_t sign = uint16_t((bits >> 16) & 0x8000);
  const uint32_t abs = bits & 0x7FFFFFFFu;
  if (abs > 0x7F800000u) return uint16_t(sign | 0x7E00);  // NaN stays NaN
  if (abs >= 0x477FF000u) return uint16_t(sign | 0x7C00);  // rounds past 65504: infinity
  if (abs < 0x38800000u) {
    // Subnormal or zero: the value in units of 2^-24, rounded to nearest even.
    const float a = std::fabs(f) * 16777216.0f;
    return uint16_t(sign | uint16_t(std::nearbyint(a)));
  }
  // Normal: drop 13 bits of mantissa, rounding to nearest even.
  const uint32_t rounded = abs + 0xFFFu + ((abs >> 13) & 1);
  return uint16_t(sign | ((rounded - 0x38000000u) >> 13));
}

void pack_texels(const uint32_t *words, size_t count, unsigned bytes, uint8_t *out) {
  for (size_t i = 0; i < count; ++i)
    for (unsigned b = 0; b < bytes; ++b) out[i * bytes + b] = uint8_t(words[i] >> (8 * b));
}

void unpack_texels(const uint8_t *in, size_t count, unsigned bytes, uint32_t *words) {
  for (size_t i = 0; i < count; ++i) {
    uint32_t w = 0;
    for (unsigned b = 0; b < bytes; ++b) w |= uint32_t(in[i * bytes + b]) << (8 * b);
    words[i] = w;
  }
}

}  // namespace mg::d3d9
