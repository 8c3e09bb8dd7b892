// The program form: what the device's vertex and pixel stages run.
//
// Both shader bytecode (decoded by decode.h) and the device's fixed-function
// state (written with ProgramBuilder) become a Program. The executor
// (executor.h) runs a Program over 8 lanes at a time.
//
// For the device code:
//   * CreateVertexShader / CreatePixelShader call
//     mg::shader::create_vertex_shader / create_pixel_shader (shader_objects.h);
//     the shader object holds a decoded Program, reached with
//     mg::shader::program_of(IDirect3DVertexShader9*) / (IDirect3DPixelShader9*)
//     and its run form with executable_of(...). SetVertexShader / SetPixelShader
//     call bind_shader(new) and unbind_shader(old), as for other bound resources.
//   * Fixed-function programs are written with ProgramBuilder below.
//   * Make an Executable once per Program (it is immutable and may be shared
//     by threads), then call run() per block of 8 lanes (executor.h).
//   * Texture sampling comes back to the device through SamplerCallback.
//
// Register files are those of Direct3D 9, with two normalisations so that the
// stages link by semantic only:
//   * every program input is RegFile::input, indexed by an input slot; every
//     output is RegFile::output, indexed by an output slot. Program::inputs and
//     Program::outputs say which semantic each slot carries.
//   * vs_2_x fixed outputs map to slots: oPos 0, oD0 1, oD1 2, oT0..oT7 3..10,
//     oFog 11, oPts 12. vs_3_0 o# keep their register number as slot.
//   * ps_2_x inputs: v0, v1 are slots 0, 1 (COLOR0, COLOR1), t0..t7 are
//     slots 2..9 (TEXCOORD0..7). ps_3_0 v# keep their number; vPos is slot 10
//     (semantic POSITION0: the pixel's window position), vFace slot 11
//     (Usage::face, > 0 front-facing).
//   * pixel outputs: oC0..oC3 are slots 0..3 (COLOR0..3), oDepth slot 4 (DEPTH0).
#ifndef MESHGLOW_SHADER_PROGRAM_H
#define MESHGLOW_SHADER_PROGRAM_H

#include <cstdint>
#include <string>
#include <vector>

