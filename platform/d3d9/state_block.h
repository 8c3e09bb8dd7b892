// State blocks: a set of device states (which ones: StateMask) and their
// values, captured from the device, recorded between BeginStateBlock and
// EndStateBlock, and applied back through the device's own setters.
#ifndef MESHGLOW_D3D9_STATE_BLOCK_H
#define MESHGLOW_D3D9_STATE_BLOCK_H

#include <vector>

#include "device.h"

namespace mg::d3d9 {

struct StateMask {
  bool render[kRenderStates] = {};
  bool sampler[kAllSamplers][kSamplerStates] = {};
  bool stage[kStages][kStageStates] = {};
  bool world[kWorldMatrices] = {}, view = false, projection = false, texture_transform[kStages] = {};
  bool viewport = false, scissor = false, material = false;
  bool clip_planes[kClipPlanes] = {};
  std::vector<uint8_t> lights;  // per index: kLightSet | kLightEnable
  bool layout = false;          // the FVF or the vertex declaration, whichever was set
  bool streams[kStreams] = {}, frequency[kStreams] = {}, indices = false;
  bool textures[kAllSamplers] = {};
  bool vertex_shader = false, pixel_shader = false;
  bool vs_f[kVsConstF] = {}, vs_i[kConstI] = {}, vs_b[kConstB] = {};
  bool ps_f[kPsConstF] = {}, ps_i[kConstI] = {}, ps_b[kConstB] = {};

  static constexpr uint8_t kLightSet = 1, kLightEnable = 2;
  void light(DWORD index, uint8_t what) {
    if (index >= lights.size()) lights.resize(index + 1);
    lights[index] |= what;
  }
  void everything(size_t light_count);
  // The states of the pixel pipeline, and of the vertex pipeline, as the
  // reference lists them for D3DSBT_PIXELSTATE and D3DSBT_VERTEXSTATE.
  void pixel_states();
  void vertex_states(size_t light_count);
};

class StateBlock final : public IDirect3DStateBlock9, public Counted {
 public:
  explicit StateBlock(Device *device);
  ~StateBlock();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
  ULONG STDMETHODCALLTYPE Release() override { return release(); }
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9 **ppDevice) override;
  HRESULT STDMETHODCALLTYPE Capture() override;
  HRESULT STDMETHODCALLTYPE Apply() override;

  // The values; the objects named in them are bound to the block.
  DeviceState state;
  StateMask mask;
};

}  // namespace mg::d3d9

#endif
