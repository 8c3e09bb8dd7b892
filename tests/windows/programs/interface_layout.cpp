// Prints the binary layout of the Direct3D 9 interfaces as the header it is
// built against gives it: each method's slot in its interface's virtual table,
// the interface identifiers, the sizes of the structures the methods take and
// the values of their flags. Built against our platform header and against
// MinGW-w64's, the two listings must be the same.
#ifdef _WIN32
#include <initguid.h>  // MinGW's identifiers are defined, not only declared, here
#endif
#include <d3d9.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

// A pointer to a virtual member function holds 1 + the method's byte offset
// in the virtual table (the Itanium C++ ABI, which GCC keeps on Windows too).
template <class Method>
static long slot(Method method) {
  static_assert(sizeof method == 2 * sizeof(void *));
  uintptr_t bits;
  std::memcpy(&bits, &method, sizeof bits);
  return long((bits - 1) / sizeof(void *));
}

#define SLOT(iface, method) std::printf("%s::%s %ld\n", #iface, #method, slot(&iface::method));
#define UNKNOWN(iface) SLOT(iface, QueryInterface) SLOT(iface, AddRef) SLOT(iface, Release)
#define RESOURCE(iface)                                                                                  \
  UNKNOWN(iface) SLOT(iface, GetDevice) SLOT(iface, SetPrivateData) SLOT(iface, GetPrivateData)         \
  SLOT(iface, FreePrivateData) SLOT(iface, SetPriority) SLOT(iface, GetPriority) SLOT(iface, PreLoad)  \
  SLOT(iface, GetType)
#define BASE_TEXTURE(iface)                                                                              \
  RESOURCE(iface) SLOT(iface, SetLOD) SLOT(iface, GetLOD) SLOT(iface, GetLevelCount)                    \
  SLOT(iface, SetAutoGenFilterType) SLOT(iface, GetAutoGenFilterType) SLOT(iface, GenerateMipSubLevels)

static void print_guid(const char *name, const GUID &g) {
  std::printf("%s %08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x\n", name, (unsigned long)g.Data1, g.Data2,
              g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
              g.Data4[7]);
}
#define IID_OF(iface) print_guid("IID_" #iface, IID_##iface);
#define SIZE(type) std::printf("sizeof %s %zu\n", #type, sizeof(type));
#define OFFSET(type, field) std::printf("offsetof %s.%s %zu\n", #type, #field, offsetof(type, field));
#define VALUE(name) std::printf("%s 0x%08x\n", #name, unsigned(uint32_t(name)));

static void direct3d() {
  UNKNOWN(IDirect3D9)
  SLOT(IDirect3D9, RegisterSoftwareDevice) SLOT(IDirect3D9, GetAdapterCount)
  SLOT(IDirect3D9, GetAdapterIdentifier) SLOT(IDirect3D9, GetAdapterModeCount)
  SLOT(IDirect3D9, EnumAdapterModes) SLOT(IDirect3D9, GetAdapterDisplayMode) SLOT(IDirect3D9, CheckDeviceType)
  SLOT(IDirect3D9, CheckDeviceFormat) SLOT(IDirect3D9, CheckDeviceMultiSampleType)
  SLOT(IDirect3D9, CheckDepthStencilMatch) SLOT(IDirect3D9, CheckDeviceFormatConversion)
  SLOT(IDirect3D9, GetDeviceCaps) SLOT(IDirect3D9, GetAdapterMonitor) SLOT(IDirect3D9, CreateDevice)
}

