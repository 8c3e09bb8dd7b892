// Misuse of the device's setters and getters: indices past what the caps
// allow, NULL out-pointers, scenes out of order and state values outside their
// enumerations. Each gives D3DERR_INVALIDCALL (or the ignore the reference
// describes) and leaves the device drawing.
#include <cstring>
#include <functional>

#include "fixture.h"

namespace {

struct InvalidCall {
  const char *name;
  std::function<HRESULT(IDirect3DDevice9 *)> call;
  HRESULT expected;
};

const D3DMATRIX kIdentity = {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}};
const float kPlane[4] = {1, 0, 0, 0};
const float kFour[4 * 300] = {};

const InvalidCall kInvalidCalls[] = {
    // Texture stages 0..7, their states 1..32
    {"SetTextureStageState stage 8", [](IDirect3DDevice9 *d) { return d->SetTextureStageState(8, D3DTSS_COLOROP, D3DTOP_ADD); }, D3DERR_INVALIDCALL},
    {"SetTextureStageState stage ~0", [](IDirect3DDevice9 *d) { return d->SetTextureStageState(~0u, D3DTSS_COLOROP, D3DTOP_ADD); }, D3DERR_INVALIDCALL},
    {"SetTextureStageState type 33", [](IDirect3DDevice9 *d) { return d->SetTextureStageState(0, D3DTEXTURESTAGESTATETYPE(33), 0); }, D3DERR_INVALIDCALL},
    {"GetTextureStageState stage 8", [](IDirect3DDevice9 *d) { DWORD v; return d->GetTextureStageState(8, D3DTSS_COLOROP, &v); }, D3DERR_INVALIDCALL},
    {"GetTextureStageState NULL", [](IDirect3DDevice9 *d) { return d->GetTextureStageState(0, D3DTSS_COLOROP, nullptr); }, D3DERR_INVALIDCALL},
    // Samplers: 0..15, then D3DDMAPSAMPLER (256) and the vertex samplers 257..260
    {"SetTexture sampler 16", [](IDirect3DDevice9 *d) { return d->SetTexture(16, nullptr); }, D3DERR_INVALIDCALL},
    {"SetTexture sampler 255", [](IDirect3DDevice9 *d) { return d->SetTexture(255, nullptr); }, D3DERR_INVALIDCALL},
    {"SetTexture sampler 261", [](IDirect3DDevice9 *d) { return d->SetTexture(261, nullptr); }, D3DERR_INVALIDCALL},
    {"SetTexture sampler ~0", [](IDirect3DDevice9 *d) { return d->SetTexture(~0u, nullptr); }, D3DERR_INVALIDCALL},
    {"GetTexture sampler 16", [](IDirect3DDevice9 *d) { IDirect3DBaseTexture9 *t; return d->GetTexture(16, &t); }, D3DERR_INVALIDCALL},
    {"GetTexture NULL", [](IDirect3DDevice9 *d) { return d->GetTexture(0, nullptr); }, D3DERR_INVALIDCALL},
    {"SetSamplerState sampler 16", [](IDirect3DDevice9 *d) { return d->SetSamplerState(16, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR); }, D3DERR_INVALIDCALL},
    {"SetSamplerState sampler 261", [](IDirect3DDevice9 *d) { return d->SetSamplerState(261, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR); }, D3DERR_INVALIDCALL},
    {"SetSamplerState type 14", [](IDirect3DDevice9 *d) { return d->SetSamplerState(0, D3DSAMPLERSTATETYPE(14), 0); }, D3DERR_INVALIDCALL},
    {"GetSamplerState sampler 100", [](IDirect3DDevice9 *d) { DWORD v; return d->GetSamplerState(100, D3DSAMP_MAGFILTER, &v); }, D3DERR_INVALIDCALL},
    {"GetSamplerState NULL", [](IDirect3DDevice9 *d) { return d->GetSamplerState(0, D3DSAMP_MAGFILTER, nullptr); }, D3DERR_INVALIDCALL},
    // Render states: a type outside the enumeration
    {"SetRenderState type 256", [](IDirect3DDevice9 *d) { return d->SetRenderState(D3DRENDERSTATETYPE(256), 0); }, D3DERR_INVALIDCALL},
    {"GetRenderState type ~0", [](IDirect3DDevice9 *d) { DWORD v; return d->GetRenderState(D3DRENDERSTATETYPE(~0u), &v); }, D3DERR_INVALIDCALL},
    {"GetRenderState NULL", [](IDirect3DDevice9 *d) { return d->GetRenderState(D3DRS_ZENABLE, nullptr); }, D3DERR_INVALIDCALL},
    // Lights: any index below the bound is a light; a huge one is not
    {"SetLight index ~0", [](IDirect3DDevice9 *d) { D3DLIGHT9 l = {}; l.Type = D3DLIGHT_POINT; return d->SetLight(~0u, &l); }, D3DERR_INVALIDCALL},
    {"SetLight NULL", [](IDirect3DDevice9 *d) { return d->SetLight(0, nullptr); }, D3DERR_INVALIDCALL},
    {"SetLight type 0", [](IDirect3DDevice9 *d) { D3DLIGHT9 l = {}; return d->SetLight(0, &l); }, D3DERR_INVALIDCALL},
    {"GetLight never set", [](IDirect3DDevice9 *d) { D3DLIGHT9 l; return d->GetLight(1000, &l); }, D3DERR_INVALIDCALL},
    {"LightEnable index ~0", [](IDirect3DDevice9 *d) { return d->LightEnable(~0u, TRUE); }, D3DERR_INVALIDCALL},
    {"GetLightEnable NULL", [](IDirect3DDevice9 *d) { return d->GetLightEnable(0, nullptr); }, D3DERR_INVALIDCALL},
    // Streams 0..15
    {"SetStreamSource stream 16", [](IDirect3DDevice9 *d) { return d->SetStreamSource(16, nullptr, 0, 0); }, D3DERR_INVALIDCALL},
    {"GetStreamSource stream 16", [](IDirect3DDevice9 *d) { IDirect3DVertexBuffer9 *b; UINT o, s; return d->GetStreamSource(16, &b, &o, &s); }, D3DERR_INVALIDCALL},
    {"GetStreamSource NULL", [](IDirect3DDevice9 *d) { UINT o, s; return d->GetStreamSource(0, nullptr, &o, &s); }, D3DERR_INVALIDCALL},
    {"SetStreamSourceFreq stream 16", [](IDirect3DDevice9 *d) { return d->SetStreamSourceFreq(16, 1); }, D3DERR_INVALIDCALL},
    {"GetStreamSourceFreq NULL", [](IDirect3DDevice9 *d) { return d->GetStreamSourceFreq(0, nullptr); }, D3DERR_INVALIDCALL},
    // Render targets 0..3
    {"SetRenderTarget 4", [](IDirect3DDevice9 *d) { return d->SetRenderTarget(4, nullptr); }, D3DERR_INVALIDCALL},
    {"SetRenderTarget 0 NULL", [](IDirect3DDevice9 *d) { return d->SetRenderTarget(0, nullptr); }, D3DERR_INVALIDCALL},
    {"GetRenderTarget 4", [](IDirect3DDevice9 *d) { IDirect3DSurface9 *s; return d->GetRenderTarget(4, &s); }, D3DERR_INVALIDCALL},
    {"GetRenderTarget NULL", [](IDirect3DDevice9 *d) { return d->GetRenderTarget(0, nullptr); }, D3DERR_INVALIDCALL},
    {"GetDepthStencilSurface NULL", [](IDirect3DDevice9 *d) { return d->GetDepthStencilSurface(nullptr); }, D3DERR_INVALIDCALL},
    // Clip planes 0..5
    {"SetClipPlane 6", [](IDirect3DDevice9 *d) { return d->SetClipPlane(6, kPlane); }, D3DERR_INVALIDCALL},
    {"SetClipPlane NULL", [](IDirect3DDevice9 *d) { return d->SetClipPlane(0, nullptr); }, D3DERR_INVALIDCALL},
    {"GetClipPlane 6", [](IDirect3DDevice9 *d) { float p[4]; return d->GetClipPlane(6, p); }, D3DERR_INVALIDCALL},
    // Transforms: world 0..255, view, projection, texture 0..7
    {"SetTransform 1", [](IDirect3DDevice9 *d) { return d->SetTransform(D3DTRANSFORMSTATETYPE(1), &kIdentity); }, D3DERR_INVALIDCALL},
    {"SetTransform world 256", [](IDirect3DDevice9 *d) { return d->SetTransform(D3DTS_WORLDMATRIX(256), &kIdentity); }, D3DERR_INVALIDCALL},
    {"SetTransform NULL", [](IDirect3DDevice9 *d) { return d->SetTransform(D3DTS_VIEW, nullptr); }, D3DERR_INVALIDCALL},
    {"GetTransform NULL", [](IDirect3DDevice9 *d) { return d->GetTransform(D3DTS_VIEW, nullptr); }, D3DERR_INVALIDCALL},
    {"MultiplyTransform texture 8", [](IDirect3DDevice9 *d) { return d->MultiplyTransform(D3DTRANSFORMSTATETYPE(D3DTS_TEXTURE7 + 1), &kIdentity); }, D3DERR_INVALIDCALL},
    // Shader constants within their files
    {"SetVertexShaderConstantF past 256", [](IDirect3DDevice9 *d) { return d->SetVertexShaderConstantF(255, kFour, 2); }, D3DERR_INVALIDCALL},
    {"SetVertexShaderConstantF start ~0", [](IDirect3DDevice9 *d) { return d->SetVertexShaderConstantF(~0u, kFour, 2); }, D3DERR_INVALIDCALL},
    {"SetVertexShaderConstantF NULL", [](IDirect3DDevice9 *d) { return d->SetVertexShaderConstantF(0, nullptr, 1); }, D3DERR_INVALIDCALL},
    {"SetPixelShaderConstantF past 224", [](IDirect3DDevice9 *d) { return d->SetPixelShaderConstantF(0, kFour, 225); }, D3DERR_INVALIDCALL},
    {"GetPixelShaderConstantI past 16", [](IDirect3DDevice9 *d) { int v[8]; return d->GetPixelShaderConstantI(15, v, 2); }, D3DERR_INVALIDCALL},
    {"SetVertexShaderConstantB past 16", [](IDirect3DDevice9 *d) { const BOOL b[2] = {}; return d->SetVertexShaderConstantB(16, b, 1); }, D3DERR_INVALIDCALL},
    // Other out-pointers and records
    {"GetViewport NULL", [](IDirect3DDevice9 *d) { return d->GetViewport(nullptr); }, D3DERR_INVALIDCALL},
    {"SetViewport NULL", [](IDirect3DDevice9 *d) { return d->SetViewport(nullptr); }, D3DERR_INVALIDCALL},
    {"GetMaterial NULL", [](IDirect3DDevice9 *d) { return d->GetMaterial(nullptr); }, D3DERR_INVALIDCALL},
    {"SetMaterial NULL", [](IDirect3DDevice9 *d) { return d->SetMaterial(nullptr); }, D3DERR_INVALIDCALL},
    {"GetScissorRect NULL", [](IDirect3DDevice9 *d) { return d->GetScissorRect(nullptr); }, D3DERR_INVALIDCALL},
    {"SetScissorRect NULL", [](IDirect3DDevice9 *d) { return d->SetScissorRect(nullptr); }, D3DERR_INVALIDCALL},
    {"GetFVF NULL", [](IDirect3DDevice9 *d) { return d->GetFVF(nullptr); }, D3DERR_INVALIDCALL},
    {"GetIndices NULL", [](IDirect3DDevice9 *d) { return d->GetIndices(nullptr); }, D3DERR_INVALIDCALL},
    {"GetVertexShader NULL", [](IDirect3DDevice9 *d) { return d->GetVertexShader(nullptr); }, D3DERR_INVALIDCALL},
    {"GetPixelShader NULL", [](IDirect3DDevice9 *d) { return d->GetPixelShader(nullptr); }, D3DERR_INVALIDCALL},
    {"GetVertexDeclaration NULL", [](IDirect3DDevice9 *d) { return d->GetVertexDeclaration(nullptr); }, D3DERR_INVALIDCALL},
    {"GetClipStatus NULL", [](IDirect3DDevice9 *d) { return d->GetClipStatus(nullptr); }, D3DERR_INVALIDCALL},
    {"GetDeviceCaps NULL", [](IDirect3DDevice9 *d) { return d->GetDeviceCaps(nullptr); }, D3DERR_INVALIDCALL},
    {"GetBackBuffer 1", [](IDirect3DDevice9 *d) { IDirect3DSurface9 *s; return d->GetBackBuffer(0, 1, D3DBACKBUFFER_TYPE_MONO, &s); }, D3DERR_INVALIDCALL},
    {"GetBackBuffer NULL", [](IDirect3DDevice9 *d) { return d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, nullptr); }, D3DERR_INVALIDCALL},
    {"GetSwapChain 1", [](IDirect3DDevice9 *d) { IDirect3DSwapChain9 *s; return d->GetSwapChain(1, &s); }, D3DERR_INVALIDCALL},
    {"CreateStateBlock NULL", [](IDirect3DDevice9 *d) { return d->CreateStateBlock(D3DSBT_ALL, nullptr); }, D3DERR_INVALIDCALL},
    {"EndStateBlock without a Begin", [](IDirect3DDevice9 *d) { IDirect3DStateBlock9 *b; return d->EndStateBlock(&b); }, D3DERR_INVALIDCALL},
    // Scenes: no EndScene without a BeginScene, no BeginScene inside one
    {"EndScene without a BeginScene", [](IDirect3DDevice9 *d) { return d->EndScene(); }, D3DERR_INVALIDCALL},
    {"BeginScene twice", [](IDirect3DDevice9 *d) { d->BeginScene(); HRESULT hr = d->BeginScene(); d->EndScene(); return hr; }, D3DERR_INVALIDCALL},
    {"EndScene twice", [](IDirect3DDevice9 *d) { d->BeginScene(); d->EndScene(); return d->EndScene(); }, D3DERR_INVALIDCALL},
};

