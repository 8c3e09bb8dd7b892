// Where a draw's vertex parts come from: the elements of the bound vertex
// declaration, or of the flexible vertex format when none is bound, each read
// from its stream and widened to four floats as its declaration type says.
#ifndef MESHGLOW_D3D9_VERTEX_INPUT_H
#define MESHGLOW_D3D9_VERTEX_INPUT_H

#include <d3d9.h>

#include <cstdint>
#include <string>
#include <vector>

#include "resources.h"

namespace mg::shader {
struct Lanes;
}

namespace mg::d3d9 {

constexpr unsigned kMaxVertexElements = MAXD3DDECLLENGTH;

// The elements of one vertex, in a fixed array so that a draw allocates nothing.
struct VertexInput {
  bool valid = false;
  bool from_fvf = false;
  bool pretransformed = false;  // a POSITIONT element: screen positions, no transform
  UINT fvf_stride = 0;          // the FVF's vertex size (FVF input only)
  unsigned count = 0;
  D3DVERTEXELEMENT9 elements[kMaxVertexElements] = {};

  // The element with this usage, or null. POSITION and POSITIONT stand for each other.
  const D3DVERTEXELEMENT9 *find(BYTE usage, BYTE index) const;
};

VertexInput fvf_input(DWORD fvf);

// Bytes of one element of a D3DDECLTYPE; 0 for UNUSED or an unknown type.
unsigned element_size(BYTE type);
// Components an element of the type holds before widening to four (FLOAT2: 2).
unsigned element_components(BYTE type);
// The element at p as four floats; parts the type lacks read (0, 0, 0, 1).
void read_element(BYTE type, const uint8_t *p, float out[4]);
// Up to eight elements of one type at once, as read_element reads them: lane l
// of `to` from at[l] for l < n, the lanes from n on (0, 0, 0, 1). Chosen once
// per type, where a draw's fetch is linked, so no element is read through a switch.
using LaneReader = void (*)(const uint8_t *const at[], unsigned n, shader::Lanes &to);
LaneReader lane_reader(BYTE type);  // null for UNUSED or an unknown type

// IDirect3DVertexDeclaration9: checked elements, kept with their end marker.
class VertexDeclaration final : public IDirect3DVertexDeclaration9, public Counted {
 public:
  // holds_device is false for the declarations the device makes of FVF codes,
  // which it owns itself.
  VertexDeclaration(Device *device, std::vector<D3DVERTEXELEMENT9> elements, bool holds_device = true);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
  ULONG STDMETHODCALLTYPE Release() override { return release(); }
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9 **ppDevice) override;
  HRESULT STDMETHODCALLTYPE GetDeclaration(D3DVERTEXELEMENT9 *pElement, UINT *pNumElements) override;

  const VertexInput &input() const { return input_; }
  // The FVF code that lays out the same vertex, or 0 when no code does.
  DWORD fvf() const { return fvf_; }

 private:
  std::vector<D3DVERTEXELEMENT9> elements_;  // with D3DDECL_END
  VertexInput input_;
  DWORD fvf_ = 0;
};

// The elements an FVF code lays out, with the end marker; empty for a code that
// is not a flexible vertex format.
std::vector<D3DVERTEXELEMENT9> fvf_elements(DWORD fvf);

// The elements up to D3DDECL_END, if they make a declaration: at most 64,
// streams below 16, known types, methods and usages, offsets on 4 bytes, no
// usage twice. Otherwise false with the reason.
bool check_declaration(const D3DVERTEXELEMENT9 *elements, std::vector<D3DVERTEXELEMENT9> *out, std::string *why);

inline VertexDeclaration *impl(IDirect3DVertexDeclaration9 *d) { return static_cast<VertexDeclaration *>(d); }

}  // namespace mg::d3d9

#endif
