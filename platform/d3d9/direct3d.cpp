// Direct3DCreate9 and the IDirect3D9 object: one adapter, whose device is the
// software device, offered both as the HAL and as the reference device.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "device.h"

namespace mg::d3d9 {

void Device::fill_caps(D3DCAPS9 *c, D3DDEVTYPE type) {
  std::memset(c, 0, sizeof *c);
  c->DeviceType = type;
  c->AdapterOrdinal = 0;
  c->Caps = D3DCAPS_READ_SCANLINE;  // GetRasterStatus follows a 60 Hz beam
  c->PresentationIntervals = D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE;
  // Transform and lighting, fixed function and vertex shaders, are the
  // device's own work whichever vertex processing a program asks for.
  c->DevCaps = D3DDEVCAPS_EXECUTESYSTEMMEMORY | D3DDEVCAPS_TLVERTEXSYSTEMMEMORY | D3DDEVCAPS_TEXTURESYSTEMMEMORY |
               D3DDEVCAPS_DRAWPRIMTLVERTEX | D3DDEVCAPS_DRAWPRIMITIVES2 | D3DDEVCAPS_DRAWPRIMITIVES2EX |
               D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_HWRASTERIZATION | D3DDEVCAPS_PUREDEVICE;
  c->Caps2 = D3DCAPS2_DYNAMICTEXTURES;
  c->PrimitiveMiscCaps = D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW |
                         D3DPMISCCAPS_COLORWRITEENABLE | D3DPMISCCAPS_BLENDOP | D3DPMISCCAPS_TSSARGTEMP |
                         D3DPMISCCAPS_PERSTAGECONSTANT | D3DPMISCCAPS_SEPARATEALPHABLEND |
                         // Several targets: a write mask each, blending on each; all formats are 32-bit,
                         // so independent bit depths are not claimed.
                         D3DPMISCCAPS_INDEPENDENTWRITEMASKS | D3DPMISCCAPS_MRTPOSTPIXELSHADERBLENDING;
  c->RasterCaps = D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_MIPMAPLODBIAS | D3DPRASTERCAPS_COLORPERSPECTIVE |
                  D3DPRASTERCAPS_SCISSORTEST | D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_FOGTABLE |
                  D3DPRASTERCAPS_FOGRANGE | D3DPRASTERCAPS_WFOG | D3DPRASTERCAPS_ZFOG |
                  D3DPRASTERCAPS_DEPTHBIAS | D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS;
  DWORD cmp = D3DPCMPCAPS_NEVER | D3DPCMPCAPS_LESS | D3DPCMPCAPS_EQUAL | D3DPCMPCAPS_LESSEQUAL |
              D3DPCMPCAPS_GREATER | D3DPCMPCAPS_NOTEQUAL | D3DPCMPCAPS_GREATEREQUAL | D3DPCMPCAPS_ALWAYS;
  c->ZCmpCaps = c->AlphaCmpCaps = cmp;
  c->SrcBlendCaps = c->DestBlendCaps = 0x3FFF;  // ZERO .. BLENDFACTOR
  c->ShadeCaps = D3DPSHADECAPS_COLORGOURAUDRGB | D3DPSHADECAPS_SPECULARGOURAUDRGB | D3DPSHADECAPS_ALPHAGOURAUDBLEND |
                 D3DPSHADECAPS_FOGGOURAUD;
  // Cube and volume maps with mipmaps; their sides must be powers of two.
  c->TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_MIPMAP |
                   D3DPTEXTURECAPS_PROJECTED | D3DPTEXTURECAPS_CUBEMAP | D3DPTEXTURECAPS_MIPCUBEMAP |
                   D3DPTEXTURECAPS_CUBEMAP_POW2 | D3DPTEXTURECAPS_VOLUMEMAP | D3DPTEXTURECAPS_MIPVOLUMEMAP |
                   D3DPTEXTURECAPS_VOLUMEMAP_POW2;
  c->TextureFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MIPFPOINT |
                         D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
  // vs_3_0's texldl reads the vertex samplers with the pixel samplers' filters.
  c->VertexTextureFilterCaps = c->TextureFilterCaps;
  c->TextureAddressCaps = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_MIRROR | D3DPTADDRESSCAPS_CLAMP |
                          D3DPTADDRESSCAPS_BORDER | D3DPTADDRESSCAPS_INDEPENDENTUV | D3DPTADDRESSCAPS_MIRRORONCE;
  // Cube faces filter as 2D levels do (clamped at their edges); volumes filter
  // between slices too and take every address mode on w.
  c->CubeTextureFilterCaps = c->VolumeTextureFilterCaps = c->TextureFilterCaps;
  c->VolumeTextureAddressCaps = c->TextureAddressCaps;
  c->MaxVolumeExtent = kMaxVolumeExtent;
  c->MaxTextureWidth = c->MaxTextureHeight = 8192;
  c->MaxTextureRepeat = 8192;
  c->MaxTextureAspectRatio = 8192;
  c->MaxAnisotropy = 1;
  c->MaxVertexW = 1e10f;
  c->GuardBandLeft = -8192.0f;
  c->GuardBandTop = -8192.0f;
  c->GuardBandRight = 8192.0f;
  c->GuardBandBottom = 8192.0f;
  c->FVFCaps = 8 | D3DFVFCAPS_PSIZE;  // texture coordinate sets, and a point size per vertex
  c->LineCaps = D3DLINECAPS_TEXTURE | D3DLINECAPS_ZTEST | D3DLINECAPS_BLEND | D3DLINECAPS_ALPHACMP | D3DLINECAPS_FOG;
  c->MaxPointSize = kMaxPointSize;
  c->MaxUserClipPlanes = kClipPlanes;  // points by their centre: no D3DPMISCCAPS_CLIPPLANESCALEDPOINTS
  c->StencilCaps = D3DSTENCILCAPS_KEEP | D3DSTENCILCAPS_ZERO | D3DSTENCILCAPS_REPLACE | D3DSTENCILCAPS_INCRSAT |
                   D3DSTENCILCAPS_DECRSAT | D3DSTENCILCAPS_INVERT | D3DSTENCILCAPS_INCR | D3DSTENCILCAPS_DECR |
                   D3DSTENCILCAPS_TWOSIDED;
  c->TextureOpCaps = 0x3FFFFFF & ~D3DTEXOPCAPS_PREMODULATE;
  c->MaxTextureBlendStages = 8;
  c->MaxSimultaneousTextures = 8;
  c->VertexProcessingCaps = D3DVTXPCAPS_TEXGEN | D3DVTXPCAPS_TEXGEN_SPHEREMAP | D3DVTXPCAPS_MATERIALSOURCE7 |
                            D3DVTXPCAPS_DIRECTIONALLIGHTS | D3DVTXPCAPS_POSITIONALLIGHTS | D3DVTXPCAPS_LOCALVIEWER |
                            D3DVTXPCAPS_TWEENING;
  c->MaxActiveLights = kMaxActiveLights;
  c->MaxVertexBlendMatrices = 4;
  c->MaxVertexBlendMatrixIndex = kWorldMatrices - 1;
  c->MaxPrimitiveCount = 1u << 24;
  c->MaxVertexIndex = 0xFFFFFF;
  c->MaxStreams = kStreams;
  c->MaxStreamStride = kMaxStreamStride;
  c->DevCaps2 = D3DDEVCAPS2_STREAMOFFSET | D3DDEVCAPS2_VERTEXELEMENTSCANSHARESTREAMOFFSET |
                D3DDEVCAPS2_CAN_STRETCHRECT_FROM_TEXTURES;
  c->StretchRectFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MINFLINEAR |
                             D3DPTFILTERCAPS_MAGFLINEAR;
  c->VertexShaderVersion = D3DVS_VERSION(3, 0);
  c->MaxVertexShaderConst = kVsConstF;
  c->PixelShaderVersion = D3DPS_VERSION(3, 0);
  c->PixelShader1xMaxValue = 8.0f;
  c->MasterAdapterOrdinal = 0;
  c->AdapterOrdinalInGroup = 0;
  c->NumberOfAdaptersInGroup = 1;
  c->DeclTypes = D3DDTCAPS_UBYTE4 | D3DDTCAPS_UBYTE4N | D3DDTCAPS_SHORT2N | D3DDTCAPS_SHORT4N | D3DDTCAPS_USHORT2N |
                 D3DDTCAPS_USHORT4N | D3DDTCAPS_UDEC3 | D3DDTCAPS_DEC3N | D3DDTCAPS_FLOAT16_2 | D3DDTCAPS_FLOAT16_4;
  c->NumSimultaneousRTs = kRenderTargets;
  c->VS20Caps = {D3DVS20CAPS_PREDICATION, 24, 32, 4};
  c->PS20Caps = {D3DPS20CAPS_ARBITRARYSWIZZLE | D3DPS20CAPS_GRADIENTINSTRUCTIONS | D3DPS20CAPS_PREDICATION |
                     D3DPS20CAPS_NODEPENDENTREADLIMIT | D3DPS20CAPS_NOTEXINSTRUCTIONLIMIT,
                 24, 32, 4, 512};
  c->MaxVShaderInstructionsExecuted = 65535;
  c->MaxPShaderInstructionsExecuted = 65535;
  c->MaxVertexShader30InstructionSlots = 512;
  c->MaxPixelShader30InstructionSlots = 512;
}

// The presentation parameters with their defaults filled in, or the reason
// they cannot be met.
HRESULT settle_present_parameters(D3DPRESENT_PARAMETERS &p, const char *what) {
  if (!p.Windowed) {
    report("%s: full-screen mode is not supported; the device is windowed only", what);
    return D3DERR_INVALIDCALL;
  }
  if (p.BackBufferWidth == 0) p.BackBufferWidth = 800;
  if (p.BackBufferHeight == 0) p.BackBufferHeight = 600;
  if (p.BackBufferFormat == D3DFMT_UNKNOWN) p.BackBufferFormat = D3DFMT_X8R8G8B8;
  if (!is_color_format(p.BackBufferFormat) || p.BackBufferWidth > 8192 || p.BackBufferHeight > 8192) {
    report("%s: back buffer %ux%u of format %u is not supported", what, p.BackBufferWidth,
           p.BackBufferHeight, unsigned(p.BackBufferFormat));
    return D3DERR_INVALIDCALL;
  }
  if (p.EnableAutoDepthStencil && !is_depth_format(p.AutoDepthStencilFormat)) {
    report("%s: depth format %u is not supported", what, unsigned(p.AutoDepthStencilFormat));
    return D3DERR_INVALIDCALL;
  }
  if (p.BackBufferCount == 0) p.BackBufferCount = 1;
  if (p.BackBufferCount > 3) {
    report("%s: %u back buffers is more than 3", what, p.BackBufferCount);
    return D3DERR_INVALIDCALL;
  }
  if (p.SwapEffect == D3DSWAPEFFECT_COPY && p.BackBufferCount > 1) {
    report("%s: D3DSWAPEFFECT_COPY takes one back buffer, not %u", what, p.BackBufferCount);
    return D3DERR_INVALIDCALL;
  }
  if (p.MultiSampleType != D3DMULTISAMPLE_NONE) {
    report("%s: multisampling is not supported", what);
    return D3DERR_NOTAVAILABLE;
  }
  return D3D_OK;
}

namespace {

// The one adapter offers the same software device as D3DDEVTYPE_HAL and as
// D3DDEVTYPE_REF; their caps differ only in DeviceType.
bool offered(D3DDEVTYPE type) { return type == D3DDEVTYPE_HAL || type == D3DDEVTYPE_REF; }

// Exactly one kind of vertex processing (each is the same software stage
// here, as the caps' HWTRANSFORMANDLIGHT allows), a pure device only with
// hardware vertex processing, and no flag the reference does not list.
HRESULT check_behaviour(DWORD flags) {
  const DWORD processing = D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                           D3DCREATE_MIXED_VERTEXPROCESSING;
  const DWORD known = processing | D3DCREATE_FPU_PRESERVE | D3DCREATE_MULTITHREADED | D3DCREATE_PUREDEVICE |
                      D3DCREATE_DISABLE_DRIVER_MANAGEMENT | D3DCREATE_ADAPTERGROUP_DEVICE |
                      D3DCREATE_DISABLE_DRIVER_MANAGEMENT_EX | D3DCREATE_NOWINDOWCHANGES |
                      D3DCREATE_DISABLE_PSGP_THREADING | D3DCREATE_ENABLE_PRESENTSTATS |
                      D3DCREATE_DISABLE_PRINTSCREEN | D3DCREATE_SCREENSAVER;
  const DWORD vp = flags & processing;
  if (vp != D3DCREATE_SOFTWARE_VERTEXPROCESSING && vp != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
      vp != D3DCREATE_MIXED_VERTEXPROCESSING) {
    report("CreateDevice: behaviour flags 0x%x name %s kind of vertex processing, not exactly one", flags,
           vp ? "more than one" : "no");
    return D3DERR_INVALIDCALL;
  }
  if ((flags & D3DCREATE_PUREDEVICE) && vp != D3DCREATE_HARDWARE_VERTEXPROCESSING) {
    report("CreateDevice: a pure device needs D3DCREATE_HARDWARE_VERTEXPROCESSING");
    return D3DERR_INVALIDCALL;
  }
  if (flags & ~known) {
    report("CreateDevice: behaviour flags 0x%x are not Direct3D 9 flags", flags & ~known);
    return D3DERR_INVALIDCALL;
  }
  return D3D_OK;
}

class Direct3D final : public IDirect3D9 {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **out) override {
    if (!out) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirect3D9) {
      *out = static_cast<IDirect3D9 *>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  // A pluggable software rasteriser would be D3DDEVTYPE_SW; the adapter's own
  // device is already a software one, and no other is taken.
  HRESULT STDMETHODCALLTYPE RegisterSoftwareDevice(void *) override {
    report("RegisterSoftwareDevice: pluggable software devices are not taken; D3DDEVTYPE_SW does not exist here");
    return D3DERR_INVALIDCALL;
  }

  UINT STDMETHODCALLTYPE GetAdapterCount() override { return 1; }

  HRESULT STDMETHODCALLTYPE GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9 *id) override {
    if (adapter != 0 || !id || (flags & ~DWORD(D3DENUM_WHQL_LEVEL | D3DENUM_NO_DRIVERVERSION)))
      return D3DERR_INVALIDCALL;
    std::memset(id, 0, sizeof *id);
    std::snprintf(id->Driver, sizeof id->Driver, "meshglow_d3d9");
    std::snprintf(id->Description, sizeof id->Description, "meshglow software Direct3D 9 device");
    std::snprintf(id->DeviceName, sizeof id->DeviceName, "\\\\.\\DISPLAY1");
    // Version 9.0.0.1 in the driver version's product.version.sub-version.build words.
    if (!(flags & D3DENUM_NO_DRIVERVERSION)) id->DriverVersion.QuadPart = (LONGLONG(9) << 48) | 1;
    id->DeviceIdentifier = {0x6d657368, 0x676c, 0x6f77, {0x9d, 0x33, 0xd9, 0x00, 0x00, 0x00, 0x00, 0x01}};
    id->WHQLLevel = 0;  // not certified
    return D3D_OK;
  }

