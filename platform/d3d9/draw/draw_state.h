// What the draw's stages share: the constants of setup and rasterisation, the
// records derived from the device state (vertex fetch, linkage, constants, the
// output-merge record, the target) and the draw's own triangles and bins, and
// the stages that fill them, in the order a draw runs them:
//   validate_draw, draw_vertex_range      the draw's arguments (validate.cpp)
//   link_programs                         fetch and varyings (link.cpp)
//   derive_*_constants, derive_samplers   constant files (constants.cpp)
//   derive_merge_state                    target, viewport, merging (merge_state.cpp)
//   vertex processing                     (pipeline.cpp, where the programs run)
//   bin_primitives                        assembly, clipping, setup, binning (bin.cpp)
//   rasterisation and output merging      (pipeline.cpp, where the programs run),
//                                         later, when the pipeline flushes its batch
// Private to the pipeline; pipeline.h is the door.
#ifndef MESHGLOW_D3D9_DRAW_STATE_H
#define MESHGLOW_D3D9_DRAW_STATE_H

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "../pipeline.h"
#include "../sampler.h"

namespace mg::d3d9 {

using shader::kLanes;
using shader::Lanes;

constexpr int kSubpixelBits = 8;
constexpr float kSubpixel = float(1 << kSubpixelBits);
constexpr float kGuardBand = 8.0f;  // x and y are clipped at 8 times the viewport's half size
constexpr int kTileSize = 32;
constexpr unsigned kMaxSlots = 16;
constexpr unsigned kMaxClipVertices = 16;
// The planes a primitive is clipped by: 0 <= z, z <= w, the guard band's
// four, then the user's (D3DRS_CLIPPLANEENABLE).
constexpr unsigned kClipTests = 6 + kClipPlanes;

// Where a program input comes from in the vertex.
struct Fetch {
  unsigned slot = 0;
  unsigned stream = 0;
  BYTE type = D3DDECLTYPE_UNUSED;
  int offset = -1;  // -1: absent, reads (0, 0, 0, 1)
  LaneReader read = nullptr;  // the reader of the type
};

// A shader model 1 pixel program reads c0..c7 and its own registers up to c31.
constexpr unsigned kStagedConstants = 32;

// How a pixel reaches a target: stored as it is, or merged by a blend (or a
// partial write mask, or an sRGB conversion) that has its own code, or by any
// other (general).
enum class Blend : uint8_t { off, general, src_alpha_one, src_alpha_inv_src_alpha, one_one };

struct Merge {
  bool z_test = false, z_write = false, early_z = false;
  DWORD z_func = D3DCMP_LESSEQUAL;
  bool alpha_test = false;
  DWORD alpha_func = D3DCMP_ALWAYS;
  int alpha_ref = 0;
  bool blend = false;
  DWORD src = D3DBLEND_ONE, dst = D3DBLEND_ZERO, op = D3DBLENDOP_ADD;
  DWORD src_a = D3DBLEND_ONE, dst_a = D3DBLEND_ZERO, op_a = D3DBLENDOP_ADD;
  float factor[4] = {1, 1, 1, 1};
  // Depth bias: D3DRS_DEPTHBIAS plus D3DRS_SLOPESCALEDEPTHBIAS times the
  // triangle's largest depth slope, added to its interpolated depth.
  bool depth_biased = false;
  float depth_bias = 0, slope_scale = 0;
  // Stencil: [0] for clockwise triangles (and all when one-sided), [1] counter-clockwise.
  bool stencil = false, two_sided = false;
  DWORD s_func[2] = {D3DCMP_ALWAYS, D3DCMP_ALWAYS};
  DWORD s_fail[2] = {}, s_zfail[2] = {}, s_pass[2] = {};
  uint8_t s_ref = 0, s_mask = 0xFF, s_write = 0xFF;
};

// The offset of a triangle's depth whose plane steps by dz_dx and dz_dy a pixel:
// bias + slope scale * max(|dz/dx|, |dz/dy|).
inline float depth_offset(const Merge &m, float dz_dx, float dz_dy) {
  return m.depth_bias + m.slope_scale * std::max(std::fabs(dz_dx), std::fabs(dz_dy));
}

// A bound colour target and the pixel program output written to it: oC#
// goes to target #, each with its own write mask (COLORWRITEENABLE,
// COLORWRITEENABLE1..3) under the one blending state. A target whose output
// the program does not write is left alone, so fixed function writes target 0 only.
struct ColorTarget {
  uint32_t *color = nullptr;
  unsigned slot = 0;       // the pixel program's output slot
  DWORD write_mask = 0xF;  // D3DCOLORWRITEENABLE_* bits
  bool alpha = true;       // the format keeps alpha (else it reads and writes 1)
  Blend blend = Blend::off;
  bool srgb = false;       // D3DRS_SRGBWRITEENABLE on a format that converts
};

// Fog blends the pixel program's colour toward the fog colour by a factor f
// (1: the pixel's own colour, 0: the fog colour), interpolated from the
// vertices or computed at each pixel from its depth (table fog). Pixel
// programs of model 3 do their own fog.
constexpr unsigned kFogSlot = kMaxSlots - 1;  // the pixel input that carries the vertex fog factor

struct Fog {
  enum Source : uint8_t { off, vertex, table } source = off;
  DWORD table_mode = D3DFOG_NONE;
  DWORD vertex_mode = D3DFOG_NONE;  // D3DFOG_NONE: the vertex output is the factor itself
  uint8_t component = 0;            // of the vertex factor in kFogSlot
  bool w_based = false;             // table fog by eye depth w rather than z
  float start = 0, end = 1, density = 1;
  float color[3] = {};
};

// The factor for a distance, by the fog formulas: linear (end - d) / (end - start),
// exp e^-(d density), exp2 e^-((d density)^2); within [0, 1].
inline float fog_factor(const Fog &g, DWORD mode, float d) {
  float f = 1.0f;
  switch (mode) {
    case D3DFOG_LINEAR: f = g.end != g.start ? (g.end - d) / (g.end - g.start) : (d < g.end ? 1.0f : 0.0f); break;
    case D3DFOG_EXP: f = std::exp(-d * g.density); break;
    case D3DFOG_EXP2: f = std::exp(-(d * g.density) * (d * g.density)); break;
    default: f = d; break;  // the factor itself
  }
  return f >= 0.0f ? std::min(f, 1.0f) : 0.0f;  // NaN too gives 0
}

// One varying component the pixel program reads: its plane among the
// triangle's and the input it goes to.
struct Interpolated {
  uint16_t plane = 0;  // offset of (c, A, B) from the triangle's first plane
  uint8_t slot = 0, component = 0;
};

struct Scratch {
  Lanes in[kMaxSlots];
  Lanes out[kMaxSlots];
};


// Triangle after setup. Edge functions in fixed point with 8 sub-pixel bits:
// E(p) = dx * (p.y - y) - dy * (p.x - x), inside where E + bias >= 0.
// A line keeps its ends in x[0..1], y[0..1] (fixed point) and the pixels it
// lights in [minx, maxx] along x or [miny, maxy] along y (lines.cpp).
struct SetupTriangle {
  enum Kind : uint8_t { triangle, line_x, line_y } kind = triangle;  // line_x: a line that runs mostly along x
  int32_t x[3], y[3];
  int32_t dx[3], dy[3];
  int32_t bias[3];
  int minx, miny, maxx, maxy;  // pixels, inclusive, inside the scissor
  float x0, y0;                // reference point of the planes, in pixels
  uint32_t planes;             // index of the first plane: z, 1/w, then varyings * 4
  bool front;
};

// A growing array of floats whose resize leaves what it adds unset and
// allocates only to grow: setup adds each record's planes and writes them all.
class PlaneArray {
 public:
  size_t size() const { return size_; }
  float *data() { return data_.get(); }
  const float *data() const { return data_.get(); }
  float &operator[](size_t i) { return data_[i]; }
  const float &operator[](size_t i) const { return data_[i]; }
  void clear() { size_ = 0; }
  void resize(size_t n) {
    if (n > capacity_) grow(n);
    size_ = n;
  }

