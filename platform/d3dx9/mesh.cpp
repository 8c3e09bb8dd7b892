// ID3DXMesh: a triangle list in a device vertex buffer and index buffer, with one
// attribute per face kept in system memory and an attribute table for drawing.
#include <string.h>

#include <new>
#include <vector>

#include "d3dx9_internal.h"

namespace {

// Device usage and pool for the vertex or index buffer, from the mesh options.
struct BufferPlacement {
  DWORD usage;
  D3DPOOL pool;
};

BufferPlacement PlaceBuffer(DWORD options, bool vertices) {
  const DWORD systemmem = vertices ? D3DXMESH_VB_SYSTEMMEM : D3DXMESH_IB_SYSTEMMEM;
  const DWORD managed = vertices ? D3DXMESH_VB_MANAGED : D3DXMESH_IB_MANAGED;
  const DWORD writeonly = vertices ? D3DXMESH_VB_WRITEONLY : D3DXMESH_IB_WRITEONLY;
  const DWORD dynamic = vertices ? D3DXMESH_VB_DYNAMIC : D3DXMESH_IB_DYNAMIC;
  const DWORD software = vertices ? D3DXMESH_VB_SOFTWAREPROCESSING : D3DXMESH_IB_SOFTWAREPROCESSING;
  BufferPlacement p{0, D3DPOOL_DEFAULT};
  if (options & systemmem) p.pool = D3DPOOL_SYSTEMMEM;
  else if (options & managed) p.pool = D3DPOOL_MANAGED;
  if (options & writeonly) p.usage |= D3DUSAGE_WRITEONLY;
  if (options & dynamic) p.usage |= D3DUSAGE_DYNAMIC;
  if (options & software) p.usage |= D3DUSAGE_SOFTWAREPROCESSING;
  if (options & D3DXMESH_DONOTCLIP) p.usage |= D3DUSAGE_DONOTCLIP;
  if (options & D3DXMESH_POINTS) p.usage |= D3DUSAGE_POINTS;
  if (options & D3DXMESH_RTPATCHES) p.usage |= D3DUSAGE_RTPATCHES;
  if (options & D3DXMESH_NPATCHES) p.usage |= D3DUSAGE_NPATCHES;
  return p;
}

class Mesh final : public ComObject<ID3DXMesh> {
 public:
  Mesh(IDirect3DDevice9 *device, DWORD options, DWORD fvf, const FvfLayout &layout, DWORD numFaces,
       DWORD numVertices)
      : device_(device), options_(options), fvf_(fvf), layout_(layout), numFaces_(numFaces),
        numVertices_(numVertices) {
    device_->AddRef();
  }

  // Creates the device buffers and the attribute array; false with the failure in *hr.
  bool Allocate(HRESULT *hr) {
    const BufferPlacement vb = PlaceBuffer(options_, true), ib = PlaceBuffer(options_, false);
    const UINT indexBytes = (options_ & D3DXMESH_32BIT) ? 4 : 2;
    *hr = device_->CreateVertexBuffer(numVertices_ * layout_.stride, vb.usage, fvf_, vb.pool, &vb_, nullptr);
    if (FAILED(*hr)) return false;
    *hr = device_->CreateIndexBuffer(numFaces_ * 3 * indexBytes, ib.usage,
                                     indexBytes == 4 ? D3DFMT_INDEX32 : D3DFMT_INDEX16, ib.pool, &ib_, nullptr);
    if (FAILED(*hr)) return false;
    attributes_ = new (std::nothrow) DWORD[numFaces_]();
    if (!attributes_) {
      *hr = E_OUTOFMEMORY;
      return false;
    }
    return true;
  }


