#include "pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "clones.h"
#include "draw/clears.h"
#include "draw/draw_state.h"
#include "draw/read_footprint.h"
#include "sampler.h"
#include "shader/shader_objects.h"

namespace mg::d3d9 {

using shader::Usage;

Pipeline::Pipeline() : workers_(configured_thread_count()), scratch_(workers_.count()) {
  for (auto &b : batches_) b = std::make_unique<Batch>();
  for (unsigned i = 0; i < kRecords; ++i) {
    records_[i] = std::make_unique<DrawState>();
    records_[i]->scratch = scratch_.data();
    records_[i]->samples = &samples_;
    pending_[i] = kChangedAll;
  }
}

Pipeline::~Pipeline() { flush(); }

// ---- Programs ----------------------------------------------------------------------------------
// The cached program for a key, built on first use.
template <class Key, class Entry, class Build>
static const shader::Executable *cached(std::vector<Entry> &cache, const Key &key, Build build, const char *what) {
  for (auto &e : cache)
    if (e.key == key) return e.exe.get();
  shader::Program p;
  std::string error;
  if (!build(key, &p, &error)) {
    report("fixed-function %s program: %s", what, error.c_str());
    return nullptr;
  }
  cache.push_back({key, std::make_unique<shader::Executable>(p)});
  return cache.back().exe.get();
}

const shader::Executable *Pipeline::vertex_program(const DeviceState &s, const VertexInput &input) {
  if (s.vertex_shader) return shader::executable_of(s.vertex_shader);
  return cached(vs_cache_, vertex_key(s, input), build_vertex_program, "vertex");
}

const shader::Executable *Pipeline::pixel_program(const DeviceState &s) {
  if (s.pixel_shader) return shader::executable_of(s.pixel_shader);
  return cached(ps_cache_, pixel_key(s), build_pixel_program, "pixel");
}

// ---- Vertex stage ------------------------------------------------------------------------------
static void fetch_vertices(Pipeline::DrawState &f, unsigned first, unsigned count, Scratch &sc);

// How many vertices the draw processes: its range, or those its indices name.
static unsigned processed_count(const Pipeline::DrawState &f) {
  return f.every_vertex ? f.vertex_count : unsigned(f.named.size());
}

static void vertex_task(void *context, unsigned job, unsigned worker) {
  auto &f = *static_cast<Pipeline::DrawState *>(context);
  const unsigned first = job * f.vertex_chunk;
  fetch_vertices(f, first, std::min(f.vertex_chunk, processed_count(f) - first), f.scratch[worker]);
}

// The vertices of an indexed draw's range that its indices name. The subsets of
// a mesh often share one range, each naming part of it, and a vertex no index
// names is never read.
template <class Index>
static void mark_named(Pipeline::DrawState &f, const Index *indices, UINT count, int64_t shift) {
  uint8_t *named = f.is_named.data();
  for (UINT i = 0; i < count; ++i) named[size_t(shift + int64_t(indices[i]))] = 1;
}

static void name_vertices(Pipeline::DrawState &f) {
  const DrawArgs &a = *f.args;
  f.every_vertex = true;
  const UINT count = index_count(a.type, a.primitives);
  if (!a.indices) return;
  f.is_named.assign(f.vertex_count, 0);
  const int64_t shift = int64_t(a.base_vertex) - int64_t(f.first_vertex);
  const uint8_t *at = static_cast<const uint8_t *>(a.indices) + size_t(a.start_vertex) * (a.index32 ? 4 : 2);
  if (a.index32) mark_named(f, reinterpret_cast<const uint32_t *>(at), count, shift);
  else mark_named(f, reinterpret_cast<const uint16_t *>(at), count, shift);
  f.named.resize(f.vertex_count);
  unsigned n = 0;
  for (unsigned v = 0; v < f.vertex_count; ++v) {
    f.named[n] = v;
    n += f.is_named[v];
  }
  f.named.resize(n);
  f.every_vertex = n == f.vertex_count;
}

// Runs the vertex program over the draw's vertices into its own record, in
// chunks on the workers (split_stage says which take part).
static void process_vertices(Pipeline::DrawState &f, Workers &workers) {
  name_vertices(f);
  f.fixed.resize(size_t(f.vertex_count) * 2);
  const unsigned total = processed_count(f);
  const StageSplit split = split_stage(total, workers, kVertexChunks);
  if (split.jobs == 1) return fetch_vertices(f, 0, total, f.scratch[0]);
  // Whole blocks of lanes in every chunk but the last.
  f.vertex_chunk = ((total + split.jobs - 1) / split.jobs + kLanes - 1) / kLanes * kLanes;
  run_stage(workers, {(total + f.vertex_chunk - 1) / f.vertex_chunk, split.wake}, vertex_task, &f);
}

// The program's inputs for up to eight vertices (by number), each element
// read by its type's reader from where its stream keeps that vertex.
static void fetch_inputs(const Pipeline::DrawState &f, const uint32_t number[kLanes], unsigned n, Scratch &sc) {
  for (unsigned i = 0; i < f.fetch_count; ++i) {
    const Fetch &fe = f.fetch[i];
    Lanes &L = sc.in[fe.slot];
    if (fe.offset < 0) {
      for (unsigned l = 0; l < kLanes; ++l) L.v[0][l] = L.v[1][l] = L.v[2][l] = 0.0f, L.v[3][l] = 1.0f;
      continue;
    }
    const StreamView &st = f.args->streams[fe.stream];
    const uint8_t *origin = st.data + fe.offset;
    const uint8_t *at[kLanes];
    if (st.per_instance) {
      for (unsigned l = 0; l < n; ++l) at[l] = origin + size_t(f.args->instance / st.divider) * st.stride;
    } else if (st.divider == 1) {
      for (unsigned l = 0; l < n; ++l) at[l] = origin + size_t(f.first_vertex + number[l]) * st.stride;
    } else {  // a frequency divider
      for (unsigned l = 0; l < n; ++l) at[l] = origin + size_t((f.first_vertex + number[l]) / st.divider) * st.stride;
    }
    fe.read(at, n, L);
  }
}

// A register's four parts for each of the first n lanes, to vertex[l] + at:
// four lanes at a time turned from parts to vertices by shuffles.
static void store_lanes(const Lanes &from, float *const vertex[kLanes], unsigned n, unsigned at) {
  for (unsigned l0 = 0; l0 < n; l0 += 4) {
    LaneQuad r[4];
    for (int c = 0; c < 4; ++c) std::memcpy(&r[c], &from.v[c][l0], sizeof(LaneQuad));
    const LaneQuad t0 = __builtin_shufflevector(r[0], r[1], 0, 4, 1, 5);
    const LaneQuad t1 = __builtin_shufflevector(r[0], r[1], 2, 6, 3, 7);
    const LaneQuad t2 = __builtin_shufflevector(r[2], r[3], 0, 4, 1, 5);
    const LaneQuad t3 = __builtin_shufflevector(r[2], r[3], 2, 6, 3, 7);
    const LaneQuad lanes[4] = {__builtin_shufflevector(t0, t2, 0, 1, 4, 5), __builtin_shufflevector(t0, t2, 2, 3, 6, 7),
                               __builtin_shufflevector(t1, t3, 0, 1, 4, 5), __builtin_shufflevector(t1, t3, 2, 3, 6, 7)};
    for (unsigned j = 0; j < 4 && l0 + j < n; ++j) std::memcpy(vertex[l0 + j] + at, &lanes[j], sizeof(LaneQuad));
  }
}

// Eight positions on screen at once: to_screen_as, finite_vertex and
// to_fixed, lane by lane the same operations.
struct ScreenLanes {
  float x[kLanes], y[kLanes], z[kLanes], invw[kLanes];
  int32_t finite[kLanes];  // -1 where x, y, z and 1/w are all finite, else 0
  int32_t fixed_x[kLanes], fixed_y[kLanes];
};

static void screen_lanes(const Pipeline::DrawState &f, const Lanes &pos, ScreenLanes &s) {
  for (unsigned h = 0; h < kLanes; h += 4) {
    LaneQuad x, y, z, w, invw;
    std::memcpy(&x, pos.v[0] + h, sizeof x);
    std::memcpy(&y, pos.v[1] + h, sizeof y);
    std::memcpy(&z, pos.v[2] + h, sizeof z);
    std::memcpy(&w, pos.v[3] + h, sizeof w);
    const LaneQuad zero = {}, one = zero + 1.0f;
    if (f.pretransformed) {
      invw = w != zero ? w : one;
    } else {
      invw = 1.0f / w;
      x = f.vp_x + (x * invw + 1.0f) * 0.5f * f.vp_w;
      y = f.vp_y + (1.0f - y * invw) * 0.5f * f.vp_h;
      z = f.vp_minz + z * invw * (f.vp_maxz - f.vp_minz);
    }
    // v - v is 0 for a finite v, NaN for an infinite one or NaN.
    const LaneQuadInts finite = (x - x == zero) & (y - y == zero) & (z - z == zero) & (invw - invw == zero);
    std::memcpy(s.x + h, &x, sizeof x);
    std::memcpy(s.y + h, &y, sizeof y);
    std::memcpy(s.z + h, &z, sizeof z);
    std::memcpy(s.invw + h, &invw, sizeof invw);
    std::memcpy(s.finite + h, &finite, sizeof finite);
  }
  to_fixed_lanes(s.x, s.fixed_x);
  to_fixed_lanes(s.y, s.fixed_y);
}

static void fetch_vertices(Pipeline::DrawState &f, unsigned first, unsigned count, Scratch &sc) {
  const uint32_t *named = f.every_vertex ? nullptr : f.named.data();
  for (unsigned base = first; base < first + count; base += kLanes) {
    const unsigned n = std::min(kLanes, first + count - base);
    uint32_t number[kLanes];
    for (unsigned l = 0; l < n; ++l) number[l] = named ? named[base + l] : base + l;
    fetch_inputs(f, number, n, sc);
    shader::RunArgs args;
    args.inputs = sc.in;
    args.outputs = sc.out;
    args.lanes = (1u << n) - 1;
    args.constants = f.vs_constants;
    args.sampler.sample = sample_textures;
    args.sampler.user = const_cast<SamplerSet *>(&f.vertex_samplers);
    if (f.vs->run(args).out_of_steps) f.out_of_steps.store(true, std::memory_order_relaxed);
    const Lanes &pos = sc.out[f.position_slot];
    uint32_t code[kLanes] = {};
    if (!f.pretransformed) clip_codes(f, pos, code);
    ScreenLanes on_screen;
    screen_lanes(f, pos, on_screen);
    float *vertex[kLanes];
    for (unsigned l = 0; l < n; ++l) {
      const size_t at = number[l];
      vertex[l] = &f.verts[at * f.vstride];
      f.clip_codes[at] = code[l];
      float *xyzw = &f.screen[4 * at];
      xyzw[0] = on_screen.x[l], xyzw[1] = on_screen.y[l], xyzw[2] = on_screen.z[l], xyzw[3] = on_screen.invw[l];
      const bool finite = on_screen.finite[l] != 0;
      f.fixed[2 * at] = finite ? on_screen.fixed_x[l] : kNotFinite;
      f.fixed[2 * at + 1] = finite ? on_screen.fixed_y[l] : 0;
    }
    store_lanes(pos, vertex, n, 0);
    // The varyings, each for all lanes at once: its output register, made a
    // fog factor or clamped where it says so.
    for (unsigned k = 0; k < f.nvar; ++k) {
      const Varying &var = f.var[k];
      Lanes made;
      const Lanes *from = var.vs_slot >= 0 ? &sc.out[var.vs_slot] : nullptr;
      if (!from || var.fog || var.clamp) {
        for (int c = 0; c < 4; ++c)
          for (unsigned l = 0; l < kLanes; ++l) {
            float x = from ? from->v[c][l] : var.unwritten;
            if (var.fog) x = fog_factor(f.fog, f.fog.vertex_mode, x);
            made.v[c][l] = var.clamp ? std::clamp(x, 0.0f, 1.0f) : x;
          }
        from = &made;
      }
      store_lanes(*from, vertex, n, 4 + 4 * k);
    }
    if (f.psize_slot >= 0)
      for (unsigned l = 0; l < n; ++l) vertex[l][f.psize_at] = sc.out[f.psize_slot].v[f.psize_component][l];
  }
}

// ---- Output merging ----------------------------------------------------------------------------
// A block's lanes as one vector, for the conversions every block makes; the
// same operations as the scalar forms, lane by lane.
// Inlined everywhere, so the vector-return ABI note (raised at every use, to
// the end of the file) does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef float F8 __attribute__((vector_size(32), __may_alias__));
typedef int32_t I8 __attribute__((vector_size(32), __may_alias__));
typedef uint32_t U8 __attribute__((vector_size(32), __may_alias__));
typedef int64_t L8 __attribute__((vector_size(64), __may_alias__));
__attribute__((always_inline)) static inline F8 load8(const float *p) {
  F8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
__attribute__((always_inline)) static inline void store8(void *p, F8 v) { std::memcpy(p, &v, sizeof v); }
__attribute__((always_inline)) static inline F8 saturate8(F8 v) {
  const F8 zero = {}, one = zero + 1.0f;
  v = v > zero ? v : zero;  // NaN becomes 0
  return v < one ? v : one;
}
// Saturated and rounded to 0..255 (the float is below 256, so the signed conversion serves).
__attribute__((always_inline)) static inline U8 to_unorm8x8(F8 v) { return (U8)__builtin_convertvector(saturate8(v) * 255.0f + 0.5f, I8); }
// The same for values known to be neither negative nor NaN (sums and products
// of saturated values), for which the clamp at 0 changes nothing.
__attribute__((always_inline)) static inline U8 nonnegative_to_unorm8x8(F8 v) {
  const F8 one = F8{} + 1.0f;
  return (U8)__builtin_convertvector((v < one ? v : one) * 255.0f + 0.5f, I8);
}

// Lane order within a block of two 2x2 quads.
constexpr int kLaneX[kLanes] = {0, 1, 0, 1, 2, 3, 2, 3};
constexpr int kLaneY[kLanes] = {0, 0, 1, 1, 0, 0, 1, 1};
// The same order as lane masks: the lanes of each row and of each column of a block.
constexpr unsigned kRowLanes[2] = {0x33, 0xCC};
constexpr unsigned kColumnLanes[4] = {0x05, 0x0A, 0x50, 0xA0};
constexpr bool lane_masks_follow_lane_order() {
  for (unsigned l = 0; l < kLanes; ++l)
    if (!(kRowLanes[kLaneY[l]] >> l & 1) || !(kColumnLanes[kLaneX[l]] >> l & 1)) return false;
  return true;
}
static_assert(lane_masks_follow_lane_order(), "row and column masks name each lane once");
// The lanes of columns i..3 and of columns 0..i.
constexpr unsigned kColumnsFrom[4] = {0xFF, 0xFA, 0xF0, 0xA0};
constexpr unsigned kColumnsUpTo[4] = {0x05, 0x0F, 0x5F, 0xFF};
constexpr bool column_spans_follow_column_masks() {
  for (int i = 0; i < 4; ++i) {
    unsigned from = 0, up_to = 0;
    for (int c = i; c < 4; ++c) from |= kColumnLanes[c];
    for (int c = 0; c <= i; ++c) up_to |= kColumnLanes[c];
    if (from != kColumnsFrom[i] || up_to != kColumnsUpTo[i]) return false;
  }
  return true;
}
static_assert(column_spans_follow_column_masks(), "column spans are unions of column masks");

// One blend factor over the block, for channel c (3: alpha).
__attribute__((always_inline)) static inline F8 blend_factor(DWORD f, int c, const F8 *s, const F8 *d, const float *k) {
  const F8 one = F8{} + 1.0f;
  switch (f) {
    case D3DBLEND_ZERO: return F8{};
    case D3DBLEND_SRCCOLOR: return s[c];
    case D3DBLEND_INVSRCCOLOR: return one - s[c];
    case D3DBLEND_SRCALPHA: return s[3];
    case D3DBLEND_INVSRCALPHA: return one - s[3];
    case D3DBLEND_DESTALPHA: return d[3];
    case D3DBLEND_INVDESTALPHA: return one - d[3];
    case D3DBLEND_DESTCOLOR: return d[c];
    case D3DBLEND_INVDESTCOLOR: return one - d[c];
    case D3DBLEND_SRCALPHASAT: {
      if (c == 3) return one;
      F8 inv = one - d[3];
      return inv < s[3] ? inv : s[3];  // std::min(s.a, 1 - d.a)
    }
    case D3DBLEND_BLENDFACTOR: return F8{} + k[c];
    case D3DBLEND_INVBLENDFACTOR: return F8{} + (1.0f - k[c]);
    default: return one;  // ONE
  }
}

__attribute__((always_inline)) static inline F8 blend_channel(DWORD op, F8 s, F8 fs, F8 d, F8 fd) {
  switch (op) {
    case D3DBLENDOP_SUBTRACT: return s * fs - d * fd;
    case D3DBLENDOP_REVSUBTRACT: return d * fd - s * fs;
    case D3DBLENDOP_MIN: return d < s ? d : s;  // std::min(s, d)
    case D3DBLENDOP_MAX: return s < d ? d : s;  // std::max(s, d)
    default: return s * fs + d * fd;
  }
}

// A whole block's 8 values from two rows of 4, in lane order, and back: two
// loads or stores of a row's 4 values each, their halves exchanged, in
// registers (a block written to memory as two halves and read back whole
// would wait for the stores to retire). T is a 4-byte value (float or a
// pixel); the bits are moved, never converted.
typedef uint32_t U4 __attribute__((vector_size(16), __may_alias__));
template <typename T>
__attribute__((always_inline)) static inline U8 load_block(const T *row, size_t stride) {
  static_assert(sizeof(T) == 4, "a block holds 4-byte values");
  U4 r, n;
  std::memcpy(&r, row, sizeof r);
  std::memcpy(&n, row + stride, sizeof n);
  return __builtin_shufflevector(r, n, 0, 1, 4, 5, 2, 3, 6, 7);
}
template <typename T>
__attribute__((always_inline)) static inline void store_block(T *row, size_t stride, U8 v) {
  static_assert(sizeof(T) == 4, "a block holds 4-byte values");
  const U4 r = __builtin_shufflevector(v, v, 0, 1, 4, 5), n = __builtin_shufflevector(v, v, 2, 3, 6, 7);
  std::memcpy(row, &r, sizeof r);
  std::memcpy(row + stride, &n, sizeof n);
}

// Whether a block at (bx, by) lies wholly inside a width x height surface: then
// its uncovered lanes may be read and written back unchanged (the block belongs
// to one job), else only its covered lanes are touched. Covered lanes lie
// inside the scissor, and so inside every surface drawn: a block they all
// cover is inside without asking, as is any block of a tile inside them all
// (`tile_inside`).
static inline bool block_inside(unsigned mask, bool tile_inside, int bx, int by, UINT width, UINT height) {
  return mask == 0xFF || tile_inside || (bx + 4 <= int(width) && by + 2 <= int(height));
}

// The covered lanes of a block from a surface; the others are `fill`.
template <typename T>
__attribute__((always_inline)) static inline U8 load_covered(const T *row, size_t stride, unsigned mask, bool inside,
                                                             uint32_t fill) {
  if (mask == 0xFF || inside) return load_block(row, stride);
  U8 out = U8{} + fill;
  for (unsigned l = 0; l < kLanes; ++l) {
    if (!(mask >> l & 1)) continue;
    uint32_t bits;
    std::memcpy(&bits, &row[size_t(kLaneY[l]) * stride + kLaneX[l]], 4);
    out[l] = bits;
  }
  return out;
}

// The lanes of a mask as all bits set.
__attribute__((always_inline)) static inline U8 lane_select(unsigned mask) {
  const U8 lane_bit = {1, 2, 4, 8, 16, 32, 64, 128};
  return (U8)((lane_bit & mask) != 0);
}

// Writes the covered lanes of a block; `old` holds what load_covered read.
template <typename T>
__attribute__((always_inline)) static inline void store_covered(T *row, size_t stride, unsigned mask, bool inside,
                                                                U8 in, U8 old) {
  if (mask == 0xFF) {
    store_block(row, stride, in);
  } else if (inside) {
    const U8 covered = lane_select(mask);
    store_block(row, stride, (in & covered) | (old & ~covered));
  } else {
    for (unsigned l = 0; l < kLanes; ++l) {
      if (!(mask >> l & 1)) continue;
      const uint32_t bits = in[l];
      std::memcpy(&row[size_t(kLaneY[l]) * stride + kLaneX[l]], &bits, 4);
    }
  }
}

// A linear value in [0, 1] as sRGB: 12.92 c up to 0.0031308, 1.055 c^(1/2.4) - 0.055 above.
static inline float linear_to_srgb(float c) {
  return c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

// Blending and the colour write mask over the covered lanes of a block of one
// target. Under D3DRS_SRGBWRITEENABLE the colour (not alpha) turns to sRGB
// before blending, after the program, fog and the alpha test: Direct3D 9
// allows the conversion ahead of the blender, so blending works on the
// target's stored sRGB values (blending in linear space is not claimed).
// Src and Dst, when not 0, are the factors of colour and alpha alike under
// D3DBLENDOP_ADD with a full write mask and no sRGB, known here so that the
// choice of factors folds away; 0 reads everything from the merge record.
template <DWORD Src, DWORD Dst>
__attribute__((always_inline)) static inline void merge_block_as(const Pipeline::DrawState &f, const ColorTarget &t,
                                                                 const Lanes &C, unsigned mask, int bx, int by,
                                                                 bool tile_inside) {
  constexpr bool known = Src != 0;
  const Merge &m = f.merge;
  uint32_t *row = &t.color[size_t(by) * f.width + bx];
  const bool inside = block_inside(mask, tile_inside, bx, by, f.width, f.height);
  const U8 old = load_covered(row, f.width, mask, inside, 0u);
  // The channels' loops unrolled, so that their values stay in registers.
  F8 sv[4], out[4];
#pragma GCC unroll 4
  for (int c = 0; c < 4; ++c) sv[c] = saturate8(load8(C.v[c]));
  if (!known && t.srgb)
    for (int c = 0; c < 3; ++c)
      for (unsigned l = 0; l < kLanes; ++l) sv[c][l] = linear_to_srgb(sv[c][l]);
  if (known || m.blend) {
    F8 d[4];
    const float k = 1.0f / 255.0f;
    const U8 old_bits = old;
    d[0] = __builtin_convertvector((I8)(old_bits >> 16 & 255u), F8) * k;
    d[1] = __builtin_convertvector((I8)(old_bits >> 8 & 255u), F8) * k;
    d[2] = __builtin_convertvector((I8)(old_bits & 255u), F8) * k;
    d[3] = t.alpha ? __builtin_convertvector((I8)(old_bits >> 24), F8) * k : F8{} + 1.0f;
    auto pair = [](DWORD &src, DWORD &dst) {
      if (src == D3DBLEND_BOTHSRCALPHA) src = D3DBLEND_SRCALPHA, dst = D3DBLEND_INVSRCALPHA;
      if (src == D3DBLEND_BOTHINVSRCALPHA) src = D3DBLEND_INVSRCALPHA, dst = D3DBLEND_SRCALPHA;
    };
    DWORD src = known ? Src : m.src, dst = known ? Dst : m.dst, src_a = known ? Src : m.src_a,
          dst_a = known ? Dst : m.dst_a;
    const DWORD op = known ? DWORD(D3DBLENDOP_ADD) : m.op, op_a = known ? DWORD(D3DBLENDOP_ADD) : m.op_a;
    pair(src, dst);
    pair(src_a, dst_a);
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c)
      out[c] = blend_channel(op, sv[c], blend_factor(src, c, sv, d, m.factor), d[c], blend_factor(dst, c, sv, d, m.factor));
    out[3] = blend_channel(op_a, sv[3], blend_factor(src_a, 3, sv, d, m.factor), d[3],
                           blend_factor(dst_a, 3, sv, d, m.factor));
  } else {
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) out[c] = sv[c];
  }
  const DWORD write_mask = known ? 0xFu : t.write_mask;
  uint32_t keep = 0;
  if (!(write_mask & D3DCOLORWRITEENABLE_RED)) keep |= 0x00FF0000u;
  if (!(write_mask & D3DCOLORWRITEENABLE_GREEN)) keep |= 0x0000FF00u;
  if (!(write_mask & D3DCOLORWRITEENABLE_BLUE)) keep |= 0x000000FFu;
  if (!(write_mask & D3DCOLORWRITEENABLE_ALPHA) && t.alpha) keep |= 0xFF000000u;
  // The known blends add products of values in [0, 1].
  auto unorm = [](F8 c) __attribute__((always_inline)) { return known ? nonnegative_to_unorm8x8(c) : to_unorm8x8(c); };
  const U8 a = t.alpha ? unorm(out[3]) : U8{} + 255u;
  U8 v = a << 24 | unorm(out[0]) << 16 | unorm(out[1]) << 8 | unorm(out[2]);
  v = (v & ~keep) | (old & keep);
  store_covered(row, f.width, mask, inside, v, old);
}

MG_CLONES static void merge_block(const Pipeline::DrawState &f, const ColorTarget &t, const Lanes &C, unsigned mask,
                                  int bx, int by, bool tile_inside) {
  merge_block_as<0, 0>(f, t, C, mask, bx, by, tile_inside);
}

// One target's colour for the covered lanes of a block, merged by the code
// for blend kind B: blended, masked or turned to sRGB (general), or stored
// as the program gave it (off).
template <Blend B>
__attribute__((always_inline)) static inline void write_block_as(const Pipeline::DrawState &f, const ColorTarget &t,
                                                                 const Lanes &C, unsigned mask, int bx, int by,
                                                                 bool tile_inside) {
  if constexpr (B == Blend::src_alpha_one) {
    merge_block_as<D3DBLEND_SRCALPHA, D3DBLEND_ONE>(f, t, C, mask, bx, by, tile_inside);
  } else if constexpr (B == Blend::src_alpha_inv_src_alpha) {
    merge_block_as<D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA>(f, t, C, mask, bx, by, tile_inside);
  } else if constexpr (B == Blend::one_one) {
    merge_block_as<D3DBLEND_ONE, D3DBLEND_ONE>(f, t, C, mask, bx, by, tile_inside);
  } else if constexpr (B == Blend::general) {
    merge_block(f, t, C, mask, bx, by, tile_inside);
  } else {
    // Plain stores: quantise the block at once; a format without alpha keeps 255 there.
    const U8 r = to_unorm8x8(load8(C.v[0])), g = to_unorm8x8(load8(C.v[1])), b = to_unorm8x8(load8(C.v[2]));
    const U8 a = t.alpha ? to_unorm8x8(load8(C.v[3])) << 24 : U8{} + 0xFF000000u;
    const U8 packed = a | r << 16 | g << 8 | b;
    uint32_t *row = &t.color[size_t(by) * f.width + bx];
    const bool inside = block_inside(mask, tile_inside, bx, by, f.width, f.height);
    const U8 old = mask != 0xFF && inside ? load_block(row, f.width) : U8{};
    store_covered(row, f.width, mask, inside, packed, old);
  }
}

// The same by the target's own blend kind; the common ones are inlined where
// the block is shaded, the others called.
__attribute__((always_inline)) static inline void write_block(const Pipeline::DrawState &f, const ColorTarget &t,
                                                              const Lanes &C, unsigned mask, int bx, int by,
                                                              bool tile_inside) {
  switch (t.blend) {
    case Blend::off: write_block_as<Blend::off>(f, t, C, mask, bx, by, tile_inside); return;
    case Blend::src_alpha_one: write_block_as<Blend::src_alpha_one>(f, t, C, mask, bx, by, tile_inside); return;
    case Blend::src_alpha_inv_src_alpha: write_block_as<Blend::src_alpha_inv_src_alpha>(f, t, C, mask, bx, by, tile_inside); return;
    case Blend::one_one: write_block_as<Blend::one_one>(f, t, C, mask, bx, by, tile_inside); return;
    default: write_block_as<Blend::general>(f, t, C, mask, bx, by, tile_inside); return;
  }
}

// ---- Rasterisation -----------------------------------------------------------------------------

// The lanes whose sign bit is set, as a bit mask: the sign bits of each half
// gathered at once where the machine can, else folded in three steps.
__attribute__((always_inline)) static inline unsigned negative_lanes(I8 r) {
#if defined(__x86_64__)
  const __m128 lo = (__m128)__builtin_shufflevector(r, r, 0, 1, 2, 3), hi = (__m128)__builtin_shufflevector(r, r, 4, 5, 6, 7);
  return unsigned(_mm_movemask_ps(lo)) | unsigned(_mm_movemask_ps(hi)) << 4;
#else
  typedef int32_t I4 __attribute__((vector_size(16)));
  const I8 lane_bit = {1, 2, 4, 8, 16, 32, 64, 128};
  const I8 v = (r < 0) & lane_bit;
  I4 a = __builtin_shufflevector(v, v, 0, 1, 2, 3) | __builtin_shufflevector(v, v, 4, 5, 6, 7);
  a |= __builtin_shufflevector(a, a, 2, 3, 0, 1);
  a |= __builtin_shufflevector(a, a, 1, 0, 3, 2);
  return unsigned(a[0]);
#endif
}

// The lanes of a comparison's result (all bits set where it holds) as a bit mask.
__attribute__((always_inline)) static inline unsigned lane_mask(I8 r) { return negative_lanes(r); }

// Lanes where a func b holds, as a bit mask.
__attribute__((always_inline)) static inline unsigned compare_mask(DWORD func, F8 x, F8 y) {
  I8 r;
  switch (func) {
    case D3DCMP_NEVER: return 0;
    case D3DCMP_LESS: r = x < y; break;
    case D3DCMP_EQUAL: r = x == y; break;
    case D3DCMP_LESSEQUAL: r = x <= y; break;
    case D3DCMP_GREATER: r = x > y; break;
    case D3DCMP_NOTEQUAL: r = x != y; break;
    case D3DCMP_GREATEREQUAL: r = x >= y; break;
    default: return 0xFF;
  }
  return lane_mask(r);
}

// The depth test (by func) of the covered lanes against the depth buffer, and
// the write (when asked) of those that pass; returns them.
__attribute__((always_inline)) static inline unsigned depth_block(const Pipeline::DrawState &f, F8 z, unsigned mask,
                                                                  int bx, int by, bool tile_inside, DWORD func,
                                                                  bool write) {
  const F8 zc = saturate8(z);
  float *row = &f.depth[size_t(by) * f.depth_width + bx];
  const bool inside = block_inside(mask, tile_inside, bx, by, f.depth_width, f.depth_height);
  constexpr uint32_t kOneBits = 0x3F800000u;  // 1.0f
  const U8 stored = load_covered(row, f.depth_width, mask, inside, kOneBits);
  mask &= compare_mask(func, zc, (F8)stored);
  if (!write || !mask) return mask;
  store_covered(row, f.depth_width, mask, inside, (U8)zc, stored);
  return mask;
}

// A stencil operation on one stored value.
static inline uint8_t stencil_op(DWORD op, uint8_t v, uint8_t ref) {
  switch (op) {
    case D3DSTENCILOP_ZERO: return 0;
    case D3DSTENCILOP_REPLACE: return ref;
    case D3DSTENCILOP_INCRSAT: return v == 255 ? 255 : uint8_t(v + 1);
    case D3DSTENCILOP_DECRSAT: return v == 0 ? 0 : uint8_t(v - 1);
    case D3DSTENCILOP_INVERT: return uint8_t(~v);
    case D3DSTENCILOP_INCR: return uint8_t(v + 1);
    case D3DSTENCILOP_DECR: return uint8_t(v - 1);
    default: return v;  // KEEP
  }
}

template <class T>
static inline bool compare(DWORD func, T a, T b) {
  switch (func) {
    case D3DCMP_NEVER: return false;
    case D3DCMP_LESS: return a < b;
    case D3DCMP_EQUAL: return a == b;
    case D3DCMP_LESSEQUAL: return a <= b;
    case D3DCMP_GREATER: return a > b;
    case D3DCMP_NOTEQUAL: return a != b;
    case D3DCMP_GREATEREQUAL: return a >= b;
    default: return true;
  }
}

// The stencil test (ref & mask against stored & mask) and the depth test of
// the covered lanes, each lane's stencil value updated by the operation its
// outcome names (fail, depth fail, pass) under the write mask; returns the
// lanes that pass both.
static unsigned stencil_depth_block(const Pipeline::DrawState &f, const F8 &z, unsigned mask, int bx, int by,
                                    bool front) {
  const Merge &m = f.merge;
  const int face = m.two_sided && !front ? 1 : 0;
  const uint8_t ref = m.s_ref & m.s_mask;
  unsigned passed = 0;
  for (unsigned l = 0; l < kLanes; ++l) {
    if (!(mask >> l & 1)) continue;
    const int x = bx + kLaneX[l], y = by + kLaneY[l];
    if (x >= int(f.depth_width) || y >= int(f.depth_height)) continue;
    const size_t at = size_t(y) * f.depth_width + x;
    uint8_t &st = f.stencil[at];
    DWORD op;
    bool pass = false;
    if (!compare<unsigned>(m.s_func[face], ref, st & m.s_mask)) {
      op = m.s_fail[face];
    } else {
      const float zc = std::clamp(z[l], 0.0f, 1.0f);
      if (m.z_test && !(zc == zc && compare<float>(m.z_func, zc, f.depth[at]))) {
        op = m.s_zfail[face];
      } else {
        op = m.s_pass[face];
        pass = true;
        if (m.z_test && m.z_write) f.depth[at] = zc;
      }
    }
    st = uint8_t((st & ~m.s_write) | (stencil_op(op, st, m.s_ref) & m.s_write));
    passed |= unsigned(pass) << l;
  }
  return passed;
}

// Blends the block's colour toward the fog colour by its fog factor.
static void fog_block(const Pipeline::DrawState &f, const Lanes *in, Lanes *out, const F8 &zv, const F8 &wv) {
  const Fog &g = f.fog;
  float factor[kLanes];
  if (g.source == Fog::vertex) {
    for (unsigned l = 0; l < kLanes; ++l) factor[l] = std::clamp(in[kFogSlot].v[g.component][l], 0.0f, 1.0f);
  } else {
    float w[kLanes], z[kLanes];
    store8(w, wv);
    store8(z, zv);
    for (unsigned l = 0; l < kLanes; ++l) factor[l] = fog_factor(g, g.table_mode, g.w_based ? w[l] : z[l]);
  }
  Lanes &C = out[f.color_out];
  for (unsigned c = 0; c < 3; ++c)
    for (unsigned l = 0; l < kLanes; ++l) C.v[c][l] = g.color[c] + (C.v[c][l] - g.color[c]) * factor[l];
}

// What the blocks of one triangle in one tile share: its planes as two sums,
// c + A dx for each column of blocks and B dy for the row at hand, so that a
// block adds the two (the plane's own order of operations, so the same
// value); and, when 1/w is the same all over the triangle (screen-space and
// orthographic primitives), w itself, so that no block divides.
constexpr unsigned kTileColumns = kTileSize / 4;
struct TriangleBlocks {
  const float *p = nullptr;
  int x0 = 0;                 // the first column's x
  unsigned columns_made = 0;  // bit c: column c's sums are made
  F8 col_z[kTileColumns], col_w[kTileColumns];
  F8 col[kTileColumns][4 * kMaxVaryings];  // by Interpolated, in order
  F8 py, row_z, row_w;
  F8 row[4 * kMaxVaryings];
  F8 w;  // when flat_w
  bool flat_w = false, unit_w = false;
  bool tile_inside = false;  // the tile lies inside the targets and the depth surface
  float *input[4 * kMaxVaryings];  // where each Interpolated goes among the program's inputs
  // The interpolated values that change across the triangle: their planes'
  // offsets and inputs, by which the sums are kept. Under a flat w the others
  // are one value each, stored once for the triangle's blocks.
  unsigned count = 0;
  uint16_t plane[4 * kMaxVaryings];
  float *to[4 * kMaxVaryings];
  shader::NativeEntry native = nullptr;  // the program's machine code, when it runs as such
};

// The program's input registers that the interpolated values go to, and its
// machine code, looked up once for the draw's blocks.
static void aim_inputs(const Pipeline::DrawState &f, const shader::RunArgs &args, TriangleBlocks &tb) {
  Lanes *in = const_cast<Lanes *>(args.inputs);
  for (unsigned i = 0; i < f.interpolated_count; ++i) tb.input[i] = in[f.interpolated[i].slot].v[f.interpolated[i].component];
  tb.native = f.ps->native_entry(args.constants);
}

// A plane whose A and B are zero has c at every pixel: c + A dx + B dy is c
// exactly (the products are zeros, and c is neither zero nor infinite).
static inline bool flat_plane(const float *q) { return q[1] == 0.0f && q[2] == 0.0f && std::isnormal(q[0]); }

// x0: the first block's, a multiple of 4; the columns follow it across the tile.
__attribute__((always_inline)) static inline void begin_triangle(const Pipeline::DrawState &f, const SetupTriangle &t,
                                                                 const float *planes, int x0, TriangleBlocks &tb) {
  tb.p = planes + t.planes;
  tb.x0 = x0;
  tb.columns_made = 0;
  tb.flat_w = flat_plane(tb.p + 3);
  tb.unit_w = tb.flat_w && tb.p[3] == 1.0f;
  if (tb.flat_w) tb.w = 1.0f / (F8{} + tb.p[3]);
  // A flat plane's value times a flat w is the same at every pixel (c + A dx
  // + B dy is c): the program's input holds it for all the blocks. The
  // program never writes its inputs, and nothing else runs on this worker's
  // registers until the triangle's blocks are done.
  tb.count = 0;
  for (unsigned i = 0; i < f.interpolated_count; ++i) {
    const uint16_t plane = f.interpolated[i].plane;
    if (tb.flat_w && flat_plane(tb.p + plane)) {
      const F8 c = F8{} + tb.p[plane];
      store8(tb.input[i], tb.unit_w ? c : c * tb.w);
      continue;
    }
    tb.plane[tb.count] = plane;
    tb.to[tb.count++] = tb.input[i];
  }
}

__attribute__((always_inline)) static inline void make_column(const Pipeline::DrawState &f, const SetupTriangle &t,
                                                              unsigned c, TriangleBlocks &tb) {
  const I8 lane_x = {0, 1, 0, 1, 2, 3, 2, 3};
  const F8 dxs = __builtin_convertvector(lane_x + (tb.x0 + int(4 * c)), F8) - t.x0;
  const float *p = tb.p;
  tb.col_z[c] = p[0] + p[1] * dxs;
  tb.col_w[c] = p[3] + p[4] * dxs;
  F8 *col = tb.col[c];
#pragma GCC unroll 2
  for (unsigned i = 0; i < tb.count; ++i) {
    const float *vp = p + tb.plane[i];
    col[i] = vp[0] + vp[1] * dxs;
  }
  tb.columns_made |= 1u << c;
}

__attribute__((always_inline)) static inline void begin_row(const Pipeline::DrawState &f, const SetupTriangle &t,
                                                            int by, TriangleBlocks &tb) {
  const I8 lane_y = {0, 0, 1, 1, 0, 0, 1, 1};
  tb.py = __builtin_convertvector(lane_y + by, F8);
  const F8 dys = tb.py - t.y0;
  const float *p = tb.p;
  tb.row_z = p[2] * dys;
  tb.row_w = p[5] * dys;
#pragma GCC unroll 2
  for (unsigned i = 0; i < tb.count; ++i) tb.row[i] = p[tb.plane[i] + 2] * dys;
}

// How a block meets the depth buffer, where shade_block_as knows it ahead:
// `any` reads everything from the merge record; `none` has no depth or stencil
// test; `less_equal` is the common early test, LESSEQUAL with writes, no
// stencil and no bias.
enum class DepthUse : uint8_t { any, none, less_equal };

static DepthUse depth_use(const Pipeline::DrawState &f) {
  const Merge &m = f.merge;
  if (!((m.z_test || m.stencil) && f.depth)) return DepthUse::none;
  if (!m.stencil && m.early_z && !m.depth_biased && m.z_func == D3DCMP_LESSEQUAL && m.z_write)
    return DepthUse::less_equal;
  return DepthUse::any;
}

// Lean: the draw has one target, merged by blend kind B, and nothing between
// the program and the merge (no fog, alpha test, position or face input, or
// sample count); else everything is read from the draw's records.
template <DepthUse D, bool Lean, Blend B>
__attribute__((always_inline)) static inline void shade_block_as(const Pipeline::DrawState &f, const SetupTriangle &t,
                                                                 const TriangleBlocks &tb, int bx, int by,
                                                                 unsigned mask, const shader::RunArgs &args) {
  const float *p = tb.p;
  // The block's pixel centres and the planes at them, all lanes at once.
  const I8 lane_x = {0, 1, 0, 1, 2, 3, 2, 3};
  const F8 px = __builtin_convertvector(lane_x + bx, F8), py = tb.py;
  const unsigned c = unsigned(bx - tb.x0) >> 2;
  const F8 *col = tb.col[c];
  const F8 zv = tb.col_z[c] + tb.row_z;
  const F8 wv = tb.flat_w ? tb.w : 1.0f / (tb.col_w[c] + tb.row_w);
  Lanes *in = const_cast<Lanes *>(args.inputs);
  Lanes *out = args.outputs;
  const Merge &m = f.merge;
  constexpr bool known = D != DepthUse::any;
  const bool depth = known ? D != DepthUse::none : (m.z_test || m.stencil) && f.depth;
  const bool early_z = known ? true : m.early_z, stencil = known ? false : m.stencil;
  // The depth that is tested and written: z plus the triangle's depth bias.
  const F8 depth_z = !known && depth && f.depth_biased ? zv + depth_offset(m, p[1], p[2]) : zv;
  if (D == DepthUse::less_equal) {
    mask = depth_block(f, depth_z, mask, bx, by, tb.tile_inside, D3DCMP_LESSEQUAL, true);
    if (!mask) return;
  } else if (depth && early_z) {
    mask = stencil ? stencil_depth_block(f, depth_z, mask, bx, by, t.front)
                   : depth_block(f, depth_z, mask, bx, by, tb.tile_inside, m.z_func, m.z_write);
    if (!mask) return;
  }
  const unsigned n = tb.count;
  if (tb.unit_w) {
#pragma GCC unroll 2
    for (unsigned i = 0; i < n; ++i) store8(tb.to[i], col[i] + tb.row[i]);  // times w, which is 1
  } else {
#pragma GCC unroll 2
    for (unsigned i = 0; i < n; ++i) store8(tb.to[i], (col[i] + tb.row[i]) * wv);
  }
  if (!Lean && f.vpos_slot >= 0) {
    Lanes &L = in[f.vpos_slot];
    store8(L.v[0], px);
    store8(L.v[1], py);
    store8(L.v[2], zv);
    store8(L.v[3], wv);
  }
  if (!Lean && f.face_slot >= 0) {
    Lanes &L = in[f.face_slot];
    for (unsigned l = 0; l < kLanes; ++l) L.v[0][l] = L.v[1][l] = L.v[2][l] = L.v[3][l] = t.front ? 1.0f : -1.0f;
  }
  const shader::RunResult run = tb.native ? shader::native_result(tb.native(&args)) : f.ps->run(args);
  if (run.out_of_steps) f.out_of_steps.store(true, std::memory_order_relaxed);
  const unsigned killed = run.killed;
  mask &= ~killed;
  if (!mask) return;
  // Fog and the alpha test take oC0 (target 0's colour); a failed alpha test
  // drops the pixel from every target.
  if (!Lean && f.color_out >= 0) {
    if (f.fog.source != Fog::off) fog_block(f, in, out, zv, wv);
    const Lanes &C = out[f.color_out];
    if (m.alpha_test) {
      const F8 a8 = __builtin_convertvector((I8)to_unorm8x8(load8(C.v[3])), F8);
      mask &= compare_mask(m.alpha_func, a8, F8{} + float(m.alpha_ref));
    }
  }
  if (depth && !early_z && mask) {
    const F8 zs = f.depth_out >= 0 ? load8(out[f.depth_out].v[0]) : depth_z;
    mask = stencil ? stencil_depth_block(f, zs, mask, bx, by, t.front)
                   : depth_block(f, zs, mask, bx, by, tb.tile_inside, m.z_func, m.z_write);
  }
  if (!mask) return;
  if (Lean) {
    write_block_as<B>(f, f.targets[0], out[f.targets[0].slot], mask, bx, by, tb.tile_inside);
    return;
  }
  if (f.count_samples) f.samples->fetch_add(unsigned(__builtin_popcount(mask)), std::memory_order_relaxed);
  for (unsigned i = 0; i < f.target_count; ++i) write_block(f, f.targets[i], out[f.targets[i].slot], mask, bx, by, tb.tile_inside);
}

// A full-screen target and its depth outgrow a core's cache, and a block that
// waits for its first read or write of each line costs more than its shading:
// the lines of the rows a few block rows ahead are asked for early. A target
// of up to kCachedPixels (the glow's), which with its depth stays in a core's
// cache from pass to pass, is not.
constexpr int kPrefetchRows = 4;
constexpr size_t kCachedPixels = 64 * 1024;
// Each 64-byte line that [from, to] meets, once.
__attribute__((always_inline)) static inline void prefetch_lines(const void *from, const void *to) {
  for (uintptr_t at = uintptr_t(from) & ~uintptr_t(63); at <= uintptr_t(to); at += 64)
    __builtin_prefetch(reinterpret_cast<const void *>(at), 1, 3);
}
__attribute__((always_inline)) static inline void prefetch_row(const Pipeline::DrawState &f, int y, int x0, int x1) {
  for (unsigned i = 0; i < f.target_count; ++i) {
    const uint32_t *c = &f.targets[i].color[size_t(y) * f.width];
    prefetch_lines(c + x0, c + x1);
  }
  if (f.depth && y < int(f.depth_height)) {
    const float *d = &f.depth[size_t(y) * f.depth_width];
    prefetch_lines(d + x0, d + x1);
  }
}

// The covered lanes of a triangle's rows of blocks in a tile, from its first
// column (TriangleBlocks::x0) and row (by0): a byte a column, a word a row.
// With `prefetch`, the lines of the rows a few ahead of the one shaded
// (between by0 and y1, in columns x0..x1) are asked for as it starts.
struct TriangleRows {
  int by0 = 0, x0 = 0, x1 = 0, y1 = 0;
  bool prefetch = false;
  unsigned count = 0;
  uint64_t masks[kTileSize / 2];  // row r, bits 8c..8c+7: column c
};
static_assert(kTileColumns <= 8, "a row's masks fit one word");

// Shades the covered blocks of a triangle's rows, making the sums of each row
// and of each column on first use; one call a triangle, so that what the
// blocks share is loaded once.
template <DepthUse D, bool Lean, Blend B>
MG_CLONES static void shade_rows(const Pipeline::DrawState &f, const SetupTriangle &t, TriangleBlocks &tb,
                                 const TriangleRows &rows, const shader::RunArgs &args) {
  for (unsigned r = 0; r < rows.count; ++r) {
    const int by = rows.by0 + 2 * int(r);
    for (int y = by + kPrefetchRows; rows.prefetch && y < std::min(by + kPrefetchRows + 2, rows.y1 + 1); ++y)
      prefetch_row(f, y, rows.x0, rows.x1);
    const uint64_t row = rows.masks[r];
    if (!row) continue;
    begin_row(f, t, by, tb);
    // Whole blocks across the tile (within a big triangle): the columns in
    // order, each block known whole.
    static_assert(kTileColumns == 8, "a whole row's masks fill the word");
    if (row == ~uint64_t(0)) {
      for (unsigned c = 0; c < kTileColumns; ++c) {
        if (!(tb.columns_made >> c & 1)) make_column(f, t, c, tb);
        shade_block_as<D, Lean, B>(f, t, tb, tb.x0 + int(4 * c), by, 0xFF, args);
      }
      continue;
    }
    for (uint64_t masks = row; masks;) {
      const unsigned c = unsigned(__builtin_ctzll(masks)) / 8, mask = unsigned(masks >> 8 * c) & 0xFF;
      masks &= ~(uint64_t(0xFF) << 8 * c);
      if (!(tb.columns_made >> c & 1)) make_column(f, t, c, tb);
      shade_block_as<D, Lean, B>(f, t, tb, tb.x0 + int(4 * c), by, mask, args);
    }
  }
}

using ShadeRows = void (*)(const Pipeline::DrawState &, const SetupTriangle &, TriangleBlocks &, const TriangleRows &,
                           const shader::RunArgs &);

// Whether a draw's blocks may take the lean code (see shade_block_as).
static bool lean_pixels(const Pipeline::DrawState &f) {
  return f.target_count == 1 && f.targets[0].blend != Blend::general && f.fog.source == Fog::off &&
         !f.merge.alpha_test && f.vpos_slot < 0 && f.face_slot < 0 && !f.count_samples;
}

template <DepthUse D>
static ShadeRows lean_rows_for(Blend b) {
  switch (b) {
    case Blend::off: return shade_rows<D, true, Blend::off>;
    case Blend::src_alpha_one: return shade_rows<D, true, Blend::src_alpha_one>;
    case Blend::src_alpha_inv_src_alpha: return shade_rows<D, true, Blend::src_alpha_inv_src_alpha>;
    default: return shade_rows<D, true, Blend::one_one>;
  }
}

static ShadeRows shade_rows_for(const Pipeline::DrawState &f) {
  const DepthUse d = depth_use(f);
  if (lean_pixels(f) && d != DepthUse::any)
    return d == DepthUse::none ? lean_rows_for<DepthUse::none>(f.targets[0].blend)
                               : lean_rows_for<DepthUse::less_equal>(f.targets[0].blend);
  switch (d) {
    case DepthUse::none: return shade_rows<DepthUse::none, false, Blend::general>;
    case DepthUse::less_equal: return shade_rows<DepthUse::less_equal, false, Blend::general>;
    default: return shade_rows<DepthUse::any, false, Blend::general>;
  }
}

template <class T>
__attribute__((always_inline)) static inline void prefetch_record(const T *p) {
  for (size_t at = 0; at < sizeof(T); at += 64) __builtin_prefetch(reinterpret_cast<const char *>(p) + at);
  __builtin_prefetch(reinterpret_cast<const char *>(p) + sizeof(T) - 1);
}

// A small triangle's planes and the first rows of its pixels in the tile at (tx, ty).
constexpr int kPrefetchTriangleRows = 8;
__attribute__((always_inline)) static inline void prefetch_triangle(const Pipeline::DrawState &f,
                                                                    const SetupTriangle &t, const float *planes,
                                                                    int tx, int ty) {
  const float *p = planes + t.planes;
  const unsigned floats = 3 * (2 + 4 * f.nvar);
  for (unsigned at = 0; at < floats; at += 16) __builtin_prefetch(p + at);
  __builtin_prefetch(p + floats - 1);
  const int x0 = std::max(t.minx, tx), x1 = std::min(t.maxx, tx + kTileSize - 1);
  const int y0 = std::max(t.miny, ty), y1 = std::min({t.maxy, ty + kTileSize - 1, y0 + kPrefetchTriangleRows - 1});
  if (x0 > x1 || x1 - x0 >= kTileSize / 2) return;  // outside, or a big one that prefetches its own rows
  for (int y = y0; y <= y1; ++y) {
    for (unsigned i = 0; i < f.target_count; ++i) {
      const uint32_t *c = &f.targets[i].color[size_t(y) * f.width];
      __builtin_prefetch(c + x0, 1, 3);
      __builtin_prefetch(c + x1, 1, 3);
    }
    if (f.depth && y < int(f.depth_height) && x1 < int(f.depth_width)) {
      const float *d = &f.depth[size_t(y) * f.depth_width];
      __builtin_prefetch(d + x0, 1, 3);
      __builtin_prefetch(d + x1, 1, 3);
    }
  }
}

// The pixel program's arguments for a worker's scratch registers.
static shader::RunArgs pixel_program_args(const Pipeline::DrawState &f, Scratch &sc) {
  shader::RunArgs args;
  args.inputs = sc.in;
  args.outputs = sc.out;
  args.lanes = 0xFF;  // helpers run too, for the derivatives of their quads
  args.constants = f.ps_constants;
  args.sampler.sample = sample_textures;
  args.sampler.user = const_cast<SamplerSet *>(&f.samplers);
  args.direct = f.samplers.direct;
  return args;
}

void shade_pixels(const Pipeline::DrawState &f, const SetupTriangle &t, const float *planes, int bx, int by,
                  unsigned mask, Scratch &sc) {
  TriangleBlocks tb;
  const shader::RunArgs args = pixel_program_args(f, sc);
  aim_inputs(f, args, tb);
  begin_triangle(f, t, planes, bx, tb);
  TriangleRows rows;
  rows.by0 = by;
  rows.count = 1;
  rows.masks[0] = mask;
  shade_rows<DepthUse::any, false, Blend::general>(f, t, tb, rows, args);
}

MG_CLONES static void raster_tile(const Pipeline::DrawState &f, unsigned tile, Scratch &sc, TileHolding &held) {
  const int tx = int(tile % f.tiles_x) * kTileSize, ty = int(tile / f.tiles_x) * kTileSize;
  constexpr int64_t one = 1 << kSubpixelBits;
  const shader::RunArgs args = pixel_program_args(f, sc);
  const ShadeRows shade = shade_rows_for(f);
  const bool big_target = size_t(f.width) * f.height > kCachedPixels;
  TriangleBlocks tb;
  aim_inputs(f, args, tb);
  tb.tile_inside = tx + kTileSize <= int(f.width) && ty + kTileSize <= int(f.height) &&
                   (!f.depth || (tx + kTileSize <= int(f.depth_width) && ty + kTileSize <= int(f.depth_height)));
  for (unsigned ci = 0; ci < f.chunk_count; ++ci) {  // chunks in primitive order
    const SetupChunk &ch = f.chunks[ci];
    const float *planes = ch.planes.data();
    const std::vector<uint32_t> &bin = ch.bins[tile];
    for (size_t i = 0; i < bin.size(); ++i) {
      // A big mesh's triangles, their planes and the lines they draw on left
      // the cache since setup: they are asked for a triangle or two ahead.
      if (i + 2 < bin.size()) prefetch_record(&ch.tris[bin[i + 2]]);
      if (i + 1 < bin.size()) prefetch_triangle(f, ch.tris[bin[i + 1]], planes, tx, ty);
      const SetupTriangle &t = ch.tris[bin[i]];
      if (t.kind != SetupTriangle::triangle) {
        held.write_all();
        raster_line(f, t, planes, tx, ty, sc);
        continue;
      }
      int x0 = std::max(t.minx, tx), x1 = std::min(t.maxx, tx + kTileSize - 1);
      int y0 = std::max(t.miny, ty), y1 = std::min(t.maxy, ty + kTileSize - 1);
      if (x0 > x1 || y0 > y1) continue;
      // Blocks are 4 x 2 and tiles a multiple of that: aligned blocks stay inside
      // their tile, so no pixel is shaded by two jobs.
      static_assert(kTileSize % 4 == 0, "a tile holds whole blocks");
      x0 &= ~3;
      y0 &= ~1;
      // Edge values at the first block and their steps; per-lane offsets within a block.
      int64_t row[3], step_x[3], step_y[3], min_off[3], max_off[3], down[3], across[3];
      I8 off32[3];
      #pragma GCC unroll 3
      for (int k = 0; k < 3; ++k) {
        row[k] = int64_t(t.dx[k]) * (int64_t(y0) * one - t.y[k]) - int64_t(t.dy[k]) * (int64_t(x0) * one - t.x[k]) +
                 t.bias[k];
        step_x[k] = -int64_t(t.dy[k]) * 4 * one;
        step_y[k] = int64_t(t.dx[k]) * 2 * one;
        down[k] = int64_t(t.dx[k]) * one, across[k] = -int64_t(t.dy[k]) * one;
        // The lanes hold every (x, y) of 0..3 x 0..1, so the extremes are at the corners.
        min_off[k] = std::min<int64_t>(down[k], 0) + std::min<int64_t>(3 * across[k], 0);
        max_off[k] = std::max<int64_t>(down[k], 0) + std::max<int64_t>(3 * across[k], 0);
        // In 32 bits, wrapping; used only when the offsets fit (narrow).
        const U8 lane_x = {0, 1, 0, 1, 2, 3, 2, 3}, lane_y = {0, 0, 1, 1, 0, 0, 1, 1};
        off32[k] = (I8)(lane_y * uint32_t(down[k]) + lane_x * uint32_t(across[k]));
      }
      // Offsets within a block under kLaneLimit (all but huge triangles) let a
      // block that an edge crosses be tested in 32 bits: that edge's value is
      // then within the offsets, and one that the edge does not cross keeps
      // its side when clamped to the limit.
      constexpr int64_t kLaneLimit = int64_t(1) << 30;
      bool narrow = true;
      #pragma GCC unroll 3
      for (int k = 0; k < 3; ++k) narrow &= min_off[k] > -kLaneLimit && max_off[k] < kLaneLimit;
      L8 off[3];  // the offsets in full, for the rest
      for (int k = 0; !narrow && k < 3; ++k)
        for (unsigned l = 0; l < kLanes; ++l) off[k][l] = down[k] * kLaneY[l] + across[k] * kLaneX[l];
      // The edges at the rectangle's corners: with all of them inside, every
      // pixel of the rectangle is (the edge functions are linear), and blocks
      // take only the bounding box's masks.
      bool rect_inside = true;
      #pragma GCC unroll 3
      for (int k = 0; k < 3; ++k) {
        const int64_t across = -int64_t(t.dy[k]) * (x1 - x0) * one, down = int64_t(t.dx[k]) * (y1 - y0) * one;
        rect_inside &= row[k] >= 0 && row[k] + across >= 0 && row[k] + down >= 0 && row[k] + across + down >= 0;
      }
      // Edge values that stay within 32 bits over every block walked (and a
      // step past the last) let a small triangle's blocks be tested lane by
      // lane at once, without asking first whether a block is all in or all
      // out: such triangles cover few of the blocks they meet wholly.
      const int64_t columns = (x1 - x0) / 4 + 1, rows = (y1 - y0) / 2 + 1;
      bool compact = narrow && !rect_inside;
      #pragma GCC unroll 3
      for (int k = 0; k < 3; ++k) {
        const int64_t lo = row[k] + std::min<int64_t>(step_x[k] * columns, 0) +
                           std::min<int64_t>(step_y[k] * rows, 0) + min_off[k];
        const int64_t hi = row[k] + std::max<int64_t>(step_x[k] * columns, 0) +
                           std::max<int64_t>(step_y[k] * rows, 0) + max_off[k];
        compact &= lo > -kLaneLimit && hi < kLaneLimit;
      }
      const int32_t step32[3] = {int32_t(step_x[0]), int32_t(step_x[1]), int32_t(step_x[2])};
      // The lanes of each column that lie in the bounding box, a byte a
      // column as TriangleRows holds them (the first and the last may be cut).
      uint64_t column_box = 0;
      for (int bx = x0, c = 0; bx <= x1; bx += 4, ++c) {
        unsigned mask = 0xFF;
        if (bx < t.minx || bx + 3 > t.maxx)  // bx <= minx + 3 and bx <= maxx: the block meets the box
          mask = kColumnsFrom[std::max(t.minx - bx, 0)] & kColumnsUpTo[std::min(t.maxx - bx, 3)];
        column_box |= uint64_t(mask) << 8 * c;
      }
      begin_triangle(f, t, planes, x0, tb);
      // Small triangles find their lines in the cache, drawn by their neighbours.
      TriangleRows block_rows;
      block_rows.by0 = y0, block_rows.x0 = x0, block_rows.x1 = x1, block_rows.y1 = y1;
      block_rows.prefetch = big_target && x1 - x0 >= kTileSize / 2 && y1 - y0 >= 2 * kPrefetchRows;
      uint64_t covered = 0;
      for (int y = y0; block_rows.prefetch && y < y0 + kPrefetchRows; ++y) prefetch_row(f, y, x0, x1);
      for (int by = y0; by <= y1; by += 2) {
        uint64_t masks = 0;
        // Lanes whose row lies in the bounding box.
        const unsigned row_mask = (by >= t.miny && by <= t.maxy ? kRowLanes[0] : 0u) |
                                  (by + 1 >= t.miny && by + 1 <= t.maxy ? kRowLanes[1] : 0u);
        const uint64_t box = column_box & row_mask * uint64_t(0x0101010101010101);
        if (rect_inside) {
          masks = box;
        } else if (compact) {
          I8 lanes[3];
          #pragma GCC unroll 3
          for (int k = 0; k < 3; ++k) lanes[k] = int32_t(row[k]) + off32[k];
          for (int bx = x0; bx <= x1; bx += 4) {
            // Inside where no edge value is negative.
            const unsigned mask = ~negative_lanes(lanes[0] | lanes[1] | lanes[2]) & 0xFFu;
            masks |= uint64_t(mask) << 2 * (bx - x0);
            #pragma GCC unroll 3
            for (int k = 0; k < 3; ++k) lanes[k] += step32[k];
          }
          masks &= box;
        } else {
          int64_t e[3] = {row[0], row[1], row[2]};
          for (int bx = x0; bx <= x1; bx += 4) {
            const bool all_in = e[0] + min_off[0] >= 0 && e[1] + min_off[1] >= 0 && e[2] + min_off[2] >= 0;
            const bool all_out = e[0] + max_off[0] < 0 || e[1] + max_off[1] < 0 || e[2] + max_off[2] < 0;
            unsigned mask = 0xFF;
            if (all_out) {
              mask = 0;
            } else if (!all_in && narrow) {
              I8 values = {};
              #pragma GCC unroll 3
              for (int k = 0; k < 3; ++k) values |= int32_t(std::clamp(e[k], -kLaneLimit, kLaneLimit)) + off32[k];
              mask = ~negative_lanes(values) & 0xFFu;
            } else if (!all_in) {
              const L8 inside = (e[0] + off[0] >= 0) & (e[1] + off[1] >= 0) & (e[2] + off[2] >= 0);
              mask = lane_mask(__builtin_convertvector(inside, I8));
            }
            masks |= uint64_t(mask) << 2 * (bx - x0);
            #pragma GCC unroll 3
            for (int k = 0; k < 3; ++k) e[k] += step_x[k];
          }
          masks &= box;
        }
        if (masks) held.touch(unsigned(by - ty) / 2);
        block_rows.masks[block_rows.count++] = masks;
        covered |= masks;
        #pragma GCC unroll 3
        for (int k = 0; k < 3; ++k) row[k] += step_y[k];
      }
      if (covered) shade(f, t, tb, block_rows, args);
    }
  }
}

// Threads for a batch's tiles: one per kPixelsPerThread pixels that they may
// cover (three quarters of a full tile), so that a tiny batch does not wake
// more workers than its work is worth, while a small pass (the glow's 133 x 100
// ones: 20 tiles, 13,300 pixels) spreads over up to 17 (measured faster than
// 12 at 15 threads). Each tile is one job that any of them takes, so a worker
// put aside on a busy machine holds up one tile at most.
constexpr size_t kPixelsPerThread = 768;
static unsigned batch_threads(size_t tiles, UINT width, UINT height, unsigned count) {
  const size_t pixels = std::min(tiles * size_t(kTileSize * kTileSize), size_t(width) * height);
  return unsigned(std::clamp<size_t>(pixels / kPixelsPerThread, 1, count));
}

// ---- The batch ---------------------------------------------------------------------------------
struct Pipeline::Batch {
  // The targets of every step (target 0 gives the tile grid); meaningful while steps exist.
  const Surface *color[kRenderTargets] = {}, *depth = nullptr;
  UINT width = 0, height = 0;
  unsigned tiles_x = 0;
  Step steps[kBatchDraws + kBatchClears];
  unsigned step_count = 0, draw_count = 0, clear_count = 0;
  ClearRect clears[kBatchClears];
  const std::unique_ptr<DrawState> *records = nullptr;
  Scratch *scratch = nullptr;
  Workers *workers = nullptr;
  std::vector<uint8_t> tile_busy;  // per tile: some step touches it
  std::vector<unsigned> tiles;     // those tiles, one job each
  // The target slots' images and the caller's record of their cleared tiles
  // (null: none cleared), and per busy tile what they held as cleared when
  // the first step to reach it was recorded.
  Image *images[kTargetSlots] = {};
  ClearedTiles *cleared[kTargetSlots] = {};
  std::vector<HeldTile> held;
  // Per tile of the grid: the serial number of the last batch in this object
  // that finished it, or that had nothing there, so that the batch after it
  // may wait for any tile. Serial numbers wrap; they are compared by difference.
  std::unique_ptr<std::atomic<uint32_t>[]> done;
  uint32_t serial = 0;
  // The batch before, which may still run: job j is ready once its tiles in
  // waits[j] (a rectangle of that batch's grid, maybe empty) are done there.
  const std::atomic<uint32_t> *after_done = nullptr;
  uint32_t after_serial = 0;
  unsigned after_tiles_x = 0;
  std::vector<TileSpan> waits;
  // Per job, the texels of `read` (a target of the batch before) that its
  // draws read, kept for the batch after, which may write that image.
  const Image *read = nullptr;
  std::vector<TexelRect> reads;
};

// Whether the job's tiles in the batch before are done.
static bool batch_job_ready(const void *context, unsigned job) {
  const auto &b = *static_cast<const Pipeline::Batch *>(context);
  const Pipeline::TileSpan &span = b.waits[job];
  for (int y = span.y0; y <= span.y1; ++y)
    for (int x = span.x0; x <= span.x1; ++x) {
      const uint32_t done = b.after_done[size_t(y) * b.after_tiles_x + unsigned(x)].load(std::memory_order_acquire);
      if (int32_t(done - b.after_serial) < 0) return false;
    }
  return true;
}

// The colour slot of a clear's target.
static unsigned color_slot(const Pipeline::Batch &b, const Image *im) {
  for (unsigned i = 0; i < kRenderTargets; ++i)
    if (b.images[i] == im) return i;
  return 0;
}

// One tile through every step of the batch, in order.
static void batch_task(void *context, unsigned job, unsigned worker) {
  const auto &b = *static_cast<const Pipeline::Batch *>(context);
  // The caller may be waiting on a draw's vertices or setup, beside the queue,
  // before it records the next step: that goes first. The worker's scratch is free here.
  b.workers->help_beside(worker);
  const unsigned tile = b.tiles[job];
  const LONG tx = LONG(tile % b.tiles_x) * kTileSize, ty = LONG(tile / b.tiles_x) * kTileSize;
  TileHolding held(b.held[tile], b.images, b.cleared, tx, ty);
  for (unsigned i = 0; i < b.step_count; ++i) {
    if (b.steps[i].clear) {
      const ClearRect &r = b.clears[b.steps[i].index];
      held.meet_clear(r, color_slot(b, r.color));
      continue;
    }
    const Pipeline::DrawState &f = *b.records[b.steps[i].index];
    if (!f.tile_busy[tile]) continue;
    held.meet_draw();
    raster_tile(f, tile, b.scratch[worker], held);
  }
  held.finish();
  b.done[tile].store(b.serial, std::memory_order_release);
}

static void say_if_out_of_steps(Pipeline::DrawState &f) {
  if (!f.out_of_steps.exchange(false, std::memory_order_relaxed)) return;
  static std::atomic<bool> said{false};
  if (!said.exchange(true))
    report("a shader program stopped at the step budget of %u instructions; what it drew is undefined",
           shader::kStepBudget);
}

// The images a batch writes: its colour targets and its depth-stencil surface.
static unsigned written_images(const Pipeline::Batch &b, const Image **out) {
  unsigned n = 0;
  for (const Surface *c : b.color)
    if (c) out[n++] = &c->image();
  if (b.depth) out[n++] = &b.depth->image();
  return n;
}

// Whether a texture's images include one of the batch's targets.
static bool reads_batch_target(const Pipeline::Batch &b, const BaseTexture &t) {
  const Image *written[kRenderTargets + 1];
  const unsigned n = written_images(b, written);
  for (unsigned i = 0; i < n; ++i)
    if (holds_image(&t, *written[i])) return true;
  return false;
}

void Pipeline::make_room(const DeviceState &s, bool draw) {
  for (unsigned i = 0; owing_ && i < kRenderTargets; ++i)
    if (s.render_targets[i]) settle_fronts(&s.render_targets[i]->image());
  if (batches_[open_]->step_count != 0) {
    const Batch &b = *batches_[open_];
    bool submit_first = s.depth_stencil != b.depth || (draw ? b.draw_count == kBatchDraws : b.clear_count == kBatchClears);
    for (unsigned i = 0; i < kRenderTargets; ++i) submit_first |= s.render_targets[i] != b.color[i];
    // A texture read of a target comes after every step before it: in a later batch.
    for (unsigned i = 0; draw && !submit_first && i < kAllSamplers; ++i)
      if (const BaseTexture *t = s.textures[i]) submit_first = reads_batch_target(b, *t);
    if (submit_first) submit_batch();
  }
  Batch &b = *batches_[open_];
  if (b.step_count == 0) {
    const Image &rt = s.render_targets[0]->image();
    std::copy(std::begin(s.render_targets), std::end(s.render_targets), b.color);
    b.depth = s.depth_stencil;
    b.width = rt.width;
    b.height = rt.height;
    b.tiles_x = (rt.width + kTileSize - 1) / kTileSize;
    // Which batch takes which target depends on the workers' timing, so all
    // grow together to the largest grid seen, once the workers are done with them.
    const size_t tiles = size_t(b.tiles_x) * ((rt.height + kTileSize - 1) / kTileSize);
    if (b.tile_busy.size() < tiles) {
      workers_.wait_all();
      for (auto &each : batches_) {
        each->tile_busy.resize(tiles, 0);
        each->held.resize(tiles);
        each->tiles.reserve(tiles);
        each->waits.reserve(tiles);
        each->reads.reserve(tiles);
        each->done.reset(new std::atomic<uint32_t>[tiles]());
      }
      job_of_tile_.resize(tiles);
    }
    b.records = records_;
    b.scratch = scratch_.data();
    b.workers = &workers_;
    for (unsigned i = 0; i < kTargetSlots; ++i) {
      Surface *target = i < kRenderTargets ? s.render_targets[i] : s.depth_stencil;
      b.images[i] = target ? &target->image() : nullptr;
      b.cleared[i] = b.images[i] ? cleared_tiles(b.images[i], false) : nullptr;
    }
  }
}

// The record of an image's cleared tiles; made (when asked) for an image that has none.
ClearedTiles *Pipeline::cleared_tiles(Image *im, bool make) {
  ClearedTiles *free = nullptr;
  for (auto &c : cleared_) {
    if (c->image == im) return c.get();
    if (!c->image && !free) free = c.get();
  }
  if (!make) return nullptr;
  if (!free) free = cleared_.emplace_back(std::make_unique<ClearedTiles>()).get();
  free->take(im);
  return free;
}

// Writes the cleared tiles of every image: afterwards memory holds what the
// images show, and the records are free for other images.
void Pipeline::write_cleared_tiles() {
  for (auto &c : cleared_) {
    if (c->image) c->write_all();
    c->image = nullptr;
  }
}

// A tile that some step of the batch touches, one job of it, starting from
// what the targets hold as cleared in it so far.
static void add_tile(Pipeline::Batch &b, unsigned t) {
  if (b.tile_busy[t]) return;
  b.tile_busy[t] = 1;
  b.tiles.push_back(t);
  const LONG x = LONG(t % b.tiles_x) * kTileSize, y = LONG(t / b.tiles_x) * kTileSize;
  for (unsigned i = 0; i < kTargetSlots; ++i) {
    const TileValue *v = b.cleared[i] && b.cleared[i]->count ? b.cleared[i]->at(x, y) : nullptr;
    b.held[t].slot[i] = v ? *v : TileValue{};
  }
}

// The draw reaches its tiles: their cleared values hold on only in the rows of
// blocks that its tile jobs leave alone.
void Pipeline::add_tiles(const std::vector<unsigned> &tiles) {
  Batch &b = *batches_[open_];
  for (unsigned t : tiles) add_tile(b, t);
  for (unsigned i = 0; i < kTargetSlots; ++i)
    for (unsigned t = 0; b.cleared[i] && b.cleared[i]->count && t < tiles.size(); ++t)
      b.cleared[i]->draw(LONG(tiles[t] % b.tiles_x) * kTileSize, LONG(tiles[t] / b.tiles_x) * kTileSize);
}

// A texel rectangle of an image that `writer` draws into, as the rectangle of
// the writer's tiles that hold it; false when it holds none.
static bool tiles_of(const TexelRect &r, const Pipeline::Batch &writer, Pipeline::TileSpan *span) {
  const int x1 = std::min(r.x1, int(writer.width) - 1), y1 = std::min(r.y1, int(writer.height) - 1);
  if (r.empty() || r.x0 > x1 || r.y0 > y1) return false;
  *span = {r.x0 / kTileSize, r.y0 / kTileSize, x1 / kTileSize, y1 / kTileSize};
  return true;
}

// How the open batch b follows the batch p before it, which may still run:
// where they write the same surface, each tile waits for the same tile of p;
// where one reads what the other writes, each tile waits for the tiles of p
// that its reads reach (b reading p's targets) or whose reads reach it (p
// reading b's). Fills b's waits; false when every tile must wait for all of p.
bool Pipeline::order_after(Batch &b, const Batch &p) {
  b.waits.assign(b.tiles.size(), TileSpan{});
  const Image *bw[kRenderTargets + 1], *pw[kRenderTargets + 1];
  const unsigned bn = written_images(b, bw), pn = written_images(p, pw);
  const bool same_grid = b.width == p.width && b.height == p.height;
  for (unsigned i = 0; i < bn; ++i)
    for (unsigned j = 0; j < pn; ++j)
      if (bw[i] == pw[j]) {
        if (!same_grid) return false;
        for (size_t job = 0; job < b.tiles.size(); ++job) {
          const int t = int(b.tiles[job]), x = t % int(b.tiles_x), y = t / int(b.tiles_x);
          b.waits[job].add({x, y, x, y});
        }
      }
  // b's draws reading p's targets.
  for (unsigned j = 0; j < pn; ++j) {
    bool read = false;
    for (unsigned i = 0; i < b.step_count; ++i) {
      if (b.steps[i].clear) continue;
      const DrawState &f = *records_[b.steps[i].index];
      if (!draw_reads(f, *pw[j])) continue;
      if (!read) {
        b.read = nullptr;  // until every draw's reads of this one are in
        b.reads.assign(b.tiles.size(), TexelRect{});
        read = true;
      }
      for (size_t job = 0; job < b.tiles.size(); ++job)
        if (f.tile_busy[b.tiles[job]] && !read_footprint(f, *pw[j], b.tiles[job], &b.reads[job])) return false;
    }
    if (!read) continue;
    for (size_t job = 0; job < b.tiles.size(); ++job) {
      TileSpan span;
      if (tiles_of(b.reads[job], p, &span)) b.waits[job].add(span);
    }
    b.read = pw[j];
  }
  // p's draws reading b's targets: b's tiles under p's reads wait for the reading tiles.
  for (size_t job = 0; job < b.tiles.size(); ++job) job_of_tile_[b.tiles[job]] = unsigned(job);
  auto reached_by = [&](unsigned tile, const TexelRect &reads) {
    TileSpan span;
    if (!tiles_of(reads, b, &span)) return;
    const int x = int(tile % p.tiles_x), y = int(tile / p.tiles_x);
    for (int ty = span.y0; ty <= span.y1; ++ty)
      for (int tx = span.x0; tx <= span.x1; ++tx) {
        const unsigned t = unsigned(ty) * b.tiles_x + unsigned(tx);
        if (b.tile_busy[t]) b.waits[job_of_tile_[t]].add({x, y, x, y});
      }
  };
  for (unsigned j = 0; j < bn; ++j) {
    if (p.read == bw[j]) {  // p's reads of it, as p's own ordering found them
      for (size_t job = 0; job < p.tiles.size(); ++job) reached_by(p.tiles[job], p.reads[job]);
      continue;
    }
    for (unsigned i = 0; i < p.step_count; ++i) {
      if (p.steps[i].clear) continue;
      const DrawState &f = *records_[p.steps[i].index];
      if (!draw_reads(f, *bw[j])) continue;
      for (unsigned tile : p.tiles) {
        TexelRect reads;
        if (!f.tile_busy[tile]) continue;
        if (!read_footprint(f, *bw[j], tile, &reads)) return false;
        reached_by(tile, reads);
      }
    }
  }
  b.after_done = p.done.get();
  b.after_serial = p.serial;
  b.after_tiles_x = p.tiles_x;
  return true;
}

// A vertex program samples its textures while the draw is recorded, on this
// thread: the batches that draw into one of them are waited for first (the
// open batch holds none: make_room saw to it).
void Pipeline::wait_for_vertex_texture_targets(const DeviceState &s) {
  for (unsigned i = kVertexSamplerSlot; i < kVertexSamplerSlot + kVertexSamplers; ++i)
    for (unsigned k = 0; s.textures[i] && k < kBatches; ++k)
      if (batches_[k]->step_count != 0 && reads_batch_target(*batches_[k], *s.textures[i])) {
        workers_.wait_all();
        return;
      }
}

void Pipeline::submit_batch() {
  Batch &b = *batches_[open_];
  if (b.step_count == 0) return;
  b.serial = ++batch_serial_;
  const size_t grid = size_t(b.tiles_x) * ((b.height + kTileSize - 1) / kTileSize);
  for (size_t t = 0; t < grid; ++t)
    if (!b.tile_busy[t]) b.done[t].store(b.serial, std::memory_order_relaxed);
  const unsigned before = (open_ + kBatches - 1) % kBatches;
  const Batch &p = *batches_[before];
  // A batch of marked clears alone has no task, and the task before is
  // another's. One thread takes the tasks in order anyway, and two are
  // measured faster with the barrier: the submitter, waiting, would take the
  // next batch's tiles while its own recording waits.
  b.read = nullptr;
  const bool overlaps =
      workers_.count() > 2 && !p.tiles.empty() && !workers_.done(batch_ticket_[before]) && order_after(b, p);
  if (!overlaps) b.waits.assign(b.tiles.size(), TileSpan{});
  const Workers::Ticket ticket = workers_.submit(unsigned(b.tiles.size()), batch_task, &b,
                                                 batch_threads(b.tiles.size(), b.width, b.height, workers_.count()),
                                                 overlaps ? batch_job_ready : nullptr);
  batch_ticket_[open_] = ticket;
  for (unsigned i = 0; i < b.step_count; ++i)
    if (!b.steps[i].clear) record_ticket_[b.steps[i].index] = ticket;
  // The next batch object, once the workers are done with it.
  open_ = (open_ + 1) % kBatches;
  workers_.wait(batch_ticket_[open_]);
  empty_batch(*batches_[open_]);
}

void Pipeline::empty_batch(Batch &b) {
  for (unsigned t : b.tiles) b.tile_busy[t] = 0;
  b.tiles.clear();
  b.step_count = b.draw_count = b.clear_count = 0;
}

// A step is in the open batch: while the workers have nothing else it goes to
// them at once, so that they draw while the caller records what follows.
void Pipeline::after_step() {
  if (workers_.idle()) submit_batch();
}

unsigned Pipeline::claim_record() {
  const unsigned record = next_record_ % kRecords;
  if (record_used_[record]) {
    workers_.wait(record_ticket_[record]);
    clean_record(record);
  }
  return record;
}

void Pipeline::clean_record(unsigned record) {
  DrawState &f = *records_[record];
  say_if_out_of_steps(f);
  for (unsigned c = 0; c < f.chunk_count; ++c)
    for (unsigned t : f.chunks[c].busy) f.chunks[c].bins[t].clear();
  for (unsigned t : f.busy_tiles) f.tile_busy[t] = 0;
  f.busy_tiles.clear();
  record_used_[record] = false;
}

// A tile that the clear covers wholly is only marked; one it covers in part
// is a job of the batch. A texture's tiles are written at once, since a
// texture is there to be read: what the last pass left out is read next.
void Pipeline::clear(const ClearRect &given, const DeviceState &s) {
  if (owing_ && given.color) settle_fronts(given.color, &given);
  make_room(s, false);
  Batch &b = *batches_[open_];
  const unsigned slot = color_slot(b, given.color);
  ClearRect &r = b.clears[b.clear_count];
  r = given;
  r.fast_color = r.color && !b.color[slot]->container();
  r.fast_depth = r.depth && !b.depth->container();
  b.steps[b.step_count++] = {true, b.clear_count++};
  const uint8_t depth_planes = depth_planes_of(r);
  if (r.fast_color) b.cleared[slot] = cleared_tiles(r.color, true);
  if (r.fast_depth && depth_planes) b.cleared[kDepthSlot] = cleared_tiles(r.depth, true);
  uint32_t z_bits;
  std::memcpy(&z_bits, &r.z, 4);
  // A clear of all of every plane it clears (as a frame begins) marks every
  // tile at once.
  const auto all_of = [&](const Image *im) {
    return r.x0 <= 0 && r.y0 <= 0 && r.x1 >= LONG(im->width) && r.y1 >= LONG(im->height) && im->width == b.width &&
           im->height == b.height;
  };
  if ((!r.color || (r.fast_color && all_of(r.color))) && (!depth_planes || (r.fast_depth && all_of(r.depth))) &&
      (r.color || depth_planes)) {
    if (r.color) b.cleared[slot]->set_all(kColorPlane, r.value, 0);
    if (depth_planes) {
      ClearedTiles &d = *b.cleared[kDepthSlot];
      for (size_t t = 0; t < d.tiles.size(); ++t)
        if (d.tiles[t].drawn && d.tiles[t].planes & ~depth_planes) add_tile(b, unsigned(t));
      d.set_all(depth_planes, z_bits, r.stencil);
    }
    after_step();
    return;
  }
  for (LONG ty = r.y0 / kTileSize * kTileSize; ty < r.y1; ty += kTileSize)
    for (LONG tx = r.x0 / kTileSize * kTileSize; tx < r.x1; tx += kTileSize) {
      const Cover color = color_cover(r, tx, ty), depth = depth_cover(r, tx, ty);
      // A drawn tile's planes that a whole clear leaves are written by its job.
      const bool drawn_planes_left =
          depth == Cover::whole && b.cleared[kDepthSlot]->needs_job(tx, ty, depth_planes);
      if (color == Cover::part || depth == Cover::part || drawn_planes_left)
        add_tile(b, unsigned(ty / kTileSize) * b.tiles_x + unsigned(tx / kTileSize));
      if (color == Cover::whole) b.cleared[slot]->set(tx, ty, kColorPlane, r.value, 0);
      if (color == Cover::part && b.cleared[slot]) b.cleared[slot]->unset(tx, ty, kColorPlane);
      if (depth == Cover::whole) b.cleared[kDepthSlot]->set(tx, ty, depth_planes, z_bits, r.stencil);
      if (depth == Cover::part && b.cleared[kDepthSlot]) b.cleared[kDepthSlot]->unset(tx, ty, depth_planes);
    }
  after_step();
}

// Afterwards the next steps start again from the first record and batch, so
// that a frame like the one before takes the same records for the same draws
// and finds their buffers grown to size.
void Pipeline::flush() {
  finish();
  fill_fronts();
  write_cleared_tiles();
}

void Pipeline::finish() {
  submit_batch();
  workers_.wait_all();
  for (unsigned i = 0; i < kRecords; ++i)
    if (record_used_[i]) clean_record(i);
  for (auto &b : batches_) empty_batch(*b);
  next_record_ = 0;
  open_ = 0;
}

// Copying is bound by memory, which a few threads fill as fast as all of them;
// fewer also leave fewer workers to wait for on a busy machine.
constexpr unsigned kCopyThreads = 4;

struct FrameCopy {
  uint8_t *to;
  size_t to_pitch;
  const uint32_t *from;
  UINT width, height;
  const ClearedTiles *cleared;
};

static void frame_copy_task(void *context, unsigned job, unsigned) {
  const FrameCopy &c = *static_cast<const FrameCopy *>(context);
  frame_tile_row(c.to, c.to_pitch, c.from, c.width, c.height, c.cleared, job);
}

Pipeline::Front *Pipeline::front_of(LineVector<uint32_t> *front, bool make) {
  Front *free = nullptr;
  for (Front &f : fronts_) {
    if (f.front == front) return &f;
    if (!f.front && !free) free = &f;
  }
  if (!make || !free) return nullptr;
  free->front = front;
  if (!free->cleared) free->cleared = std::make_unique<ClearedTiles>();
  return free;
}

// A job per row of tiles.
void Pipeline::present(Image &from, LineVector<uint32_t> &front, uint8_t *window, size_t window_pitch) {
  finish();
  const ClearedTiles *cleared = cleared_tiles(&from, false);
  if (cleared && !cleared->count) cleared = nullptr;
  const unsigned rows = (from.height + kTileSize - 1) / kTileSize;
  if (window) {
    FrameCopy c{window, window_pitch, from.color.data(), from.width, from.height, cleared};
    workers_.run(rows, frame_copy_task, &c, kCopyThreads);
  }
  if (front.size() != from.color.size()) return;
  Front *f = front_of(&front, true);
  if (!f) {  // more fronts than kept: copied at once
    FrameCopy c{reinterpret_cast<uint8_t *>(front.data()), size_t(from.width) * 4, from.color.data(), from.width,
                from.height, cleared};
    workers_.run(rows, frame_copy_task, &c, kCopyThreads);
    return;
  }
  if (f->owed_by && f->owed_by != &from) settle_fronts(f->owed_by);
  f->owed_by = &from;
  f->width = from.width, f->height = from.height;
  if (cleared) *f->cleared = *cleared;
  else f->cleared->count = 0;
  owing_ = true;
}

void Pipeline::settle_fronts(const Image *im, const ClearRect *clear) {
  bool owing = false;
  for (Front &f : fronts_) {
    if (!f.owed_by || (im && f.owed_by != im)) {
      owing |= f.owed_by != nullptr;
      continue;
    }
    Image &from = *f.owed_by;
    f.owed_by = nullptr;
    if (clear && clear->color == &from && clear->x0 <= 0 && clear->y0 <= 0 && clear->x1 >= LONG(from.width) &&
        clear->y1 >= LONG(from.height)) {
      // The image's storage becomes the front's, and the front's the image's:
      // the records find their targets again.
      f.front->swap(from.color);
      for (uint32_t &p : pending_) p |= kChangedTargets;
    } else {
      std::copy(from.color.begin(), from.color.end(), f.front->begin());
    }
  }
  owing_ = owing;
}

// The frame's cleared tiles filled in, on the workers; the front is held no longer.
LineVector<uint32_t> &Pipeline::front_pixels(LineVector<uint32_t> &front) {
  Front *f = front_of(&front, false);
  if (!f) return front;
  if (f->owed_by) settle_fronts(f->owed_by);
  if (f->cleared->count) {
    FrameCopy c{reinterpret_cast<uint8_t *>(front.data()), size_t(f->width) * 4, nullptr, f->width, f->height,
                f->cleared.get()};
    workers_.run((f->height + kTileSize - 1) / kTileSize, frame_copy_task, &c, kCopyThreads);
    f->cleared->count = 0;
  }
  f->front = nullptr;
  return front;
}

void Pipeline::fill_fronts() {
  settle_fronts(nullptr);
  for (Front &f : fronts_)
    if (f.front) front_pixels(*f.front);
}

// The state each derived record reads.
constexpr uint32_t kProgramInputs = kChangedPrograms | kChangedRender | kChangedLights | kChangedStages | kChangedTextures;
constexpr uint32_t kVertexConstantInputs = kProgramInputs | kChangedTransforms | kChangedTargets;  // the viewport scales points
constexpr uint32_t kPixelConstantInputs = kChangedPrograms | kChangedRender | kChangedStages;
constexpr uint32_t kSamplerInputs = kChangedTextures;
constexpr uint32_t kMergeInputs = kProgramInputs | kChangedTargets;

// Derives again what the changes since the last derivation touch. On failure
// nothing counts as derived, and the next draw tries again.
HRESULT Pipeline::derive(DrawState &f, uint32_t changed, const DeviceState &s) {
  if (changed & kProgramInputs) {
    f.vs = vertex_program(s, f.input);
    f.ps = pixel_program(s);
    if (!f.vs || !f.ps) return D3DERR_INVALIDCALL;
    const shader::Program &vp = f.vs->program();
    const shader::Program &pp = f.ps->program();
    if (vp.input_slots > kMaxSlots || vp.output_slots > kMaxSlots || pp.input_slots > kMaxSlots ||
        pp.output_slots > kMaxSlots)
      return D3DERR_INVALIDCALL;
    f.pretransformed = f.input.pretransformed && !s.vertex_shader;
    link_programs(f, s);
  }
  if (changed & kVertexConstantInputs) derive_vertex_constants(f, s);
  if (changed & kPixelConstantInputs) derive_pixel_constants(f, s);
  if (changed & kSamplerInputs) derive_samplers(f, s);
  if (changed & kMergeInputs) {
    if (!same_size_targets(s)) return D3DERR_INVALIDCALL;
    derive_merge_state(f, s);
  }
  if (changed & kChangedRender) derive_primitive_state(f, s);
  if (changed & (kChangedRender | kChangedTransforms | kChangedPrograms)) derive_clip_planes(f, s);
  if (changed & kVertexConstantInputs) derive_fog(f, s);
  return D3D_OK;
}

void Pipeline::count_samples(bool on) { counting_ = on; }
uint64_t Pipeline::samples_passed() {
  flush();
  return samples_.load(std::memory_order_relaxed);
}

HRESULT Pipeline::draw(const DrawArgs &a) {
  for (uint32_t &p : pending_) p |= a.changed;
  const DeviceState &s = *a.state;
  make_room(s, true);
  wait_for_vertex_texture_targets(s);
  const unsigned record = claim_record();
  DrawState &f = *records_[record];
  uint32_t &pending = pending_[record];
  f.s = &s;
  if (pending & kChangedPrograms) f.input = *a.input;
  f.args = &a;
  bool nothing = false;
  HRESULT hr = validate_draw(a, s, f.input, &nothing);
  if (hr != D3D_OK || nothing) return hr;
  int64_t vmin = 0, vmax = 0;
  hr = draw_vertex_range(a, &vmin, &vmax);
  if (hr != D3D_OK) return hr;
  if (pending) {
    hr = derive(f, pending, s);
    if (hr != D3D_OK) return hr;
    pending = 0;
  }
  hr = check_streams(f, a, vmin, vmax);
  if (hr != D3D_OK) return hr;
  stage_model1_constants(f, s);
  copy_pixel_constants(f, s);
  f.count_samples = counting_;
  // Depth bias is for triangles (in any fill mode), not for lines and points.
  f.depth_biased = f.merge.depth_biased && a.type != D3DPT_POINTLIST && a.type != D3DPT_LINELIST &&
                   a.type != D3DPT_LINESTRIP;
  if (f.position_slot < 0 || f.sx0 >= f.sx1 || f.sy0 >= f.sy1) return D3D_OK;

  // Vertex processing.
  f.first_vertex = unsigned(vmin);
  f.vertex_count = unsigned(vmax - vmin + 1);
  f.verts.resize(size_t(f.vertex_count) * f.vstride);
  f.clip_codes.resize(f.vertex_count);
  f.screen.resize(size_t(f.vertex_count) * 4);
  process_vertices(f, workers_);

  // Assembly, clipping, setup and binning; rasterisation waits in the batch.
  f.vmin = vmin;
  bin_primitives(f, workers_);
  if (f.busy_tiles.empty()) {
    say_if_out_of_steps(f);
    return D3D_OK;
  }
  Batch &b = *batches_[open_];
  b.steps[b.step_count++] = {false, record};
  ++b.draw_count;
  record_used_[record] = true;
  ++next_record_;
  add_tiles(f.busy_tiles);
  after_step();
  return D3D_OK;
}

}  // namespace mg::d3d9