 private:
  void grow(size_t n) {
    const size_t capacity = std::max(n, 2 * capacity_);
    std::unique_ptr<float[]> more(new float[capacity]);
    if (size_) std::memcpy(more.get(), data_.get(), size_ * sizeof(float));
    data_ = std::move(more);
    capacity_ = capacity;
  }
  std::unique_ptr<float[]> data_;
  size_t size_ = 0, capacity_ = 0;
};

// The set-up triangles of a run of primitives and their bins.
struct SetupChunk {
  UINT first = 0, count = 0;  // primitives
  std::vector<SetupTriangle> tris;
  PlaneArray planes;
  std::vector<std::vector<uint32_t>> bins;  // per tile, indices into tris
  std::vector<unsigned> busy;               // tiles with a non-empty bin
  std::vector<float> clip_a, clip_b;        // clipping scratch
  std::vector<float> wrapped;               // a triangle's vertices with wrapped coordinates
};

// What points, lines and D3DRS_FILLMODE read of the render states.
struct PrimitiveState {
  DWORD fill = D3DFILL_SOLID;
  float point_size = 1, point_min = 1, point_max = 64;  // the state's size and its bounds
  bool sprite = false;                                   // D3DRS_POINTSPRITEENABLE
  bool last_pixel = true;                                // D3DRS_LASTPIXEL: a line lights its end pixel
};

// What the stages of a draw share. The first part is derived from the device
// state when the state it reads has changed (StateChange), so a run of draws
// under one state pays for it once; the rest belongs to the draw at hand.
struct Pipeline::DrawState {
  const DeviceState *s = nullptr;
  // Set by a worker whose program stopped at the executor's step budget; the
  // draw says so once, after its workers are done.
  mutable std::atomic<bool> out_of_steps{false};
  // Programs and vertex layout
  VertexInput input;
  const shader::Executable *vs = nullptr;
  Fetch fetch[kMaxSlots];
  unsigned fetch_count = 0;
  unsigned vs_inputs = 0, vs_outputs = 0;
  int position_slot = -1;  // -1: the vertex program writes no position, nothing is drawn
  bool pretransformed = false;
  shader::ConstantFiles vs_constants;
  float ff_vs[kVertexConstants][4] = {};
  BlendPaletteSource ff_palette;  // what ff_vs's blend palette was made of
  // Linkage
  Varying var[kMaxVaryings];
  unsigned nvar = 0;
  bool wraps = false;  // some varying wraps (Varying::wrap)
  Interpolated interpolated[4 * kMaxVaryings];  // the components the pixel program reads
  unsigned interpolated_count = 0;
  unsigned vstride = 0;  // floats per processed vertex
  int vpos_slot = -1, face_slot = -1;
  // A point's size: the vertex program's PSIZE output, kept after the
  // varyings at psize_at of each processed vertex; -1: D3DRS_POINTSIZE.
  int psize_slot = -1;
  unsigned psize_component = 0, psize_at = 0;
  // Pixel stage
  const shader::Executable *ps = nullptr;
  unsigned ps_inputs = 0, ps_outputs = 0;
  int color_out = -1, depth_out = -1;
  shader::ConstantFiles ps_constants;
  float ff_ps[kPixelConstants][4] = {};
  float ps_staged[kStagedConstants][4] = {};  // a model 1 program's c0..c7 and the stages' flags, per draw
  // A pixel shader's constants as they are at this draw: rasterisation comes later.
  float ps_f[kPsConstF][4] = {};
  int32_t ps_i[kConstI][4] = {};
  int32_t ps_b[kConstB] = {};
  Fog fog;
  bool depth_biased = false;  // this draw's primitives take the merge record's depth bias
  bool count_samples = false;                 // an occlusion query is being built
  std::atomic<uint64_t> *samples = nullptr;   // pixels that passed every test while counting
  SamplerSet samplers;
  SamplerSet vertex_samplers;  // D3DVERTEXTEXTURESAMPLER0..3 as the vertex program's s0..s3
  Merge merge;
  // Targets, all of one size
  ColorTarget targets[kRenderTargets];
  unsigned target_count = 0;
  UINT width = 0, height = 0;
  float *depth = nullptr;  // with depth testing or stencil
  uint8_t *stencil = nullptr;  // with stencil
  UINT depth_width = 0, depth_height = 0;
  int sx0 = 0, sy0 = 0, sx1 = 0, sy1 = 0;  // scissor, exclusive max
  PrimitiveState prim;
  // The user's clip planes in clip space, as bits of clip_distance's planes.
  float user_planes[kClipPlanes][4] = {};
  unsigned user_plane_bits = 0;
  float vp_x = 0, vp_y = 0, vp_w = 0, vp_h = 0, vp_minz = 0, vp_maxz = 1;

