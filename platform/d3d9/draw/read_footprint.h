// Where a recorded draw's pixel program may read an image through its
// textures, tile by tile: so that a batch of draws that reads what the batch
// before it wrote waits for that batch's tiles under its reads alone.
#ifndef MESHGLOW_D3D9_READ_FOOTPRINT_H
#define MESHGLOW_D3D9_READ_FOOTPRINT_H

#include "draw_state.h"

namespace mg::d3d9 {

using TexelRect = GridRect;  // texels of an image

// Whether one of a texture's images (any level, any face) is `image`; false for none.
bool holds_image(const BaseTexture *t, const Image &image);

// Whether some sampler of the draw's pixel program or vertex program reads the image.
bool draw_reads(const Pipeline::DrawState &f, const Image &image);

// The texels of `image` that the draw's pixel program may read while it
// shades the tile (of its own target's grid), added to *r; false when that is
// not known (a coordinate made by the program, a wrapping address, a wide
// filter, a texture read in the vertex program), and the whole image counts.
bool read_footprint(const Pipeline::DrawState &f, const Image &image, unsigned tile, TexelRect *r);

}  // namespace mg::d3d9

#endif
