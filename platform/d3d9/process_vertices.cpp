// ProcessVertices: the vertex stage alone, from the streams into a buffer of
// transformed vertices.
#include "device.h"

namespace mg::d3d9 {

HRESULT Device::ProcessVertices(UINT, UINT, UINT, IDirect3DVertexBuffer9 *, IDirect3DVertexDeclaration9 *, DWORD) {
  report("ProcessVertices: the device does not process vertices into a buffer yet");
  return D3DERR_INVALIDCALL;
}

}  // namespace mg::d3d9
