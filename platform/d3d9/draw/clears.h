// Clearing, and the fast clear: a clear that covers a whole tile of a target
// is not written at once. The tile is marked as holding the clear's value, and
// the value is written only when something could tell the difference: a step
// that draws into the tile or clears a part of it, or anything that reads or
// writes its memory (the pipeline's flush). So a depth surface is written
// only where something draws, and Present fills the frame's cleared tiles
// straight from their values. Texture levels are cleared at once: draws read
// them from memory.
//
// The caller keeps each image's cleared tiles as they stand after the steps it
// has recorded (ClearedTiles); a batch keeps, per tile, what its targets held
// when its first step reached the tile (HeldTile), and its tile job replays
// the batch's steps from there by the same rules (tile_meets_clear).
#ifndef MESHGLOW_D3D9_CLEARS_H
#define MESHGLOW_D3D9_CLEARS_H

#include <cstdint>
#include <vector>

#include "draw_state.h"

namespace mg::d3d9 {

// The planes of a tile: a colour target's, a depth surface's depth and stencil.
enum : uint8_t { kColorPlane = 1, kDepthPlane = 2, kStencilPlane = 4 };

// A tile's cleared planes and the values they hold.
struct TileValue {
  uint8_t planes = 0;
  uint8_t stencil = 0;
  uint32_t bits = 0;  // the colour, or the depth's float bits
};

// A batch's target slots: the colour targets, then the depth surface.
constexpr unsigned kDepthSlot = kRenderTargets, kTargetSlots = kRenderTargets + 1;

// What a tile of every target slot holds as cleared.
struct HeldTile {
  TileValue slot[kTargetSlots];
};

// How a clear meets one tile of its colour target or of its depth surface:
// whole only where the tile is to take the value without being written.
enum class Cover : uint8_t { none, part, whole };
Cover color_cover(const ClearRect &r, LONG tx, LONG ty);
Cover depth_cover(const ClearRect &r, LONG tx, LONG ty);
// The planes of a depth surface that a clear writes.
uint8_t depth_planes_of(const ClearRect &r);

// The tiles of one image that hold a clear's value in place of their pixels,
// in the image's own grid (tile (x, y) holds pixels from (x, y) * kTileSize).
struct ClearedTiles {
  Image *image = nullptr;  // null: free for another image
  unsigned tiles_x = 0, tiles_y = 0;
  std::vector<TileValue> tiles;
  size_t count = 0;  // tiles with a cleared plane

  // Starts over for `im`, nothing cleared.
  void take(Image *im);
  // The tile holding pixel (x, y), or null past the image.
  TileValue *at(LONG x, LONG y);
  const TileValue *at(LONG x, LONG y) const { return const_cast<ClearedTiles *>(this)->at(x, y); }
  void set(LONG x, LONG y, uint8_t planes, uint32_t bits, uint8_t stencil);
  void unset(LONG x, LONG y, uint8_t planes);
  // Writes every cleared tile, so that none stays cleared.
  void write_all();
};

// Writes the planes of one tile (at pixel tx, ty) of an image with their values.
void write_tile(Image &im, const TileValue &v, uint8_t planes, LONG tx, LONG ty);

// The clear's step in one tile, on a tile job: whole planes become held
// values, held planes the clear covers in part are written before the part.
void tile_meets_clear(const ClearRect &r, unsigned color_slot, Image *const *images, HeldTile &held, LONG tx,
                      LONG ty);
// Before a draw in the tile: every held plane written.
void write_held(Image *const *images, HeldTile &held, LONG tx, LONG ty);

// One row of tiles of a frame from a colour image (of the frame's size): its
// cleared tiles (by `cleared`, null: none) filled from their values rather
// than read, and not even filled where the frame holds the value already.
void copy_tile_row(uint32_t *to, const Image &from, const ClearedTiles *cleared, FrameTiles &frame, unsigned tile_y);

}  // namespace mg::d3d9

#endif
