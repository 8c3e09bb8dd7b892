// ValidateDevice: whether the device draws the current texture stage and
// sampler states in one pass, and if not, the reason as the reference codes it.
#include "device.h"

namespace mg::d3d9 {

static bool op_supported(const D3DCAPS9 &caps, DWORD op) {
  return op >= D3DTOP_DISABLE && op <= D3DTOP_LERP && (caps.TextureOpCaps & (1u << (op - 1)));
}

static bool arg_supported(const D3DCAPS9 &caps, DWORD arg) {
  const DWORD modifiers = D3DTA_COMPLEMENT | D3DTA_ALPHAREPLICATE;
  if (arg & ~(D3DTA_SELECTMASK | modifiers)) return false;
  switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: case D3DTA_CURRENT: case D3DTA_TEXTURE: case D3DTA_TFACTOR: case D3DTA_SPECULAR:
      return true;
    case D3DTA_TEMP: return caps.PrimitiveMiscCaps & D3DPMISCCAPS_TSSARGTEMP;
    case D3DTA_CONSTANT: return caps.PrimitiveMiscCaps & D3DPMISCCAPS_PERSTAGECONSTANT;
    default: return false;
  }
}

// The operations that read a third argument (ARG0).
static bool takes_arg0(DWORD op) { return op == D3DTOP_MULTIPLYADD || op == D3DTOP_LERP; }

static HRESULT validate_stage(const D3DCAPS9 &caps, const DWORD *t, unsigned stage) {
  const DWORD color = t[D3DTSS_COLOROP], alpha = t[D3DTSS_ALPHAOP];
  if (!op_supported(caps, color)) {
    report("ValidateDevice: stage %u's colour operation %u is not supported", stage, color);
    return D3DERR_UNSUPPORTEDCOLOROPERATION;
  }
  if (!arg_supported(caps, t[D3DTSS_COLORARG1]) || !arg_supported(caps, t[D3DTSS_COLORARG2]) ||
      (takes_arg0(color) && !arg_supported(caps, t[D3DTSS_COLORARG0]))) {
    report("ValidateDevice: a colour argument of stage %u is not supported", stage);
    return D3DERR_UNSUPPORTEDCOLORARG;
  }
  const DWORD result = t[D3DTSS_RESULTARG];
  if (result != D3DTA_CURRENT && !(result == D3DTA_TEMP && (caps.PrimitiveMiscCaps & D3DPMISCCAPS_TSSARGTEMP))) {
    report("ValidateDevice: stage %u's result argument 0x%x is neither CURRENT nor TEMP", stage, result);
    return D3DERR_UNSUPPORTEDCOLORARG;
  }
  // The alpha operation may not be off while the colour one is on.
  if (alpha == D3DTOP_DISABLE || !op_supported(caps, alpha)) {
    report("ValidateDevice: stage %u's alpha operation %u is not supported with its colour operation", stage,
           alpha);
    return D3DERR_UNSUPPORTEDALPHAOPERATION;
  }
  if (!arg_supported(caps, t[D3DTSS_ALPHAARG1]) || !arg_supported(caps, t[D3DTSS_ALPHAARG2]) ||
      (takes_arg0(alpha) && !arg_supported(caps, t[D3DTSS_ALPHAARG0]))) {
    report("ValidateDevice: an alpha argument of stage %u is not supported", stage);
    return D3DERR_UNSUPPORTEDALPHAARG;
  }
  return D3D_OK;
}

static bool filter_in_caps(DWORD caps, DWORD filter, DWORD point, DWORD linear, DWORD anisotropic) {
  switch (filter) {
    case D3DTEXF_POINT: return caps & point;
    case D3DTEXF_LINEAR: return caps & linear;
    case D3DTEXF_ANISOTROPIC: return caps & anisotropic;
    default: return false;
  }
}

static HRESULT validate_sampler(DWORD f, const DWORD *s, unsigned sampler) {
  const bool mip_ok = s[D3DSAMP_MIPFILTER] == D3DTEXF_NONE ||
                      filter_in_caps(f, s[D3DSAMP_MIPFILTER], D3DPTFILTERCAPS_MIPFPOINT, D3DPTFILTERCAPS_MIPFLINEAR, 0);
  if (!filter_in_caps(f, s[D3DSAMP_MINFILTER], D3DPTFILTERCAPS_MINFPOINT, D3DPTFILTERCAPS_MINFLINEAR,
                      D3DPTFILTERCAPS_MINFANISOTROPIC) ||
      !filter_in_caps(f, s[D3DSAMP_MAGFILTER], D3DPTFILTERCAPS_MAGFPOINT, D3DPTFILTERCAPS_MAGFLINEAR,
                      D3DPTFILTERCAPS_MAGFANISOTROPIC) ||
      !mip_ok) {
    report("ValidateDevice: sampler %u's filters (min %u, mag %u, mip %u) are not supported", sampler,
           s[D3DSAMP_MINFILTER], s[D3DSAMP_MAGFILTER], s[D3DSAMP_MIPFILTER]);
    return D3DERR_UNSUPPORTEDTEXTUREFILTER;
  }
  return D3D_OK;
}

HRESULT Device::ValidateDevice(DWORD *passes) {
  ApiGuard guard(api_lock());
  if (!passes) return D3DERR_INVALIDCALL;
  *passes = 0;
  D3DCAPS9 caps;
  fill_caps(&caps, type_);
  const DeviceState &s = state_;
  if (!s.pixel_shader) {
    for (unsigned i = 0; i < kStages && s.stage[i][D3DTSS_COLOROP] != D3DTOP_DISABLE; ++i) {
      HRESULT hr = validate_stage(caps, s.stage[i], i);
      if (FAILED(hr)) return hr;
    }
  }
  for (unsigned i = 0; i < kAllSamplers; ++i) {
    if (!s.textures[i]) continue;
    HRESULT hr = validate_sampler(i < kSamplers ? caps.TextureFilterCaps : caps.VertexTextureFilterCaps,
                                  s.sampler[i], sampler_number(i));
    if (FAILED(hr)) return hr;
  }
  *passes = 1;
  return D3D_OK;
}

}  // namespace mg::d3d9
