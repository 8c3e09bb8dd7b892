// Runs a Program over a block of 8 lanes, structure of arrays.
//
// Vertex mode: 8 vertices. Pixel mode: two 2x2 quads, lanes 0-3 the first quad
// and 4-7 the second, each quad in the order (x, y) = (0,0) (1,0) (0,1) (1,1);
// dsx/dsy and the texture level of detail come from differences within a quad.
//
// An Executable is made once per Program, does not change afterwards and can
// be run by several threads at once. run() allocates nothing.
#ifndef MESHGLOW_SHADER_EXECUTOR_H
#define MESHGLOW_SHADER_EXECUTOR_H

#include <memory>

#include "program.h"

namespace mg::shader {

// One register over the lanes: [component][lane].
struct alignas(32) Lanes {
  float v[4][kLanes];
};

// The caller's constant files (the device's SetXShaderConstantF/I/B values).
// Registers beyond a count read as 0; def/defi/defb of the program win.
struct ConstantFiles {
  const float (*f)[4] = nullptr;
  unsigned f_count = 0;
  const int32_t (*i)[4] = nullptr;
  unsigned i_count = 0;
  const int32_t *b = nullptr;  // nonzero is true
  unsigned b_count = 0;
};

// A texture that native code reads itself, bypassing the sampler callback:
// one level of 32-bit texels that one filter samples whatever the level of
// detail, or, for a mip-mapped texture, the level and filter that a block
// reads where its quads are magnified (see by_quads). The device makes one per sampler
// and draw (texels null: read through the callback). Native code reads it as
// the device's block sampler does (sampler.cpp) and leaves the cases it does
// not take to the callback.
struct DirectTexture {
  const uint32_t *texels = nullptr;  // A8R8G8B8 / X8R8G8B8, rows of width
  int32_t width = 0, height = 0;
  float fwidth = 0, fheight = 0;  // width and height as floats
  uint32_t linear = 0;            // 1: bilinear, 0: point
  uint32_t clamped = 0;           // 1: CLAMP on both axes
  uint32_t alpha = 0;             // 1: the texels' alpha counts, 0: alpha reads 1
  uint32_t wrapped = 0;           // 1: WRAP on both axes of a level whose sides are powers of two
  // Whether the view holds for every read (0) or, for a texture with mip
  // levels, only for a plain texld whose two quads are both magnified (1) or
  // both on the same side of magnification (2), each quad's rho^2 (squared
  // texels per pixel, from its derivatives times the sides of level 0 below)
  // at most 1 or above; every other read goes through the callback.
  uint32_t by_quads = 0;
  float top_fwidth = 0, top_fheight = 0;
  // With by_quads 1: every level of the texture (level_count of them, from
  // level 0) as read by the minification filter, the first level a draw may
  // use and the mip filter (1: linear between two levels, 0: the nearest), for
  // blocks whose quads are both minified; null: those go to the callback.
  const DirectTexture *levels = nullptr;
  uint32_t level_count = 0, first_level = 0, mip_linear = 0;
};

// The most levels a DirectTexture's chain holds.
constexpr unsigned kDirectLevels = 16;

struct RunArgs {
  const Lanes *inputs = nullptr;  // [program.input_slots]
  Lanes *outputs = nullptr;       // [program.output_slots]; all are written (0 where the program does not)
  unsigned lanes = 0xFF;          // vertex mode: bit i, lane i holds a vertex; pixel mode runs
                                  // every lane (helpers keep derivatives defined)
  ConstantFiles constants;
  SamplerCallback sampler;
  const DirectTexture *direct = nullptr;  // [16] by sampler, or null
};

// The most executed instructions one run may take, so that no program hangs.
constexpr unsigned kStepBudget = 1u << 22;

// What one run did. A run that takes more than the step budget stops there
// (no program hangs the device); its outputs are then whatever it had written.
struct RunResult {
  unsigned killed = 0;        // pixel mode: the lanes texkill discarded; the caller drops them
  bool out_of_steps = false;  // stopped at the step budget before the program's end
};

// The instruction set the executor uses; chosen at start from the CPU, or by
// MESHGLOW_SIMD=scalar|sse2|avx2 in the environment.
enum class Isa { scalar, sse2, avx2 };
Isa active_isa();
void set_isa(Isa isa);  // for tests and benchmarks; falls back when the CPU lacks it
bool isa_available(Isa isa);

// Whether blocks run as native code (codegen.h) where the CPU has AVX2 and
// the program allows; MESHGLOW_JIT=0 in the environment keeps every program
// interpreted. set_native is for tests and benchmarks.
bool native_active();
void set_native(bool on);
// How many Executables the process made without native code although the CPU
// and the environment allowed it (the program used what only the interpreter runs).
unsigned programs_left_to_interpreter();

// A program's machine code, called on one block as run() would call it: it
// returns the killed lanes, with kNativeOutOfSteps set when the run stopped
// at the step budget.
using NativeEntry = uint32_t (*)(const RunArgs *args);
constexpr uint32_t kNativeOutOfSteps = 1u << 31;

// What a NativeEntry's return value says, as run() reports it.
inline RunResult native_result(uint32_t bits) {
  RunResult r;
  r.killed = bits & ~kNativeOutOfSteps;
  r.out_of_steps = bits & kNativeOutOfSteps;
  return r;
}

struct CompiledProgram;  // the run form, private to the executor
struct NativeProgram;    // its machine code, private to the executor

class Executable {
 public:
  explicit Executable(const Program &program);
  ~Executable();
  Executable(Executable &&) noexcept;
  Executable &operator=(Executable &&) noexcept;

  // Runs the program on one block.
  RunResult run(const RunArgs &args) const;

  const Program &program() const { return program_; }
  // Whether the program has machine code (it runs only while native_active()).
  bool has_native() const { return native_ != nullptr; }
  // The machine code that run() takes now for blocks with these constant
  // files, or null where it would not: for a caller that runs many blocks
  // under one set of files, so that each block is one call.
  NativeEntry native_entry(const ConstantFiles &constants) const;

 private:
  Program program_;
  std::unique_ptr<CompiledProgram> compiled_;
  NativeProgram *native_ = nullptr;
};

}  // namespace mg::shader

#endif
