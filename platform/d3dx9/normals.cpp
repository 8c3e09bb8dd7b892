// D3DXComputeNormals: each vertex normal is the normalised sum of the unit normals of
// the faces that use it. Front faces are clockwise, so a face's normal is (v1-v0) x (v2-v0).
#include <string.h>

#include "d3dx9_internal.h"

namespace {

D3DXVECTOR3 *NormalAt(BYTE *vertices, const FvfLayout &l, DWORD v) {
  return reinterpret_cast<D3DXVECTOR3 *>(vertices + (size_t)v * l.stride + l.normal);
}

D3DXVECTOR3 PositionAt(const BYTE *vertices, const FvfLayout &l, DWORD v) {
  D3DXVECTOR3 p;
  memcpy(&p, vertices + (size_t)v * l.stride, sizeof p);
  return p;
}

}  // namespace

HRESULT WINAPI D3DXComputeNormals(LPD3DXBASEMESH mesh, const DWORD *adjacency) {
  if (!mesh) return D3DERR_INVALIDCALL;
  FvfLayout l;
  if (!DescribeFvf(mesh->GetFVF(), &l) || l.normal < 0 || l.positionBytes == 0) {
    D3dxReport("normals: the mesh has no normal to compute (FVF 0x%x)", mesh->GetFVF());
    return D3DERR_INVALIDCALL;
  }
  const DWORD numVertices = mesh->GetNumVertices(), numFaces = mesh->GetNumFaces();
  const bool wide = mesh->GetOptions() & D3DXMESH_32BIT;
  void *vp = nullptr, *ip = nullptr;
  HRESULT hr = mesh->LockVertexBuffer(0, &vp);
  if (FAILED(hr)) return hr;
  hr = mesh->LockIndexBuffer(D3DLOCK_READONLY, &ip);
  if (FAILED(hr)) {
    mesh->UnlockVertexBuffer();
    return hr;
  }
  BYTE *vertices = static_cast<BYTE *>(vp);
  // The sums are built in the normals themselves: nothing is allocated.
  for (DWORD v = 0; v < numVertices; v++) *NormalAt(vertices, l, v) = D3DXVECTOR3(0, 0, 0);
  for (DWORD f = 0; f < numFaces; f++) {
    DWORD i[3];
    for (int k = 0; k < 3; k++)
      i[k] = wide ? static_cast<const DWORD *>(ip)[f * 3 + k] : static_cast<const WORD *>(ip)[f * 3 + k];
    if (i[0] >= numVertices || i[1] >= numVertices || i[2] >= numVertices) continue;
    D3DXVECTOR3 p0 = PositionAt(vertices, l, i[0]), e1 = PositionAt(vertices, l, i[1]) - p0,
                e2 = PositionAt(vertices, l, i[2]) - p0, n;
    D3DXVec3Cross(&n, &e1, &e2);
    D3DXVec3Normalize(&n, &n);  // a degenerate face adds nothing
    for (int k = 0; k < 3; k++) *NormalAt(vertices, l, i[k]) += n;
  }
  for (DWORD v = 0; v < numVertices; v++) D3DXVec3Normalize(NormalAt(vertices, l, v), NormalAt(vertices, l, v));
  mesh->UnlockIndexBuffer();
  mesh->UnlockVertexBuffer();
  return D3D_OK;
}
