// Lines: assembly of lists and strips, clipping in clip space, setup and the
// pixels a line lights, and triangles drawn as their edges (D3DFILL_WIREFRAME).
//
// A line lights the pixels whose diamond (|x - px| + |y - py| < 1/2 around the
// pixel centre) it leaves, as GDI's lines do: the pixel where it starts is lit
// when the line runs out of its diamond, the one where it ends is not, so the
// lines of a strip meet without lighting a pixel twice. Under D3DRS_LASTPIXEL
// (the default) each line of a list, and the last line of a strip, lights its
// end pixel too: the one in the column (or row) of its end. A line that runs
// mostly along x lights one pixel per column, the one whose centre lies
// within half a pixel of the line at the column's centre (ties to the pixel
// above); mostly along y, one per row (ties to the left). Its values are
// interpolated along its major axis, in perspective.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "draw_state.h"

namespace mg::d3d9 {

namespace {

// A line's ends along its major axis (a, b) and minor axis (an, bn), in pixels.
struct LineAxes {
  double a, b, an, bn;
  explicit LineAxes(const SetupTriangle &t) {
    const bool along_x = t.kind == SetupTriangle::line_x;
    a = (along_x ? t.x[0] : t.y[0]) / double(kSubpixel);
    b = (along_x ? t.x[1] : t.y[1]) / double(kSubpixel);
    an = (along_x ? t.y[0] : t.x[0]) / double(kSubpixel);
    bn = (along_x ? t.y[1] : t.x[1]) / double(kSubpixel);
  }
  // The minor coordinate of the line at major coordinate c.
  double minor_at(double c) const { return an + (c - a) * ((bn - an) / (b - a)); }
  // The pixel (along the minor axis) whose diamond the line crosses at major position c.
  static int pixel(double minor) { return int(std::ceil(minor - 0.5)); }
  // Whether the line leaves the diamond of the pixel at major position c:
  // the point where it does lies after its start and not after its end.
  bool lights(int c) const {
    const double dir = b > a ? 1.0 : -1.0;
    const double m = (bn - an) / std::fabs(b - a);  // minor change per pixel travelled
    const double at = minor_at(c);
    const double d = at - pixel(at);  // within (-1/2, 1/2]
    const double inf = std::numeric_limits<double>::infinity();
    const double out = std::min(1 + m > 0 ? (0.5 - d) / (1 + m) : inf, 1 - m > 0 ? (0.5 + d) / (1 - m) : inf);
    const double exit = c + dir * out;
    return (exit - a) * dir > 0 && (b - exit) * dir >= 0;
  }
};

}  // namespace

// Sets up and bins one line between two screen vertices.
static void setup_line(const Pipeline::DrawState &f, SetupChunk &ch, const ScreenVertex &a, const ScreenVertex &b,
                       const float *flat, bool end_pixel = false) {
  if (!finite_vertex(a) || !finite_vertex(b)) return;
  SetupTriangle t;
  t.x[0] = to_fixed(a.x), t.y[0] = to_fixed(a.y), t.x[1] = to_fixed(b.x), t.y[1] = to_fixed(b.y);
  t.x[2] = t.y[2] = 0;
  const int64_t dx = int64_t(t.x[1]) - t.x[0], dy = int64_t(t.y[1]) - t.y[0];
  if (dx == 0 && dy == 0) return;
  const bool along_x = std::llabs(dx) >= std::llabs(dy);
  t.kind = along_x ? SetupTriangle::line_x : SetupTriangle::line_y;
  const LineAxes L(t);
  // The first and last pixels lit along the major axis: only those near the
  // ends can fail to be.
  const int lo = int(std::floor(std::min(L.a, L.b))) - 1, hi = int(std::ceil(std::max(L.a, L.b))) + 1;
  int first = lo, last = hi;
  while (first <= hi && !L.lights(first)) ++first;
  while (last >= first && !L.lights(last)) --last;
  if (end_pixel) {
    const int end = LineAxes::pixel(L.b);
    if (first > last) first = last = end;
    else if (L.b > L.a) last = std::max(last, end);
    else first = std::min(first, end);
  }
  if (first > last) return;
  const int major_lo = along_x ? f.sx0 : f.sy0, major_hi = (along_x ? f.sx1 : f.sy1) - 1;
  const int minor_lo = along_x ? f.sy0 : f.sx0, minor_hi = (along_x ? f.sy1 : f.sx1) - 1;
  first = std::max(first, major_lo);
  last = std::min(last, major_hi);
  if (first > last) return;
  const int p0 = LineAxes::pixel(L.minor_at(first)), p1 = LineAxes::pixel(L.minor_at(last));
  const int minor0 = std::max(std::min(p0, p1), minor_lo), minor1 = std::min(std::max(p0, p1), minor_hi);
  if (minor0 > minor1) return;
  if (along_x) t.minx = first, t.maxx = last, t.miny = minor0, t.maxy = minor1;
  else t.miny = first, t.maxy = last, t.minx = minor0, t.maxx = minor1;
  for (int e = 0; e < 3; ++e) t.dx[e] = t.dy[e] = t.bias[e] = 0;
  t.front = true;

  // Planes along the major axis from the first end: value = c + A (px - x0) + B (py - y0).
  t.x0 = float(t.x[0] / double(kSubpixel));
  t.y0 = float(t.y[0] / double(kSubpixel));
  const float inv_len = float(1.0 / (L.b - L.a));
  t.planes = uint32_t(ch.planes.size());
  ch.planes.resize(ch.planes.size() + 3 * (2 + 4 * f.nvar));
  float *p = &ch.planes[t.planes];
  auto plane = [&](float v0, float v1) {
    p[0] = v0;
    p[1] = along_x ? (v1 - v0) * inv_len : 0.0f;
    p[2] = along_x ? 0.0f : (v1 - v0) * inv_len;
    p += 3;
  };
  plane(a.z, b.z);
  plane(a.invw, b.invw);
  for (unsigned k = 0; k < f.nvar; ++k)
    for (int c = 0; c < 4; ++c) {
      if (f.var[k].flat) plane(flat[4 * k + c] * a.invw, flat[4 * k + c] * b.invw);
      else plane(a.var[4 * k + c] * a.invw, b.var[4 * k + c] * b.invw);
    }
  const uint32_t index = uint32_t(ch.tris.size());
  ch.tris.push_back(t);
  // The tiles along the line: for each tile-wide stretch of the major axis,
  // those between the pixels lit at its ends.
  auto bin = [&](int tx, int ty) {
    auto &b = ch.bins[size_t(ty) * f.tiles_x + tx];
    if (b.empty()) ch.busy.push_back(unsigned(ty) * f.tiles_x + unsigned(tx));
    b.push_back(index);
  };
  for (int s = first / kTileSize; s <= last / kTileSize; ++s) {
    const int c0 = std::max(first, s * kTileSize), c1 = std::min(last, s * kTileSize + kTileSize - 1);
    const int q0 = std::clamp(LineAxes::pixel(L.minor_at(c0)), minor0, minor1);
    const int q1 = std::clamp(LineAxes::pixel(L.minor_at(c1)), minor0, minor1);
    for (int m = std::min(q0, q1) / kTileSize; m <= std::max(q0, q1) / kTileSize; ++m) {
      if (along_x) bin(s, m);
      else bin(m, s);
    }
  }
}

void raster_line(const Pipeline::DrawState &f, const SetupTriangle &t, const float *planes, int tx, int ty, Scratch &sc) {
  const bool along_x = t.kind == SetupTriangle::line_x;
  const LineAxes L(t);
  const int c0 = std::max(along_x ? t.minx : t.miny, along_x ? tx : ty);
  const int c1 = std::min(along_x ? t.maxx : t.maxy, (along_x ? tx : ty) + kTileSize - 1);
  const int m0 = std::max(along_x ? t.miny : t.minx, along_x ? ty : tx);
  const int m1 = std::min(along_x ? t.maxy : t.maxx, (along_x ? ty : tx) + kTileSize - 1);
  // The pixels come in order along the line, so a block once left is not
  // met again: each is shaded when the line moves on.
  int bx = -1, by = -1;
  unsigned mask = 0;
  for (int c = c0; c <= c1; ++c) {
    const int m = LineAxes::pixel(L.minor_at(c));
    if (m < m0 || m > m1) continue;
    const int px = along_x ? c : m, py = along_x ? m : c;
    const int x = px & ~3, y = py & ~1;
    if (x != bx || y != by) {
      if (mask) shade_pixels(f, t, planes, bx, by, mask, sc);
      bx = x, by = y, mask = 0;
    }
    // Lanes run 2x2 quad by quad: (0,0) (1,0) (0,1) (1,1), then the quad to the right.
    mask |= 1u << ((px & 2) * 2 + (py & 1) * 2 + (px & 1));
  }
  if (mask) shade_pixels(f, t, planes, bx, by, mask, sc);
}

// Clips a line in clip space against the view volume, the guard band and the
// user's planes, and sets it up; `end_pixel` lights the pixel of its end when
// that end is kept.
static void clip_line(const Pipeline::DrawState &f, SetupChunk &ch, const float *v0, const float *v1,
                      bool end_pixel) {
  const float *flat = v0 + 4;
  if (f.wraps) {
    const float *ends[2] = {v0, v1};
    wrap_coordinates(f, ch, ends, 2);
    v0 = ends[0], v1 = ends[1];
  }
  if (f.pretransformed) {
    setup_line(f, ch, to_screen(f, v0), to_screen(f, v1), flat, end_pixel);
    return;
  }
  const unsigned c0 = clip_code(f, v0), c1 = clip_code(f, v1);
  if (c0 & c1) return;
  if (!(c0 | c1)) {
    setup_line(f, ch, to_screen(f, v0), to_screen(f, v1), flat, end_pixel);
    return;
  }
  float t0 = 0.0f, t1 = 1.0f;
  for (unsigned bits = c0 | c1; bits; bits &= bits - 1) {
    const unsigned p = unsigned(__builtin_ctz(bits));
    const float d0 = clip_distance(f, v0, p), d1 = clip_distance(f, v1, p);
    const float t = d0 / (d0 - d1);
    if (!(d0 >= 0.0f)) t0 = std::max(t0, t);
    else t1 = std::min(t1, t);
  }
  if (!(t0 < t1)) return;
  const unsigned n = f.vstride;
  float *a = ch.clip_a.data(), *b = a + n;
  for (unsigned c = 0; c < n; ++c) {
    a[c] = v0[c] + (v1[c] - v0[c]) * t0;
    b[c] = v0[c] + (v1[c] - v0[c]) * t1;
  }
  setup_line(f, ch, to_screen(f, a), to_screen(f, b), flat, end_pixel && t1 == 1.0f);
}

void assemble_lines(const Pipeline::DrawState &f, SetupChunk &ch) {
  const bool list = f.args->type == D3DPT_LINELIST;
  // The lines of a strip meet at pixels their successors light: only its last
  // line ends on a pixel no other line lights.
  for (UINT p = ch.first; p < ch.first + ch.count; ++p) {
    const bool end_pixel = f.prim.last_pixel && (list || p + 1 == f.args->primitives);
    if (list) clip_line(f, ch, vertex_at(f, 2 * p), vertex_at(f, 2 * p + 1), end_pixel);
    else clip_line(f, ch, vertex_at(f, p), vertex_at(f, p + 1), end_pixel);
  }
}

void outline_polygon(const Pipeline::DrawState &f, SetupChunk &ch, const float *polygon, unsigned count,
                     const float *const tri[3], const float *flat) {
  const unsigned n = f.vstride;
  // The winding on screen by the polygon's area (y grows downwards: positive is clockwise).
  ScreenVertex v[kMaxClipVertices];
  double area = 0;
  for (unsigned i = 0; i < count; ++i) v[i] = to_screen(f, polygon + i * n);
  for (unsigned i = 0; i < count; ++i) {
    const ScreenVertex &p = v[i], &q = v[(i + 1) % count];
    area += double(p.x) * q.y - double(q.x) * p.y;
  }
  if (!(area != 0) || culled(f, area > 0)) return;
  if (f.prim.fill == D3DFILL_POINT) {
    for (int i = 0; i < 3; ++i) setup_point(f, ch, tri[i]);
    return;
  }
  for (unsigned i = 0; i < count; ++i) setup_line(f, ch, v[i], v[(i + 1) % count], flat);
}

}  // namespace mg::d3d9
