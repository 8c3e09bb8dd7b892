// Points: each a square on screen, centred on its vertex, as wide as its size
// (the vertex's PSIZE, else D3DRS_POINTSIZE, within POINTSIZE_MIN and
// POINTSIZE_MAX), covering the pixel centres inside it by the top-left rule:
// a record whose bounds alone decide its pixels. Its values are the vertex's
// all over; as a sprite (D3DRS_POINTSPRITEENABLE) its texture coordinates run
// from (0, 0) at the top left corner to (1, 1) at the bottom right, for every
// set. A point is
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
  p.last_pixel = s.render[D3DRS_LASTPIXEL] != 0;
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
  // The pixel centres inside by the top-left rule: x0 <= x < x1, y0 <= y < y1.
  constexpr int64_t one = 1 << kSubpixelBits;
  auto first_in = [](int32_t v) { return int(v >= 0 ? (int64_t(v) + one - 1) / one : -(-int64_t(v) / one)); };
  const int32_t fx0 = to_fixed(x0), fx1 = to_fixed(x1), fy0 = to_fixed(y0), fy1 = to_fixed(y1);
  SetupTriangle t;
  t.minx = std::max(f.sx0, first_in(fx0));
  t.maxx = std::min(f.sx1 - 1, first_in(fx1) - 1);
  t.miny = std::max(f.sy0, first_in(fy0));
  t.maxy = std::min(f.sy1 - 1, first_in(fy1) - 1);
  if (t.minx > t.maxx || t.miny > t.maxy) return;
  // Edges that every pixel passes: the bounds alone decide.
  for (int e = 0; e < 3; ++e) t.x[e] = t.y[e] = t.dx[e] = t.dy[e] = t.bias[e] = 0;
  t.front = true;
  // Planes at the top left corner: constant values, or a sprite's (u, v)
  // growing by 1 / size a pixel.
  t.x0 = float(fx0) / kSubpixel;
  t.y0 = float(fy0) / kSubpixel;
  const float step = c.invw / (float(fx1 - fx0) / kSubpixel);
  t.planes = uint32_t(ch.planes.size());
  ch.planes.resize(ch.planes.size() + 3 * (2 + 4 * f.nvar));
  float *p = &ch.planes[t.planes];
  auto plane = [&](float v, float a, float b) {
    p[0] = v, p[1] = a, p[2] = b;
    p += 3;
  };
  plane(c.z, 0, 0);
  plane(c.invw, 0, 0);
  for (unsigned k = 0; k < f.nvar; ++k)
    for (int i = 0; i < 4; ++i) {
      if (f.prim.sprite && f.var[k].texcoord && i < 2) plane(0, i == 0 ? step : 0.0f, i == 1 ? step : 0.0f);
      else plane(c.var[4 * k + i] * c.invw, 0, 0);
    }
  const uint32_t index = uint32_t(ch.tris.size());
  ch.tris.push_back(t);
  for (int ty = t.miny / kTileSize; ty <= t.maxy / kTileSize; ++ty)
    for (int tx = t.minx / kTileSize; tx <= t.maxx / kTileSize; ++tx) {
      auto &bin = ch.bins[size_t(ty) * f.tiles_x + tx];
      if (bin.empty()) ch.busy.push_back(unsigned(ty) * f.tiles_x + unsigned(tx));
      bin.push_back(index);
    }
}

void assemble_points(const Pipeline::DrawState &f, SetupChunk &ch) {
  for (UINT p = ch.first; p < ch.first + ch.count; ++p) setup_point(f, ch, vertex_at(f, p));
}

}  // namespace mg::d3d9
