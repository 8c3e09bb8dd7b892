// Bytecode the decoder must refuse, each with its reason and token, and what
// it keeps from good programs.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "asm.h"
#include "decode.h"
#include "disassemble.h"

using namespace tok;
using mg::shader::Kind;
using mg::shader::Program;

namespace {

struct BadCase {
  const char *name;
  Kind kind;
  std::vector<uint32_t> tokens;
  const char *error;  // the whole error text must contain it
};

std::vector<uint32_t> ps30(std::initializer_list<uint32_t> body, bool end = true) {
  std::vector<uint32_t> t = {0xFFFF0300u};
  t.insert(t.end(), body);
  if (end) t.push_back(0x0000FFFFu);
  return t;
}

const uint32_t kMovOc0C0[] = {MOV | 2u << 24, d(OC, 0), s(C, 0)};

std::vector<BadCase> bad_cases() {
  return {
      {"empty", Kind::pixel, {}, "token 0: no version token"},
      {"not_a_version", Kind::pixel, {0x12345678u, 0xFFFF}, "token 0 (0x12345678): not a shader version token"},
      {"wrong_kind", Kind::vertex, ps30({}), "token 0 (0xFFFF0300): a ps program where a vs one is needed"},
      {"ps_1_0", Kind::pixel, {0xFFFF0100u, 0xFFFF}, "ps_1_0 is not supported"},
      {"vs_4_0", Kind::vertex, {0xFFFE0400u, 0xFFFF}, "vs_4_0 is not supported"},
      {"unknown_opcode", Kind::pixel, ps30({77u | 0u << 24}), "token 1 (0x0000004D): unknown opcode 77"},
      {"ps_1_x_opcode", Kind::pixel, ps30({67u | 2u << 24, d(R, 0), s(T, 0)}), "unknown opcode 67"},
      {"vs_only_opcode", Kind::pixel, ps30({SLT | 3u << 24, d(R, 0), s(C, 0), s(C, 1)}), "slt is not available in ps_3_0"},
      {"no_end_token", Kind::pixel, ps30({MOV | 2u << 24, d(OC, 0), s(C, 0)}, false), "token 4: no end token within 4 tokens"},
      {"length_past_end", Kind::pixel, {0xFFFF0300u, MOV | 9u << 24, d(OC, 0), s(C, 0)}, "token 1 (0x09000001): instruction runs past the end"},
      {"length_too_short", Kind::pixel, ps30({MOV | 1u << 24, d(OC, 0), s(C, 0)}), "instruction is shorter than its operands"},
      {"length_too_long", Kind::pixel, ps30({MOV | 3u << 24, d(OC, 0), s(C, 0), s(C, 1)}), "instruction length 3 does not match its operands"},
      {"comment_past_end", Kind::pixel, {0xFFFF0300u, 0x7FFFFFFEu, 0xFFFF}, "comment runs past the end"},
      {"write_input", Kind::pixel, ps30({0x0200001Fu | 0, 0x80000005u, d(V, 0), MOV | 2u << 24, d(V, 0), s(C, 0)}), "cannot write v0: it is read-only"},
      {"write_constant", Kind::vertex, {0xFFFE0300u, MOV | 2u << 24, d(C, 3), s(C, 0), 0xFFFF}, "token 2 (0x"},
      {"temp_out_of_range", Kind::pixel, ps30({MOV | 2u << 24, d(R, 32), s(C, 0)}), "register r32 is out of range"},
      {"const_out_of_range_ps20", Kind::pixel, {0xFFFF0200u, MOV | 2u << 24, d(OC, 0), s(C, 32), 0xFFFF}, "register c32 is out of range"},
      {"temp_out_of_range_ps20", Kind::pixel, {0xFFFF0200u, MOV | 2u << 24, d(R, 12), s(C, 0), 0xFFFF}, "register r12 is out of range"},
      {"undeclared_input", Kind::pixel, ps30({MOV | 2u << 24, d(OC, 0), s(V, 1)}), "input register 1 is not declared"},
      {"undeclared_sampler", Kind::pixel, ps30({TEX | 3u << 24, d(R, 0), s(C, 0), s(S, 2)}), "sampler s2 is not declared"},
      {"undeclared_vs3_output", Kind::vertex, {0xFFFE0300u, MOV | 2u << 24, d(O, 2), s(C, 0), 0xFFFF}, "output register 2 is not declared"},
      {"parameter_without_bit31", Kind::pixel, ps30({MOV | 2u << 24, d(OC, 0) & 0x7FFFFFFFu, s(C, 0)}), "token 2 (0x000F0800): expected a parameter token"},
      {"endif_without_if", Kind::pixel, ps30({ENDIF}), "endif without if"},
      {"unclosed_rep", Kind::pixel, ps30({0x05000030u, d(I, 0), 1, 0, 0, 0, REP | 1u << 24, s(I, 0)}), "flow control is not closed at the end"},
      {"break_outside_loop", Kind::pixel, ps30({BREAK}), "break outside a loop"},
      {"call_undefined_label", Kind::pixel, ps30({CALL | 1u << 24, s(L, 3)}), "call to an undefined label"},
      {"bad_comparison", Kind::pixel, ps30({IFC | 7u << 16 | 2u << 24, s(C, 0), s(C, 1), ENDIF}), "bad comparison 7"},
      {"bad_sampler_type", Kind::pixel, ps30({DCL | 2u << 24, 0x80000000u | 7u << 27, d(S, 0)}), "unknown sampler texture type 7"},
      {"relative_in_ps20", Kind::pixel, {0xFFFF0200u, MOV | 3u << 24, d(OC, 0), rel(s(C, 0)), s(AL, 0), 0xFFFF}, "relative addressing needs ps_3_0"},
      {"predicated_in_ps20", Kind::pixel, {0xFFFF0200u, MOV | 3u << 24 | 1u << 28, d(OC, 0), s(P, 0), s(C, 0), 0xFFFF}, "predication needs a 2_x or 3_0 profile"},
      {"result_shift", Kind::pixel, ps30({MOV | 2u << 24, d(OC, 0) | 1u << 24, s(C, 0)}), "result shift is not allowed"},
      {"ps14_source_modifier", Kind::pixel, ps30({MOV | 2u << 24, d(OC, 0), s(C, 0, XYZW, 4)}), "source modifier 4 is not supported"},
      {"coissue", Kind::pixel, ps30({MOV | 2u << 24 | 1u << 30, d(OC, 0), s(C, 0)}), "co-issue"},
      {"mova_in_ps", Kind::pixel, ps30({MOVA | 2u << 24, d(R, 0), s(C, 0)}), "mova is not available"},
      {"matrix_rows_past_the_temporaries", Kind::vertex, {0xFFFE0300u, M4X4 | 3u << 24, d(R, 0), s(C, 0), s(R, 30), 0xFFFF},
       "token 1 (0x03000014): matrix rows r30 to r33 leave the register file: r33 is out of range"},
      {"matrix_rows_past_the_constants", Kind::pixel, {0xFFFF0200u, M3X3 | 3u << 24, d(R, 0), s(C, 0), s(C, 30), 0xFFFF},
       "matrix rows c30 to c32 leave the register file: c32 is out of range"},
      {"matrix_rows_past_the_inputs", Kind::vertex,
       {0xFFFE0200u, DCL | 2u << 24, 0x80000000u, d(V, 0), DCL | 2u << 24, 0x80000005u, d(V, 15),
        M4X4 | 3u << 24, d(O, 0), s(V, 0), s(V, 15), 0xFFFF},
       "matrix rows input 15 to input 18 leave the register file"},
      {"defi_in_ps20", Kind::pixel, {0xFFFF0200u, DEFI | 5u << 24, d(I, 0), 1, 0, 0, 0, 0xFFFF}, "defi is not available in ps_2_0"},
      {"predicate_in_vs20", Kind::vertex, {0xFFFE0200u, IF | 1u << 24, s(P, 0), ENDIF, 0xFFFF}, "token 1 (0x01000028): register p0 is out of range"},
      {"m3x3_without_the_xyz_mask", Kind::vertex, {0xFFFE0200u, M3X3 | 3u << 24, d(R, 0), s(C, 0), s(C, 4), 0xFFFF},
       "token 1 (0x03000017): m3x3 needs the .xyz write mask"},
      {"m4x3_without_the_xyz_mask", Kind::pixel, ps30({D3DSIO_M4x3 | 3u << 24, d(R, 0, 0x3), s(C, 0), s(C, 4)}),
       "m4x3 needs the .xyz write mask"},
      {"m3x2_without_the_xy_mask", Kind::pixel, {0xFFFF0200u, D3DSIO_M3x2 | 3u << 24, d(R, 0, 0x7), s(C, 0), s(C, 4), 0xFFFF},
       "m3x2 needs the .xy write mask"},
      {"m4x4_with_a_partial_mask", Kind::vertex, {0xFFFE0300u, M4X4 | 3u << 24, d(R, 0, 0xB), s(C, 0), s(C, 4), 0xFFFF},
       "m4x4 needs the .xyz or .xyzw write mask"},
      {"matrix_row_undeclared", Kind::vertex,
       {0xFFFE0200u, DCL | 2u << 24, 0x80000000u, d(V, 0), DCL | 2u << 24, 0x80000005u, d(V, 1),
        M4X4 | 3u << 24, d(O, 0), s(V, 0), s(V, 0), 0xFFFF},
       "input register 2 is not declared (matrix row 2)"},
  };
}

TEST(Decode, MatrixInstructionsTakeTheWriteMasksTheirRowsFill) {
  Asm a(true, 2, 0);
  a.op(M4X4, {d(R, 0), s(C, 0), s(C, 4)});
  a.op(M4X4, {d(R, 1, 0x7), s(C, 0), s(C, 4)});
  a.op(D3DSIO_M3x4, {d(R, 2, 0x7), s(C, 0), s(C, 4)});
  a.op(M3X3, {d(R, 3, 0x7), s(C, 0), s(C, 4)});
  a.op(D3DSIO_M4x3, {d(R, 4, 0x7), s(C, 0), s(C, 4)});
  a.op(D3DSIO_M3x2, {d(R, 5, 0x3), s(C, 0), s(C, 4)});
  std::vector<uint32_t> t = a.end();
  Program p;
  std::string error;
  EXPECT_TRUE(mg::shader::decode(t.data(), t.size(), Kind::vertex, &p, &error)) << error;
}

class Refused : public ::testing::TestWithParam<BadCase> {};

TEST_P(Refused, WithItsTokenAndReason) {
  const BadCase &k = GetParam();
  Program p;
  std::string error;
  EXPECT_FALSE(mg::shader::decode(k.tokens.data(), k.tokens.size(), k.kind, &p, &error));
  EXPECT_NE(error.find(k.error), std::string::npos) << "got: " << error;
}

INSTANTIATE_TEST_SUITE_P(Bytecode, Refused, ::testing::ValuesIn(bad_cases()),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(Decode, CommentsAreSkippedAndDeclarationsKept) {
  Asm a(false, 3, 0);
  a.comment({0x42415443u, 1, 2});  // a constant table the compiler may leave
  a.dcl(10, 1, d(V, 4, 0x7) | 4u << 20);
  a.dcl(0, 0, d(MISC, 0, 0x3));
  a.dcl_sampler(2, 3);
  a.def(7, 1, 2, 3, 4);
  a.op(TEX, {d(R, 0), s(V, 4), s(S, 2)});
  a.op(MOV, {d(ODEPTH, 0, 0x1), s(MISC, 0, XXXX)});
  a.op(MOV, {d(OC, 0), s(R, 0)});
  std::vector<uint32_t> t = a.end();
  Program p;
  std::string error;
  size_t count = 0;
  ASSERT_TRUE(mg::shader::decode(t.data(), t.size(), Kind::pixel, &p, &error, &count)) << error;
  EXPECT_EQ(count, t.size());
  ASSERT_EQ(p.inputs.size(), 2u);
  EXPECT_EQ(p.inputs[0].usage, mg::shader::Usage::color);
  EXPECT_EQ(p.inputs[0].usage_index, 1);
  EXPECT_EQ(p.inputs[0].slot, 4);
  EXPECT_EQ(p.inputs[0].mask, 0x7);
  EXPECT_TRUE(p.inputs[0].centroid);
  EXPECT_EQ(p.inputs[1].usage, mg::shader::Usage::position);  // vPos
  EXPECT_EQ(p.inputs[1].slot, 10);
  ASSERT_EQ(p.samplers.size(), 1u);
  EXPECT_EQ(p.samplers[0].kind, mg::shader::SamplerKind::cube);
  ASSERT_EQ(p.float_defs.size(), 1u);
  EXPECT_EQ(p.float_defs[0].v[3], 4.0f);
  EXPECT_TRUE(p.writes_depth);
  EXPECT_EQ(p.code.size(), 3u);
  EXPECT_EQ(p.code[0].token, 1u + 4 + 3 + 3 + 3 + 6);  // after the comment, dcls and def
}

TEST(Decode, NeverReadsPastTheGivenLength) {
  // A program cut anywhere before its end token is refused, whatever the cut.
  Asm a(false, 3, 0);
  a.def(0, 1, 2, 3, 4);
  a.op(MOV, {d(OC, 0), s(C, 0)});
  std::vector<uint32_t> t = a.end();
  for (size_t n = 0; n + 1 < t.size(); ++n) {
    std::vector<uint32_t> cut(t.begin(), t.begin() + n);  // exactly n tokens readable
    Program p;
    std::string error;
    EXPECT_FALSE(mg::shader::decode(cut.data(), cut.size(), Kind::pixel, &p, &error)) << n;
  }
}

}  // namespace

namespace {

// The six profiles, each with what it adds over 2_0.
struct GoodCase {
  const char *name;
  Kind kind;
  std::vector<uint32_t> tokens;
};

std::vector<GoodCase> good_cases() {
  std::vector<GoodCase> cases;
  {
    Asm a(true, 2, 0);  // static flow control, a0
    a.dcl(0, 0, d(V, 0));
    a.defb(0, true);
    a.op(IF, {s(B, 0)});
    a.op(MOVA, {d(A, 0, 0x1), s(V, 0, XXXX)});
    a.op(MOV, {d(RAST, 0), rel(s(C, 0)), s(A, 0, XXXX)});
    a.op(ENDIF, {});
    cases.push_back({"vs_2_0", Kind::vertex, a.end()});
  }
  {
    Asm a(true, 2, 1);  // predication, ifc, break
    a.dcl(0, 0, d(V, 0));
    a.defi(0, 4, 0, 0, 0);
    a.op(SETP, {d(P, 0), s(V, 0), s(C, 0)}, 1);
    a.op(REP, {s(I, 0)});
    a.op(BREAKP, {s(P, 0, XXXX)});
    a.op(ENDREP, {});
    a.op(MOV, {d(RAST, 0), s(P, 0, XXXX), s(V, 0)}, 0, true);
    cases.push_back({"vs_2_x", Kind::vertex, a.end()});
  }
  {
    Asm a(true, 3, 0);  // vertex texture reads, o[aL]
    a.dcl(0, 0, d(V, 0));
    a.dcl(5, 0, d(O, 0));
    a.dcl(5, 1, d(O, 1));
    a.dcl_sampler(0);
    a.defi(0, 2, 0, 1, 0);
    a.op(TEXLDL, {d(R, 0), s(V, 0), s(S, 0)});
    a.op(LOOP, {s(AL, 0), s(I, 0)});
    a.op(MOV, {rel(d(O, 0)), s(AL, 0), s(R, 0)});
    a.op(ENDLOOP, {});
    cases.push_back({"vs_3_0", Kind::vertex, a.end()});
  }
  {
    Asm a(false, 2, 0);  // texld variants, cmp, dp2add
    a.dcl(0, 0, d(T, 0));
    a.dcl_sampler(0);
    a.op(TEX, {d(R, 0), s(T, 0), s(S, 0)}, 2);
    a.op(CMP, {d(R, 1), s(R, 0), s(C, 0), s(C, 1)});
    a.op(DP2ADD, {d(R, 2), s(R, 0), s(R, 1), s(C, 2, XXXX)});
    a.op(MOV, {d(OC, 0), s(R, 2)});
    cases.push_back({"ps_2_0", Kind::pixel, a.end()});
  }
  {
    Asm a(false, 2, 1);  // derivatives, texldd, 32 temporaries
    a.dcl(0, 0, d(T, 0));
    a.dcl_sampler(0);
    a.op(DSX, {d(R, 30), s(T, 0)});
    a.op(DSY, {d(R, 31), s(T, 0)});
    a.op(TEXLDD, {d(R, 0), s(T, 0), s(S, 0), s(R, 30), s(R, 31)});
    a.op(MOV, {d(OC, 0), s(R, 0)});
    cases.push_back({"ps_2_x", Kind::pixel, a.end()});
  }
  {
    Asm a(false, 3, 0);  // vFace, loops, v[aL], oDepth
    a.dcl(5, 0, d(V, 0));
    a.dcl(5, 1, d(V, 1));
    a.dcl(0, 0, d(MISC, 1));
    a.defi(0, 2, 0, 1, 0);
    a.op(LOOP, {s(AL, 0), s(I, 0)});
    a.op(ADD, {d(R, 0), s(R, 0), rel(s(V, 0)), s(AL, 0)});
    a.op(ENDLOOP, {});
    a.op(MUL, {d(OC, 0), s(R, 0), s(MISC, 1, XXXX)});
    a.op(MOV, {d(ODEPTH, 0, 0x1), s(R, 0, XXXX)});
    cases.push_back({"ps_3_0", Kind::pixel, a.end()});
  }
  return cases;
}

class Accepted : public ::testing::TestWithParam<GoodCase> {};

TEST_P(Accepted, DecodesAndReadsBackAsText) {
  const GoodCase &k = GetParam();
  Program p;
  std::string error;
  ASSERT_TRUE(mg::shader::decode(k.tokens.data(), k.tokens.size(), k.kind, &p, &error)) << error;
  std::string text;
  ASSERT_TRUE(mg::shader::disassemble(k.tokens.data(), k.tokens.size(), &text, &error)) << error;
  EXPECT_EQ(text.substr(0, 7), std::string(k.name) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Profiles, Accepted, ::testing::ValuesIn(good_cases()),
                         [](const auto &i) { return std::string(i.param.name); });

// Each version's instruction slots: the most its budget holds of one
// instruction decode, one more is refused at that instruction's token.
struct SlotCase {
  const char *name;
  bool vertex;
  unsigned major, minor;
  unsigned count;  // the most that fit
  std::function<void(Asm &)> prologue, one;
  const char *error;
};

void PrintTo(const SlotCase &k, std::ostream *os) { *os << k.name; }

const SlotCase kSlotCases[] = {
    {"vs_2_0_holds_256_movs", true, 2, 0, 256, [](Asm &) {},
     [](Asm &a) { a.op(MOV, {d(R, 0), s(C, 0)}); }, "more than 256 instruction slots: vs_2_0 has 256"},
    {"vs_2_x_holds_64_m4x4_of_4_slots", true, 2, 1, 64, [](Asm &) {},
     [](Asm &a) { a.op(M4X4, {d(R, 0), s(C, 0), s(C, 4)}); }, "more than 256 instruction slots: vs_2_x has 256"},
    {"vs_3_0_holds_64_sincos_of_8_slots", true, 3, 0, 64, [](Asm &) {},
     [](Asm &a) { a.op(SINCOS, {d(R, 0, 0x3), s(C, 0, XXXX)}); }, "more than 512 instruction slots: vs_3_0 has 512"},
    {"ps_2_0_holds_512_arithmetic", false, 2, 0, 512, [](Asm &) {},
     [](Asm &a) { a.op(ADD, {d(R, 0), s(C, 0), s(C, 1)}); }, "more than 512 arithmetic instruction slots: ps_2_0 has 512"},
    {"ps_2_0_holds_256_lrp_of_2_slots", false, 2, 0, 256, [](Asm &) {},
     [](Asm &a) { a.op(LRP, {d(R, 0), s(C, 0), s(C, 1), s(C, 2)}); }, "more than 512 arithmetic"},
    {"ps_2_0_holds_32_texture_reads", false, 2, 0, 32,
     [](Asm &a) {
       a.dcl(0, 0, d(T, 0));
       a.dcl_sampler(0);
     },
     [](Asm &a) { a.op(TEX, {d(R, 0), s(T, 0), s(S, 0)}); }, "more than 32 texture instruction slots: ps_2_0 has 32"},
    {"ps_2_x_holds_170_nrm_of_3_slots", false, 2, 1, 170, [](Asm &) {},
     [](Asm &a) { a.op(NRM, {d(R, 0), s(C, 0)}); }, "more than 512 instruction slots: ps_2_x has 512"},
    {"ps_3_0_holds_512_movs", false, 3, 0, 512, [](Asm &) {},
     [](Asm &a) { a.op(MOV, {d(OC, 0), s(C, 0)}); }, "more than 512 instruction slots: ps_3_0 has 512"},
};

class Slots : public ::testing::TestWithParam<SlotCase> {};

TEST_P(Slots, TheBudgetDecodesAndOneMoreIsRefusedWhereItOverflows) {
  const SlotCase &k = GetParam();
  const Kind kind = k.vertex ? Kind::vertex : Kind::pixel;
  Asm a(k.vertex, k.major, k.minor);
  k.prologue(a);
  for (unsigned n = 0; n < k.count; ++n) k.one(a);
  std::vector<uint32_t> fits = a.t;
  fits.push_back(0x0000FFFFu);
  Program p;
  std::string error;
  EXPECT_TRUE(mg::shader::decode(fits.data(), fits.size(), kind, &p, &error)) << error;
  const size_t overflow_at = a.t.size();
  k.one(a);
  std::vector<uint32_t> over = a.end();
  EXPECT_FALSE(mg::shader::decode(over.data(), over.size(), kind, &p, &error));
  EXPECT_NE(error.find("token " + std::to_string(overflow_at) + " "), std::string::npos) << error;
  EXPECT_NE(error.find(k.error), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Versions, Slots, ::testing::ValuesIn(kSlotCases),
                         [](const auto &i) { return std::string(i.param.name); });

}  // namespace
