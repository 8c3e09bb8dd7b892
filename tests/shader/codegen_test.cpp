// The generated code against the interpreter: every program of the table,
// over random inputs and constants, must give the same outputs and the same
// killed lanes, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "asm.h"
#include "native_agreement.h"
#include "decode.h"
#include "executor.h"

using namespace tok;
using mg::shader::Executable;
using mg::shader::Kind;
using mg::shader::Lanes;

namespace {

struct ProgramCase {
  const char *name;
  Kind kind;
  unsigned lanes;
  bool native;  // whether the generator takes it
  std::function<void(Asm &)> body;
  unsigned seeds = 24;
};

void PrintTo(const ProgramCase &k, std::ostream *os) { *os << k.name; }

// ps_3_0 programs read v0..v3 (texcoords) and write oC0, oC1.
void pixel_inputs(Asm &a) {
  for (unsigned k = 0; k < 4; ++k) a.dcl(5, k, d(V, k));
}
// vs_3_0 programs read v0..v3 and write o0 (position), o1..o3 (texcoords).
void vertex_io(Asm &a) {
  for (unsigned k = 0; k < 4; ++k) a.dcl(k == 0 ? 0 : 5, k, d(V, k));
  a.dcl(0, 0, d(O, 0));
  for (unsigned k = 1; k < 4; ++k) a.dcl(5, k, d(O, k));
}

const ProgramCase kPrograms[] = {
    {"arithmetic", Kind::pixel, 0xFF, true,
     [](Asm &a) {
       pixel_inputs(a);
       a.def(20, 0.5f, -1.5f, 2.0f, 0.0f);
       a.op(ADD, {d(R, 0), s(V, 0), s(C, 0, 0x1B)});
       a.op(SUB, {d(R, 1, 0x5), s(V, 1, XYZW, NEG), s(R, 0, YYYY)});
       a.op(MUL, {d(R, 2), s(V, 2, XYZW, ABSMOD), s(C, 20)});
       a.op(MAD, {d(R, 3, 0xF, SAT), s(R, 0), s(R, 2), s(C, 1, XXXX, NEG)});
       a.op(LRP, {d(R, 4), s(V, 3), s(R, 0), s(R, 1)});
       a.op(MIN, {d(R, 5), s(R, 0), s(V, 2)});
       a.op(MAX, {d(R, 6), s(R, 1), s(C, 2)});
       a.op(RCP, {d(R, 7, 0x1), s(V, 0, XXXX)});
       a.op(RSQ, {d(R, 7, 0x2), s(V, 0, YYYY)});
       a.op(FRC, {d(R, 7, 0xC), s(V, 1)});
       a.op(ABS, {d(R, 8), s(R, 1)});
       a.op(EXP, {d(R, 9, 0x1), s(V, 1, ZZZZ)});
       a.op(LOG, {d(R, 9, 0x2), s(V, 2, WWWW)});
       a.op(POW, {d(R, 9, 0x4), s(V, 3, XXXX), s(C, 3, YYYY)});
       a.op(DP3, {d(R, 10), s(R, 0), s(V, 3)});
       a.op(DP4, {d(R, 11, 0x3), s(R, 1), s(V, 1)});
       a.op(DP2ADD, {d(R, 11, 0xC), s(R, 2), s(V, 0), s(C, 4, ZZZZ)});
       a.op(CRS, {d(R, 12, 0x7), s(R, 0), s(V, 2)});
       a.op(NRM, {d(R, 13), s(V, 3)});
       a.op(CMP, {d(R, 14), s(V, 0, 0x4E), s(R, 1), s(R, 2)});
       a.op(SINCOS, {d(R, 15, 0x3), s(V, 2, WWWW)});
       a.op(ADD, {d(R, 0), s(R, 0), s(R, 3)});
       for (unsigned k = 4; k < 16; ++k) a.op(ADD, {d(R, 0), s(R, 0), s(R, k)});
       a.op(MOV, {d(OC, 0), s(R, 0)});
       a.op(MOV, {d(OC, 1, 0xF, SAT), s(R, 7)});
       a.op(MAX, {d(OC, 2), s(V, 0), s(V, 1)});  // of +0 and -0, the first
       a.op(MIN, {d(OC, 3), s(V, 1), s(V, 0)});
     }},
    {"swizzle_onto_itself", Kind::pixel, 0xFF, true,
     [](Asm &a) {
       pixel_inputs(a);
       a.op(MOV, {d(R, 0), s(V, 0)});
       a.op(MOV, {d(R, 0), s(R, 0, 0x1B)});       // .wzyx
       a.op(MOV, {d(R, 0, 0x6), s(R, 0, 0x93)});  // .yz from .wxyz
       a.op(MOV, {d(OC, 0), s(R, 0)});
     }},
    {"vertex_matrices_and_lighting", Kind::vertex, 0x5B, true,
     [](Asm &a) {
       vertex_io(a);
       a.op(M4X4, {d(O, 0), s(V, 0), s(C, 0)});
       a.op(M3X3, {d(R, 0, 0x7), s(V, 1), s(C, 4)});
       a.op(0x15, {d(R, 1, 0x7), s(V, 2), s(C, 8)});   // m4x3
       a.op(0x16, {d(R, 2), s(V, 3), s(C, 12)});       // m3x4
       a.op(0x18, {d(R, 3, 0x3), s(V, 1), s(C, 16)});  // m3x2
       a.op(LIT, {d(R, 4), s(V, 1, 0x1B)});
       a.op(DST, {d(R, 5), s(R, 0), s(V, 2)});
       a.op(SLT, {d(R, 6), s(V, 1), s(V, 2)});
       a.op(SGE, {d(R, 7), s(V, 3), s(C, 5)});
       a.op(SGN, {d(R, 8), s(V, 3), s(R, 9), s(R, 10)});
       a.op(ADD, {d(O, 1), s(R, 0), s(R, 1)});
       a.op(MAD, {d(O, 2), s(R, 2), s(R, 3), s(R, 4)});
       a.op(ADD, {d(R, 5), s(R, 5), s(R, 6)});
       a.op(ADD, {d(R, 5), s(R, 5), s(R, 7)});
       a.op(ADD, {d(O, 3), s(R, 8), s(R, 5)});
     }},
    {"if_else_nested", Kind::pixel, 0xFF, true,
     [](Asm &a) {
       pixel_inputs(a);
       a.op(MOV, {d(R, 0), s(C, 0)});
       a.op(IFC, {s(V, 0, XXXX), s(V, 1, YYYY)}, 1);  // gt
       a.op(ADD, {d(R, 0), s(R, 0), s(V, 2)});
       a.op(IFC, {s(V, 2, ZZZZ), s(C, 1, XXXX)}, 4);  // lt
       a.op(MUL, {d(R, 0), s(R, 0), s(V, 3)});
       a.op(ELSE, {});
       a.op(SUB, {d(R, 0, 0x3), s(R, 0), s(C, 2)});
       a.op(ENDIF, {});
       a.op(ELSE, {});
       a.op(IF, {s(B, 3)});
       a.op(MOV, {d(R, 0, 0x8), s(V, 1)});
       a.op(ENDIF, {});
       a.op(ENDIF, {});
       a.op(IF, {s(B, 5, XXXX, NOT)});
       a.op(ADD, {d(R, 0), s(R, 0), s(C, 3)});
       a.op(ENDIF, {});
       a.op(MOV, {d(OC, 0), s(R, 0)});
     }},
    {"rep_and_breakc", Kind::pixel, 0xFF, true,
     [](Asm &a) {
       pixel_inputs(a);
       a.op(MOV, {d(R, 0), s(V, 0)});
       a.op(REP, {s(I, 0)});
       a.op(ADD, {d(R, 0), s(R, 0), s(C, 0)});
       a.op(IFC, {s(R, 0, XXXX), s(V, 1, XXXX)}, 1);
       a.op(BREAKC, {s(R, 0, YYYY), s(V, 1, YYYY)}, 1);
       a.op(MUL, {d(R, 0, 0x4), s(R, 0), s(C, 1)});
       a.op(ENDIF, {});
       a.op(REP, {s(I, 1)});
       a.op(ADD, {d(R, 0, 0x8), s(R, 0), s(V, 2)});
       a.op(BREAKC, {s(R, 0, WWWW), s(C, 2, WWWW)}, 3);
       a.op(ENDREP, {});
       a.op(ENDREP, {});
       a.op(MOV, {d(OC, 0), s(R, 0)});
     }},
    {"loop_and_break", Kind::vertex, 0xE7, true,
     [](Asm &a) {
       vertex_io(a);
       a.op(MOV, {d(R, 0), s(V, 0)});
       a.op(LOOP, {s(AL, 0), s(I, 2)});
       a.op(MAD, {d(R, 0), s(R, 0), s(C, 0), s(V, 1)});
       a.op(IFC, {s(R, 0, ZZZZ), s(V, 2, ZZZZ)}, 4);
       a.op(BREAK, {});
       a.op(ENDIF, {});
       a.op(ENDLOOP, {});
       a.op(MOV, {d(O, 0), s(R, 0)});
     }},
    {"predicates", Kind::pixel, 0xFF, true,
     [](Asm &a) {
       pixel_inputs(a);
       a.op(SETP, {d(P, 0), s(V, 0), s(V, 1)}, 1);  // gt
       a.op(MOV, {d(R, 0), s(C, 0)});
       a.op(MOV, {d(R, 0), s(P, 0), s(V, 2)}, 0, true);  // (p0) mov r0, v2
       a.op(ADD, {d(R, 0, 0x3), s(P, 0, 0x1B, NOT), s(R, 0), s(V, 3)}, 0, true);
       a.op(SETP, {d(P, 0, 0x3), s(P, 0, 0x1B), s(V, 2), s(C, 1)}, 5, true);  // (p0.wzyx) setp_ne
       a.op(IF, {s(P, 0, YYYY)});
       a.op(ADD, {d(R, 0), s(R, 0), s(C, 2)});
       a.op(ENDIF, {});
       a.op(REP, {s(I, 3)});
       a.op(ADD, {d(R, 0, 0x4), s(R, 0), s(C, 3)});
       a.op(SETP, {d(P, 0, 0x1), s(R, 0, ZZZZ), s(V, 1, ZZZZ)}, 3);
       a.op(BREAKP, {s(P, 0, XXXX)});
       a.op(ENDREP, {});
       a.op(MOV, {d(OC, 0), s(R, 0)});
     }},
    {"outputs_written_in_part_and_under_conditions", Kind::pixel, 0xFF, true,
     [](Asm &a) {
       // Unwritten components, a predicated write and one under an if read 0
       // where nothing wrote them; a write at the start and one after the if
       // hold in every lane.
       pixel_inputs(a);
       a.op(MOV, {d(OC, 0, 0x3), s(V, 0)});
       a.op(SETP, {d(P, 0), s(V, 1), s(V, 2)}, 1);  // gt
       a.op(MOV, {d(OC, 1), s(P, 0), s(V, 3)}, 0, true);  // (p0) mov oC1, v3
       a.op(IFC, {s(C, 0, XXXX), s(C, 1, YYYY)}, 1);  // all lanes or none
       a.op(MOV, {d(OC, 0, 0x4), s(V, 2)});
       a.op(ENDIF, {});
       a.op(MOV, {d(OC, 2, 0x9), s(V, 1)});
     }},
    {"derivatives_and_texkill", Kind::pixel, 0xFF, true,
     [](Asm &a) {
       pixel_inputs(a);
       a.op(MUL, {d(R, 0), s(V, 0), s(V, 1)});
       a.op(DSX, {d(R, 1), s(R, 0)});
       a.op(DSY, {d(R, 2), s(V, 2, 0x1B)});
       a.op(ADD, {d(R, 3), s(R, 1), s(R, 2)});
       a.op(TEXKILL, {d(R, 3)});
       a.op(IFC, {s(V, 3, XXXX), s(C, 0, XXXX)}, 1);
       a.op(TEXKILL, {d(V, 2)});
       a.op(ENDIF, {});
       a.op(MOV, {d(OC, 0), s(R, 3)});
     }},
    {"texture_reads", Kind::pixel, 0xFF, true,
     [](Asm &a) {
       pixel_inputs(a);
       a.dcl_sampler(0);
       a.dcl_sampler(1, 3);  // cube
       a.dcl_sampler(2);
       a.op(TEX, {d(R, 0), s(V, 0), s(S, 0)});
       a.op(TEX, {d(R, 1), s(V, 1), s(S, 1)}, 1);  // texldp
       a.op(TEX, {d(R, 2), s(V, 2), s(S, 2, 0x1B)}, 2);  // texldb, swizzled result
       a.op(TEXLDL, {d(R, 3, 0x7), s(V, 3), s(S, 0)});
       a.op(TEXLDD, {d(R, 4), s(V, 0), s(S, 2), s(V, 1), s(V, 2)});
       a.op(IFC, {s(V, 3, YYYY), s(C, 0, YYYY)}, 4);
       a.op(TEX, {d(R, 0, 0x3), s(V, 3), s(S, 1)});
       a.op(ENDIF, {});
       a.op(ADD, {d(R, 0), s(R, 0), s(R, 1)});
       a.op(ADD, {d(R, 0), s(R, 0), s(R, 2)});
       a.op(ADD, {d(OC, 0), s(R, 0), s(R, 3)});
       a.op(MOV, {d(OC, 1), s(R, 4)});
     }},
    {"cube_and_volume_reads", Kind::pixel, 0xFF, true,
     [](Asm &a) {
       // Three coordinates and their derivatives reach the sampler for both kinds.
       pixel_inputs(a);
       a.dcl_sampler(1, 3);  // cube
       a.dcl_sampler(2, 4);  // volume
       for (unsigned sampler : {1u, 2u}) {
         const unsigned r = sampler == 1 ? 0 : 5;
         a.op(TEX, {d(R, r), s(V, 0), s(S, sampler)});
         a.op(TEX, {d(R, r + 1), s(V, 1), s(S, sampler)}, 1);  // texldp
         a.op(TEX, {d(R, r + 2), s(V, 2), s(S, sampler, 0x1B)}, 2);  // texldb, swizzled result
         a.op(TEXLDL, {d(R, r + 3), s(V, 3), s(S, sampler)});
         a.op(TEXLDD, {d(R, r + 4), s(V, 0), s(S, sampler), s(V, 1), s(V, 2)});
       }
       a.op(ADD, {d(R, 0), s(R, 0), s(R, 1)});
       a.op(ADD, {d(R, 2), s(R, 2), s(R, 3)});
       a.op(ADD, {d(R, 5), s(R, 5), s(R, 6)});
       a.op(ADD, {d(R, 7), s(R, 7), s(R, 8)});
       a.op(ADD, {d(OC, 0), s(R, 0), s(R, 2)});
       a.op(ADD, {d(OC, 1), s(R, 5), s(R, 7)});
       a.op(ADD, {d(OC, 2), s(R, 4), s(R, 9)});
     }},
    {"vertex_volume_reads", Kind::vertex, 0x5B, true,
     [](Asm &a) {
       vertex_io(a);
       a.dcl_sampler(0, 4);  // volume
       a.op(TEXLDL, {d(R, 0), s(V, 1), s(S, 0)});
       a.op(ADD, {d(O, 0), s(R, 0), s(V, 0)});
     }},
    {"step_budget", Kind::pixel, 0xFF, true,
     [](Asm &a) {
       // r0 counts the runs of the body until the budget ends the program.
       a.defi(0, 255, 0, 0, 0);
       a.def(0, 1, 1, 1, 1);
       for (int k = 0; k < 3; ++k) a.op(REP, {s(I, 0)});
       a.op(ADD, {d(R, 0), s(R, 0), s(C, 0)});
       a.op(MOV, {d(OC, 0), s(R, 0)});
       for (int k = 0; k < 3; ++k) a.op(ENDREP, {});
     },
     1},
    {"calls_stay_interpreted", Kind::pixel, 0xFF, false,
     [](Asm &a) {
       pixel_inputs(a);
       a.op(CALL, {s(L, 1)});
       a.op(MOV, {d(OC, 0), s(R, 0)});
       a.op(RET, {});
       a.op(LABEL, {s(L, 1)});
       a.op(ADD, {d(R, 0), s(V, 0), s(C, 0)});
       a.op(RET, {});
     }},
    {"constants_addressed_by_a0", Kind::vertex, 0xBD, true,
     [](Asm &a) {
       // a0 from -16 to 16 (0 and 2 often), so that the reads meet defs, the
       // caller's file, and registers past its end and below 0, which read 0.
       vertex_io(a);
       a.def(20, 4.0f, 4.0f, 4.0f, 4.0f);
       a.def(212, 1.5f, -2.5f, 3.5f, -4.5f);
       a.def(214, 7.0f, 8.0f, 9.0f, 10.0f);
       a.op(MUL, {d(R, 1), s(V, 1), s(C, 20)});
       a.op(MOVA, {d(A, 0), s(R, 1)});
       a.op(MOV, {d(R, 0), rel(s(C, 212)), s(A, 0, XXXX)});
       a.op(ADD, {d(R, 0), s(R, 0), rel(s(C, 250, 0x1B)), s(A, 0, WWWW)});
       a.op(SETP, {d(P, 0), s(V, 2), s(V, 3)}, 1);
       a.op(MOVA, {d(A, 0, 0x6), s(P, 0), s(V, 3, 0x1B)}, 0, true);  // (p0) mova a0.yz, v3.wzyx
       a.op(MAD, {d(R, 0), rel(s(C, 4, 0x4E)), s(A, 0, YYYY), s(R, 0), rel(s(C, 213)), s(A, 0, ZZZZ)});
       a.op(MOV, {d(O, 0), s(R, 0)});
     }},
    {"constants_addressed_by_aL", Kind::vertex, 0xFF, true,
     [](Asm &a) {
       vertex_io(a);
       a.op(LOOP, {s(AL, 0), s(I, 2)});
       a.op(ADD, {d(R, 0), s(R, 0), rel(s(C, 8)), s(AL, 0, XXXX)});  // c[aL + 8]
       a.op(ENDLOOP, {});
       a.op(MOV, {d(O, 0), s(R, 0)});
     }},
    {"aL_reads_defs_the_file_and_zeros_past_both_ends", Kind::vertex, 0xB7, true,
     [](Asm &a) {
       // aL from -4 to 11 steps over c[-1..], defs among the caller's registers
       // and, from 253 up, registers past the file.
       vertex_io(a);
       a.def(3, 1.5f, -2.5f, 3.5f, -4.5f);
       a.def(254, 7.0f, 8.0f, 9.0f, 10.0f);
       a.op(LOOP, {s(AL, 0), s(I, 0)});
       a.op(ADD, {d(R, 0), s(R, 0), rel(s(C, 3, 0x1B, NEG)), s(AL, 0, XXXX)});
       a.op(LOOP, {s(AL, 0), s(I, 1)});
       a.op(MAD, {d(R, 1, 0x7), rel(s(C, 250)), s(AL, 0, XXXX), s(V, 1), s(R, 1)});
       a.op(ENDLOOP, {});
       a.op(ENDLOOP, {});
       a.op(ADD, {d(O, 0), s(R, 0), s(R, 1)});
     }},
    {"outputs_written_through_aL", Kind::vertex, 0xDB, true,
     [](Asm &a) {
       // o[aL + 1] from o-3 to o14: the four declared outputs and slots past them.
       vertex_io(a);
       a.op(LOOP, {s(AL, 0), s(I, 3)});
       a.op(SETP, {d(P, 0), s(V, 2), s(V, 3)}, 4);
       a.op(ADD, {rel(d(O, 1, 0xB, SAT)), s(AL, 0, XXXX), s(V, 0), s(C, 5)});
       a.op(MOV, {rel(d(O, 0, 0x4)), s(AL, 0, XXXX), s(P, 0, XYZW, NOT), s(V, 1, YYYY)}, 0, true);
       a.op(ENDLOOP, {});
     }},
    {"inputs_addressed_by_aL", Kind::pixel, 0xFF, true,
     [](Asm &a) {
       // v[aL] and v[aL + 2] within the declared inputs and past them.
       pixel_inputs(a);
       a.op(LOOP, {s(AL, 0), s(I, 0)});
       a.op(ADD, {d(R, 0), s(R, 0), rel(s(V, 0, 0x4E)), s(AL, 0, XXXX)});
       a.op(MAD, {d(R, 1), rel(s(V, 2, XYZW, ABSMOD)), s(AL, 0, XXXX), s(C, 0), s(R, 1)});
       a.op(ENDLOOP, {});
       a.op(MOV, {d(OC, 0), s(R, 0)});
       a.op(MOV, {d(OC, 1), s(R, 1)});
     }},
};

using Generated = nativetest::NativeTable<ProgramCase>;

TEST_P(Generated, AgreesWithTheInterpreterBitForBit) {
  const ProgramCase &k = GetParam();
  Asm a(k.kind == Kind::vertex, 3, 0);
  k.body(a);
  std::vector<uint32_t> tokens = a.end();
  mg::shader::Program program;
  std::string error;
  ASSERT_TRUE(mg::shader::decode(tokens.data(), tokens.size(), k.kind, &program, &error)) << error;
  EXPECT_EQ(Executable(program).has_native(), k.native);
  nativetest::expect_native_agrees(program, k.lanes, k.seeds);
}

INSTANTIATE_TEST_SUITE_P(Table, Generated, ::testing::ValuesIn(kPrograms),
                         [](const auto &i) { return std::string(i.param.name); });

}  // namespace
