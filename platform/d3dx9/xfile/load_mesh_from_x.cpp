// D3DXLoadMeshFromXA: reads the file, then builds the mesh and the materials buffer
// through D3DX's own public calls.
#include <d3dx9.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <vector>

#include "d3dx9_internal.h"
#include "mszip.h"
#include "xfile.h"

namespace {

// Reads a whole regular file; false when it cannot be opened or read (a directory, say),
// or, with *tooLarge set, when it is larger than any .x file the reader takes.
bool ReadWholeFile(const char *path, std::vector<uint8_t> *bytes, bool *tooLarge) {
  *tooLarge = false;
  FILE *f = fopen(path, "rb");
  if (!f) return false;
  struct stat info;
  // Type and size come from the open handle, not from the path, so both describe the file that is
  // then read. Past this point a failure only clears ok, so that the fclose below is reached.
  bool ok = fstat(fileno(f), &info) == 0 && S_ISREG(info.st_mode);
  if (ok && uint64_t(info.st_size) > xfile::kMaxDecompressedSize) {
    *tooLarge = true;
    ok = false;
  }
  if (ok) {
    bytes->resize(size_t(info.st_size));
    // A short read counts as failure. An empty file passes, since 0 bytes are asked for and 0 are
    // read, and is left for ReadMesh to judge.
    ok = fread(bytes->data(), 1, bytes->size(), f) == bytes->size();
  }
  fclose(f);
  return ok;
}

D3DCOLORVALUE Color(const float *c, float alpha) { return D3DCOLORVALUE{c[0], c[1], c[2], alpha}; }

// The D3DXMATERIAL array, then the texture names it points at, in one buffer.
HRESULT MakeMaterials(const xfile::MeshData &data, LPD3DXBUFFER *out) {
  // The full size is worked out first. Two materials, one of them naming a.png, need two
  // D3DXMATERIAL structures plus 6 bytes for the name and its terminator.
  size_t bytes = data.materials.size() * sizeof(D3DXMATERIAL);
  for (const xfile::Material &m : data.materials)
    if (m.hasTexture) bytes += m.texture.size() + 1;
  // D3DXCreateBuffer takes a 32-bit size, so a larger total must stop here instead of being cut by
  // the cast.
  if (bytes > 0xffffffffu) return E_OUTOFMEMORY;
  LPD3DXBUFFER buffer = nullptr;
  HRESULT hr = D3DXCreateBuffer(DWORD(bytes), &buffer);
  if (FAILED(hr)) return hr;
  auto *materials = static_cast<D3DXMATERIAL *>(buffer->GetBufferPointer());
  // The names start right behind the array. The pointers stored below lead into this same buffer,
  // so releasing it frees the names too, and they must not be used after that.
  char *names = reinterpret_cast<char *>(materials + data.materials.size());
  for (size_t i = 0; i < data.materials.size(); i++) {
    const xfile::Material &m = data.materials[i];
    D3DXMATERIAL &d = materials[i];
    d.MatD3D.Diffuse = Color(m.diffuse, m.diffuse[3]);
    d.MatD3D.Ambient = D3DCOLORVALUE{0, 0, 0, 0};  // the format has none; D3DX leaves it black
    d.MatD3D.Specular = Color(m.specular, 1.0f);
    d.MatD3D.Emissive = Color(m.emissive, 1.0f);
    d.MatD3D.Power = m.power;
    d.pTextureFilename = nullptr;
    if (m.hasTexture) {
      memcpy(names, m.texture.c_str(), m.texture.size() + 1);
      d.pTextureFilename = names;
      names += m.texture.size() + 1;
    }
  }
  *out = buffer;
  return S_OK;
}

// Copies vertices, indices, attributes and the attribute table into a new mesh.
HRESULT MakeMesh(const xfile::MeshData &data, DWORD options, LPDIRECT3DDEVICE9 device, LPD3DXMESH *out) {
  // These flags decide which elements a vertex has. The copy loop below must write them in the
  // order FVF fixes: position, normal, diffuse, texture coordinates. With all four, a vertex takes
  // 12 + 12 + 4 + 8 = 36 bytes.
  DWORD fvf = D3DFVF_XYZ | (data.hasNormals ? D3DFVF_NORMAL : 0) | (data.hasColors ? D3DFVF_DIFFUSE : 0) |
              (data.hasTexCoords ? D3DFVF_TEX1 : 0);
  size_t nVertices = data.vertexCount(), nFaces = data.faceCount();
  // Up to 65535 vertices the caller's choice of index size stands; from 65536 on, 32-bit indices
  // are forced.
  if (nVertices > 0xffff) options |= D3DXMESH_32BIT;
  LPD3DXMESH mesh = nullptr;
  HRESULT hr = D3DXCreateMeshFVF(DWORD(nFaces), DWORD(nVertices), options, fvf, device, &mesh);
  if (FAILED(hr)) return hr;

  void *vertices = nullptr;
  hr = mesh->LockVertexBuffer(0, &vertices);
  // From here on hr guards the steps: after a failure the rest are skipped and the mesh is
  // released once, near the end.
  if (SUCCEEDED(hr)) {
    float *v = static_cast<float *>(vertices);
    for (size_t i = 0; i < nVertices; i++) {
      memcpy(v, &data.positions[i * 3], 12), v += 3;
      if (data.hasNormals) memcpy(v, &data.normals[i * 3], 12), v += 3;
      if (data.hasColors) memcpy(v, &data.colors[i], 4), v += 1;
      if (data.hasTexCoords) memcpy(v, &data.texCoords[i * 2], 8), v += 2;
    }
    mesh->UnlockVertexBuffer();
  }
  void *indices = nullptr;
  if (SUCCEEDED(hr)) hr = mesh->LockIndexBuffer(0, &indices);
  if (SUCCEEDED(hr)) {
    // The mesh itself is asked for its index size, because the caller may have chosen 32 bits for
    // a small mesh too.
    if (mesh->GetOptions() & D3DXMESH_32BIT) {
      memcpy(indices, data.indices.data(), data.indices.size() * 4);
    } else {
      auto *ix = static_cast<uint16_t *>(indices);
      for (size_t i = 0; i < data.indices.size(); i++) ix[i] = uint16_t(data.indices[i]);
    }
    mesh->UnlockIndexBuffer();
  }
  DWORD *attributes = nullptr;
  if (SUCCEEDED(hr)) hr = mesh->LockAttributeBuffer(0, &attributes);
  if (SUCCEEDED(hr)) {
    memcpy(attributes, data.attributes.data(), nFaces * 4);
    mesh->UnlockAttributeBuffer();
  }
  if (SUCCEEDED(hr)) {
    std::vector<D3DXATTRIBUTERANGE> table;
    for (const xfile::AttributeRange &r : data.ranges)
      table.push_back({r.attribId, r.faceStart, r.faceCount, r.vertexStart, r.vertexCount});
    // The table describes faces already sorted by attribute, as the builder's Finish leaves them.
    hr = mesh->SetAttributeTable(table.data(), DWORD(table.size()));
  }
  if (FAILED(hr)) {
    mesh->Release();
    return hr;
  }
  *out = mesh;
  return S_OK;
}

HRESULT MakeAdjacency(const xfile::MeshData &data, LPD3DXBUFFER *out) {
  std::vector<uint32_t> adjacency = xfile::ComputeAdjacency(data);
  HRESULT hr = D3DXCreateBuffer(DWORD(adjacency.size() * 4), out);
  if (SUCCEEDED(hr)) memcpy((*out)->GetBufferPointer(), adjacency.data(), adjacency.size() * 4);
  return hr;
}

}  // namespace

