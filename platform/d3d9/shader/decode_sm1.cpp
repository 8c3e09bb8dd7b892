#include "decode_sm1.h"

#include <cstring>

#include "check.h"
#include "tokens.h"

namespace mg::shader {

namespace {

// Registers of the written program beyond those of the model 1 program.
constexpr unsigned kTextureTemp = 8;  // ps_1_1..1_3: t# is r8 + #
constexpr unsigned kScratch = 16;     // r16..r18: the sources with modifiers
constexpr unsigned kCoissued = 19;    // the first result of a co-issued pair
constexpr unsigned kMatrix = 20;      // texm3x2* / texm3x3* coordinates
constexpr unsigned kWork = 21;        // r21..r23: texture operations' work
constexpr unsigned kNumbers = 24;     // c24 (0.5, 1, 2, 0)
constexpr unsigned kShifts = 25;      // c25 (4, 8, 0.25, 0.125)
constexpr unsigned kRange = 26;       // c26 (8, -8, 0, 0)
constexpr unsigned kVertexOne = 96;   // vs: c96 (1, 0, 0, 0), past vs_1_1's 96 constants

constexpr uint8_t X = 1, Y = 2, Z = 4, W = 8, XYZ = 7;

struct Model1Op {
  unsigned opcode;
  const char *name;
  bool dst;
  uint8_t srcs;
  bool vs;                 // in vs_1_1
  uint8_t ps_min, ps_max;  // pixel minor versions with it (0: none)
};

// Operand counts as ps_1_1..1_3 and vs_1_1 write them; ps_1_4's texld and
// texcrd take one source more (see operands()).
constexpr Model1Op kModel1[] = {
    {D3DSIO_NOP, "nop", false, 0, true, 1, 4},        {D3DSIO_MOV, "mov", true, 1, true, 1, 4},
    {D3DSIO_ADD, "add", true, 2, true, 1, 4},         {D3DSIO_SUB, "sub", true, 2, true, 1, 4},
    {D3DSIO_MAD, "mad", true, 3, true, 1, 4},         {D3DSIO_MUL, "mul", true, 2, true, 1, 4},
    {D3DSIO_RCP, "rcp", true, 1, true, 0, 0},         {D3DSIO_RSQ, "rsq", true, 1, true, 0, 0},
    {D3DSIO_DP3, "dp3", true, 2, true, 1, 4},         {D3DSIO_DP4, "dp4", true, 2, true, 2, 4},
    {D3DSIO_MIN, "min", true, 2, true, 0, 0},         {D3DSIO_MAX, "max", true, 2, true, 0, 0},
    {D3DSIO_SLT, "slt", true, 2, true, 0, 0},         {D3DSIO_SGE, "sge", true, 2, true, 0, 0},
    {D3DSIO_EXP, "exp", true, 1, true, 0, 0},         {D3DSIO_LOG, "log", true, 1, true, 0, 0},
    {D3DSIO_LIT, "lit", true, 1, true, 0, 0},         {D3DSIO_DST, "dst", true, 2, true, 0, 0},
    {D3DSIO_LRP, "lrp", true, 3, false, 1, 4},        {D3DSIO_FRC, "frc", true, 1, true, 0, 0},
    {D3DSIO_M4x4, "m4x4", true, 2, true, 0, 0},       {D3DSIO_M4x3, "m4x3", true, 2, true, 0, 0},
    {D3DSIO_M3x4, "m3x4", true, 2, true, 0, 0},       {D3DSIO_M3x3, "m3x3", true, 2, true, 0, 0},
    {D3DSIO_M3x2, "m3x2", true, 2, true, 0, 0},       {D3DSIO_EXPP, "expp", true, 1, true, 0, 0},
    {D3DSIO_LOGP, "logp", true, 1, true, 0, 0},       {D3DSIO_CND, "cnd", true, 3, false, 1, 4},
    {D3DSIO_CMP, "cmp", true, 3, false, 2, 4},        {D3DSIO_TEXCOORD, "texcoord", true, 0, false, 1, 4},
    {D3DSIO_TEXKILL, "texkill", true, 0, false, 1, 4}, {D3DSIO_TEX, "tex", true, 0, false, 1, 4},
    {D3DSIO_TEXBEM, "texbem", true, 1, false, 1, 3},  {D3DSIO_TEXBEML, "texbeml", true, 1, false, 1, 3},
    {D3DSIO_TEXREG2AR, "texreg2ar", true, 1, false, 1, 3}, {D3DSIO_TEXREG2GB, "texreg2gb", true, 1, false, 1, 3},
    {D3DSIO_TEXREG2RGB, "texreg2rgb", true, 1, false, 2, 3}, {D3DSIO_TEXM3x2PAD, "texm3x2pad", true, 1, false, 1, 3},
    {D3DSIO_TEXM3x2TEX, "texm3x2tex", true, 1, false, 1, 3}, {D3DSIO_TEXM3x3PAD, "texm3x3pad", true, 1, false, 1, 3},
    {D3DSIO_TEXM3x3TEX, "texm3x3tex", true, 1, false, 1, 3}, {D3DSIO_TEXM3x3SPEC, "texm3x3spec", true, 2, false, 1, 3},
    {D3DSIO_TEXM3x3VSPEC, "texm3x3vspec", true, 1, false, 1, 3}, {D3DSIO_TEXDP3TEX, "texdp3tex", true, 1, false, 2, 3},
    {D3DSIO_TEXDP3, "texdp3", true, 1, false, 2, 3},  {D3DSIO_TEXM3x3, "texm3x3", true, 1, false, 2, 3},
    {D3DSIO_TEXM3x2DEPTH, "texm3x2depth", true, 1, false, 3, 3}, {D3DSIO_TEXDEPTH, "texdepth", true, 0, false, 4, 4},
    {D3DSIO_BEM, "bem", true, 2, false, 4, 4},        {D3DSIO_PHASE, "phase", false, 0, false, 4, 4},
};

const Model1Op *find_op(unsigned opcode) {
  for (const Model1Op &o : kModel1)
    if (o.opcode == opcode) return &o;
  return nullptr;
}

struct Model1 {
  Model1(const uint32_t *tokens, size_t count, Kind k, unsigned m, Program *out)
      : t(tokens), n(count), kind(k), minor(m), p(out) {}
  const uint32_t *t;
  size_t n;
  Kind kind;
  unsigned minor;
  Program *p;
  size_t bad = 0;
  std::string why;
  size_t at = 0;  // the instruction being read
  bool vs() const { return kind == Kind::vertex; }

