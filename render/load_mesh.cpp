// Loading the model "ufo3.x" with its materials and textures, and the sphere
// that stands in for it when the file cannot be loaded.
#include <new>

#include <windows.h>
#include <d3d9.h>
#include <d3dx9.h>

#include "render/render_context.h"

// The renderer lights every material with the same dim ambient grey.
static const float MaterialAmbientGrey = 0.1f;

// Replaces a mesh without normals by a copy with normals computed from its faces.
static HRESULT EnsureNormals() {
  DWORD fvf = RenderContext.Mesh->GetFVF();
  if (fvf & D3DFVF_NORMAL) return S_OK;

  ID3DXMesh *withNormals = NULL;
  HRESULT hr = RenderContext.Mesh->CloneMeshFVF(RenderContext.Mesh->GetOptions(), fvf | D3DFVF_NORMAL,
                                                RenderContext.Device, &withNormals);
  if (FAILED(hr)) return E_FAIL;
  D3DXComputeNormals(withNormals, NULL);
  RenderContext.Mesh->Release();
  RenderContext.Mesh = withNormals;
  return S_OK;
}

static void LoadMaterial(DWORD i, const D3DXMATERIAL *loaded) {
  RenderContext.Materials[i] = loaded->MatD3D;
  RenderContext.Materials[i].Ambient = RenderContext.Materials[i].Diffuse;
  RenderContext.Materials[i].Ambient.r = MaterialAmbientGrey;
  RenderContext.Materials[i].Ambient.g = MaterialAmbientGrey;
  RenderContext.Materials[i].Ambient.b = MaterialAmbientGrey;

  RenderContext.MaterialTextures[i] = NULL;
  const char *textureName = loaded->pTextureFilename;
  if (textureName != NULL && lstrlenA(textureName) > 0) {
    if (FAILED(D3DXCreateTextureFromFileA(RenderContext.Device, textureName, &RenderContext.MaterialTextures[i]))) {
      MessageBoxA(NULL, "Could not find texture map", textureName, MB_OK);
    }
  }
}

HRESULT LoadMesh() {
  ID3DXBuffer *materialBuffer = NULL;
  HRESULT hr = D3DXLoadMeshFromXA("ufo3.x", D3DXMESH_SYSTEMMEM, RenderContext.Device, NULL, &materialBuffer, NULL,
                                  &RenderContext.MaterialCount, &RenderContext.Mesh);
  if (FAILED(hr)) {
    MessageBoxA(NULL, "Could not find .x !", "Error Loading mesh...", MB_OK);
    return E_FAIL;
  }

  // The buffer owns the texture names, so it lives until every material is copied.
  if (FAILED(EnsureNormals())) {
    materialBuffer->Release();
    return E_FAIL;
  }

  const D3DXMATERIAL *loaded = (const D3DXMATERIAL *)materialBuffer->GetBufferPointer();
  RenderContext.Materials = new (std::nothrow) D3DMATERIAL9[RenderContext.MaterialCount];
  if (RenderContext.Materials == NULL) {
    materialBuffer->Release();
    return E_OUTOFMEMORY;
  }
  RenderContext.MaterialTextures = new (std::nothrow) IDirect3DTexture9 *[RenderContext.MaterialCount];
  if (RenderContext.MaterialTextures == NULL) {
    materialBuffer->Release();
    return E_OUTOFMEMORY;
  }

  for (DWORD i = 0; i < RenderContext.MaterialCount; i++) LoadMaterial(i, &loaded[i]);

  materialBuffer->Release();
  return S_OK;
}

void CreateFallbackSphere() {
  if (RenderContext.Mesh != NULL) {
    RenderContext.Mesh->Release();
    RenderContext.Mesh = NULL;
  }
  D3DXCreateSphere(RenderContext.Device, 1.0f, 20, 20, &RenderContext.Mesh, NULL);
  // After a failed load no material is recorded; count the sphere's one subset
  // so that the sphere is drawn, with the device's current material.
  if (RenderContext.MaterialCount == 0) RenderContext.MaterialCount = 1;
}
