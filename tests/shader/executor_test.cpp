// Hand-assembled programs run through the decoder and the executor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "asm.h"
#include "decode.h"
#include "executor.h"

using namespace tok;
using mg::shader::Executable;
using mg::shader::Kind;
using mg::shader::Lanes;
using mg::shader::Program;

namespace {

struct Shader {
  Program program;
  std::unique_ptr<Executable> exe;
  Lanes in[16] = {};
  Lanes out[16] = {};
  float c[32][4] = {};
  int32_t i[16][4] = {};
  int32_t b[16] = {};
  mg::shader::SamplerCallback sampler;

  Shader(const std::vector<uint32_t> &tokens, Kind kind) {
    std::string error;
    bool ok = mg::shader::decode(tokens.data(), tokens.size(), kind, &program, &error);
    EXPECT_TRUE(ok) << error;
    exe = std::make_unique<Executable>(program);
  }
  mg::shader::RunResult run(unsigned lanes = 0xFF) {
    mg::shader::RunArgs a;
    a.inputs = in;
    a.outputs = out;
    a.lanes = lanes;
    a.constants.f = c;
    a.constants.f_count = 32;
    a.constants.i = i;
    a.constants.i_count = 16;
    a.constants.b = b;
    a.constants.b_count = 16;
    a.sampler = sampler;
    return exe->run(a);
  }
  void set_c(unsigned r, std::initializer_list<float> v) {
    unsigned k = 0;
    for (float f : v) c[r][k++] = f;
  }
  // Input slot, component, lane i = f(lane).
  template <class F>
  void set_in(unsigned slot, unsigned comp, F f) {
    for (unsigned l = 0; l < 8; ++l) in[slot].v[comp][l] = f(l);
  }
};

// Runs every test body once per instruction set the CPU has.
class Isa : public ::testing::TestWithParam<mg::shader::Isa> {
 protected:
  void SetUp() override {
    if (!mg::shader::isa_available(GetParam())) GTEST_SKIP() << "CPU lacks it";
    mg::shader::set_isa(GetParam());
  }
  void TearDown() override { mg::shader::set_isa(mg::shader::Isa::avx2); }
};

std::string isa_name(const ::testing::TestParamInfo<mg::shader::Isa> &i) {
  return i.param == mg::shader::Isa::avx2 ? "avx2" : "sse2";
}

// ---- one instruction on constants ----

struct ArithCase {
  const char *name;
  bool vertex;
  unsigned opcode, srcs, mask;
  float c[3][4];
  float want[4];
};

const float kPi2 = 1.5707963f;

const ArithCase kArith[] = {
    {"add", false, ADD, 2, 0xF, {{1, 2, 3, 4}, {10, 20, 30, 40}}, {11, 22, 33, 44}},
    {"sub", false, SUB, 2, 0xF, {{1, 2, 3, 4}, {10, 20, 30, 40}}, {-9, -18, -27, -36}},
    {"mul", false, MUL, 2, 0xF, {{1, 2, 3, 4}, {10, 20, 30, 40}}, {10, 40, 90, 160}},
    {"mad", false, MAD, 3, 0xF, {{1, 2, 3, 4}, {2, 2, 2, 2}, {1, 0, -1, 0.5f}}, {3, 4, 5, 8.5f}},
    {"lrp", false, LRP, 3, 0xF, {{0, 1, 0.5f, 0.25f}, {4, 4, 4, 4}, {0, 0, 2, 8}}, {0, 4, 3, 7}},
    {"dp3", false, DP3, 2, 0xF, {{1, 2, 3, 4}, {5, 6, 7, 8}}, {38, 38, 38, 38}},
    {"dp4", false, DP4, 2, 0xF, {{1, 2, 3, 4}, {5, 6, 7, 8}}, {70, 70, 70, 70}},
    {"dp2add", false, DP2ADD, 3, 0xF, {{1, 2, 9, 9}, {3, 4, 9, 9}, {5, 5, 5, 5}}, {16, 16, 16, 16}},
    {"min", false, MIN, 2, 0xF, {{1, 5, -3, 4}, {2, 4, -2, 4}}, {1, 4, -3, 4}},
    {"max", false, MAX, 2, 0xF, {{1, 5, -3, 4}, {2, 4, -2, 4}}, {2, 5, -2, 4}},
    {"rcp", false, RCP, 1, 0xF, {{4, 0.25f, 1, -2}}, {0.25f, 4, 1, -0.5f}},
    {"rsq", false, RSQ, 1, 0xF, {{4, 0.25f, 1, -4}}, {0.5f, 2, 1, 0.5f}},
    {"exp", false, EXP, 1, 0xF, {{0, 1, 3, -1}}, {1, 2, 8, 0.5f}},
    {"log", false, LOG, 1, 0xF, {{1, 2, 8, -0.5f}}, {0, 1, 3, -1}},
    {"frc", false, FRC, 1, 0xF, {{1.25f, -0.25f, 3, 0.5f}}, {0.25f, 0.75f, 0, 0.5f}},
    {"pow", false, POW, 2, 0xF, {{2, 4, 9, -8}, {3, 0.5f, 0.5f, 1.0f / 3}}, {8, 2, 3, 2}},
    {"crs", false, CRS, 2, 0x7, {{1, 0, 0, 7}, {0, 1, 0, 7}}, {0, 0, 1, 0}},
    {"abs", false, ABS, 1, 0xF, {{-1, 2, -3, 0}}, {1, 2, 3, 0}},
    {"nrm", false, NRM, 1, 0xF, {{3, 0, 4, 5}}, {0.6f, 0, 0.8f, 1}},
    {"cmp", false, CMP, 3, 0xF, {{1, -1, 0, -0.5f}, {1, 1, 1, 1}, {2, 2, 2, 2}}, {1, 2, 1, 2}},
    {"sincos", false, SINCOS, 1, 0x3, {{kPi2, kPi2, kPi2, kPi2}}, {0, 1, 0, 0}},
    {"slt", true, SLT, 2, 0xF, {{1, 2, 3, 4}, {2, 2, 2, 2}}, {1, 0, 0, 0}},
    {"sge", true, SGE, 2, 0xF, {{1, 2, 3, 4}, {2, 2, 2, 2}}, {0, 1, 1, 1}},
    {"sgn", true, SGN, 3, 0xF, {{-2, 0, 3, -0.5f}}, {-1, 0, 1, -1}},
    {"lit", true, LIT, 1, 0xF, {{0.5f, 0.25f, 0, 2}}, {1, 0.5f, 0.0625f, 1}},
    {"lit_unlit", true, LIT, 1, 0xF, {{-0.5f, 0.25f, 0, 2}}, {1, 0, 0, 1}},
    {"dst", true, DST, 2, 0xF, {{9, 2, 3, 9}, {9, 4, 9, 5}}, {1, 8, 3, 5}},
};

class Arith : public ::testing::TestWithParam<ArithCase> {};

TEST_P(Arith, ComputesItsFormula) {
  const ArithCase &k = GetParam();
  Asm a(k.vertex, 3, 0);
  if (k.vertex) a.dcl(0, 0, d(O, 0));
  std::vector<uint32_t> params = {d(R, 0, k.mask)};
  // sgn takes two scratch temporaries after its source.
  for (unsigned s_ = 0; s_ < k.srcs; ++s_)
    params.push_back(k.opcode == SGN && s_ > 0 ? s(R, 1 + s_) : s(C, s_));
  a.t.push_back(k.opcode | uint32_t(params.size()) << 24);
  a.t.insert(a.t.end(), params.begin(), params.end());
  a.op(MOV, {k.vertex ? d(O, 0) : d(OC, 0), s(R, 0)});
  Shader sh(a.end(), k.vertex ? Kind::vertex : Kind::pixel);
  for (unsigned r = 0; r < 3; ++r)
    for (unsigned c = 0; c < 4; ++c) sh.c[r][c] = k.c[r][c];
  sh.run();
  for (unsigned c = 0; c < 4; ++c)
    for (unsigned l = 0; l < 8; ++l)
      EXPECT_NEAR(sh.out[0].v[c][l], k.want[c], 1e-5f) << k.name << " component " << c << " lane " << l;
}

INSTANTIATE_TEST_SUITE_P(Ops, Arith, ::testing::ValuesIn(kArith),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(Executor, ModifiersSwizzlesAndSaturate) {
  // add r0, -c0.wzyx, |c1| ; mov_sat oC0, r0 ; mov oC1, c5 (def wins over c5)
  Asm a(false, 3, 0);
  a.def(5, 7, 8, 9, 10);
  a.op(ADD, {d(R, 0), s(C, 0, 0x1B, NEG), s(C, 1, XYZW, ABSMOD)});
  a.op(MOV, {d(OC, 0, 0xF, SAT), s(R, 0)});
  a.op(MOV, {d(OC, 1), s(C, 5)});
  Shader sh(a.end(), Kind::pixel);
  sh.set_c(0, {1, 2, 3, 0.25f});
  sh.set_c(1, {-0.5f, 1, -4, 3});
  sh.set_c(5, {-1, -1, -1, -1});
  sh.run();
  const float want[4] = {0.25f, 0, 1, 1};  // (-0.25+0.5, -3+1, -2+4, -1+3) saturated
  const float def[4] = {7, 8, 9, 10};
  for (unsigned c = 0; c < 4; ++c) {
    EXPECT_FLOAT_EQ(sh.out[0].v[c][3], want[c]) << c;
    EXPECT_FLOAT_EQ(sh.out[1].v[c][3], def[c]) << c;
  }
}

// The checker refuses matrix rows past the end of a register file; a program
// that skipped it still reads no further: those rows read 0.
TEST(Executor, MatrixRowsPastTheInputsReadZero) {
  Asm a(true, 2, 0);
  for (unsigned k = 0; k < 4; ++k) a.dcl(5, k, d(V, k));
  a.op(M4X4, {d(RAST, 0), s(C, 0), s(V, 0)});
  Shader sh(a.end(), Kind::vertex);
  Program unchecked = sh.program;
  auto m = std::find_if(unchecked.code.begin(), unchecked.code.end(),
                        [](const mg::shader::Instruction &i) { return i.op == mg::shader::Opcode::m4x4; });
  ASSERT_NE(m, unchecked.code.end());
  m->src[1].index = 2;  // rows v2, v3 and two past the four inputs
  sh.exe = std::make_unique<Executable>(unchecked);
  sh.set_c(0, {1, 1, 1, 1});
  for (unsigned slot = 0; slot < 16; ++slot)
    for (unsigned c = 0; c < 4; ++c) sh.set_in(slot, c, [](unsigned) { return 1.0f; });
  sh.run();
  const float want[4] = {4, 4, 0, 0};
  for (unsigned c = 0; c < 4; ++c) EXPECT_EQ(sh.out[0].v[c][0], want[c]) << c;
}

TEST(Executor, MatrixRowsComeFromConsecutiveConstants) {
  // vs_2_0: m4x4 oPos, v0, c0 with c0..c3 a translation; mov oT0, v1
  Asm a(true, 2, 0);
  a.dcl(0, 0, d(V, 0));
  a.dcl(5, 0, d(V, 1));
  a.op(M4X4, {d(RAST, 0), s(V, 0), s(C, 0)});
  a.op(MOV, {d(O, 0, 0x3), s(V, 1)});
  Shader sh(a.end(), Kind::vertex);
  sh.set_c(0, {1, 0, 0, 10});
  sh.set_c(1, {0, 1, 0, 20});
  sh.set_c(2, {0, 0, 1, 30});
  sh.set_c(3, {0, 0, 0, 1});
  sh.set_in(0, 0, [](unsigned l) { return float(l); });
  sh.set_in(0, 3, [](unsigned) { return 1.0f; });
  sh.set_in(1, 1, [](unsigned l) { return 0.5f * l; });
  sh.run();
  // oPos is slot 0 (POSITION0), oT0 slot 3 (TEXCOORD0).
  ASSERT_EQ(sh.program.outputs.size(), 2u);
  EXPECT_EQ(sh.program.outputs[1].usage, mg::shader::Usage::texcoord);
  EXPECT_EQ(sh.program.outputs[1].slot, 3);
  for (unsigned l = 0; l < 8; ++l) {
    EXPECT_FLOAT_EQ(sh.out[0].v[0][l], l + 10.0f);
    EXPECT_FLOAT_EQ(sh.out[0].v[1][l], 20.0f);
    EXPECT_FLOAT_EQ(sh.out[0].v[3][l], 1.0f);
    EXPECT_FLOAT_EQ(sh.out[3].v[1][l], 0.5f * l);
  }
}

// ---- flow control, per lane ----

TEST_P(Isa, IfElseSplitsLanes) {
  // ifc_lt v0.x, c0.x ; mov r0, c1 ; else ; mov r0, c2 ; endif ; mov oC0, r0
  Asm a(false, 3, 0);
  a.dcl(5, 0, d(V, 0));
  a.op(IFC, {s(V, 0, XXXX), s(C, 0, XXXX)}, 4);
  a.op(MOV, {d(R, 0), s(C, 1)});
  a.op(ELSE, {});
  a.op(MOV, {d(R, 0), s(C, 2)});
  a.op(ENDIF, {});
  a.op(MOV, {d(OC, 0), s(R, 0)});
  Shader sh(a.end(), Kind::pixel);
  sh.set_c(0, {2.5f});
  sh.set_c(1, {1, 1, 1, 1});
  sh.set_c(2, {2, 2, 2, 2});
  sh.set_in(0, 0, [](unsigned l) { return float(l); });
  sh.run();
  for (unsigned l = 0; l < 8; ++l) EXPECT_EQ(sh.out[0].v[0][l], l < 3 ? 1.0f : 2.0f) << l;
}

TEST_P(Isa, RepCountsAndBreakcStopsEachLane) {
  // r0 = 0; rep i0 (10) { breakc_ge r0.x, v0.x ; add r0, r0, c1 } ; r1 = 0 ; rep i1 (5) { add r1, r1, c1 }
  Asm a(false, 3, 0);
  a.dcl(5, 0, d(V, 0));
  a.defi(0, 10, 0, 0, 0);
  a.defi(1, 5, 0, 0, 0);
  a.def(1, 1, 1, 1, 1);
  a.op(MOV, {d(R, 0), s(C, 0)});
  a.op(MOV, {d(R, 1), s(C, 0)});
  a.op(REP, {s(I, 0)});
  a.op(BREAKC, {s(R, 0, XXXX), s(V, 0, XXXX)}, 3);
  a.op(ADD, {d(R, 0), s(R, 0), s(C, 1)});
  a.op(ENDREP, {});
  a.op(REP, {s(I, 1)});
  a.op(ADD, {d(R, 1), s(R, 1), s(C, 1)});
  a.op(ENDREP, {});
  a.op(MOV, {d(OC, 0, 0x1), s(R, 0)});
  a.op(MOV, {d(OC, 0, 0x2), s(R, 1, YYYY)});
  Shader sh(a.end(), Kind::pixel);
  sh.set_in(0, 0, [](unsigned l) { return float(l * 2); });  // lanes 5.. never reach it
  sh.run();
  for (unsigned l = 0; l < 8; ++l) {
    EXPECT_EQ(sh.out[0].v[0][l], std::min(2.0f * l, 10.0f)) << l;
    EXPECT_EQ(sh.out[0].v[1][l], 5.0f) << l;
  }
}

TEST_P(Isa, BreakInsideABranchLeavesOnlyItsLanes) {
  // r0 = 0; rep i0 (10) { ifc_ge r0.x, v0.x ; break ; else ; add r0, r0, c1 ; endif ; add r0, r0, c1 }
  Asm a(false, 3, 0);
  a.dcl(5, 0, d(V, 0));
  a.defi(0, 10, 0, 0, 0);
  a.def(1, 1, 1, 1, 1);
  a.op(MOV, {d(R, 0), s(C, 0)});
  a.op(REP, {s(I, 0)});
  a.op(IFC, {s(R, 0, XXXX), s(V, 0, XXXX)}, 3);
  a.op(BREAK, {});
  a.op(ELSE, {});
  a.op(ADD, {d(R, 0), s(R, 0), s(C, 1)});
  a.op(ENDIF, {});
  a.op(ADD, {d(R, 0), s(R, 0), s(C, 1)});
  a.op(ENDREP, {});
  a.op(MOV, {d(OC, 0), s(R, 0)});
  Shader sh(a.end(), Kind::pixel);
  // Lane 0 leaves in the first iteration, while the others still run the loop.
  sh.set_in(0, 0, [](unsigned l) { return float(l * 2); });
  sh.run();
  for (unsigned l = 0; l < 8; ++l) EXPECT_EQ(sh.out[0].v[0][l], std::min(2.0f * l, 20.0f)) << l;
}

TEST_P(Isa, LoopCounterAddressesConstants) {
  // vs_3_0: loop aL, i0 (3 from 2 step 1) { add r0, r0, c[aL] } ; mov o0, r0
  Asm a(true, 3, 0);
  a.dcl(0, 0, d(O, 0));
  a.defi(0, 3, 2, 1, 0);
  a.op(MOV, {d(R, 0), s(C, 0)});
  a.op(LOOP, {s(AL, 0), s(I, 0)});
  a.op(ADD, {d(R, 0), s(R, 0), rel(s(C, 0)), s(AL, 0, XXXX)});
  a.op(ENDLOOP, {});
  a.op(MOV, {d(O, 0), s(R, 0)});
  Shader sh(a.end(), Kind::vertex);
  sh.set_c(2, {1, 1, 1, 1});
  sh.set_c(3, {10, 10, 10, 10});
  sh.set_c(4, {100, 100, 100, 100});
  sh.set_c(5, {1000, 1000, 1000, 1000});
  sh.run();
  for (unsigned l = 0; l < 8; ++l) EXPECT_EQ(sh.out[0].v[0][l], 111.0f);
}

TEST_P(Isa, A0AddressesConstantsPerLane) {
  // vs_2_0: mova a0.x, v0.x ; mov oPos, c[a0.x + 1]
  Asm a(true, 2, 0);
  a.dcl(0, 0, d(V, 0));
  a.op(MOVA, {d(A, 0, 0x1), s(V, 0, XXXX)});
  a.op(MOV, {d(RAST, 0), rel(s(C, 1)), s(A, 0, XXXX)});
  Shader sh(a.end(), Kind::vertex);
  for (unsigned r = 0; r < 32; ++r) sh.set_c(r, {float(r)});
  sh.set_in(0, 0, [](unsigned l) { return l * 3 + 0.4f; });  // rounds to nearest
  sh.run();
  for (unsigned l = 0; l < 8; ++l) EXPECT_EQ(sh.out[0].v[0][l], l * 3 + 1.0f) << l;
}

TEST_P(Isa, CallRetAndPredication) {
  // setp_gt p0, v0, c0 ; call l0 ; (p0) mov r0, c2 ; mov oC0, r0 ; ret ; label l0 ; mov r0, c1 ; ret
  Asm a(false, 3, 0);
  a.dcl(5, 0, d(V, 0));
  a.op(SETP, {d(P, 0), s(V, 0), s(C, 0)}, 1);
  a.op(CALL, {s(L, 0)});
  a.op(MOV, {d(R, 0), s(P, 0, XXXX), s(C, 2)}, 0, true);
  a.op(MOV, {d(OC, 0), s(R, 0)});
  a.op(RET, {});
  a.op(LABEL, {s(L, 0)});
  a.op(MOV, {d(R, 0), s(C, 1)});
  a.op(RET, {});
  Shader sh(a.end(), Kind::pixel);
  sh.set_c(0, {3.5f});
  sh.set_c(1, {1, 1, 1, 1});
  sh.set_c(2, {2, 2, 2, 2});
  sh.set_in(0, 0, [](unsigned l) { return float(l); });
  sh.run();
  for (unsigned l = 0; l < 8; ++l) EXPECT_EQ(sh.out[0].v[1][l], l > 3 ? 2.0f : 1.0f) << l;
}

TEST_P(Isa, CallnzOnPredicateAndBoolCallsNestedSubroutinesForItsLanes) {
  // setp_gt p0, v0.x, c0.x (lanes 4..7)
  // callnz l1, p0.x    ; l1: add r0.xyw, r0, c1 ; call l2 ; ret    l2: add r0.y, r0.y, c2 ; ret
  // callnz l3, !p0.x   ; l3: add r0.z, r0.z, c1 ; ret
  // callnz l3, b1      ; defb b1 = true wins over the caller's 0
  // callnz l3, b2      ; the caller's 0: no call
  Asm a(false, 3, 0);
  a.dcl(5, 0, d(V, 0));
  a.defb(1, true);
  a.op(SETP, {d(P, 0), s(V, 0, XXXX), s(C, 0, XXXX)}, 1);
  a.op(CALLNZ, {s(L, 1), s(P, 0, XXXX)});
  a.op(CALLNZ, {s(L, 3), s(P, 0, XXXX, NOT)});
  a.op(CALLNZ, {s(L, 3), s(B, 1)});
  a.op(CALLNZ, {s(L, 3), s(B, 2)});
  a.op(MOV, {d(OC, 0), s(R, 0)});
  a.op(RET, {});
  a.op(LABEL, {s(L, 1)});
  a.op(ADD, {d(R, 0, 0xB), s(R, 0), s(C, 1)});
  a.op(CALL, {s(L, 2)});
  a.op(RET, {});
  a.op(LABEL, {s(L, 2)});
  a.op(ADD, {d(R, 0, 0x2), s(R, 0), s(C, 2)});
  a.op(RET, {});
  a.op(LABEL, {s(L, 3)});
  a.op(ADD, {d(R, 0, 0x4), s(R, 0), s(C, 1)});
  a.op(RET, {});
  Shader sh(a.end(), Kind::pixel);
  sh.set_c(0, {3.5f});
  sh.set_c(1, {1, 1, 1, 1});
  sh.set_c(2, {10, 10, 10, 10});
  sh.set_in(0, 0, [](unsigned l) { return float(l); });
  sh.run();
  for (unsigned l = 0; l < 8; ++l) {
    const bool taken = l > 3;
    EXPECT_EQ(sh.out[0].v[0][l], taken ? 1.0f : 0.0f) << l;
    EXPECT_EQ(sh.out[0].v[1][l], taken ? 11.0f : 0.0f) << l;
    EXPECT_EQ(sh.out[0].v[2][l], taken ? 1.0f : 2.0f) << l;
    EXPECT_EQ(sh.out[0].v[3][l], taken ? 1.0f : 0.0f) << l;
  }
}

TEST_P(Isa, StaticIfOnBoolConstant) {
  // if b0 ; mov oC0, c1 ; else ; mov oC0, c2 ; endif
  Asm a(false, 3, 0);
  a.op(IF, {s(B, 0)});
  a.op(MOV, {d(OC, 0), s(C, 1)});
  a.op(ELSE, {});
  a.op(MOV, {d(OC, 0), s(C, 2)});
  a.op(ENDIF, {});
  for (int b : {0, 1}) {
    Shader sh(a.end(), Kind::pixel);
    sh.set_c(1, {1});
    sh.set_c(2, {2});
    sh.b[0] = b;
    sh.run();
    EXPECT_EQ(sh.out[0].v[0][5], b ? 1.0f : 2.0f);
  }
}

TEST_P(Isa, DerivativesComeFromEachQuad) {
  // dsx r0, v0 ; dsy r1, v0 ; mov oC0.x, r0 ; mov oC0.y, r1.x
  Asm a(false, 3, 0);
  a.dcl(5, 0, d(V, 0));
  a.op(DSX, {d(R, 0), s(V, 0)});
  a.op(DSY, {d(R, 1), s(V, 0)});
  a.op(MOV, {d(OC, 0, 0x1), s(R, 0)});
  a.op(MOV, {d(OC, 0, 0x2), s(R, 1, XXXX)});
  Shader sh(a.end(), Kind::pixel);
  // v0.x = 2x + 3y (+ 100 in the second quad): x, y from the lane's place in its quad.
  sh.set_in(0, 0, [](unsigned l) { return 2.0f * (l & 1) + 3.0f * ((l >> 1) & 1) + (l >= 4 ? 100 : 0); });
  sh.run();
  for (unsigned l = 0; l < 8; ++l) {
    EXPECT_EQ(sh.out[0].v[0][l], 2.0f) << l;
    EXPECT_EQ(sh.out[0].v[1][l], 3.0f) << l;
  }
}

TEST_P(Isa, TexkillMarksLanesWithANegativeComponent) {
  Asm a(false, 2, 0);
  a.dcl(0, 0, d(T, 0));
  a.op(TEXKILL, {d(T, 0)});
  a.op(MOV, {d(OC, 0), s(C, 0)});
  Shader sh(a.end(), Kind::pixel);
  sh.set_in(2, 2, [](unsigned l) { return l == 1 || l == 6 ? -0.5f : 0.5f; });  // t0.z
  sh.set_in(2, 3, [](unsigned) { return -1.0f; });  // .w does not count
  EXPECT_EQ(sh.run().killed, 0x42u);
}

// ---- sampling ----

struct Recorded {
  mg::shader::SampleArgs args;
  float coord[4][8], ddx[4][8], lod[8];
};

void record_sample(void *user, const mg::shader::SampleArgs &a) {
  Recorded *r = static_cast<Recorded *>(user);
  r->args = a;
  std::memcpy(r->coord, a.coord, sizeof r->coord);
  if (a.ddx) std::memcpy(r->ddx, a.ddx, sizeof r->ddx);
  if (a.lod) std::memcpy(r->lod, a.lod, sizeof r->lod);
  for (unsigned l = 0; l < 8; ++l) {  // colour = (u, v, sampler, 1)
    a.out[0 * 8 + l] = a.coord[0 * 8 + l];
    a.out[1 * 8 + l] = a.coord[1 * 8 + l];
    a.out[2 * 8 + l] = float(a.sampler);
    a.out[3 * 8 + l] = 1;
  }
}

struct SampleCase {
  const char *name;
  unsigned opcode, control;
  mg::shader::SampleMode mode;
  float u_lane1;  // coordinate u of lane 1 after any projection
  bool has_ddx, has_lod;
};

const SampleCase kSamples[] = {
    {"texld", TEX, 0, mg::shader::SampleMode::implicit, 0.25f, true, false},
    {"texldp", TEX, 1, mg::shader::SampleMode::implicit, 0.125f, true, false},
    {"texldb", TEX, 2, mg::shader::SampleMode::bias, 0.25f, true, true},
    {"texldl", TEXLDL, 0, mg::shader::SampleMode::lod, 0.25f, false, true},
};

class Sample : public ::testing::TestWithParam<SampleCase> {};

TEST_P(Sample, PassesCoordinatesModeAndDerivatives) {
  const SampleCase &k = GetParam();
  // ps_3_0: dcl_texcoord0 v0 ; dcl_2d s3 ; texld r0, v0, s3 ; mov oC0, r0
  Asm a(false, 3, 0);
  a.dcl(5, 0, d(V, 0));
  a.dcl_sampler(3);
  a.op(k.opcode, {d(R, 0), s(V, 0), s(S, 3)}, k.control);
  a.op(MOV, {d(OC, 0), s(R, 0)});
  Shader sh(a.end(), Kind::pixel);
  Recorded rec{};
  sh.sampler = {record_sample, &rec};
  sh.set_in(0, 0, [](unsigned l) { return 0.25f * (l & 1); });  // u steps 0.25 per pixel in x
  sh.set_in(0, 1, [](unsigned l) { return 0.5f; });
  sh.set_in(0, 3, [](unsigned) { return 2.0f; });  // w: the divisor, bias or level
  sh.run();
  EXPECT_EQ(rec.args.sampler, 3u);
  EXPECT_EQ(rec.args.kind, mg::shader::SamplerKind::tex2d);
  EXPECT_EQ(rec.args.mode, k.mode);
  EXPECT_FLOAT_EQ(rec.coord[0][1], k.u_lane1);
  EXPECT_EQ(rec.args.ddx != nullptr, k.has_ddx);
  if (k.has_ddx) {
    EXPECT_FLOAT_EQ(rec.ddx[0][0], k.u_lane1);
  }
  EXPECT_EQ(rec.args.lod != nullptr, k.has_lod);
  if (k.has_lod) {
    EXPECT_FLOAT_EQ(rec.lod[5], 2.0f);
  }
  EXPECT_FLOAT_EQ(sh.out[0].v[0][1], k.u_lane1);
  EXPECT_FLOAT_EQ(sh.out[0].v[2][1], 3.0f);
}

INSTANTIATE_TEST_SUITE_P(Modes, Sample, ::testing::ValuesIn(kSamples),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(Executor, Ps20TextureCoordinatesAreInputSlotsFromTwo) {
  // ps_2_0: dcl t1.xy ; dcl_2d s0 ; texld r0, t1, s0 ; mov oC0, r0
  Asm a(false, 2, 0);
  a.dcl(0, 0, d(T, 1, 0x3));
  a.dcl_sampler(0);
  a.op(TEX, {d(R, 0), s(T, 1), s(S, 0)});
  a.op(MOV, {d(OC, 0), s(R, 0)});
  Shader sh(a.end(), Kind::pixel);
  ASSERT_EQ(sh.program.inputs.size(), 1u);
  EXPECT_EQ(sh.program.inputs[0].slot, 3);
  EXPECT_EQ(sh.program.inputs[0].usage, mg::shader::Usage::texcoord);
  EXPECT_EQ(sh.program.inputs[0].usage_index, 1);
  Recorded rec{};
  sh.sampler = {record_sample, &rec};
  sh.set_in(3, 0, [](unsigned l) { return 0.1f * l; });
  sh.run();
  EXPECT_FLOAT_EQ(sh.out[0].v[0][7], 0.7f);
}

TEST(Executor, WithoutASamplerTexturesReadOpaqueBlack) {
  Asm a(false, 2, 0);
  a.dcl(0, 0, d(T, 0));
  a.dcl_sampler(0);
  a.op(TEX, {d(R, 0), s(T, 0), s(S, 0)});
  a.op(MOV, {d(OC, 0), s(R, 0)});
  Shader sh(a.end(), Kind::pixel);
  sh.run();
  EXPECT_EQ(sh.out[0].v[0][0], 0.0f);
  EXPECT_EQ(sh.out[0].v[3][0], 1.0f);
}

TEST(Executor, NestedLoopsStopAtTheStepBudget) {
  // Nested rep of 255 around r0 += 1: two deep run to the end (65025 adds),
  // four deep are far beyond the budget and stop there, saying so.
  struct {
    int depth;
    bool out_of_steps;
  } cases[] = {{2, false}, {4, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.depth);
    Asm a(false, 3, 0);
    a.defi(0, 255, 0, 0, 0);
    a.def(0, 1, 1, 1, 1);
    for (int k = 0; k < c.depth; ++k) a.op(REP, {s(I, 0)});
    a.op(ADD, {d(R, 0), s(R, 0), s(C, 0)});
    for (int k = 0; k < c.depth; ++k) a.op(ENDREP, {});
    a.op(MOV, {d(OC, 0), s(R, 0)});
    Shader sh(a.end(), Kind::pixel);
    EXPECT_EQ(sh.run().out_of_steps, c.out_of_steps);
    if (!c.out_of_steps) {
      EXPECT_EQ(sh.out[0].v[0][0], 65025.0f);
    }
  }
}

TEST(Executor, InstructionSetsAgreeBitForBit) {
  if (!mg::shader::isa_available(mg::shader::Isa::avx2)) GTEST_SKIP();
  Asm a(false, 3, 0);
  a.dcl(5, 0, d(V, 0));
  a.op(MAD, {d(R, 0), s(V, 0), s(C, 0), s(C, 1)});
  a.op(RSQ, {d(R, 1), s(R, 0, XXXX)});
  a.op(POW, {d(R, 2), s(R, 0), s(C, 2)});
  a.op(NRM, {d(R, 3), s(R, 0)});
  a.op(ADD, {d(R, 0), s(R, 1), s(R, 2)});
  a.op(ADD, {d(OC, 0), s(R, 0), s(R, 3)});
  Shader sh(a.end(), Kind::pixel);
  sh.set_c(0, {1.1f, 2.3f, 0.7f, 3.1f});
  sh.set_c(1, {0.3f, 0.1f, 0.9f, 0.2f});
  sh.set_c(2, {1.7f, 0.3f, 2.2f, 0.5f});
  for (unsigned c = 0; c < 4; ++c) sh.set_in(0, c, [c](unsigned l) { return 0.37f * l + c; });
  Lanes got[2][1];
  for (int k = 0; k < 2; ++k) {
    mg::shader::set_isa(k ? mg::shader::Isa::avx2 : mg::shader::Isa::sse2);
    sh.run();
    got[k][0] = sh.out[0];
  }
  mg::shader::set_isa(mg::shader::Isa::avx2);
  EXPECT_EQ(std::memcmp(&got[0], &got[1], sizeof got[0]), 0);
}

INSTANTIATE_TEST_SUITE_P(Sets, Isa, ::testing::Values(mg::shader::Isa::sse2, mg::shader::Isa::avx2), isa_name);

}  // namespace

namespace {

// ---- programs written in code ----

TEST(Builder, WritesAProgramThatRuns) {
  using namespace mg::shader;
  ProgramBuilder b(Kind::vertex);
  b.dcl_input(Usage::position, 0, 0);
  b.dcl_input(Usage::color, 0, 3);
  b.dcl_output(Usage::position, 0, 0);
  b.dcl_output(Usage::color, 0, 1);
  b.def(10, 0.5f, 0.5f, 0.5f, 0.5f);
  b.op(Opcode::m4x4, dst_out(0), input(0), constant(0));
  b.op(Opcode::mul, saturate(dst_out(1)), input(3), constant(10));
  Program p;
  std::string error;
  ASSERT_TRUE(b.finish(&p, &error)) << error;
  EXPECT_EQ(p.input_slots, 4u);
  EXPECT_EQ(p.output_slots, 2u);
  EXPECT_EQ(p.float_const_count, 11u);
  Executable exe(p);
  Lanes in[4] = {}, out[2];
  for (unsigned l = 0; l < 8; ++l) {
    in[0].v[0][l] = float(l);
    in[0].v[3][l] = 1;
    in[3].v[1][l] = 4;  // green 4 * 0.5, saturated
  }
  float c[4][4] = {{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 1}};
  RunArgs a;
  a.inputs = in;
  a.outputs = out;
  a.lanes = 0x0F;  // only the first four vertices
  a.constants.f = c;
  a.constants.f_count = 4;
  exe.run(a);
  EXPECT_EQ(out[0].v[0][3], 6.0f);
  EXPECT_EQ(out[0].v[0][4], 0.0f);  // not a live lane: outputs stay 0
  EXPECT_EQ(out[1].v[1][2], 1.0f);
}

struct BuilderFault {
  const char *name;
  void (*write)(mg::shader::ProgramBuilder &);
  const char *error;
};

const BuilderFault kBuilderFaults[] = {
    {"undeclared_output",
     [](mg::shader::ProgramBuilder &b) { b.op(mg::shader::Opcode::mov, mg::shader::dst_out(2), mg::shader::constant(0)); },
     "instruction 0: output register 2 is not declared"},
    {"undeclared_input",
     [](mg::shader::ProgramBuilder &b) {
       b.op(mg::shader::Opcode::mov, mg::shader::dst_temp(0), mg::shader::input(5));
     },
     "instruction 0: input register 5 is not declared"},
    {"else_without_if",
     [](mg::shader::ProgramBuilder &b) {
       b.op(mg::shader::Opcode::mov, mg::shader::dst_temp(0), mg::shader::constant(0));
       b.op(mg::shader::Opcode::else_);
     },
     "instruction 1: else without if"},
    {"temp_out_of_range",
     [](mg::shader::ProgramBuilder &b) { b.op(mg::shader::Opcode::mov, mg::shader::dst_temp(40), mg::shader::constant(0)); },
     "instruction 0: register r40 is out of range"},
    {"write_a_constant",
     [](mg::shader::ProgramBuilder &b) {
       b.op(mg::shader::Opcode::mov, mg::shader::dst(mg::shader::RegFile::constant, 0), mg::shader::constant(1));
     },
     "instruction 0: cannot write c0"},
};

class BuilderFaults : public ::testing::TestWithParam<BuilderFault> {};

TEST_P(BuilderFaults, AreReportedByInstruction) {
  mg::shader::ProgramBuilder b(mg::shader::Kind::vertex);
  GetParam().write(b);
  mg::shader::Program p;
  std::string error;
  EXPECT_FALSE(b.finish(&p, &error));
  EXPECT_EQ(error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Programs, BuilderFaults, ::testing::ValuesIn(kBuilderFaults),
                         [](const auto &i) { return std::string(i.param.name); });

}  // namespace

namespace {

TEST(Executor, CallsInsideLoopsStopAtTheStepBudget) {
  // rep 255 { call l0 } where l0 runs rep 255 { call l1 } ... four deep.
  Asm a(false, 3, 0);
  a.defi(0, 255, 0, 0, 0);
  a.op(REP, {s(I, 0)});
  a.op(CALL, {s(L, 0)});
  a.op(ENDREP, {});
  a.op(MOV, {d(OC, 0), s(R, 0)});
  a.op(RET, {});
  for (unsigned l = 0; l < 4; ++l) {
    a.op(LABEL, {s(L, l)});
    a.op(REP, {s(I, 0)});
    if (l < 3) a.op(CALL, {s(L, l + 1)});
    a.op(ADD, {d(R, 0), s(R, 0), s(C, 0)});
    a.op(ENDREP, {});
    a.op(RET, {});
  }
  Shader sh(a.end(), Kind::pixel);
  EXPECT_TRUE(sh.run().out_of_steps);
}

}  // namespace
