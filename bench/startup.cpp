// Start-up: the real viewer from its process start to its first frame
// presented (where MESHGLOW_EXIT_AT_FRAME=1 ends it: the figure includes the
// process's exit, not the viewer's shut-down), and the part of it that makes
// the blur programs, compiled from Cg and loaded as native code or for the
// interpreter.
// Run from data/ (scripts/bench does); MESHGLOW_VIEWER names the viewer, by
// default the build's app/meshglow beside this benchmark's directory.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <Cg/cg.h>
#include <Cg/cgD3D9.h>
#include <d3d9.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/reference_device.h"
#include "win32_testing.h"

extern char **environ;

namespace {

double Milliseconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

double MedianOf(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

std::string ViewerPath() {
  if (const char *e = getenv("MESHGLOW_VIEWER")) return e;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "meshglow";
  std::string dir(self, size_t(n));
  dir.erase(dir.rfind('/'));                  // bench/
  return dir.substr(0, dir.rfind('/')) + "/app/meshglow";
}

// The viewer's environment: this one's, without a screen, ending at its first frame.
std::vector<char *> ViewerEnvironment(std::vector<std::string> &keep) {
  for (char **e = environ; *e; ++e) {
    const std::string s = *e;
    if (s.rfind("SDL_VIDEODRIVER=", 0) != 0 && s.rfind("MESHGLOW_EXIT_AT_FRAME=", 0) != 0) keep.push_back(s);
  }
  keep.push_back("SDL_VIDEODRIVER=offscreen");
  keep.push_back("MESHGLOW_EXIT_AT_FRAME=1");
  std::vector<char *> out;
  for (std::string &s : keep) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Counters: the median run's wall time (start_ms) and the CPU time it took (cpu_ms).
void BM_StartToFirstFrame(benchmark::State &state) {
  std::string path = ViewerPath();
  std::vector<std::string> keep;
  std::vector<char *> env = ViewerEnvironment(keep);
  char *argv[] = {path.data(), nullptr};
  std::vector<double> wall, cpu;
  for (auto _ : state) {
    const double t0 = Milliseconds();
    pid_t pid;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, env.data()) != 0) {
      state.SkipWithError(("cannot start " + path).c_str());
      return;
    }
    int status = 0;
    rusage usage = {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the viewer did not end well");
      return;
    }
    wall.push_back(Milliseconds() - t0);
    cpu.push_back(double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                  double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-3);
  }
  state.counters["start_ms"] = MedianOf(wall);
  state.counters["cpu_ms"] = MedianOf(cpu);
}

// The viewer's blur programs made as its start-up makes them: compile_ms the
// median time of compiling vs.cg and ps.cg, load_ms of loading them into the
// device (decoding, and with the argument 1 the native code).
void BM_MakeBlurPrograms(benchmark::State &state) {
  const bool native = state.range(0) != 0;
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  if (!native) setenv("MESHGLOW_JIT", "0", 1);
  HWND window = Win32TestCreateWindow("MESHGLOW_STARTUP_BENCH", DefWindowProcA, 800, 600);
  IDirect3D9 *d3d = Direct3DCreate9(D3D_SDK_VERSION);
  IDirect3DDevice9 *device = nullptr;
  if (window == NULL || d3d == NULL || CreateReferenceDevice(d3d, window, 800, 600, &device) != D3D_OK) {
    state.SkipWithError("no device");
    return;
  }
  CGcontext context = cgCreateContext();
  cgD3D9SetDevice(device);
  const CGprofile vp = cgD3D9GetLatestVertexProfile(), pp = cgD3D9GetLatestPixelProfile();
  std::vector<double> compile, load;
  for (auto _ : state) {
    const double t0 = Milliseconds();
    CGprogram v = cgCreateProgramFromFile(context, CG_SOURCE, "vs.cg", vp, NULL, NULL);
    CGprogram p = cgCreateProgramFromFile(context, CG_SOURCE, "ps.cg", pp, NULL, NULL);
    const double t1 = Milliseconds();
    if (v == NULL || p == NULL || cgD3D9LoadProgram(v, CG_TRUE, 0) != D3D_OK || cgD3D9LoadProgram(p, CG_TRUE, 0) != D3D_OK) {
      state.SkipWithError("the blur programs do not build (run from data/)");
      break;
    }
    load.push_back(Milliseconds() - t1);
    compile.push_back(t1 - t0);
    cgDestroyProgram(v);
    cgDestroyProgram(p);
  }
  state.counters["compile_ms"] = MedianOf(compile);
  state.counters["load_ms"] = MedianOf(load);
  state.SetLabel(native ? "native" : "interpreted");
  cgD3D9SetDevice(NULL);
  cgDestroyContext(context);
  device->Release();
  d3d->Release();
  DestroyWindow(window);
  unsetenv("MESHGLOW_JIT");
}

BENCHMARK(BM_StartToFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MakeBlurPrograms)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
