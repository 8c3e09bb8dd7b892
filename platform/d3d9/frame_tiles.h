// What Present knows of a front buffer's tiles: which hold one clear's value
// all over, as the last Present left them, so that the next frame's tiles of
// the same value can be left as they are.
#ifndef MESHGLOW_D3D9_FRAME_TILES_H
#define MESHGLOW_D3D9_FRAME_TILES_H

#include <algorithm>
#include <cstdint>
#include <vector>

namespace mg::d3d9 {

struct FrameTiles {
  std::vector<uint8_t> filled;  // per tile of the pipeline's grid
  std::vector<uint32_t> value;  // the colour of a filled tile
  // For a frame of `tiles` tiles, forgetting all when the count changes.
  void fit(size_t tiles) {
    if (filled.size() == tiles) return;
    filled.assign(tiles, 0);
    value.assign(tiles, 0);
  }
  // Whoever writes the frame other than by Present's copy forgets its tiles.
  void forget() { std::fill(filled.begin(), filled.end(), 0); }
};

}  // namespace mg::d3d9

#endif
