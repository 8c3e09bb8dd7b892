// ProgramBuilder and the checks every program passes once.
#include <algorithm>

#include "check.h"
#include "tokens.h"

namespace mg::shader {

Limits limits_of(Kind kind, unsigned profile) {
  Limits l{};
  l.temps = profile >= 21 ? 32 : 12;
  // ps_2_0 has no integer or boolean constants (no flow control to use them).
  l.ints = kind == Kind::pixel && profile < 21 ? 0 : 16;
  l.bools = l.ints;
  l.labels = 2048;
  if (kind == Kind::vertex) {
    l.inputs = 16;
    l.outputs = profile >= 30 ? 12 : 13;
    l.constants = 256;
    l.samplers = profile >= 30 ? 4 : 0;
  } else {
    l.inputs = profile >= 30 ? 12 : 10;
    l.outputs = 5;
    l.constants = profile >= 30 ? 224 : 32;
    l.samplers = 16;
  }
  return l;
}

namespace {

const char *file_letter(RegFile f) {
  switch (f) {
    case RegFile::temp: return "r";
    case RegFile::input: return "input ";
    case RegFile::constant: return "c";
    case RegFile::addr: return "a";
    case RegFile::output: return "output ";
    case RegFile::const_int: return "i";
    case RegFile::const_bool: return "b";
    case RegFile::sampler: return "s";
    case RegFile::loop: return "aL";
    case RegFile::label: return "l";
    case RegFile::predicate: return "p";
    default: return "?";
  }
}

std::string reg_name(RegFile f, unsigned i) {
  return file_letter(f) + std::to_string(i);
}

bool arithmetic_file(RegFile f) {
  return f == RegFile::temp || f == RegFile::input || f == RegFile::constant;
}

struct Checker {
  Program *p;
  Limits lim;
  std::string why;

  bool fail(std::string w) {
    why = std::move(w);
    return false;
  }

  unsigned limit(RegFile f) const {
    switch (f) {
      case RegFile::temp: return lim.temps;
      case RegFile::input: return lim.inputs;
      case RegFile::constant: return lim.constants;
      case RegFile::addr: return p->kind == Kind::vertex ? 1 : 0;
      case RegFile::output: return lim.outputs;
      case RegFile::const_int: return lim.ints;
      case RegFile::const_bool: return lim.bools;
      case RegFile::sampler: return lim.samplers;
      case RegFile::loop: return 1;
      case RegFile::label: return lim.labels;
      case RegFile::predicate: return profile_of(p->major, p->minor) >= 21 ? 1 : 0;  // 2_x and 3_0 only
      default: return 0;
    }
  }

  bool in_range(RegFile f, unsigned index) {
    if (index >= limit(f)) return fail("register " + reg_name(f, index) + " is out of range");
    return true;
  }

  bool check_relative(const Src &s) {
    if (!s.relative) return true;
    bool by_a0 = s.rel_file == RegFile::addr && p->kind == Kind::vertex;
    bool by_al = s.rel_file == RegFile::loop;
    if (!by_a0 && !by_al) return fail("relative addressing needs a0 or aL");
    if (s.rel_component > 3) return fail("bad relative address component");
    if (s.file == RegFile::constant) return true;
    if (s.file == RegFile::input && by_al && p->kind == Kind::pixel) return true;
    return fail("relative addressing of " + reg_name(s.file, s.index) + " is not allowed");
  }

  bool source(const Src &s, bool (*allowed)(RegFile), const char *what) {
    if (!allowed(s.file)) return fail(std::string("source must be ") + what);
    if (!in_range(s.file, s.index)) return false;
    if (!check_relative(s)) return false;
    if (s.mod > SrcMod::not_) return fail("bad source modifier");
    if (s.mod == SrcMod::not_ && s.file != RegFile::predicate && s.file != RegFile::const_bool)
      return fail("the not modifier applies only to p0 and b#");
    if (s.mod >= SrcMod::x2 && s.mod <= SrcMod::dw) return fail("source modifier is not supported");
    if (s.file == RegFile::input && !s.relative && !declared_input(s.index))
      return fail("input register " + std::to_string(s.index) + " is not declared");
    note_source(s);
    return true;
  }

  bool declared_input(unsigned slot) const {
    for (const Semantic &in : p->inputs)
      if (in.slot == slot) return true;
    return false;
  }
  const Semantic *declared_output(unsigned slot) const {
    for (const Semantic &out : p->outputs)
      if (out.slot == slot) return &out;
    return nullptr;
  }

