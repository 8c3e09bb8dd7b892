// The software IDirect3DDevice9: its state and its methods. Drawing goes to the
// pipeline (pipeline.h) with a view of this state.
#ifndef MESHGLOW_D3D9_DEVICE_H
#define MESHGLOW_D3D9_DEVICE_H

#include <d3d9.h>

#include <atomic>
#include <memory>
#include <vector>

#include "api_lock.h"
#include "resources.h"
#include "vertex_input.h"

namespace mg::d3d9 {

class Pipeline;
struct DrawArgs;

constexpr unsigned kRenderStates = 256;
constexpr unsigned kSamplers = 16;  // the pixel samplers
constexpr unsigned kVertexSamplers = 4;  // D3DVERTEXTEXTURESAMPLER0..3
// Every sampler's state: the pixel samplers 0..15, then D3DDMAPSAMPLER, then
// the vertex texture samplers (sampler_slot, sampler_number).
constexpr unsigned kDmapSlot = kSamplers, kVertexSamplerSlot = kSamplers + 1;
constexpr unsigned kAllSamplers = kVertexSamplerSlot + kVertexSamplers;
constexpr unsigned kSamplerStates = 14;
constexpr unsigned kStages = 8;
constexpr unsigned kStageStates = 33;
constexpr unsigned kStreams = 16;
constexpr unsigned kRenderTargets = 4;  // NumSimultaneousRTs
constexpr unsigned kMaxStreamStride = 255;  // bytes of one vertex on a stream
constexpr unsigned kMaxLights = 4096;  // SetLight index bound
constexpr unsigned kMaxActiveLights = 8;
constexpr unsigned kWorldMatrices = 256;  // D3DTS_WORLDMATRIX(0..255)
constexpr float kMaxPointSize = 256.0f;  // D3DCAPS9::MaxPointSize
constexpr unsigned kMaxVolumeExtent = 256;  // a side of a volume texture: 256^3 texels are 64 MB
constexpr unsigned kVsConstF = 256, kPsConstF = 224, kConstI = 16, kConstB = 16;
constexpr unsigned kClipPlanes = 6;     // SetClipPlane index bound
constexpr unsigned kPalettes = 0x10000;  // palette numbers are 16-bit
constexpr UINT kNoPalette = 0xFFFF;      // GetCurrentTexturePalette before any is chosen

struct Light {
  D3DLIGHT9 light{};
  bool enabled = false;
  bool set = false;
};

struct Stream {
  VertexBuffer *buffer = nullptr;
  UINT offset = 0, stride = 0;
  UINT frequency = 1;  // SetStreamSourceFreq's setting
};

// What a setter changed since the last draw, so that the pipeline derives its
// records (programs, linkage, constants, merge state) again only when their
// inputs changed. Every setter of DeviceState marks what it wrote.
enum StateChange : uint32_t {
  kChangedRender = 1u << 0,      // render states
  kChangedTransforms = 1u << 1,  // world, view, projection and texture transforms
  kChangedLights = 1u << 2,      // material and lights
  kChangedStages = 1u << 3,      // texture stage states
  kChangedTextures = 1u << 4,    // textures and sampler states
  kChangedPrograms = 1u << 5,    // FVF, vertex and pixel shaders
  kChangedTargets = 1u << 6,     // render targets, depth-stencil surface, viewport
  kChangedAll = 0xFFFFFFFFu,
};

// The slot of DeviceState's sampler arrays that a sampler number of
// SetTexture and SetSamplerState names, or false for a number that is no sampler.
inline bool sampler_slot(DWORD number, unsigned *slot) {
  if (number < kSamplers) *slot = number;
  else if (number == D3DDMAPSAMPLER) *slot = kDmapSlot;
  else if (number >= D3DVERTEXTEXTURESAMPLER0 && number <= D3DVERTEXTEXTURESAMPLER3)
    *slot = kVertexSamplerSlot + (number - D3DVERTEXTEXTURESAMPLER0);
  else return false;
  return true;
}

// The sampler number of a slot.
inline DWORD sampler_number(unsigned slot) {
  if (slot < kSamplers) return slot;
  if (slot == kDmapSlot) return D3DDMAPSAMPLER;
  return D3DVERTEXTEXTURESAMPLER0 + (slot - kVertexSamplerSlot);
}

class VertexDeclaration;
class StateBlock;
class SwapChain;
struct VertexProcessing;
struct StateMask;

// Everything a draw reads.
struct DeviceState {
  uint32_t changed = kChangedAll;  // StateChange bits marked since the last draw
  DWORD render[kRenderStates] = {};
  DWORD sampler[kAllSamplers][kSamplerStates] = {};
  DWORD stage[kStages][kStageStates] = {};
  D3DMATRIX world[kWorldMatrices] = {};  // [0] is D3DTS_WORLD; the others blend with it
  D3DMATRIX view{}, projection{};
  D3DMATRIX texture_transform[kStages] = {};
  D3DVIEWPORT9 viewport{};
  RECT scissor{};  // used under D3DRS_SCISSORTESTENABLE
  float clip_planes[kClipPlanes][4] = {};  // used under D3DRS_CLIPPLANEENABLE
  D3DMATERIAL9 material{};
  std::vector<Light> lights;
  DWORD fvf = 0;
  VertexDeclaration *declaration = nullptr;  // when set, it and not the FVF lays out the vertices
  Stream streams[kStreams];
  IndexBuffer *indices = nullptr;
  BaseTexture *textures[kAllSamplers] = {};
  Surface *render_targets[kRenderTargets] = {};  // [0] is always set; the others may be null
  Surface *depth_stencil = nullptr;
  IDirect3DVertexShader9 *vertex_shader = nullptr;
  IDirect3DPixelShader9 *pixel_shader = nullptr;
  float vs_f[kVsConstF][4] = {};
  int32_t vs_i[kConstI][4] = {};
  int32_t vs_b[kConstB] = {};
  float ps_f[kPsConstF][4] = {};
  int32_t ps_i[kConstI][4] = {};
  int32_t ps_b[kConstB] = {};
};

class Device final : public IDirect3DDevice9 {
 public:
  Device(IDirect3D9 *d3d, HWND focus, HWND window, const D3DPRESENT_PARAMETERS &params, D3DDEVTYPE type,
         DWORD flags);
  ~Device();

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // IDirect3DDevice9
  HRESULT STDMETHODCALLTYPE TestCooperativeLevel() override { return D3D_OK; }
  UINT STDMETHODCALLTYPE GetAvailableTextureMem() override;
  HRESULT STDMETHODCALLTYPE EvictManagedResources() override;
  HRESULT STDMETHODCALLTYPE GetDirect3D(IDirect3D9 **ppD3D9) override;
  HRESULT STDMETHODCALLTYPE GetDeviceCaps(D3DCAPS9 *pCaps) override;
  HRESULT STDMETHODCALLTYPE GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE *pMode) override;
  HRESULT STDMETHODCALLTYPE GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS *pParameters) override;
  HRESULT STDMETHODCALLTYPE SetCursorProperties(UINT XHotSpot, UINT YHotSpot,
                                                IDirect3DSurface9 *pCursorBitmap) override;
  void STDMETHODCALLTYPE SetCursorPosition(int X, int Y, DWORD Flags) override;
  BOOL STDMETHODCALLTYPE ShowCursor(BOOL bShow) override;
  HRESULT STDMETHODCALLTYPE CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS *pPresentationParameters,
                                                      IDirect3DSwapChain9 **pSwapChain) override;
  HRESULT STDMETHODCALLTYPE GetSwapChain(UINT iSwapChain, IDirect3DSwapChain9 **pSwapChain) override;
  UINT STDMETHODCALLTYPE GetNumberOfSwapChains() override;
  HRESULT STDMETHODCALLTYPE GetRasterStatus(UINT iSwapChain, D3DRASTER_STATUS *pRasterStatus) override;
  HRESULT STDMETHODCALLTYPE SetDialogBoxMode(BOOL bEnableDialogs) override;
  void STDMETHODCALLTYPE SetGammaRamp(UINT iSwapChain, DWORD Flags, const D3DGAMMARAMP *pRamp) override;
  void STDMETHODCALLTYPE GetGammaRamp(UINT iSwapChain, D3DGAMMARAMP *pRamp) override;
  HRESULT STDMETHODCALLTYPE CreateVolumeTexture(UINT Width, UINT Height, UINT Depth, UINT Levels, DWORD Usage,
                                                D3DFORMAT Format, D3DPOOL Pool,
                                                IDirect3DVolumeTexture9 **ppVolumeTexture,
                                                HANDLE *pSharedHandle) override;
  HRESULT STDMETHODCALLTYPE CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                              D3DPOOL Pool, IDirect3DCubeTexture9 **ppCubeTexture,
                                              HANDLE *pSharedHandle) override;
  HRESULT STDMETHODCALLTYPE MultiplyTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX *pMatrix) override;
  HRESULT STDMETHODCALLTYPE SetClipPlane(DWORD Index, const float *pPlane) override;
  HRESULT STDMETHODCALLTYPE GetClipPlane(DWORD Index, float *pPlane) override;
  HRESULT STDMETHODCALLTYPE SetClipStatus(const D3DCLIPSTATUS9 *pClipStatus) override;
  HRESULT STDMETHODCALLTYPE GetClipStatus(D3DCLIPSTATUS9 *pClipStatus) override;
  HRESULT STDMETHODCALLTYPE ValidateDevice(DWORD *pNumPasses) override;
  HRESULT STDMETHODCALLTYPE SetPaletteEntries(UINT PaletteNumber, const PALETTEENTRY *pEntries) override;
  HRESULT STDMETHODCALLTYPE GetPaletteEntries(UINT PaletteNumber, PALETTEENTRY *pEntries) override;
  HRESULT STDMETHODCALLTYPE SetCurrentTexturePalette(UINT PaletteNumber) override;
  HRESULT STDMETHODCALLTYPE GetCurrentTexturePalette(UINT *PaletteNumber) override;
  HRESULT STDMETHODCALLTYPE SetSoftwareVertexProcessing(BOOL bSoftware) override;
  BOOL STDMETHODCALLTYPE GetSoftwareVertexProcessing() override;
  HRESULT STDMETHODCALLTYPE SetNPatchMode(float nSegments) override;
  float STDMETHODCALLTYPE GetNPatchMode() override;
  HRESULT STDMETHODCALLTYPE ProcessVertices(UINT SrcStartIndex, UINT DestIndex, UINT VertexCount,
                                            IDirect3DVertexBuffer9 *pDestBuffer,
                                            IDirect3DVertexDeclaration9 *pVertexDecl, DWORD Flags) override;
  HRESULT STDMETHODCALLTYPE DrawRectPatch(UINT Handle, const float *pNumSegs,
                                          const D3DRECTPATCH_INFO *pRectPatchInfo) override;
  HRESULT STDMETHODCALLTYPE DrawTriPatch(UINT Handle, const float *pNumSegs,
                                         const D3DTRIPATCH_INFO *pTriPatchInfo) override;
  HRESULT STDMETHODCALLTYPE DeletePatch(UINT Handle) override;
  HRESULT STDMETHODCALLTYPE Present(const RECT *pSourceRect, const RECT *pDestRect, HWND hDestWindowOverride,
                                    const RGNDATA *pDirtyRegion) override;
  HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                                          IDirect3DSurface9 **ppBackBuffer) override;
  HRESULT STDMETHODCALLTYPE CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                          D3DPOOL Pool, IDirect3DTexture9 **ppTexture,
                                          HANDLE *pSharedHandle) override;
  HRESULT STDMETHODCALLTYPE CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                                               IDirect3DVertexBuffer9 **ppVertexBuffer,
                                               HANDLE *pSharedHandle) override;
  HRESULT STDMETHODCALLTYPE CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                              IDirect3DIndexBuffer9 **ppIndexBuffer,
                                              HANDLE *pSharedHandle) override;
  HRESULT STDMETHODCALLTYPE CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format,
                                               D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality,
                                               BOOL Lockable, IDirect3DSurface9 **ppSurface,
                                               HANDLE *pSharedHandle) override;
  HRESULT STDMETHODCALLTYPE CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format,
                                                      D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality,
                                                      BOOL Discard, IDirect3DSurface9 **ppSurface,
                                                      HANDLE *pSharedHandle) override;
  HRESULT STDMETHODCALLTYPE UpdateSurface(IDirect3DSurface9 *pSourceSurface, const RECT *pSourceRect,
                                          IDirect3DSurface9 *pDestinationSurface, const POINT *pDestPoint) override;
  HRESULT STDMETHODCALLTYPE UpdateTexture(IDirect3DBaseTexture9 *pSourceTexture,
                                          IDirect3DBaseTexture9 *pDestinationTexture) override;
  HRESULT STDMETHODCALLTYPE GetRenderTargetData(IDirect3DSurface9 *pRenderTarget,
                                                IDirect3DSurface9 *pDestSurface) override;
  HRESULT STDMETHODCALLTYPE GetFrontBufferData(UINT iSwapChain, IDirect3DSurface9 *pDestSurface) override;
  HRESULT STDMETHODCALLTYPE StretchRect(IDirect3DSurface9 *pSourceSurface, const RECT *pSourceRect,
                                        IDirect3DSurface9 *pDestSurface, const RECT *pDestRect,
                                        D3DTEXTUREFILTERTYPE Filter) override;
  HRESULT STDMETHODCALLTYPE ColorFill(IDirect3DSurface9 *pSurface, const RECT *pRect, D3DCOLOR color) override;
  HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool,
                                                        IDirect3DSurface9 **ppSurface,
                                                        HANDLE *pSharedHandle) override;
  HRESULT STDMETHODCALLTYPE SetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9 *pRenderTarget) override;
  HRESULT STDMETHODCALLTYPE GetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9 **ppRenderTarget) override;
  HRESULT STDMETHODCALLTYPE SetDepthStencilSurface(IDirect3DSurface9 *pNewZStencil) override;
  HRESULT STDMETHODCALLTYPE GetDepthStencilSurface(IDirect3DSurface9 **ppZStencilSurface) override;
  HRESULT STDMETHODCALLTYPE BeginScene() override;
  HRESULT STDMETHODCALLTYPE EndScene() override;
  HRESULT STDMETHODCALLTYPE Clear(DWORD Count, const D3DRECT *pRects, DWORD Flags, D3DCOLOR Color, float Z,
                                  DWORD Stencil) override;
  HRESULT STDMETHODCALLTYPE SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX *pMatrix) override;
  HRESULT STDMETHODCALLTYPE GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX *pMatrix) override;
  HRESULT STDMETHODCALLTYPE SetViewport(const D3DVIEWPORT9 *pViewport) override;
  HRESULT STDMETHODCALLTYPE GetViewport(D3DVIEWPORT9 *pViewport) override;
  HRESULT STDMETHODCALLTYPE SetMaterial(const D3DMATERIAL9 *pMaterial) override;
  HRESULT STDMETHODCALLTYPE GetMaterial(D3DMATERIAL9 *pMaterial) override;
  HRESULT STDMETHODCALLTYPE SetLight(DWORD Index, const D3DLIGHT9 *pLight) override;
  HRESULT STDMETHODCALLTYPE GetLight(DWORD Index, D3DLIGHT9 *pLight) override;
  HRESULT STDMETHODCALLTYPE LightEnable(DWORD Index, BOOL Enable) override;
  HRESULT STDMETHODCALLTYPE GetLightEnable(DWORD Index, BOOL *pEnable) override;
  HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) override;
  HRESULT STDMETHODCALLTYPE GetRenderState(D3DRENDERSTATETYPE State, DWORD *pValue) override;
  HRESULT STDMETHODCALLTYPE CreateStateBlock(D3DSTATEBLOCKTYPE Type, IDirect3DStateBlock9 **ppSB) override;
  HRESULT STDMETHODCALLTYPE BeginStateBlock() override;
  HRESULT STDMETHODCALLTYPE EndStateBlock(IDirect3DStateBlock9 **ppSB) override;
  HRESULT STDMETHODCALLTYPE GetTexture(DWORD Stage, IDirect3DBaseTexture9 **ppTexture) override;
  HRESULT STDMETHODCALLTYPE SetTexture(DWORD Stage, IDirect3DBaseTexture9 *pTexture) override;
  HRESULT STDMETHODCALLTYPE GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type,
                                                 DWORD *pValue) override;
  HRESULT STDMETHODCALLTYPE SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) override;
  HRESULT STDMETHODCALLTYPE GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD *pValue) override;
  HRESULT STDMETHODCALLTYPE SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) override;
  HRESULT STDMETHODCALLTYPE SetScissorRect(const RECT *pRect) override;
  HRESULT STDMETHODCALLTYPE GetScissorRect(RECT *pRect) override;
  HRESULT STDMETHODCALLTYPE DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex,
                                          UINT PrimitiveCount) override;
  HRESULT STDMETHODCALLTYPE DrawIndexedPrimitive(D3DPRIMITIVETYPE PrimitiveType, INT BaseVertexIndex,
                                                 UINT MinVertexIndex, UINT NumVertices, UINT startIndex,
                                                 UINT primCount) override;
  HRESULT STDMETHODCALLTYPE DrawPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount,
                                            const void *pVertexStreamZeroData, UINT VertexStreamZeroStride) override;
  HRESULT STDMETHODCALLTYPE DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT MinVertexIndex,
                                                   UINT NumVertices, UINT PrimitiveCount, const void *pIndexData,
                                                   D3DFORMAT IndexDataFormat, const void *pVertexStreamZeroData,
                                                   UINT VertexStreamZeroStride) override;
  HRESULT STDMETHODCALLTYPE CreateVertexDeclaration(const D3DVERTEXELEMENT9 *pVertexElements,
                                                    IDirect3DVertexDeclaration9 **ppDecl) override;
  HRESULT STDMETHODCALLTYPE SetVertexDeclaration(IDirect3DVertexDeclaration9 *pDecl) override;
  HRESULT STDMETHODCALLTYPE GetVertexDeclaration(IDirect3DVertexDeclaration9 **ppDecl) override;
  HRESULT STDMETHODCALLTYPE SetFVF(DWORD FVF) override;
  HRESULT STDMETHODCALLTYPE GetFVF(DWORD *pFVF) override;
  HRESULT STDMETHODCALLTYPE CreateVertexShader(const DWORD *pFunction, IDirect3DVertexShader9 **ppShader) override;
  HRESULT STDMETHODCALLTYPE SetVertexShader(IDirect3DVertexShader9 *pShader) override;
  HRESULT STDMETHODCALLTYPE GetVertexShader(IDirect3DVertexShader9 **ppShader) override;
  HRESULT STDMETHODCALLTYPE SetVertexShaderConstantF(UINT StartRegister, const float *pConstantData,
                                                     UINT Vector4fCount) override;
  HRESULT STDMETHODCALLTYPE GetVertexShaderConstantF(UINT StartRegister, float *pConstantData,
                                                     UINT Vector4fCount) override;
  HRESULT STDMETHODCALLTYPE SetVertexShaderConstantI(UINT StartRegister, const int *pConstantData,
                                                     UINT Vector4iCount) override;
  HRESULT STDMETHODCALLTYPE GetVertexShaderConstantI(UINT StartRegister, int *pConstantData,
                                                     UINT Vector4iCount) override;
  HRESULT STDMETHODCALLTYPE SetVertexShaderConstantB(UINT StartRegister, const BOOL *pConstantData,
                                                     UINT BoolCount) override;
  HRESULT STDMETHODCALLTYPE GetVertexShaderConstantB(UINT StartRegister, BOOL *pConstantData,
                                                     UINT BoolCount) override;
  HRESULT STDMETHODCALLTYPE SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9 *pStreamData,
                                            UINT OffsetInBytes, UINT Stride) override;
  HRESULT STDMETHODCALLTYPE GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9 **ppStreamData,
                                            UINT *pOffsetInBytes, UINT *pStride) override;
  HRESULT STDMETHODCALLTYPE SetStreamSourceFreq(UINT StreamNumber, UINT Setting) override;
  HRESULT STDMETHODCALLTYPE GetStreamSourceFreq(UINT StreamNumber, UINT *pSetting) override;
  HRESULT STDMETHODCALLTYPE SetIndices(IDirect3DIndexBuffer9 *pIndexData) override;
  HRESULT STDMETHODCALLTYPE GetIndices(IDirect3DIndexBuffer9 **ppIndexData) override;
  HRESULT STDMETHODCALLTYPE CreatePixelShader(const DWORD *pFunction, IDirect3DPixelShader9 **ppShader) override;
  HRESULT STDMETHODCALLTYPE SetPixelShader(IDirect3DPixelShader9 *pShader) override;
  HRESULT STDMETHODCALLTYPE GetPixelShader(IDirect3DPixelShader9 **ppShader) override;
  HRESULT STDMETHODCALLTYPE SetPixelShaderConstantF(UINT StartRegister, const float *pConstantData,
                                                    UINT Vector4fCount) override;
  HRESULT STDMETHODCALLTYPE GetPixelShaderConstantF(UINT StartRegister, float *pConstantData,
                                                    UINT Vector4fCount) override;
  HRESULT STDMETHODCALLTYPE SetPixelShaderConstantI(UINT StartRegister, const int *pConstantData,
                                                    UINT Vector4iCount) override;
  HRESULT STDMETHODCALLTYPE GetPixelShaderConstantI(UINT StartRegister, int *pConstantData,
                                                    UINT Vector4iCount) override;
  HRESULT STDMETHODCALLTYPE SetPixelShaderConstantB(UINT StartRegister, const BOOL *pConstantData,
                                                    UINT BoolCount) override;
  HRESULT STDMETHODCALLTYPE GetPixelShaderConstantB(UINT StartRegister, BOOL *pConstantData,
                                                    UINT BoolCount) override;

  HRESULT STDMETHODCALLTYPE CreateQuery(D3DQUERYTYPE Type, IDirect3DQuery9 **ppQuery) override;

  HRESULT STDMETHODCALLTYPE Reset(D3DPRESENT_PARAMETERS *pPresentationParameters) override;
  void reset_blocker_made() { ++reset_blockers_; }
  void reset_blocker_gone() { --reset_blockers_; }

  // The lock every method takes, or null on a device made without D3DCREATE_MULTITHREADED.
  ApiMutex *api_lock() { return flags_ & D3DCREATE_MULTITHREADED ? &api_mutex_ : nullptr; }
  const DeviceState &state() const { return state_; }
  IDirect3DSwapChain9 *implicit_chain();
  // What a swap chain's Present and GetFrontBufferData do with its back
  // buffer and its copy of the last frame presented.
  HRESULT present_frame(Surface *back, LineVector<uint32_t> &front, D3DSWAPEFFECT effect, const RECT *source,
                        const RECT *dest, HWND window);
  HRESULT copy_front_buffer(const LineVector<uint32_t> &front, const Image &back, IDirect3DSurface9 *dest);
  // Lands every recorded draw and clear in its target: before the CPU reads
  // or writes a resource's memory, and before a resource is deleted.
  void finish_drawing();
  static void fill_caps(D3DCAPS9 *caps, D3DDEVTYPE type);

 private:
  friend class StateBlock;
  friend class Query;
  friend class SwapChain;
  // Where a setter writes: the state block being recorded, or the device's state.
  DeviceState &target();
  StateMask *recorded();  // the recording's record of what was set, or null
  void set_defaults();
  void full_viewport();
  bool pure_refuses(const char *method);  // reports and says yes on a pure device
  HRESULT draw(D3DPRIMITIVETYPE type, UINT start_vertex, UINT primitives, const void *indices, size_t index_bytes,
               bool index32, INT base_vertex, const void *up_vertices, UINT up_stride);
  HRESULT submit(DrawArgs &a);  // hands the draw and the state's changes to the pipeline

  std::atomic<ULONG> refs_{1};
  IDirect3D9 *d3d_;
  HWND focus_;
  HWND window_;
  D3DPRESENT_PARAMETERS params_;
  D3DDEVTYPE type_;
  DWORD flags_;
  ApiMutex api_mutex_;
  std::unique_ptr<Surface> back_buffer_;
  // Back buffers 1.. of BackBufferCount: drawn into as any render target, while
  // Present shows back buffer 0. Kept across Reset, so that none the
  // application holds goes away; params_.BackBufferCount says how many count.
  std::vector<std::unique_ptr<Surface>> more_back_buffers_;
  void make_back_buffers(const D3DPRESENT_PARAMETERS &p);
  std::unique_ptr<Surface> auto_depth_;
  // The declarations GetVertexDeclaration gives for FVF codes, made once per code.
  std::vector<std::pair<DWORD, VertexDeclaration *>> fvf_declarations_;
  // The vertex layout of the last FVF drawn with, worked out again only when
  // the code changes rather than on every draw.
  DWORD drawn_fvf_ = 0;
  bool drawn_fvf_known_ = false;
  VertexInput drawn_fvf_input_;
  LineVector<uint32_t> front_;  // the last frame presented, for GetFrontBufferData
  bool in_scene_ = false;
  DeviceState state_;
  StateBlock *recording_ = nullptr;  // between BeginStateBlock and EndStateBlock
  unsigned occlusion_building_ = 0;
  std::atomic<unsigned> reset_blockers_{0};  // objects that Reset needs released first  // occlusion queries between their BEGIN and END
  std::unique_ptr<Pipeline> pipeline_;
  // The implicit swap chain's interface; it counts on the device.
  std::unique_ptr<SwapChain> implicit_chain_;
  std::unique_ptr<VertexProcessing> processing_;  // ProcessVertices' program and blocks
  D3DGAMMARAMP gamma_{};
  D3DCLIPSTATUS9 clip_status_{};
  bool software_vp_ = false;   // with D3DCREATE_MIXED_VERTEXPROCESSING, the mode chosen
  float npatch_segments_ = 0;  // N-patches are off below 1
  std::vector<std::unique_ptr<PALETTEENTRY[]>> palettes_;  // by number, 256 entries each once set
  UINT current_palette_ = kNoPalette;
  // The cursor: SetCursorProperties' image and hot spot, and whether it shows.
  std::vector<uint32_t> cursor_image_;
  UINT cursor_width_ = 0, cursor_height_ = 0, cursor_hot_x_ = 0, cursor_hot_y_ = 0;
  bool cursor_shown_ = false;
  void show_cursor();
  bool dialog_box_mode_ = false;
};

HRESULT settle_present_parameters(D3DPRESENT_PARAMETERS &p, const char *what);

// One line on stderr: "<program> d3d9: <what>" (platform_report.h).
void report(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace mg::d3d9

#endif