  bool fail(size_t where, std::string w) {
    bad = where;
    why = std::move(w);
    return false;
  }

  Instruction &emit(Opcode op, Dst d, Src a = {}, Src b = {}, Src c = {}) {
    Instruction ins;
    ins.op = op;
    ins.has_dst = d.file != RegFile::none;
    ins.dst = d;
    ins.src[0] = a, ins.src[1] = b, ins.src[2] = c;
    ins.src_count = uint8_t(a.file == RegFile::none ? 0 : b.file == RegFile::none ? 1 : c.file == RegFile::none ? 2 : 3);
    ins.token = uint32_t(at);
    p->code.push_back(ins);
    return p->code.back();
  }

  void use_input(unsigned slot, Usage usage, unsigned index) {
    for (const Semantic &s : p->inputs)
      if (s.slot == slot) return;
    p->inputs.push_back({usage, uint8_t(index), uint8_t(slot), 0xF, false, false});
  }
  void use_output(unsigned slot, Usage usage, unsigned index, unsigned mask) {
    for (Semantic &s : p->outputs)
      if (s.slot == slot) {
        s.mask |= uint8_t(mask);
        return;
      }
    p->outputs.push_back({usage, uint8_t(index), uint8_t(slot), uint8_t(mask), false, false});
  }
  void use_sampler(unsigned i) {
    for (const SamplerDecl &s : p->samplers)
      if (s.index == i) return;
    p->samplers.push_back({uint8_t(i), SamplerKind::unknown});  // the bound texture's type
  }
  // The texture coordinate set i, as a pixel program input.
  Src coord(unsigned i) {
    use_input(2 + i, Usage::texcoord, i);
    return input(2 + i);
  }

  static std::string reg_name(const RawParam &r) {
    static const char *names[] = {"r", "v", "c", "t", "rastout", "attrout", "o"};
    return (r.type < 7 ? names[r.type] : "register type " + std::to_string(r.type) + " #") + std::to_string(r.index);
  }

  // A source register as the program form reads it, without its modifier.
  bool map_src(size_t where, const RawParam &r, Src *s) {
    const unsigned i = r.index;
    s->index = uint16_t(i);
    s->swizzle = uint8_t(r.swizzle);
    switch (r.type) {
      case D3DSPR_TEMP:
        if (i >= (vs() ? 12u : minor == 4 ? 6u : 2u)) break;
        s->file = RegFile::temp;
        return true;
      case D3DSPR_INPUT:
        if (i >= (vs() ? 16u : 2u)) break;
        s->file = RegFile::input;
        if (!vs()) use_input(i, Usage::color, i);
        return true;
      case D3DSPR_CONST:
        if (i >= (vs() ? 96u : 8u)) break;
        s->file = RegFile::constant;
        if (r.relative) {
          if (!vs()) return fail(where, "relative addressing needs a vertex program");
          s->relative = true;
          s->rel_file = RegFile::addr;
          s->rel_component = 0;  // a0.x, the only address register of vs_1_1
        }
        return true;
      case D3DSPR_ADDR:  // a0 in vertex programs, t# in pixel programs
        if (vs()) {
          if (i != 0) break;
          s->file = RegFile::addr;
          return true;
        }
        if (minor < 4 && i < 4) {
          s->file = RegFile::temp;
          s->index = uint16_t(kTextureTemp + i);
          return true;
        }
        if (minor == 4 && i < 6) {
          *s = swz(coord(i), uint8_t(r.swizzle));
          return true;
        }
        break;
      default: break;
    }
    return fail(where, "register " + reg_name(r) + " cannot be read in this profile");
  }

