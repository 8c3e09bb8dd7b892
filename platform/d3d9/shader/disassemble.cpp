#include "disassemble.h"

#include <cstdio>
#include <cstring>

#include "decode.h"
#include "tokens.h"

namespace mg::shader {

namespace {

const char *kUsage[] = {"position", "blendweight", "blendindices", "normal", "psize",
                        "texcoord", "tangent", "binormal", "tessfactor", "positiont",
                        "color", "fog", "depth", "sample"};
const char *kCompare[] = {"", "_gt", "_eq", "_ge", "_lt", "_ne", "_le"};
const char kComp[] = "xyzw";

struct Printer {
  Kind kind;
  unsigned profile;
  std::string out;

  std::string reg(unsigned type, unsigned i) const {
    bool vs = kind == Kind::vertex;
    switch (type) {
      case 0: return "r" + std::to_string(i);
      case 1: return "v" + std::to_string(i);
      case 2: return "c" + std::to_string(i);
      case 3: return (vs ? "a" : "t") + std::to_string(i);
      case 4: return i == 0 ? "oPos" : i == 1 ? "oFog" : "oPts";
      case 5: return "oD" + std::to_string(i);
      case 6: return (vs && profile < 30 ? "oT" : "o") + std::to_string(i);
      case 7: return "i" + std::to_string(i);
      case 8: return "oC" + std::to_string(i);
      case 9: return "oDepth";
      case 10: return "s" + std::to_string(i);
      case 14: return "b" + std::to_string(i);
      case 15: return "aL";
      case 17: return i == 0 ? "vPos" : "vFace";
      case 18: return "l" + std::to_string(i);
      case 19: return "p" + std::to_string(i);
      default: return "?" + std::to_string(i);
    }
  }

  static std::string mask(unsigned m) {
    if (m == 0xF) return "";
    std::string s = ".";
    for (unsigned k = 0; k < 4; ++k)
      if (m >> k & 1) s += kComp[k];
    return s;
  }

  static std::string swizzle(unsigned sw) {
    if (sw == kNoSwizzle) return "";
    unsigned c[4] = {sw & 3, sw >> 2 & 3, sw >> 4 & 3, sw >> 6 & 3};
    std::string s = ".";
    if (c[0] == c[1] && c[1] == c[2] && c[2] == c[3]) return s + kComp[c[0]];
    for (unsigned k = 0; k < 4; ++k) s += kComp[c[k]];
    return s;
  }

  std::string relative(const uint32_t *t, size_t *j) const {
    RawParam r = raw_param(t[(*j)++]);
    if (r.type == 15) return "[aL]";
    return "[" + reg(r.type, r.index) + "." + kComp[r.swizzle & 3] + "]";
  }

  std::string dst(const uint32_t *t, size_t *j) const {
    RawParam r = raw_param(t[(*j)++]);
    std::string s = reg(r.type, r.index);
    if (r.relative) s += relative(t, j);
    return s + mask(r.mask);
  }

  std::string src(const uint32_t *t, size_t *j) const {
    RawParam r = raw_param(t[(*j)++]);
    std::string s = reg(r.type, r.index);
    if (r.relative) s += relative(t, j);
    std::string sw = swizzle(r.swizzle);
    switch (r.srcmod) {
      case 1: return "-" + s + sw;
      case 2: return s + "_bias" + sw;
      case 3: return "-" + s + "_bias" + sw;
      case 4: return s + "_bx2" + sw;
      case 5: return "-" + s + "_bx2" + sw;
      case 6: return "1-" + s + sw;
      case 7: return s + "_x2" + sw;
      case 8: return "-" + s + "_x2" + sw;
      case 9: return s + "_dz" + sw;
      case 10: return s + "_dw" + sw;
      case 11: return s + "_abs" + sw;
      case 12: return "-" + s + "_abs" + sw;
      case 13: return "!" + s + sw;
      default: return s + sw;
    }
  }

  static std::string number(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    char b[32];
    std::snprintf(b, sizeof b, "%.9g", double(f));
    return b;
  }

  void line(const std::string &s) { out += s + "\n"; }

