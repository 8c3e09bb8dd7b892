// Direct3D 9 shader bytecode to the program form.
//
// Every read goes through Decoder::at, which knows where the instruction
// ends; the scan never passes the end token or the token bound.
#include "decode.h"

#include <cstdio>
#include <cstring>

#include "check.h"
#include "decode_sm1.h"
#include "tokens.h"

namespace mg::shader {

namespace {

struct Decoder {
  const uint32_t *t;
  size_t n;  // tokens we may read
  Kind kind;
  unsigned profile = 0;
  Program *p;
  size_t bad = 0;
  std::string why;

  // The instruction being read: its first token and one past its last.
  size_t ins_at = 0, ins_end = 0;

  bool fail(size_t at, std::string w) {
    bad = at;
    why = std::move(w);
    return false;
  }

  bool take(size_t *j, uint32_t *out) {
    if (*j >= ins_end) return fail(ins_at, "instruction is shorter than its operands");
    *out = t[(*j)++];
    return true;
  }

  bool param_token(size_t at, uint32_t tok) {
    if (!(tok & 0x80000000u)) return fail(at, "expected a parameter token");
    return true;
  }

  // The relative-address token that follows a parameter with bit 13 set.
  bool relative(size_t *j, RegFile *file, uint8_t *component) {
    size_t at = *j;
    uint32_t tok;
    if (!take(j, &tok) || !param_token(at, tok)) return false;
    RawParam r = raw_param(tok);
    if (r.type == D3DSPR_LOOP && r.index == 0) {
      *file = RegFile::loop;
    } else if (r.type == D3DSPR_ADDR && kind == Kind::vertex && r.index == 0) {
      *file = RegFile::addr;
    } else {
      return fail(at, "relative address must be a0 or aL");
    }
    *component = uint8_t(r.swizzle & 3);
    return true;
  }

  void add_output(unsigned slot, Usage usage, unsigned index, unsigned mask) {
    for (Semantic &s : p->outputs)
      if (s.slot == slot) {
        s.mask |= uint8_t(mask);
        return;
      }
    p->outputs.push_back({usage, uint8_t(index), uint8_t(slot), uint8_t(mask), false, false});
  }

  static std::string raw_name(unsigned type, unsigned index) {
    static const char *names[] = {"r", "v", "c", "a", "rastout", "attrout", "o", "i", "oC",
                                  "oDepth", "s", "c", "c", "c", "b", "aL", "r", "misc", "l", "p"};
    std::string base = type < 20 ? names[type] : "register type " + std::to_string(type) + " #";
    return base + std::to_string(index);
  }

  // A destination register to the normalised files.
  bool map_dst(size_t at, const RawParam &r, Dst *d) {
    bool vs = kind == Kind::vertex;
    unsigned i = r.index;
    d->index = uint16_t(i);
    switch (r.type) {
      case D3DSPR_TEMP: d->file = RegFile::temp; return true;
      case D3DSPR_ADDR:
        if (vs) { d->file = RegFile::addr; return true; }
        break;
      case D3DSPR_RASTOUT: case D3DSPR_ATTROUT: case D3DSPR_OUTPUT: {
        Semantic o;
        if (vs && profile < 30 && fixed_output(r.type, i, &o)) {
          d->file = RegFile::output;
          d->index = o.slot;
          add_output(o.slot, o.usage, o.usage_index, r.mask);
          return true;
        }
        if (vs && profile >= 30 && r.type == D3DSPR_OUTPUT) { d->file = RegFile::output; return true; }
        break;
      }
      case D3DSPR_COLOROUT:
        if (!vs && i < 4) {
          d->file = RegFile::output;
          add_output(i, Usage::color, i, 0xF);
          return true;
        }
        break;
      case D3DSPR_DEPTHOUT:
        if (!vs && i == 0) {
          d->file = RegFile::output;
          d->index = 4;
          add_output(4, Usage::depth, 0, 0x1);
          return true;
        }
        break;
      case D3DSPR_PREDICATE: d->file = RegFile::predicate; return true;
      case D3DSPR_INPUT: case D3DSPR_CONST: case D3DSPR_CONSTINT: case D3DSPR_CONSTBOOL: case D3DSPR_SAMPLER: case D3DSPR_LOOP:
      case D3DSPR_MISCTYPE: case D3DSPR_LABEL:
        return fail(at, "cannot write " + raw_name(r.type, i) + ": it is read-only");
      default: break;
    }
    return fail(at, "register " + raw_name(r.type, i) + " does not exist in this profile");
  }

