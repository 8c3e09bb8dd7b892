// The code generator over asmjit's compiler, which allocates the registers:
// every r#, output and p0 component is a virtual 8-lane register, inputs and
// constants are read from memory where an instruction uses them, and the
// flow-control blocks become branches over lane masks, as the interpreter
// runs them (exec_kernel.h holds the rules this file follows).
#include "codegen.h"

#include "direct_texture.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <asmjit/x86.h>
#endif

namespace mg::shader {

#if defined(__x86_64__)

namespace {

using namespace asmjit;

// The per-lane library calls, on 8 lanes in place: the same functions as the
// interpreter calls, so that results agree to the bit.
void lanes_exp2(float *a, float *) {
  for (unsigned l = 0; l < kLanes; ++l) a[l] = std::exp2(a[l]);
}
void lanes_log2_abs(float *a, float *) {
  for (unsigned l = 0; l < kLanes; ++l) a[l] = std::log2(std::fabs(a[l]));
}
void lanes_pow_abs(float *a, float *b) {
  for (unsigned l = 0; l < kLanes; ++l) a[l] = std::pow(std::fabs(a[l]), b[l]);
}
void lanes_pow(float *a, float *b) {
  for (unsigned l = 0; l < kLanes; ++l) a[l] = std::pow(a[l], b[l]);
}
void lanes_cos_sin(float *a, float *b) {
  for (unsigned l = 0; l < kLanes; ++l) {
    float x = a[l];
    a[l] = std::cos(x);
    b[l] = std::sin(x);
  }
}

// texld and its kin: the program has filled the arguments on its stack.
void call_sampler(const RunArgs *args, const SampleArgs *sa) {
  if (args->sampler.sample) {
    args->sampler.sample(args->sampler.user, *sa);
    return;
  }
  for (unsigned k = 0; k < 4; ++k)
    for (unsigned l = 0; l < kLanes; ++l) sa->out[k * kLanes + l] = k == 3 ? 1.0f : 0.0f;
}

// Never destroyed: a process may exit with a device it never released still
// drawing on its workers, and their programs' code must stay mapped until the
// threads are gone.
JitRuntime &runtime() {
  static JitRuntime &rt = *new JitRuntime;
  return rt;
}

class FailureFlag : public ErrorHandler {
 public:
  bool failed = false;
  void handleError(Error, const char *, BaseEmitter *) override { failed = true; }
};

using R4 = x86::Ymm[4];

// AVX compare predicates (quiet or signalling makes no difference here).
enum : uint32_t { kEq = 0x00, kLt = 0x01, kLe = 0x02, kNeq = 0x04, kGe = 0x0D, kGt = 0x0E };

uint32_t compare_predicate(uint8_t control) {
  switch (Compare(control)) {
    case Compare::gt: return kGt;
    case Compare::eq: return kEq;
    case Compare::ge: return kGe;
    case Compare::lt: return kLt;
    case Compare::ne: return kNeq;  // unordered counts as not equal
    default: return kLe;
  }
}

struct Block {
  enum Type { if_block, loop_block, rep_block } type;
  x86::Ymm saved, taken;      // lanes on entry; if: lanes of the then-part
  x86::Gp left, saved_al, step;
  Label start;
  uint32_t start_pc = 0;
};

class Generator {
 public:
  Generator(x86::Compiler &cc, const CompiledProgram &p) : cc_(cc), p_(p) {}

  bool generate();
  unsigned f_needed = 0, i_needed = 0, b_needed = 0;

 private:
  x86::Compiler &cc_;
  const CompiledProgram &p_;
  x86::Gp args_, in_, cf_;
  x86::Ymm temp_[32][4];
  std::vector<std::array<x86::Ymm, 4>> out_regs_;
  x86::Ymm pr_[4], exec_;
  x86::Ymm a0_[4];  // a0 per lane, as integers (vertex programs with mova only)
  x86::Gp al_, steps_;
  // The lanes killed, on the stack: a register would be live across every
  // call, stored around each one, for the few programs that kill.
  x86::Mem killed_;
  x86::Mem scratch_;  // 2 x 32 bytes for the library calls
  x86::Mem coord_, texel_, ddx_, ddy_, lod_, sample_args_;
  Label exit_, out_of_steps_;
  std::vector<Label> at_;      // labels by instruction, for forward jumps
  std::vector<bool> at_used_, at_bound_;
  std::vector<Block> blocks_;
  bool ok_ = true;

  Label label_at(uint32_t pc) {
    if (!at_used_[pc]) {
      at_[pc] = cc_.newLabel();
      at_used_[pc] = true;
    }
    return at_[pc];
  }
  void bind_at(uint32_t pc) {
    if (at_used_[pc] && !at_bound_[pc]) cc_.bind(at_[pc]);
    at_bound_[pc] = true;
  }

  // ---- values ----
  x86::Ymm fresh() { return cc_.newYmm(); }
  x86::Mem constant_bits(uint32_t bits) {
    uint32_t v[kLanes];
    for (auto &x : v) x = bits;
    return cc_.newConst(ConstPoolScope::kLocal, v, sizeof v);
  }
  x86::Mem constant(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return constant_bits(b);
  }
  x86::Ymm load_const(float f) {
    x86::Ymm r = fresh();
    cc_.vmovaps(r, constant(f));
    return r;
  }
  x86::Ymm zero() {
    x86::Ymm r = fresh();
    cc_.vxorps(r, r, r);
    return r;
  }
  x86::Ymm ones_mask() {
    x86::Ymm r = fresh();
    cc_.vpcmpeqd(r, r, r);
    return r;
  }
  x86::Ymm add(x86::Ymm a, x86::Ymm b) { x86::Ymm r = fresh(); cc_.vaddps(r, a, b); return r; }
  x86::Ymm sub(x86::Ymm a, x86::Ymm b) { x86::Ymm r = fresh(); cc_.vsubps(r, a, b); return r; }
  x86::Ymm mul(x86::Ymm a, x86::Ymm b) { x86::Ymm r = fresh(); cc_.vmulps(r, a, b); return r; }
  x86::Ymm div(x86::Ymm a, x86::Ymm b) { x86::Ymm r = fresh(); cc_.vdivps(r, a, b); return r; }
  x86::Ymm band(x86::Ymm a, x86::Ymm b) { x86::Ymm r = fresh(); cc_.vandps(r, a, b); return r; }
  x86::Ymm bor(x86::Ymm a, x86::Ymm b) { x86::Ymm r = fresh(); cc_.vorps(r, a, b); return r; }
  x86::Ymm andnot(x86::Ymm a, x86::Ymm b) { x86::Ymm r = fresh(); cc_.vandnps(r, a, b); return r; }  // ~a & b
  x86::Ymm cmp(x86::Ymm a, x86::Ymm b, uint32_t pred) {
    x86::Ymm r = fresh();
    cc_.vcmpps(r, a, b, pred);
    return r;
  }
  // m ? a : b, on masks of whole lanes.
  x86::Ymm sel(x86::Ymm m, x86::Ymm a, x86::Ymm b) {
    x86::Ymm r = fresh();
    cc_.vblendvps(r, b, a, m);
    return r;
  }
  x86::Ymm vmin(x86::Ymm a, x86::Ymm b) { x86::Ymm r = fresh(); cc_.vminps(r, a, b); return r; }  // a < b ? a : b
  x86::Ymm vmax(x86::Ymm a, x86::Ymm b) { return sel(cmp(a, b, kGe), a, b); }
  x86::Ymm vabs(x86::Ymm a) {
    x86::Ymm r = fresh();
    cc_.vandps(r, a, constant_bits(0x7FFFFFFFu));
    return r;
  }
  x86::Ymm vneg(x86::Ymm a) {
    x86::Ymm r = fresh();
    cc_.vxorps(r, a, constant_bits(0x80000000u));
    return r;
  }
  x86::Ymm one_if(x86::Ymm m) {
    x86::Ymm r = fresh();
    cc_.vandps(r, m, constant(1.0f));
    return r;
  }
  x86::Ymm quad_diff(x86::Ymm a, uint32_t from) {
    x86::Ymm hi = fresh(), lo = fresh();
    cc_.vpermilps(hi, a, from);
    cc_.vpermilps(lo, a, 0x00);
    return sub(hi, lo);
  }
  x86::Ymm copy(x86::Ymm a) {
    x86::Ymm r = fresh();
    cc_.vmovaps(r, a);
    return r;
  }
  x86::Ymm broadcast_int(x86::Gp g) {
    x86::Ymm r = fresh();
    cc_.vmovd(r.xmm(), g);
    cc_.vpbroadcastd(r, r.xmm());
    return r;
  }
  // The address of texel (x, y) of rows of width texels, and the rows' pitch in
  // bytes; y is overwritten.
  x86::Gp texel_address(x86::Gp texels, x86::Gp width, x86::Gp x, x86::Gp y, x86::Gp *pitch) {
    x86::Gp first = cc_.newIntPtr();
    *pitch = cc_.newIntPtr();
    cc_.imul(y, width);
    cc_.add(y, x);
    cc_.movsxd(first, y);
    cc_.lea(first, x86::ptr(texels, first, 2));
    cc_.movsxd(*pitch, width);
    cc_.shl(*pitch, 2);
    return first;
  }
  // A window's row of 8 texels at first, each lane's left and right taps
  // picked from it by column; first steps to the next row unless it is the last.
  void window_row(x86::Gp first, x86::Gp pitch, bool more, x86::Ymm left_column, x86::Ymm right_column,
                  x86::Ymm *left, x86::Ymm *right) {
    x86::Ymm row = fresh();
    *left = fresh(), *right = fresh();
    cc_.vmovdqu(row, x86::ymmword_ptr(first));
    if (more) cc_.add(first, pitch);
    cc_.vpermd(*left, left_column, row);
    cc_.vpermd(*right, right_column, row);
  }
  // The lane bits of a mask in a general register.
  x86::Gp bits(x86::Ymm m) {
    x86::Gp g = cc_.newGpd();
    cc_.vmovmskps(g, m);
    return g;
  }
  // A mask of all lanes or none from a general register (nonzero: all).
  x86::Ymm mask_from_flag(x86::Gp flag) {
    x86::Gp t = cc_.newGpd();
    cc_.xor_(t, t);
    cc_.test(flag, flag);
    cc_.setnz(t.r8());
    cc_.neg(t);
    return broadcast_int(t);
  }
  // Calls f(a, b) on 8 lanes through the stack; returns a (and b) after it.
  void lane_call(void (*f)(float *, float *), x86::Ymm &a, x86::Ymm *b) {
    x86::Mem s0 = scratch_, s1 = scratch_;
    s1.addOffset(32);
    cc_.vmovaps(s0, a);
    if (b) cc_.vmovaps(s1, *b);
    x86::Gp p0 = cc_.newIntPtr(), p1 = cc_.newIntPtr();
    cc_.lea(p0, s0);
    cc_.lea(p1, s1);
    InvokeNode *inv;
    cc_.invoke(&inv, imm(reinterpret_cast<void *>(f)), FuncSignatureT<void, float *, float *>(CallConvId::kHost));
    inv->setArg(0, p0);
    inv->setArg(1, p1);
    a = fresh();
    cc_.vmovaps(a, s0);
    if (b) {
      *b = fresh();
      cc_.vmovaps(*b, s1);
    }
  }

