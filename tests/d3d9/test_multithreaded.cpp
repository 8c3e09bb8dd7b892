// A device made with D3DCREATE_MULTITHREADED, called from several threads at
// once. Each thread fills its own texture, draws it into its own render target
// and reads the target back. The threads keep the device's shared state (the
// bound target and texture) to themselves from setting it to drawing with a
// lock of their own, as an application must; everything else (locks, copies,
// queries, state the draws do not read) runs on all of them at once.
#include <d3d9.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "test_device.h"

namespace {

constexpr UINT kSide = 32;
constexpr unsigned kThreads = 4, kRounds = 12;

struct ScreenTexVertex {
  float x, y, z, rhw;
  float u, v;
};

D3DCOLOR colour_of(unsigned thread, unsigned round) {
  return 0xFF000000u | (thread * 60 + 20) << 16 | (round * 20) << 8 | (thread * 17 + round * 3);
}

// One thread's rounds; the number of wrong pixels or failed calls.
unsigned run_thread(IDirect3DDevice9 *device, std::mutex *drawing, unsigned t) {
  unsigned failures = 0;
  auto check = [&](HRESULT hr) { failures += FAILED(hr) ? 1 : 0; return SUCCEEDED(hr); };
  IDirect3DTexture9 *texture = nullptr;
  IDirect3DSurface9 *target = nullptr, *copy = nullptr;
  IDirect3DQuery9 *query = nullptr;
  if (!check(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr)) ||
      !check(device->CreateRenderTarget(kSide, kSide, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target,
                                        nullptr)) ||
      !check(device->CreateOffscreenPlainSurface(kSide, kSide, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy,
                                                 nullptr)) ||
      !check(device->CreateQuery(D3DQUERYTYPE_EVENT, &query)))
    return failures + 1000;
  const float s = float(kSide);
  const ScreenTexVertex quad[4] = {
      {-0.5f, -0.5f, 0.5f, 1, 0, 0}, {s - 0.5f, -0.5f, 0.5f, 1, 1, 0},
      {-0.5f, s - 0.5f, 0.5f, 1, 0, 1}, {s - 0.5f, s - 0.5f, 0.5f, 1, 1, 1}};
  for (unsigned round = 0; round < kRounds; ++round) {
    const D3DCOLOR colour = colour_of(t, round);
    D3DLOCKED_RECT lr;
    if (check(texture->LockRect(0, &lr, nullptr, 0))) {
      for (UINT y = 0; y < 4; ++y)
        for (UINT x = 0; x < 4; ++x) reinterpret_cast<D3DCOLOR *>(static_cast<BYTE *>(lr.pBits) + y * lr.Pitch)[x] = colour;
      check(texture->UnlockRect(0));
    }
    D3DSURFACE_DESC desc;
    if (check(target->GetDesc(&desc)) && desc.Width != kSide) ++failures;
    check(device->SetRenderState(D3DRS_AMBIENT, colour));  // read by no draw here (lighting is off)
    DWORD ambient = 0;
    check(device->GetRenderState(D3DRS_AMBIENT, &ambient));
    {
      std::lock_guard<std::mutex> hold(*drawing);
      check(device->SetRenderTarget(0, target));
      check(device->SetTexture(0, texture));
      check(device->SetRenderState(D3DRS_LIGHTING, FALSE));
      check(device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE));
      check(device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE));
      check(device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1));
      check(device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE));
      check(device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1));
      check(device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE));
      check(device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1));
      check(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0));
      check(device->BeginScene());
      check(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(ScreenTexVertex)));
      check(device->EndScene());
      check(device->SetTexture(0, nullptr));
    }
    check(query->Issue(D3DISSUE_END));
    BOOL done = FALSE;
    if (check(query->GetData(&done, sizeof done, D3DGETDATA_FLUSH)) && !done) ++failures;
    if (check(device->GetRenderTargetData(target, copy)) && check(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
      for (UINT y = 0; y < kSide; ++y)
        for (UINT x = 0; x < kSide; ++x)
          if (reinterpret_cast<const D3DCOLOR *>(static_cast<const BYTE *>(lr.pBits) + y * lr.Pitch)[x] != colour)
            ++failures;
      check(copy->UnlockRect());
    }
  }
  query->Release();
  copy->Release();
  target->Release();
  texture->Release();
  return failures;
}

TEST(Multithreaded, ThreadsDrawIntoTheirOwnTargetsAtOnce) {
  TestDevice test;
  ASSERT_NO_FATAL_FAILURE(CreateTestDevice(kSide, kSide, &test, D3DCREATE_MULTITHREADED));
  IDirect3DDevice9 *device = test.device;
  IDirect3DSurface9 *back = nullptr;
  ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);

  std::mutex drawing;
  unsigned failures[kThreads] = {};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] { failures[t] = run_thread(device, &drawing, t); });
  for (std::thread &th : threads) th.join();
  for (unsigned t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0u) << "thread " << t;

  EXPECT_EQ(device->SetRenderTarget(0, back), D3D_OK);
  back->Release();
  EXPECT_EQ(ReleaseTestDevice(&test), 0u);
}

}  // namespace