  bool map_src(size_t at, const RawParam &r, Src *s) {
    bool vs = kind == Kind::vertex;
    unsigned i = r.index;
    s->index = uint16_t(i);
    switch (r.type) {
      case D3DSPR_TEMP: s->file = RegFile::temp; return true;
      case D3DSPR_INPUT: s->file = RegFile::input; return vs || profile >= 30 || i < 2 ? true : fail(at, "register " + raw_name(r.type, i) + " is out of range");
      case D3DSPR_CONST: s->file = RegFile::constant; return true;
      case D3DSPR_ADDR:
        if (vs) { s->file = RegFile::addr; return true; }
        if (profile < 30 && i < 8) {
          s->file = RegFile::input;
          s->index = uint16_t(2 + i);
          return true;
        }
        break;
      case D3DSPR_CONSTINT: s->file = RegFile::const_int; return true;
      case D3DSPR_CONSTBOOL: s->file = RegFile::const_bool; return true;
      case D3DSPR_SAMPLER: s->file = RegFile::sampler; return true;
      case D3DSPR_LOOP:
        if (i == 0) { s->file = RegFile::loop; return true; }
        break;
      case D3DSPR_MISCTYPE:
        if (!vs && profile >= 30 && i < 2) {
          s->file = RegFile::input;
          s->index = uint16_t(10 + i);
          return true;
        }
        break;
      case D3DSPR_LABEL: s->file = RegFile::label; return true;
      case D3DSPR_PREDICATE: s->file = RegFile::predicate; return true;
      case D3DSPR_RASTOUT: case D3DSPR_ATTROUT: case D3DSPR_OUTPUT: case D3DSPR_COLOROUT: case D3DSPR_DEPTHOUT:
        return fail(at, "cannot read output register " + raw_name(r.type, i));
      default: break;
    }
    return fail(at, "register " + raw_name(r.type, i) + " does not exist in this profile");
  }

  bool dst(size_t *j, Dst *d) {
    size_t at = *j;
    uint32_t tok;
    if (!take(j, &tok) || !param_token(at, tok)) return false;
    RawParam r = raw_param(tok);
    if (r.shift != 0) return fail(at, "result shift is not allowed in this profile");
    if (r.modifiers & 8) return fail(at, "unknown result modifier");
    if (!map_dst(at, r, d)) return false;
    d->mask = uint8_t(r.mask);
    d->modifiers = uint8_t(r.modifiers);
    if (r.relative) {
      if (!dest_relative_allowed(kind, profile)) return fail(at, "relative addressing of a destination needs vs_3_0");
      d->relative = true;
      if (!relative(j, &d->rel_file, &d->rel_component)) return false;
    }
    return true;
  }

  bool src(size_t *j, Src *s) {
    size_t at = *j;
    uint32_t tok;
    if (!take(j, &tok) || !param_token(at, tok)) return false;
    RawParam r = raw_param(tok);
    if (!map_src(at, r, s)) return false;
    s->swizzle = uint8_t(r.swizzle);
    if (r.srcmod > 13) return fail(at, "unknown source modifier");
    if (r.srcmod >= 2 && r.srcmod <= 10)
      return fail(at, "source modifier " + std::to_string(r.srcmod) + " is not supported in this profile");
    s->mod = SrcMod(r.srcmod);
    if (r.relative) {
      if (!source_relative_allowed(kind, profile)) return fail(at, "relative addressing needs ps_3_0");
      s->relative = true;
      if (!relative(j, &s->rel_file, &s->rel_component)) return false;
    }
    return true;
  }

