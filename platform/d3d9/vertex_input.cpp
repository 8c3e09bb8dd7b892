#include "vertex_input.h"

#include <d3d9fvf.h>

#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include "device.h"
#include "formats.h"
#include "shader/executor.h"

namespace mg::d3d9 {

const D3DVERTEXELEMENT9 *VertexInput::find(BYTE usage, BYTE index) const {
  auto position = [](BYTE u) { return u == D3DDECLUSAGE_POSITION || u == D3DDECLUSAGE_POSITIONT; };
  for (unsigned i = 0; i < count; ++i) {
    const D3DVERTEXELEMENT9 &e = elements[i];
    if (e.UsageIndex == index && (e.Usage == usage || (position(usage) && position(e.Usage)))) return &e;
  }
  return nullptr;
}

static void finish(VertexInput *in) {
  const D3DVERTEXELEMENT9 *p = in->find(D3DDECLUSAGE_POSITIONT, 0);
  in->pretransformed = p && p->Usage == D3DDECLUSAGE_POSITIONT;
}

VertexInput fvf_input(DWORD fvf) {
  VertexInput in;
  MESHGLOW_FVF_VERTEX v;
  if (!MeshglowDescribeFvf(fvf, &v)) return in;
  in.from_fvf = true;
  in.fvf_stride = v.stride;
  in.count = v.elementCount;
  std::memcpy(in.elements, v.elements, sizeof(D3DVERTEXELEMENT9) * v.elementCount);
  in.valid = in.find(D3DDECLUSAGE_POSITION, 0) != nullptr;
  finish(&in);
  return in;
}

unsigned element_size(BYTE type) {
  static const uint8_t kSizes[D3DDECLTYPE_UNUSED] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8};
  return type < D3DDECLTYPE_UNUSED ? kSizes[type] : 0;
}

unsigned element_components(BYTE type) {
  static const uint8_t kComponents[D3DDECLTYPE_UNUSED] = {1, 2, 3, 4, 4, 4, 2, 4, 4, 2, 4, 2, 4, 3, 3, 2, 4};
  return type < D3DDECLTYPE_UNUSED ? kComponents[type] : 0;
}

// One element type, decoded: parts the type lacks read (0, 0, 0, 1).
template <BYTE T>
static inline void decode(const uint8_t *p, float out[4]) {
  out[0] = out[1] = out[2] = 0.0f;
  out[3] = 1.0f;
  auto shorts = [&](unsigned n, bool is_signed, float scale) {
    for (unsigned i = 0; i < n; ++i) {
      uint16_t u;
      std::memcpy(&u, p + 2 * i, 2);
      out[i] = (is_signed ? float(int16_t(u)) : float(u)) * scale;
    }
  };
  if constexpr (T >= D3DDECLTYPE_FLOAT1 && T <= D3DDECLTYPE_FLOAT4) {
    std::memcpy(out, p, 4 * (T - D3DDECLTYPE_FLOAT1 + 1));
  } else if constexpr (T == D3DDECLTYPE_D3DCOLOR) {  // B, G, R, A in memory, read as (R, G, B, A)
    out[0] = p[2] / 255.0f, out[1] = p[1] / 255.0f, out[2] = p[0] / 255.0f, out[3] = p[3] / 255.0f;
  } else if constexpr (T == D3DDECLTYPE_UBYTE4) {
    for (int i = 0; i < 4; ++i) out[i] = float(p[i]);
  } else if constexpr (T == D3DDECLTYPE_UBYTE4N) {
    for (int i = 0; i < 4; ++i) out[i] = p[i] / 255.0f;
  } else if constexpr (T == D3DDECLTYPE_SHORT2 || T == D3DDECLTYPE_SHORT4) {
    shorts(T == D3DDECLTYPE_SHORT2 ? 2 : 4, true, 1.0f);
  } else if constexpr (T == D3DDECLTYPE_SHORT2N || T == D3DDECLTYPE_SHORT4N) {
    shorts(T == D3DDECLTYPE_SHORT2N ? 2 : 4, true, 1.0f / 32767.0f);
  } else if constexpr (T == D3DDECLTYPE_USHORT2N || T == D3DDECLTYPE_USHORT4N) {
    shorts(T == D3DDECLTYPE_USHORT2N ? 2 : 4, false, 1.0f / 65535.0f);
  } else if constexpr (T == D3DDECLTYPE_UDEC3 || T == D3DDECLTYPE_DEC3N) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    for (int i = 0; i < 3; ++i) {
      const uint32_t bits = (w >> (10 * i)) & 1023;
      out[i] = T == D3DDECLTYPE_UDEC3 ? float(bits) : float(int32_t(bits << 22) >> 22) / 511.0f;
    }
  } else if constexpr (T == D3DDECLTYPE_FLOAT16_2 || T == D3DDECLTYPE_FLOAT16_4) {
    for (int i = 0; i < (T == D3DDECLTYPE_FLOAT16_2 ? 2 : 4); ++i) {
      uint16_t h;
      std::memcpy(&h, p + 2 * i, 2);
      out[i] = half_to_float(h);
    }
  }
}

