// Hand assembly of shader tokens for the tests.
#ifndef MESHGLOW_TESTS_SHADER_ASM_H
#define MESHGLOW_TESTS_SHADER_ASM_H

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace tok {

// Register types.
enum : unsigned {
  R = 0, V = 1, C = 2, A = 3, T = 3, RAST = 4, ATTR = 5, O = 6, I = 7, OC = 8, ODEPTH = 9,
  S = 10, B = 14, AL = 15, MISC = 17, L = 18, P = 19,
};
// Opcodes used by the tests.
enum : unsigned {
  NOP = 0, MOV = 1, ADD = 2, SUB = 3, MAD = 4, MUL = 5, RCP = 6, RSQ = 7, DP3 = 8, DP4 = 9,
  MIN = 10, MAX = 11, SLT = 12, SGE = 13, EXP = 14, LOG = 15, LIT = 16, DST = 17, LRP = 18,
  FRC = 19, M4X4 = 20, M3X3 = 23, CALL = 25, CALLNZ = 26, LOOP = 27, RET = 28, ENDLOOP = 29,
  LABEL = 30, DCL = 31, POW = 32, CRS = 33, SGN = 34, ABS = 35, NRM = 36, SINCOS = 37,
  REP = 38, ENDREP = 39, IF = 40, IFC = 41, ELSE = 42, ENDIF = 43, BREAK = 44, BREAKC = 45,
  MOVA = 46, DEFB = 47, DEFI = 48, TEXKILL = 65, TEX = 66, DEF = 81, CMP = 88, DP2ADD = 90,
  DSX = 91, DSY = 92, TEXLDD = 93, SETP = 94, TEXLDL = 95, BREAKP = 96,
};
constexpr unsigned XYZW = 0xE4, XXXX = 0x00, YYYY = 0x55, ZZZZ = 0xAA, WWWW = 0xFF;
constexpr unsigned NEG = 1, ABSMOD = 11, NOT = 13;
constexpr unsigned SAT = 1;

inline uint32_t reg(unsigned type, unsigned index) {
  return 0x80000000u | (type & 7) << 28 | (type & 0x18) << 8 | index;
}
inline uint32_t d(unsigned type, unsigned index, unsigned mask = 0xF, unsigned mod = 0) {
  return reg(type, index) | mask << 16 | mod << 20;
}
inline uint32_t s(unsigned type, unsigned index, unsigned swz = XYZW, unsigned mod = 0) {
  return reg(type, index) | swz << 16 | mod << 24;
}
inline uint32_t rel(uint32_t src) { return src | 1u << 13; }
inline uint32_t fbits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

struct Asm {
  std::vector<uint32_t> t;
  Asm(bool vertex, unsigned major, unsigned minor) {
    t.push_back((vertex ? 0xFFFE0000u : 0xFFFF0000u) | major << 8 | minor);
  }
  Asm &op(unsigned opcode, std::initializer_list<uint32_t> params, unsigned control = 0,
          bool predicated = false) {
    t.push_back(opcode | control << 16 | uint32_t(params.size()) << 24 | uint32_t(predicated) << 28);
    t.insert(t.end(), params);
    return *this;
  }
  // dcl_usage<index> reg  (usage/index ignored for ps_2_0 inputs)
  Asm &dcl(unsigned usage, unsigned index, uint32_t dst) {
    return op(DCL, {0x80000000u | usage | index << 16, dst});
  }
  Asm &dcl_sampler(unsigned index, unsigned type = 2) {
    return op(DCL, {0x80000000u | type << 27, d(S, index)});
  }
  Asm &def(unsigned c, float x, float y, float z, float w) {
    return op(DEF, {d(C, c), fbits(x), fbits(y), fbits(z), fbits(w)});
  }
  Asm &defi(unsigned i, int x, int y, int z, int w) {
    return op(DEFI, {d(I, i), uint32_t(x), uint32_t(y), uint32_t(z), uint32_t(w)});
  }
  Asm &defb(unsigned b, bool v) { return op(DEFB, {d(B, b), uint32_t(v)}); }
  Asm &comment(std::initializer_list<uint32_t> words) {
    t.push_back(0xFFFEu | uint32_t(words.size()) << 16);
    t.insert(t.end(), words);
    return *this;
  }
  std::vector<uint32_t> end() {
    t.push_back(0x0000FFFFu);
    return t;
  }
};

}  // namespace tok

#endif
