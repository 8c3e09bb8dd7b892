#include "clears.h"

#include <algorithm>
#include <cstring>

#include "../clones.h"

namespace mg::d3d9 {

// n 4-byte values of one bit pattern, 8 to a store (the compiler leaves
// std::fill_n to one store per value).
typedef uint32_t U8 __attribute__((vector_size(32), __may_alias__));
__attribute__((always_inline)) static inline void fill_words(void *to, size_t n, uint32_t bits) {
  uint8_t *p = static_cast<uint8_t *>(to);
  const U8 v = U8{} + bits;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) std::memcpy(p + 4 * i, &v, sizeof v);
  for (; i < n; ++i) std::memcpy(p + 4 * i, &bits, 4);
}

MG_CLONES static void clear_rows(const ClearRect &r, LONG y0, LONG y1) {
  if (r.color)
    for (LONG y = y0; y < y1; ++y) fill_words(&r.color->color[size_t(y) * r.color->width + r.x0], r.x1 - r.x0, r.value);
  if (r.depth) {
    Image &d = *r.depth;
    LONG dx1 = std::min(r.x1, LONG(d.width)), dy1 = std::min(y1, LONG(d.height));
    uint32_t z_bits;
    std::memcpy(&z_bits, &r.z, 4);
    for (LONG y = y0; y < dy1 && r.x0 < dx1; ++y) {
      if (r.flags & D3DCLEAR_ZBUFFER) fill_words(&d.z[size_t(y) * d.width + r.x0], dx1 - r.x0, z_bits);
      if (r.flags & D3DCLEAR_STENCIL) std::memset(&d.stencil[size_t(y) * d.width + r.x0], r.stencil, dx1 - r.x0);
    }
  }
}

// The part of a clear inside the tile at (tx, ty).
static void clear_tile(const ClearRect &r, LONG tx, LONG ty) {
  ClearRect part = r;
  part.x0 = std::max(r.x0, tx);
  part.x1 = std::min(r.x1, tx + kTileSize);
  const LONG y0 = std::max(r.y0, ty), y1 = std::min(r.y1, ty + kTileSize);
  if (part.x0 < part.x1 && y0 < y1) clear_rows(part, y0, y1);
}

// Pixel rows [y0, y1) of the tile at (tx, ty), within the image, take their planes' values.
static void write_tile_part(Image &im, const TileValue &v, uint8_t planes, LONG tx, LONG y0, LONG y1) {
  ClearRect r;
  r.x0 = tx, r.y0 = y0;
  r.x1 = std::min(tx + kTileSize, LONG(im.width)), r.y1 = std::min(y1, LONG(im.height));
  if (planes & kColorPlane) {
    r.color = &im;
    r.value = v.bits;
  } else {
    r.depth = &im;
    r.flags = (planes & kDepthPlane ? DWORD(D3DCLEAR_ZBUFFER) : 0) | (planes & kStencilPlane ? DWORD(D3DCLEAR_STENCIL) : 0);
    std::memcpy(&r.z, &v.bits, 4);
    r.stencil = v.stencil;
  }
  if (r.x0 < r.x1 && r.y0 < r.y1) clear_rows(r, r.y0, r.y1);
}

// A depth clear's rectangle stops at the depth surface's edges; a colour
// clear's lies within its target.
static Cover tile_cover(const ClearRect &r, const Image &im, bool fast, LONG tx, LONG ty) {
  const LONG w = LONG(im.width), h = LONG(im.height);
  const LONG x1 = std::min(r.x1, w), y1 = std::min(r.y1, h);
  const LONG tile_x1 = std::min(tx + kTileSize, w), tile_y1 = std::min(ty + kTileSize, h);
  if (std::max(r.x0, tx) >= std::min(x1, tile_x1) || std::max(r.y0, ty) >= std::min(y1, tile_y1)) return Cover::none;
  return fast && r.x0 <= tx && r.y0 <= ty && x1 >= tile_x1 && y1 >= tile_y1 ? Cover::whole : Cover::part;
}