class InvalidCallTest : public DeviceTest {
 protected:
  // The device still draws after the misuse: a green quad over the target.
  void ExpectStillDraws() {
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    const ScreenVertex quad[] = {{0, 0, 0.5f, 1, 0xFF00FF00, 0, 0},
                                 {16, 0, 0.5f, 1, 0xFF00FF00, 0, 0},
                                 {0, 16, 0.5f, 1, 0xFF00FF00, 0, 0},
                                 {16, 16, 0.5f, 1, 0xFF00FF00, 0, 0}};
    device_->SetFVF(kScreenFvf);
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]), D3D_OK);
    EXPECT_EQ(Pixel(8, 8), 0xFF00FF00u);
  }
};

TEST_F(InvalidCallTest, SettersAndGettersRefuseIndicesPastTheCapsAndNullPointers) {
  for (const InvalidCall &c : kInvalidCalls) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(device_), c.expected);
  }
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  ExpectStillDraws();
}

// SetRenderState, SetTextureStageState and SetSamplerState store any value;
// a draw under values outside their enumerations draws something or nothing,
// and never reads past a table.
struct OddState {
  const char *name;
  enum { render, stage, sampler } kind;
  DWORD type, value;
};

const OddState kOddStates[] = {
    {"FILLMODE", OddState::render, D3DRS_FILLMODE, 99},
    {"SHADEMODE", OddState::render, D3DRS_SHADEMODE, 99},
    {"CULLMODE", OddState::render, D3DRS_CULLMODE, 99},
    {"ZENABLE", OddState::render, D3DRS_ZENABLE, 99},
    {"ZFUNC", OddState::render, D3DRS_ZFUNC, 0},
    {"ALPHAFUNC", OddState::render, D3DRS_ALPHAFUNC, 0xFFFFFFFF},
    {"SRCBLEND", OddState::render, D3DRS_SRCBLEND, 0xFFFFFFFF},
    {"DESTBLEND", OddState::render, D3DRS_DESTBLEND, 0},
    {"BLENDOP", OddState::render, D3DRS_BLENDOP, 99},
    {"STENCILPASS", OddState::render, D3DRS_STENCILPASS, 99},
    {"STENCILFUNC", OddState::render, D3DRS_STENCILFUNC, 99},
    {"FOGTABLEMODE", OddState::render, D3DRS_FOGTABLEMODE, 99},
    {"FOGVERTEXMODE", OddState::render, D3DRS_FOGVERTEXMODE, 99},
    {"VERTEXBLEND", OddState::render, D3DRS_VERTEXBLEND, 99},
    {"DIFFUSEMATERIALSOURCE", OddState::render, D3DRS_DIFFUSEMATERIALSOURCE, 99},
    {"PATCHEDGESTYLE", OddState::render, D3DRS_PATCHEDGESTYLE, 99},
    {"COLOROP", OddState::stage, D3DTSS_COLOROP, 99},
    {"COLORARG1", OddState::stage, D3DTSS_COLORARG1, 0xFFFFFFFF},
    {"ALPHAOP", OddState::stage, D3DTSS_ALPHAOP, 0},
    {"RESULTARG", OddState::stage, D3DTSS_RESULTARG, 0xFF},
    {"TEXCOORDINDEX", OddState::stage, D3DTSS_TEXCOORDINDEX, 0x7FFF},
    {"TEXTURETRANSFORMFLAGS", OddState::stage, D3DTSS_TEXTURETRANSFORMFLAGS, 99},
    {"ADDRESSU", OddState::sampler, D3DSAMP_ADDRESSU, 99},
    {"MAGFILTER", OddState::sampler, D3DSAMP_MAGFILTER, 99},
    {"MIPFILTER", OddState::sampler, D3DSAMP_MIPFILTER, 99},
    {"MAXMIPLEVEL", OddState::sampler, D3DSAMP_MAXMIPLEVEL, 0xFFFFFFFF},
    {"MIPMAPLODBIAS", OddState::sampler, D3DSAMP_MIPMAPLODBIAS, 0x7FC00000},  // NaN
};