  // ---- operands ----
  // needed: the components (bit k: v[k]) to read from memory; the others of
  // an input or constant operand are left unset.
  void fetch(const RunOperand &o, R4 v, unsigned needed = 0xF);
  void fetch_relative_constant(const RunOperand &o, x86::Ymm base, R4 v);
  void fetch_relative_input(const RunOperand &o, R4 v);
  x86::Ymm broadcast_al() {
    x86::Ymm r = fresh();
    cc_.vmovd(r.xmm(), al_);
    cc_.vpbroadcastd(r, r.xmm());
    return r;
  }
  void write_a0(const RunOp &op, const R4 val);
  void write_relative_output(const RunOp &op, R4 val);
  x86::Ymm predicate_mask(const RunOperand &o, unsigned k) {
    if (o.mod != SrcMod::not_) return pr_[o.swz[k]];
    return andnot(pr_[o.swz[k]], ones_mask());
  }
  x86::Ymm condition(const RunOperand &o);
  void write(const RunOp &op, R4 val);
  void dot(const R4 a, const R4 b, unsigned n, x86::Ymm &r) {
    r = mul(a[0], b[0]);
    for (unsigned k = 1; k < n; ++k) r = add(r, mul(a[k], b[k]));
  }
  static x86::Mem at(x86::Mem m, int32_t offset, uint32_t size);
  void store_rows(const x86::Mem &base, const R4 v);
  void sample(const RunOp &op, R4 res);
  // The integer and boolean constants are read where flow control starts:
  // their files' addresses are loaded there rather than kept live throughout.
  x86::Gp constant_file(size_t field) {
    x86::Gp r = cc_.newIntPtr();
    cc_.mov(r, x86::ptr(args_, int32_t(offsetof(RunArgs, constants) + field)));
    return r;
  }
  // Sampler s's DirectTexture, with ZF set where the device gave none. The
  // calls each load one of their own, so that the one the inline read uses is
  // not live across a call (where it would live on the stack and be reloaded
  // at every use).
  x86::Gp direct_record(unsigned s) {
    x86::Gp r = cc_.newIntPtr();
    cc_.mov(r, x86::ptr(args_, offsetof(RunArgs, direct)));
    cc_.test(r, r);
    if (s) cc_.lea(r, x86::ptr(r, int32_t(s * sizeof(DirectTexture))));
    return r;
  }
  void read_bilinear_inside(x86::Gp direct, const R4 coord, x86::Ymm *rows, Label not_taken, Label done);
  // For each sampler that several texture reads take: its DirectTexture where
  // the view holds for every read (texels given, by_quads 0), else 0, found
  // once at the start rather than at each read.
  x86::Gp single_view_[16];
  void find_single_views();
  void clamped_window(x86::Gp direct, x86::Gp texels, x86::Gp width, x86::Ymm xi, x86::Ymm yi, x86::Ymm *px,
                      Label not_taken);
  using DirectRead = bool (*)(const DirectTexture &, const float *, float *);
  void call_direct_read(DirectRead read, x86::Gp direct, const R4 coord, x86::Ymm *rows, Label not_taken,
                        Label done);
  void call_direct_levels(x86::Gp direct, const R4 coord, x86::Ymm rho2, x86::Ymm *rows, Label not_taken,
                          Label done);
  void take_direct_read(x86::Gp taken, x86::Ymm *rows, Label not_taken, Label done);
  x86::Gp int_const_component(unsigned index, unsigned k, int32_t lo, int32_t hi);
  bool instruction(uint32_t pc);
  void first_reads(bool (*zero_at_entry)[4]) const;
  void outputs_written_at_start(bool (*written)[4]) const;
};

void Generator::fetch(const RunOperand &o, R4 v, unsigned needed) {
  switch (o.kind) {
    case OperandKind::temp:
      for (unsigned k = 0; k < 4; ++k) {
        v[k] = temp_[o.index & 31][o.swz[k]];
        if (!v[k].isValid()) ok_ = false;  // read before any write that the first pass saw
      }
      break;
    case OperandKind::input: {
      x86::Ymm loaded[4];
      bool have[4] = {};
      for (unsigned k = 0; k < 4; ++k) {
        unsigned c = o.swz[k];
        if (!(needed >> k & 1)) continue;
        if (!have[c]) {
          loaded[c] = fresh();
          cc_.vmovaps(loaded[c], x86::ymmword_ptr(in_, int32_t(o.index * sizeof(Lanes) + c * 32)));
          have[c] = true;
        }
        v[k] = loaded[c];
      }
      break;
    }
    case OperandKind::constant:
      for (unsigned k = 0; k < 4; ++k) {
        unsigned c = o.swz[k];
        if (!(needed >> k & 1)) continue;
        if (k > 0 && o.replicate && v[0].isValid()) {
          v[k] = v[0];
          continue;
        }
        if (o.index < 256 && p_.fdef_set[o.index]) {
          v[k] = load_const(p_.fdef[o.index][c]);
        } else {
          v[k] = fresh();
          cc_.vbroadcastss(v[k], x86::dword_ptr(cf_, int32_t(o.index * 16 + c * 4)));
          if (o.index + 1u > f_needed) f_needed = o.index + 1u;
        }
      }
      break;
    case OperandKind::constant_rel_al: fetch_relative_constant(o, broadcast_al(), v); break;
    case OperandKind::input_rel_al: fetch_relative_input(o, v); break;
    case OperandKind::loop: {
      x86::Ymm f = fresh();
      cc_.vxorps(f, f, f);
      cc_.vcvtsi2ss(f.xmm(), f.xmm(), al_);
      cc_.vbroadcastss(f, f.xmm());
      for (unsigned k = 0; k < 4; ++k) v[k] = f;
      break;
    }
    case OperandKind::constant_rel_a0:
      if (a0_[0].isValid()) {
        fetch_relative_constant(o, a0_[o.rel_component & 3], v);
        break;
      }
      ok_ = false;
      [[fallthrough]];
    default: {
      x86::Ymm z = zero();
      for (unsigned k = 0; k < 4; ++k) v[k] = z;
      break;
    }
  }
  for (unsigned k = 0; k < 4; ++k) {
    if (!v[k].isValid()) continue;
    if (o.mod == SrcMod::neg) v[k] = vneg(v[k]);
    else if (o.mod == SrcMod::abs) v[k] = vabs(v[k]);
    else if (o.mod == SrcMod::abs_neg) v[k] = vneg(vabs(v[k]));
  }
}

// c[base + index] lane by lane (base: a0.c, or aL in every lane), as the
// interpreter reads it: the program's def where it defines the register, the
// caller's file below its count, else 0.
void Generator::fetch_relative_constant(const RunOperand &o, x86::Ymm base, R4 v) {
  x86::Ymm idx = fresh(), count = fresh(), in_file = fresh(), offset = fresh();
  cc_.vpaddd(idx, base, constant_bits(o.index));
  cc_.vpbroadcastd(count, at(x86::ptr(args_, offsetof(RunArgs, constants) + offsetof(ConstantFiles, f_count)), 0, 4));
  // 0 <= idx < count, as unsigned: idx XOR the sign bit against count XOR the sign bit.
  x86::Ymm sidx = fresh(), scount = fresh();
  cc_.vpxor(sidx, idx, constant_bits(0x80000000u));
  cc_.vpxor(scount, count, constant_bits(0x80000000u));
  cc_.vpcmpgtd(in_file, scount, sidx);
  cc_.vpslld(offset, idx, 2);  // registers of 16 bytes: idx * 4 scaled by 4
  x86::Ymm c[4];
  for (unsigned k = 0; k < 4; ++k) {
    c[k] = zero();
    x86::Ymm m = copy(in_file);
    cc_.vgatherdps(c[k], x86::ptr(cf_, offset, 2, int32_t(k * 4)), m);
  }
  for (unsigned r = 0; r < 256; ++r) {
    if (!p_.fdef_set[r]) continue;
    x86::Ymm here = fresh();
    cc_.vpcmpeqd(here, idx, constant_bits(r));
    for (unsigned k = 0; k < 4; ++k) c[k] = sel(here, load_const(p_.fdef[r][k]), c[k]);
  }
  for (unsigned k = 0; k < 4; ++k) v[k] = c[o.swz[k]];
}

// v[aL + index]: the input register when aL + index names one of the
// program's input slots, else 0 (v0 read and cleared, so that no address
// leaves the inputs).
void Generator::fetch_relative_input(const RunOperand &o, R4 v) {
  static_assert(sizeof(Lanes) == 128);
  if (p_.inputs == 0) {
    x86::Ymm z = zero();
    for (unsigned k = 0; k < 4; ++k) v[k] = z;
    return;
  }
  x86::Gp slot = cc_.newGpd(), inside = cc_.newGpd(), ptr = cc_.newIntPtr();
  cc_.mov(slot, al_);
  cc_.add(slot, int32_t(o.index));
  cc_.xor_(inside, inside);
  cc_.cmp(slot, int32_t(p_.inputs));  // unsigned: below 0 is past the end too
  cc_.setb(inside.r8());
  cc_.mov(ptr, slot.r64());
  cc_.shl(ptr, 7);  // sizeof(Lanes)
  cc_.add(ptr, in_);
  cc_.test(inside, inside);
  cc_.cmovz(ptr, in_);
  const x86::Ymm keep = mask_from_flag(inside);
  x86::Ymm loaded[4];
  for (unsigned c = 0; c < 4; ++c) {
    loaded[c] = fresh();
    cc_.vandps(loaded[c], keep, x86::ymmword_ptr(ptr, int32_t(c * 32)));
  }
  for (unsigned k = 0; k < 4; ++k) v[k] = loaded[o.swz[k]];
}

// o[aL + index] = val: each output slot takes the value on the running lanes
// when aL + index names it; a slot past the outputs takes nothing.
void Generator::write_relative_output(const RunOp &op, R4 val) {
  x86::Gp slot = cc_.newGpd();
  cc_.mov(slot, al_);
  cc_.add(slot, int32_t(op.dst_index));
  if (op.saturate)
    for (unsigned k = 0; k < 4; ++k)
      if (op.mask >> k & 1) val[k] = vmin(vmax(val[k], zero()), load_const(1.0f));
  for (unsigned j = 0; j < p_.outputs; ++j) {
    x86::Gp here = cc_.newGpd();
    cc_.xor_(here, here);
    cc_.cmp(slot, int32_t(j));
    cc_.sete(here.r8());
    x86::Ymm named = band(mask_from_flag(here), exec_);
    for (unsigned k = 0; k < 4; ++k) {
      if (!(op.mask >> k & 1)) continue;
      x86::Ymm m = named;
      if (op.predicated) m = band(m, predicate_mask(op.pred, k));
      x86::Ymm &d = out_regs_[j][k];
      cc_.vblendvps(d, d, val[k], m);
    }
  }
}

// mova: each written component rounded to the nearest integer (halves up),
// held within +-65536, into a0 on the running lanes.
void Generator::write_a0(const RunOp &op, const R4 val) {
  for (unsigned k = 0; k < 4; ++k) {
    if (!(op.mask >> k & 1)) continue;
    x86::Ymm r = add(val[k], load_const(0.5f));
    cc_.vroundps(r, r, 0x9);  // floor, no exception
    cc_.vminps(r, r, constant(65536.0f));  // NaN gives the second operand
    cc_.vmaxps(r, r, constant(-65536.0f));
    x86::Ymm n = fresh();
    cc_.vcvttps2dq(n, r);
    x86::Ymm m = exec_;
    if (op.predicated) m = band(m, predicate_mask(op.pred, k));
    cc_.vblendvps(a0_[k], a0_[k], n, m);
  }
}

x86::Ymm Generator::condition(const RunOperand &o) {
  if (o.kind == OperandKind::bool_const) {
    x86::Gp flag = cc_.newGpd();
    if (o.index < 16 && p_.bdef_set[o.index]) {
      cc_.mov(flag, p_.bdef[o.index] ? 1 : 0);
    } else {
      cc_.mov(flag, x86::dword_ptr(constant_file(offsetof(ConstantFiles, b)), int32_t(o.index * 4)));
      if (o.index + 1u > b_needed) b_needed = o.index + 1u;
    }
    if (o.mod == SrcMod::not_) {
      x86::Gp t = cc_.newGpd();
      cc_.xor_(t, t);
      cc_.test(flag, flag);
      cc_.sete(t.r8());
      flag = t;
    }
    return mask_from_flag(flag);
  }
  return predicate_mask(o, 0);
}

void Generator::write(const RunOp &op, R4 val) {
  x86::Ymm *d = nullptr;
  if (op.dst_rel) {
    if (op.dst_file == RegFile::output) write_relative_output(op, val);
    else ok_ = false;
    return;
  }
  if (op.dst_file == RegFile::temp) {
    d = temp_[op.dst_index & 31];
  } else if (op.dst_file == RegFile::output) {
    if (op.dst_index >= p_.outputs) return;
    d = out_regs_[op.dst_index].data();
  } else if (op.dst_file == RegFile::addr) {
    if (a0_[0].isValid()) write_a0(op, val);
    else ok_ = false;
    return;
  } else {
    return;
  }
  // A value read from the destination itself (mov r0, r0.yxzw) is copied
  // before any of its components is overwritten.
  for (unsigned k = 0; k < 4; ++k)
    for (unsigned j = 0; j < 4; ++j)
      if (j != k && d[j].isValid() && val[k].id() == d[j].id()) val[k] = copy(val[k]);
  if (op.saturate)
    for (unsigned k = 0; k < 4; ++k)
      if (op.mask >> k & 1) val[k] = vmin(vmax(val[k], zero()), load_const(1.0f));
  const bool all_lanes = p_.kind == Kind::pixel && blocks_.empty() && !op.predicated;
  for (unsigned k = 0; k < 4; ++k) {
    if (!(op.mask >> k & 1)) continue;
    if (all_lanes) {
      if (!d[k].isValid()) d[k] = fresh();
      if (val[k].id() != d[k].id()) cc_.vmovaps(d[k], val[k]);
      continue;
    }
    if (!d[k].isValid()) d[k] = zero();  // first written here: until now it held 0
    x86::Ymm m = exec_;
    if (op.predicated) m = band(m, predicate_mask(op.pred, k));
    cc_.vblendvps(d[k], d[k], val[k], m);
  }
}

// An integer constant's component, clamped; compile-time when the program defines it.
x86::Gp Generator::int_const_component(unsigned index, unsigned k, int32_t lo, int32_t hi) {
  x86::Gp r = cc_.newGpd();
  if (index < 16 && p_.idef_set[index]) {
    int32_t v = p_.idef[index][k];
    cc_.mov(r, v < lo ? lo : v > hi ? hi : v);
    return r;
  }
  if (index + 1u > i_needed) i_needed = index + 1u;
  x86::Gp t = cc_.newGpd();
  cc_.mov(r, x86::dword_ptr(constant_file(offsetof(ConstantFiles, i)), int32_t(index * 16 + k * 4)));
  cc_.mov(t, lo);
  cc_.cmp(r, lo);
  cc_.cmovl(r, t);
  cc_.mov(t, hi);
  cc_.cmp(r, hi);
  cc_.cmovg(r, t);
  return r;
}

x86::Mem Generator::at(x86::Mem m, int32_t offset, uint32_t size) {
  m.addOffset(offset);
  m.setSize(size);
  return m;
}

void Generator::store_rows(const x86::Mem &base, const R4 v) {
  for (unsigned k = 0; k < 4; ++k) cc_.vmovaps(at(base, int32_t(k * 32), 32), v[k]);
}

void Generator::sample(const RunOp &op, R4 res) {
  // The direct reads take u and v alone: the rest of the coordinate is read
  // where the callback needs it, unless a projection divides by its w.
  R4 coord, gx, gy;
  const bool project = op.op == Opcode::texld && op.control == kTexldProject;
  fetch(op.src[0], coord, project ? 0xF : 0x3);
  const unsigned s = op.src[1].index;
  const SamplerKind kind = p_.sampler_kind[s & 15];
  SampleMode mode = SampleMode::implicit;
  bool derivatives = false, has_lod = false, has_grad = false;
  if (op.op == Opcode::texld) {
    if (op.control == kTexldProject) {
      for (unsigned k = 0; k < 3; ++k) coord[k] = div(coord[k], coord[3]);
    } else if (op.control == kTexldBias) {
      mode = SampleMode::bias;
      has_lod = true;
    }
    derivatives = p_.kind == Kind::pixel;
  } else if (op.op == Opcode::texldl) {
    mode = SampleMode::lod;
    has_lod = true;
  } else {
    mode = SampleMode::grad;
    has_grad = true;
    fetch(op.src[2], gx);
    fetch(op.src[3], gy);
  }
  x86::Ymm rows[4];
  for (auto &r : rows) r = fresh();
  Label through_callback = cc_.newLabel(), done = cc_.newLabel();
  if (s < 16) {
    // A texture that the program may read itself (see DirectTexture).
    Label inline_read = cc_.newLabel();
    x86::Gp direct = cc_.newIntPtr();
    if (single_view_[s].isValid()) {
      cc_.mov(direct, single_view_[s]);
      cc_.test(direct, direct);
      cc_.jnz(inline_read);
    }
    cc_.mov(direct, direct_record(s));
    cc_.jz(through_callback);  // no records
    cc_.cmp(at(x86::ptr(direct, offsetof(DirectTexture, texels)), 0, 8), imm(0));
    cc_.je(through_callback);
    const x86::Mem by_quads = at(x86::ptr(direct, offsetof(DirectTexture, by_quads)), 0, 4);
    if (mode == SampleMode::implicit && derivatives) {
      // A mip-mapped texture's view holds for the blocks whose quads are
      // magnified (see by_quads): rho^2, the larger of the squared lengths of
      // the two derivatives in texels of level 0, at most 1, as the sampler finds it.
      Label level_known = cc_.newLabel();
      x86::Gp rule = cc_.newGpd();
      cc_.mov(rule, by_quads);
      cc_.test(rule, rule);
      cc_.jz(level_known);
      x86::Ymm w = fresh(), h = fresh();
      cc_.vbroadcastss(w, at(x86::ptr(direct, offsetof(DirectTexture, top_fwidth)), 0, 4));
      cc_.vbroadcastss(h, at(x86::ptr(direct, offsetof(DirectTexture, top_fheight)), 0, 4));
      x86::Ymm dux = mul(quad_diff(coord[0], 0x55), w), dvx = mul(quad_diff(coord[1], 0x55), h);
      x86::Ymm duy = mul(quad_diff(coord[0], 0xAA), w), dvy = mul(quad_diff(coord[1], 0xAA), h);
      x86::Ymm across = add(mul(dux, dux), mul(dvx, dvx)), down = add(mul(duy, duy), mul(dvy, dvy));
      x86::Ymm rho2 = sel(cmp(across, down, kLt), down, across);
      x86::Gp minified = bits(cmp(rho2, load_const(1.0f), kGt));
      cc_.and_(minified, imm(0x11));  // lane 0 of each quad
      cc_.jz(level_known);
      cc_.cmp(minified, imm(0x11));  // both minified
      cc_.jne(through_callback);
      cc_.cmp(rule, imm(2));
      cc_.je(level_known);
      // Between the chain's levels, where the device gave one.
      cc_.cmp(at(x86::ptr(direct, offsetof(DirectTexture, levels)), 0, 8), imm(0));
      cc_.je(through_callback);
      call_direct_levels(direct_record(s), coord, rho2, rows, through_callback, done);
      cc_.bind(level_known);
    } else {
      cc_.cmp(by_quads, imm(0));
      cc_.jne(through_callback);
    }
    Label read_call = cc_.newLabel();
    cc_.bind(inline_read);
    read_bilinear_inside(direct, coord, rows, read_call, done);
    cc_.bind(read_call);
    call_direct_read(read_direct_texture, direct_record(s), coord, rows, through_callback, done);
  }
  cc_.bind(through_callback);
  if (!project) fetch(op.src[0], coord);
  if (has_grad) {
    store_rows(ddx_, gx);
    store_rows(ddy_, gy);
  }
  store_rows(coord_, coord);
  if (has_lod) cc_.vmovaps(at(lod_, 0, 32), coord[3]);
  if (derivatives) {
    // The coordinates the texture kind uses; the other rows read 0.
    const unsigned used = kind == SamplerKind::tex2d ? 2 : 3;
    x86::Ymm z = zero();
    for (unsigned k = 0; k < 4; ++k) {
      cc_.vmovaps(at(ddx_, int32_t(k * 32), 32), k < used ? quad_diff(coord[k], 0x55) : z);
      cc_.vmovaps(at(ddy_, int32_t(k * 32), 32), k < used ? quad_diff(coord[k], 0xAA) : z);
    }
  }
  const x86::Mem &sa = sample_args_;
  cc_.mov(at(sa, offsetof(SampleArgs, sampler), 4), imm(s));
  cc_.mov(at(sa, offsetof(SampleArgs, kind), 1), imm(uint32_t(kind)));
  cc_.mov(at(sa, offsetof(SampleArgs, mode), 1), imm(uint32_t(mode)));
  cc_.mov(at(sa, offsetof(SampleArgs, lanes), 4), bits(exec_));
  auto pointer = [&](size_t field, const x86::Mem *to) {
    x86::Gp g = cc_.newIntPtr();
    if (to) cc_.lea(g, *to);
    else cc_.xor_(g.r32(), g.r32());
    cc_.mov(at(sa, int32_t(field), 8), g);
  };
  pointer(offsetof(SampleArgs, coord), &coord_);
  pointer(offsetof(SampleArgs, ddx), derivatives || has_grad ? &ddx_ : nullptr);
  pointer(offsetof(SampleArgs, ddy), derivatives || has_grad ? &ddy_ : nullptr);
  pointer(offsetof(SampleArgs, lod), has_lod ? &lod_ : nullptr);
  pointer(offsetof(SampleArgs, out), &texel_);
  x86::Gp sa_ptr = cc_.newIntPtr();
  cc_.lea(sa_ptr, sa);
  InvokeNode *inv;
  cc_.invoke(&inv, imm(reinterpret_cast<void *>(call_sampler)),
             FuncSignatureT<void, const RunArgs *, const SampleArgs *>(CallConvId::kHost));
  inv->setArg(0, args_);
  inv->setArg(1, sa_ptr);
  for (unsigned k = 0; k < 4; ++k) cc_.vmovaps(rows[k], at(texel_, int32_t(k * 32), 32));
  cc_.bind(done);
  for (unsigned k = 0; k < 4; ++k) res[k] = rows[op.src[1].swz[k]];
}

// A direct read by a function of direct_texture.h on the block's u and v, its
// texels into rows; one that it does not take jumps to not_taken.
void Generator::call_direct_read(DirectRead read, x86::Gp direct, const R4 coord, x86::Ymm *rows, Label not_taken,
                                 Label done) {
  for (unsigned k = 0; k < 2; ++k) cc_.vmovaps(at(coord_, int32_t(k * 32), 32), coord[k]);
  x86::Gp coord_ptr = cc_.newIntPtr(), out_ptr = cc_.newIntPtr(), taken = cc_.newGpd();
  cc_.lea(coord_ptr, coord_);
  cc_.lea(out_ptr, texel_);
  InvokeNode *inv;
  cc_.invoke(&inv, imm(reinterpret_cast<void *>(read)),
             FuncSignatureT<bool, const DirectTexture *, const float *, float *>(CallConvId::kHost));
  inv->setArg(0, direct);
  inv->setArg(1, coord_ptr);
  inv->setArg(2, out_ptr);
  inv->setRet(0, taken);
  take_direct_read(taken, rows, not_taken, done);
}

// read_direct_levels_by_rho2 with the rho^2 that the test of minification
// found, so that the read does not work it out again.
void Generator::call_direct_levels(x86::Gp direct, const R4 coord, x86::Ymm rho2, x86::Ymm *rows, Label not_taken,
                                   Label done) {
  for (unsigned k = 0; k < 2; ++k) cc_.vmovaps(at(coord_, int32_t(k * 32), 32), coord[k]);
  cc_.vmovaps(at(lod_, 0, 32), rho2);
  x86::Gp coord_ptr = cc_.newIntPtr(), rho2_ptr = cc_.newIntPtr(), out_ptr = cc_.newIntPtr(), taken = cc_.newGpd();
  cc_.lea(coord_ptr, coord_);
  cc_.lea(rho2_ptr, lod_);
  cc_.lea(out_ptr, texel_);
  InvokeNode *inv;
  cc_.invoke(&inv, imm(reinterpret_cast<void *>(read_direct_levels_by_rho2)),
             FuncSignatureT<bool, const DirectTexture *, const float *, const float *, float *>(CallConvId::kHost));
  inv->setArg(0, direct);
  inv->setArg(1, coord_ptr);
  inv->setArg(2, rho2_ptr);
  inv->setArg(3, out_ptr);
  inv->setRet(0, taken);
  take_direct_read(taken, rows, not_taken, done);
}

// After a direct read's call: its texels into rows and on to done, or, where
// it did not take the block, to not_taken.
void Generator::take_direct_read(x86::Gp taken, x86::Ymm *rows, Label not_taken, Label done) {
  cc_.test(taken.r8(), taken.r8());
  cc_.jz(not_taken);
  for (unsigned k = 0; k < 4; ++k) cc_.vmovaps(rows[k], at(texel_, int32_t(k * 32), 32));
  cc_.jmp(done);
}

// The commonest direct read in place, without a call: a bilinear filter whose
// taps all lie inside the level (read_direct_texture's first case, computed
// in the same operations, so that the texels agree to the bit). Other cases
// jump to not_taken; a read done jumps to done.
void Generator::read_bilinear_inside(x86::Gp direct, const R4 coord, x86::Ymm *rows, Label not_taken, Label done) {
  auto field = [&](size_t offset) { return at(x86::ptr(direct, int32_t(offset)), 0, 4); };
  cc_.cmp(field(offsetof(DirectTexture, linear)), imm(0));
  cc_.je(not_taken);
  x86::Ymm w = fresh(), h = fresh(), fu = fresh(), fv = fresh();
  cc_.vbroadcastss(w, field(offsetof(DirectTexture, fwidth)));
  cc_.vbroadcastss(h, field(offsetof(DirectTexture, fheight)));
  const x86::Mem half = constant(0.5f);
  cc_.vsubps(fu, mul(coord[0], w), half);
  cc_.vsubps(fv, mul(coord[1], h), half);
  x86::Ymm xf = fresh(), yf = fresh(), xi = fresh(), yi = fresh();
  cc_.vroundps(xf, fu, 0x09);  // floor
  cc_.vroundps(yf, fv, 0x09);
  cc_.vcvttps2dq(xi, xf);  // NaN and huge: INT_MIN, outside
  cc_.vcvttps2dq(yi, yf);
  x86::Gp width = cc_.newGpd(), limit = cc_.newGpd();
  cc_.mov(width, field(offsetof(DirectTexture, width)));
  x86::Gp texels = cc_.newIntPtr();
  cc_.mov(texels, at(x86::ptr(direct, offsetof(DirectTexture, texels)), 0, 8));
  x86::Ymm px[4];
  for (auto &p : px) p = fresh();
  Label edges = cc_.newLabel(), bounds = cc_.newLabel(), have_texels = cc_.newLabel();
  {
    // Where a block's pixels read neighbouring texels (a magnified or a one
    // to one texture, its coordinates growing along x and y), every lane's
    // first tap lies within 6 columns right of lane 0's and on its row or
    // the next: three rows of 8 texels from lane 0's, loaded whole and
    // permuted, give every tap without a gather. A window within the level
    // holds every tap, so that the bounds need no test of their own.
    // A lane's columns dx and dx + 1 are 0 to 7 where neither has a bit
    // above the third (a negative one has them all), its row dy 0 or 1 where
    // it has none above the first.
    x86::Ymm dx = fresh(), dy = fresh(), dx1 = fresh(), t = fresh(), one = fresh();
    cc_.vpbroadcastd(dx, xi.xmm());
    cc_.vpsubd(dx, xi, dx);
    cc_.vpbroadcastd(dy, yi.xmm());
    cc_.vpsubd(dy, yi, dy);
    cc_.vmovdqa(one, constant_bits(1));
    cc_.vpaddd(dx1, dx, one);
    cc_.vpor(t, dx, dx1);
    cc_.vptest(t, constant_bits(~7u));
    cc_.jnz(edges);  // some lane outside the window
    cc_.vptest(dy, constant_bits(~1u));
    cc_.jnz(edges);
    x86::Gp x0 = cc_.newGpd(), y0 = cc_.newGpd();
    cc_.vmovd(x0, xi.xmm());
    cc_.vmovd(y0, yi.xmm());
    cc_.mov(limit, x0);
    cc_.or_(limit, y0);
    cc_.js(edges);  // the window would start left of or above the level
    cc_.lea(limit, x86::ptr(width, -8));
    cc_.cmp(x0, limit);
    cc_.jg(edges);  // or pass its right edge
    cc_.mov(limit, field(offsetof(DirectTexture, height)));
    cc_.sub(limit, 3);
    cc_.cmp(y0, limit);
    cc_.jg(edges);  // or its bottom
    x86::Gp pitch, first = texel_address(texels, width, x0, y0, &pitch);
    x86::Ymm below = fresh();
    cc_.vpcmpeqd(below, dy, one);  // the lane's first row is the window's second
    // Row by row, so that few registers are live at once: a row's left and
    // right taps, blended into the taps of the rows above and below it.
    x86::Ymm left_above, right_above;
    for (unsigned r = 0; r < 3; ++r) {
      x86::Ymm left, right;
      window_row(first, pitch, r < 2, dx, dx1, &left, &right);
      if (r > 0) {
        cc_.vpblendvb(px[2 * (r - 1)], left_above, left, below);
        cc_.vpblendvb(px[2 * (r - 1) + 1], right_above, right, below);
      }
      left_above = left, right_above = right;
    }
    cc_.jmp(have_texels);
  }
  cc_.bind(edges);
  clamped_window(direct, texels, width, xi, yi, px, bounds);
  cc_.jmp(have_texels);
  cc_.bind(bounds);
  {
    // Every lane's first tap within the level, leaving room for the second:
    // columns 0 to width - 2 and rows 0 to height - 2.
    cc_.lea(limit, x86::ptr(width, -2));
    x86::Ymm max_x = broadcast_int(limit);
    cc_.mov(limit, field(offsetof(DirectTexture, height)));
    cc_.sub(limit, 2);
    x86::Ymm max_y = broadcast_int(limit);
    x86::Ymm z = zero(), outside = fresh(), t = fresh();
    cc_.vpcmpgtd(outside, z, xi);
    cc_.vpcmpgtd(t, xi, max_x);
    cc_.vpor(outside, outside, t);
    cc_.vpcmpgtd(t, z, yi);
    cc_.vpor(outside, outside, t);
    cc_.vpcmpgtd(t, yi, max_y);
    cc_.vpor(outside, outside, t);
    cc_.vptest(outside, outside);
    cc_.jnz(not_taken);
    // A row's two taps in one 64-bit gather; lanes 0,1,4,5 in one gather and
    // 2,3,6,7 in the other, so that one in-lane shuffle restores the lane order.
    x86::Ymm row = broadcast_int(width);
    x86::Ymm idx = fresh(), ordered = fresh();
    cc_.vpmulld(idx, yi, row);
    cc_.vpaddd(idx, idx, xi);
    static const int32_t kOrder[kLanes] = {0, 1, 4, 5, 2, 3, 6, 7};
    x86::Ymm order = fresh();
    cc_.vmovdqa(order, cc_.newConst(ConstPoolScope::kLocal, kOrder, sizeof kOrder));
    cc_.vpermd(ordered, order, idx);
    x86::Ymm first = fresh(), second = fresh(), first_below = fresh(), second_below = fresh();
    cc_.vmovdqa(first.xmm(), ordered.xmm());
    cc_.vextracti128(second.xmm(), ordered, 1);
    cc_.vpaddd(first_below.xmm(), first.xmm(), row.xmm());
    cc_.vpaddd(second_below.xmm(), second.xmm(), row.xmm());
    // The destination and the mask are live into the gather (it merges into
    // the one and clears the other), so that no two of its registers coincide.
    auto gather_pairs = [&](x86::Ymm index) {
      x86::Ymm r = zero(), mask = ones_mask();
      cc_.vpgatherdq(r, x86::ptr(texels, index.xmm(), 2), mask);
      return r;
    };
    x86::Ymm top_a = gather_pairs(first), top_b = gather_pairs(second);
    x86::Ymm bottom_a = gather_pairs(first_below), bottom_b = gather_pairs(second_below);
    cc_.vshufps(px[0], top_a, top_b, 0x88);
    cc_.vshufps(px[1], top_a, top_b, 0xDD);
    cc_.vshufps(px[2], bottom_a, bottom_b, 0x88);
    cc_.vshufps(px[3], bottom_a, bottom_b, 0xDD);
  }
  cc_.bind(have_texels);
  // Red and green moved to the bottom of each lane by a byte shuffle, blue
  // masked, alpha shifted down; each byte times 1/255, then the two rows'
  // blends and the blend between them.
  static const int8_t kRed[32] = {2, -1, -1, -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1,
                                  2, -1, -1, -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1};
  static const int8_t kGreen[32] = {1, -1, -1, -1, 5, -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1,
                                    1, -1, -1, -1, 5, -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1};
  const x86::Mem red = cc_.newConst(ConstPoolScope::kLocal, kRed, sizeof kRed);
  const x86::Mem green = cc_.newConst(ConstPoolScope::kLocal, kGreen, sizeof kGreen);
  const x86::Mem byte = constant_bits(255), scale = constant(1.0f / 255.0f);
  auto channel = [&](x86::Ymm texel, unsigned c, x86::Ymm r) {
    x86::Ymm bits = fresh();
    if (c == 0) cc_.vpshufb(bits, texel, red);
    else if (c == 1) cc_.vpshufb(bits, texel, green);
    else if (c == 2) cc_.vpand(bits, texel, byte);
    else cc_.vpsrld(bits, texel, 24);
    cc_.vcvtdq2ps(r, bits);
    cc_.vmulps(r, r, scale);
    return r;
  };
  // Most of a glow image is black: where each lane's four taps hold one texel
  // t, the blends give t itself. t + (t - t) * a is t + (+0 * a), as a and b
  // are finite and at least 0 here and t is never -0, so the sum is t to the bit.
  Label blend = cc_.newLabel(), finish = cc_.newLabel();
  {
    x86::Ymm differ = fresh(), t = fresh();
    cc_.vpxor(differ, px[0], px[1]);
    cc_.vpxor(t, px[0], px[2]);
    cc_.vpor(differ, differ, t);
    cc_.vpxor(t, px[0], px[3]);
    cc_.vpor(differ, differ, t);
    cc_.vptest(differ, differ);
    cc_.jnz(blend);
    for (unsigned c = 0; c < 4; ++c) channel(px[0], c, rows[c]);
    cc_.jmp(finish);
  }
  cc_.bind(blend);
  // A weight of +0 in every lane (a block's pixels on texel centres, along a
  // row or a column) leaves the taps it weights out: x + (y - x) * +0 is x
  // to the bit here, for the same reasons as above.
  x86::Ymm a = sub(fu, xf), b = sub(fv, yf);
  Label columns = cc_.newLabel(), both = cc_.newLabel();
  {
    x86::Ymm z = zero();
    x86::Gp on_rows = bits(cmp(b, z, kEq)), on_columns = bits(cmp(a, z, kEq));
    // The blend of taps 0 and `other` by `weight` alone.
    auto two_taps = [&](unsigned other, x86::Ymm weight) {
      for (unsigned c = 0; c < 4; ++c) {
        x86::Ymm t0 = channel(px[0], c, fresh()), t1 = channel(px[other], c, fresh());
        cc_.vaddps(rows[c], t0, mul(sub(t1, t0), weight));
      }
      cc_.jmp(finish);
    };
    cc_.cmp(on_rows, imm(0xFF));
    cc_.jne(columns);
    two_taps(1, a);
    cc_.bind(columns);
    cc_.cmp(on_columns, imm(0xFF));
    cc_.jne(both);
    two_taps(2, b);
  }
  cc_.bind(both);
  for (unsigned c = 0; c < 4; ++c) {
    x86::Ymm tap[4];
    for (unsigned i = 0; i < 4; ++i) tap[i] = channel(px[i], c, fresh());
    x86::Ymm top = add(tap[0], mul(sub(tap[1], tap[0]), a));
    x86::Ymm bottom = add(tap[2], mul(sub(tap[3], tap[2]), a));
    cc_.vaddps(rows[c], top, mul(sub(bottom, top), b));
  }
  cc_.bind(finish);
  // Without alpha in the format, alpha reads 1.
  cc_.cmp(field(offsetof(DirectTexture, alpha)), imm(0));
  cc_.jne(done);
  cc_.vmovaps(rows[3], constant(1.0f));
  cc_.jmp(done);
}

// A CLAMP texture's block whose taps, each clamped to the level on its own,
// still read neighbouring texels: the blocks along a level's edges, where
// read_direct_texture would clamp and gather, and those whose lanes' rows
// spread over three rows (a quad on texel centres, its v rounded a little
// below a row in one lane and above it in another). The window is 8 texels
// by 4 rows, moved inside the level, and a lane's row of it is chosen for its
// top and its bottom taps apart, as clamping may make them one row. px gets
// the four taps; a block that this does not take jumps to not_taken.
void Generator::clamped_window(x86::Gp direct, x86::Gp texels, x86::Gp width, x86::Ymm xi, x86::Ymm yi, x86::Ymm *px,
                               Label not_taken) {
  constexpr unsigned kRows = 4;
  auto field = [&](size_t offset) { return at(x86::ptr(direct, int32_t(offset)), 0, 4); };
  cc_.cmp(field(offsetof(DirectTexture, clamped)), imm(0));
  cc_.je(not_taken);
  x86::Gp height = cc_.newGpd(), origin = cc_.newGpd(), limit = cc_.newGpd();
  cc_.mov(height, field(offsetof(DirectTexture, height)));
  cc_.cmp(width, imm(8));
  cc_.jl(not_taken);
  cc_.cmp(height, imm(kRows));
  cc_.jl(not_taken);
  // Each tap's index clamped to [0, last]; the bad lanes collect in the sign
  // bits of `bad`, first those whose coordinate is NaN or beyond +-1e7 texels
  // (read_direct_texture leaves them to the sampler): their index is above
  // 1e7 in magnitude or INT_MIN, whose magnitude stays negative.
  x86::Ymm z = zero(), one = fresh(), bad = fresh(), t = fresh();
  cc_.vmovdqa(one, constant_bits(1));
  const x86::Mem tame = constant_bits(10000000u);
  auto clamp_axis = [&](x86::Ymm i, x86::Gp size, x86::Ymm &c0, x86::Ymm &c1) {
    x86::Ymm magnitude = fresh();
    cc_.vpabsd(magnitude, i);
    cc_.vpcmpgtd(t, magnitude, tame);
    cc_.vpor(bad, bad, magnitude);
    cc_.vpor(bad, bad, t);
    cc_.lea(limit, x86::ptr(size, -1));
    x86::Ymm last = broadcast_int(limit);
    c0 = fresh(), c1 = fresh();
    cc_.vpmaxsd(c0, i, z);
    cc_.vpminsd(c0, c0, last);
    cc_.vpaddd(c1, i, one);
    cc_.vpmaxsd(c1, c1, z);
    cc_.vpminsd(c1, c1, last);
  };
  // The window starts at lane 0's first tap, or as far right and down as the
  // level lets it; each tap's place in it must be a column 0 to 7 and a row 0 to 3.
  auto offsets = [&](x86::Ymm c0, x86::Ymm c1, int32_t span, x86::Ymm &o0, x86::Ymm &o1) {
    cc_.vmovd(origin, c0.xmm());
    cc_.cmp(origin, limit);
    cc_.cmovg(origin, limit);
    x86::Ymm start = broadcast_int(origin);
    o0 = fresh(), o1 = fresh();
    cc_.vpsubd(o0, c0, start);
    cc_.vpsubd(o1, c1, start);
    cc_.vpor(bad, bad, o0);  // left of or above the window (o1 >= o0)
    cc_.vpcmpgtd(t, o1, constant_bits(uint32_t(span - 1)));
    cc_.vpor(bad, bad, t);  // right of or below it
  };
  x86::Ymm cx0, cx1, cy0, cy1, ox0, ox1, oy0, oy1;
  cc_.vpxor(bad, bad, bad);
  clamp_axis(xi, width, cx0, cx1);
  cc_.lea(limit, x86::ptr(width, -8));
  offsets(cx0, cx1, 8, ox0, ox1);
  x86::Gp x0 = cc_.newGpd();
  cc_.mov(x0, origin);
  clamp_axis(yi, height, cy0, cy1);
  cc_.lea(limit, x86::ptr(height, -int32_t(kRows)));
  offsets(cy0, cy1, kRows, oy0, oy1);
  cc_.vptest(bad, constant_bits(0x80000000u));
  cc_.jnz(not_taken);
  x86::Gp pitch, first = texel_address(texels, width, x0, origin, &pitch);
  // The taps of row 0 of the window by column, then each next row's chosen
  // where a lane's row is that one.
  x86::Ymm row_number = copy(one);
  for (unsigned r = 0; r < kRows; ++r) {
    x86::Ymm left, right;
    window_row(first, pitch, r + 1 < kRows, ox0, ox1, &left, &right);
    if (r == 0) {
      cc_.vmovdqa(px[0], left);
      cc_.vmovdqa(px[1], right);
      cc_.vmovdqa(px[2], left);
      cc_.vmovdqa(px[3], right);
      continue;
    }
    x86::Ymm top = fresh(), bottom = fresh();
    if (r > 1) cc_.vpaddd(row_number, row_number, one);
    cc_.vpcmpeqd(top, oy0, row_number);
    cc_.vpcmpeqd(bottom, oy1, row_number);
    cc_.vpblendvb(px[0], px[0], left, top);
    cc_.vpblendvb(px[1], px[1], right, top);
    cc_.vpblendvb(px[2], px[2], left, bottom);
    cc_.vpblendvb(px[3], px[3], right, bottom);
  }
}

bool Generator::instruction(uint32_t pc) {
  const RunOp &op = p_.ops[pc];
  R4 a, b, c, r;
  switch (op.op) {
    case Opcode::nop: break;
    case Opcode::mov:
    case Opcode::mova:
      fetch(op.src[0], a);
      write(op, a);
      break;
    case Opcode::add:
    case Opcode::sub:
    case Opcode::mul:
    case Opcode::min:
    case Opcode::max:
    case Opcode::slt:
    case Opcode::sge:
      fetch(op.src[0], a);
      fetch(op.src[1], b);
      for (unsigned k = 0; k < 4; ++k) {
        if (!(op.mask >> k & 1)) {
          r[k] = a[k];
          continue;
        }
        switch (op.op) {
          case Opcode::add: r[k] = add(a[k], b[k]); break;
          case Opcode::sub: r[k] = sub(a[k], b[k]); break;
          case Opcode::mul: r[k] = mul(a[k], b[k]); break;
          case Opcode::min: r[k] = vmin(a[k], b[k]); break;
          case Opcode::max: r[k] = vmax(a[k], b[k]); break;
          case Opcode::slt: r[k] = one_if(cmp(a[k], b[k], kLt)); break;
          default: r[k] = one_if(cmp(a[k], b[k], kGe)); break;
        }
      }
      write(op, r);
      break;
    case Opcode::mad:
    case Opcode::lrp:
    case Opcode::cmp:
      fetch(op.src[0], a);
      fetch(op.src[1], b);
      fetch(op.src[2], c);
      for (unsigned k = 0; k < 4; ++k) {
        if (!(op.mask >> k & 1)) {
          r[k] = a[k];
          continue;
        }
        if (op.op == Opcode::mad) r[k] = add(mul(a[k], b[k]), c[k]);
        else if (op.op == Opcode::lrp) r[k] = add(mul(a[k], sub(b[k], c[k])), c[k]);
        else r[k] = sel(cmp(a[k], zero(), kGe), b[k], c[k]);
      }
      write(op, r);
      break;
    case Opcode::rcp:
    case Opcode::rsq:
    case Opcode::frc:
    case Opcode::abs:
    case Opcode::sgn:
    case Opcode::exp:
    case Opcode::expp:
    case Opcode::log:
    case Opcode::logp:
      fetch(op.src[0], a);
      for (unsigned k = 0; k < 4; ++k) {
        if (!(op.mask >> k & 1)) {
          r[k] = a[k];
          continue;
        }
        switch (op.op) {
          case Opcode::rcp: r[k] = div(load_const(1.0f), a[k]); break;
          case Opcode::rsq: {
            x86::Ymm root = fresh();
            cc_.vsqrtps(root, vabs(a[k]));
            r[k] = div(load_const(1.0f), root);
            break;
          }
          case Opcode::frc: {
            x86::Ymm f = fresh();
            cc_.vroundps(f, a[k], 0x09);  // floor, without the inexact exception
            r[k] = sub(a[k], f);
            break;
          }
          case Opcode::abs: r[k] = vabs(a[k]); break;
          case Opcode::sgn: {
            x86::Ymm z = zero();
            r[k] = sel(cmp(a[k], z, kGt), load_const(1.0f), sel(cmp(a[k], z, kLt), load_const(-1.0f), z));
            break;
          }
          case Opcode::exp:
          case Opcode::expp:
            r[k] = a[k];
            lane_call(lanes_exp2, r[k], nullptr);
            break;
          default:
            r[k] = a[k];
            lane_call(lanes_log2_abs, r[k], nullptr);
            break;
        }
      }
      write(op, r);
      break;
    case Opcode::pow:
      fetch(op.src[0], a);
      fetch(op.src[1], b);
      for (unsigned k = 0; k < 4; ++k) {
        r[k] = a[k];
        if (op.mask >> k & 1) lane_call(lanes_pow_abs, r[k], &b[k]);
      }
      write(op, r);
      break;
    case Opcode::dp3:
    case Opcode::dp4:
      fetch(op.src[0], a);
      fetch(op.src[1], b);
      dot(a, b, op.op == Opcode::dp3 ? 3 : 4, r[0]);
      r[1] = r[2] = r[3] = r[0];
      write(op, r);
      break;
    case Opcode::dp2add:
      fetch(op.src[0], a);
      fetch(op.src[1], b);
      fetch(op.src[2], c);
      dot(a, b, 2, r[0]);
      r[0] = add(r[0], c[0]);
      r[1] = r[2] = r[3] = r[0];
      write(op, r);
      break;
    case Opcode::crs:
      fetch(op.src[0], a);
      fetch(op.src[1], b);
      r[0] = sub(mul(a[1], b[2]), mul(a[2], b[1]));
      r[1] = sub(mul(a[2], b[0]), mul(a[0], b[2]));
      r[2] = sub(mul(a[0], b[1]), mul(a[1], b[0]));
      r[3] = zero();
      write(op, r);
      break;
    case Opcode::nrm: {
      fetch(op.src[0], a);
      x86::Ymm d, root = fresh();
      dot(a, a, 3, d);
      cc_.vsqrtps(root, d);
      x86::Ymm f = div(load_const(1.0f), root);
      for (unsigned k = 0; k < 4; ++k) r[k] = mul(a[k], f);
      write(op, r);
      break;
    }
    case Opcode::sincos:
      fetch(op.src[0], a);
      r[0] = a[0];
      r[1] = fresh();
      lane_call(lanes_cos_sin, r[0], &r[1]);
      r[2] = r[3] = zero();
      write(op, r);
      break;
    case Opcode::lit: {
      fetch(op.src[0], a);
      x86::Ymm z = zero();
      r[0] = r[3] = load_const(1.0f);
      x86::Ymm lit = cmp(a[0], z, kGt);
      r[1] = sel(lit, a[0], z);
      x86::Ymm power = vmin(vmax(a[3], load_const(-127.9961f)), load_const(127.9961f));
      x86::Ymm specular = a[1];
      lane_call(lanes_pow, specular, &power);
      r[2] = sel(band(lit, cmp(a[1], z, kGt)), specular, z);
      write(op, r);
      break;
    }
    case Opcode::dst:
      fetch(op.src[0], a);
      fetch(op.src[1], b);
      r[0] = load_const(1.0f);
      r[1] = mul(a[1], b[1]);
      r[2] = a[2];
      r[3] = b[3];
      write(op, r);
      break;
    case Opcode::m4x4:
    case Opcode::m4x3:
    case Opcode::m3x4:
    case Opcode::m3x3:
    case Opcode::m3x2: {
      const unsigned rows = op.op == Opcode::m4x4 || op.op == Opcode::m3x4 ? 4 : op.op == Opcode::m3x2 ? 2 : 3;
      const unsigned n = op.op == Opcode::m4x4 || op.op == Opcode::m4x3 ? 4 : 3;
      fetch(op.src[0], a);
      for (unsigned k = 0; k < 4; ++k) {
        if (k >= rows) {
          r[k] = zero();
          continue;
        }
        // A row past the end of its register file reads 0.
        RunOperand row = op.src[1];
        row.index = uint16_t(row.index + k);
        if ((row.kind == OperandKind::temp && row.index >= p_.temps) ||
            (row.kind == OperandKind::input && row.index >= p_.inputs))
          row.kind = OperandKind::none;
        fetch(row, b);
        dot(a, b, n, r[k]);
      }
      write(op, r);
      break;
    }
    case Opcode::dsx:
    case Opcode::dsy:
      fetch(op.src[0], a);
      for (unsigned k = 0; k < 4; ++k) r[k] = quad_diff(a[k], op.op == Opcode::dsx ? 0x55 : 0xAA);
      write(op, r);
      break;
    case Opcode::texld:
    case Opcode::texldl:
    case Opcode::texldd:
      sample(op, r);
      write(op, r);
      break;
    case Opcode::texkill: {
      fetch(op.src[0], a);
      x86::Ymm z = zero();
      x86::Ymm neg = bor(bor(cmp(a[0], z, kLt), cmp(a[1], z, kLt)), cmp(a[2], z, kLt));
      cc_.or_(killed_, bits(band(neg, exec_)));
      break;
    }
    case Opcode::setp:
      fetch(op.src[0], a);
      fetch(op.src[1], b);
      for (unsigned k = 0; k < 4; ++k) {
        if (!(op.mask >> k & 1)) continue;
        x86::Ymm m = exec_;
        if (op.predicated) m = band(m, predicate_mask(op.pred, k));
        cc_.vblendvps(pr_[k], pr_[k], cmp(a[k], b[k], compare_predicate(op.control)), m);
      }
      break;

    // ---- flow control ----
    case Opcode::if_:
    case Opcode::ifc: {
      x86::Ymm cond;
      if (op.op == Opcode::ifc) {
        fetch(op.src[0], a);
        fetch(op.src[1], b);
        cond = cmp(a[0], b[0], compare_predicate(op.control));
      } else {
        cond = condition(op.src[0]);
      }
      Block f{Block::if_block, copy(exec_), band(cond, exec_), {}, {}, {}, {}, 0};
      cc_.vmovaps(exec_, f.taken);
      blocks_.push_back(f);
      x86::Gp g = bits(exec_);
      cc_.test(g, g);
      cc_.jz(label_at(op.target));  // run the else or endif
      break;
    }
    case Opcode::else_: {
      const Block &f = blocks_.back();
      cc_.vandnps(exec_, f.taken, f.saved);
      x86::Gp g = bits(exec_);
      cc_.test(g, g);
      cc_.jz(label_at(op.target));
      break;
    }
    case Opcode::endif:
      cc_.vmovaps(exec_, blocks_.back().saved);
      blocks_.pop_back();
      break;
    case Opcode::loop:
    case Opcode::rep: {
      const bool is_loop = op.op == Opcode::loop;
      const unsigned index = op.src[is_loop ? 1 : 0].index;
      x86::Gp count = int_const_component(index, 0, 0, 255);
      Label skip = label_at(op.target + 1);
      cc_.test(count, count);
      cc_.jz(skip);
      x86::Gp g = bits(exec_);
      cc_.test(g, g);
      cc_.jz(skip);
      // aL's start and step are bytes in the integer constant; clamping
      // them keeps the counter far from overflow.
      Block f{is_loop ? Block::loop_block : Block::rep_block, copy(exec_), {}, cc_.newGpd(), cc_.newGpd(),
              int_const_component(index, 2, -256, 256), cc_.newLabel(), pc};
      cc_.mov(f.left, count);
      cc_.dec(f.left);
      cc_.mov(f.saved_al, al_);
      if (is_loop) cc_.mov(al_, int_const_component(index, 1, -256, 256));
      blocks_.push_back(f);
      cc_.bind(f.start);
      break;
    }
    case Opcode::endloop:
    case Opcode::endrep: {
      const Block f = blocks_.back();
      Label done = cc_.newLabel();
      x86::Gp g = bits(exec_);
      cc_.test(g, g);
      cc_.jz(done);
      cc_.cmp(f.left, imm(0));
      cc_.jle(done);
      cc_.add(steps_, imm(pc - f.start_pc));
      cc_.cmp(steps_, imm(kStepBudget));
      cc_.ja(out_of_steps_);
      cc_.dec(f.left);
      if (op.op == Opcode::endloop) cc_.add(al_, f.step);
      cc_.jmp(f.start);
      cc_.bind(done);
      cc_.vmovaps(exec_, f.saved);
      if (op.op == Opcode::endloop) cc_.mov(al_, f.saved_al);
      blocks_.pop_back();
      break;
    }
    case Opcode::break_:
    case Opcode::breakc:
    case Opcode::breakp: {
      x86::Ymm lanes = exec_;
      if (op.op == Opcode::breakc) {
        fetch(op.src[0], a);
        fetch(op.src[1], b);
        lanes = band(lanes, cmp(a[0], b[0], compare_predicate(op.control)));
      } else if (op.op == Opcode::breakp) {
        lanes = band(lanes, predicate_mask(op.src[0], 0));
      }
      lanes = copy(lanes);
      // The lanes leave every block open inside the innermost loop.
      cc_.vandnps(exec_, lanes, exec_);
      x86::Ymm running = copy(exec_);  // and those of enclosing branches that did not break
      for (size_t i = blocks_.size(); i-- > 0;) {
        if (blocks_[i].type != Block::if_block) break;
        cc_.vandnps(blocks_[i].saved, lanes, blocks_[i].saved);
        running = bor(running, blocks_[i].saved);
      }
      x86::Gp g = bits(running);
      cc_.test(g, g);
      cc_.jz(label_at(op.target));
      break;
    }
    case Opcode::ret:
      cc_.jmp(exit_);
      return !blocks_.empty();
    case Opcode::label:
      // The end of the main program: what follows are subroutines.
      if (!blocks_.empty()) ok_ = false;
      cc_.jmp(exit_);
      return false;
    case Opcode::call:
    case Opcode::callnz: ok_ = false; break;
    default: break;
  }
  return ok_;
}

// Marks the temporary components that may be read before the main program's
// straight-line code writes them: read by an instruction before any write, or
// first written inside a block (or in part of the lanes, where the other lanes keep 0).
void Generator::first_reads(bool (*zero_at_entry)[4]) const {
  bool written[32][4] = {};
  unsigned depth = 0;
  auto read = [&](unsigned i, unsigned c) {
    if (i < 32 && !written[i][c]) zero_at_entry[i][c] = true;
  };
  for (const RunOp &op : p_.ops) {
    const bool matrix = op.op >= Opcode::m4x4 && op.op <= Opcode::m3x2;
    for (unsigned n = 0; n < op.src_count && n < 4; ++n) {
      const RunOperand &o = op.src[n];
      if (o.kind != OperandKind::temp) continue;
      for (unsigned row = 0; row < (matrix && n == 1 ? 4u : 1u); ++row)
        for (unsigned k = 0; k < 4; ++k) read(o.index + row, o.swz[k]);
    }
    if (op.dst_file == RegFile::temp && op.dst_index < 32)
      for (unsigned k = 0; k < 4; ++k) {
        if (!(op.mask >> k & 1) || written[op.dst_index][k] || zero_at_entry[op.dst_index][k]) continue;
        if (depth == 0) written[op.dst_index][k] = true;
        else zero_at_entry[op.dst_index][k] = true;
      }
    switch (op.op) {
      case Opcode::if_:
      case Opcode::ifc:
      case Opcode::loop:
      case Opcode::rep: ++depth; break;
      case Opcode::endif:
      case Opcode::endloop:
      case Opcode::endrep: depth = depth ? depth - 1 : 0; break;
      default: break;
    }
  }
}

// Marks the output components that a pixel program writes in every lane
// before its first flow control (or relative write), so that nothing reads
// them before that write, not even an early exit.
void Generator::outputs_written_at_start(bool (*written)[4]) const {
  if (p_.kind != Kind::pixel) return;
  for (const RunOp &op : p_.ops) {
    switch (op.op) {
      case Opcode::if_: case Opcode::ifc: case Opcode::else_: case Opcode::endif:
      case Opcode::loop: case Opcode::endloop: case Opcode::rep: case Opcode::endrep:
      case Opcode::break_: case Opcode::breakc: case Opcode::breakp:
      case Opcode::call: case Opcode::callnz: case Opcode::ret: case Opcode::label: return;
      default: break;
    }
    if (op.dst_rel) return;
    if (op.dst_file == RegFile::output && !op.predicated && op.dst_index < 16)
      for (unsigned k = 0; k < 4; ++k)
        if (op.mask >> k & 1) written[op.dst_index][k] = true;
  }
}

void Generator::find_single_views() {
  unsigned reads[16] = {};
  for (const RunOp &op : p_.ops)
    if ((op.op == Opcode::texld || op.op == Opcode::texldl || op.op == Opcode::texldd) && op.src[1].index < 16)
      ++reads[op.src[1].index];
  for (unsigned s = 0; s < 16; ++s) {
    if (reads[s] < 2) continue;
    Label none = cc_.newLabel(), found = cc_.newLabel();
    x86::Gp r = direct_record(s);
    cc_.jz(none);
    cc_.cmp(at(x86::ptr(r, offsetof(DirectTexture, texels)), 0, 8), imm(0));
    cc_.je(none);
    cc_.cmp(at(x86::ptr(r, offsetof(DirectTexture, by_quads)), 0, 4), imm(0));
    cc_.je(found);
    cc_.bind(none);
    cc_.xor_(r.r32(), r.r32());
    cc_.bind(found);
    single_view_[s] = r;
  }
}

bool Generator::generate() {
  FuncNode *fn = cc_.addFunc(FuncSignatureT<uint32_t, const RunArgs *>(CallConvId::kHost));
  fn->frame().setAvxEnabled();
  fn->frame().setAvxCleanup();
  args_ = cc_.newIntPtr();
  fn->setArg(0, args_);
  in_ = cc_.newIntPtr();
  cf_ = cc_.newIntPtr();
  cc_.mov(in_, x86::ptr(args_, offsetof(RunArgs, inputs)));
  cc_.mov(cf_, x86::ptr(args_, offsetof(RunArgs, constants) + offsetof(ConstantFiles, f)));
  scratch_ = cc_.newStack(64, 32);
  coord_ = cc_.newStack(sizeof(Lanes), 32);
  texel_ = cc_.newStack(sizeof(Lanes), 32);
  ddx_ = cc_.newStack(sizeof(Lanes), 32);
  ddy_ = cc_.newStack(sizeof(Lanes), 32);
  lod_ = cc_.newStack(32, 32);
  sample_args_ = cc_.newStack(sizeof(SampleArgs), 16);
  exit_ = cc_.newLabel();
  out_of_steps_ = cc_.newLabel();
  at_.resize(p_.ops.size() + 2);
  at_used_.assign(p_.ops.size() + 2, false);
  at_bound_.assign(p_.ops.size() + 2, false);

  // Every lane of a pixel block runs, covered or not, so that the
  // derivatives of each quad are defined.
  exec_ = fresh();
  if (p_.kind == Kind::pixel) {
    cc_.vpcmpeqd(exec_, exec_, exec_);
  } else {
    static const int32_t kLaneBits[kLanes] = {1, 2, 4, 8, 16, 32, 64, 128};
    x86::Mem lane_bits = cc_.newConst(ConstPoolScope::kLocal, kLaneBits, sizeof kLaneBits);
    cc_.vpbroadcastd(exec_, at(x86::ptr(args_, offsetof(RunArgs, lanes)), 0, 4));
    cc_.vpand(exec_, exec_, lane_bits);
    cc_.vpcmpeqd(exec_, exec_, lane_bits);
  }
  // Temporaries start at 0. A component that the main program writes before
  // anything reads it gets its register at that write, so that it is not
  // live (and spilled around calls) from the start.
  bool zero_at_entry[32][4] = {};
  first_reads(zero_at_entry);
  for (unsigned i = 0; i < p_.temps && i < 32; ++i)
    for (unsigned k = 0; k < 4; ++k)
      if (zero_at_entry[i][k]) temp_[i][k] = zero();
  // Outputs start at 0, but for the components that a pixel program's
  // straight-line start writes in all lanes: they get their register there.
  bool written_at_start[16][4] = {};
  outputs_written_at_start(written_at_start);
  out_regs_.resize(p_.outputs);
  for (unsigned i = 0; i < p_.outputs; ++i)
    for (unsigned k = 0; k < 4; ++k)
      if (i >= 16 || !written_at_start[i][k]) out_regs_[i][k] = zero();
  // The predicate, aL and the step count only where the program has them.
  bool uses_a0 = false, uses_predicate = false, uses_al = false, loops = false;
  for (const RunOp &op : p_.ops) {
    uses_a0 |= op.op == Opcode::mova;
    uses_predicate |= op.op == Opcode::setp || op.predicated;
    loops |= op.op == Opcode::loop || op.op == Opcode::rep;
    uses_al |= op.dst_rel;
    for (unsigned n = 0; n < op.src_count && n < 4; ++n) {
      const OperandKind kind = op.src[n].kind;
      uses_predicate |= kind == OperandKind::predicate;
      uses_al |= kind == OperandKind::loop || kind == OperandKind::constant_rel_al || kind == OperandKind::input_rel_al;
    }
  }
  if (uses_predicate)
    for (auto &x : pr_) x = zero();
  if (uses_a0 && p_.kind == Kind::vertex)
    for (auto &x : a0_) x = zero();
  killed_ = at(cc_.newStack(4, 4), 0, 4);
  al_ = cc_.newGpd();
  steps_ = cc_.newGpd();
  cc_.mov(killed_, imm(0));
  if (uses_al || loops) cc_.xor_(al_, al_);
  if (loops) cc_.xor_(steps_, steps_);

  find_single_views();
  // Every jump goes forward: labels are made on demand and bound when the
  // emission reaches their instruction (or, after the main program's end, at the exit).
  for (uint32_t pc = 0; pc < p_.ops.size() && ok_; ++pc) {
    bind_at(pc);
    if (!instruction(pc)) break;
  }
  for (uint32_t pc = 0; pc < at_.size(); ++pc) bind_at(pc);
  cc_.jmp(exit_);
  cc_.bind(out_of_steps_);
  cc_.or_(killed_, imm(kNativeOutOfSteps));
  cc_.bind(exit_);
  // The outputs' address is needed only here.
  x86::Gp out = cc_.newIntPtr();
  cc_.mov(out, x86::ptr(args_, offsetof(RunArgs, outputs)));
  for (unsigned i = 0; i < p_.outputs; ++i)
    for (unsigned k = 0; k < 4; ++k)
      cc_.vmovaps(x86::ymmword_ptr(out, int32_t(i * sizeof(Lanes) + k * 32)), out_regs_[i][k]);
  x86::Gp killed = cc_.newGpd();
  cc_.mov(killed, killed_);
  cc_.ret(killed);
  cc_.endFunc();
  return ok_;
}

}  // namespace

NativeProgram *compile_native(const CompiledProgram &p) {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2")) return nullptr;
  CodeHolder code;
  code.init(runtime().environment());
  FailureFlag failure;
  code.setErrorHandler(&failure);
  x86::Compiler cc(&code);
  Generator g(cc, p);
  if (!g.generate() || failure.failed) return nullptr;
  if (cc.finalize() != kErrorOk || failure.failed) return nullptr;
  NativeEntry fn;
  if (runtime().add(&fn, &code) != kErrorOk) return nullptr;
  NativeProgram *n = new NativeProgram;
  n->fn = fn;
  n->f_needed = g.f_needed;
  n->i_needed = g.i_needed;
  n->b_needed = g.b_needed;
  return n;
}

void release_native(NativeProgram *n) {
  if (!n) return;
  runtime().release(n->fn);
  delete n;
}


#else

NativeProgram *compile_native(const CompiledProgram &) { return nullptr; }
void release_native(NativeProgram *) {}

#endif



}  // namespace mg::shader
