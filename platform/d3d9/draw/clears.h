// Clearing, and the fast clear: a clear that covers a whole tile of a target
// is not written at once. The tile is marked as holding the clear's value, and
// the value is written only where something could tell the difference: the
// rows of blocks (two rows of pixels) that a draw reaches, the tile when a
// clear covers a part of it, and whatever is left when anything reads or
// writes its memory (the pipeline's flush). So a depth surface is written
// only where something draws, and Present fills the frame's cleared rows
// straight from their values. Texture levels are cleared at once: draws read
// them from memory.
//
// The caller keeps each image's cleared tiles as they stand after the steps it
// has recorded (ClearedTiles); a batch keeps, per tile, what its targets held
// when its first step reached the tile (HeldTile), and its tile job replays
// the batch's steps from there by the same rules (TileHolding). Which rows
// of a tile that a draw reached still hold the value is known only to the
// jobs, which pass it on in the image's record (ClearedTiles::left).
#ifndef MESHGLOW_D3D9_CLEARS_H
#define MESHGLOW_D3D9_CLEARS_H

#include <cstdint>
#include <vector>

#include "draw_state.h"

namespace mg::d3d9 {

// The planes of a tile: a colour target's, a depth surface's depth and stencil.
enum : uint8_t { kColorPlane = 1, kDepthPlane = 2, kStencilPlane = 4 };

// A tile's cleared planes and the values they hold. Once a draw has reached
// the tile (drawn), the planes hold the value only in the rows of blocks that
// the draws left alone.
struct TileValue {
  uint8_t planes = 0;
  uint8_t stencil = 0;
  uint8_t drawn = 0;
  uint32_t bits = 0;  // the colour, or the depth's float bits
};

// Rows of blocks of a tile (4 x 2 pixels each), a bit each. A row is written
// whole: its pixel rows are whole cache lines.
constexpr unsigned kBlockRows = kTileSize / 2;
typedef uint16_t BlockRows;
static_assert(kBlockRows <= 16, "a tile's rows of blocks fit BlockRows");
constexpr BlockRows kAllRows = BlockRows((1u << kBlockRows) - 1);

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
  // Per drawn tile, the rows that still hold the value; the tile jobs'
  // alone while they run.
  std::vector<BlockRows> left;
  size_t count = 0;  // tiles with a cleared plane

  // Starts over for `im`, nothing cleared.
  void take(Image *im);
  // The index of the tile holding pixel (x, y), which lies in the image.
  size_t index(LONG x, LONG y) const { return size_t(y / kTileSize) * tiles_x + size_t(x / kTileSize); }
  // The tile holding pixel (x, y), or null past the image.
  TileValue *at(LONG x, LONG y);
  const TileValue *at(LONG x, LONG y) const { return const_cast<ClearedTiles *>(this)->at(x, y); }
  // A clear over the whole tile: a drawn tile keeps no other plane (its job
  // writes them, see needs_job).
  void set(LONG x, LONG y, uint8_t planes, uint32_t bits, uint8_t stencil);
  // The same over every tile.
  void set_all(uint8_t planes, uint32_t bits, uint8_t stencil);
  void unset(LONG x, LONG y, uint8_t planes);
  // A draw reaches the tile.
  void draw(LONG x, LONG y);
  // Whether a clear of `planes` over the whole tile needs the tile's job, to
  // write the planes it does not clear where draws have reached them.
  bool needs_job(LONG x, LONG y, uint8_t planes) const;
  // Writes every cleared tile, so that none stays cleared.
  void write_all();
};

// Writes the planes of one tile (at pixel tx, ty) of an image with their values.
void write_tile(Image &im, const TileValue &v, uint8_t planes, LONG tx, LONG ty);

// What a tile job holds of its targets as cleared, step by step: per target
// slot the planes and values, and the rows of blocks that still hold them.
class TileHolding {
 public:
  // From what the batch found in the tile at (tx, ty).
  TileHolding(const HeldTile &held, Image *const *images, ClearedTiles *const *records, LONG tx, LONG ty);
  // A clear's step: whole planes become held values, held planes that the
  // clear covers in part are written before the part.
  void meet_clear(const ClearRect &r, unsigned color_slot);
  // A draw that reaches the tile.
  void meet_draw();
  // Before a draw's blocks in row `row` of the tile's rows of blocks.
  void touch(unsigned row) {
    if (left_any_ >> row & 1) touch_row(row);
  }
  // Before a draw whose pixels are not found block by block: all written.
  void write_all();
  // The job is done: what drawn tiles still hold goes to the images' records.
  void finish();

 private:
  void touch_row(unsigned row);
  void write_left(unsigned slot, uint8_t planes);
  void gather_left();
  HeldTile held_;
  BlockRows left_[kTargetSlots] = {};
  BlockRows left_any_ = 0;  // the union of the held slots' rows
  Image *const *images_;
  ClearedTiles *const *records_;
  LONG tx_, ty_;
  uint8_t slots_ = 0;  // the slots that hold a plane
};

// One row of tiles of a frame of width x height into `to` (rows `to_pitch`
// bytes apart): its cleared tiles (by `cleared`, null: none) filled from their
// values, the other pixels copied from `from` (rows `width` apart; null: left
// as they are).
void frame_tile_row(uint8_t *to, size_t to_pitch, const uint32_t *from, UINT width, UINT height,
                    const ClearedTiles *cleared, unsigned tile_y);

}  // namespace mg::d3d9

#endif
