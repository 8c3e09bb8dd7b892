// The code generator: a program's run form compiled once to AVX2 machine
// code, so that a block runs the program's instructions without dispatch.
// Private to the executor's files.
//
// The generated code computes what the interpreter (exec_kernel.h) computes,
// bit for bit: the same operations in the same order, without FMA, and the
// same library calls for exp, log, pow, sin and cos. Programs using what the
// generator leaves to the interpreter (call and callnz, relative addressing,
// a0) get no native code and stay interpreted.
#ifndef MESHGLOW_SHADER_CODEGEN_H
#define MESHGLOW_SHADER_CODEGEN_H

#include "exec_form.h"

namespace mg::shader {

// The generated function is a NativeEntry (executor.h): it returns the killed
// lanes, with kNativeOutOfSteps set when the run stopped at the step budget.
struct NativeProgram {
  NativeEntry fn = nullptr;
  unsigned f_needed = 0, i_needed = 0, b_needed = 0;
};

// Null when the CPU lacks AVX2 or the program is left to the interpreter.
NativeProgram *compile_native(const CompiledProgram &p);
void release_native(NativeProgram *n);

}  // namespace mg::shader

#endif
