// ID3DXBuffer: a counted block of bytes.
#include <new>

#include "d3dx9_internal.h"

namespace {

class Buffer final : public ComObject<ID3DXBuffer> {
 public:
  Buffer(BYTE *data, DWORD size) : data_(data), size_(size) {}

  LPVOID STDMETHODCALLTYPE GetBufferPointer() override { return data_; }
  DWORD STDMETHODCALLTYPE GetBufferSize() override { return size_; }

 private:
  ~Buffer() override { delete[] data_; }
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