Cover color_cover(const ClearRect &r, LONG tx, LONG ty) {
  return r.color ? tile_cover(r, *r.color, r.fast_color, tx, ty) : Cover::none;
}

Cover depth_cover(const ClearRect &r, LONG tx, LONG ty) {
  return depth_planes_of(r) ? tile_cover(r, *r.depth, r.fast_depth, tx, ty) : Cover::none;
}

uint8_t depth_planes_of(const ClearRect &r) {
  if (!r.depth) return 0;
  return uint8_t((r.flags & D3DCLEAR_ZBUFFER ? kDepthPlane : 0) |
                 (r.flags & D3DCLEAR_STENCIL && !r.depth->stencil.empty() ? kStencilPlane : 0));
}

// The rows of blocks `rows` of the tile at (tx, ty), by runs of rows.
static void write_rows(Image &im, const TileValue &v, uint8_t planes, LONG tx, LONG ty, unsigned rows) {
  while (rows) {
    const unsigned first = unsigned(__builtin_ctz(rows)), end = first + unsigned(__builtin_ctz(~(rows >> first)));
    rows &= ~((1u << end) - 1);
    write_tile_part(im, v, planes, tx, ty + LONG(2 * first), ty + LONG(2 * end));
  }
}

// ---- The caller's record of an image's cleared tiles -----------------------------------------
void ClearedTiles::take(Image *im) {
  image = im;
  tiles_x = (im->width + kTileSize - 1) / kTileSize;
  tiles_y = (im->height + kTileSize - 1) / kTileSize;
  tiles.assign(size_t(tiles_x) * tiles_y, TileValue{});
  left.resize(tiles.size());
  count = 0;
}

TileValue *ClearedTiles::at(LONG x, LONG y) {
  if (x < 0 || y < 0 || x >= LONG(image->width) || y >= LONG(image->height)) return nullptr;
  return &tiles[index(x, y)];
}

// A drawn tile's other planes are written by its job.
static void hold(TileValue &t, uint8_t planes, uint32_t bits, uint8_t stencil) {
  t.planes = t.drawn ? planes : uint8_t(t.planes | planes);
  t.drawn = 0;
  if (planes & (kColorPlane | kDepthPlane)) t.bits = bits;
  if (planes & kStencilPlane) t.stencil = stencil;
}

void ClearedTiles::set(LONG x, LONG y, uint8_t planes, uint32_t bits, uint8_t stencil) {
  TileValue &t = *at(x, y);
  if (!t.planes) ++count;
  hold(t, planes, bits, stencil);
}

void ClearedTiles::set_all(uint8_t planes, uint32_t bits, uint8_t stencil) {
  for (TileValue &t : tiles) hold(t, planes, bits, stencil);
  count = tiles.size();
}

void ClearedTiles::unset(LONG x, LONG y, uint8_t planes) {
  TileValue *t = at(x, y);
  if (!t || !(t->planes & planes)) return;
  t->planes &= uint8_t(~planes);
  if (t->planes) return;
  t->drawn = 0;
  --count;
}

void ClearedTiles::draw(LONG x, LONG y) {
  TileValue *t = at(x, y);
  if (t && t->planes) t->drawn = 1;
}

bool ClearedTiles::needs_job(LONG x, LONG y, uint8_t planes) const {
  const TileValue *t = at(x, y);
  return t && t->drawn && (t->planes & ~planes);
}

void ClearedTiles::write_all() {
  for (unsigned ty = 0; ty < tiles_y && count; ++ty)
    for (unsigned tx = 0; tx < tiles_x; ++tx) {
      const size_t i = size_t(ty) * tiles_x + tx;
      TileValue &t = tiles[i];
      if (!t.planes) continue;
      const LONG x = LONG(tx) * kTileSize, y = LONG(ty) * kTileSize;
      if (t.drawn)
        write_rows(*image, t, t.planes, x, y, left[i]);
      else
        write_tile(*image, t, t.planes, x, y);
      t.planes = t.drawn = 0;
      --count;
    }
}

