// A draw's own arguments, checked before anything is derived or drawn.
#include <algorithm>
#include <cstring>

#include "draw_state.h"

namespace mg::d3d9 {

UINT index_count(D3DPRIMITIVETYPE type, UINT primitives) {
  switch (type) {
    case D3DPT_TRIANGLELIST: return primitives * 3;
    case D3DPT_TRIANGLESTRIP: case D3DPT_TRIANGLEFAN: return primitives + 2;
    case D3DPT_LINELIST: return primitives * 2;
    case D3DPT_LINESTRIP: return primitives + 1;
    default: return primitives;
  }
}

// The draw's own arguments, checked against the device's limits and the vertex
// layout; D3D_OK with *nothing set when the draw has nothing to draw.
HRESULT validate_draw(const DrawArgs &a, const DeviceState &s, const VertexInput &input, bool *nothing) {
  *nothing = true;
  if (a.type < D3DPT_POINTLIST || a.type > D3DPT_TRIANGLEFAN) {
    report("draw: %d is not a primitive type", int(a.type));
    return D3DERR_INVALIDCALL;
  }
  if (a.primitives == 0) return D3D_OK;
  if (a.primitives > (1u << 24)) {
    report("draw: %u primitives is more than the device takes", a.primitives);
    return D3DERR_INVALIDCALL;
  }
  if (!s.render_targets[0]) return D3DERR_INVALIDCALL;
  if (!input.valid && !s.vertex_shader) {
    if (input.from_fvf) report("draw: FVF 0x%x has no usable position", s.fvf);
    else report("draw: the vertex declaration has no position for fixed-function drawing");
    return D3DERR_INVALIDCALL;
  }
  if (input.from_fvf && !a.streams[0].data) {
    report("draw: no vertex buffer on stream 0");
    return D3DERR_INVALIDCALL;
  }
  if (input.from_fvf && (a.streams[0].stride == 0 || a.streams[0].stride < input.fvf_stride)) {
    report("draw: stride %u is smaller than the %u bytes of FVF 0x%x", a.streams[0].stride, input.fvf_stride, s.fvf);
    return D3DERR_INVALIDCALL;
  }
  *nothing = false;
  return D3D_OK;
}

// The least and the greatest of `count` indices, eight (16 bits) or four (32
// bits) compared at once.
template <class Index>
static void index_bounds(const uint8_t *at, UINT count, uint32_t *lo_out, uint32_t *hi_out) {
  typedef Index Vector __attribute__((vector_size(16), __may_alias__));
  constexpr UINT kWide = sizeof(Vector) / sizeof(Index);
  Vector lo = Vector{} + Index(~Index(0)), hi = Vector{};
  UINT i = 0;
  for (; i + kWide <= count; i += kWide, at += sizeof(Vector)) {
    Vector v;
    std::memcpy(&v, at, sizeof v);
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
  }
  Index l = Index(~Index(0)), h = 0;
  for (UINT k = 0; k < kWide; ++k) l = std::min(l, lo[k]), h = std::max(h, hi[k]);
  for (; i < count; ++i, at += sizeof(Index)) {
    Index v;
    std::memcpy(&v, at, sizeof v);
    l = std::min(l, v), h = std::max(h, v);
  }
  *lo_out = l;
  *hi_out = h;
}

// Which vertices the draw reads, checked against the indices.
HRESULT draw_vertex_range(const DrawArgs &a, int64_t *vmin_out, int64_t *vmax_out) {
  const UINT count = index_count(a.type, a.primitives);
  int64_t vmin, vmax;
  if (a.indices) {
    size_t size = a.index32 ? 4 : 2;
    if ((size_t(a.start_vertex) + count) * size > a.index_bytes) {
      report("draw: indices %u..%u are past the end of the index buffer", a.start_vertex, a.start_vertex + count);
      return D3DERR_INVALIDCALL;
    }
    uint32_t lo = UINT32_MAX, hi = 0;
    const uint8_t *at = static_cast<const uint8_t *>(a.indices) + size_t(a.start_vertex) * size;
    if (count && a.index32) index_bounds<uint32_t>(at, count, &lo, &hi);
    else if (count) index_bounds<uint16_t>(at, count, &lo, &hi);
    vmin = int64_t(a.base_vertex) + lo;
    vmax = int64_t(a.base_vertex) + hi;
  } else {
    vmin = a.start_vertex;
    vmax = int64_t(a.start_vertex) + count - 1;
  }
  if (vmin < 0) {
    report("draw: vertex %lld is before the start of the streams", (long long)vmin);
    return D3DERR_INVALIDCALL;
  }
  *vmin_out = vmin;
  *vmax_out = vmax;
  return D3D_OK;
}

// Every element the vertex program reads lies inside its stream for the draw's vertices.
HRESULT check_streams(const Pipeline::DrawState &f, const DrawArgs &a, int64_t vmin, int64_t vmax) {
  for (unsigned i = 0; i < f.fetch_count; ++i) {
    const Fetch &fe = f.fetch[i];
    if (fe.offset < 0) continue;
    const StreamView &st = a.streams[fe.stream];
    if (!st.data) {
      report("draw: no vertex buffer on stream %u", fe.stream);
      return D3DERR_INVALIDCALL;
    }
    const size_t last = st.per_instance ? a.instance / st.divider : size_t(vmax) / st.divider;
    if (last * st.stride + size_t(fe.offset) + element_size(fe.type) > st.bytes) {
      report("draw: vertices %lld..%lld are outside the %zu bytes of stream %u", (long long)vmin, (long long)vmax,
             st.bytes, fe.stream);
      return D3DERR_INVALIDCALL;
    }
  }
  return D3D_OK;
}

}  // namespace mg::d3d9