  bool map_dst(size_t where, const RawParam &r, Dst *d) {
    const unsigned i = r.index;
    d->index = uint16_t(i);
    d->mask = uint8_t(r.mask);
    switch (r.type) {
      case D3DSPR_TEMP:
        if (i >= (vs() ? 12u : minor == 4 ? 6u : 2u)) break;
        d->file = RegFile::temp;
        return true;
      case D3DSPR_ADDR:
        if (vs() && i == 0) {
          d->file = RegFile::addr;
          return true;
        }
        if (!vs() && minor < 4 && i < 4) {
          d->file = RegFile::temp;
          d->index = uint16_t(kTextureTemp + i);
          return true;
        }
        break;
      case D3DSPR_RASTOUT: case D3DSPR_ATTROUT: case D3DSPR_TEXCRDOUT: {
        Semantic o;
        if (!vs() || !fixed_output(r.type, i, &o)) break;
        d->file = RegFile::output;
        d->index = o.slot;
        use_output(o.slot, o.usage, o.usage_index, r.mask);
        return true;
      }
      default: break;
    }
    return fail(where, "register " + reg_name(r) + " cannot be written in this profile");
  }

  // A source with its modifier applied: plain and negated ones as they are,
  // the others computed into scratch register `k` first.
  bool source(size_t where, uint32_t tok, unsigned k, Src *out, unsigned *divide = nullptr) {
    if (!(tok & 0x80000000u)) return fail(where, "expected a parameter token");
    RawParam r = raw_param(tok);
    if (!map_src(where, r, out)) return false;
    const SrcMod mod = SrcMod(r.srcmod);
    if (mod == SrcMod::none) return true;
    if (mod == SrcMod::neg) {
      out->mod = SrcMod::neg;
      return true;
    }
    if (vs()) return fail(where, "vs_1_1 sources take no modifier but negation");
    const Src half = constant(kNumbers, kReplicateX), one = constant(kNumbers, kReplicateY),
              two = constant(kNumbers, kReplicateZ);
    const Dst s = dst_temp(kScratch + k);
    const Src x = *out;
    switch (mod) {
      case SrcMod::bias: emit(Opcode::add, s, x, neg(half)); break;
      case SrcMod::bias_neg: emit(Opcode::add, s, neg(x), half); break;
      case SrcMod::sign: emit(Opcode::mad, s, x, two, neg(one)); break;
      case SrcMod::sign_neg: emit(Opcode::mad, s, neg(x), two, one); break;
      case SrcMod::comp: emit(Opcode::add, s, one, neg(x)); break;
      case SrcMod::x2:
        if (minor < 4) return fail(where, "_x2 on a source needs ps_1_4");
        emit(Opcode::add, s, x, x);
        break;
      case SrcMod::x2_neg:
        if (minor < 4) return fail(where, "_x2 on a source needs ps_1_4");
        emit(Opcode::add, s, neg(x), neg(x));
        break;
      case SrcMod::dz: case SrcMod::dw:
        if (!divide) return fail(where, "_dz and _dw belong to texld and texcrd");
        *divide = mod == SrcMod::dz ? 3 : 4;
        return true;
      default: return fail(where, "source modifier " + std::to_string(r.srcmod) + " is not in shader model 1");
    }
    *out = temp(kScratch + k);
    return true;
  }