  bool declare(size_t *j) {
    size_t at = *j;
    uint32_t dcl;
    if (!take(j, &dcl) || !param_token(at, dcl)) return false;
    size_t reg_at = *j;
    uint32_t tok;
    if (!take(j, &tok) || !param_token(reg_at, tok)) return false;
    RawParam r = raw_param(tok);
    unsigned usage = dcl & D3DSP_DCL_USAGE_MASK;
    unsigned usage_index = (dcl & D3DSP_DCL_USAGEINDEX_MASK) >> D3DSP_DCL_USAGEINDEX_SHIFT;
    bool vs = kind == Kind::vertex;
    bool centroid = r.modifiers & kCentroid, pp = r.modifiers & kPartialPrecision;
    auto input = [&](unsigned slot, Usage u, unsigned index) {
      for (const Semantic &s : p->inputs)
        if (s.slot == slot) return fail(reg_at, raw_name(r.type, r.index) + " is declared twice");
      p->inputs.push_back({u, uint8_t(index), uint8_t(slot), uint8_t(r.mask), centroid, pp});
      return true;
    };
    if (usage > D3DDECLUSAGE_SAMPLE && r.type != D3DSPR_SAMPLER) return fail(at, "unknown declaration usage " + std::to_string(usage));
    switch (r.type) {
      case D3DSPR_SAMPLER: {
        unsigned type = (dcl & D3DSP_TEXTURETYPE_MASK) >> D3DSP_TEXTURETYPE_SHIFT;
        if (type < unsigned(SamplerKind::tex2d) || type > unsigned(SamplerKind::volume)) return fail(at, "unknown sampler texture type " + std::to_string(type));
        if (vs && profile < 30) return fail(reg_at, "samplers need vs_3_0");
        for (const SamplerDecl &s : p->samplers)
          if (s.index == r.index) return fail(reg_at, "sampler s" + std::to_string(r.index) + " is declared twice");
        p->samplers.push_back({uint8_t(r.index), SamplerKind(type)});
        return true;
      }
      case D3DSPR_INPUT:
        if (vs || profile >= 30) {
          if (r.index >= (vs ? 16u : 10u)) return fail(reg_at, "register v" + std::to_string(r.index) + " is out of range");
          return input(r.index, Usage(usage), usage_index);
        }
        if (r.index >= 2) return fail(reg_at, "register v" + std::to_string(r.index) + " is out of range");
        return input(r.index, Usage::color, r.index);
      case D3DSPR_ADDR:
        if (!vs && profile < 30) {
          if (r.index >= 8) return fail(reg_at, "register t" + std::to_string(r.index) + " is out of range");
          return input(2 + r.index, Usage::texcoord, r.index);
        }
        break;
      case D3DSPR_OUTPUT:
        if (vs && profile >= 30) {
          if (r.index >= 12) return fail(reg_at, "register o" + std::to_string(r.index) + " is out of range");
          for (const Semantic &s : p->outputs)
            if (s.slot == r.index) return fail(reg_at, "o" + std::to_string(r.index) + " is declared twice");
          p->outputs.push_back({Usage(usage), uint8_t(usage_index), uint8_t(r.index), uint8_t(r.mask), false, false});
          return true;
        }
        break;
      case D3DSPR_MISCTYPE:
        if (!vs && profile >= 30 && r.index < 2)
          return input(10 + r.index, r.index == 0 ? Usage::position : Usage::face, 0);
        break;
      default: break;
    }
    return fail(reg_at, "cannot declare " + raw_name(r.type, r.index) + " in this profile");
  }

