// The checks every program passes once, built or decoded: operands in range
// for the profile, flow control well nested, labels and calls matched. Also
// fills the program's counts.
#ifndef MESHGLOW_SHADER_CHECK_H
#define MESHGLOW_SHADER_CHECK_H

#include <string>
#include <vector>

#include "program.h"

namespace mg::shader {

struct Limits {
  unsigned temps, inputs, outputs, constants, ints, bools, samplers, labels;
};
Limits limits_of(Kind kind, unsigned profile);

// On failure *bad is the index of the instruction at fault (code.size() for
// a fault at the end) and *why says what is wrong.
bool check_program(Program *p, size_t *bad, std::string *why);

// The instruction slots of a 2_0, 2_x or 3_0 program against its version's
// limit (ps_2_0: its 32 texture slots apart from the arithmetic), each instruction
// costing what the version's instruction table says. Checked for bytecode
// only: the device's own programs are not held to an application's budget.
bool check_instruction_slots(const Program &p, size_t *bad, std::string *why);

// The write masks the matrix instructions of 2_0..3_0 bytecode require: .xy
// for m3x2; .xyz for m3x3 and m4x3; .xyz or .xyzw for m3x4 and m4x4.
bool check_write_masks(const Program &p, size_t *bad, std::string *why);

// For each instruction, where flow goes: if -> its else or endif, else ->
// its endif, loop/rep -> its endloop/endrep, endloop/endrep -> its loop/rep,
// break/breakc/breakp -> the endloop/endrep of the innermost loop, call/callnz
// -> the label. Others 0. Only for a program that passed check_program.
std::vector<uint32_t> flow_targets(const Program &p);

}  // namespace mg::shader

#endif