  // This draw's vertices
  unsigned first_vertex = 0, vertex_count = 0;
  // The numbers (from first_vertex, ascending) of the vertices an indexed draw
  // names, when some of its range goes unnamed: only those are processed.
  bool every_vertex = true;
  std::vector<uint32_t> named;
  std::vector<uint8_t> is_named;  // scratch, by number
  std::vector<float> verts;  // vertex_count * vstride
  // Per processed vertex, made with it so that the triangles that share it do
  // not make them again: its clip code and its x, y, z, 1/w on screen.
  std::vector<uint32_t> clip_codes;
  std::vector<float> screen;
  // ... and x, y in fixed point (to_fixed), or kNotFinite in x when some of
  // x, y, z, 1/w is not finite, so that a triangle's winding is found, and a
  // culled one dropped, before any of it is read.
  std::vector<int32_t> fixed;
  unsigned vertex_chunk = 0;  // vertices per job of vertex processing
  // Triangles and bins, by chunk of primitives (set up in parallel, drawn in order)
  const DrawArgs *args = nullptr;
  int64_t vmin = 0;
  unsigned tiles_x = 0, tiles_y = 0;
  std::vector<SetupChunk> chunks;
  unsigned chunk_count = 0;
  std::vector<uint8_t> tile_busy;
  std::vector<unsigned> busy_tiles;
  Scratch *scratch = nullptr;  // one per worker, shared by the records
};

// The draw's i-th index (from its first), 16 or 32 bits.
inline uint32_t draw_index(const DrawArgs &a, UINT i) {
  const uint8_t *at = static_cast<const uint8_t *>(a.indices) + size_t(a.start_vertex + i) * (a.index32 ? 4 : 2);
  if (a.index32) {
    uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
  }
  uint16_t v16;
  std::memcpy(&v16, at, 2);
  return v16;
}

// Which of the processed vertices the draw's i-th vertex is.
inline size_t vertex_number(const Pipeline::DrawState &f, UINT i) {
  const DrawArgs &a = *f.args;
  if (!a.indices) return i;
  return size_t(int64_t(a.base_vertex) + draw_index(a, i) - f.vmin);
}

// The draw's i-th vertex after vertex processing.
inline const float *vertex_at(const Pipeline::DrawState &f, UINT i) { return &f.verts[vertex_number(f, i) * f.vstride]; }

// A processed vertex on screen: pixels, depth, 1/w, and its varyings (the
// floats after the position).
struct ScreenVertex {
  float x, y, z, invw;
  const float *var;
};

template <bool Pretransformed>
inline ScreenVertex to_screen_as(const Pipeline::DrawState &f, const float *v) {
  ScreenVertex s;
  s.var = v + 4;
  if (Pretransformed) {
    s.x = v[0], s.y = v[1], s.z = v[2];
    s.invw = v[3] != 0.0f ? v[3] : 1.0f;
    return s;
  }
  s.invw = 1.0f / v[3];
  s.x = f.vp_x + (v[0] * s.invw + 1.0f) * 0.5f * f.vp_w;
  s.y = f.vp_y + (1.0f - v[1] * s.invw) * 0.5f * f.vp_h;
  s.z = f.vp_minz + v[2] * s.invw * (f.vp_maxz - f.vp_minz);
  return s;
}

inline ScreenVertex to_screen(const Pipeline::DrawState &f, const float *v) {
  return f.pretransformed ? to_screen_as<true>(f, v) : to_screen_as<false>(f, v);
}

// A processed vertex on screen as vertex processing left it (by number), its varyings at `var`.
inline ScreenVertex screen_vertex(const Pipeline::DrawState &f, size_t number, const float *var) {
  const float *p = &f.screen[4 * number];
  return {p[0], p[1], p[2], p[3], var};
}

inline bool finite_vertex(const ScreenVertex &v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.invw);
}