  void note_source(const Src &s) {
    if (s.file == RegFile::temp) p->temp_count = std::max(p->temp_count, unsigned(s.index) + 1);
    if (s.file == RegFile::constant) {
      if (s.relative) {
        p->uses_relative_constants = true;
        p->float_const_count = lim.constants;
      } else {
        p->float_const_count = std::max(p->float_const_count, unsigned(s.index) + 1);
      }
    }
  }

  bool destination(const Instruction &ins) {
    const Dst &d = ins.dst;
    if (!in_range(d.file, d.index)) return false;
    if (d.mask == 0 || d.mask > 0xF) return fail("bad write mask");
    bool ok = false;
    switch (d.file) {
      case RegFile::temp: ok = true; break;
      case RegFile::output: ok = true; break;
      case RegFile::addr: ok = ins.op == Opcode::mova; break;
      case RegFile::predicate: ok = ins.op == Opcode::setp; break;
      default: break;
    }
    if (ins.op == Opcode::mova && d.file != RegFile::addr) ok = false;
    if (ins.op == Opcode::setp && d.file != RegFile::predicate) ok = false;
    if (!ok) return fail("cannot write " + reg_name(d.file, d.index));
    if (d.relative) {
      if (d.file != RegFile::output || d.rel_file != RegFile::loop || p->kind != Kind::vertex)
        return fail("relative addressing of the destination is not allowed");
    }
    if (d.file == RegFile::temp) p->temp_count = std::max(p->temp_count, unsigned(d.index) + 1);
    if (d.file == RegFile::output && !d.relative) {
      const Semantic *out = declared_output(d.index);
      if (!out) return fail("output register " + std::to_string(d.index) + " is not declared");
      if (out->usage == Usage::depth) p->writes_depth = true;
    }
    if (ins.op == Opcode::sincos && (d.mask & 0xC)) return fail("sincos writes only .x and .y");
    return true;
  }

  static bool arith(RegFile f) { return arithmetic_file(f); }
  static bool sampler(RegFile f) { return f == RegFile::sampler; }
  static bool label(RegFile f) { return f == RegFile::label; }
  static bool int_const(RegFile f) { return f == RegFile::const_int; }
  static bool loop_reg(RegFile f) { return f == RegFile::loop; }
  static bool predicate(RegFile f) { return f == RegFile::predicate; }
  static bool condition(RegFile f) { return f == RegFile::const_bool || f == RegFile::predicate; }
  static bool kill_src(RegFile f) { return f == RegFile::temp || f == RegFile::input; }

  bool operands(const Instruction &ins) {
    if (ins.has_dst && !destination(ins)) return false;
    if (ins.predicated) {
      if (!source(ins.predicate, predicate, "p0")) return false;
      if (ins.predicate.mod != SrcMod::none && ins.predicate.mod != SrcMod::not_)
        return fail("bad predicate modifier");
    }
    const Src *s = ins.src;
    switch (ins.op) {
      case Opcode::texld:
      case Opcode::texldl:
        return source(s[0], arith, "a register") && source(s[1], sampler, "a sampler") &&
               sampler_declared(s[1].index);
      case Opcode::texldd:
        return source(s[0], arith, "a register") && source(s[1], sampler, "a sampler") &&
               sampler_declared(s[1].index) && source(s[2], arith, "a register") &&
               source(s[3], arith, "a register");
      case Opcode::texkill:
        p->uses_texkill = true;
        return source(s[0], kill_src, "a temporary or input register");
      case Opcode::if_: return source(s[0], condition, "b# or p0");
      case Opcode::call:
      case Opcode::label: return source(s[0], label, "a label");
      case Opcode::callnz: return source(s[0], label, "a label") && source(s[1], condition, "b# or p0");
      case Opcode::loop: return source(s[0], loop_reg, "aL") && source(s[1], int_const, "i#");
      case Opcode::rep: return source(s[0], int_const, "i#");
      case Opcode::breakp: return source(s[0], predicate, "p0");
      default:
        for (unsigned k = 0; k < ins.src_count; ++k)
          if (!source(s[k], arith, "a temporary, input or constant register")) return false;
        return matrix_span(ins);
    }
  }

