// The standard library's functions: how the checker types a call and how lowering computes it.
#pragma once

#include <string>

#include "compiler.h"

namespace cgc {

enum class Shape { Componentwise, Normalize, Dot, Length, Distance, Cross, Reflect, Lit, Mul, Transpose, AnyAll, SinCos, Texture, Derivative, Clip };
enum class TexMode { Plain, Project, Bias, Lod, Derivative };

struct Builtin {
  const char *name;
  int args;
  Shape shape;
  Base sampler = Base::Void;  // Texture: the sampler kind
  int coords = 0;             // Texture: coordinate components
  TexMode mode = TexMode::Plain;
};

const Builtin *find_builtin(const std::string &name);

}  // namespace cgc
