// Texture sampling for the programs, by Direct3D 9's rules: texel addressing
// (point: floor(u * W); linear: u * W - 0.5), WRAP / MIRROR / CLAMP / BORDER /
// MIRRORONCE per axis, POINT / LINEAR minification, magnification and mip
// filtering, with the level of detail from the derivatives of each quad.
// A cube map reads the face of the coordinate's major axis, clamped at the
// face's edges; a volume texture reads (u, v, w) with ADDRESSW on w and
// filters between slices as between texels.
#ifndef MESHGLOW_D3D9_SAMPLER_H
#define MESHGLOW_D3D9_SAMPLER_H

#include "device.h"
#include "shader/executor.h"
#include "shader/program.h"

namespace mg::d3d9 {

struct SamplerSet {
  const BaseTexture *texture[kSamplers] = {};
  DWORD state[kSamplers][kSamplerStates] = {};
  shader::DirectTexture direct[kSamplers] = {};  // see direct_texture
  shader::DirectTexture levels[kSamplers][shader::kDirectLevels] = {};  // their chains
};

// What native programs may read without the callback: a one-level texture
// sampled with one filter, or the level that a mip-mapped texture's magnified
// blocks read, as the block sampler reads them; else texels null. With
// levels ([kDirectLevels]), a mip-filtered texture's view also has its chain
// of levels for minified blocks, made there.
shader::DirectTexture direct_texture(const BaseTexture *t, const DWORD *state,
                                     shader::DirectTexture *levels = nullptr);

// The vertex texture samplers as a vertex program's s0..s3. They have no
// direct views: vertex programs read through the callback alone, so that
// interpreted and native programs sample alike.
void vertex_sampler_set(const DeviceState &s, SamplerSet &set);

// The executor's callback; user is a const SamplerSet*.
void sample_textures(void *user, const shader::SampleArgs &args);

// One filtered sample of a 2D texture at (u, v) with the given level of detail
// (log2 of texels per pixel).
void sample_one(const BaseTexture &t, const DWORD *state, float u, float v, float lod, float out[4]);

// The face of a cube map that a direction reads (D3DCUBEMAP_FACES) and the
// face's (u, v) in [0, 1]: the face of the component largest in magnitude,
// z before y before x on a tie.
struct CubeFace {
  unsigned face;
  float u, v;
};
CubeFace cube_face(float x, float y, float z);

}  // namespace mg::d3d9

#endif