  // The result written where the instruction names, with its shift, its
  // saturation and the model's range; into `redirect` first when it is the
  // first of a co-issued pair.
  struct Result {
    Dst real, target;
    int shift = 0;
    bool saturate = false;
  };
  bool destination(size_t where, uint32_t tok, bool first_of_pair, Result *out) {
    if (!(tok & 0x80000000u)) return fail(where, "expected a parameter token");
    RawParam r = raw_param(tok);
    if (r.relative) return fail(where, "a destination cannot be addressed relatively");
    if (r.modifiers & ~unsigned(kSaturate)) return fail(where, "only _sat modifies a result in shader model 1");
    if (vs() && (r.modifiers || r.shift)) return fail(where, "vs_1_1 results take no modifier");
    if (r.shift != 0 && (r.shift < -3 || r.shift > 3)) return fail(where, "unknown result shift");
    if (!map_dst(where, r, &out->real)) return false;
    out->shift = r.shift;
    out->saturate = r.modifiers & kSaturate;
    out->target = first_of_pair ? dst_temp(kCoissued, out->real.mask) : out->real;
    if (!out->shift && out->saturate) out->target = saturate(out->target);
    return true;
  }
  void finish(const Result &res) {
    Dst t = res.target;
    t.modifiers = 0;
    const Src v = src(t.file, t.index);
    if (res.shift) {
      Src f = res.shift == 1 ? constant(kNumbers, kReplicateZ)
            : res.shift > 0  ? constant(kShifts, res.shift == 2 ? kReplicateX : kReplicateY)
            : res.shift == -1 ? constant(kNumbers, kReplicateX)
                              : constant(kShifts, res.shift == -2 ? kReplicateZ : kReplicateW);
      emit(Opcode::mul, res.saturate ? saturate(t) : t, v, f);
    }
    if (!vs() && t.file == RegFile::temp) {
      emit(Opcode::min, t, v, constant(kRange, kReplicateX));
      emit(Opcode::max, t, v, constant(kRange, kReplicateY));
    }
  }