  // The display's modes: the current one and the smaller 640x480, at 60 Hz,
  // in X8R8G8B8 only.
  static constexpr D3DDISPLAYMODE kModes[] = {{640, 480, 60, D3DFMT_X8R8G8B8}, {800, 600, 60, D3DFMT_X8R8G8B8}};

  UINT STDMETHODCALLTYPE GetAdapterModeCount(UINT adapter, D3DFORMAT format) override {
    return adapter == 0 && format == D3DFMT_X8R8G8B8 ? UINT(std::size(kModes)) : 0;
  }

  HRESULT STDMETHODCALLTYPE EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE *out) override {
    if (adapter != 0 || !out) return D3DERR_INVALIDCALL;
    if (format != D3DFMT_X8R8G8B8) return D3DERR_NOTAVAILABLE;
    if (mode >= std::size(kModes)) return D3DERR_INVALIDCALL;
    *out = kModes[mode];
    return D3D_OK;
  }

  HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE *mode) override {
    if (adapter != 0 || !mode) return D3DERR_INVALIDCALL;
    *mode = {800, 600, 60, D3DFMT_X8R8G8B8};
    return D3D_OK;
  }

  HRESULT STDMETHODCALLTYPE CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT display, D3DFORMAT back,
                                            BOOL) override {
    if (adapter != 0) return D3DERR_INVALIDCALL;
    if (!offered(type)) return D3DERR_NOTAVAILABLE;
    bool ok = display == D3DFMT_X8R8G8B8 && (back == D3DFMT_X8R8G8B8 || back == D3DFMT_A8R8G8B8 ||
                                             back == D3DFMT_UNKNOWN);
    return ok ? D3D_OK : D3DERR_NOTAVAILABLE;
  }

  HRESULT STDMETHODCALLTYPE CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT, DWORD usage,
                                              D3DRESOURCETYPE rtype, D3DFORMAT format) override {
    if (adapter != 0) return D3DERR_INVALIDCALL;
    if (!offered(type)) return D3DERR_NOTAVAILABLE;
    // Yes only to what the device then does: vertex textures of the colour
    // formats, legacy bump maps (BUMPENVMAP stages) of the bump formats, depth
    // formats as surfaces only, and sRGB conversion on the formats that convert.
    if (usage & D3DUSAGE_DMAP) return D3DERR_NOTAVAILABLE;
    if ((usage & D3DUSAGE_QUERY_VERTEXTEXTURE) &&
        !(is_color_format(format) &&
          (rtype == D3DRTYPE_TEXTURE || rtype == D3DRTYPE_CUBETEXTURE || rtype == D3DRTYPE_VOLUMETEXTURE)))
      return D3DERR_NOTAVAILABLE;
    if ((usage & D3DUSAGE_QUERY_LEGACYBUMPMAP) && !(is_legacy_bump_format(format) && rtype == D3DRTYPE_TEXTURE))
      return D3DERR_NOTAVAILABLE;
    if ((usage & D3DUSAGE_QUERY_SRGBREAD) && !format_reads_srgb(format)) return D3DERR_NOTAVAILABLE;
    if ((usage & D3DUSAGE_QUERY_SRGBWRITE) && !format_writes_srgb(format)) return D3DERR_NOTAVAILABLE;
    if (usage & D3DUSAGE_DEPTHSTENCIL)
      return rtype == D3DRTYPE_SURFACE && is_depth_format(format) ? D3D_OK : D3DERR_NOTAVAILABLE;
    if (rtype == D3DRTYPE_VERTEXBUFFER) return format == D3DFMT_VERTEXDATA ? D3D_OK : D3DERR_NOTAVAILABLE;
    if (rtype == D3DRTYPE_INDEXBUFFER)
      return format == D3DFMT_INDEX16 || format == D3DFMT_INDEX32 ? D3D_OK : D3DERR_NOTAVAILABLE;
    const bool texture =
        rtype == D3DRTYPE_TEXTURE || rtype == D3DRTYPE_CUBETEXTURE || rtype == D3DRTYPE_VOLUMETEXTURE;
    // Bump maps are textures to sample and plain surfaces, not targets nor automatic mipmaps.
    if (is_bump_format(format))
      return (texture || rtype == D3DRTYPE_SURFACE) && !(usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_AUTOGENMIPMAP))
                 ? D3D_OK
                 : D3DERR_NOTAVAILABLE;
    if ((!texture && rtype != D3DRTYPE_SURFACE) || !is_texture_format(format)) return D3DERR_NOTAVAILABLE;
    // The formats other than A8R8G8B8 and X8R8G8B8 are sampled (and filtered,
    // wrapped and mipmapped) but never rendered to.
    if (!is_color_format(format) && (usage & D3DUSAGE_RENDERTARGET)) return D3DERR_NOTAVAILABLE;
    if (!is_color_format(format) && (usage & D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING)) return D3DERR_NOTAVAILABLE;
    // A volume is never a render target, nor compressed.
    if (rtype == D3DRTYPE_VOLUMETEXTURE && ((usage & D3DUSAGE_RENDERTARGET) || block_bytes(format) || is_wide_format(format)))
      return D3DERR_NOTAVAILABLE;
    // The format is fine, but an automatic mipmap texture keeps its one level.
    return usage & D3DUSAGE_AUTOGENMIPMAP ? D3DOK_NOAUTOGEN : D3D_OK;
  }

  // No multisampling: D3DMULTISAMPLE_NONE alone, with its one quality level.
  HRESULT STDMETHODCALLTYPE CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT format, BOOL,
                                                       D3DMULTISAMPLE_TYPE samples, DWORD *quality) override {
    if (adapter != 0) return D3DERR_INVALIDCALL;
    if (!offered(type)) return D3DERR_NOTAVAILABLE;
    if (quality) *quality = 0;
    if (!is_color_format(format) && !is_depth_format(format)) return D3DERR_NOTAVAILABLE;
    if (samples != D3DMULTISAMPLE_NONE) return D3DERR_NOTAVAILABLE;
    if (quality) *quality = 1;
    return D3D_OK;
  }

  // Any depth format goes with any render-target format here.
  HRESULT STDMETHODCALLTYPE CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT, D3DFORMAT target,
                                                   D3DFORMAT depth) override {
    if (adapter != 0) return D3DERR_INVALIDCALL;
    if (!offered(type)) return D3DERR_NOTAVAILABLE;
    return is_color_format(target) && is_depth_format(depth) ? D3D_OK : D3DERR_NOTAVAILABLE;
  }

  // StretchRect converts from any colour format the device has to a render
  // target's format.
  HRESULT STDMETHODCALLTYPE CheckDeviceFormatConversion(UINT adapter, D3DDEVTYPE type, D3DFORMAT source,
                                                        D3DFORMAT target) override {
    if (adapter != 0) return D3DERR_INVALIDCALL;
    if (!offered(type)) return D3DERR_NOTAVAILABLE;
    return is_texture_format(source) && !block_bytes(source) && is_color_format(target) ? D3D_OK
                                                                                         : D3DERR_NOTAVAILABLE;
  }

  // The one display: a handle that stands for it, the same on every call.
  HMONITOR STDMETHODCALLTYPE GetAdapterMonitor(UINT adapter) override {
    static int display;
    return adapter == 0 ? reinterpret_cast<HMONITOR>(&display) : nullptr;
  }

  HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9 *caps) override {
    if (adapter != 0 || !caps) return D3DERR_INVALIDCALL;
    if (!offered(type)) return D3DERR_NOTAVAILABLE;
    Device::fill_caps(caps, type);
    return D3D_OK;
  }

  HRESULT STDMETHODCALLTYPE CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags,
                                         D3DPRESENT_PARAMETERS *pp, IDirect3DDevice9 **out) override {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (adapter != 0 || !pp) {
      report("CreateDevice: adapter %u does not exist or no present parameters", adapter);
      return D3DERR_INVALIDCALL;
    }
    if (!offered(type)) {
      report("CreateDevice: device type %d is not offered; the adapter has D3DDEVTYPE_HAL and D3DDEVTYPE_REF",
             int(type));
      return D3DERR_NOTAVAILABLE;
    }
    HRESULT behaviour = check_behaviour(flags);
    if (FAILED(behaviour)) return behaviour;
    D3DPRESENT_PARAMETERS p = *pp;
    HWND window = p.hDeviceWindow ? p.hDeviceWindow : focus;
    if (!window) {
      report("CreateDevice: no focus or device window");
      return D3DERR_INVALIDCALL;
    }
    HRESULT settled = settle_present_parameters(p, "CreateDevice");
    if (FAILED(settled)) return settled;
    p.hDeviceWindow = window;
    *pp = p;  // Direct3D writes back the values it chose
    *out = new Device(this, focus, window, p, type, flags);
    return D3D_OK;
  }

 private:
  ~Direct3D() = default;
  std::atomic<ULONG> refs_{1};
};

}  // namespace
}  // namespace mg::d3d9

IDirect3D9 *WINAPI Direct3DCreate9(UINT version) {
  if (version != D3D_SDK_VERSION) {
    mg::d3d9::report("Direct3DCreate9: SDK version %u is not %u", version, D3D_SDK_VERSION);
    return nullptr;
  }
  return new mg::d3d9::Direct3D();
}