// The reader of one type: the decode inlined, the lanes' parts written in place.
template <BYTE T>
static void read_lanes(const uint8_t *const at[], unsigned n, shader::Lanes &to) {
  for (unsigned l = 0; l < shader::kLanes; ++l) {
    float v[4] = {0, 0, 0, 1};
    if (l < n) decode<T>(at[l], v);
    for (int c = 0; c < 4; ++c) to.v[c][l] = v[c];
  }
}

// Both kinds of reader for every type, by its D3DDECLTYPE value (0 to UNUSED - 1).
using Decoder = void (*)(const uint8_t *p, float out[4]);
template <size_t... T>
static constexpr std::array<Decoder, sizeof...(T)> decoders(std::index_sequence<T...>) {
  return {decode<BYTE(T)>...};
}
template <size_t... T>
static constexpr std::array<LaneReader, sizeof...(T)> lane_readers(std::index_sequence<T...>) {
  return {read_lanes<BYTE(T)>...};
}
static constexpr auto kDecoders = decoders(std::make_index_sequence<D3DDECLTYPE_UNUSED>());
static constexpr auto kLaneReaders = lane_readers(std::make_index_sequence<D3DDECLTYPE_UNUSED>());

void read_element(BYTE type, const uint8_t *p, float out[4]) {
  if (type < D3DDECLTYPE_UNUSED) return kDecoders[type](p, out);
  out[0] = out[1] = out[2] = 0.0f;
  out[3] = 1.0f;
}

LaneReader lane_reader(BYTE type) { return type < D3DDECLTYPE_UNUSED ? kLaneReaders[type] : nullptr; }

bool check_declaration(const D3DVERTEXELEMENT9 *e, std::vector<D3DVERTEXELEMENT9> *out, std::string *why) {
  out->clear();
  for (unsigned i = 0;; ++i) {
    if (e[i].Stream == 0xFF) {
      out->push_back(e[i]);
      return true;
    }
    char where[96];
    std::snprintf(where, sizeof where, "element %u (stream %u, offset %u): ", i, e[i].Stream, e[i].Offset);
    auto fail = [&](const char *w) {
      *why = std::string(where) + w;
      return false;
    };
    if (i == kMaxVertexElements) return fail("more than 64 elements before D3DDECL_END");
    if (e[i].Stream >= kStreams) return fail("stream is 16 or more");
    if (e[i].Type >= D3DDECLTYPE_UNUSED) return fail("unknown type");
    if (e[i].Method > D3DDECLMETHOD_LOOKUPPRESAMPLED) return fail("unknown method");
    if (e[i].Method != D3DDECLMETHOD_DEFAULT) return fail("tessellation methods are not supported");
    if (e[i].Usage > D3DDECLUSAGE_SAMPLE) return fail("unknown usage");
    if (e[i].UsageIndex > 15) return fail("usage index above 15");
    if (e[i].Offset % 4) return fail("offset is not a multiple of 4");
    for (const D3DVERTEXELEMENT9 &o : *out)
      if (o.Usage == e[i].Usage && o.UsageIndex == e[i].UsageIndex) return fail("usage and index given twice");
    out->push_back(e[i]);
  }
}

std::vector<D3DVERTEXELEMENT9> fvf_elements(DWORD fvf) {
  MESHGLOW_FVF_VERTEX v;
  if (!MeshglowDescribeFvf(fvf, &v)) return {};
  std::vector<D3DVERTEXELEMENT9> out(v.elements, v.elements + v.elementCount);
  out.push_back(D3DDECL_END());
  return out;
}

VertexDeclaration::VertexDeclaration(Device *device, std::vector<D3DVERTEXELEMENT9> elements, bool holds_device)
    : Counted(device, holds_device), elements_(std::move(elements)) {
  input_.count = unsigned(elements_.size() - 1);
  std::memcpy(input_.elements, elements_.data(), sizeof(D3DVERTEXELEMENT9) * input_.count);
  input_.valid = true;
  finish(&input_);
  fvf_ = MeshglowFvfOfElements(input_.elements, input_.count);
}

HRESULT VertexDeclaration::QueryInterface(REFIID riid, void **out) {
  if (!out) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDirect3DVertexDeclaration9) {
    *out = static_cast<IDirect3DVertexDeclaration9 *>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT VertexDeclaration::GetDevice(IDirect3DDevice9 **out) {
  ApiGuard guard(api_lock());
  if (!out) return D3DERR_INVALIDCALL;
  *out = device();
  (*out)->AddRef();
  return D3D_OK;
}

// With no array, the number of elements with the end marker; otherwise they are copied.
HRESULT VertexDeclaration::GetDeclaration(D3DVERTEXELEMENT9 *elements, UINT *count) {
  ApiGuard guard(api_lock());
  if (!count) return D3DERR_INVALIDCALL;
  if (elements) std::memcpy(elements, elements_.data(), sizeof(D3DVERTEXELEMENT9) * elements_.size());
  *count = UINT(elements_.size());
  return D3D_OK;
}

}  // namespace mg::d3d9
