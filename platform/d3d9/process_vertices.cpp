// ProcessVertices: the vertex stage alone, from the streams into a buffer of
// transformed vertices. Positions go to projection space, then, inside the
// view volume or with clipping off, to the screen by the viewport; with
// clipping on, a vertex outside keeps its projection-space position, and its
// clip codes (the view volume's sides and the enabled user planes it lies
// behind) go into the clip status. The destination's other parts take the
// program's outputs of the same semantic, or else the source's own values
// unless D3DPV_DONOTCOPYDATA.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "draw/draw_state.h"
#include "process_vertices.h"
#include "sampler.h"
#include "shader/shader_objects.h"

namespace mg::d3d9 {

using shader::Usage;

namespace {

// An element of the destination and where its values come from.
struct OutputElement {
  const D3DVERTEXELEMENT9 *element;
  int slot = -1;                                 // program output slot
  const D3DVERTEXELEMENT9 *source = nullptr;     // else the source's element to copy
};

bool writable_type(BYTE type) {
  return (type >= D3DDECLTYPE_FLOAT1 && type <= D3DDECLTYPE_FLOAT4) || type == D3DDECLTYPE_D3DCOLOR;
}

void write_element(BYTE type, const float v[4], uint8_t *p) {
  if (type == D3DDECLTYPE_D3DCOLOR) {
    auto byte = [](float x) { return uint32_t(std::lrint(std::clamp(x, 0.0f, 1.0f) * 255.0f)); };
    const uint32_t argb = byte(v[3]) << 24 | byte(v[0]) << 16 | byte(v[1]) << 8 | byte(v[2]);
    std::memcpy(p, &argb, 4);
    return;
  }
  std::memcpy(p, v, sizeof(float) * (type - D3DDECLTYPE_FLOAT1 + 1));
}

// D3DCS_* of a projection-space position: outside which sides of the view volume.
DWORD clip_codes(const float p[4]) {
  DWORD c = 0;
  if (p[0] < -p[3]) c |= D3DCS_LEFT;
  if (p[0] > p[3]) c |= D3DCS_RIGHT;
  if (p[1] > p[3]) c |= D3DCS_TOP;
  if (p[1] < -p[3]) c |= D3DCS_BOTTOM;
  if (p[2] < 0) c |= D3DCS_FRONT;
  if (p[2] > p[3]) c |= D3DCS_BACK;
  return c;
}

}  // namespace

HRESULT Device::ProcessVertices(UINT src_start, UINT dest_index, UINT count, IDirect3DVertexBuffer9 *dest_buffer,
                                IDirect3DVertexDeclaration9 *out_decl, DWORD flags) {
  ApiGuard guard(api_lock());
  if (pure_refuses(__func__)) return D3DERR_INVALIDCALL;
  if (!dest_buffer) {
    report("ProcessVertices: no destination buffer");
    return D3DERR_INVALIDCALL;
  }
  const DWORD lock_flags = D3DLOCK_READONLY | D3DLOCK_DISCARD | D3DLOCK_NOOVERWRITE | D3DLOCK_NOSYSLOCK |
                           D3DLOCK_DONOTWAIT | D3DLOCK_NO_DIRTY_UPDATE;
  if (flags & ~DWORD(D3DPV_DONOTCOPYDATA | lock_flags)) {
    report("ProcessVertices: flags 0x%x are not D3DPV_DONOTCOPYDATA or lock flags", flags);
    return D3DERR_INVALIDCALL;
  }
  const DeviceState &s = state_;
  const shader::Executable *vs = s.vertex_shader ? shader::executable_of(s.vertex_shader) : nullptr;
  if (vs && vs->program().major >= 3 && !out_decl) {
    report("ProcessVertices: a vertex shader 3.0 needs the output declaration");
    return D3DERR_INVALIDCALL;
  }

  // The destination's layout: the output declaration, or the buffer's FVF code.
  VertexBuffer *dest = impl(dest_buffer);
  D3DVERTEXBUFFER_DESC desc;
  dest->GetDesc(&desc);
  const VertexInput out = out_decl ? impl(out_decl)->input() : fvf_input(desc.FVF);
  if (!out_decl && desc.FVF == 0) {
    report("ProcessVertices: the destination buffer was made without an FVF code and no declaration is given");
    return D3DERR_INVALIDCALL;
  }
  const D3DVERTEXELEMENT9 *out_position = out.find(D3DDECLUSAGE_POSITIONT, 0);
  if (!out.valid || !out_position || out_position->Usage != D3DDECLUSAGE_POSITIONT ||
      out_position->Type != D3DDECLTYPE_FLOAT4) {
    report("ProcessVertices: the destination's vertices have no transformed position (D3DFVF_XYZRHW)");
    return D3DERR_INVALIDCALL;
  }
  UINT out_stride = out.from_fvf ? out.fvf_stride : 0;
  for (unsigned i = 0; i < out.count; ++i) {
    const D3DVERTEXELEMENT9 &e = out.elements[i];
    if (e.Stream != 0 || !writable_type(e.Type)) {
      report("ProcessVertices: destination element %u is not a float or D3DCOLOR part of stream 0", i);
      return D3DERR_INVALIDCALL;
    }
    out_stride = std::max<UINT>(out_stride, e.Offset + element_size(e.Type));
  }
  if (uint64_t(dest_index) + count > desc.Size / out_stride) {
    report("ProcessVertices: vertices %u..%u do not fit the destination's %u vertices of %u bytes", dest_index,
           dest_index + count, desc.Size / out_stride, out_stride);
    return D3DERR_INVALIDCALL;
  }

  // The source's layout and program.
  const VertexInput in = s.declaration ? s.declaration->input() : fvf_input(s.fvf);
  if (!in.valid || in.pretransformed) {
    report("ProcessVertices: the source vertices are %s", in.valid ? "already transformed" : "not described");
    return D3DERR_INVALIDCALL;
  }
  if (!processing_) processing_ = std::make_unique<VertexProcessing>();
  VertexProcessing &vp = *processing_;
  shader::ConstantFiles constants{s.vs_f, kVsConstF, s.vs_i, kConstI, s.vs_b, kConstB};
  if (!vs) {
    const VertexKey key = vertex_key(s, in);
    if (!vp.fixed_function || !(vp.key == key)) {
      shader::Program program;
      std::string error;
      if (!build_vertex_program(key, &program, &error)) {
        report("ProcessVertices: fixed-function vertex program: %s", error.c_str());
        return D3DERR_INVALIDCALL;
      }
      vp.fixed_function = std::make_unique<shader::Executable>(program);
      vp.key = key;
    }
    vs = vp.fixed_function.get();
    auto *c = reinterpret_cast<float(*)[4]>(vp.constants.data());
    load_vertex_constants(s, c, &vp.palette);
    constants = {c, kVertexConstants, nullptr, 0, nullptr, 0};
  }
  const shader::Program &program = vs->program();
  vp.in.resize(std::max(1u, program.input_slots));
  vp.out.resize(std::max(1u, program.output_slots));

  // Every element the program reads must lie inside its stream for every vertex.
  struct Read {
    unsigned slot;
    const D3DVERTEXELEMENT9 *element;
  };
  std::vector<Read> reads;
  auto stream_bytes = [&](const D3DVERTEXELEMENT9 &e, UINT vertex) -> const uint8_t * {
    const Stream &st = s.streams[e.Stream];
    if (!st.buffer) return nullptr;
    const uint64_t at = uint64_t(st.offset) + uint64_t(vertex) * st.stride + e.Offset;
    if (at + element_size(e.Type) > st.buffer->size()) return nullptr;
    return st.buffer->data() + at;
  };
  for (const shader::Semantic &sem : program.inputs) {
    const D3DVERTEXELEMENT9 *e = in.find(BYTE(sem.usage), sem.usage_index);
    if (!e) continue;
    if (count && (!stream_bytes(*e, src_start) || !stream_bytes(*e, src_start + count - 1))) {
      report("ProcessVertices: vertices %u..%u reach past stream %u", src_start, src_start + count,
             unsigned(e->Stream));
      return D3DERR_INVALIDCALL;
    }
    reads.push_back({sem.slot, e});
  }
  int position_slot = -1;
  for (const shader::Semantic &o : program.outputs)
    if (o.usage == Usage::position && o.usage_index == 0) position_slot = o.slot;
  if (position_slot < 0) {
    report("ProcessVertices: the vertex program writes no position");
    return D3DERR_INVALIDCALL;
  }

  // Where each destination part comes from.
  std::vector<OutputElement> parts;
  for (unsigned i = 0; i < out.count; ++i) {
    const D3DVERTEXELEMENT9 *e = &out.elements[i];
    if (e == out_position) continue;
    OutputElement part{e};
    for (const shader::Semantic &o : program.outputs)
      if (BYTE(o.usage) == e->Usage && o.usage_index == e->UsageIndex) part.slot = o.slot;
    if (part.slot < 0 && !(flags & D3DPV_DONOTCOPYDATA)) {
      const D3DVERTEXELEMENT9 *src = in.find(e->Usage, e->UsageIndex);
      if (src && src->Type == e->Type && count && stream_bytes(*src, src_start) &&
          stream_bytes(*src, src_start + count - 1))
        part.source = src;
    }
    parts.push_back(part);
  }

  // Vertex textures are read from memory, which holds a target's pixels once every recorded step is written.
  for (unsigned i = kDmapSlot; i < kAllSamplers; ++i)
    if (s.textures[i]) {
      finish_drawing();
      break;
    }
  SamplerSet samplers;
  vertex_sampler_set(s, samplers);
  const bool clipping = s.render[D3DRS_CLIPPING];
  float planes[kClipPlanes][4];
  const unsigned plane_bits = clipping ? clip_space_planes(s, false, planes) : 0;
  const D3DVIEWPORT9 &view = s.viewport;
  uint8_t *bytes = dest->bytes() + size_t(dest_index) * out_stride;
  for (UINT base = 0; base < count; base += shader::kLanes) {
    const unsigned n = std::min<UINT>(shader::kLanes, count - base);
    for (const Read &r : reads)
      for (unsigned l = 0; l < shader::kLanes; ++l) {
        float v[4] = {0, 0, 0, 1};
        if (l < n) read_element(r.element->Type, stream_bytes(*r.element, src_start + base + l), v);
        for (int c = 0; c < 4; ++c) vp.in[r.slot].v[c][l] = v[c];
      }
    shader::RunArgs args;
    args.inputs = vp.in.data();
    args.outputs = vp.out.data();
    args.lanes = (1u << n) - 1;
    args.constants = constants;
    args.sampler = {sample_textures, &samplers};
    vs->run(args);
    for (unsigned l = 0; l < n; ++l) {
      uint8_t *vertex = bytes + size_t(base + l) * out_stride;
      float p[4];
      for (int c = 0; c < 4; ++c) p[c] = vp.out[position_slot].v[c][l];
      const DWORD codes = clip_codes(p);
      if (clipping) {
        DWORD all = codes;  // and the user's planes, which the vertex may lie behind
        for (unsigned bits = plane_bits; bits; bits &= bits - 1) {
          const float *q = planes[__builtin_ctz(bits) - 6];
          if (q[0] * p[0] + q[1] * p[1] + q[2] * p[2] + q[3] * p[3] < 0) all |= bits & -bits;
        }
        clip_status_.ClipUnion |= all;
        clip_status_.ClipIntersection &= all;
      }
      if (!clipping || codes == 0) {
        const float rhw = 1.0f / p[3];
        p[0] = float(view.X) + (1.0f + p[0] * rhw) * 0.5f * float(view.Width);
        p[1] = float(view.Y) + (1.0f - p[1] * rhw) * 0.5f * float(view.Height);
        p[2] = view.MinZ + p[2] * rhw * (view.MaxZ - view.MinZ);
        p[3] = rhw;
      }
      write_element(D3DDECLTYPE_FLOAT4, p, vertex + out_position->Offset);
      for (const OutputElement &part : parts) {
        uint8_t *to = vertex + part.element->Offset;
        if (part.slot >= 0) {
          float v[4];
          for (int c = 0; c < 4; ++c) v[c] = vp.out[part.slot].v[c][l];
          write_element(part.element->Type, v, to);
        } else if (part.source) {
          std::memcpy(to, stream_bytes(*part.source, src_start + base + l), element_size(part.element->Type));
        }
      }
    }
  }
  return D3D_OK;
}

}  // namespace mg::d3d9
