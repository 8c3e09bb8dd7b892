// A warm frame allocates nothing: every C++ allocation in the process is counted
// while frames are drawn, on the renderer's thread and the device's workers alike.
#include <stdlib.h>

#include <atomic>
#include <new>

#include "app/view_state.h"
#include "render/render_context.h"
#include "render_fixture.h"

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace

// The replacements pair malloc with free, which GCC cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void *operator new(size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  if (void *p = malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void *operator new[](size_t size) { return operator new(size); }
void *operator new(size_t size, const std::nothrow_t &) noexcept {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  return malloc(size ? size : 1);
}
void *operator new[](size_t size, const std::nothrow_t &tag) noexcept { return operator new(size, tag); }
void *operator new(size_t size, std::align_val_t alignment) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  size_t a = (size_t)alignment;
  if (void *p = aligned_alloc(a, (size + a - 1) / a * a)) return p;
  throw std::bad_alloc();
}
void *operator new[](size_t size, std::align_val_t alignment) { return operator new(size, alignment); }
void operator delete(void *p, std::align_val_t) noexcept { free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { free(p); }
void operator delete(void *p, size_t, std::align_val_t) noexcept { free(p); }
void operator delete[](void *p, size_t, std::align_val_t) noexcept { free(p); }
void operator delete(void *p) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
void operator delete[](void *p, size_t) noexcept { free(p); }

namespace {

TEST_F(RendererTest, WarmFramesAllocateNothing) {
  CopyDataFile("ufo3.x");
  CopyDataFile("hull.png");
  CopyDataFile("lights.png");
  CopyDataFile("dome.png");
  CopyDataFile("vs.cg");
  CopyDataFile("ps.cg");
  StartRenderer();
  ASSERT_NE(RenderContext.BlurPixelProgram, nullptr);
  // Buffers grow to the largest frame they have seen and stay; a turn through the
  // same poses a second time must find them all big enough.
  auto turn = [] {
    for (int i = 0; i < 6; i++) {
      ViewState.Yaw = 15.0f * (float)i;
      ViewState.Pitch = -10.0f * (float)i;
      RenderFrame();
    }
  };
  for (bool glow : {true, false}) {
    ViewState.GlowEnabled = glow;
    turn();
    allocations = 0;
    counting = true;
    turn();
    counting = false;
    EXPECT_EQ(allocations.load(), 0) << (glow ? "glow on" : "glow off");
  }
}

}  // namespace
