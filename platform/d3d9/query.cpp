// Queries: events and occlusion. Reading the pipeline's count lands the
// recorded draws (pipeline.h), so an issued query's answer is there at once.
#include "device.h"
#include "pipeline.h"

namespace mg::d3d9 {

class Query final : public IDirect3DQuery9, public Counted {
 public:
  Query(Device *device, D3DQUERYTYPE type) : Counted(device), type_(type) {}
  ~Query() override { stop(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **out) override {
    if (!out) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirect3DQuery9) {
      *out = static_cast<IDirect3DQuery9 *>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
  ULONG STDMETHODCALLTYPE Release() override { return release(); }
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9 **out) override {
    ApiGuard guard(api_lock());
    if (!out) return D3DERR_INVALIDCALL;
    *out = device();
    (*out)->AddRef();
    return D3D_OK;
  }
  D3DQUERYTYPE STDMETHODCALLTYPE GetType() override {
    ApiGuard guard(api_lock());
    return type_;
  }
  DWORD STDMETHODCALLTYPE GetDataSize() override {
    ApiGuard guard(api_lock());
    return type_ == D3DQUERYTYPE_EVENT ? sizeof(BOOL) : sizeof(DWORD);
  }

  // An event takes END alone; an occlusion query counts from BEGIN to END.
  HRESULT STDMETHODCALLTYPE Issue(DWORD flags) override {
    ApiGuard guard(api_lock());
    if (type_ == D3DQUERYTYPE_EVENT) {
      if (flags != D3DISSUE_END) return D3DERR_INVALIDCALL;
      return D3D_OK;
    }
    if (flags == D3DISSUE_BEGIN) {
      stop();
      Device *d = device();
      if (d->occlusion_building_++ == 0) d->pipeline_->count_samples(true);
      start_ = d->pipeline_->samples_passed();
      building_ = true;
      return D3D_OK;
    }
    if (flags == D3DISSUE_END) {
      result_ = building_ ? DWORD(device()->pipeline_->samples_passed() - start_) : 0;
      stop();
      return D3D_OK;
    }
    return D3DERR_INVALIDCALL;
  }

  // No data while an occlusion query is still being built.
  HRESULT STDMETHODCALLTYPE GetData(void *data, DWORD size, DWORD) override {
    ApiGuard guard(api_lock());
    if (size && (!data || size != GetDataSize())) return D3DERR_INVALIDCALL;
    if (building_) return S_FALSE;
    if (data) {
      if (type_ == D3DQUERYTYPE_EVENT) *static_cast<BOOL *>(data) = TRUE;
      else *static_cast<DWORD *>(data) = result_;
    }
    return S_OK;
  }

 private:
  void stop() {
    if (!building_) return;
    building_ = false;
    Device *d = device();
    if (--d->occlusion_building_ == 0) d->pipeline_->count_samples(false);
  }

  D3DQUERYTYPE type_;
  bool building_ = false;
  uint64_t start_ = 0;
  DWORD result_ = 0;
};

// Events and occlusion; a null out-pointer asks whether the type is supported.
HRESULT Device::CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9 **out) {
  ApiGuard guard(api_lock());
  const bool supported = type == D3DQUERYTYPE_EVENT || type == D3DQUERYTYPE_OCCLUSION;
  if (!out) return supported ? D3D_OK : D3DERR_NOTAVAILABLE;
  *out = nullptr;
  if (!supported) return D3DERR_NOTAVAILABLE;
  *out = new Query(this, type);
  return D3D_OK;
}

}  // namespace mg::d3d9