  // ps_1_1..1_3 texture operations: t_m from texture coordinate m and sampler m.
  bool texture_op(const Model1Op &op, size_t j, unsigned m, const Dst &d) {
    Src tn;
    auto read_tn = [&](size_t where) {
      RawParam r = raw_param(t[where]);
      if (r.type != D3DSPR_TEXTURE || r.index >= m) return fail(where, "the source of a texture operation is an earlier t#");
      tn = temp(kTextureTemp + r.index);
      return true;
    };
    auto sample = [&](Src at) {
      use_sampler(m);
      emit(Opcode::texld, d, at, sampler(m));
    };
    const Src one = constant(kNumbers, kReplicateY), two = constant(kNumbers, kReplicateZ);
    switch (op.opcode) {
      case D3DSIO_TEX: {  // divided by w where the stage's TEXTURETRANSFORMFLAGS say PROJECTED
        const Src c = coord(m);
        p->reads_projected_stages = true;
        emit(Opcode::add, dst_temp(kWork, W), swz(c, kReplicateW), neg(one));
        emit(Opcode::mad, dst_temp(kWork, W), constant(kProjectedStages, uint8_t(m * 0x55)), temp(kWork, kReplicateW), one);
        emit(Opcode::rcp, dst_temp(kWork, W), temp(kWork, kReplicateW));
        emit(Opcode::mul, dst_temp(kWork, XYZ), c, temp(kWork, kReplicateW));
        sample(temp(kWork));
        return true;
      }
      case D3DSIO_TEXCOORD:  // the coordinates as a colour: (u, v, w) within [0, 1], alpha 1
        emit(Opcode::mov, saturate(dst_temp(d.index, XYZ)), coord(m));
        emit(Opcode::mov, dst_temp(d.index, W), one);
        return true;
      case D3DSIO_TEXKILL: {  // killed where u, v or w of the coordinates is below 0
        emit(Opcode::texkill, Dst{}, coord(m));
        return true;
      }
      case D3DSIO_TEXREG2AR: case D3DSIO_TEXREG2GB: case D3DSIO_TEXREG2RGB: {
        if (!read_tn(j)) return false;
        const uint8_t at = op.opcode == D3DSIO_TEXREG2AR ? swizzle(3, 0, 0, 0)
                         : op.opcode == D3DSIO_TEXREG2GB ? swizzle(1, 2, 2, 2)
                                                         : kNoSwizzle;
        emit(Opcode::mov, dst_temp(kWork), swz(tn, at));
        sample(temp(kWork));
        return true;
      }
      case D3DSIO_TEXM3x2PAD: case D3DSIO_TEXM3x3PAD:
        if (!read_tn(j)) return false;
        emit(Opcode::dp3, dst_temp(kMatrix, uint8_t(1 << pad_)), coord(m), tn);
        ++pad_;
        return true;
      case D3DSIO_TEXM3x2TEX: case D3DSIO_TEXM3x3TEX: case D3DSIO_TEXM3x3: case D3DSIO_TEXM3x3SPEC:
      case D3DSIO_TEXM3x3VSPEC: {
        const unsigned rows = op.opcode == D3DSIO_TEXM3x2TEX ? 2 : 3;
        if (pad_ != rows - 1 || m + 1 < rows)
          return fail(at, std::string(op.name) + " must follow " + std::to_string(rows - 1) + " pad instructions on the t# before it");
        if (!read_tn(j)) return false;
        pad_ = 0;
        emit(Opcode::dp3, dst_temp(kMatrix, uint8_t(1 << (rows - 1))), coord(m), tn);
        if (rows == 2) emit(Opcode::mov, dst_temp(kMatrix, Z), constant(kNumbers, kReplicateW));
        if (op.opcode == D3DSIO_TEXM3x3) {
          emit(Opcode::mov, dst_temp(d.index, XYZ), temp(kMatrix));
          emit(Opcode::mov, dst_temp(d.index, W), one);
          return true;
        }
        if (op.opcode == D3DSIO_TEXM3x3SPEC || op.opcode == D3DSIO_TEXM3x3VSPEC) {
          // R = 2 N (N.E) / (N.N) - E: texm3x3spec reads the eye vector E from a constant
          // register, texm3x3vspec from the w of the three sets' coordinates.
          Src eye;
          if (op.opcode == D3DSIO_TEXM3x3SPEC) {
            Src e;
            if (!source(j + 1, t[j + 1], 0, &e)) return false;
            eye = e;
          } else {
            emit(Opcode::mov, dst_temp(kWork + 2, X), swz(coord(m - 2), kReplicateW));
            emit(Opcode::mov, dst_temp(kWork + 2, Y), swz(coord(m - 1), kReplicateW));
            emit(Opcode::mov, dst_temp(kWork + 2, Z), swz(coord(m), kReplicateW));
            eye = temp(kWork + 2);
          }
          const Src n = temp(kMatrix);
          emit(Opcode::dp3, dst_temp(kWork, X), n, eye);
          emit(Opcode::dp3, dst_temp(kWork, Y), n, n);
          emit(Opcode::rcp, dst_temp(kWork, Y), temp(kWork, kReplicateY));
          emit(Opcode::mul, dst_temp(kWork, X), temp(kWork, kReplicateX), temp(kWork, kReplicateY));
          emit(Opcode::mul, dst_temp(kWork, X), temp(kWork, kReplicateX), two);
          emit(Opcode::mad, dst_temp(kWork + 1, XYZ), n, temp(kWork, kReplicateX), neg(eye));
          sample(temp(kWork + 1));
          return true;
        }
        sample(temp(kMatrix));
        return true;
      }
      case D3DSIO_TEXBEM: case D3DSIO_TEXBEML: {
        // (u, v) of set m moved by stage m's bump matrix times t_n's (du, dv):
        // u + M00 du + M10 dv, v + M01 du + M11 dv.
        if (!read_tn(j)) return false;
        p->reads_projected_stages = true;
        const Src matrix = constant(kBumpMatrices + m);
        emit(Opcode::mul, dst_temp(kWork, X | Y), swz(matrix, swizzle(0, 1, 0, 1)), swz(tn, kReplicateX));
        emit(Opcode::mad, dst_temp(kWork, X | Y), swz(matrix, swizzle(2, 3, 2, 3)), swz(tn, kReplicateY), temp(kWork));
        emit(Opcode::add, dst_temp(kWork, X | Y), temp(kWork), coord(m));
        emit(Opcode::mov, dst_temp(kWork, Z | W), coord(m));
        sample(temp(kWork));
        if (op.opcode == D3DSIO_TEXBEML) {  // the colour scaled by t_n's L: L * LSCALE + LOFFSET within [0, 1]
          const uint8_t stage = uint8_t(m * 0x55);
          emit(Opcode::mad, saturate(dst_temp(kWork + 1, X)), swz(tn, kReplicateZ), constant(kBumpLuminance, stage),
               constant(kBumpLuminance + 1, stage));
          emit(Opcode::mul, dst_temp(d.index, XYZ), temp(d.index), temp(kWork + 1, kReplicateX));
        }
        return true;
      }
      case D3DSIO_TEXM3x2DEPTH: {
        // After texm3x2pad's z, w = set m . t_n; the pixel's depth is z / w, or 1 where w is 0.
        if (pad_ != 1 || m < 1) return fail(at, "texm3x2depth must follow a texm3x2pad on the t# before it");
        if (!read_tn(j)) return false;
        pad_ = 0;
        emit(Opcode::dp3, dst_temp(kMatrix, Y), coord(m), tn);
        emit(Opcode::rcp, dst_temp(kWork, X), temp(kMatrix, kReplicateY));
        emit(Opcode::mul, dst_temp(kWork, X), temp(kMatrix, kReplicateX), temp(kWork, kReplicateX));
        Src minus_abs_w = temp(kMatrix, kReplicateY);
        minus_abs_w.mod = SrcMod::abs_neg;  // -|w| >= 0 only where w is 0
        emit(Opcode::cmp, dst_temp(kWork, X), minus_abs_w, one, temp(kWork, kReplicateX));
        emit(Opcode::mov, d, temp(kWork, kReplicateX));
        use_output(4, Usage::depth, 0, 1);
        emit(Opcode::mov, dst_out(4, X), temp(kWork, kReplicateX));
        return true;
      }
      case D3DSIO_TEXDP3TEX: case D3DSIO_TEXDP3:
        if (!read_tn(j)) return false;
        if (op.opcode == D3DSIO_TEXDP3) {
          emit(Opcode::dp3, d, coord(m), tn);
          return true;
        }
        emit(Opcode::dp3, dst_temp(kWork, X), coord(m), tn);
        emit(Opcode::mov, dst_temp(kWork, Y | Z | W), constant(kNumbers, kReplicateW));
        sample(temp(kWork));
        return true;
      default:
        return fail(at, std::string(op.name) + " needs bump or depth mapping, which this device does not do");
    }
  }
  unsigned pad_ = 0;