namespace mg::shader {

constexpr unsigned kLanes = 8;

enum class Kind : uint8_t { vertex, pixel };

// D3DSHADER_INSTRUCTION_OPCODE_TYPE numbers.
enum class Opcode : uint16_t {
  nop = 0, mov = 1, add = 2, sub = 3, mad = 4, mul = 5, rcp = 6, rsq = 7, dp3 = 8, dp4 = 9,
  min = 10, max = 11, slt = 12, sge = 13, exp = 14, log = 15, lit = 16, dst = 17, lrp = 18,
  frc = 19, m4x4 = 20, m4x3 = 21, m3x4 = 22, m3x3 = 23, m3x2 = 24, call = 25, callnz = 26,
  loop = 27, ret = 28, endloop = 29, label = 30, dcl = 31, pow = 32, crs = 33, sgn = 34,
  abs = 35, nrm = 36, sincos = 37, rep = 38, endrep = 39, if_ = 40, ifc = 41, else_ = 42,
  endif = 43, break_ = 44, breakc = 45, mova = 46, defb = 47, defi = 48,
  texcoord = 64, texkill = 65, texld = 66,  // texld: D3DSIO_TEX; texldp/texldb by control
  expp = 78, logp = 79, cnd = 80, def = 81, cmp = 88, dp2add = 90, dsx = 91, dsy = 92,
  texldd = 93, setp = 94, texldl = 95, breakp = 96,
  comment = 0xFFFE, end = 0xFFFF,
};

// D3DSHADER_PARAM_REGISTER_TYPE numbers, after the normalisation above:
// decoded programs use input/output for every stage input and output
// (never texture, rastout, attrout, colorout, depthout or misc).
enum class RegFile : uint8_t {
  temp = 0, input = 1, constant = 2, addr = 3, texture = 3, rastout = 4, attrout = 5,
  output = 6, const_int = 7, colorout = 8, depthout = 9, sampler = 10, const_bool = 14,
  loop = 15, misc = 17, label = 18, predicate = 19,
  none = 0xFF,
};

// D3DDECLUSAGE numbers; face is the stand-in's own (no declaration usage names it).
enum class Usage : uint8_t {
  position = 0, blendweight = 1, blendindices = 2, normal = 3, psize = 4, texcoord = 5,
  tangent = 6, binormal = 7, tessfactor = 8, positiont = 9, color = 10, fog = 11, depth = 12,
  sample = 13, face = 0x20,
};

// D3DSAMPLER_TEXTURE_TYPE >> 27.
enum class SamplerKind : uint8_t { unknown = 0, tex2d = 2, cube = 3, volume = 4 };

// D3DSHADER_PARAM_SRCMOD_TYPE >> 24.
enum class SrcMod : uint8_t {
  none = 0, neg = 1, bias = 2, bias_neg = 3, sign = 4, sign_neg = 5, comp = 6, x2 = 7,
  x2_neg = 8, dz = 9, dw = 10, abs = 11, abs_neg = 12, not_ = 13,
};

// D3DSHADER_COMPARISON (specific controls of ifc, breakc, setp).
enum class Compare : uint8_t { gt = 1, eq = 2, ge = 3, lt = 4, ne = 5, le = 6 };

// Specific controls of texld (D3DSI_TEXLD_PROJECT / _BIAS >> 16).
constexpr uint8_t kTexldProject = 1, kTexldBias = 2;

// Result modifiers (D3DSPDM_* >> 20).
constexpr uint8_t kSaturate = 1, kPartialPrecision = 2, kCentroid = 4;

// A swizzle in the bytecode's encoding: 2 bits per channel, x in bits 0-1.
constexpr uint8_t swizzle(unsigned x, unsigned y, unsigned z, unsigned w) {
  return uint8_t(x | y << 2 | z << 4 | w << 6);
}
constexpr uint8_t kNoSwizzle = swizzle(0, 1, 2, 3);
constexpr uint8_t kReplicateX = 0x00, kReplicateY = 0x55, kReplicateZ = 0xAA, kReplicateW = 0xFF;

struct Dst {
  RegFile file = RegFile::none;
  uint16_t index = 0;
  uint8_t mask = 0xF;        // bit 0 = x ... bit 3 = w
  uint8_t modifiers = 0;     // kSaturate | kPartialPrecision | kCentroid
  int8_t shift = 0;          // result shift (ps_1_x only; always 0 here)
  bool relative = false;     // vs_3_0 o[aL + index]
  RegFile rel_file = RegFile::none;
  uint8_t rel_component = 0;
};

struct Src {
  RegFile file = RegFile::none;
  uint16_t index = 0;
  uint8_t swizzle = kNoSwizzle;
  SrcMod mod = SrcMod::none;
  bool relative = false;     // [a0.c + index] or [aL + index]
  RegFile rel_file = RegFile::none;  // addr or loop
  uint8_t rel_component = 0;         // component of a0 used
};

struct Instruction {
  Opcode op = Opcode::nop;
  uint8_t control = 0;       // Compare for ifc/breakc/setp; kTexld* for texld
  bool predicated = false;
  uint8_t src_count = 0;
  bool has_dst = false;
  Src predicate;             // p0 with swizzle, mod none or not_, when predicated
  Dst dst;
  Src src[4];
  uint32_t token = 0;        // token offset in the bytecode (0 for built programs)
};

// An input or output of the stage: one semantic in one slot.
struct Semantic {
  Usage usage = Usage::position;
  uint8_t usage_index = 0;
  uint8_t slot = 0;
  uint8_t mask = 0xF;
  bool centroid = false;
  bool partial_precision = false;
};

struct SamplerDecl {
  uint8_t index = 0;
  SamplerKind kind = SamplerKind::tex2d;
};

// def / defi / defb: values local to the program; they win over the caller's
// constants for the same register.
struct FloatDef { uint16_t index; float v[4]; };
struct IntDef { uint16_t index; int32_t v[4]; };
struct BoolDef { uint16_t index; bool v; };

struct Program {
  Kind kind = Kind::vertex;
  uint8_t major = 3, minor = 0;   // 2.1 is the 2_x profile
  std::vector<Instruction> code;  // without dcl/def/comment tokens
  std::vector<Semantic> inputs;   // one per used input slot
  std::vector<Semantic> outputs;  // one per written output slot
  std::vector<SamplerDecl> samplers;
  std::vector<FloatDef> float_defs;
  std::vector<IntDef> int_defs;
  std::vector<BoolDef> bool_defs;
  unsigned temp_count = 0;        // highest r# used + 1
  unsigned input_slots = 0;       // highest input slot + 1
  unsigned output_slots = 0;      // highest output slot + 1
  unsigned float_const_count = 0; // highest c# read + 1 (relative reads: the whole file)
  bool uses_relative_constants = false;
  bool writes_depth = false;
  bool uses_texkill = false;
};

// Operand helpers for ProgramBuilder users.
inline Dst dst(RegFile f, unsigned i, uint8_t mask = 0xF) {
  Dst d; d.file = f; d.index = uint16_t(i); d.mask = mask; return d;
}
inline Dst saturate(Dst d) { d.modifiers |= kSaturate; return d; }
inline Src src(RegFile f, unsigned i, uint8_t swz = kNoSwizzle, SrcMod m = SrcMod::none) {
  Src s; s.file = f; s.index = uint16_t(i); s.swizzle = swz; s.mod = m; return s;
}
inline Src neg(Src s) { s.mod = s.mod == SrcMod::neg ? SrcMod::none : SrcMod::neg; return s; }
inline Src abs(Src s) { s.mod = SrcMod::abs; return s; }
inline Src swz(Src s, uint8_t sw) { s.swizzle = sw; return s; }
inline Dst dst_temp(unsigned i, uint8_t mask = 0xF) { return dst(RegFile::temp, i, mask); }
inline Dst dst_out(unsigned slot, uint8_t mask = 0xF) { return dst(RegFile::output, slot, mask); }
inline Dst dst_pred(uint8_t mask = 0xF) { return dst(RegFile::predicate, 0, mask); }
inline Src temp(unsigned i, uint8_t sw = kNoSwizzle) { return src(RegFile::temp, i, sw); }
inline Src input(unsigned slot, uint8_t sw = kNoSwizzle) { return src(RegFile::input, slot, sw); }
inline Src constant(unsigned i, uint8_t sw = kNoSwizzle) { return src(RegFile::constant, i, sw); }
inline Src sampler(unsigned i) { return src(RegFile::sampler, i); }

// Writes a program in code, as the device does for fixed-function state. The
// operands use the normalised files (input/output slots). finish() checks the
// program as the decoder would and fills the counts.
class ProgramBuilder {
 public:
  explicit ProgramBuilder(Kind kind, uint8_t major = 3, uint8_t minor = 0);
  // Declares an input or output; the slot is the register used in operands.
  void dcl_input(Usage usage, unsigned usage_index, unsigned slot, uint8_t mask = 0xF);
  void dcl_output(Usage usage, unsigned usage_index, unsigned slot, uint8_t mask = 0xF);
  void dcl_sampler(unsigned index, SamplerKind kind = SamplerKind::tex2d);
  void def(unsigned index, float x, float y, float z, float w);
  void defi(unsigned index, int x, int y, int z, int w);
  void defb(unsigned index, bool value);
  // Appends an instruction; sources beyond the ones given stay RegFile::none.
  Instruction &op(Opcode op, Dst d, Src a = {}, Src b = {}, Src c = {}, Src e = {});
  Instruction &op(Opcode op);                 // nop, else, endif, ret, break, endloop, endrep
  Instruction &op_src(Opcode op, Src a, Src b = {});  // if, rep, loop, call, label, texkill ...
  // Finishes the program: false with a reason if it is not valid.
  bool finish(Program *out, std::string *error);