static void device() {
#define D(method) SLOT(IDirect3DDevice9, method)
  UNKNOWN(IDirect3DDevice9)
  D(TestCooperativeLevel) D(GetAvailableTextureMem) D(EvictManagedResources) D(GetDirect3D) D(GetDeviceCaps)
  D(GetDisplayMode) D(GetCreationParameters) D(SetCursorProperties) D(SetCursorPosition) D(ShowCursor)
  D(CreateAdditionalSwapChain) D(GetSwapChain) D(GetNumberOfSwapChains) D(Reset) D(Present) D(GetBackBuffer)
  D(GetRasterStatus) D(SetDialogBoxMode) D(SetGammaRamp) D(GetGammaRamp) D(CreateTexture) D(CreateVolumeTexture)
  D(CreateCubeTexture) D(CreateVertexBuffer) D(CreateIndexBuffer) D(CreateRenderTarget)
  D(CreateDepthStencilSurface) D(UpdateSurface) D(UpdateTexture) D(GetRenderTargetData) D(GetFrontBufferData)
  D(StretchRect) D(ColorFill) D(CreateOffscreenPlainSurface) D(SetRenderTarget) D(GetRenderTarget)
  D(SetDepthStencilSurface) D(GetDepthStencilSurface) D(BeginScene) D(EndScene) D(Clear) D(SetTransform)
  D(GetTransform) D(MultiplyTransform) D(SetViewport) D(GetViewport) D(SetMaterial) D(GetMaterial) D(SetLight)
  D(GetLight) D(LightEnable) D(GetLightEnable) D(SetClipPlane) D(GetClipPlane) D(SetRenderState)
  D(GetRenderState) D(CreateStateBlock) D(BeginStateBlock) D(EndStateBlock) D(SetClipStatus) D(GetClipStatus)
  D(GetTexture) D(SetTexture) D(GetTextureStageState) D(SetTextureStageState) D(GetSamplerState)
  D(SetSamplerState) D(ValidateDevice) D(SetPaletteEntries) D(GetPaletteEntries) D(SetCurrentTexturePalette)
  D(GetCurrentTexturePalette) D(SetScissorRect) D(GetScissorRect) D(SetSoftwareVertexProcessing)
  D(GetSoftwareVertexProcessing) D(SetNPatchMode) D(GetNPatchMode) D(DrawPrimitive) D(DrawIndexedPrimitive)
  D(DrawPrimitiveUP) D(DrawIndexedPrimitiveUP) D(ProcessVertices) D(CreateVertexDeclaration)
  D(SetVertexDeclaration) D(GetVertexDeclaration) D(SetFVF) D(GetFVF) D(CreateVertexShader) D(SetVertexShader)
  D(GetVertexShader) D(SetVertexShaderConstantF) D(GetVertexShaderConstantF) D(SetVertexShaderConstantI)
  D(GetVertexShaderConstantI) D(SetVertexShaderConstantB) D(GetVertexShaderConstantB) D(SetStreamSource)
  D(GetStreamSource) D(SetStreamSourceFreq) D(GetStreamSourceFreq) D(SetIndices) D(GetIndices)
  D(CreatePixelShader) D(SetPixelShader) D(GetPixelShader) D(SetPixelShaderConstantF) D(GetPixelShaderConstantF)
  D(SetPixelShaderConstantI) D(GetPixelShaderConstantI) D(SetPixelShaderConstantB) D(GetPixelShaderConstantB)
  D(DrawRectPatch) D(DrawTriPatch) D(DeletePatch) D(CreateQuery)
#undef D
}