// A screen position in fixed point, bounded so that the edge functions'
// products stay well inside 64 bits.
inline int32_t to_fixed(float v) {
  const float t = std::clamp(v * kSubpixel, -float(1 << 26), float(1 << 26));
#if defined(__x86_64__)
  return _mm_cvtss_si32(_mm_set_ss(t));  // lrint's rounding, without the call
#else
  return int32_t(std::lrint(t));
#endif
}

// Not made by to_fixed, which stays within 2^26.
constexpr int32_t kNotFinite = INT32_MIN;

// The signed distance of a clip-space vertex from clip plane p; inside where >= 0.
inline float clip_distance(const Pipeline::DrawState &f, const float *v, unsigned p) {
  switch (p) {
    case 0: return v[2];
    case 1: return v[3] - v[2];
    case 2: return v[0] + kGuardBand * v[3];
    case 3: return kGuardBand * v[3] - v[0];
    case 4: return v[1] + kGuardBand * v[3];
    case 5: return kGuardBand * v[3] - v[1];
    default: {
      const float *q = f.user_planes[p - 6];
      return q[0] * v[0] + q[1] * v[1] + q[2] * v[2] + q[3] * v[3];
    }
  }
}

// The planes a vertex is outside of, as bits; NaN counts as outside.
inline unsigned clip_code(const Pipeline::DrawState &f, const float *v) {
  unsigned code = 0;
  for (unsigned p = 0; p < 6; ++p)
    if (!(clip_distance(f, v, p) >= 0.0f)) code |= 1u << p;
  for (unsigned bits = f.user_plane_bits; bits; bits &= bits - 1) {
    const unsigned p = unsigned(__builtin_ctz(bits));
    if (!(clip_distance(f, v, p) >= 0.0f)) code |= 1u << p;
  }
  return code;
}

