// Primitive assembly, clipping against the near and far planes, the guard
// band and the user's planes, triangle setup (edge functions and attribute
// planes) and binning into screen tiles; big draws in chunks on the workers,
// each binning its own. Lines and points are set up in lines.cpp and points.cpp.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "draw_state.h"

namespace mg::d3d9 {

typedef float F4 __attribute__((vector_size(16)));

static inline F4 load4(const float *p) {
  F4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// A triangle's corners in fixed point and its area's sign: y grows
// downwards, so a positive area is a clockwise triangle on screen.
struct FixedCorners {
  int32_t x[3], y[3];
  bool clockwise;
};

// The corners of a triangle that may be drawn: false for one with nothing
// inside it, or whose winding D3DRS_CULLMODE removes.
static inline bool front_corners(const Pipeline::DrawState &f, FixedCorners &k) {
  const int64_t area = int64_t(k.x[1] - k.x[0]) * (k.y[2] - k.y[0]) - int64_t(k.x[2] - k.x[0]) * (k.y[1] - k.y[0]);
  if (area == 0) return false;
  k.clockwise = area > 0;
  return !culled(f, k.clockwise);
}

// Sets up and bins one triangle whose corners front_corners passed; `flat`
// holds the provoking vertex's varyings.
static void set_up(const Pipeline::DrawState &f, SetupChunk &ch, ScreenVertex a, ScreenVertex b, ScreenVertex c,
                   const FixedCorners &corners, const float *flat) {
  // Corners in clockwise order: a counter-clockwise triangle takes b and c the other way round.
  const bool clockwise = corners.clockwise;
  const int b_at = clockwise ? 1 : 2, c_at = clockwise ? 2 : 1;
  if (!clockwise) std::swap(b, c);
  const int32_t x[3] = {corners.x[0], corners.x[b_at], corners.x[c_at]},
                y[3] = {corners.y[0], corners.y[b_at], corners.y[c_at]};
  // The pixel centres within the corners' bounds (their fixed-point values
  // rounded up and down, by arithmetic shifts), inside the scissor.
  constexpr int32_t below_one = (1 << kSubpixelBits) - 1;
  const int minx = std::max(f.sx0, (std::min({x[0], x[1], x[2]}) + below_one) >> kSubpixelBits);
  const int maxx = std::min(f.sx1 - 1, std::max({x[0], x[1], x[2]}) >> kSubpixelBits);
  const int miny = std::max(f.sy0, (std::min({y[0], y[1], y[2]}) + below_one) >> kSubpixelBits);
  const int maxy = std::min(f.sy1 - 1, std::max({y[0], y[1], y[2]}) >> kSubpixelBits);
  if (minx > maxx || miny > maxy) return;

  // Plane equations over the snapped positions: value = c + A (px - x0) + B (py - y0).
  float fx[3] = {x[0] / kSubpixel, x[1] / kSubpixel, x[2] / kSubpixel};
  float fy[3] = {y[0] / kSubpixel, y[1] / kSubpixel, y[2] / kSubpixel};
  float e1x = fx[1] - fx[0], e1y = fy[1] - fy[0], e2x = fx[2] - fx[0], e2y = fy[2] - fy[0];
  float det = e1x * e2y - e2x * e1y;
  if (!(det > 0.0f)) return;
  const float inv_det = 1.0f / det;
  const uint32_t index = uint32_t(ch.tris.size());
  SetupTriangle &t = ch.tris.emplace_back();
  t.front = clockwise;
  for (int e = 0; e < 3; ++e) {
    const int n = e == 2 ? 0 : e + 1;
    t.x[e] = x[e];
    t.y[e] = y[e];
    t.dx[e] = x[n] - x[e];
    t.dy[e] = y[n] - y[e];
    const bool top_left = (t.dy[e] == 0 && t.dx[e] > 0) || t.dy[e] < 0;
    t.bias[e] = top_left ? 0 : -1;
  }
  t.minx = minx, t.maxx = maxx, t.miny = miny, t.maxy = maxy;
  t.x0 = fx[0];
  t.y0 = fy[0];
  t.planes = uint32_t(ch.planes.size());
  ch.planes.resize(ch.planes.size() + 3 * (2 + 4 * f.nvar));
  float *p = &ch.planes[t.planes];
  // Four planes at once, one per lane: value = c + A dx + B dy, kept as
  // (c, A, B) each, the first `count` of them.
  auto planes = [&](F4 v0, F4 v1, F4 v2, unsigned count) {
    const F4 d1 = v1 - v0, d2 = v2 - v0;
    const F4 A = (d1 * e2y - d2 * e1y) * inv_det, B = (d2 * e1x - d1 * e2x) * inv_det;
    const F4 cA01 = __builtin_shufflevector(v0, A, 0, 4, 1, 5), cA23 = __builtin_shufflevector(v0, A, 2, 6, 3, 7);
    const F4 AB1 = __builtin_shufflevector(cA01, B, 3, 5, 3, 5);
    const F4 out[3] = {__builtin_shufflevector(cA01, B, 0, 1, 4, 2), __builtin_shufflevector(AB1, cA23, 0, 1, 4, 5),
                       __builtin_shufflevector(B, cA23, 2, 6, 7, 3)};
    std::memcpy(p, out, 3 * count * sizeof(float));
    p += 3 * count;
  };
  planes(F4{a.z, a.invw}, F4{b.z, b.invw}, F4{c.z, c.invw}, 2);
  // A varying's four parts at once, over 1/w; a flat one takes the provoking vertex's parts at every corner.
  for (unsigned k = 0; k < f.nvar; ++k) {
    const bool flat_k = f.var[k].flat;
    const F4 va = load4(flat_k ? flat + 4 * k : a.var + 4 * k), vb = load4(flat_k ? flat + 4 * k : b.var + 4 * k),
             vc = load4(flat_k ? flat + 4 * k : c.var + 4 * k);
    planes(va * a.invw, vb * b.invw, vc * c.invw, 4);
  }
  // The bounds lie inside the scissor, which lies inside the target: none is negative.
  const unsigned tx0 = unsigned(minx) / kTileSize, tx1 = unsigned(maxx) / kTileSize;
  const unsigned ty0 = unsigned(miny) / kTileSize, ty1 = unsigned(maxy) / kTileSize;
  for (unsigned ty = ty0; ty <= ty1; ++ty)
    for (unsigned tx = tx0; tx <= tx1; ++tx) {
      const unsigned tile = ty * f.tiles_x + tx;
      auto &bin = ch.bins[tile];
      if (bin.empty()) ch.busy.push_back(tile);
      bin.push_back(index);
    }
}

// Sets up and bins a triangle of any vertices on screen.
static void setup_triangle(const Pipeline::DrawState &f, SetupChunk &ch, ScreenVertex a, ScreenVertex b, ScreenVertex c,
                           const float *flat) {
  if (!finite_vertex(a) || !finite_vertex(b) || !finite_vertex(c)) return;
  FixedCorners k = {{to_fixed(a.x), to_fixed(b.x), to_fixed(c.x)}, {to_fixed(a.y), to_fixed(b.y), to_fixed(c.y)}, false};
  if (front_corners(f, k)) set_up(f, ch, a, b, c, k, flat);
}

// Clips a triangle in clip space against 0 <= z <= w and the guard band, the
// planes in `planes` (bits of clip_distance's planes); the polygon left, in
// the chunk's clipping scratch, and its vertex count (0 when nothing is).
static unsigned clip_polygon(const Pipeline::DrawState &f, SetupChunk &ch, const float *const tri[3], unsigned planes,
                             const float **polygon) {
  const unsigned n = f.vstride;
  float *in = ch.clip_a.data(), *out = ch.clip_b.data();
  unsigned count = 3;
  for (int i = 0; i < 3; ++i) std::memcpy(in + i * n, tri[i], n * sizeof(float));
  for (unsigned p = 0; p < kClipTests && count >= 3; ++p) {
    if (!(planes >> p & 1)) continue;
    unsigned m = 0;
    for (unsigned i = 0; i < count; ++i) {
      const float *a = in + i * n, *b = in + ((i + 1) % count) * n;
      float da = clip_distance(f, a, p), db = clip_distance(f, b, p);
      bool ina = da >= 0.0f, inb = db >= 0.0f;
      if (ina && m < kMaxClipVertices) std::memcpy(out + (m++) * n, a, n * sizeof(float));
      if (ina != inb && m < kMaxClipVertices) {
        float t = da / (da - db);
        float *o = out + (m++) * n;
        for (unsigned c = 0; c < n; ++c) o[c] = a[c] + (b[c] - a[c]) * t;
      }
    }
    std::swap(in, out);
    count = m;
  }
  *polygon = in;
  return count >= 3 ? count : 0;
}

// Texture wrapping (D3DRS_WRAPn): a wrapped coordinate runs round a cylinder
// where 0 and 1 meet, so between two vertices it takes the shorter way, across
// the seam when that is shorter. The other vertices' coordinates move by whole
// units to lie within half a unit of the first's, before the primitive is
// clipped so that its pieces share the one way round.
void wrap_coordinates(const Pipeline::DrawState &f, SetupChunk &ch, const float **v, unsigned count) {
  const unsigned n = f.vstride;
  float *w = ch.wrapped.data();
  for (unsigned i = 0; i < count; ++i) std::memcpy(w + i * n, v[i], n * sizeof(float));
  for (unsigned k = 0; k < f.nvar; ++k)
    for (unsigned c = 0; c < 4; ++c) {
      if (!(f.var[k].wrap >> c & 1)) continue;
      const unsigned at = 4 + 4 * k + c;
      for (unsigned i = 1; i < count; ++i) w[i * n + at] -= std::round(w[i * n + at] - w[at]);
    }
  for (unsigned i = 0; i < count; ++i) v[i] = w + i * n;
}

// Clips a triangle that crosses the clip planes in `crossed` (or none, when
// its fill mode is not solid), then sets up the pieces: filled, or as its
// edges or its vertices under D3DRS_FILLMODE.
static void clip_and_setup(const Pipeline::DrawState &f, SetupChunk &ch, const size_t number[3], size_t provoking,
                           unsigned crossed) {
  const float *flat = &f.verts[provoking * f.vstride] + 4;
  const float *tri[3] = {&f.verts[number[0] * f.vstride], &f.verts[number[1] * f.vstride],
                         &f.verts[number[2] * f.vstride]};
  // Wrapping moves texture coordinates only: the positions stay the vertices' own.
  if (f.wraps) wrap_coordinates(f, ch, tri, 3);
  if (f.prim.fill != D3DFILL_SOLID) {
    const float *polygon;
    const unsigned count = clip_polygon(f, ch, tri, crossed, &polygon);
    if (count) outline_polygon(f, ch, polygon, count, tri, flat);
    return;
  }
  const float *polygon;
  const unsigned count = clip_polygon(f, ch, tri, crossed, &polygon);
  if (!count) return;
  const unsigned n = f.vstride;
  ScreenVertex first = to_screen(f, polygon);
  ScreenVertex prev = to_screen(f, polygon + n);
  for (unsigned i = 2; i < count; ++i) {
    ScreenVertex cur = to_screen(f, polygon + i * n);
    setup_triangle(f, ch, first, prev, cur, flat);
    prev = cur;
  }
}

// A triangle (its vertices by number): dropped when it lies outside one clip
// plane; a filled one that crosses none set up from the corners vertex
// processing made, and dropped there when culled; the others clipped.
__attribute__((always_inline)) static inline void triangle(const Pipeline::DrawState &f, SetupChunk &ch,
                                                           const size_t number[3], size_t provoking) {
  unsigned crossed = 0;
  if (!f.pretransformed) {
    const unsigned c0 = f.clip_codes[number[0]], c1 = f.clip_codes[number[1]], c2 = f.clip_codes[number[2]];
    if (c0 & c1 & c2) return;
    crossed = c0 | c1 | c2;
  }
  if (crossed || f.prim.fill != D3DFILL_SOLID) return clip_and_setup(f, ch, number, provoking, crossed);
  FixedCorners k;
  for (int i = 0; i < 3; ++i) {
    k.x[i] = f.fixed[2 * number[i]];
    k.y[i] = f.fixed[2 * number[i] + 1];
  }
  if (k.x[0] == kNotFinite || k.x[1] == kNotFinite || k.x[2] == kNotFinite || !front_corners(f, k)) return;
  const float *tri[3] = {&f.verts[number[0] * f.vstride], &f.verts[number[1] * f.vstride],
                         &f.verts[number[2] * f.vstride]};
  if (f.wraps) wrap_coordinates(f, ch, tri, 3);
  set_up(f, ch, screen_vertex(f, number[0], tri[0] + 4), screen_vertex(f, number[1], tri[1] + 4),
         screen_vertex(f, number[2], tri[2] + 4), k, &f.verts[provoking * f.vstride] + 4);
}

// The chunk's triangles of an indexed list, three indices each.
template <class Index>
static void assemble_indexed_list(const Pipeline::DrawState &f, SetupChunk &ch) {
  const DrawArgs &a = *f.args;
  const uint8_t *at =
      static_cast<const uint8_t *>(a.indices) + (size_t(a.start_vertex) + 3 * size_t(ch.first)) * sizeof(Index);
  const int64_t shift = int64_t(a.base_vertex) - f.vmin;  // as vertex_number counts
  for (UINT p = 0; p < ch.count; ++p, at += 3 * sizeof(Index)) {
    Index i[3];
    std::memcpy(i, at, sizeof i);
    const size_t v[3] = {size_t(shift + i[0]), size_t(shift + i[1]), size_t(shift + i[2])};
    triangle(f, ch, v, v[0]);
  }
}

// Assembles, clips, sets up and bins the chunk's primitives.
static void assemble(const Pipeline::DrawState &f, SetupChunk &ch) {
  const D3DPRIMITIVETYPE type = f.args->type;
  if (type == D3DPT_POINTLIST) return assemble_points(f, ch);
  if (type == D3DPT_LINELIST || type == D3DPT_LINESTRIP) return assemble_lines(f, ch);
  if (type == D3DPT_TRIANGLELIST && f.args->indices)
    return f.args->index32 ? assemble_indexed_list<uint32_t>(f, ch) : assemble_indexed_list<uint16_t>(f, ch);
  for (UINT p = ch.first; p < ch.first + ch.count; ++p) {
    size_t v[3], provoking;
    if (type == D3DPT_TRIANGLELIST) {
      v[0] = vertex_number(f, 3 * p), v[1] = vertex_number(f, 3 * p + 1), v[2] = vertex_number(f, 3 * p + 2);
      provoking = v[0];
    } else if (type == D3DPT_TRIANGLESTRIP) {  // odd triangles swap two vertices to keep the winding
      provoking = vertex_number(f, p);
      if (p & 1) v[0] = vertex_number(f, p + 1), v[1] = provoking, v[2] = vertex_number(f, p + 2);
      else v[0] = provoking, v[1] = vertex_number(f, p + 1), v[2] = vertex_number(f, p + 2);
    } else {
      v[0] = vertex_number(f, 0), v[1] = vertex_number(f, p + 1), v[2] = vertex_number(f, p + 2);
      provoking = v[1];
    }
    triangle(f, ch, v, provoking);
  }
}

static void assemble_task(void *context, unsigned job, unsigned) {
  auto &f = *static_cast<Pipeline::DrawState *>(context);
  assemble(f, f.chunks[job]);
}

// Sets up and bins the draw's primitives into f.chunks, and lists the tiles
// they touch in f.busy_tiles.
void bin_primitives(Pipeline::DrawState &f, Workers &workers) {
  f.tiles_x = (f.width + kTileSize - 1) / kTileSize;
  f.tiles_y = (f.height + kTileSize - 1) / kTileSize;
  const size_t tiles = size_t(f.tiles_x) * f.tiles_y;
  if (f.tile_busy.size() < tiles) f.tile_busy.resize(tiles, 0);
  // Draws are set up in chunks on the workers; each chunk bins its own
  // triangles, and the tiles take the chunks in order.
  const StageSplit split = split_stage(f.args->primitives, workers, kPrimitiveChunks);
  const unsigned chunks = split.jobs;
  if (f.chunks.size() < chunks) f.chunks.resize(chunks);
  f.chunk_count = chunks;
  for (unsigned i = 0; i < chunks; ++i) {
    SetupChunk &ch = f.chunks[i];
    ch.first = UINT(uint64_t(f.args->primitives) * i / chunks);
    ch.count = UINT(uint64_t(f.args->primitives) * (i + 1) / chunks) - ch.first;
    if (ch.bins.size() < tiles) ch.bins.resize(tiles);
    ch.tris.clear();
    ch.planes.clear();
    ch.busy.clear();
    ch.clip_a.resize(kMaxClipVertices * f.vstride);
    ch.clip_b.resize(kMaxClipVertices * f.vstride);
    if (f.wraps) ch.wrapped.resize(3 * f.vstride);
  }
  run_stage(workers, split, assemble_task, &f);
  f.busy_tiles.clear();
  for (unsigned i = 0; i < chunks; ++i)
    for (unsigned t : f.chunks[i].busy)
      if (!f.tile_busy[t]) {
        f.tile_busy[t] = 1;
        f.busy_tiles.push_back(t);
      }
}

}  // namespace mg::d3d9