static void objects() {
  UNKNOWN(IDirect3DSwapChain9)
  SLOT(IDirect3DSwapChain9, Present) SLOT(IDirect3DSwapChain9, GetFrontBufferData)
  SLOT(IDirect3DSwapChain9, GetBackBuffer) SLOT(IDirect3DSwapChain9, GetRasterStatus)
  SLOT(IDirect3DSwapChain9, GetDisplayMode) SLOT(IDirect3DSwapChain9, GetDevice)
  SLOT(IDirect3DSwapChain9, GetPresentParameters)

  BASE_TEXTURE(IDirect3DTexture9)
  SLOT(IDirect3DTexture9, GetLevelDesc) SLOT(IDirect3DTexture9, GetSurfaceLevel) SLOT(IDirect3DTexture9, LockRect)
  SLOT(IDirect3DTexture9, UnlockRect) SLOT(IDirect3DTexture9, AddDirtyRect)
  BASE_TEXTURE(IDirect3DVolumeTexture9)
  SLOT(IDirect3DVolumeTexture9, GetLevelDesc) SLOT(IDirect3DVolumeTexture9, GetVolumeLevel)
  SLOT(IDirect3DVolumeTexture9, LockBox) SLOT(IDirect3DVolumeTexture9, UnlockBox)
  SLOT(IDirect3DVolumeTexture9, AddDirtyBox)
  BASE_TEXTURE(IDirect3DCubeTexture9)
  SLOT(IDirect3DCubeTexture9, GetLevelDesc) SLOT(IDirect3DCubeTexture9, GetCubeMapSurface)
  SLOT(IDirect3DCubeTexture9, LockRect) SLOT(IDirect3DCubeTexture9, UnlockRect)
  SLOT(IDirect3DCubeTexture9, AddDirtyRect)

  RESOURCE(IDirect3DVertexBuffer9)
  SLOT(IDirect3DVertexBuffer9, Lock) SLOT(IDirect3DVertexBuffer9, Unlock) SLOT(IDirect3DVertexBuffer9, GetDesc)
  RESOURCE(IDirect3DIndexBuffer9)
  SLOT(IDirect3DIndexBuffer9, Lock) SLOT(IDirect3DIndexBuffer9, Unlock) SLOT(IDirect3DIndexBuffer9, GetDesc)
  RESOURCE(IDirect3DSurface9)
  SLOT(IDirect3DSurface9, GetContainer) SLOT(IDirect3DSurface9, GetDesc) SLOT(IDirect3DSurface9, LockRect)
  SLOT(IDirect3DSurface9, UnlockRect) SLOT(IDirect3DSurface9, GetDC) SLOT(IDirect3DSurface9, ReleaseDC)

  UNKNOWN(IDirect3DVolume9)
  SLOT(IDirect3DVolume9, GetDevice) SLOT(IDirect3DVolume9, SetPrivateData) SLOT(IDirect3DVolume9, GetPrivateData)
  SLOT(IDirect3DVolume9, FreePrivateData) SLOT(IDirect3DVolume9, GetContainer) SLOT(IDirect3DVolume9, GetDesc)
  SLOT(IDirect3DVolume9, LockBox) SLOT(IDirect3DVolume9, UnlockBox)

  UNKNOWN(IDirect3DVertexDeclaration9)
  SLOT(IDirect3DVertexDeclaration9, GetDevice) SLOT(IDirect3DVertexDeclaration9, GetDeclaration)
  UNKNOWN(IDirect3DVertexShader9)
  SLOT(IDirect3DVertexShader9, GetDevice) SLOT(IDirect3DVertexShader9, GetFunction)
  UNKNOWN(IDirect3DPixelShader9)
  SLOT(IDirect3DPixelShader9, GetDevice) SLOT(IDirect3DPixelShader9, GetFunction)
  UNKNOWN(IDirect3DStateBlock9)
  SLOT(IDirect3DStateBlock9, GetDevice) SLOT(IDirect3DStateBlock9, Capture) SLOT(IDirect3DStateBlock9, Apply)
  UNKNOWN(IDirect3DQuery9)
  SLOT(IDirect3DQuery9, GetDevice) SLOT(IDirect3DQuery9, GetType) SLOT(IDirect3DQuery9, GetDataSize)
  SLOT(IDirect3DQuery9, Issue) SLOT(IDirect3DQuery9, GetData)
}

static void identifiers() {
  IID_OF(IDirect3D9) IID_OF(IDirect3DDevice9) IID_OF(IDirect3DSwapChain9) IID_OF(IDirect3DResource9)
  IID_OF(IDirect3DBaseTexture9) IID_OF(IDirect3DTexture9) IID_OF(IDirect3DVolumeTexture9)
  IID_OF(IDirect3DCubeTexture9) IID_OF(IDirect3DVertexBuffer9) IID_OF(IDirect3DIndexBuffer9)
  IID_OF(IDirect3DSurface9) IID_OF(IDirect3DVolume9) IID_OF(IDirect3DVertexDeclaration9)
  IID_OF(IDirect3DVertexShader9) IID_OF(IDirect3DPixelShader9) IID_OF(IDirect3DStateBlock9)
  IID_OF(IDirect3DQuery9)
}

static void structures() {
  SIZE(D3DCAPS9) SIZE(D3DPRESENT_PARAMETERS) SIZE(D3DDISPLAYMODE) SIZE(D3DADAPTER_IDENTIFIER9)
  OFFSET(D3DADAPTER_IDENTIFIER9, DriverVersion) OFFSET(D3DADAPTER_IDENTIFIER9, DeviceIdentifier)
  OFFSET(D3DADAPTER_IDENTIFIER9, WHQLLevel)
  SIZE(D3DDEVICE_CREATION_PARAMETERS) SIZE(D3DRASTER_STATUS) SIZE(D3DGAMMARAMP) SIZE(D3DCLIPSTATUS9)
  SIZE(D3DSURFACE_DESC) SIZE(D3DVOLUME_DESC) SIZE(D3DLOCKED_RECT) SIZE(D3DLOCKED_BOX) SIZE(D3DBOX)
  SIZE(D3DVERTEXBUFFER_DESC) SIZE(D3DINDEXBUFFER_DESC) SIZE(D3DRECTPATCH_INFO) SIZE(D3DTRIPATCH_INFO)
  SIZE(D3DVIEWPORT9) SIZE(D3DMATERIAL9) SIZE(D3DLIGHT9) SIZE(D3DVERTEXELEMENT9) SIZE(D3DMATRIX) SIZE(D3DRECT)
  SIZE(PALETTEENTRY) SIZE(RGNDATAHEADER)
}