class OddStateTest : public InvalidCallTest {
 protected:
  HRESULT Set(const OddState &c, DWORD value) {
    switch (c.kind) {
      case OddState::render: return device_->SetRenderState(D3DRENDERSTATETYPE(c.type), value);
      case OddState::stage: return device_->SetTextureStageState(0, D3DTEXTURESTAGESTATETYPE(c.type), value);
      case OddState::sampler: return device_->SetSamplerState(0, D3DSAMPLERSTATETYPE(c.type), value);
    }
    return E_FAIL;
  }
  DWORD Get(const OddState &c) {
    DWORD v = 0xDEADBEEF;
    switch (c.kind) {
      case OddState::render: device_->GetRenderState(D3DRENDERSTATETYPE(c.type), &v); break;
      case OddState::stage: device_->GetTextureStageState(0, D3DTEXTURESTAGESTATETYPE(c.type), &v); break;
      case OddState::sampler: device_->GetSamplerState(0, D3DSAMPLERSTATETYPE(c.type), &v); break;
    }
    return v;
  }
};

TEST_F(OddStateTest, StateValuesOutsideTheirEnumerationsAreStoredAndDrawWithoutHarm) {
  IDirect3DTexture9 *t = MakeTexture(2, 2, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF});
  for (const OddState &c : kOddStates) {
    SCOPED_TRACE(c.name);
    const DWORD before = Get(c);
    EXPECT_EQ(Set(c, c.value), D3D_OK);
    EXPECT_EQ(Get(c), c.value) << "the value is stored as given";
    device_->SetTexture(0, t);
    const ScreenVertex quad[] = {{0, 0, 0.5f, 1, 0xFF00FF00, 0, 0},
                                 {16, 0, 0.5f, 1, 0xFF00FF00, 1, 0},
                                 {0, 16, 0.5f, 1, 0xFF00FF00, 0, 1},
                                 {16, 16, 0.5f, 1, 0xFF00FF00, 1, 1}};
    device_->SetFVF(kScreenFvf);
    device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]);
    device_->DrawPrimitiveUP(D3DPT_LINELIST, 1, quad, sizeof quad[0]);
    device_->DrawPrimitiveUP(D3DPT_POINTLIST, 2, quad, sizeof quad[0]);
    Read();
    Set(c, before);
  }
  device_->SetTexture(0, nullptr);
  t->Release();
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  ExpectStillDraws();
}

}  // namespace