// Four lanes of a register's part, for the stages that handle all lanes at
// once (the same operations as the scalar forms, lane by lane): a width that
// every x86-64 computes in one register, compares included.
typedef float LaneQuad __attribute__((vector_size(16), __may_alias__));
typedef int32_t LaneQuadInts __attribute__((vector_size(16), __may_alias__));

// clip_code of eight positions at once, their parts in columns (a program's
// output register), lane by lane the same tests.
inline void clip_codes(const Pipeline::DrawState &f, const shader::Lanes &pos, uint32_t code[kLanes]) {
  for (unsigned h = 0; h < kLanes; h += 4) {
    LaneQuad x, y, z, w;
    std::memcpy(&x, pos.v[0] + h, sizeof x);
    std::memcpy(&y, pos.v[1] + h, sizeof y);
    std::memcpy(&z, pos.v[2] + h, sizeof z);
    std::memcpy(&w, pos.v[3] + h, sizeof w);
    const LaneQuad zero = {}, guard = kGuardBand * w;
    // Outside where the distance is not >= 0, NaN too; clip_distance's planes 0..5.
    const LaneQuadInts c = (~(z >= zero) & 1) | (~(w - z >= zero) & 2) | (~(x + guard >= zero) & 4) |
                           (~(guard - x >= zero) & 8) | (~(y + guard >= zero) & 16) | (~(guard - y >= zero) & 32);
    std::memcpy(code + h, &c, sizeof c);
  }
  for (unsigned bits = f.user_plane_bits; bits; bits &= bits - 1) {
    const unsigned p = unsigned(__builtin_ctz(bits));
    for (unsigned l = 0; l < kLanes; ++l) {
      const float v[4] = {pos.v[0][l], pos.v[1][l], pos.v[2][l], pos.v[3][l]};
      code[l] |= unsigned(!(clip_distance(f, v, p) >= 0.0f)) << p;
    }
  }
}

// to_fixed of eight values.
inline void to_fixed_lanes(const float v[kLanes], int32_t out[kLanes]) {
#if defined(__x86_64__)
  const __m128 scale = _mm_set1_ps(kSubpixel), lo = _mm_set1_ps(-float(1 << 26)), hi = _mm_set1_ps(float(1 << 26));
  for (unsigned h = 0; h < kLanes; h += 4) {
    // For the finite values that are kept, the same as std::clamp.
    const __m128 t = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(v + h), scale), lo), hi);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + h), _mm_cvtps_epi32(t));
  }
#else
  for (unsigned l = 0; l < kLanes; ++l) out[l] = to_fixed(v[l]);
#endif
}

// Whether D3DRS_CULLMODE removes a triangle of this winding on screen.
inline bool culled(const Pipeline::DrawState &f, bool clockwise) {
  const DWORD cull = f.s->render[D3DRS_CULLMODE];
  return (cull == D3DCULL_CW && clockwise) || (cull == D3DCULL_CCW && !clockwise);
}

// How a stage of `count` items (vertices, primitives) spreads over the
// workers: a big one in chunks of `big` items, waking idle workers for them;
// a smaller one, too small to pay for wake-ups, in chunks of `small` taken by
// the caller and by whichever workers are awake and waiting (run_beside);
// one job when even that is not worth a split.
struct StageChunks {
  unsigned big, small;
};
constexpr StageChunks kVertexChunks = {512, 64};
constexpr StageChunks kPrimitiveChunks = {512, 128};
struct StageSplit {
  unsigned jobs;
  bool wake;
};
inline StageSplit split_stage(unsigned count, const Workers &workers, StageChunks chunks) {
  if (workers.count() == 1) return {1, false};
  if (count >= 4 * chunks.big) return {std::min(2 * workers.count(), count / chunks.big), true};
  if (count >= 2 * chunks.small) return {std::min(2 * workers.count(), count / chunks.small), false};
  return {1, false};
}
inline void run_stage(Workers &workers, StageSplit split, Workers::Task task, void *context) {
  if (split.jobs == 1) return task(context, 0, 0);
  if (split.wake && workers.idle()) return workers.run(split.jobs, task, context);
  workers.run_beside(split.jobs, task, context);
}