  // A matrix instruction reads src1 and the rows after it: every row must lie
  // in the register file (and be declared, for inputs), and counts as read.
  bool matrix_span(const Instruction &ins) {
    const unsigned rows = matrix_rows(ins.op);
    const Src &first = ins.src[1];
    if (rows == 0 || first.relative) return true;  // relative constants read 0 past the file
    const unsigned last = first.index + rows - 1;
    if (last >= limit(first.file))
      return fail("matrix rows " + reg_name(first.file, first.index) + " to " + reg_name(first.file, last) +
                  " leave the register file: " + reg_name(first.file, last) + " is out of range");
    for (unsigned k = 1; k < rows; ++k) {
      Src row = first;
      row.index = uint16_t(first.index + k);
      if (row.file == RegFile::input && !declared_input(row.index))
        return fail("input register " + std::to_string(row.index) + " is not declared (matrix row " +
                    std::to_string(k) + ")");
      note_source(row);
    }
    return true;
  }

  bool sampler_declared(unsigned index) {
    for (const SamplerDecl &d : p->samplers)
      if (d.index == index) return true;
    return fail("sampler s" + std::to_string(index) + " is not declared");
  }

  // Nesting of flow control, labels and calls.
  bool flow(size_t *bad) {
    struct Open { Opcode op; bool has_else; };
    std::vector<Open> open;
    std::vector<bool> label_seen(lim.labels, false);
    unsigned loops = 0;
    for (size_t i = 0; i < p->code.size(); ++i) {
      const Instruction &ins = p->code[i];
      *bad = i;
      switch (ins.op) {
        case Opcode::if_:
        case Opcode::ifc:
          if (open.size() >= 24 + 4) return fail("flow control nested too deep");
          open.push_back({ins.op, false});
          break;
        case Opcode::else_:
          if (open.empty() || (open.back().op != Opcode::if_ && open.back().op != Opcode::ifc) ||
              open.back().has_else)
            return fail("else without if");
          open.back().has_else = true;
          break;
        case Opcode::endif:
          if (open.empty() || (open.back().op != Opcode::if_ && open.back().op != Opcode::ifc))
            return fail("endif without if");
          open.pop_back();
          break;
        case Opcode::loop:
        case Opcode::rep:
          if (++loops > 4) return fail("loops nested deeper than 4");
          open.push_back({ins.op, false});
          break;
        case Opcode::endloop:
        case Opcode::endrep: {
          Opcode want = ins.op == Opcode::endloop ? Opcode::loop : Opcode::rep;
          if (open.empty() || open.back().op != want)
            return fail(ins.op == Opcode::endloop ? "endloop without loop" : "endrep without rep");
          open.pop_back();
          --loops;
          break;
        }
        case Opcode::break_:
        case Opcode::breakc:
        case Opcode::breakp:
          if (loops == 0) return fail("break outside a loop");
          break;
        case Opcode::label:
          if (!open.empty()) return fail("label inside flow control");
          if (label_seen[ins.src[0].index]) return fail("label defined twice");
          label_seen[ins.src[0].index] = true;
          break;
        case Opcode::ret:
          if (!open.empty()) return fail("ret inside flow control");
          break;
        default:
          break;
      }
    }
    *bad = p->code.size();
    if (!open.empty()) return fail("flow control is not closed at the end");
    for (size_t i = 0; i < p->code.size(); ++i) {
      const Instruction &ins = p->code[i];
      if ((ins.op == Opcode::call || ins.op == Opcode::callnz) && !label_seen[ins.src[0].index]) {
        *bad = i;
        return fail("call to an undefined label");
      }
    }
    return true;
  }
};

}  // namespace

bool check_program(Program *p, size_t *bad, std::string *why) {
  Checker c{p, limits_of(p->kind, profile_of(p->major, p->minor)), {}};
  p->temp_count = 0;
  p->float_const_count = 0;
  p->uses_relative_constants = p->writes_depth = p->uses_texkill = false;
  p->input_slots = 0;
  for (const Semantic &in : p->inputs) {
    if (in.slot >= c.lim.inputs) {
      *bad = 0;
      *why = "input slot out of range";
      return false;
    }
    p->input_slots = std::max(p->input_slots, unsigned(in.slot) + 1);
  }
  p->output_slots = 0;
  for (const Semantic &out : p->outputs) {
    if (out.slot >= c.lim.outputs) {
      *bad = 0;
      *why = "output slot out of range";
      return false;
    }
    p->output_slots = std::max(p->output_slots, unsigned(out.slot) + 1);
  }
  for (const SamplerDecl &s : p->samplers)
    if (s.index >= c.lim.samplers) {
      *bad = 0;
      *why = "sampler out of range";
      return false;
    }
  for (size_t i = 0; i < p->code.size(); ++i) {
    if (!c.operands(p->code[i])) {
      *bad = i;
      *why = c.why;
      return false;
    }
  }
  if (!c.flow(bad)) {
    *why = c.why;
    return false;
  }
  for (const FloatDef &d : p->float_defs)
    p->float_const_count = std::max(p->float_const_count, unsigned(d.index) + 1);
  p->float_const_count = std::min(p->float_const_count, c.lim.constants);
  return true;
}

namespace {

// Slots of one instruction in the 2_0..3_0 tables. Texture reads count 1 (the
// least any version gives them).
unsigned instruction_slots(const Instruction &ins, unsigned profile) {
  switch (ins.op) {
    case Opcode::label: return 0;
    case Opcode::crs: case Opcode::lrp: case Opcode::m3x2: case Opcode::dp2add:
    case Opcode::call: case Opcode::endloop: case Opcode::endrep:
      return 2;
    case Opcode::dsx: case Opcode::dsy: return profile >= 30 ? 1 : 2;
    case Opcode::m3x3: case Opcode::m4x3: case Opcode::lit: case Opcode::nrm: case Opcode::pow:
    case Opcode::sgn: case Opcode::callnz: case Opcode::if_: case Opcode::ifc: case Opcode::loop:
    case Opcode::rep: case Opcode::breakc: case Opcode::breakp: case Opcode::texldd:
      return 3;
    case Opcode::m3x4: case Opcode::m4x4: return 4;
    case Opcode::sincos: return 8;
    default: return 1;
  }
}

bool is_texture_slot(Opcode op) {
  return op == Opcode::texld || op == Opcode::texkill || op == Opcode::texldl || op == Opcode::texldd;
}

}  // namespace

bool check_instruction_slots(const Program &p, size_t *bad, std::string *why) {
  const unsigned profile = profile_of(p.major, p.minor);
  const bool ps20 = p.kind == Kind::pixel && profile == 20;
  // vs_2_0/2_x: 256; ps_2_x: PS20Caps.NumInstructionSlots; 3_0: the
  // MaxVertex/PixelShader30InstructionSlots the device reports. ps_2_0's
  // arithmetic is held to the 2_x budget rather than its own 64, as the
  // device runs longer programs alike and the Cg back end writes some.
  const unsigned limit = profile >= 30 ? 512 : p.kind == Kind::vertex ? 256 : 512;
  const char *version = profile == 20 ? "2_0" : profile == 21 ? "2_x" : "3_0";
  const char *stage = p.kind == Kind::vertex ? "vs_" : "ps_";
  unsigned used = 0, texture = 0;
  for (size_t i = 0; i < p.code.size(); ++i) {
    const Instruction &ins = p.code[i];
    const unsigned slots = instruction_slots(ins, profile);
    if (ps20 && is_texture_slot(ins.op)) {
      if ((texture += slots) > 32) {
        *bad = i;
        *why = std::string("more than 32 texture instruction slots: ") + stage + version + " has 32";
        return false;
      }
      continue;
    }
    if ((used += slots) > limit) {
      *bad = i;
      *why = std::string("more than ") + std::to_string(limit) + (ps20 ? " arithmetic" : "") +
             " instruction slots: " + stage + version + " has " + std::to_string(limit);
      return false;
    }
  }
  return true;
}

bool check_write_masks(const Program &p, size_t *bad, std::string *why) {
  for (size_t i = 0; i < p.code.size(); ++i) {
    const Instruction &ins = p.code[i];
    const unsigned m = ins.dst.mask;
    const char *rule = nullptr;
    switch (ins.op) {
      case Opcode::m3x2: if (m != 0x3) rule = "needs the .xy write mask"; break;
      case Opcode::m3x3: case Opcode::m4x3: if (m != 0x7) rule = "needs the .xyz write mask"; break;
      case Opcode::m3x4: case Opcode::m4x4:
        if (m != 0x7 && m != 0xF) rule = "needs the .xyz or .xyzw write mask";
        break;
      default: break;
    }
    if (rule) {
      const OpcodeInfo *info = opcode_info(unsigned(ins.op));
      *bad = i;
      *why = std::string(info ? info->name : "instruction") + " " + rule;
      return false;
    }
  }
  return true;
}

std::vector<uint32_t> flow_targets(const Program &p) {
  std::vector<uint32_t> target(p.code.size(), 0);
  std::vector<size_t> open;   // if/else/loop/rep awaiting their end
  std::vector<size_t> loops;  // loop/rep, innermost last
  std::vector<std::vector<size_t>> breaks;
  std::vector<uint32_t> label_at(2048, 0);
  for (size_t i = 0; i < p.code.size(); ++i) {
    const Instruction &ins = p.code[i];
    switch (ins.op) {
      case Opcode::if_:
      case Opcode::ifc: open.push_back(i); break;
      case Opcode::else_:
        target[open.back()] = uint32_t(i);
        open.back() = i;
        break;
      case Opcode::endif:
        target[open.back()] = uint32_t(i);
        open.pop_back();
        break;
      case Opcode::loop:
      case Opcode::rep:
        open.push_back(i);
        loops.push_back(i);
        breaks.emplace_back();
        break;
      case Opcode::endloop:
      case Opcode::endrep:
        target[open.back()] = uint32_t(i);
        target[i] = uint32_t(open.back());
        for (size_t b : breaks.back()) target[b] = uint32_t(i);
        open.pop_back();
        loops.pop_back();
        breaks.pop_back();
        break;
      case Opcode::break_:
      case Opcode::breakc:
      case Opcode::breakp: breaks.back().push_back(i); break;
      case Opcode::label: label_at[ins.src[0].index] = uint32_t(i); break;
      default: break;
    }
  }
  for (size_t i = 0; i < p.code.size(); ++i) {
    const Instruction &ins = p.code[i];
    if (ins.op == Opcode::call || ins.op == Opcode::callnz) target[i] = label_at[ins.src[0].index];
  }
  return target;
}

// ---- ProgramBuilder ----

ProgramBuilder::ProgramBuilder(Kind kind, uint8_t major, uint8_t minor) {
  p_.kind = kind;
  p_.major = major;
  p_.minor = minor;
}

void ProgramBuilder::dcl_input(Usage usage, unsigned usage_index, unsigned slot, uint8_t mask) {
  p_.inputs.push_back({usage, uint8_t(usage_index), uint8_t(slot), mask, false, false});
}

void ProgramBuilder::dcl_output(Usage usage, unsigned usage_index, unsigned slot, uint8_t mask) {
  p_.outputs.push_back({usage, uint8_t(usage_index), uint8_t(slot), mask, false, false});
}

void ProgramBuilder::dcl_sampler(unsigned index, SamplerKind kind) {
  p_.samplers.push_back({uint8_t(index), kind});
}

void ProgramBuilder::def(unsigned index, float x, float y, float z, float w) {
  p_.float_defs.push_back({uint16_t(index), {x, y, z, w}});
}

void ProgramBuilder::defi(unsigned index, int x, int y, int z, int w) {
  p_.int_defs.push_back({uint16_t(index), {x, y, z, w}});
}

void ProgramBuilder::defb(unsigned index, bool value) {
  p_.bool_defs.push_back({uint16_t(index), value});
}

Instruction &ProgramBuilder::op(Opcode op, Dst d, Src a, Src b, Src c, Src e) {
  Instruction ins;
  ins.op = op;
  ins.has_dst = true;
  ins.dst = d;
  ins.src[0] = a;
  ins.src[1] = b;
  ins.src[2] = c;
  ins.src[3] = e;
  while (ins.src_count < 4 && ins.src[ins.src_count].file != RegFile::none) ++ins.src_count;
  p_.code.push_back(ins);
  return p_.code.back();
}

Instruction &ProgramBuilder::op(Opcode op) {
  Instruction ins;
  ins.op = op;
  p_.code.push_back(ins);
  return p_.code.back();
}

Instruction &ProgramBuilder::op_src(Opcode op, Src a, Src b) {
  Instruction ins;
  ins.op = op;
  ins.src[0] = a;
  ins.src[1] = b;
  ins.src_count = b.file != RegFile::none ? 2 : a.file != RegFile::none ? 1 : 0;
  p_.code.push_back(ins);
  return p_.code.back();
}

bool ProgramBuilder::finish(Program *out, std::string *error) {
  size_t bad = 0;
  std::string why;
  if (!check_program(&p_, &bad, &why)) {
    if (error) *error = "instruction " + std::to_string(bad) + ": " + why;
    return false;
  }
  *out = p_;
  return true;
}

}  // namespace mg::shader
