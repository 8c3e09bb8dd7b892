#include "builtins.h"

namespace cgc {

namespace {

const Builtin Table[] = {
    {"abs", 1, Shape::Componentwise},       {"floor", 1, Shape::Componentwise},
    {"ceil", 1, Shape::Componentwise},      {"frac", 1, Shape::Componentwise},
    {"round", 1, Shape::Componentwise},     {"trunc", 1, Shape::Componentwise},
    {"exp", 1, Shape::Componentwise},       {"exp2", 1, Shape::Componentwise},
    {"log", 1, Shape::Componentwise},       {"log2", 1, Shape::Componentwise},
    {"log10", 1, Shape::Componentwise},     {"sqrt", 1, Shape::Componentwise},
    {"rsqrt", 1, Shape::Componentwise},     {"sin", 1, Shape::Componentwise},
    {"cos", 1, Shape::Componentwise},       {"saturate", 1, Shape::Componentwise},
    {"sign", 1, Shape::Componentwise},      {"degrees", 1, Shape::Componentwise},
    {"radians", 1, Shape::Componentwise},   {"min", 2, Shape::Componentwise},
    {"max", 2, Shape::Componentwise},       {"pow", 2, Shape::Componentwise},
    {"fmod", 2, Shape::Componentwise},      {"step", 2, Shape::Componentwise},
    {"lerp", 3, Shape::Componentwise},      {"clamp", 3, Shape::Componentwise},
    {"smoothstep", 3, Shape::Componentwise},{"normalize", 1, Shape::Normalize},
    {"dot", 2, Shape::Dot},                 {"length", 1, Shape::Length},
    {"distance", 2, Shape::Distance},       {"cross", 2, Shape::Cross},
    {"reflect", 2, Shape::Reflect},         {"refract", 3, Shape::Reflect},
    {"faceforward", 3, Shape::Reflect},     {"lit", 3, Shape::Lit},
    {"mul", 2, Shape::Mul},                 {"transpose", 1, Shape::Transpose},
    {"any", 1, Shape::AnyAll},              {"all", 1, Shape::AnyAll},
    {"sincos", 3, Shape::SinCos},           {"ddx", 1, Shape::Derivative},
    {"ddy", 1, Shape::Derivative},          {"clip", 1, Shape::Clip},
    {"tan", 1, Shape::Componentwise},       {"asin", 1, Shape::Componentwise},
    {"acos", 1, Shape::Componentwise},      {"atan", 1, Shape::Componentwise},
    {"atan2", 2, Shape::Componentwise},
    {"tex1D", 2, Shape::Texture, Base::Sampler1D, 1},
    {"tex2D", 2, Shape::Texture, Base::Sampler2D, 2},
    {"tex3D", 2, Shape::Texture, Base::Sampler3D, 3},
    {"texCUBE", 2, Shape::Texture, Base::SamplerCube, 3},
    {"tex1Dproj", 2, Shape::Texture, Base::Sampler1D, 4, TexMode::Project},
    {"tex2Dproj", 2, Shape::Texture, Base::Sampler2D, 4, TexMode::Project},
    {"tex3Dproj", 2, Shape::Texture, Base::Sampler3D, 4, TexMode::Project},
    {"texCUBEproj", 2, Shape::Texture, Base::SamplerCube, 4, TexMode::Project},
    {"tex1Dbias", 2, Shape::Texture, Base::Sampler1D, 4, TexMode::Bias},
    {"tex2Dbias", 2, Shape::Texture, Base::Sampler2D, 4, TexMode::Bias},
    {"tex3Dbias", 2, Shape::Texture, Base::Sampler3D, 4, TexMode::Bias},
    {"texCUBEbias", 2, Shape::Texture, Base::SamplerCube, 4, TexMode::Bias},
    {"tex1Dlod", 2, Shape::Texture, Base::Sampler1D, 4, TexMode::Lod},
    {"tex2Dlod", 2, Shape::Texture, Base::Sampler2D, 4, TexMode::Lod},
    {"tex3Dlod", 2, Shape::Texture, Base::Sampler3D, 4, TexMode::Lod},
    {"texCUBElod", 2, Shape::Texture, Base::SamplerCube, 4, TexMode::Lod},
};

}  // namespace

const Builtin *find_builtin(const std::string &name) {
  for (const Builtin &b : Table)
    if (name == b.name) return &b;
  return nullptr;
}

}  // namespace cgc