  bool define(unsigned opcode, size_t *j) {
    size_t at = *j;
    uint32_t tok;
    if (!take(j, &tok) || !param_token(at, tok)) return false;
    RawParam r = raw_param(tok);
    Limits lim = limits_of(kind, profile);
    uint32_t v[4] = {0, 0, 0, 0};
    unsigned count = opcode == unsigned(Opcode::defb) ? 1 : 4;
    for (unsigned k = 0; k < count; ++k)
      if (!take(j, &v[k])) return false;
    if (opcode == unsigned(Opcode::def)) {
      if (r.type != D3DSPR_CONST || r.index >= lim.constants) return fail(at, "def needs a c# register in range");
      FloatDef d{uint16_t(r.index), {}};
      std::memcpy(d.v, v, sizeof d.v);
      p->float_defs.push_back(d);
    } else if (opcode == unsigned(Opcode::defi)) {
      if (r.type != D3DSPR_CONSTINT || r.index >= lim.ints) return fail(at, "defi needs an i# register in range");
      p->int_defs.push_back({uint16_t(r.index), {int32_t(v[0]), int32_t(v[1]), int32_t(v[2]), int32_t(v[3])}});
    } else {
      if (r.type != D3DSPR_CONSTBOOL || r.index >= lim.bools) return fail(at, "defb needs a b# register in range");
      p->bool_defs.push_back({uint16_t(r.index), v[0] != 0});
    }
    return true;
  }

  bool controls(unsigned opcode, unsigned control) {
    switch (Opcode(opcode)) {
      case Opcode::ifc: case Opcode::breakc: case Opcode::setp:
        if (control < 1 || control > 6) return fail(ins_at, "bad comparison " + std::to_string(control));
        return true;
      case Opcode::texld:
        if (control > 2) return fail(ins_at, "bad texld controls " + std::to_string(control));
        return true;
      default:
        if (control) return fail(ins_at, "unexpected specific controls " + std::to_string(control));
        return true;
    }
  }

  bool instruction(size_t i, const OpcodeInfo &info, unsigned opcode) {
    uint32_t tok = t[i];
    Instruction ins;
    ins.op = Opcode(opcode);
    ins.control = uint8_t((tok & D3DSP_OPCODESPECIFICCONTROL_MASK) >> D3DSP_OPCODESPECIFICCONTROL_SHIFT);
    ins.predicated = tok & D3DSHADER_INSTRUCTION_PREDICATED;
    ins.token = uint32_t(i);
    if (!controls(opcode, ins.control)) return false;
    if (ins.predicated && profile < 21) return fail(i, "predication needs a 2_x or 3_0 profile");
    size_t j = i + 1;
    if (info.has_dst) {
      if (!dst(&j, &ins.dst)) return false;
      ins.has_dst = true;
    }
    if (ins.predicated && !src(&j, &ins.predicate)) return false;
    unsigned count = source_count(info, opcode, profile);
    for (unsigned k = 0; k < count; ++k)
      if (!src(&j, &ins.src[k])) return false;
    ins.src_count = uint8_t(count);
    if (ins.op == Opcode::sincos && count == 3) ins.src_count = 1;  // the series constants are not needed
    if (j != ins_end) return fail(i, "instruction length " + std::to_string(ins_end - i - 1) + " does not match its operands");
    p->code.push_back(ins);
    return true;
  }

  // texkill names the register it reads in a destination token (t# in
  // ps_2_0, which map_dst would refuse as read-only): read it as a source.
  bool texkill(size_t i) {
    size_t j = i + 1;
    size_t at = j;
    uint32_t tok;
    if (!take(&j, &tok) || !param_token(at, tok)) return false;
    if (j != ins_end) return fail(i, "instruction length does not match its operands");
    RawParam r = raw_param(tok);
    r.swizzle = kNoSwizzle;
    r.srcmod = 0;
    r.relative = false;
    Instruction ins;
    ins.op = Opcode::texkill;
    ins.token = uint32_t(i);
    ins.src_count = 1;
    if (!map_src(at, r, &ins.src[0])) return false;
    p->code.push_back(ins);
    return true;
  }