// ---- Tile jobs -------------------------------------------------------------------------------
void write_tile(Image &im, const TileValue &v, uint8_t planes, LONG tx, LONG ty) {
  write_tile_part(im, v, planes, tx, ty, ty + kTileSize);
}

TileHolding::TileHolding(const HeldTile &held, Image *const *images, ClearedTiles *const *records, LONG tx, LONG ty)
    : held_(held), images_(images), records_(records), tx_(tx), ty_(ty) {
  for (unsigned i = 0; i < kTargetSlots; ++i) {
    const TileValue &v = held_.slot[i];
    if (!v.planes) continue;
    slots_ |= uint8_t(1u << i);
    left_[i] = v.drawn ? records_[i]->left[records_[i]->index(tx, ty)] : kAllRows;
  }
  gather_left();
}

// After the held planes change.
void TileHolding::gather_left() {
  left_any_ = 0;
  for (unsigned slots = slots_; slots; slots &= slots - 1) left_any_ |= left_[__builtin_ctz(slots)];
}

// The held planes of a slot, where they still hold their value.
void TileHolding::write_left(unsigned slot, uint8_t planes) {
  write_rows(*images_[slot], held_.slot[slot], planes, tx_, ty_, held_.slot[slot].drawn ? left_[slot] : kAllRows);
}

// A plane that the clear covers wholly takes its value (a drawn tile's other
// planes written, as the caller's record drops them); one covered in part
// has what it holds written first, then the part.
void TileHolding::meet_clear(const ClearRect &r, unsigned color_slot) {
  ClearRect part = r;
  part.color = part.depth = nullptr;
  if (r.color) {
    TileValue &c = held_.slot[color_slot];
    switch (color_cover(r, tx_, ty_)) {
      case Cover::whole:
        c = {kColorPlane, 0, 0, r.value};
        left_[color_slot] = kAllRows;
        slots_ |= uint8_t(1u << color_slot);
        break;
      case Cover::part:
        if (c.planes) write_left(color_slot, c.planes);
        c = {};
        slots_ &= uint8_t(~(1u << color_slot));
        part.color = r.color;
        break;
      case Cover::none: break;
    }
  }
  if (const uint8_t planes = depth_planes_of(r)) {
    TileValue &d = held_.slot[kDepthSlot];
    switch (depth_cover(r, tx_, ty_)) {
      case Cover::whole: {
        if (d.drawn && (d.planes & ~planes)) write_left(kDepthSlot, d.planes & ~planes);
        uint32_t z_bits;
        std::memcpy(&z_bits, &r.z, 4);
        hold(d, planes, z_bits, r.stencil);
        left_[kDepthSlot] = kAllRows;
        slots_ |= uint8_t(1u << kDepthSlot);
        break;
      }
      case Cover::part:
        if (d.planes & planes) write_left(kDepthSlot, d.planes & planes);
        d.planes &= uint8_t(~planes);
        if (!d.planes) {
          d.drawn = 0;
          slots_ &= uint8_t(~(1u << kDepthSlot));
        }
        part.depth = r.depth;
        break;
      case Cover::none: break;
    }
  }
  gather_left();
  if (part.color || part.depth) clear_tile(part, tx_, ty_);
}

void TileHolding::meet_draw() {
  for (unsigned i = 0; i < kTargetSlots; ++i)
    if (slots_ >> i & 1) held_.slot[i].drawn = 1;
}

