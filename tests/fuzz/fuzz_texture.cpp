// Texture files as the loader sees them: decode (DDS or stb_image), then size to a power
// of two and build the mip chain, as D3DXCreateTextureFromFileA does before the device.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>

#include "../../platform/d3dx9/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Image image;
  std::string why;
  // A smaller limit than the loader's keeps each run quick; the checks are the same.
  if (!DecodeImage(data, size, &image, &why, 512)) return 0;
  UINT w = 1, h = 1;
  while (w < image.width) w <<= 1;
  while (h < image.height) h <<= 1;
  Image top;
  ResampleImage(image, w, h, D3DX_FILTER_TRIANGLE, &top);
  std::vector<D3DCOLOR> next;
  while (w > 1 || h > 1) {
    next.resize((size_t)std::max(1u, w / 2) * std::max(1u, h / 2));
    BoxDownsample(top.pixels.data(), w, h, next.data());
    w = std::max(1u, w / 2);
    h = std::max(1u, h / 2);
    top.pixels.swap(next);
  }
  return 0;
}
