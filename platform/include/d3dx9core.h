// D3DX 9 core: the reference-counted byte buffer that D3DX hands out.
#ifndef MESHGLOW_D3DX9CORE_H
#define MESHGLOW_D3DX9CORE_H

#include <d3d9.h>

// A block of bytes owned by the buffer; freed with its last Release.
struct ID3DXBuffer : public IUnknown {
  virtual LPVOID STDMETHODCALLTYPE GetBufferPointer() = 0;
  virtual DWORD STDMETHODCALLTYPE GetBufferSize() = 0;

 protected:
  ~ID3DXBuffer() = default;
};
typedef ID3DXBuffer *LPD3DXBUFFER;

#endif
