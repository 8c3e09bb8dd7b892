#include "read_footprint.h"

namespace mg::d3d9 {

bool holds_image(const BaseTexture *t, const Image &image) {
  if (!t) return false;
  for (unsigned face = 0; face < t->face_count(); ++face)
    for (unsigned l = 0; l < t->level_count(); ++l)
      if (&t->level(l, face) == &image) return true;
  return false;
}

bool draw_reads(const Pipeline::DrawState &f, const Image &image) {
  for (unsigned s = 0; s < kSamplers; ++s)
    if (holds_image(f.samplers.texture[s], image) || holds_image(f.vertex_samplers.texture[s], image)) return true;
  return false;
}

// Where a read of a sampler takes its (u, v) from: a pixel program input, unchanged.
struct Coordinate {
  uint16_t u_plane, v_plane;  // planes of the two components among the triangle's
};
constexpr unsigned kMaxCoordinates = 16;

static bool plane_of(const Pipeline::DrawState &f, unsigned slot, unsigned component, uint16_t *plane) {
  for (unsigned i = 0; i < f.interpolated_count; ++i)
    if (f.interpolated[i].slot == slot && f.interpolated[i].component == component) {
      *plane = f.interpolated[i].plane;
      return true;
    }
  return false;
}

// The coordinates of every read of sampler s; false when some read computes
// or projects its coordinate, so that the plane of an input does not give it.
static bool sample_coordinates(const Pipeline::DrawState &f, unsigned s, Coordinate *out, unsigned *count) {
  using shader::Opcode;
  const shader::Program &p = f.ps->program();
  if (p.kind != shader::Kind::pixel || p.major < 2) return false;
  unsigned n = 0;
  for (const shader::Instruction &ins : p.code) {
    if (ins.op != Opcode::texld && ins.op != Opcode::texldl && ins.op != Opcode::texldd) continue;
    if (ins.src[1].file != shader::RegFile::sampler || ins.src[1].index != s) continue;
    if (ins.op == Opcode::texld && (ins.control & shader::kTexldProject)) return false;
    const shader::Src &c = ins.src[0];
    if (c.file != shader::RegFile::input || c.relative || c.mod != shader::SrcMod::none || n == kMaxCoordinates)
      return false;
    if (!plane_of(f, c.index, c.swizzle & 3, &out[n].u_plane) || !plane_of(f, c.index, c.swizzle >> 2 & 3, &out[n].v_plane))
      return false;
    ++n;
  }
  *count = n;
  return true;
}

// Texels a coordinate range may read along one axis of `size` texels: the
// linear filter's two around u * size - 0.5, widened by a margin for the
// rounding of the raster's own sums; clamped where the address mode clamps.
// False when a wrapping or mirroring address may take the read elsewhere.
static bool texel_span(double lo, double hi, unsigned size, DWORD address, int *t0, int *t1) {
  constexpr int kMargin = 2;
  const double limit = double(size) + 2 * kMargin;
  lo = std::clamp(std::floor(lo * size - 0.5), -limit, limit) - kMargin;
  hi = std::clamp(std::floor(hi * size - 0.5), -limit, limit) + 1 + kMargin;
  *t0 = int(lo), *t1 = int(hi);
  if (address == D3DTADDRESS_CLAMP) {
    // A range wholly past an edge reads the edge's texels.
    *t0 = std::clamp(*t0, 0, int(size) - 1), *t1 = std::clamp(*t1, 0, int(size) - 1);
    return true;
  }
  if (address == D3DTADDRESS_BORDER) {  // past the edges it reads the border colour alone
    *t0 = std::max(*t0, 0), *t1 = std::min(*t1, int(size) - 1);
    return true;
  }
  return *t0 >= 0 && *t1 < int(size);
}

static bool narrow_filter(DWORD filter) {
  return filter == D3DTEXF_NONE || filter == D3DTEXF_POINT || filter == D3DTEXF_LINEAR;
}

// A triangle's coordinates over the tile's part of its box, in whole 4 x 2
// blocks (the raster shades every lane of a block it touches). Its values are
// plane / (1/w plane), a ratio of two linear functions, so their extremes over
// the rectangle lie at its corners, where 1/w is positive.
static bool triangle_footprint(const SetupTriangle &t, const float *p, const Coordinate *c, unsigned n, int tx, int ty,
                               const Image &image, const DWORD *state, TexelRect *r) {
  if (t.kind != SetupTriangle::triangle) return false;
  const int x0 = std::max(tx, t.minx & ~3), x1 = std::min(tx + kTileSize - 1, (t.maxx & ~3) + 3);
  const int y0 = std::max(ty, t.miny & ~1), y1 = std::min(ty + kTileSize - 1, (t.maxy & ~1) + 1);
  if (x0 > x1 || y0 > y1) return true;
  double dx[4], dy[4], inv_w[4];
  for (int corner = 0; corner < 4; ++corner) {
    dx[corner] = (corner & 1 ? x1 : x0) - double(t.x0), dy[corner] = (corner >> 1 ? y1 : y0) - double(t.y0);
    const double w = p[3] + p[4] * dx[corner] + p[5] * dy[corner];
    if (!(w > 0)) return false;
    inv_w[corner] = 1.0 / w;
  }
  for (unsigned i = 0; i < n; ++i) {
    double u_lo = INFINITY, u_hi = -INFINITY, v_lo = INFINITY, v_hi = -INFINITY;
    const float *pu = p + c[i].u_plane, *pv = p + c[i].v_plane;
    for (int corner = 0; corner < 4; ++corner) {
      const double u = (pu[0] + pu[1] * dx[corner] + pu[2] * dy[corner]) * inv_w[corner];
      const double v = (pv[0] + pv[1] * dx[corner] + pv[2] * dy[corner]) * inv_w[corner];
      if (!std::isfinite(u) || !std::isfinite(v)) return false;
      u_lo = std::min(u_lo, u), u_hi = std::max(u_hi, u);
      v_lo = std::min(v_lo, v), v_hi = std::max(v_hi, v);
    }
    TexelRect texels;
    if (!texel_span(u_lo, u_hi, image.width, state[D3DSAMP_ADDRESSU], &texels.x0, &texels.x1) ||
        !texel_span(v_lo, v_hi, image.height, state[D3DSAMP_ADDRESSV], &texels.y0, &texels.y1))
      return false;
    r->add(texels);
  }
  return true;
}

bool read_footprint(const Pipeline::DrawState &f, const Image &image, unsigned tile, TexelRect *r) {
  if (!f.ps || f.wraps || image.slices != 1 || image.width == 0 || image.height == 0) return false;
  for (unsigned s = 0; s < kSamplers; ++s)
    if (holds_image(f.vertex_samplers.texture[s], image)) return false;
  const int tx = int(tile % f.tiles_x) * kTileSize, ty = int(tile / f.tiles_x) * kTileSize;
  for (unsigned s = 0; s < kSamplers; ++s) {
    const BaseTexture *t = f.samplers.texture[s];
    if (!holds_image(t, image)) continue;
    const DWORD *state = f.samplers.state[s];
    if (t->face_count() != 1 || !narrow_filter(state[D3DSAMP_MAGFILTER]) || !narrow_filter(state[D3DSAMP_MINFILTER]))
      return false;
    Coordinate c[kMaxCoordinates];
    unsigned n = 0;
    if (!sample_coordinates(f, s, c, &n)) return false;
    for (unsigned k = 0; n && k < f.chunk_count; ++k) {
      const SetupChunk &ch = f.chunks[k];
      if (tile >= ch.bins.size()) continue;
      for (uint32_t index : ch.bins[tile])
        if (!triangle_footprint(ch.tris[index], &ch.planes[ch.tris[index].planes], c, n, tx, ty, image, state, r))
          return false;
    }
  }
  return true;
}

}  // namespace mg::d3d9