HRESULT WINAPI D3DXLoadMeshFromXA(LPCSTR filename, DWORD options, LPDIRECT3DDEVICE9 device,
                                  LPD3DXBUFFER *adjacency, LPD3DXBUFFER *materials,
                                  LPD3DXBUFFER *effectInstances, DWORD *numMaterials, LPD3DXMESH *mesh) {
  // The outputs are cleared before the arguments are checked, so a caller that ignores a failure
  // finds null and 0 rather than leftovers.
  if (adjacency) *adjacency = nullptr;
  if (materials) *materials = nullptr;
  if (effectInstances) *effectInstances = nullptr;  // effect instances are not read
  if (numMaterials) *numMaterials = 0;
  if (!mesh) return D3DERR_INVALIDCALL;
  *mesh = nullptr;
  if (!filename || !device) return D3DERR_INVALIDCALL;

  std::vector<uint8_t> bytes;
  bool tooLarge;
  if (!ReadWholeFile(filename, &bytes, &tooLarge)) {
    if (tooLarge) {
      D3dxReport("%s: file too large", filename);
      return D3DXERR_INVALIDDATA;
    }
    D3dxReport("%s: cannot read the file", filename);
    return E_FAIL;
  }
  xfile::MeshData data;
  std::string error;
  if (!xfile::ReadMesh(bytes.data(), bytes.size(), filename, &data, &error)) {
    D3dxReport("%s", error.c_str());
    return D3DXERR_INVALIDDATA;
  }

  // Results are held in locals until the last one succeeds. If the adjacency fails, the mesh and
  // materials already made are released and the caller's outputs stay null.
  LPD3DXMESH made = nullptr;
  LPD3DXBUFFER madeMaterials = nullptr, madeAdjacency = nullptr;
  HRESULT hr = MakeMesh(data, options, device, &made);
  if (SUCCEEDED(hr) && materials) hr = MakeMaterials(data, &madeMaterials);
  if (SUCCEEDED(hr) && adjacency) hr = MakeAdjacency(data, &madeAdjacency);
  if (FAILED(hr)) {
    if (made) made->Release();
    if (madeMaterials) madeMaterials->Release();
    if (madeAdjacency) madeAdjacency->Release();
    return hr;
  }
  *mesh = made;
  if (materials) *materials = madeMaterials;
  if (adjacency) *adjacency = madeAdjacency;
  // The count is given even when the caller did not ask for the materials buffer.
  if (numMaterials) *numMaterials = DWORD(data.materials.size());
  return S_OK;
}
