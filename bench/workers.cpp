// The worker pool on a chain of small passes shaped like the glow's blur: 32
// tasks of 5 x 4 tile jobs, each job about 25 us of arithmetic that needs the
// tiles around it in the pass before. Waiting for the whole pass before
// (a barrier) against taking each tile once its neighbours are done; run
// both at the same thread count and compare. The counter cpu_ms is the
// process's CPU time per chain: on a busy machine the two part.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>

#include "platform/d3d9/workers.h"

namespace {

constexpr unsigned kPasses = 32, kColumns = 5, kRows = 4, kTiles = kColumns * kRows;
constexpr int kWorkRounds = 20000;

struct Chain {
  std::atomic<unsigned> done[kPasses][kTiles] = {};
};
struct Pass {
  Chain *chain;
  unsigned index;
};

void RunTile(void *context, unsigned job, unsigned) {
  const Pass &p = *static_cast<const Pass *>(context);
  float x = float(job) + 1.0f;
  for (int i = 0; i < kWorkRounds; ++i) x = x * 0.999f + 0.5f;
  benchmark::DoNotOptimize(x);
  p.chain->done[p.index][job].store(1, std::memory_order_release);
}

bool TileReady(const void *context, unsigned job) {
  const Pass &p = *static_cast<const Pass *>(context);
  if (p.index == 0) return true;
  const int x = int(job % kColumns), y = int(job / kColumns);
  for (int ty = std::max(y - 1, 0); ty <= std::min(y + 1, int(kRows) - 1); ++ty)
    for (int tx = std::max(x - 1, 0); tx <= std::min(x + 1, int(kColumns) - 1); ++tx)
      if (!p.chain->done[p.index - 1][unsigned(ty) * kColumns + unsigned(tx)].load(std::memory_order_acquire))
        return false;
  return true;
}

double CpuMilliseconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

// Arguments: threads, and 1 to take tiles once ready (0: a barrier between passes).
void BM_BlurShapedPasses(benchmark::State &state) {
  mg::d3d9::Workers workers(unsigned(state.range(0)));
  const bool overlap = state.range(1) != 0;
  Chain chain;
  Pass passes[kPasses];
  double cpu = 0;
  for (auto _ : state) {
    for (auto &pass : chain.done)
      for (auto &tile : pass) tile.store(0, std::memory_order_relaxed);
    const double cpu0 = CpuMilliseconds();
    for (unsigned i = 0; i < kPasses; ++i) {
      passes[i] = {&chain, i};
      workers.submit(kTiles, RunTile, &passes[i], ~0u, overlap ? TileReady : nullptr);
    }
    workers.wait_all();
    cpu += CpuMilliseconds() - cpu0;
  }
  state.counters["cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_BlurShapedPasses)
    ->ArgsProduct({{2, 4, 15}, {0, 1}})
    ->ArgNames({"threads", "overlap"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