  void declaration(const uint32_t *t, size_t j) {
    uint32_t dcl = t[j];
    RawParam r = raw_param(t[j + 1]);
    std::string name = "dcl";
    if (r.type == 10) {
      unsigned type = dcl >> 27 & 0xF;
      name += type == 2 ? "_2d" : type == 3 ? "_cube" : "_volume";
    } else if (kind == Kind::vertex || profile >= 30) {
      if (r.type != 17) {
        unsigned usage = dcl & 0x1F, index = dcl >> 16 & 0xF;
        name += std::string("_") + (usage < 14 ? kUsage[usage] : "?");
        if (index) name += std::to_string(index);
      }
    }
    if (r.modifiers & kPartialPrecision) name += "_pp";
    if (r.modifiers & kCentroid) name += "_centroid";
    line(name + " " + reg(r.type, r.index) + mask(r.mask));
  }

  void definition(unsigned opcode, const uint32_t *t, size_t j) {
    RawParam r = raw_param(t[j]);
    std::string s = (opcode == unsigned(Opcode::def) ? "def " : opcode == unsigned(Opcode::defi) ? "defi " : "defb ") +
                    reg(r.type, r.index);
    if (opcode == unsigned(Opcode::defb)) {
      line(s + ", " + (t[j + 1] ? "true" : "false"));
      return;
    }
    for (unsigned k = 0; k < 4; ++k)
      s += ", " + (opcode == unsigned(Opcode::def) ? number(t[j + 1 + k]) : std::to_string(int32_t(t[j + 1 + k])));
    line(s);
  }

  void instruction(const uint32_t *t, size_t i) {
    uint32_t tok = t[i];
    unsigned opcode = tok & 0xFFFF, control = tok >> 16 & 0xFF;
    const OpcodeInfo *info = opcode_info(opcode);
    size_t j = i + 1;
    if (opcode == unsigned(Opcode::dcl)) return declaration(t, j);
    if (opcode == unsigned(Opcode::def) || opcode == unsigned(Opcode::defi) || opcode == unsigned(Opcode::defb))
      return definition(opcode, t, j);
    std::string name = info->name;
    if (opcode == unsigned(Opcode::texld)) name = control == 1 ? "texldp" : control == 2 ? "texldb" : "texld";
    if (opcode == unsigned(Opcode::ifc) || opcode == unsigned(Opcode::breakc) || opcode == unsigned(Opcode::setp))
      name += kCompare[control];
    std::string operands;
    bool first = true;
    auto add = [&](const std::string &s) {
      operands += (first ? " " : ", ") + s;
      first = false;
    };
    std::string pred;
    if (info->has_dst) {
      RawParam r = raw_param(t[j]);
      if (r.modifiers & kSaturate) name += "_sat";
      if (r.modifiers & kPartialPrecision) name += "_pp";
      if (r.modifiers & kCentroid) name += "_centroid";
      add(dst(t, &j));
    }
    if (tok >> 28 & 1) pred = "(" + src(t, &j) + ") ";
    unsigned count = source_count(*info, opcode, profile);
    for (unsigned k = 0; k < count; ++k) add(src(t, &j));
    line(pred + name + operands);
  }

  void run(const uint32_t *t, size_t count) {
    line(std::string(kind == Kind::vertex ? "vs_" : "ps_") + std::to_string(profile / 10) + "_" +
         (profile == 21 ? "x" : std::to_string(profile % 10)));
    for (size_t i = 1; i + 1 < count;) {
      uint32_t tok = t[i];
      if ((tok & 0xFFFF) == unsigned(Opcode::comment)) {
        i += 1 + (tok >> 16 & 0x7FFF);
        continue;
      }
      instruction(t, i);
      i += 1 + (tok >> 24 & 0xF);
    }
  }
};

}  // namespace

bool disassemble(const uint32_t *tokens, size_t max_tokens, std::string *text, std::string *error) {
  if (!tokens || max_tokens == 0) {
    if (error) *error = "token 0: no version token";
    return false;
  }
  Kind kind = (tokens[0] >> 16) == 0xFFFE ? Kind::vertex : Kind::pixel;
  Program p;
  size_t count = 0;
  if (!decode(tokens, max_tokens, kind, &p, error, &count)) return false;
  Printer pr{kind, profile_of(p.major, p.minor), {}};
  pr.run(tokens, count);
  *text = std::move(pr.out);
  return true;
}

}  // namespace mg::shader