// A row of blocks is two rows of the tile's pixels in each held plane.
MG_CLONES void TileHolding::touch_row(unsigned row) {
  const BlockRows bit = BlockRows(1u << row);
  const LONG y = ty_ + LONG(2 * row);
  for (unsigned slots = slots_; slots; slots &= slots - 1) {
    const unsigned i = unsigned(__builtin_ctz(slots));
    if (!(left_[i] & bit)) continue;
    left_[i] &= BlockRows(~bit);
    Image &im = *images_[i];
    const TileValue &v = held_.slot[i];
    if (tx_ + kTileSize > LONG(im.width) || y + 2 > LONG(im.height)) {
      write_tile_part(im, v, v.planes, tx_, y, y + 2);
      continue;
    }
    const size_t at = size_t(y) * im.width + size_t(tx_);
    if (v.planes & kColorPlane) {
      fill_words(&im.color[at], kTileSize, v.bits);
      fill_words(&im.color[at + im.width], kTileSize, v.bits);
    }
    if (v.planes & kDepthPlane) {
      fill_words(&im.z[at], kTileSize, v.bits);
      fill_words(&im.z[at + im.width], kTileSize, v.bits);
    }
    if (v.planes & kStencilPlane) {
      std::memset(&im.stencil[at], v.stencil, kTileSize);
      std::memset(&im.stencil[at + im.width], v.stencil, kTileSize);
    }
  }
  left_any_ &= BlockRows(~bit);
}

// The held planes stay held, drawn, with no row left: so the caller's record
// of the tile, drawn, learns that none is.
void TileHolding::write_all() {
  for (unsigned i = 0; i < kTargetSlots; ++i)
    if (slots_ >> i & 1) {
      write_left(i, held_.slot[i].planes);
      held_.slot[i].drawn = 1;
      left_[i] = 0;
    }
  left_any_ = 0;
}

void TileHolding::finish() {
  for (unsigned i = 0; i < kTargetSlots; ++i)
    if (slots_ >> i & 1 && held_.slot[i].drawn) records_[i]->left[records_[i]->index(tx_, ty_)] = left_[i];
}

// ---- Present ---------------------------------------------------------------------------------
MG_CLONES void frame_tile_row(uint8_t *to, size_t to_pitch, const uint32_t *from, UINT width, UINT height,
                              const ClearedTiles *cleared, unsigned tile_y) {
  const size_t w = width, tiles_x = (w + kTileSize - 1) / kTileSize;
  const LONG y0 = LONG(tile_y) * kTileSize, y1 = std::min(y0 + kTileSize, LONG(height));
  if (!cleared || !cleared->count) {
    for (LONG y = y0; y < y1 && from; ++y) std::memcpy(to + size_t(y) * to_pitch, from + size_t(y) * w, w * 4);
    return;
  }
  const TileValue *tiles = &cleared->tiles[tile_y * tiles_x];
  const BlockRows *left = &cleared->left[tile_y * tiles_x];
  for (LONG y = y0; y < y1; ++y) {
    const uint32_t *src = from ? from + size_t(y) * w : nullptr;
    uint32_t *dst = reinterpret_cast<uint32_t *>(to + size_t(y) * to_pitch);
    const BlockRows bit = BlockRows(1u << (y - y0) / 2);
    // Whether tile tx's row holds its value (and which), runs of tiles alike at a time.
    const auto held = [&](size_t tx) {
      const TileValue &t = tiles[tx];
      return t.planes & kColorPlane && (!t.drawn || left[tx] & bit);
    };
    for (size_t tx = 0; tx < tiles_x;) {
      const bool fill = held(tx);
      size_t end = tx + 1;
      while (end < tiles_x && held(end) == fill && (!fill || tiles[end].bits == tiles[tx].bits)) ++end;
      const size_t x0 = tx * kTileSize, x1 = std::min(w, end * kTileSize);
      if (fill) fill_words(dst + x0, x1 - x0, tiles[tx].bits);
      else if (src) std::memcpy(dst + x0, src + x0, (x1 - x0) * 4);
      tx = end;
    }
  }
}

}  // namespace mg::d3d9