  bool run(size_t *count) {
    if (n == 0) return fail(0, "no version token");
    uint32_t version = t[0];
    unsigned type = version >> 16, major = D3DSHADER_VERSION_MAJOR(version), minor = D3DSHADER_VERSION_MINOR(version);
    if (type != 0xFFFE && type != 0xFFFF) return fail(0, "not a shader version token");
    Kind got = type == 0xFFFE ? Kind::vertex : Kind::pixel;
    const char *k = got == Kind::vertex ? "vs" : "ps";
    if (got != kind) return fail(0, std::string("a ") + k + " program where a " + (kind == Kind::vertex ? "vs" : "ps") + " one is needed");
    const bool model1 = major == 1 && (kind == Kind::vertex ? minor == 1 : minor >= 1 && minor <= 4);
    if (model1) {
      size_t length = 0;
      if (!decode_model1(t, n, kind, minor, p, &bad, &why, &length)) return false;
      if (count) *count = length;
      return true;
    }
    if (!((major == 2 && minor <= 1) || (major == 3 && minor == 0)))
      return fail(0, std::string(k) + "_" + std::to_string(major) + "_" + std::to_string(minor) + " is not supported");
    profile = profile_of(major, minor);
    p->kind = kind;
    p->major = uint8_t(major);
    p->minor = uint8_t(minor);
    size_t i = 1;
    for (;;) {
      if (i >= n) return fail(i, "no end token within " + std::to_string(n) + " tokens");
      uint32_t tok = t[i];
      if (tok == kEndToken) break;
      unsigned opcode = tok & D3DSI_OPCODE_MASK;
      if (tok & 0x80000000u) return fail(i, "expected an instruction token");
      if (opcode == unsigned(Opcode::comment)) {
        size_t len = (tok & D3DSI_COMMENTSIZE_MASK) >> D3DSI_COMMENTSIZE_SHIFT;
        if (len >= n - i) return fail(i, "comment runs past the end");
        i += 1 + len;
        continue;
      }
      if (tok & (D3DSI_COISSUE | 0x20000000u)) return fail(i, "co-issue and reserved bits are not allowed");
      size_t len = (tok & D3DSI_INSTLENGTH_MASK) >> D3DSI_INSTLENGTH_SHIFT;
      if (len >= n - i) return fail(i, "instruction runs past the end");
      ins_at = i;
      ins_end = i + 1 + len;
      const OpcodeInfo *info = opcode_info(opcode);
      if (!info) return fail(i, "unknown opcode " + std::to_string(opcode));
      unsigned need = kind == Kind::vertex ? info->vs_min : info->ps_min;
      if (need == 0 || profile < need)
        return fail(i, std::string(info->name) + " is not available in " + k + "_" +
                           std::to_string(major) + "_" + (minor ? "x" : "0"));
      size_t j = i + 1;
      bool ok;
      if (opcode == unsigned(Opcode::dcl)) {
        ok = declare(&j) && (j == ins_end || fail(i, "dcl length does not match its operands"));
      } else if (opcode == unsigned(Opcode::def) || opcode == unsigned(Opcode::defi) ||
                 opcode == unsigned(Opcode::defb)) {
        ok = define(opcode, &j) && (j == ins_end || fail(i, "def length does not match its operands"));
      } else if (opcode == unsigned(Opcode::texkill)) {
        ok = texkill(i);
      } else {
        ok = instruction(i, *info, opcode);
      }
      if (!ok) return false;
      i = ins_end;
    }
    if (count) *count = i + 1;
    size_t at = 0;
    std::string w;
    if (!check_program(p, &at, &w) || !check_instruction_slots(*p, &at, &w) || !check_write_masks(*p, &at, &w))
      return fail(at < p->code.size() ? p->code[at].token : i, w);
    return true;
  }
};

}  // namespace

bool decode(const uint32_t *tokens, size_t max_tokens, Kind expected, Program *out,
            std::string *error, size_t *token_count) {
  Program p;
  size_t n = max_tokens < kMaxTokens ? max_tokens : kMaxTokens;
  Decoder d{tokens, tokens ? n : 0, expected, 0, &p, 0, {}, 0, 0};
  if (d.run(token_count)) {
    *out = std::move(p);
    return true;
  }
  if (error) {
    char head[64];
    if (d.bad < d.n)
      std::snprintf(head, sizeof head, "token %zu (0x%08X): ", d.bad, unsigned(tokens[d.bad]));
    else
      std::snprintf(head, sizeof head, "token %zu: ", d.bad);
    *error = head + d.why;
  }
  return false;
}

}  // namespace mg::shader