  // ps_1_4's bem r#.rg, a, b: a.rg moved by stage #'s bump matrix times b.rg,
  // (a.r + M00 b.r + M10 b.g, a.g + M01 b.r + M11 b.g).
  bool bem(size_t i) {
    RawParam r = raw_param(t[i + 1]);
    Dst d;
    if (!map_dst(i + 1, r, &d) || d.file != RegFile::temp || d.mask != (X | Y) || r.modifiers || r.shift)
      return fail(i + 1, "bem writes r#.rg with no modifier");
    Src a, b;
    if (!source(i + 2, t[i + 2], 0, &a) || !source(i + 3, t[i + 3], 1, &b)) return false;
    p->reads_projected_stages = true;
    const Src matrix = constant(kBumpMatrices + d.index);
    const uint8_t br = uint8_t((b.swizzle & 3) * 0x55), bg = uint8_t(((b.swizzle >> 2) & 3) * 0x55);
    emit(Opcode::mul, dst_temp(kWork, X | Y), swz(matrix, swizzle(0, 1, 0, 1)), swz(b, br));
    emit(Opcode::mad, dst_temp(kWork, X | Y), swz(matrix, swizzle(2, 3, 2, 3)), swz(b, bg), temp(kWork));
    emit(Opcode::add, dst_temp(d.index, X | Y), temp(kWork), a);
    return true;
  }

  // ps_1_4's texld, texcrd, texkill and texdepth.
  bool texture_op_14(const Model1Op &op, size_t j, const Dst &d) {
    if (op.opcode == D3DSIO_TEXDEPTH) {  // depth = r5.r / r5.g
      if (d.index != 5) return fail(at, "texdepth writes r5");
      emit(Opcode::rcp, dst_temp(kWork, X), temp(5, kReplicateY));
      use_output(4, Usage::depth, 0, 1);
      emit(Opcode::mul, dst_out(4, X), temp(5, kReplicateX), temp(kWork, kReplicateX));
      return true;
    }
    if (op.opcode == D3DSIO_TEXKILL) {
      Src s = d.file == RegFile::temp ? temp(d.index) : Src{};
      RawParam r = raw_param(t[j - 1]);
      if (r.type == D3DSPR_TEXTURE) s = coord(r.index);
      emit(Opcode::texkill, Dst{}, s);
      return true;
    }
    Src s;
    unsigned divide = 0;
    if (!source(j, t[j], 0, &s, &divide)) return false;
    if (divide) {  // _dz / _dw: x and y divided by z or w
      emit(Opcode::rcp, dst_temp(kWork, W), swz(s, uint8_t((divide - 1) * 0x55)));
      emit(Opcode::mul, dst_temp(kWork, X | Y), s, temp(kWork, kReplicateW));
      emit(Opcode::mov, dst_temp(kWork, Z), s);
      s = temp(kWork);
    }
    if (op.opcode == D3DSIO_TEXCOORD) {  // texcrd
      emit(Opcode::mov, d, s);
      return true;
    }
    use_sampler(d.index);
    emit(Opcode::texld, d, s, sampler(d.index));
    return true;
  }

  unsigned operands(const Model1Op &op) const {
    if (!vs() && minor == 4 && (op.opcode == D3DSIO_TEX || op.opcode == D3DSIO_TEXCOORD)) return 2;
    return (op.dst ? 1u : 0u) + op.srcs;
  }

  bool define(size_t i) {
    if (i + 5 >= n) return fail(i, "def runs past the end");
    RawParam r = raw_param(t[i + 1]);
    if (!(t[i + 1] & 0x80000000u) || r.type != D3DSPR_CONST || r.index >= (vs() ? 96u : 8u))
      return fail(i + 1, "def needs a c# register in range");
    FloatDef f{uint16_t(r.index), {}};
    std::memcpy(f.v, &t[i + 2], sizeof f.v);
    p->float_defs.push_back(f);
    return true;
  }

