// The colour formats of surfaces and textures in one table: how many bytes a
// texel takes, which bits hold each channel, and how a texel decodes to the
// four values a sampler returns and encodes from them.
//
// A texel of up to four bytes is kept in one 32-bit word of an Image, in its
// own bits (a 16-bit texel in the low half, an 8-bit one in the low byte); a
// lock shows the application the format's own bytes.
#ifndef MESHGLOW_D3D9_FORMATS_H
#define MESHGLOW_D3D9_FORMATS_H

#include <d3d9types.h>

#include <cstddef>
#include <cstdint>

namespace mg::d3d9 {

// How a format's channels are coded.
enum class Coding : uint8_t {
  unorm,    // unsigned fields over (2^bits - 1)
  half,     // 16-bit floats
  single,   // 32-bit floats
  bump,     // signed bump-map fields (read_bump_texel)
};

// One channel's place in the texel: its lowest bit and its width (0: absent).
struct Field {
  uint8_t shift, bits;
};

struct FormatInfo {
  D3DFORMAT format;
  uint8_t bytes;    // per texel as kept (a compressed format's texels are kept decoded, as A8R8G8B8)
  Coding coding;
  Field r, g, b, a, l;  // l: luminance, read into red, green and blue
  // What red, green and blue read where the format has none: 0 for the
  // alpha-only A8, 1 for the rest (G16R16's blue, the float formats' missing
  // channels). Alpha where absent reads 1.
  float missing;
  uint8_t block_bytes = 0;  // DXT1: 8 bytes a 4x4 block; DXT2 to DXT5: 16; else 0
};

// The colour format's entry, or null for a format the device does not keep.
const FormatInfo *format_info(D3DFORMAT f);

// Bytes of one texel of a colour format the table holds (0 for others).
unsigned texel_bytes(D3DFORMAT f);

// A8R8G8B8 and X8R8G8B8: the formats the device's 8-bit fast paths read.
inline bool is_bgra8_format(D3DFORMAT f) { return f == D3DFMT_A8R8G8B8 || f == D3DFMT_X8R8G8B8; }

// DXT1 to DXT5: the blocks as the application locks them, their texels kept
// decoded beside them (Image::blocks).
inline unsigned block_bytes(D3DFORMAT f) {
  const FormatInfo *i = format_info(f);
  return i ? i->block_bytes : 0;
}
// One 4x4 block's texels, row by row, as A8R8G8B8: DXT1's two 5:6:5 colours
// and their two mixes (or one mix and transparent black when the first is not
// greater), under DXT2/3's explicit 4-bit alphas or DXT4/5's two alphas and
// their six mixes (or four, 0 and 255). DXT2 and DXT4 hold colours already
// multiplied by alpha, and read as they are held.
void decode_block(D3DFORMAT f, const uint8_t *block, uint32_t out[16]);

// A texel's bits (as kept in its word) as (red, green, blue, alpha).
void decode_texel(const FormatInfo &info, uint32_t bits, float out[4]);
// (red, green, blue, alpha) as the format's bits: unsigned fields clamped to
// [0, 1] and rounded to the nearest code, floats rounded to nearest even.
uint32_t encode_texel(const FormatInfo &info, const float in[4]);

// Formats of 8 or 16 bytes a texel (A16B16G16R16, its float form, G32R32F,
// A32B32G32R32F): the texel's bytes as four values and back.
inline bool is_wide_format(D3DFORMAT f) { return texel_bytes(f) > 4; }
void decode_wide(const FormatInfo &info, const uint8_t *texel, float out[4]);
void encode_wide(const FormatInfo &info, const float in[4], uint8_t *texel);

// IEEE half floats, as the 16-bit float formats keep them.
float half_to_float(uint16_t h);
uint16_t float_to_half(float f);

// A locked image's texels of fewer than four bytes: the words' low bytes
// packed to the format's own size, and back.
void pack_texels(const uint32_t *words, size_t count, unsigned bytes, uint8_t *out);
void unpack_texels(const uint8_t *in, size_t count, unsigned bytes, uint32_t *words);

}  // namespace mg::d3d9

#endif
