// The fields of Direct3D 9 shader bytecode tokens, and what each opcode takes.
// Shared by the decoder and the disassembler.
#ifndef MESHGLOW_SHADER_TOKENS_H
#define MESHGLOW_SHADER_TOKENS_H

#include <cstddef>
#include <cstdint>

#include "program.h"

namespace mg::shader {

constexpr uint32_t kEndToken = 0x0000FFFF;
constexpr size_t kMaxTokens = 65536;  // the scan bound when the caller gives no length

// Profile as major * 10 + minor: 20 (2_0), 21 (2_x), 30 (3_0).
inline unsigned profile_of(unsigned major, unsigned minor) { return major * 10 + minor; }

struct OpcodeInfo {
  const char *name;
  bool has_dst;
  uint8_t srcs;
  uint8_t vs_min;  // lowest vertex profile with the opcode, 0 when none
  uint8_t ps_min;  // lowest pixel profile with the opcode, 0 when none
};

// Null for an opcode this stand-in does not know (or a ps_1_x-only one).
const OpcodeInfo *opcode_info(unsigned opcode);
// Sources the opcode takes in this profile (sincos takes 3 before 3_0).
unsigned source_count(const OpcodeInfo &info, unsigned opcode, unsigned profile);

// One parameter token's fields.
struct RawParam {
  uint32_t token;
  unsigned type;      // D3DSPR_* (5 bits)
  unsigned index;     // bits 0-10
  bool relative;      // bit 13
  unsigned mask;      // bits 16-19 (destination)
  unsigned modifiers; // bits 20-23 (destination)
  int shift;          // bits 24-27 signed (destination)
  unsigned swizzle;   // bits 16-23 (source)
  unsigned srcmod;    // bits 24-27 (source)
};
inline RawParam raw_param(uint32_t t) {
  RawParam p;
  p.token = t;
  p.type = ((t >> 28) & 7) | ((t >> 8) & 0x18);
  p.index = t & 0x7FF;
  p.relative = (t >> 13) & 1;
  p.mask = (t >> 16) & 0xF;
  p.modifiers = (t >> 20) & 0xF;
  p.shift = int((t >> 24) & 0xF);
  if (p.shift & 8) p.shift -= 16;
  p.swizzle = (t >> 16) & 0xFF;
  p.srcmod = (t >> 24) & 0xF;
  return p;
}

// Whether an instruction's source or destination token may carry an extra
// relative-address token in this kind and profile.
inline bool source_relative_allowed(Kind kind, unsigned profile) {
  return kind == Kind::vertex || profile >= 30;
}
inline bool dest_relative_allowed(Kind kind, unsigned profile) {
  return kind == Kind::vertex && profile >= 30;
}

}  // namespace mg::shader

#endif
