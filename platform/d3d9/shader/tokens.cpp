#include "tokens.h"

namespace mg::shader {

namespace {

struct Entry {
  unsigned opcode;
  OpcodeInfo info;
};

// name, destination, sources, lowest vertex profile, lowest pixel profile.
constexpr Entry kOpcodes[] = {
    {0, {"nop", false, 0, 20, 20}},      {1, {"mov", true, 1, 20, 20}},
    {2, {"add", true, 2, 20, 20}},       {3, {"sub", true, 2, 20, 20}},
    {4, {"mad", true, 3, 20, 20}},       {5, {"mul", true, 2, 20, 20}},
    {6, {"rcp", true, 1, 20, 20}},       {7, {"rsq", true, 1, 20, 20}},
    {8, {"dp3", true, 2, 20, 20}},       {9, {"dp4", true, 2, 20, 20}},
    {10, {"min", true, 2, 20, 20}},      {11, {"max", true, 2, 20, 20}},
    {12, {"slt", true, 2, 20, 0}},       {13, {"sge", true, 2, 20, 0}},
    {14, {"exp", true, 1, 20, 20}},      {15, {"log", true, 1, 20, 20}},
    {16, {"lit", true, 1, 20, 0}},       {17, {"dst", true, 2, 20, 0}},
    {18, {"lrp", true, 3, 20, 20}},      {19, {"frc", true, 1, 20, 20}},
    {20, {"m4x4", true, 2, 20, 20}},     {21, {"m4x3", true, 2, 20, 20}},
    {22, {"m3x4", true, 2, 20, 20}},     {23, {"m3x3", true, 2, 20, 20}},
    {24, {"m3x2", true, 2, 20, 20}},     {25, {"call", false, 1, 20, 21}},
    {26, {"callnz", false, 2, 20, 21}},  {27, {"loop", false, 2, 20, 30}},
    {28, {"ret", false, 0, 20, 21}},     {29, {"endloop", false, 0, 20, 30}},
    {30, {"label", false, 1, 20, 21}},   {31, {"dcl", true, 0, 20, 20}},
    {32, {"pow", true, 2, 20, 20}},      {33, {"crs", true, 2, 20, 20}},
    {34, {"sgn", true, 3, 20, 0}},       {35, {"abs", true, 1, 20, 20}},
    {36, {"nrm", true, 1, 20, 20}},      {37, {"sincos", true, 1, 20, 20}},
    {38, {"rep", false, 1, 20, 21}},     {39, {"endrep", false, 0, 20, 21}},
    {40, {"if", false, 1, 20, 21}},      {41, {"ifc", false, 2, 21, 21}},
    {42, {"else", false, 0, 20, 21}},    {43, {"endif", false, 0, 20, 21}},
    {44, {"break", false, 0, 21, 21}},   {45, {"breakc", false, 2, 21, 21}},
    {46, {"mova", true, 1, 20, 0}},      {47, {"defb", true, 0, 20, 20}},
    {48, {"defi", true, 0, 20, 20}},     {65, {"texkill", true, 0, 0, 20}},
    {66, {"texld", true, 2, 0, 20}},     {78, {"expp", true, 1, 20, 0}},
    {79, {"logp", true, 1, 20, 0}},      {81, {"def", true, 0, 20, 20}},
    {88, {"cmp", true, 3, 0, 20}},       {90, {"dp2add", true, 3, 0, 20}},
    {91, {"dsx", true, 1, 0, 21}},       {92, {"dsy", true, 1, 0, 21}},
    {93, {"texldd", true, 4, 0, 21}},    {94, {"setp", true, 2, 21, 21}},
    {95, {"texldl", true, 2, 30, 30}},   {96, {"breakp", false, 1, 21, 21}},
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
