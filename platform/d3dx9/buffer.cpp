// ID3DXBuffer: a counted block of bytes.
#include <new>

#include "d3dx9_internal.h"

namespace {

class Buffer final : public ID3DXBuffer {
 public:
  Buffer(BYTE *data, DWORD size) : data_(data), size_(size) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override {
    if (!object) return E_POINTER;
    if (riid != IID_IUnknown) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    *object = static_cast<IUnknown *>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return refs_.Add(); }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = refs_.Drop();
    if (left == 0) delete this;
    return left;
  }
  LPVOID STDMETHODCALLTYPE GetBufferPointer() override { return data_; }
  DWORD STDMETHODCALLTYPE GetBufferSize() override { return size_; }

 private:
  ~Buffer() { delete[] data_; }
  RefCount refs_;
  BYTE *data_;
  DWORD size_;
};

}  // namespace

HRESULT WINAPI D3DXCreateBuffer(DWORD numBytes, LPD3DXBUFFER *buffer) {
  if (!buffer) return D3DERR_INVALIDCALL;
  *buffer = nullptr;
  BYTE *data = new (std::nothrow) BYTE[numBytes ? numBytes : 1]();
  if (!data) return E_OUTOFMEMORY;
  Buffer *b = new (std::nothrow) Buffer(data, numBytes);
  if (!b) {
    delete[] data;
    return E_OUTOFMEMORY;
  }
  *buffer = b;
  return S_OK;
}
