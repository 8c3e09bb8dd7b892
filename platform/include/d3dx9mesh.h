// D3DX 9 meshes: triangle lists in a vertex and an index buffer, with one attribute
// (subset id) per face and an attribute table of face and vertex ranges.
#ifndef MESHGLOW_D3DX9MESH_H
#define MESHGLOW_D3DX9MESH_H

#include <d3d9.h>
#include <d3dx9core.h>

// Creation options of a mesh.
enum _D3DXMESH {
  D3DXMESH_32BIT = 0x001,  // 32-bit indices instead of 16-bit
  D3DXMESH_DONOTCLIP = 0x002,
  D3DXMESH_POINTS = 0x004,
  D3DXMESH_RTPATCHES = 0x008,
  D3DXMESH_NPATCHES = 0x4000,
  D3DXMESH_VB_SYSTEMMEM = 0x010,
  D3DXMESH_VB_MANAGED = 0x020,
  D3DXMESH_VB_WRITEONLY = 0x040,
  D3DXMESH_VB_DYNAMIC = 0x080,
  D3DXMESH_VB_SOFTWAREPROCESSING = 0x8000,
  D3DXMESH_IB_SYSTEMMEM = 0x100,
  D3DXMESH_IB_MANAGED = 0x200,
  D3DXMESH_IB_WRITEONLY = 0x400,
  D3DXMESH_IB_DYNAMIC = 0x800,
  D3DXMESH_IB_SOFTWAREPROCESSING = 0x10000,
  D3DXMESH_VB_SHARE = 0x1000,
  D3DXMESH_USEHWONLY = 0x2000,
  D3DXMESH_SYSTEMMEM = 0x110,
  D3DXMESH_MANAGED = 0x220,
  D3DXMESH_WRITEONLY = 0x440,
  D3DXMESH_DYNAMIC = 0x880,
  D3DXMESH_SOFTWAREPROCESSING = 0x18000,
};

// One subset: its faces [FaceStart, FaceStart + FaceCount) and the vertices they use.
typedef struct _D3DXATTRIBUTERANGE {
  DWORD AttribId;
  DWORD FaceStart;
  DWORD FaceCount;
  DWORD VertexStart;
  DWORD VertexCount;
} D3DXATTRIBUTERANGE, *LPD3DXATTRIBUTERANGE;

// A material as the .x loader returns it; the name points into the same buffer.
typedef struct _D3DXMATERIAL {
  D3DMATERIAL9 MatD3D;
  LPSTR pTextureFilename;
} D3DXMATERIAL, *LPD3DXMATERIAL;

typedef enum _D3DXEFFECTDEFAULTTYPE {
  D3DXEDT_STRING = 0x1,
  D3DXEDT_FLOATS = 0x2,
  D3DXEDT_DWORD = 0x3,
  D3DXEDT_FORCEDWORD = 0x7fffffff,
} D3DXEFFECTDEFAULTTYPE;

typedef struct _D3DXEFFECTDEFAULT {
  LPSTR pParamName;
  D3DXEFFECTDEFAULTTYPE Type;
  DWORD NumBytes;
  LPVOID pValue;
} D3DXEFFECTDEFAULT, *LPD3DXEFFECTDEFAULT;

typedef struct _D3DXEFFECTINSTANCE {
  LPSTR pEffectFilename;
  DWORD NumDefaults;
  LPD3DXEFFECTDEFAULT pDefaults;
} D3DXEFFECTINSTANCE, *LPD3DXEFFECTINSTANCE;

struct ID3DXMesh;
typedef ID3DXMesh *LPD3DXMESH;

struct ID3DXBaseMesh : public IUnknown {
  // Draws the faces of attribute attribId as one indexed triangle list per table entry.
  virtual HRESULT STDMETHODCALLTYPE DrawSubset(DWORD attribId) = 0;
  virtual DWORD STDMETHODCALLTYPE GetNumFaces() = 0;
  virtual DWORD STDMETHODCALLTYPE GetNumVertices() = 0;
  virtual DWORD STDMETHODCALLTYPE GetFVF() = 0;
  virtual DWORD STDMETHODCALLTYPE GetNumBytesPerVertex() = 0;
  virtual DWORD STDMETHODCALLTYPE GetOptions() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDevice(LPDIRECT3DDEVICE9 *device) = 0;
  // A new mesh with the same faces and attributes; each vertex element that both
  // layouts have is carried over, new ones are zero.
  virtual HRESULT STDMETHODCALLTYPE CloneMeshFVF(DWORD options, DWORD fvf, LPDIRECT3DDEVICE9 device,
                                                 LPD3DXMESH *cloneMesh) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVertexBuffer(LPDIRECT3DVERTEXBUFFER9 *vb) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIndexBuffer(LPDIRECT3DINDEXBUFFER9 *ib) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockVertexBuffer(DWORD flags, LPVOID *data) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnlockVertexBuffer() = 0;
  virtual HRESULT STDMETHODCALLTYPE LockIndexBuffer(DWORD flags, LPVOID *data) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnlockIndexBuffer() = 0;
  // With table null, writes only the number of entries to *size.
  virtual HRESULT STDMETHODCALLTYPE GetAttributeTable(D3DXATTRIBUTERANGE *table, DWORD *size) = 0;

 protected:
  ~ID3DXBaseMesh() = default;
};
typedef ID3DXBaseMesh *LPD3DXBASEMESH;

struct ID3DXMesh : public ID3DXBaseMesh {
  // One DWORD attribute per face.
  virtual HRESULT STDMETHODCALLTYPE LockAttributeBuffer(DWORD flags, DWORD **data) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnlockAttributeBuffer() = 0;
  // Replaces the attribute table (DrawSubset draws by it).
  virtual HRESULT STDMETHODCALLTYPE SetAttributeTable(const D3DXATTRIBUTERANGE *table, DWORD size) = 0;

 protected:
  ~ID3DXMesh() = default;
};

// A buffer of numBytes zero bytes.
HRESULT WINAPI D3DXCreateBuffer(DWORD numBytes, LPD3DXBUFFER *buffer);

// An empty mesh of numFaces triangles and numVertices vertices of layout fvf. Vertex and
// index buffers go to the pool that options name (system memory, managed, or default).
HRESULT WINAPI D3DXCreateMeshFVF(DWORD numFaces, DWORD numVertices, DWORD options, DWORD fvf,
                                 LPDIRECT3DDEVICE9 device, LPD3DXMESH *mesh);

// Reads a DirectX .x file into one mesh with its materials.
HRESULT WINAPI D3DXLoadMeshFromXA(LPCSTR filename, DWORD options, LPDIRECT3DDEVICE9 device,
                                  LPD3DXBUFFER *adjacency, LPD3DXBUFFER *materials,
                                  LPD3DXBUFFER *effectInstances, DWORD *numMaterials, LPD3DXMESH *mesh);
#define D3DXLoadMeshFromX D3DXLoadMeshFromXA

// Sets each vertex normal to the normalised sum of the normals of the faces that use it.
// The mesh's FVF must have D3DFVF_NORMAL; adjacency is not used and may be null.
HRESULT WINAPI D3DXComputeNormals(LPD3DXBASEMESH mesh, const DWORD *adjacency);

// Bytes per vertex of an FVF code.
UINT WINAPI D3DXGetFVFVertexSize(DWORD fvf);

#endif
