// The viewer's whole frame, through the application's own code, with the glow
// on and off. Run from data/ (scripts/bench does); MESHGLOW_THREADS sets the
// device's thread count, so compare runs at 1 and at all threads.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <windows.h>

#include "app/view_state.h"
#include "render/render_context.h"

namespace {

LRESULT CALLBACK BenchWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(window, message, wParam, lParam);
}

// One renderer for the whole run, started on first use.
bool StartRendererOnce() {
  static bool started = false;
  if (started) return RenderContext.Device != NULL;
  started = true;
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  WNDCLASSEXA windowClass = {};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = BenchWindowProc;
  windowClass.lpszClassName = "MESHGLOW_FRAME_BENCH";
  RegisterClassExA(&windowClass);
  RenderContext.MainWindow = CreateWindowExA(0, "MESHGLOW_FRAME_BENCH", "frame bench", WS_OVERLAPPEDWINDOW,
                                             CW_USEDEFAULT, CW_USEDEFAULT, 800, 600, NULL, NULL, NULL, NULL);
  if (RenderContext.MainWindow == NULL) return false;
  InitRenderer();
  return RenderContext.Device != NULL;
}

void RunFrames(benchmark::State &state, bool glow) {
  if (!StartRendererOnce()) {
    state.SkipWithError("no device");
    return;
  }
  ViewState.GlowEnabled = glow;
  ViewState.Yaw = 25.0f;
  ViewState.Pitch = -15.0f;
  RenderFrame();  // warm: programs translated, buffers sized
  for (auto _ : state) RenderFrame();
  state.SetItemsProcessed(state.iterations());
}

void BM_FrameGlowOn(benchmark::State &state) { RunFrames(state, true); }
void BM_FrameGlowOff(benchmark::State &state) { RunFrames(state, false); }

BENCHMARK(BM_FrameGlowOn)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FrameGlowOff)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
