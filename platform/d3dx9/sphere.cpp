// D3DXCreateSphere: rings of `slices` vertices between two poles on the Z axis.
#include <math.h>

#include "d3dx9_internal.h"

namespace {

struct SphereVertex {
  D3DXVECTOR3 position, normal;
};

// Index writer for either index width.
struct Indices {
  void *data;
  bool wide;
  size_t at = 0;
  void Triangle(DWORD a, DWORD b, DWORD c) {
    const DWORD t[3] = {a, b, c};
    for (DWORD i : t) {
      if (wide) static_cast<DWORD *>(data)[at++] = i;
      else static_cast<WORD *>(data)[at++] = (WORD)i;
    }
  }
};

}  // namespace

HRESULT WINAPI D3DXCreateSphere(LPDIRECT3DDEVICE9 device, FLOAT radius, UINT slices, UINT stacks,
                                LPD3DXMESH *mesh, LPD3DXBUFFER *adjacency) {
  if (mesh) *mesh = nullptr;
  if (adjacency) *adjacency = nullptr;
  // Bounded so that the counts below stay far inside 32 bits.
  if (!device || !mesh || !(radius >= 0.0f) || slices < 3 || stacks < 2 || slices > 4096 || stacks > 4096) {
    D3dxReport("sphere: invalid call (radius %g, %u slices, %u stacks)", radius, slices, stacks);
    return D3DERR_INVALIDCALL;
  }
  const DWORD numVertices = 2 + slices * (stacks - 1), numFaces = 2 * slices * (stacks - 1);
  const DWORD options = D3DXMESH_MANAGED | (numVertices > 0x10000 ? D3DXMESH_32BIT : 0);
  ID3DXMesh *m = nullptr;
  HRESULT hr = D3DXCreateMeshFVF(numFaces, numVertices, options, D3DFVF_XYZ | D3DFVF_NORMAL, device, &m);
  if (FAILED(hr)) return hr;

  void *vp = nullptr, *ip = nullptr;
  if (FAILED(hr = m->LockVertexBuffer(0, &vp))) {
    m->Release();
    return hr;
  }
  SphereVertex *v = static_cast<SphereVertex *>(vp);
  const DWORD top = 0, bottom = numVertices - 1;
  v[top] = {D3DXVECTOR3(0, 0, radius), D3DXVECTOR3(0, 0, 1)};
  v[bottom] = {D3DXVECTOR3(0, 0, -radius), D3DXVECTOR3(0, 0, -1)};
  // Ring r (0 .. stacks-2) at polar angle pi (r+1) / stacks; vertex 1 + r * slices + s.
  for (UINT r = 0; r + 1 < stacks; r++) {
    const float theta = D3DX_PI * (float)(r + 1) / (float)stacks;
    for (UINT s = 0; s < slices; s++) {
      const float phi = 2.0f * D3DX_PI * (float)s / (float)slices;
      D3DXVECTOR3 n(sinf(theta) * cosf(phi), sinf(theta) * sinf(phi), cosf(theta));
      v[1 + r * slices + s] = {n * radius, n};
    }
  }
  m->UnlockVertexBuffer();

  if (FAILED(hr = m->LockIndexBuffer(0, &ip))) {
    m->Release();
    return hr;
  }
  // Seen from outside, each triangle runs clockwise: with phi growing counter-clockwise
  // about +Z, the outward normal of (a, b, c) is (b - a) x (c - a).
  Indices out{ip, (options & D3DXMESH_32BIT) != 0};
  auto ring = [slices](UINT r, UINT s) -> DWORD { return 1 + r * slices + s % slices; };
  for (UINT s = 0; s < slices; s++) out.Triangle(top, ring(0, s), ring(0, s + 1));
  for (UINT r = 0; r + 2 < stacks; r++)
    for (UINT s = 0; s < slices; s++) {
      out.Triangle(ring(r, s), ring(r + 1, s), ring(r, s + 1));
      out.Triangle(ring(r, s + 1), ring(r + 1, s), ring(r + 1, s + 1));
    }
  for (UINT s = 0; s < slices; s++) out.Triangle(bottom, ring(stacks - 2, s + 1), ring(stacks - 2, s));
  m->UnlockIndexBuffer();

  const D3DXATTRIBUTERANGE all = {0, 0, numFaces, 0, numVertices};
  m->SetAttributeTable(&all, 1);
  *mesh = m;
  return D3D_OK;
}