  HRESULT STDMETHODCALLTYPE DrawSubset(DWORD attribId) override {
    device_->SetFVF(fvf_);
    device_->SetStreamSource(0, vb_, 0, layout_.stride);
    device_->SetIndices(ib_);
    if (!table_.empty()) {
      for (const D3DXATTRIBUTERANGE &r : table_) {
        if (r.AttribId != attribId || r.FaceCount == 0) continue;
        HRESULT hr = device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, r.VertexStart, r.VertexCount,
                                                   r.FaceStart * 3, r.FaceCount);
        if (FAILED(hr)) return hr;
      }
      return D3D_OK;
    }
    // Without a table, each run of consecutive faces of this attribute is one draw.
    for (DWORD f = 0; f < numFaces_;) {
      if (attributes_[f] != attribId) {
        f++;
        continue;
      }
      DWORD start = f;
      while (f < numFaces_ && attributes_[f] == attribId) f++;
      HRESULT hr = device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, numVertices_, start * 3, f - start);
      if (FAILED(hr)) return hr;
    }
    return D3D_OK;
  }

  DWORD STDMETHODCALLTYPE GetNumFaces() override { return numFaces_; }
  DWORD STDMETHODCALLTYPE GetNumVertices() override { return numVertices_; }
  DWORD STDMETHODCALLTYPE GetFVF() override { return fvf_; }
  DWORD STDMETHODCALLTYPE GetNumBytesPerVertex() override { return layout_.stride; }
  DWORD STDMETHODCALLTYPE GetOptions() override { return options_; }

  HRESULT STDMETHODCALLTYPE GetDevice(LPDIRECT3DDEVICE9 *device) override {
    if (!device) return D3DERR_INVALIDCALL;
    device_->AddRef();
    *device = device_;
    return D3D_OK;
  }

  HRESULT STDMETHODCALLTYPE CloneMeshFVF(DWORD options, DWORD fvf, LPDIRECT3DDEVICE9 device,
                                         LPD3DXMESH *cloneMesh) override;

  HRESULT STDMETHODCALLTYPE GetVertexBuffer(LPDIRECT3DVERTEXBUFFER9 *vb) override {
    if (!vb) return D3DERR_INVALIDCALL;
    vb_->AddRef();
    *vb = vb_;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIndexBuffer(LPDIRECT3DINDEXBUFFER9 *ib) override {
    if (!ib) return D3DERR_INVALIDCALL;
    ib_->AddRef();
    *ib = ib_;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE LockVertexBuffer(DWORD flags, LPVOID *data) override {
    if (!data) return D3DERR_INVALIDCALL;
    return vb_->Lock(0, 0, data, flags);
  }
  HRESULT STDMETHODCALLTYPE UnlockVertexBuffer() override { return vb_->Unlock(); }
  HRESULT STDMETHODCALLTYPE LockIndexBuffer(DWORD flags, LPVOID *data) override {
    if (!data) return D3DERR_INVALIDCALL;
    return ib_->Lock(0, 0, data, flags);
  }
  HRESULT STDMETHODCALLTYPE UnlockIndexBuffer() override { return ib_->Unlock(); }

  HRESULT STDMETHODCALLTYPE GetAttributeTable(D3DXATTRIBUTERANGE *table, DWORD *size) override {
    if (!size && !table) return D3DERR_INVALIDCALL;
    if (table && !table_.empty()) memcpy(table, table_.data(), table_.size() * sizeof(D3DXATTRIBUTERANGE));
    if (size) *size = (DWORD)table_.size();
    return D3D_OK;
  }

  HRESULT STDMETHODCALLTYPE LockAttributeBuffer(DWORD flags, DWORD **data) override {
    if (!data) return D3DERR_INVALIDCALL;
    *data = attributes_;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE UnlockAttributeBuffer() override { return D3D_OK; }

  HRESULT STDMETHODCALLTYPE SetAttributeTable(const D3DXATTRIBUTERANGE *table, DWORD size) override {
    if (size && !table) return D3DERR_INVALIDCALL;
    for (DWORD i = 0; i < size; i++) {
      const D3DXATTRIBUTERANGE &r = table[i];
      if ((uint64_t)r.FaceStart + r.FaceCount > numFaces_ ||
          (uint64_t)r.VertexStart + r.VertexCount > numVertices_)
        return D3DERR_INVALIDCALL;
    }
    try {
      table_.assign(table, table + size);
    } catch (const std::bad_alloc &) {
      return E_OUTOFMEMORY;
    }
    return D3D_OK;
  }

  const FvfLayout &Layout() const { return layout_; }
  const DWORD *Attributes() const { return attributes_; }
  const std::vector<D3DXATTRIBUTERANGE> &Table() const { return table_; }

 private:
  ~Mesh() override {
    if (vb_) vb_->Release();
    if (ib_) ib_->Release();
    device_->Release();
    delete[] attributes_;
  }

  IDirect3DDevice9 *device_;
  DWORD options_, fvf_;
  FvfLayout layout_;
  DWORD numFaces_, numVertices_;
  IDirect3DVertexBuffer9 *vb_ = nullptr;
  IDirect3DIndexBuffer9 *ib_ = nullptr;
  DWORD *attributes_ = nullptr;
  std::vector<D3DXATTRIBUTERANGE> table_;
};

// Copies `have` bytes of an element and zeroes the rest of `want`; nothing when absent.
void CarryElement(BYTE *to, int toOffset, UINT want, const BYTE *from, int fromOffset, UINT have) {
  if (toOffset < 0 || want == 0) return;
  UINT n = fromOffset < 0 ? 0 : (have < want ? have : want);
  if (n) memcpy(to + toOffset, from + fromOffset, n);
  memset(to + toOffset + n, 0, want - n);
}

// One vertex from layout `f` into layout `t`, element by element.
void CarryVertex(BYTE *to, const FvfLayout &t, const BYTE *from, const FvfLayout &f) {
  CarryElement(to, 0, t.positionBytes, from, 0, f.positionBytes);
  CarryElement(to, (int)t.positionBytes, t.betaBytes, from, (int)f.positionBytes, f.betaBytes);
  CarryElement(to, t.normal, 12, from, f.normal, 12);
  CarryElement(to, t.pointSize, 4, from, f.pointSize, 4);
  CarryElement(to, t.diffuse, 4, from, f.diffuse, 4);
  CarryElement(to, t.specular, 4, from, f.specular, 4);
  for (UINT i = 0; i < t.texCount; i++)
    CarryElement(to, t.tex[i], t.texBytes[i], from, i < f.texCount ? f.tex[i] : -1, i < f.texCount ? f.texBytes[i] : 0);
}

HRESULT Mesh::CloneMeshFVF(DWORD options, DWORD fvf, LPDIRECT3DDEVICE9 device, LPD3DXMESH *cloneMesh) {
  if (!cloneMesh) return D3DERR_INVALIDCALL;
  *cloneMesh = nullptr;
  ID3DXMesh *made = nullptr;
  HRESULT hr = D3DXCreateMeshFVF(numFaces_, numVertices_, options, fvf, device ? device : device_, &made);
  if (FAILED(hr)) return hr;
  Mesh *clone = static_cast<Mesh *>(made);

  void *fromVertices = nullptr, *toVertices = nullptr, *fromIndices = nullptr, *toIndices = nullptr;
  hr = vb_->Lock(0, 0, &fromVertices, D3DLOCK_READONLY);
  if (SUCCEEDED(hr)) {
    hr = clone->vb_->Lock(0, 0, &toVertices, 0);
    if (SUCCEEDED(hr)) {
      const BYTE *from = static_cast<const BYTE *>(fromVertices);
      BYTE *to = static_cast<BYTE *>(toVertices);
      for (DWORD v = 0; v < numVertices_; v++)
        CarryVertex(to + (size_t)v * clone->layout_.stride, clone->layout_, from + (size_t)v * layout_.stride, layout_);
      clone->vb_->Unlock();
    }
    vb_->Unlock();
  }
  if (SUCCEEDED(hr)) hr = ib_->Lock(0, 0, &fromIndices, D3DLOCK_READONLY);
  if (SUCCEEDED(hr)) {
    hr = clone->ib_->Lock(0, 0, &toIndices, 0);
    if (SUCCEEDED(hr)) {
      const bool from32 = options_ & D3DXMESH_32BIT, to32 = options & D3DXMESH_32BIT;
      const size_t count = (size_t)numFaces_ * 3;
      if (from32 == to32) {
        memcpy(toIndices, fromIndices, count * (from32 ? 4 : 2));
      } else if (from32) {  // every index is below numVertices, which fits 16 bits here
        for (size_t i = 0; i < count; i++)
          static_cast<WORD *>(toIndices)[i] = (WORD) static_cast<const DWORD *>(fromIndices)[i];
      } else {
        for (size_t i = 0; i < count; i++) static_cast<DWORD *>(toIndices)[i] = static_cast<const WORD *>(fromIndices)[i];
      }
      clone->ib_->Unlock();
    }
    ib_->Unlock();
  }
  if (SUCCEEDED(hr)) {
    memcpy(clone->attributes_, attributes_, (size_t)numFaces_ * sizeof(DWORD));
    hr = clone->SetAttributeTable(table_.data(), (DWORD)table_.size());
  }
  if (FAILED(hr)) {
    clone->Release();
    return hr;
  }
  *cloneMesh = clone;
  return D3D_OK;
}

}  // namespace

HRESULT WINAPI D3DXCreateMeshFVF(DWORD numFaces, DWORD numVertices, DWORD options, DWORD fvf,
                                 LPDIRECT3DDEVICE9 device, LPD3DXMESH *mesh) {
  if (!mesh) return D3DERR_INVALIDCALL;
  *mesh = nullptr;
  FvfLayout layout;
  if (!device || numFaces == 0 || numVertices == 0 || !DescribeFvf(fvf, &layout) || layout.positionBytes == 0) {
    D3dxReport("mesh: invalid call (%u faces, %u vertices, FVF 0x%x)", numFaces, numVertices, fvf);
    return D3DERR_INVALIDCALL;
  }
  // 16-bit indices reach vertex 65535 at most; the buffers' sizes must fit in 32 bits.
  if (!(options & D3DXMESH_32BIT) && numVertices > 0x10000) {
    D3dxReport("mesh: %u vertices need D3DXMESH_32BIT", numVertices);
    return D3DERR_INVALIDCALL;
  }
  const uint64_t indexBytes = (uint64_t)numFaces * 3 * ((options & D3DXMESH_32BIT) ? 4 : 2);
  const uint64_t vertexBytes = (uint64_t)numVertices * layout.stride;
  if (indexBytes > 0x7fffffff || vertexBytes > 0x7fffffff) {
    D3dxReport("mesh: %u faces and %u vertices are too large", numFaces, numVertices);
    return E_OUTOFMEMORY;
  }
  Mesh *m = new (std::nothrow) Mesh(device, options, fvf, layout, numFaces, numVertices);
  if (!m) return E_OUTOFMEMORY;
  HRESULT hr;
  if (!m->Allocate(&hr)) {
    D3dxReport("mesh: the device could not make its buffers (0x%08x)", (unsigned)hr);
    m->Release();
    return hr;
  }
  *mesh = m;
  return D3D_OK;
}
