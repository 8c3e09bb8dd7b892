// ProcessVertices' fixed-function program, kept for the next call with the
// same key, with its constants and the blocks it runs on.
#ifndef MESHGLOW_D3D9_PROCESS_VERTICES_H
#define MESHGLOW_D3D9_PROCESS_VERTICES_H

#include <memory>
#include <vector>

#include "fixed_function.h"
#include "shader/executor.h"

namespace mg::d3d9 {

struct VertexProcessing {
  VertexKey key;
  std::unique_ptr<shader::Executable> fixed_function;  // for `key`
  std::vector<float> constants = std::vector<float>(size_t(kVertexConstants) * 4);
  BlendPaletteSource palette;  // what the blend palette in `constants` was made of
  std::vector<shader::Lanes> in, out;
};

}  // namespace mg::d3d9

#endif