  bool declare(size_t i) {
    if (!vs()) return fail(i, "pixel programs of shader model 1 declare nothing");
    if (i + 2 >= n) return fail(i, "dcl runs past the end");
    const uint32_t dcl = t[i + 1];
    RawParam r = raw_param(t[i + 2]);
    if (r.type != D3DSPR_INPUT || r.index >= 16) return fail(i + 2, "vs_1_1 declares v# registers only");
    for (const Semantic &s : p->inputs)
      if (s.slot == r.index) return fail(i + 2, "v" + std::to_string(r.index) + " is declared twice");
    const unsigned usage = dcl & D3DSP_DCL_USAGE_MASK;
    if (usage > D3DDECLUSAGE_SAMPLE) return fail(i + 1, "unknown declaration usage " + std::to_string(usage));
    p->inputs.push_back({Usage(usage), uint8_t((dcl & D3DSP_DCL_USAGEINDEX_MASK) >> D3DSP_DCL_USAGEINDEX_SHIFT),
                         uint8_t(r.index), 0xF, false, false});
    return true;
  }

  // One arithmetic instruction of either kind.
  bool arithmetic(const Model1Op &op, size_t i, bool first_of_pair) {
    Result res;
    if (!destination(i + 1, t[i + 1], first_of_pair, &res)) return false;
    Src s[3];
    for (unsigned k = 0; k < op.srcs; ++k)
      if (!source(i + 2 + k, t[i + 2 + k], k, &s[k])) return false;
    if (vs() && res.real.file == RegFile::addr) {  // mov a0.x: rounded down, as vs_1_1 loads a0
      emit(Opcode::frc, dst_temp(kScratch + 1), s[0]);
      emit(Opcode::add, dst_temp(kScratch + 1), s[0], neg(temp(kScratch + 1)));
      emit(Opcode::mova, res.real, temp(kScratch + 1));
      return true;
    }
    if (vs() && (op.opcode == D3DSIO_EXPP || op.opcode == D3DSIO_LOGP)) {
      // vs_1_1's four-part forms of the scalar w of the source:
      // expp (2^floor(w), w - floor(w), 2^w, 1), logp (floor(log2|w|), |w| / 2^floor(log2|w|), log2|w|, 1).
      const Src w = swz(s[0], kReplicateW), r = temp(kScratch), q = temp(kScratch + 1);
      if (op.opcode == D3DSIO_EXPP) {
        emit(Opcode::frc, dst_temp(kScratch, Y), w);
        emit(Opcode::add, dst_temp(kScratch, X), w, neg(swz(r, kReplicateY)));
        emit(Opcode::exp, dst_temp(kScratch, X), swz(r, kReplicateX));
        emit(Opcode::exp, dst_temp(kScratch, Z), w);
      } else {
        emit(Opcode::log, dst_temp(kScratch, Z), abs(w));
        emit(Opcode::frc, dst_temp(kScratch + 1, X), swz(r, kReplicateZ));
        emit(Opcode::add, dst_temp(kScratch, X), swz(r, kReplicateZ), neg(swz(q, kReplicateX)));
        emit(Opcode::exp, dst_temp(kScratch + 1, Y), swz(r, kReplicateX));
        emit(Opcode::rcp, dst_temp(kScratch + 1, Y), swz(q, kReplicateY));
        emit(Opcode::mul, dst_temp(kScratch, Y), abs(w), swz(q, kReplicateY));
      }
      emit(Opcode::mov, dst_temp(kScratch, W), constant(kVertexOne, kReplicateX));
      emit(Opcode::mov, res.target, r);
      return true;
    }
    if (op.opcode == D3DSIO_CND) {  // s0 > 0.5 ? s1 : s2, as cmp (0.5 - s0 >= 0) ? s2 : s1
      emit(Opcode::add, dst_temp(kWork), constant(kNumbers, kReplicateX), neg(s[0]));
      emit(Opcode::cmp, res.target, temp(kWork), s[2], s[1]);
    } else {
      emit(Opcode(op.opcode), res.target, s[0], s[1], s[2]);
    }
    finish(res);
    if (first_of_pair) pending_ = res;
    return true;
  }
  Result pending_;

