// Once warm, drawing, clearing, switching targets and presenting allocate nothing.
#include <atomic>
#include <cstdlib>
#include <new>

#include "fixture.h"

static std::atomic<long> g_allocations{0};

// The replacements pair malloc with free; some compilers cannot see that through them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void *operator new(size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void *p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
// Pixel planes are allocated on cache lines, through the aligned forms.
void *operator new(size_t n, std::align_val_t alignment) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  const size_t a = size_t(alignment);
  if (void *p = std::aligned_alloc(a, ((n ? n : 1) + a - 1) / a * a)) return p;
  throw std::bad_alloc();
}
void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

TEST_F(DeviceTest, WarmFramesAllocateNothing) {
  IDirect3DTexture9 *target = nullptr, *t = MakeTexture(4, 4, std::vector<D3DCOLOR>(16, 0xFF808080));
  ASSERT_EQ(device_->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target,
                                   nullptr),
            D3D_OK);
  IDirect3DSurface9 *level = nullptr, *back = nullptr;
  target->GetSurfaceLevel(0, &level);
  device_->GetRenderTarget(0, &back);
  std::vector<ScreenVertex> quad = {{-0.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, 0, 0}, {7.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, 1, 0},
                                    {-0.5f, 7.5f, 0.5f, 1, 0xFFFFFFFF, 0, 1}, {7.5f, 7.5f, 0.5f, 1, 0xFFFFFFFF, 1, 1}};
  auto frame = [&] {
    device_->SetRenderTarget(0, level);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    device_->SetTexture(0, t);
    device_->BeginScene();
    DrawScreen(quad, D3DPT_TRIANGLESTRIP);
    device_->EndScene();
    device_->SetRenderTarget(0, back);
    device_->SetTexture(0, target);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    DrawScreen(quad, D3DPT_TRIANGLESTRIP);
    device_->SetTexture(0, nullptr);
    device_->Present(nullptr, nullptr, nullptr, nullptr);
  };
  frame();
  frame();
  long before = g_allocations.load();
  for (int i = 0; i < 10; ++i) frame();
  EXPECT_EQ(g_allocations.load() - before, 0);
  level->Release();
  back->Release();
  target->Release();
  t->Release();
}

}  // namespace
