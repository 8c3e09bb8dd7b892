#include "state_block.h"

#include <cstring>

#include "bindings.h"
#include "vertex_input.h"

namespace mg::d3d9 {

void StateMask::everything(size_t light_count) {
  auto all = [](auto &a) { std::memset(&a, 1, sizeof a); };
  all(render), all(sampler), all(stage), all(world), all(texture_transform), all(streams), all(frequency), all(textures);
  all(vs_f), all(vs_i), all(vs_b), all(ps_f), all(ps_i), all(ps_b), all(clip_planes);
  view = projection = viewport = scissor = material = layout = indices = true;
  vertex_shader = pixel_shader = true;
  lights.assign(light_count, kLightSet | kLightEnable);
}

void StateMask::pixel_states() {
  static const D3DRENDERSTATETYPE kPixel[] = {
      D3DRS_ZENABLE, D3DRS_SPECULARENABLE, D3DRS_FILLMODE, D3DRS_SHADEMODE, D3DRS_ZWRITEENABLE,
      D3DRS_ALPHATESTENABLE, D3DRS_LASTPIXEL, D3DRS_SRCBLEND, D3DRS_DESTBLEND, D3DRS_ZFUNC, D3DRS_ALPHAREF,
      D3DRS_ALPHAFUNC, D3DRS_DITHERENABLE, D3DRS_FOGSTART, D3DRS_FOGEND, D3DRS_FOGDENSITY, D3DRS_ALPHABLENDENABLE,
      D3DRS_DEPTHBIAS, D3DRS_STENCILENABLE, D3DRS_STENCILFAIL, D3DRS_STENCILZFAIL, D3DRS_STENCILPASS,
      D3DRS_STENCILFUNC, D3DRS_STENCILREF, D3DRS_STENCILMASK, D3DRS_STENCILWRITEMASK, D3DRS_TEXTUREFACTOR,
      D3DRS_WRAP0, D3DRS_WRAP1, D3DRS_WRAP2, D3DRS_WRAP3, D3DRS_WRAP4, D3DRS_WRAP5, D3DRS_WRAP6, D3DRS_WRAP7,
      D3DRS_WRAP8, D3DRS_WRAP9, D3DRS_WRAP10, D3DRS_WRAP11, D3DRS_WRAP12, D3DRS_WRAP13, D3DRS_WRAP14,
      D3DRS_WRAP15, D3DRS_LOCALVIEWER, D3DRS_EMISSIVEMATERIALSOURCE, D3DRS_AMBIENTMATERIALSOURCE,
      D3DRS_DIFFUSEMATERIALSOURCE, D3DRS_SPECULARMATERIALSOURCE, D3DRS_COLORWRITEENABLE, D3DRS_BLENDOP,
      D3DRS_SCISSORTESTENABLE, D3DRS_SLOPESCALEDEPTHBIAS, D3DRS_ANTIALIASEDLINEENABLE, D3DRS_TWOSIDEDSTENCILMODE,
      D3DRS_CCW_STENCILFAIL, D3DRS_CCW_STENCILZFAIL, D3DRS_CCW_STENCILPASS, D3DRS_CCW_STENCILFUNC,
      D3DRS_COLORWRITEENABLE1, D3DRS_COLORWRITEENABLE2, D3DRS_COLORWRITEENABLE3, D3DRS_BLENDFACTOR,
      D3DRS_SRGBWRITEENABLE, D3DRS_SEPARATEALPHABLENDENABLE, D3DRS_SRCBLENDALPHA, D3DRS_DESTBLENDALPHA,
      D3DRS_BLENDOPALPHA};
  for (D3DRENDERSTATETYPE r : kPixel) render[r] = true;
  std::memset(stage, 1, sizeof stage);
  for (auto &s : sampler) {
    std::memset(s, 1, sizeof s);
    s[D3DSAMP_DMAPOFFSET] = false;
  }
  pixel_shader = true;
  std::memset(ps_f, 1, sizeof ps_f), std::memset(ps_i, 1, sizeof ps_i), std::memset(ps_b, 1, sizeof ps_b);
}

void StateMask::vertex_states(size_t light_count) {
  static const D3DRENDERSTATETYPE kVertex[] = {
      D3DRS_CULLMODE, D3DRS_FOGCOLOR, D3DRS_FOGTABLEMODE, D3DRS_FOGSTART, D3DRS_FOGEND, D3DRS_FOGDENSITY,
      D3DRS_RANGEFOGENABLE, D3DRS_AMBIENT, D3DRS_COLORVERTEX, D3DRS_FOGVERTEXMODE, D3DRS_CLIPPING, D3DRS_LIGHTING,
      D3DRS_LOCALVIEWER, D3DRS_EMISSIVEMATERIALSOURCE, D3DRS_AMBIENTMATERIALSOURCE, D3DRS_DIFFUSEMATERIALSOURCE,
      D3DRS_SPECULARMATERIALSOURCE, D3DRS_VERTEXBLEND, D3DRS_CLIPPLANEENABLE, D3DRS_POINTSIZE,
      D3DRS_POINTSIZE_MIN, D3DRS_POINTSPRITEENABLE, D3DRS_POINTSCALEENABLE, D3DRS_POINTSCALE_A,
      D3DRS_POINTSCALE_B, D3DRS_POINTSCALE_C, D3DRS_MULTISAMPLEANTIALIAS, D3DRS_MULTISAMPLEMASK,
      D3DRS_PATCHEDGESTYLE, D3DRS_POINTSIZE_MAX, D3DRS_INDEXEDVERTEXBLENDENABLE, D3DRS_TWEENFACTOR,
      D3DRS_POSITIONDEGREE, D3DRS_NORMALDEGREE, D3DRS_MINTESSELLATIONLEVEL, D3DRS_MAXTESSELLATIONLEVEL,
      D3DRS_ADAPTIVETESS_X, D3DRS_ADAPTIVETESS_Y, D3DRS_ADAPTIVETESS_Z, D3DRS_ADAPTIVETESS_W,
      D3DRS_ENABLEADAPTIVETESSELLATION};
  for (D3DRENDERSTATETYPE r : kVertex) render[r] = true;
  for (auto &s : sampler) s[D3DSAMP_DMAPOFFSET] = true;
  for (auto &t : stage) t[D3DTSS_TEXCOORDINDEX] = t[D3DTSS_TEXTURETRANSFORMFLAGS] = true;
  lights.assign(light_count, kLightSet | kLightEnable);
  vertex_shader = layout = true;
  std::memset(frequency, 1, sizeof frequency);
  std::memset(vs_f, 1, sizeof vs_f), std::memset(vs_i, 1, sizeof vs_i), std::memset(vs_b, 1, sizeof vs_b);
}

StateBlock::StateBlock(Device *device) : Counted(device) { blocks_reset(this); }

// The block's bindings go with it.
StateBlock::~StateBlock() {
  for (BaseTexture *t : state.textures)
    if (t) t->unbind();
  for (const Stream &s : state.streams)
    if (s.buffer) s.buffer->unbind();
  if (state.indices) state.indices->unbind();
  if (state.declaration) state.declaration->unbind();
  shader::unbind_shader(state.vertex_shader);
  shader::unbind_shader(state.pixel_shader);
}

HRESULT StateBlock::QueryInterface(REFIID riid, void **out) {
  if (!out) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDirect3DStateBlock9) {
    *out = static_cast<IDirect3DStateBlock9 *>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT StateBlock::GetDevice(IDirect3DDevice9 **out) {
  ApiGuard guard(api_lock());
  if (!out) return D3DERR_INVALIDCALL;
  *out = device();
  (*out)->AddRef();
  return D3D_OK;
}

template <class T, size_t N>
static void copy_marked(T (&to)[N], const T (&from)[N], const bool (&mask)[N]) {
  for (size_t i = 0; i < N; ++i)
    if (mask[i]) to[i] = from[i];
}

// The device's current values of the block's states.
HRESULT StateBlock::Capture() {
  ApiGuard guard(api_lock());
  Device *d = device();
  if (d->recording_) return D3DERR_INVALIDCALL;
  const DeviceState &s = d->state_;
  copy_marked(state.render, s.render, mask.render);
  for (unsigned i = 0; i < kAllSamplers; ++i) copy_marked(state.sampler[i], s.sampler[i], mask.sampler[i]);
  for (unsigned i = 0; i < kStages; ++i) copy_marked(state.stage[i], s.stage[i], mask.stage[i]);
  copy_marked(state.texture_transform, s.texture_transform, mask.texture_transform);
  copy_marked(state.world, s.world, mask.world);
  if (mask.view) state.view = s.view;
  if (mask.projection) state.projection = s.projection;
  if (mask.viewport) state.viewport = s.viewport;
  if (mask.scissor) state.scissor = s.scissor;
  for (unsigned i = 0; i < kClipPlanes; ++i)
    if (mask.clip_planes[i]) std::memcpy(state.clip_planes[i], s.clip_planes[i], sizeof s.clip_planes[i]);
  if (mask.material) state.material = s.material;
  if (state.lights.size() < mask.lights.size()) state.lights.resize(mask.lights.size());
  for (size_t i = 0; i < mask.lights.size(); ++i) {
    const Light now = i < s.lights.size() ? s.lights[i] : Light{};
    if (mask.lights[i] & StateMask::kLightSet) state.lights[i].light = now.light, state.lights[i].set = now.set;
    if (mask.lights[i] & StateMask::kLightEnable) state.lights[i].enabled = now.enabled;
  }
  if (mask.layout) {
    state.fvf = s.fvf;
    rebind(state.declaration, s.declaration);
  }
  for (unsigned i = 0; i < kStreams; ++i) {
    if (mask.streams[i]) {
      rebind(state.streams[i].buffer, s.streams[i].buffer);
      state.streams[i].offset = s.streams[i].offset;
      state.streams[i].stride = s.streams[i].stride;
    }
    if (mask.frequency[i]) state.streams[i].frequency = s.streams[i].frequency;
  }
  if (mask.indices) rebind(state.indices, s.indices);
  for (unsigned i = 0; i < kAllSamplers; ++i)
    if (mask.textures[i]) rebind(state.textures[i], s.textures[i]);
  if (mask.vertex_shader) bind_shader_slot(state.vertex_shader, s.vertex_shader);
  if (mask.pixel_shader) bind_shader_slot(state.pixel_shader, s.pixel_shader);
  copy_marked(state.vs_b, s.vs_b, mask.vs_b);
  copy_marked(state.ps_b, s.ps_b, mask.ps_b);
  for (unsigned i = 0; i < kVsConstF; ++i)
    if (mask.vs_f[i]) std::memcpy(state.vs_f[i], s.vs_f[i], sizeof s.vs_f[i]);
  for (unsigned i = 0; i < kPsConstF; ++i)
    if (mask.ps_f[i]) std::memcpy(state.ps_f[i], s.ps_f[i], sizeof s.ps_f[i]);
  for (unsigned i = 0; i < kConstI; ++i) {
    if (mask.vs_i[i]) std::memcpy(state.vs_i[i], s.vs_i[i], sizeof s.vs_i[i]);
    if (mask.ps_i[i]) std::memcpy(state.ps_i[i], s.ps_i[i], sizeof s.ps_i[i]);
  }
  return D3D_OK;
}

// The block's values set on the device, each through its setter.
HRESULT StateBlock::Apply() {
  ApiGuard guard(api_lock());
  Device *d = device();
  if (d->recording_) return D3DERR_INVALIDCALL;
  const DeviceState &b = state;
  for (unsigned i = 0; i < kRenderStates; ++i)
    if (mask.render[i]) d->SetRenderState(D3DRENDERSTATETYPE(i), b.render[i]);
  for (unsigned i = 0; i < kAllSamplers; ++i)
    for (unsigned t = 0; t < kSamplerStates; ++t)
      if (mask.sampler[i][t]) d->SetSamplerState(sampler_number(i), D3DSAMPLERSTATETYPE(t), b.sampler[i][t]);
  for (unsigned i = 0; i < kStages; ++i)
    for (unsigned t = 0; t < kStageStates; ++t)
      if (mask.stage[i][t]) d->SetTextureStageState(i, D3DTEXTURESTAGESTATETYPE(t), b.stage[i][t]);
  for (unsigned i = 0; i < kWorldMatrices; ++i)
    if (mask.world[i]) d->SetTransform(D3DTRANSFORMSTATETYPE(256 + i), &b.world[i]);
  if (mask.view) d->SetTransform(D3DTS_VIEW, &b.view);
  if (mask.projection) d->SetTransform(D3DTS_PROJECTION, &b.projection);
  for (unsigned i = 0; i < kStages; ++i)
    if (mask.texture_transform[i]) d->SetTransform(D3DTRANSFORMSTATETYPE(D3DTS_TEXTURE0 + i), &b.texture_transform[i]);
  if (mask.viewport) d->SetViewport(&b.viewport);
  if (mask.scissor) d->SetScissorRect(&b.scissor);
  for (unsigned i = 0; i < kClipPlanes; ++i)
    if (mask.clip_planes[i]) d->SetClipPlane(i, b.clip_planes[i]);
  if (mask.material) d->SetMaterial(&b.material);
  for (size_t i = 0; i < mask.lights.size() && i < b.lights.size(); ++i) {
    if ((mask.lights[i] & StateMask::kLightSet) && b.lights[i].set) d->SetLight(DWORD(i), &b.lights[i].light);
    if (mask.lights[i] & StateMask::kLightEnable) d->LightEnable(DWORD(i), b.lights[i].enabled);
  }
  if (mask.layout) {
    if (b.declaration) d->SetVertexDeclaration(b.declaration);
    else d->SetFVF(b.fvf);
  }
  for (unsigned i = 0; i < kStreams; ++i) {
    if (mask.streams[i]) d->SetStreamSource(i, b.streams[i].buffer, b.streams[i].offset, b.streams[i].stride);
    if (mask.frequency[i]) d->SetStreamSourceFreq(i, b.streams[i].frequency);
  }
  if (mask.indices) d->SetIndices(b.indices);
  for (unsigned i = 0; i < kAllSamplers; ++i)
    if (mask.textures[i]) d->SetTexture(sampler_number(i), b.textures[i] ? b.textures[i]->base() : nullptr);
  if (mask.vertex_shader) d->SetVertexShader(b.vertex_shader);
  if (mask.pixel_shader) d->SetPixelShader(b.pixel_shader);
  for (unsigned i = 0; i < kVsConstF; ++i)
    if (mask.vs_f[i]) d->SetVertexShaderConstantF(i, b.vs_f[i], 1);
  for (unsigned i = 0; i < kPsConstF; ++i)
    if (mask.ps_f[i]) d->SetPixelShaderConstantF(i, b.ps_f[i], 1);
  for (unsigned i = 0; i < kConstI; ++i) {
    if (mask.vs_i[i]) d->SetVertexShaderConstantI(i, b.vs_i[i], 1);
    if (mask.ps_i[i]) d->SetPixelShaderConstantI(i, b.ps_i[i], 1);
  }
  for (unsigned i = 0; i < kConstB; ++i) {
    if (mask.vs_b[i]) d->SetVertexShaderConstantB(i, &b.vs_b[i], 1);
    if (mask.ps_b[i]) d->SetPixelShaderConstantB(i, &b.ps_b[i], 1);
  }
  return D3D_OK;
}

// ---- The device's side -----------------------------------------------------------------------
DeviceState &Device::target() { return recording_ ? recording_->state : state_; }
StateMask *Device::recorded() { return recording_ ? &recording_->mask : nullptr; }

HRESULT Device::CreateStateBlock(D3DSTATEBLOCKTYPE type, IDirect3DStateBlock9 **out) {
  ApiGuard guard(api_lock());
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (recording_) return D3DERR_INVALIDCALL;
  if (type != D3DSBT_ALL && type != D3DSBT_PIXELSTATE && type != D3DSBT_VERTEXSTATE) {
    report("CreateStateBlock: type %d is not ALL, PIXELSTATE or VERTEXSTATE", int(type));
    return D3DERR_INVALIDCALL;
  }
  StateBlock *b = new StateBlock(this);
  if (type == D3DSBT_ALL) b->mask.everything(state_.lights.size());
  else if (type == D3DSBT_PIXELSTATE) b->mask.pixel_states();
  else b->mask.vertex_states(state_.lights.size());
  b->Capture();
  *out = b;
  return D3D_OK;
}

HRESULT Device::BeginStateBlock() {
  ApiGuard guard(api_lock());
  if (recording_) {
    report("BeginStateBlock: a state block is already being recorded");
    return D3DERR_INVALIDCALL;
  }
  recording_ = new StateBlock(this);
  return D3D_OK;
}

HRESULT Device::EndStateBlock(IDirect3DStateBlock9 **out) {
  ApiGuard guard(api_lock());
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (!recording_) {
    report("EndStateBlock: no state block is being recorded");
    return D3DERR_INVALIDCALL;
  }
  *out = recording_;
  recording_ = nullptr;
  return D3D_OK;
}

}  // namespace mg::d3d9
