// Fixed-function state as programs: a vertex program for transform and lighting,
// a pixel program for the texture stage cascade. Each is shaped by a key of the
// states that change its code; the values (matrices, colours, lights) go into
// its constant file at every draw.
#ifndef MESHGLOW_D3D9_FIXED_FUNCTION_H
#define MESHGLOW_D3D9_FIXED_FUNCTION_H

#include <cstdint>
#include <string>

#include "device.h"
#include "shader/program.h"
#include "vertex_input.h"

namespace mg::d3d9 {

// Input slots of the fixed-function vertex program and of the vertex fetch.
enum VertexSlot : unsigned {
  kInPosition = 0, kInNormal = 1, kInDiffuse = 2, kInSpecular = 3, kInTex0 = 4,
  kInBlendWeight = kInTex0 + 8, kInBlendIndices, kInPosition1, kInNormal1,  // blending and tweening
  // A vertex's point size, read in the place of NORMAL1 (without tweening of normals).
  kInPsize = kInNormal1,
};
// Output slots of the fixed-function vertex program.
// The fog distance is the x of its register and the point size its y.
enum VertexOut : unsigned {
  kOutPosition = 0, kOutDiffuse = 1, kOutSpecular = 2, kOutTex0 = 3, kOutFog = kOutTex0 + kStages, kOutPsize = kOutFog
};

struct VertexKey {
  uint32_t fvf_bits = 0;    // which parts the vertex has and the texture set count
  uint32_t flags = 0;       // lighting, specular, local viewer, normalize, colour vertex
  uint32_t sources = 0;     // the four material colour sources, 2 bits each
  uint32_t lights = 0;      // enabled light types, 2 bits each, 8 lights
  uint32_t light_count = 0;
  // Per texture stage, the coordinate it reads: the set or TCI generation mode
  // (set | mode << 3), and the transform (count | projected << 3 | floats of
  // the set << 4). tex_stages: stages up to the first disabled one (all of
  // them under a pixel shader).
  uint8_t tex_source[kStages] = {};
  uint8_t tex_transform[kStages] = {};
  uint32_t tex_stages = 0;
  // Vertex blending: the matrices blended (1..4; 0: world matrix 0 alone),
  // by the vertex's indices or 0..3, and tweening (kBlend* bits).
  uint32_t blend = 0;
  bool operator==(const VertexKey &) const = default;
};

struct StageKey {
  uint8_t color_op, color_arg[3], alpha_op, alpha_arg[3], result, coord, textured, projected;
  bool operator==(const StageKey &) const = default;
};
struct PixelKey {
  StageKey stage[kStages] = {};
  uint32_t specular = 0;
  uint32_t program_vertices = 0;  // a vertex shader: stages read TEXCOORD[TEXCOORDINDEX], not TEXCOORD[stage]
  bool operator==(const PixelKey &) const = default;
};

VertexKey vertex_key(const DeviceState &s, const VertexInput &input);
PixelKey pixel_key(const DeviceState &s);

bool build_vertex_program(const VertexKey &key, shader::Program *out, std::string *error);
bool build_pixel_program(const PixelKey &key, shader::Program *out, std::string *error);

// Constant files of the programs above, loaded from the device state.
// The blend matrices of indexed blending lie past the 256 registers a
// program names, reached through a0.
constexpr unsigned kBlendPalette = 256, kBlendMatrixSize = 7;  // world * view, then its normal rows
constexpr unsigned kVertexConstants = kBlendPalette + kBlendMatrixSize * kWorldMatrices;
constexpr unsigned kPixelConstants = 10 + 2 * kStages;
// The world matrices and view that the blend palette in a constant file was
// made of, so that a load makes again only the matrices that changed.
struct BlendPaletteSource {
  D3DMATRIX world[kWorldMatrices];
  D3DMATRIX view;
  bool valid = false;
};
void load_vertex_constants(const DeviceState &s, float (*c)[4], BlendPaletteSource *palette = nullptr);
void load_pixel_constants(const DeviceState &s, float (*c)[4]);

}  // namespace mg::d3d9

#endif
