// Executable: a Program resolved once into the run form, and the choice of
// kernel for this CPU.
#include "executor.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "check.h"
#include "codegen.h"
#include "exec_form.h"

namespace mg::shader {

namespace {

Isa detect_isa() {
  Isa best = Isa::sse2;
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) best = Isa::avx2;
#else
  best = Isa::scalar;
#endif
  if (const char *env = std::getenv("MESHGLOW_SIMD")) {
    if (!std::strcmp(env, "scalar")) return Isa::scalar;
    if (!std::strcmp(env, "sse2")) return best == Isa::scalar ? Isa::scalar : Isa::sse2;
  }
  return best;
}

std::atomic<int> &isa_slot() {
  static std::atomic<int> slot{int(detect_isa())};
  return slot;
}

bool native_wanted() {
  const char *env = std::getenv("MESHGLOW_JIT");
  return !(env && !std::strcmp(env, "0"));
}

std::atomic<bool> &native_slot() {
  static std::atomic<bool> slot{native_wanted()};
  return slot;
}

std::atomic<unsigned> left_to_interpreter{0};

// What a run does, from the instruction set and the native switch, in one
// word that every run reads.
enum RunMode : int { kRunGeneric, kRunAvx2, kRunNative };
int run_mode_now() {
  if (isa_slot().load(std::memory_order_relaxed) != int(Isa::avx2)) return kRunGeneric;
  return native_slot().load(std::memory_order_relaxed) ? kRunNative : kRunAvx2;
}
std::atomic<int> &run_mode() {
  static std::atomic<int> mode{run_mode_now()};
  return mode;
}

RunOperand resolve(const Src &s, const CompiledProgram &cp) {
  RunOperand o;
  o.index = s.index;
  o.mod = s.mod;
  o.rel_component = s.rel_component;
  for (unsigned k = 0; k < 4; ++k) o.swz[k] = (s.swizzle >> (2 * k)) & 3;
  o.identity = s.swizzle == kNoSwizzle;
  o.replicate = o.swz[0] == o.swz[1] && o.swz[1] == o.swz[2] && o.swz[2] == o.swz[3];
  switch (s.file) {
    case RegFile::temp: o.kind = OperandKind::temp; break;
    case RegFile::input: o.kind = s.relative ? OperandKind::input_rel_al : OperandKind::input; break;
    case RegFile::constant:
      if (!s.relative) {
        o.kind = OperandKind::constant;
        o.defined = s.index < 256 && cp.fdef_set[s.index];
      } else {
        o.kind = s.rel_file == RegFile::loop ? OperandKind::constant_rel_al : OperandKind::constant_rel_a0;
      }
      break;
    case RegFile::const_int: o.kind = OperandKind::int_const; break;
    case RegFile::const_bool: o.kind = OperandKind::bool_const; break;
    case RegFile::predicate: o.kind = OperandKind::predicate; break;
    case RegFile::loop: o.kind = OperandKind::loop; break;
    case RegFile::sampler: o.kind = OperandKind::sampler; break;
    case RegFile::label: o.kind = OperandKind::label; break;
    case RegFile::addr: o.kind = OperandKind::addr; break;
    default: o.kind = OperandKind::none; break;
  }
  return o;
}

}  // namespace

Isa active_isa() { return Isa(isa_slot().load(std::memory_order_relaxed)); }

bool isa_available(Isa isa) {
#if defined(__x86_64__) || defined(__i386__)
  if (isa == Isa::avx2) {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
  }
  return true;
#else
  return isa == Isa::scalar;
#endif
}

bool native_active() { return native_slot().load(std::memory_order_relaxed); }
void set_native(bool on) {
  native_slot().store(on, std::memory_order_relaxed);
  run_mode().store(run_mode_now(), std::memory_order_relaxed);
}
unsigned programs_left_to_interpreter() { return left_to_interpreter.load(std::memory_order_relaxed); }

