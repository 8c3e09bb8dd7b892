// Reading a DirectTexture (executor.h) over a block of 8 lanes.
#ifndef MESHGLOW_SHADER_DIRECT_TEXTURE_H
#define MESHGLOW_SHADER_DIRECT_TEXTURE_H

#include "executor.h"

namespace mg::shader {

// The texels at coord ([2][kLanes]: u, v) into out ([4][kLanes]: r, g, b, a)
// by the texture's filter, for the case in which every tap of every lane lies
// inside the level, or the level is clamped or wrapped (see DirectTexture) on
// both axes and every coordinate is within the sampler's bounds (+-1e7 texels);
// false, with nothing written, otherwise. Needs AVX2: callers check the CPU.
bool read_direct_texture(const DirectTexture &t, const float *coord, float *out);

// A plain texld of a pixel block whose two quads are both minified, between
// the levels of t.levels as the device's sampler reads them: each quad's level
// of detail from its coordinates' differences, its level or two, each read
// with read_direct_texture, blended by the fraction. False, with nothing
// written, where the quads are not both minified or a level's read is not taken.
bool read_direct_levels(const DirectTexture &t, const float *coord, float *out);
// The same with each quad's rho^2 given, in rho2[0] and rho2[4], as generated
// code has it from its test of minification.
bool read_direct_levels_by_rho2(const DirectTexture &t, const float *coord, const float *rho2, float *out);

}  // namespace mg::shader

#endif
