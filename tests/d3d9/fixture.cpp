#include "fixture.h"

#include <cstring>

std::vector<D3DCOLOR> LockedPixels(IDirect3DSurface9 *s) {
  D3DSURFACE_DESC d;
  s->GetDesc(&d);
  std::vector<D3DCOLOR> out(size_t(d.Width) * d.Height);
  D3DLOCKED_RECT lr;
  EXPECT_EQ(s->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  for (UINT y = 0; y < d.Height; ++y)
    std::memcpy(out.data() + y * d.Width, static_cast<BYTE *>(lr.pBits) + y * lr.Pitch, d.Width * 4);
  s->UnlockRect();
  return out;
}

void DeviceTest::SetUp() {
  ASSERT_NO_FATAL_FAILURE(CreateTestDevice(kWidth, kHeight, &test_));
  window_ = test_.window;
  d3d_ = test_.d3d;
  device_ = test_.device;
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
}

void DeviceTest::TearDown() {
  EXPECT_EQ(ReleaseTestDevice(&test_), 0u) << "something still holds the device";
}

std::vector<D3DCOLOR> DeviceTest::Read(IDirect3DSurface9 *target) {
  std::vector<D3DCOLOR> pixels;
  IDirect3DSurface9 *rt = target, *copy = nullptr;
  if (!rt && FAILED(device_->GetRenderTarget(0, &rt))) return pixels;
  if (target) rt->AddRef();
  D3DSURFACE_DESC d;
  rt->GetDesc(&d);
  width_ = d.Width;
  height_ = d.Height;
  if (SUCCEEDED(device_->CreateOffscreenPlainSurface(d.Width, d.Height, d.Format, D3DPOOL_SYSTEMMEM, &copy,
                                                     nullptr)) &&
      SUCCEEDED(device_->GetRenderTargetData(rt, copy))) {
    D3DLOCKED_RECT lr = {};
    if (SUCCEEDED(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
      for (UINT y = 0; y < d.Height; y++) {
        const D3DCOLOR *row = reinterpret_cast<const D3DCOLOR *>(static_cast<BYTE *>(lr.pBits) + y * lr.Pitch);
        pixels.insert(pixels.end(), row, row + d.Width);
      }
      copy->UnlockRect();
    }
  }
  if (copy) copy->Release();
  rt->Release();
  return pixels;
}

void DeviceTest::DrawScreen(const std::vector<ScreenVertex> &v, D3DPRIMITIVETYPE type) {
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  device_->SetFVF(kScreenFvf);
  UINT prims = type == D3DPT_TRIANGLELIST ? UINT(v.size() / 3) : UINT(v.size() - 2);
  ASSERT_EQ(device_->DrawPrimitiveUP(type, prims, v.data(), sizeof(ScreenVertex)), D3D_OK);
}

IDirect3DTexture9 *DeviceTest::MakeTexture(UINT width, UINT height, const std::vector<D3DCOLOR> &texels,
                                           UINT levels) {
  IDirect3DTexture9 *t = nullptr;
  EXPECT_EQ(device_->CreateTexture(width, height, levels, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  size_t at = 0;
  for (UINT l = 0; l < t->GetLevelCount(); ++l) {
    D3DSURFACE_DESC d;
    t->GetLevelDesc(l, &d);
    D3DLOCKED_RECT lr;
    EXPECT_EQ(t->LockRect(l, &lr, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < d.Height; ++y)
      for (UINT x = 0; x < d.Width; ++x)
        reinterpret_cast<D3DCOLOR *>(static_cast<BYTE *>(lr.pBits) + y * lr.Pitch)[x] =
            at < texels.size() ? texels[at++] : 0;
    t->UnlockRect(l);
  }
  return t;
}

void DeviceTest::ExpectColorNear(D3DCOLOR got, D3DCOLOR want, int tolerance) {
  for (int shift : {0, 8, 16})
    EXPECT_NEAR(int(got >> shift & 255), int(want >> shift & 255), tolerance) << std::hex << got << " for " << want;
}
