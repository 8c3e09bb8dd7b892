// Direct3D 9 shader bytecode to its assembly text, one instruction a line:
// "ps_3_0", "dcl_texcoord0 v0.xy", "dcl_2d s0", "texld r0, v0, s0",
// "mov_sat oC0, r0". For tests and for reading what the Cg compiler emits.
#ifndef MESHGLOW_SHADER_DISASSEMBLE_H
#define MESHGLOW_SHADER_DISASSEMBLE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace mg::shader {

// The program is checked as decode() checks it first; a program it refuses
// gives false and its error.
bool disassemble(const uint32_t *tokens, size_t max_tokens, std::string *text, std::string *error);

}  // namespace mg::shader

#endif
