// IDirect3DVertexShader9 / IDirect3DPixelShader9 over the device's counting.
#include "shader_objects.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../device.h"
#include "../resources.h"
#include "decode.h"
#include "executor.h"
#include "tokens.h"

namespace mg::shader {

namespace {

struct VertexTraits {
  using Interface = IDirect3DVertexShader9;
  static constexpr Kind kind = Kind::vertex;
  static constexpr const char *create = "CreateVertexShader";
  static const IID &iid() { return IID_IDirect3DVertexShader9; }
};
struct PixelTraits {
  using Interface = IDirect3DPixelShader9;
  static constexpr Kind kind = Kind::pixel;
  static constexpr const char *create = "CreatePixelShader";
  static const IID &iid() { return IID_IDirect3DPixelShader9; }
};

template <class Traits>
class ShaderObject final : public Traits::Interface, public d3d9::Counted {
 public:
  ShaderObject(d3d9::Device *device, const DWORD *tokens, size_t count, Program program)
      : Counted(device), tokens_(tokens, tokens + count), executable_(program) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **out) override {
    if (!out) return E_POINTER;
    if (riid == IID_IUnknown || riid == Traits::iid()) {
      *out = static_cast<typename Traits::Interface *>(this);
      add_ref();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
  ULONG STDMETHODCALLTYPE Release() override { return release(); }

  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9 **out) override {
    d3d9::ApiGuard guard(api_lock());
    if (!out) return D3DERR_INVALIDCALL;
    *out = device();
    device()->AddRef();
    return D3D_OK;
  }

  // With no buffer, the size in bytes; otherwise the tokens, if they fit.
  HRESULT STDMETHODCALLTYPE GetFunction(void *data, UINT *size) override {
    d3d9::ApiGuard guard(api_lock());
    if (!size) return D3DERR_INVALIDCALL;
    UINT bytes = UINT(tokens_.size() * sizeof(DWORD));
    if (!data) {
      *size = bytes;
      return D3D_OK;
    }
    if (*size < bytes) return D3DERR_INVALIDCALL;
    std::memcpy(data, tokens_.data(), bytes);
    *size = bytes;
    return D3D_OK;
  }

  const Executable &executable() const { return executable_; }

 private:
  std::vector<DWORD> tokens_;
  Executable executable_;
};

using VertexShader = ShaderObject<VertexTraits>;
using PixelShader = ShaderObject<PixelTraits>;

template <class Traits>
HRESULT create(IDirect3DDevice9 *device, const DWORD *tokens, typename Traits::Interface **out) {
  if (!out) {
    d3d9::report("%s: null result pointer", Traits::create);
    return D3DERR_INVALIDCALL;
  }
  *out = nullptr;
  if (!device || !tokens) {
    d3d9::report("%s: null %s", Traits::create, device ? "function" : "device");
    return D3DERR_INVALIDCALL;
  }
  Program program;
  std::string error;
  size_t count = 0;
  if (!decode(tokens, kMaxTokens, Traits::kind, &program, &error, &count)) {
    d3d9::report("%s: %s", Traits::create, error.c_str());
    return D3DERR_INVALIDCALL;
  }
  auto *d = static_cast<d3d9::Device *>(device);
  *out = new ShaderObject<Traits>(d, tokens, count, std::move(program));
  return D3D_OK;
}

}  // namespace

HRESULT create_vertex_shader(IDirect3DDevice9 *device, const DWORD *tokens, IDirect3DVertexShader9 **out) {
  return create<VertexTraits>(device, tokens, out);
}

HRESULT create_pixel_shader(IDirect3DDevice9 *device, const DWORD *tokens, IDirect3DPixelShader9 **out) {
  return create<PixelTraits>(device, tokens, out);
}

const Program *program_of(IDirect3DVertexShader9 *s) {
  return s ? &static_cast<VertexShader *>(s)->executable().program() : nullptr;
}
const Program *program_of(IDirect3DPixelShader9 *s) {
  return s ? &static_cast<PixelShader *>(s)->executable().program() : nullptr;
}
const Executable *executable_of(IDirect3DVertexShader9 *s) {
  return s ? &static_cast<VertexShader *>(s)->executable() : nullptr;
}
const Executable *executable_of(IDirect3DPixelShader9 *s) {
  return s ? &static_cast<PixelShader *>(s)->executable() : nullptr;
}

void bind_shader(IDirect3DVertexShader9 *s) {
  if (s) static_cast<VertexShader *>(s)->bind();
}
void bind_shader(IDirect3DPixelShader9 *s) {
  if (s) static_cast<PixelShader *>(s)->bind();
}
void unbind_shader(IDirect3DVertexShader9 *s) {
  if (s) static_cast<VertexShader *>(s)->unbind();
}
void unbind_shader(IDirect3DPixelShader9 *s) {
  if (s) static_cast<PixelShader *>(s)->unbind();
}

}  // namespace mg::shader