  bool run(size_t *count) {
    p->kind = kind;
    p->major = 2;
    p->minor = 1;  // checked with the registers of 2_x, which hold model 1's and the scratch ones
    if (vs()) p->float_defs.push_back({uint16_t(kVertexOne), {1.0f, 0.0f, 0.0f, 0.0f}});
    if (!vs()) {
      p->float_defs.push_back({uint16_t(kNumbers), {0.5f, 1.0f, 2.0f, 0.0f}});
      p->float_defs.push_back({uint16_t(kShifts), {4.0f, 8.0f, 0.25f, 0.125f}});
      p->float_defs.push_back({uint16_t(kRange), {8.0f, -8.0f, 0.0f, 0.0f}});
    }
    size_t i = 1;
    bool pair_open = false;
    for (;;) {
      if (i >= n) return fail(i, "no end token within " + std::to_string(n) + " tokens");
      const uint32_t tok = t[i];
      if (tok == kEndToken) break;
      at = i;
      const unsigned opcode = tok & D3DSI_OPCODE_MASK;
      if (tok & 0x80000000u) return fail(i, "expected an instruction token");
      if (opcode == D3DSIO_COMMENT) {
        const size_t len = (tok & D3DSI_COMMENTSIZE_MASK) >> D3DSI_COMMENTSIZE_SHIFT;
        if (len >= n - i) return fail(i, "comment runs past the end");
        i += 1 + len;
        continue;
      }
      const Model1Op *op = find_op(opcode);
      const bool coissue = tok & D3DSI_COISSUE;
      if (opcode == D3DSIO_DEF) {
        if (!define(i)) return false;
        i += 6;
        continue;
      }
      if (opcode == D3DSIO_DCL) {
        if (!declare(i)) return false;
        i += 3;
        continue;
      }
      if (!op || (vs() ? !op->vs : (minor < op->ps_min || minor > op->ps_max)))
        return fail(i, std::string(op ? op->name : "opcode " + std::to_string(opcode)) + " is not in " +
                           (vs() ? "vs" : "ps") + "_1_" + std::to_string(minor));
      if (tok & 0x20000000u || (tok & D3DSHADER_INSTRUCTION_PREDICATED))
        return fail(i, "reserved bits are set");
      if (coissue && (vs() || !pair_open)) return fail(i, "co-issue must follow a pixel arithmetic instruction");
      const unsigned len = operands(*op);
      if (len >= n - i) return fail(i, "instruction runs past the end");
      for (unsigned k = 1; k <= len; ++k)
        if (!(t[i + k] & 0x80000000u)) return fail(i + k, "expected a parameter token");
      // Whether the next instruction is co-issued with this one.
      const size_t next = i + 1 + len;
      const bool first_of_pair = !vs() && next < n && t[next] != kEndToken && (t[next] & D3DSI_COISSUE) &&
                                 !(t[next] & 0x80000000u);
      const bool texture = opcode >= D3DSIO_TEXCOORD && opcode <= D3DSIO_TEXDEPTH && opcode != D3DSIO_CND &&
                           opcode != D3DSIO_CMP && opcode != D3DSIO_EXPP && opcode != D3DSIO_LOGP &&
                           opcode != D3DSIO_DEF && opcode != D3DSIO_BEM;
      if (opcode == D3DSIO_PHASE || opcode == D3DSIO_NOP) {
        // phase only separates ps_1_4's two halves; the registers carry across.
      } else if (texture) {
        if (first_of_pair) return fail(i, "texture operations are not co-issued");
        RawParam r = raw_param(t[i + 1]);
        Dst d;
        if (minor == 4) {
          if (opcode == D3DSIO_TEXKILL && r.type == D3DSPR_TEXTURE) {
            if (r.index >= 6) return fail(i + 1, "t" + std::to_string(r.index) + " is out of range");
          } else if (!map_dst(i + 1, r, &d) || d.file != RegFile::temp) {
            return fail(i + 1, "ps_1_4 texture operations write r#");
          }
          d.mask = uint8_t(r.mask);
          if (!texture_op_14(*op, i + 2, d)) return false;
        } else {
          if (r.type != D3DSPR_TEXTURE || r.index >= 4) return fail(i + 1, "texture operations write t0..t3");
          d = dst_temp(kTextureTemp + r.index, uint8_t(r.mask));
          if (!texture_op(*op, i + 2, r.index, d)) return false;
        }
      } else if (op->opcode == D3DSIO_BEM) {
        if (first_of_pair || !bem(i)) return first_of_pair ? fail(i, "bem is not co-issued") : false;
      } else {
        if (!arithmetic(*op, i, first_of_pair)) return false;
      }
      if (coissue) {  // the pair's first result lands once both have read their sources
        Dst d = pending_.real;
        d.modifiers = 0;
        emit(Opcode::mov, d, temp(kCoissued));
      }
      pair_open = !texture && op->dst && !coissue;
      i = next;
    }
    if (!vs()) {  // the colour in r0 is the program's
      use_output(0, Usage::color, 0, 0xF);
      emit(Opcode::mov, dst_out(0), temp(0));
    }
    *count = i + 1;
    size_t where = 0;
    std::string w;
    if (!check_program(p, &where, &w)) return fail(where < p->code.size() ? p->code[where].token : i, w);
    return true;
  }
};

}  // namespace

bool decode_model1(const uint32_t *tokens, size_t n, Kind kind, unsigned minor, Program *out, size_t *bad,
                   std::string *why, size_t *count) {
  Model1 m(tokens, n, kind, minor, out);
  if (m.run(count)) return true;
  *bad = m.bad;
  *why = m.why;
  return false;
}

}  // namespace mg::shader
