// Points: each a square on screen, centred on its vertex, as wide as its size
// (the vertex's PSIZE, else D3DRS_POINTSIZE, within POINTSIZE_MIN and
// POINTSIZE_MAX), drawn as two triangles, so it covers the pixel centres
// inside it by the top-left rule. Its values are the vertex's all over; as a
// sprite (D3DRS_POINTSPRITEENABLE) its texture coordinates run from (0, 0) at
// the top left corner to (1, 1) at the bottom right, for every set. A point is
// clipped by its centre: it is drawn whole, within the viewport, when its
// vertex lies between the near and far planes and inside the user's planes.
#include <algorithm>
#include <cstring>

#include "draw_state.h"

namespace mg::d3d9 {

static float float_of(DWORD bits) {
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

void derive_primitive_state(Pipeline::DrawState &f, const DeviceState &s) {
  PrimitiveState &p = f.prim;
  const DWORD fill = s.render[D3DRS_FILLMODE];
  p.fill = fill == D3DFILL_POINT || fill == D3DFILL_WIREFRAME ? fill : DWORD(D3DFILL_SOLID);
  p.point_size = float_of(s.render[D3DRS_POINTSIZE]);
  p.point_min = float_of(s.render[D3DRS_POINTSIZE_MIN]);
  p.point_max = std::min(float_of(s.render[D3DRS_POINTSIZE_MAX]), kMaxPointSize);
  if (!(p.point_min >= 0.0f)) p.point_min = 0.0f;
  if (!(p.point_max >= p.point_min)) p.point_max = p.point_min;
  p.sprite = s.render[D3DRS_POINTSPRITEENABLE] != 0;
}

void setup_point(const Pipeline::DrawState &f, SetupChunk &ch, const float *v) {
  if (!f.pretransformed) {
    if (!(v[3] > 0.0f) || clip_code(f, v) & ~0x3Cu) return;  // the guard band's planes do not clip a point
  }
  const ScreenVertex c = to_screen(f, v);
  if (!finite_vertex(c)) return;
  float size = f.psize_slot >= 0 ? v[f.psize_at] : f.prim.point_size;
  size = size >= f.prim.point_min ? std::min(size, f.prim.point_max) : f.prim.point_min;  // NaN: the least
  const float half = 0.5f * size;
  const float x0 = c.x - half, x1 = c.x + half, y0 = c.y - half, y1 = c.y + half;
  if (!(x1 >= float(f.sx0) && x0 < float(f.sx1) && y1 >= float(f.sy0) && y0 < float(f.sy1))) return;
  ScreenVertex corner[4] = {c, c, c, c};  // top left, top right, bottom left, bottom right
  for (int i = 0; i < 4; ++i) {
    corner[i].x = i & 1 ? x1 : x0;
    corner[i].y = i & 2 ? y1 : y0;
  }
  if (f.prim.sprite) {
    const unsigned n = f.vstride;
    if (ch.sprite.size() < 4 * n) ch.sprite.resize(4 * n);
    for (int i = 0; i < 4; ++i) {
      float *copy = &ch.sprite[i * n];
      std::memcpy(copy, v, n * sizeof(float));
      for (unsigned k = 0; k < f.nvar; ++k) {
        if (!f.var[k].texcoord) continue;
        copy[4 + 4 * k] = i & 1 ? 1.0f : 0.0f;
        copy[4 + 4 * k + 1] = i & 2 ? 1.0f : 0.0f;
      }
      corner[i].var = copy + 4;
    }
  }
  setup_triangle(f, ch, corner[0], corner[1], corner[2], c.var, false);
  setup_triangle(f, ch, corner[2], corner[1], corner[3], c.var, false);
}

void assemble_points(const Pipeline::DrawState &f, SetupChunk &ch) {
  for (UINT p = ch.first; p < ch.first + ch.count; ++p) setup_point(f, ch, vertex_at(f, p));
}

}  // namespace mg::d3d9
