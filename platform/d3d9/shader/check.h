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

// For each instruction, where flow goes: if -> its else or endif, else ->
// its endif, loop/rep -> its endloop/endrep, endloop/endrep -> its loop/rep,
// break/breakc/breakp -> the endloop/endrep of the innermost loop, call/callnz
// -> the label. Others 0. Only for a program that passed check_program.
std::vector<uint32_t> flow_targets(const Program &p);

}  // namespace mg::shader

#endif