void set_isa(Isa isa) {
  if (!isa_available(isa)) isa = isa_available(Isa::sse2) ? Isa::sse2 : Isa::scalar;
  isa_slot().store(int(isa), std::memory_order_relaxed);
  run_mode().store(run_mode_now(), std::memory_order_relaxed);
}

Executable::Executable(const Program &program) : program_(program), compiled_(new CompiledProgram) {
  CompiledProgram &cp = *compiled_;
  cp.kind = program.kind;
  cp.temps = program.temp_count;
  cp.outputs = program.output_slots;
  cp.inputs = program.input_slots;
  if (program.kind == Kind::pixel && cp.inputs < 12) cp.inputs = program.input_slots;
  for (const FloatDef &d : program.float_defs)
    if (d.index < 256) {
      std::memcpy(cp.fdef[d.index], d.v, sizeof d.v);
      cp.fdef_set[d.index] = true;
    }
  for (const IntDef &d : program.int_defs)
    if (d.index < 16) {
      std::memcpy(cp.idef[d.index], d.v, sizeof d.v);
      cp.idef_set[d.index] = true;
    }
  for (const BoolDef &d : program.bool_defs)
    if (d.index < 16) {
      cp.bdef[d.index] = d.v;
      cp.bdef_set[d.index] = true;
    }
  for (unsigned s = 0; s < 16; ++s) cp.sampler_kind[s] = SamplerKind::tex2d;
  for (const SamplerDecl &s : program.samplers)
    if (s.index < 16) cp.sampler_kind[s.index] = s.kind;
  std::vector<uint32_t> targets = flow_targets(program);
  cp.ops.reserve(program.code.size());
  for (size_t i = 0; i < program.code.size(); ++i) {
    const Instruction &ins = program.code[i];
    RunOp op;
    op.op = ins.op;
    op.control = ins.control;
    op.target = targets[i];
    op.src_count = ins.src_count;
    for (unsigned k = 0; k < ins.src_count; ++k) op.src[k] = resolve(ins.src[k], cp);
    if (ins.predicated) {
      op.predicated = true;
      op.pred = resolve(ins.predicate, cp);
    }
    if (ins.has_dst) {
      op.dst_file = ins.dst.file;
      op.dst_index = ins.dst.index;
      op.mask = ins.dst.mask;
      op.saturate = ins.dst.modifiers & kSaturate;
      op.dst_rel = ins.dst.relative;
    }
    cp.ops.push_back(op);
  }
  if (native_wanted() && isa_available(Isa::avx2)) {
    native_ = compile_native(cp);
    if (!native_) left_to_interpreter.fetch_add(1, std::memory_order_relaxed);
  }
}

Executable::~Executable() { release_native(native_); }

Executable::Executable(Executable &&o) noexcept
    : program_(std::move(o.program_)), compiled_(std::move(o.compiled_)), native_(o.native_) {
  o.native_ = nullptr;
}

Executable &Executable::operator=(Executable &&o) noexcept {
  if (this != &o) {
    release_native(native_);
    program_ = std::move(o.program_);
    compiled_ = std::move(o.compiled_);
    native_ = o.native_;
    o.native_ = nullptr;
  }
  return *this;
}

// Null where the caller's constant files are shorter than the registers the
// program reads: the interpreter then gives those registers their zeros.
NativeEntry Executable::native_entry(const ConstantFiles &c) const {
  if (run_mode().load(std::memory_order_relaxed) != kRunNative || !native_) return nullptr;
  if (c.f_count < native_->f_needed || c.i_count < native_->i_needed || c.b_count < native_->b_needed) return nullptr;
  return native_->fn;
}

RunResult Executable::run(const RunArgs &args) const {
  if (const NativeEntry fn = native_entry(args.constants)) return native_result(fn(&args));
  if (run_mode().load(std::memory_order_relaxed) != kRunGeneric) return run_avx2(*compiled_, args);
  return run_generic(*compiled_, args);
}

}  // namespace mg::shader
