// What the device does with the states whose features the caps do not claim:
// the fallbacks the reference describes, each drawn and read back.
#include <vector>

#include "fixture.h"

namespace {

// An unsupported depth scheme falls back on another: D3DZB_USEW (no
// D3DPRASTERCAPS_WBUFFER) depth-tests and writes as the z-buffer does.
TEST_F(DeviceTest, WBufferingWithoutTheCapFallsBackOnTheZBuffer) {
  D3DCAPS9 caps;
  ASSERT_EQ(device_->GetDeviceCaps(&caps), D3D_OK);
  EXPECT_EQ(caps.RasterCaps & D3DPRASTERCAPS_WBUFFER, 0u);
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  device_->SetRenderState(D3DRS_ZENABLE, D3DZB_USEW);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  auto quad = [&](float z, D3DCOLOR c) {
    DrawScreen({{0, 0, z, 1, c, 0, 0}, {16, 0, z, 1, c, 0, 0}, {0, 16, z, 1, c, 0, 0},
                {16, 0, z, 1, c, 0, 0}, {16, 16, z, 1, c, 0, 0}, {0, 16, z, 1, c, 0, 0}});
  };
  quad(0.3f, 0xFFFF0000);
  quad(0.6f, 0xFF0000FF);
  EXPECT_EQ(Pixel(8, 8), 0xFFFF0000u) << "the farther quad fails LESSEQUAL";
  quad(0.2f, 0xFF00FF00);
  EXPECT_EQ(Pixel(8, 8), 0xFF00FF00u) << "the nearer one passes";
}

// Without D3DPTFILTERCAPS_*ANISOTROPIC (MaxAnisotropy 1) an anisotropic
// filter samples as the linear one, and so do the quad filters the caps do not
// claim either; ValidateDevice says they are unsupported.
TEST_F(DeviceTest, FiltersTheCapsDoNotClaimSampleAsLinearAndFailValidation) {
  D3DCAPS9 caps;
  ASSERT_EQ(device_->GetDeviceCaps(&caps), D3D_OK);
  EXPECT_EQ(caps.MaxAnisotropy, 1u);
  EXPECT_EQ(caps.TextureFilterCaps & (D3DPTFILTERCAPS_MINFANISOTROPIC | D3DPTFILTERCAPS_MAGFANISOTROPIC |
                                      D3DPTFILTERCAPS_MINFPYRAMIDALQUAD | D3DPTFILTERCAPS_MAGFPYRAMIDALQUAD |
                                      D3DPTFILTERCAPS_MINFGAUSSIANQUAD | D3DPTFILTERCAPS_MAGFGAUSSIANQUAD),
            0u);
  struct {
    D3DTEXTUREFILTERTYPE filter;
    HRESULT validation;
  } cases[] = {
      {D3DTEXF_LINEAR, D3D_OK},
      {D3DTEXF_ANISOTROPIC, D3DERR_UNSUPPORTEDTEXTUREFILTER},
      {D3DTEXF_PYRAMIDALQUAD, D3DERR_UNSUPPORTEDTEXTUREFILTER},
      {D3DTEXF_GAUSSIANQUAD, D3DERR_UNSUPPORTEDTEXTUREFILTER},
  };
  IDirect3DTexture9 *t = MakeTexture(2, 1, {0xFF000000, 0xFFFFFFFF});
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  device_->SetTexture(0, t);
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device_->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.filter);
    device_->SetSamplerState(0, D3DSAMP_MAGFILTER, c.filter);
    device_->SetSamplerState(0, D3DSAMP_MINFILTER, c.filter);
    DWORD passes = 0;
    EXPECT_EQ(device_->ValidateDevice(&passes), c.validation);
    // u 0..1 across 16 pixels: pixel 8 is halfway between the two texels' centres.
    DrawScreen({{0, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0.5f}, {16, 0, 0.5f, 1, 0xFFFFFFFF, 1, 0.5f},
                {0, 16, 0.5f, 1, 0xFFFFFFFF, 0, 0.5f}, {16, 0, 0.5f, 1, 0xFFFFFFFF, 1, 0.5f},
                {16, 16, 0.5f, 1, 0xFFFFFFFF, 1, 0.5f}, {0, 16, 0.5f, 1, 0xFFFFFFFF, 0, 0.5f}});
    ExpectColorNear(Pixel(8, 8), 0xFF808080, 2);
  }
  device_->SetTexture(0, nullptr);
  t->Release();
}

}  // namespace