 private:
  Program p_;
};

// Sampling, called by the executor for texld, texldp, texldb, texldl, texldd.
enum class SampleMode : uint8_t {
  implicit,  // level of detail from ddx/ddy (texld, and texldp after the divide)
  bias,      // implicit plus lod[lane] (texldb: coordinate .w)
  lod,       // level lod[lane] (texldl: coordinate .w); ddx/ddy are null
  grad,      // level of detail from the given ddx/ddy (texldd)
};

struct SampleArgs {
  unsigned sampler;      // s# index
  SamplerKind kind;      // as the program declares it
  SampleMode mode;
  unsigned lanes;        // bit i set: lane i needs a result (all 8 in pixel mode); the
                         // other lanes of out may be left as they are
  const float *coord;    // [4][kLanes]: u, v, w, q per lane, already divided for texldp
  const float *ddx;      // [4][kLanes] d(coord)/dx per lane, or null (implicit: rows the
                         // texture kind does not use, w always, read 0)
  const float *ddy;      // [4][kLanes] d(coord)/dy per lane, or null
  const float *lod;      // [kLanes] bias or level per lane (bias, lod modes), else null
  float *out;            // [4][kLanes] r, g, b, a per lane, to fill
};

struct SamplerCallback {
  void (*sample)(void *user, const SampleArgs &args) = nullptr;  // null: samples read 0,0,0,1
  void *user = nullptr;
};

}  // namespace mg::shader

#endif