static void values() {
  VALUE(D3D_SDK_VERSION)
  VALUE(D3DCREATE_FPU_PRESERVE) VALUE(D3DCREATE_MULTITHREADED) VALUE(D3DCREATE_PUREDEVICE)
  VALUE(D3DCREATE_SOFTWARE_VERTEXPROCESSING) VALUE(D3DCREATE_HARDWARE_VERTEXPROCESSING)
  VALUE(D3DCREATE_MIXED_VERTEXPROCESSING) VALUE(D3DCREATE_DISABLE_DRIVER_MANAGEMENT)
  VALUE(D3DCREATE_ADAPTERGROUP_DEVICE) VALUE(D3DCREATE_DISABLE_DRIVER_MANAGEMENT_EX)
  VALUE(D3DCREATE_NOWINDOWCHANGES) VALUE(D3DCREATE_DISABLE_PSGP_THREADING) VALUE(D3DCREATE_ENABLE_PRESENTSTATS)
  VALUE(D3DCREATE_DISABLE_PRINTSCREEN) VALUE(D3DCREATE_SCREENSAVER)
  VALUE(D3DENUM_WHQL_LEVEL) VALUE(D3DSPD_IUNKNOWN) VALUE(D3DCURSOR_IMMEDIATE_UPDATE) VALUE(D3DSGR_CALIBRATE)
  VALUE(D3DPRESENT_DONOTWAIT) VALUE(D3DPRESENT_LINEAR_CONTENT) VALUE(D3DPV_DONOTCOPYDATA) VALUE(D3DCS_ALL)
  VALUE(D3DCS_PLANE5) VALUE(D3DCLIPPLANE5) VALUE(MAX_DEVICE_IDENTIFIER_STRING) VALUE(D3DCUBEMAP_FACE_NEGATIVE_Z)
  VALUE(D3DBASIS_BSPLINE) VALUE(D3DDEGREE_QUINTIC) VALUE(D3DCAPS_READ_SCANLINE)
  VALUE(D3DCAPS2_FULLSCREENGAMMA) VALUE(D3DCAPS2_CANCALIBRATEGAMMA) VALUE(D3DCAPS2_CANMANAGERESOURCE)
  VALUE(D3DCAPS2_DYNAMICTEXTURES) VALUE(D3DCAPS2_CANAUTOGENMIPMAP) VALUE(D3DDEVCAPS_PUREDEVICE)
  VALUE(D3DDEVCAPS_QUINTICRTPATCHES) VALUE(D3DDEVCAPS_RTPATCHES) VALUE(D3DDEVCAPS_RTPATCHHANDLEZERO)
  VALUE(D3DDEVCAPS_NPATCHES) VALUE(D3DDEVCAPS_HWTRANSFORMANDLIGHT) VALUE(D3DDEVCAPS_HWRASTERIZATION)
  VALUE(D3DERR_WRONGTEXTUREFORMAT) VALUE(D3DERR_UNSUPPORTEDCOLOROPERATION) VALUE(D3DERR_UNSUPPORTEDCOLORARG)
  VALUE(D3DERR_UNSUPPORTEDALPHAOPERATION) VALUE(D3DERR_UNSUPPORTEDALPHAARG) VALUE(D3DERR_TOOMANYOPERATIONS)
  VALUE(D3DERR_CONFLICTINGTEXTUREFILTER) VALUE(D3DERR_UNSUPPORTEDFACTORVALUE)
  VALUE(D3DERR_CONFLICTINGRENDERSTATE) VALUE(D3DERR_UNSUPPORTEDTEXTUREFILTER)
  VALUE(D3DERR_CONFLICTINGTEXTUREPALETTE) VALUE(D3DERR_DRIVERINTERNALERROR) VALUE(D3DERR_NOTFOUND)
  VALUE(D3DERR_MOREDATA) VALUE(D3DERR_DEVICELOST) VALUE(D3DERR_DEVICENOTRESET) VALUE(D3DERR_NOTAVAILABLE)
  VALUE(D3DERR_OUTOFVIDEOMEMORY) VALUE(D3DERR_INVALIDDEVICE) VALUE(D3DERR_INVALIDCALL)
  VALUE(D3DERR_DRIVERINVALIDCALL) VALUE(D3DERR_WASSTILLDRAWING) VALUE(D3DOK_NOAUTOGEN)
}

int main() {
  direct3d();
  device();
  objects();
  identifiers();
  structures();
  values();
  return 0;
}
