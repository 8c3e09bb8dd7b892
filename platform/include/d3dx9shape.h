// D3DX 9 shapes.
#ifndef MESHGLOW_D3DX9SHAPE_H
#define MESHGLOW_D3DX9SHAPE_H

#include <d3d9.h>
#include <d3dx9mesh.h>

// A sphere about the origin with positions and normals (D3DFVF_XYZ | D3DFVF_NORMAL),
// one subset, front faces clockwise. slices >= 3 around the Z axis, stacks >= 2 along it.
HRESULT WINAPI D3DXCreateSphere(LPDIRECT3DDEVICE9 device, FLOAT radius, UINT slices, UINT stacks,
                                LPD3DXMESH *mesh, LPD3DXBUFFER *adjacency);

#endif