// The stages (see the top of this file).
HRESULT validate_draw(const DrawArgs &a, const DeviceState &s, const VertexInput &input, bool *nothing);
UINT index_count(D3DPRIMITIVETYPE type, UINT primitives);  // the indices (or vertices) a draw reads
HRESULT draw_vertex_range(const DrawArgs &a, int64_t *vmin, int64_t *vmax);
HRESULT check_streams(const Pipeline::DrawState &f, const DrawArgs &a, int64_t vmin, int64_t vmax);
void link_programs(Pipeline::DrawState &f, const DeviceState &s);
void derive_vertex_constants(Pipeline::DrawState &f, const DeviceState &s);
void derive_pixel_constants(Pipeline::DrawState &f, const DeviceState &s);
// The constants and stage states a model 1 pixel program reads, as they are at this draw.
void stage_model1_constants(Pipeline::DrawState &f, const DeviceState &s);
// A pixel shader's constants copied as they are at this draw.
void copy_pixel_constants(Pipeline::DrawState &f, const DeviceState &s);
void derive_samplers(Pipeline::DrawState &f, const DeviceState &s);
// Whether the bound render targets are all of target 0's size (else says which is not).
bool same_size_targets(const DeviceState &s);
void derive_merge_state(Pipeline::DrawState &f, const DeviceState &s);
// Where the fog factor comes from (link_programs adds the vertex factor's varying)...
void link_fog(Pipeline::DrawState &f, const DeviceState &s);
// ...and the fog's values: colour, start, end, density, and depth by z or w.
void derive_fog(Pipeline::DrawState &f, const DeviceState &s);
void bin_primitives(Pipeline::DrawState &f, Workers &workers);
// Point size, sprites and the fill mode from the render states (points.cpp).
void derive_primitive_state(Pipeline::DrawState &f, const DeviceState &s);
// The enabled user clip planes in clip space (clip_planes.cpp): plane p in
// planes[p], and bit 6 + p (D3DCS_PLANE0 << p) of the result set for it.
void derive_clip_planes(Pipeline::DrawState &f, const DeviceState &s);
unsigned clip_space_planes(const DeviceState &s, bool pretransformed, float (&planes)[kClipPlanes][4]);

// A primitive's `count` (2 or 3) vertices copied to the chunk's scratch with
// their wrapped coordinates (D3DRS_WRAPn) taking the shorter way round from
// the first vertex's; `v` then points at the copies (bin.cpp).
void wrap_coordinates(const Pipeline::DrawState &f, SetupChunk &ch, const float **v, unsigned count);

// Setup of lines and points into the chunk's records and bins (lines.cpp,
// points.cpp); `flat` holds the provoking vertex's varyings.
void assemble_lines(const Pipeline::DrawState &f, SetupChunk &ch);
void assemble_points(const Pipeline::DrawState &f, SetupChunk &ch);
// A point at a processed vertex, clipped by its centre.
void setup_point(const Pipeline::DrawState &f, SetupChunk &ch, const float *v);
// A clipped triangle's polygon (count vertices, vstride apart) drawn as its
// edges (D3DFILL_WIREFRAME) or its original vertices `tri` (D3DFILL_POINT),
// unless its winding is culled.
void outline_polygon(const Pipeline::DrawState &f, SetupChunk &ch, const float *polygon, unsigned count,
                     const float *const tri[3], const float *flat);
// The pixels of a line inside the tile at (tx, ty), shaded block by block (lines.cpp)...
void raster_line(const Pipeline::DrawState &f, const SetupTriangle &t, const float *planes, int tx, int ty, Scratch &sc);
// ...through the pixel stage that triangles take (pipeline.cpp).
void shade_pixels(const Pipeline::DrawState &f, const SetupTriangle &t, const float *planes, int bx, int by,
                  unsigned mask, Scratch &sc);

}  // namespace mg::d3d9

#endif
