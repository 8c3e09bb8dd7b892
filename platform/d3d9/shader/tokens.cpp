#include "tokens.h"

namespace mg::shader {

namespace {

struct Entry {
  unsigned opcode;
  OpcodeInfo info;
};

// name, destination, sources, lowest vertex profile, lowest pixel profile.
constexpr Entry kOpcodes[] = {
    {D3DSIO_NOP, {"nop", false, 0, 20, 20}},
    {D3DSIO_MOV, {"mov", true, 1, 20, 20}},
    {D3DSIO_ADD, {"add", true, 2, 20, 20}},
    {D3DSIO_SUB, {"sub", true, 2, 20, 20}},
    {D3DSIO_MAD, {"mad", true, 3, 20, 20}},
    {D3DSIO_MUL, {"mul", true, 2, 20, 20}},
    {D3DSIO_RCP, {"rcp", true, 1, 20, 20}},
    {D3DSIO_RSQ, {"rsq", true, 1, 20, 20}},
    {D3DSIO_DP3, {"dp3", true, 2, 20, 20}},
    {D3DSIO_DP4, {"dp4", true, 2, 20, 20}},
    {D3DSIO_MIN, {"min", true, 2, 20, 20}},
    {D3DSIO_MAX, {"max", true, 2, 20, 20}},
    {D3DSIO_SLT, {"slt", true, 2, 20, 0}},
    {D3DSIO_SGE, {"sge", true, 2, 20, 0}},
    {D3DSIO_EXP, {"exp", true, 1, 20, 20}},
    {D3DSIO_LOG, {"log", true, 1, 20, 20}},
    {D3DSIO_LIT, {"lit", true, 1, 20, 0}},
    {D3DSIO_DST, {"dst", true, 2, 20, 0}},
    {D3DSIO_LRP, {"lrp", true, 3, 20, 20}},
    {D3DSIO_FRC, {"frc", true, 1, 20, 20}},
    {D3DSIO_M4x4, {"m4x4", true, 2, 20, 20}},
    {D3DSIO_M4x3, {"m4x3", true, 2, 20, 20}},
    {D3DSIO_M3x4, {"m3x4", true, 2, 20, 20}},
    {D3DSIO_M3x3, {"m3x3", true, 2, 20, 20}},
    {D3DSIO_M3x2, {"m3x2", true, 2, 20, 20}},
    {D3DSIO_CALL, {"call", false, 1, 20, 21}},
    {D3DSIO_CALLNZ, {"callnz", false, 2, 20, 21}},
    {D3DSIO_LOOP, {"loop", false, 2, 20, 30}},
    {D3DSIO_RET, {"ret", false, 0, 20, 21}},
    {D3DSIO_ENDLOOP, {"endloop", false, 0, 20, 30}},
    {D3DSIO_LABEL, {"label", false, 1, 20, 21}},
    {D3DSIO_DCL, {"dcl", true, 0, 20, 20}},
    {D3DSIO_POW, {"pow", true, 2, 20, 20}},
    {D3DSIO_CRS, {"crs", true, 2, 20, 20}},
    {D3DSIO_SGN, {"sgn", true, 3, 20, 0}},
    {D3DSIO_ABS, {"abs", true, 1, 20, 20}},
    {D3DSIO_NRM, {"nrm", true, 1, 20, 20}},
    {D3DSIO_SINCOS, {"sincos", true, 1, 20, 20}},
    {D3DSIO_REP, {"rep", false, 1, 20, 21}},
    {D3DSIO_ENDREP, {"endrep", false, 0, 20, 21}},
    {D3DSIO_IF, {"if", false, 1, 20, 21}},
    {D3DSIO_IFC, {"ifc", false, 2, 21, 21}},
    {D3DSIO_ELSE, {"else", false, 0, 20, 21}},
    {D3DSIO_ENDIF, {"endif", false, 0, 20, 21}},
    {D3DSIO_BREAK, {"break", false, 0, 21, 21}},
    {D3DSIO_BREAKC, {"breakc", false, 2, 21, 21}},
    {D3DSIO_MOVA, {"mova", true, 1, 20, 0}},
    {D3DSIO_DEFB, {"defb", true, 0, 20, 21}},
    {D3DSIO_DEFI, {"defi", true, 0, 20, 21}},
    {D3DSIO_TEXKILL, {"texkill", true, 0, 0, 20}},
    {D3DSIO_TEX, {"texld", true, 2, 0, 20}},
    {D3DSIO_EXPP, {"expp", true, 1, 20, 0}},
    {D3DSIO_LOGP, {"logp", true, 1, 20, 0}},
    {D3DSIO_DEF, {"def", true, 0, 20, 20}},
    {D3DSIO_CMP, {"cmp", true, 3, 0, 20}},
    {D3DSIO_DP2ADD, {"dp2add", true, 3, 0, 20}},
    {D3DSIO_DSX, {"dsx", true, 1, 0, 21}},
    {D3DSIO_DSY, {"dsy", true, 1, 0, 21}},
    {D3DSIO_TEXLDD, {"texldd", true, 4, 0, 21}},
    {D3DSIO_SETP, {"setp", true, 2, 21, 21}},
    {D3DSIO_TEXLDL, {"texldl", true, 2, 30, 30}},
    {D3DSIO_BREAKP, {"breakp", false, 1, 21, 21}},
};

}  // namespace

const OpcodeInfo *opcode_info(unsigned opcode) {
  for (const Entry &e : kOpcodes)
    if (e.opcode == opcode) return &e.info;
  return nullptr;
}

unsigned source_count(const OpcodeInfo &info, unsigned opcode, unsigned profile) {
  if (opcode == unsigned(Opcode::sincos) && profile < 30) return 3;
  return info.srcs;
}

}  // namespace mg::shader
