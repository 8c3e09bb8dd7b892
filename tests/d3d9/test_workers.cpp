// The worker pool: every job of a task runs once, and no more threads take
// part than the task allows; a task beside the queue runs at once; an
// overlapping task's jobs run once they are ready. The device on it: a frame comes out the same at
// every thread count, and a recorded draw keeps what it was given.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "d3d9/workers.h"
#include "fixture.h"

namespace {

struct Record {
  std::vector<std::atomic<unsigned>> runs;
  std::atomic<unsigned> highest_worker{0};
  explicit Record(unsigned jobs) : runs(jobs) {}
};

void Note(void *context, unsigned job, unsigned worker) {
  // A job long enough that idle workers would come and take some.
  for (int i = 0; i < 2000; ++i) std::atomic_signal_fence(std::memory_order_seq_cst);
  auto &r = *static_cast<Record *>(context);
  r.runs[job].fetch_add(1);
  unsigned seen = r.highest_worker.load();
  while (worker > seen && !r.highest_worker.compare_exchange_weak(seen, worker)) {
  }
}

TEST(Workers, EachJobRunsOnceOnNoMoreThreadsThanAllowed) {
  mg::d3d9::Workers workers(4);
  struct {
    unsigned jobs, threads;
  } cases[] = {{1, ~0u}, {3, ~0u}, {500, ~0u}, {500, 1}, {500, 2}, {2, 8}, {0, ~0u}};
  for (int round = 0; round < 20; ++round)  // tasks in quick succession, as a frame's passes come
    for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << c.jobs << " jobs on at most " << c.threads << " threads");
      Record r(c.jobs);
      workers.run(c.jobs, Note, &r, c.threads);
      for (unsigned j = 0; j < c.jobs; ++j) ASSERT_EQ(r.runs[j].load(), 1u) << "job " << j;
      EXPECT_LT(r.highest_worker.load(), std::max(1u, std::min({c.threads, c.jobs, workers.count()})));
    }
}

// A task beside the queue runs at once, each job once, while a queued task
// still holds a worker: it neither waits for the queue nor disturbs it.
void HoldUntilReleased(void *context, unsigned, unsigned) {
  auto &released = *static_cast<std::atomic<bool> *>(context);
  while (!released.load()) std::atomic_signal_fence(std::memory_order_seq_cst);
}

TEST(Workers, ATaskBesideTheQueueRunsWhileQueuedTasksDo) {
  for (unsigned threads : {2u, 4u}) {
    mg::d3d9::Workers workers(threads);
    std::atomic<bool> released{false};
    workers.submit(1, HoldUntilReleased, &released);
    for (unsigned jobs : {1u, 7u, 500u}) {
      SCOPED_TRACE(testing::Message() << jobs << " jobs at " << threads << " threads");
      Record r(jobs);
      workers.run_beside(jobs, Note, &r);
      for (unsigned j = 0; j < jobs; ++j) ASSERT_EQ(r.runs[j].load(), 1u) << "job " << j;
      EXPECT_LT(r.highest_worker.load(), workers.count());
    }
    EXPECT_FALSE(workers.idle());
    released.store(true);
    workers.wait_all();
    EXPECT_TRUE(workers.idle());
  }
}

// Queued tasks: each sees the one before it finished, however many are queued
// and however few threads take part.
struct Chain {
  static constexpr unsigned kTasks = 40, kJobs = 24;
  std::atomic<unsigned> done[kTasks] = {};
  std::atomic<unsigned> early{0};  // jobs that began before the task before theirs was done
};
struct Link {
  Chain *chain;
  unsigned task;
};

void RunLink(void *context, unsigned, unsigned) {
  const Link &l = *static_cast<const Link *>(context);
  if (l.task > 0 && l.chain->done[l.task - 1].load() != Chain::kJobs) l.chain->early.fetch_add(1);
  for (int i = 0; i < 500; ++i) std::atomic_signal_fence(std::memory_order_seq_cst);
  l.chain->done[l.task].fetch_add(1);
}

TEST(Workers, QueuedTasksRunInOrderEachAfterTheOneBefore) {
  for (unsigned threads : {1u, 2u, 4u}) {
    mg::d3d9::Workers workers(threads);
    Chain chain;
    Link links[Chain::kTasks];
    for (unsigned t = 0; t < Chain::kTasks; ++t) {
      links[t] = {&chain, t};
      workers.submit(Chain::kJobs, RunLink, &links[t], t % 3 == 0 ? 2 : ~0u);
    }
    workers.wait_all();
    EXPECT_TRUE(workers.idle());
    for (unsigned t = 0; t < Chain::kTasks; ++t) EXPECT_EQ(chain.done[t].load(), Chain::kJobs) << "task " << t;
    EXPECT_EQ(chain.early.load(), 0u) << "at " << threads << " threads";
  }
}

// Many more tasks than the queue holds, so that each one's place is taken
// again the moment the task before it there is done, by a task of another job
// count (a few, then many, by turns of 64): still every job runs once, and
// none before the task before its own is done.
struct Stream {
  static constexpr unsigned kTasks = 8192, kFew = 2, kMany = 42;
  static unsigned jobs_of(unsigned task) { return task / 64 % 2 ? kMany : kFew; }
  std::vector<std::atomic<unsigned>> runs = std::vector<std::atomic<unsigned>>(size_t(kTasks) * kMany);
  std::vector<std::atomic<unsigned>> done = std::vector<std::atomic<unsigned>>(kTasks);
  std::atomic<unsigned> wrong{0};  // jobs past their task's count, or begun early
};
struct StreamTask {
  Stream *stream;
  unsigned task;
};

void RunStreamJob(void *context, unsigned job, unsigned) {
  const StreamTask &t = *static_cast<const StreamTask *>(context);
  Stream &s = *t.stream;
  if (job >= Stream::jobs_of(t.task) ||
      (t.task > 0 && s.done[t.task - 1].load() != Stream::jobs_of(t.task - 1)))
    s.wrong.fetch_add(1);
  s.runs[size_t(t.task) * Stream::kMany + job % Stream::kMany].fetch_add(1);
  s.done[t.task].fetch_add(1);
}

TEST(Workers, TasksThatTakeTheQueuesPlacesAgainRunEachJobOnceInOrder) {
  for (unsigned threads : {3u, 15u}) {
    mg::d3d9::Workers workers(threads);
    Stream stream;
    std::vector<StreamTask> tasks(Stream::kTasks);
    for (unsigned t = 0; t < Stream::kTasks; ++t) {
      tasks[t] = {&stream, t};
      workers.submit(Stream::jobs_of(t), RunStreamJob, &tasks[t]);
    }
    workers.wait_all();
    unsigned wrong_runs = 0;
    for (unsigned t = 0; t < Stream::kTasks; ++t)
      for (unsigned j = 0; j < Stream::jobs_of(t); ++j) wrong_runs += stream.runs[size_t(t) * Stream::kMany + j].load() != 1;
    EXPECT_EQ(wrong_runs, 0u) << "jobs that did not run exactly once, at " << threads << " threads";
    EXPECT_EQ(stream.wrong.load(), 0u) << "at " << threads << " threads";
  }
}

// Tasks that overlap the one before: each job needs the mirrored job of the
// task before, so it may run before that task is done, but never before the
// job it needs, nor before the task two before is done.
struct Gated {
  static constexpr unsigned kTasks = 30, kJobs = 16;
  std::atomic<bool> job_done[kTasks][kJobs] = {};
  std::atomic<unsigned> done[kTasks] = {};
  std::atomic<unsigned> broken{0};  // jobs that ran before what they need
};
struct GatedLink {
  Gated *gated;
  unsigned task;
};

bool GatedJobReady(const void *context, unsigned job) {
  const GatedLink &l = *static_cast<const GatedLink *>(context);
  return l.task == 0 || l.gated->job_done[l.task - 1][Gated::kJobs - 1 - job].load();
}

void RunGated(void *context, unsigned job, unsigned) {
  const GatedLink &l = *static_cast<const GatedLink *>(context);
  Gated &g = *l.gated;
  if (!GatedJobReady(context, job) || (l.task >= 2 && g.done[l.task - 2].load() != Gated::kJobs)) g.broken.fetch_add(1);
  for (int i = 0; i < 200 * int(job % 4 + 1); ++i) std::atomic_signal_fence(std::memory_order_seq_cst);
  g.job_done[l.task][job].store(true);
  g.done[l.task].fetch_add(1);
}

TEST(Workers, AnOverlappingTaskRunsEachJobOnceItIsReady) {
  for (unsigned threads : {1u, 2u, 4u}) {
    mg::d3d9::Workers workers(threads);
    Gated gated;
    GatedLink links[Gated::kTasks];
    mg::d3d9::Workers::Ticket tickets[Gated::kTasks];
    for (unsigned t = 0; t < Gated::kTasks; ++t) {
      links[t] = {&gated, t};
      tickets[t] = workers.submit(Gated::kJobs, RunGated, &links[t], t % 4 == 1 ? 2 : ~0u, GatedJobReady);
    }
    workers.wait(tickets[Gated::kTasks / 2]);
    EXPECT_EQ(gated.done[Gated::kTasks / 2].load(), Gated::kJobs) << "a task waited for is done";
    workers.wait_all();
    EXPECT_TRUE(workers.idle());
    for (unsigned t = 0; t < Gated::kTasks; ++t) EXPECT_EQ(gated.done[t].load(), Gated::kJobs) << "task " << t;
    EXPECT_EQ(gated.broken.load(), 0u) << "at " << threads << " threads";
  }
}

struct TexturedVertex {
  float x, y, z, rhw;
  D3DCOLOR color;
  float u, v;
};

// Pretransformed, unlit vertices with a texture clamped and filtered linearly.
void DrawTexturedWithLinearFilter(IDirect3DDevice9 *d) {
  d->SetRenderState(D3DRS_LIGHTING, FALSE);
  d->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
  d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
}

// A frame made at 1 thread and at more comes out the same.
void ExpectTheSameAtEveryThreadCount(std::vector<D3DCOLOR> (*frame_at)(unsigned), size_t pixels, size_t at_a,
                                     size_t at_b) {
  const std::vector<D3DCOLOR> one = frame_at(1);
  ASSERT_EQ(one.size(), pixels);
  EXPECT_NE(one[at_a], one[at_b]) << "the frame shows its draws";
  for (unsigned threads : {2u, 4u, 15u}) {
    const std::vector<D3DCOLOR> got = frame_at(threads);
    ASSERT_EQ(got.size(), one.size());
    size_t differ = 0;
    for (size_t i = 0; i < got.size(); ++i) differ += got[i] != one[i];
    EXPECT_EQ(differ, 0u) << "pixels that differ at " << threads << " threads from one thread";
  }
}

// A quad of pretransformed vertices from (x0, y0) to (x1, y1).
void DrawQuad(IDirect3DDevice9 *d, float x0, float y0, float x1, float y1, D3DCOLOR color) {
  const TexturedVertex v[4] = {{x0, y0, 0.5f, 1, color, 0, 0}, {x1, y0, 0.5f, 1, color, 1, 0},
                               {x0, y1, 0.5f, 1, color, 0, 1}, {x1, y1, 0.5f, 1, color, 1, 1}};
  d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]);
}

// A frame shaped like the viewer's: a scene into a small target, passes that
// each read the target the pass before wrote, then a cleared back buffer with
// overlapping, blended and depth-tested draws over many tiles and the small
// image stretched over it. Returns the back buffer's pixels.
std::vector<D3DCOLOR> FrameAt(unsigned threads) {
  setenv("MESHGLOW_THREADS", std::to_string(threads).c_str(), 1);
  TestDevice t;
  CreateTestDevice(300, 200, &t);
  unsetenv("MESHGLOW_THREADS");
  std::vector<D3DCOLOR> pixels;
  IDirect3DDevice9 *d = t.device;
  if (!d) return pixels;
  IDirect3DTexture9 *glow[2] = {};
  IDirect3DSurface9 *level[2] = {}, *back = nullptr;
  for (int i = 0; i < 2; ++i) {
    d->CreateTexture(50, 33, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &glow[i], nullptr);
    glow[i]->GetSurfaceLevel(0, &level[i]);
  }
  d->GetRenderTarget(0, &back);
  DrawTexturedWithLinearFilter(d);
  d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  for (int frame = 0; frame < 2; ++frame) {
    d->SetRenderTarget(0, level[0]);
    d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    DrawQuad(d, 10, 5, 40, 28, 0xFFFFC040);
    for (int pass = 0; pass < 6; ++pass) {  // each shifted by a texel, so it reads its neighbours' tiles
      d->SetRenderTarget(0, level[(pass + 1) & 1]);
      if (pass % 3 == 0) d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
      d->SetTexture(0, glow[pass & 1]);
      DrawQuad(d, -1.5f + pass % 2, -0.5f, 49.5f, 32.5f, 0xFFE0E0E0);
    }
    d->SetTexture(0, nullptr);
    d->SetRenderTarget(0, back);
    d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030, 1.0f, 0);
    DrawQuad(d, 20, 10, 280, 190, 0xFF4060A0);
    DrawQuad(d, 100.25f, 0, 300, 120.5f, 0xFF00C000);
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    d->SetTexture(0, glow[0]);
    DrawQuad(d, -0.5f, -0.5f, 299.5f, 199.5f, 0x80FFFFFF);
    d->SetTexture(0, nullptr);
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    d->Present(nullptr, nullptr, nullptr, nullptr);
  }
  ReadTestRenderTarget(d, &pixels);
  back->Release();
  for (int i = 0; i < 2; ++i) {
    level[i]->Release();
    glow[i]->Release();
  }
  ReleaseTestDevice(&t);
  return pixels;
}

TEST(DeviceWorkers, AFrameComesOutTheSameAtEveryThreadCount) {
  ExpectTheSameAtEveryThreadCount(FrameAt, 300 * 200, size_t(100) * 300 + 60, size_t(5) * 300 + 5);
}

// A quad of pretransformed vertices over the whole w x h target, its texture
// corners (u0, v0) at the top left and (u1, v1) at the bottom right.
void DrawTexturedQuad(IDirect3DDevice9 *d, float w, float h, float u0, float v0, float u1, float v1) {
  const TexturedVertex v[4] = {{-0.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, u0, v0}, {w - 0.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, u1, v0},
                               {-0.5f, h - 0.5f, 0.5f, 1, 0xFFFFFFFF, u0, v1}, {w - 0.5f, h - 0.5f, 0.5f, 1, 0xFFFFFFFF, u1, v1}};
  d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]);
}

// Passes over a target of several tiles, each reading the texture the pass
// before wrote: turned about (the tiles across the target), shifted by a
// texel (its neighbours' tiles, while the pass before read across the target
// that this one writes) and through a coordinate the pixel program makes
// (where the reads cannot be told ahead). Returns the back buffer's pixels.
std::vector<D3DCOLOR> PassesAt(unsigned threads) {
  constexpr UINT kW = 160, kH = 96;
  setenv("MESHGLOW_THREADS", std::to_string(threads).c_str(), 1);
  TestDevice t;
  CreateTestDevice(kW, kH, &t);
  unsetenv("MESHGLOW_THREADS");
  std::vector<D3DCOLOR> pixels;
  IDirect3DDevice9 *d = t.device;
  if (!d) return pixels;
  // ps_2_0: add r0, t0, c0; texld r0, r0, s0; mov oC0, r0
  const DWORD shifting[] = {0xFFFF0200, 0x0200001F, 0x80000000, 0xB0030000, 0x0200001F, 0x90000000, 0xA00F0800,
                            0x03000002, 0x800F0000, 0xB0E40000, 0xA0E40000, 0x03000042, 0x800F0000, 0x80E40000,
                            0xA0E40800, 0x02000001, 0x800F0800, 0x80E40000, 0x0000FFFF};
  IDirect3DPixelShader9 *made = nullptr;
  EXPECT_EQ(d->CreatePixelShader(shifting, &made), D3D_OK);
  IDirect3DTexture9 *pass[2] = {};
  IDirect3DSurface9 *level[2] = {}, *back = nullptr;
  for (int i = 0; i < 2; ++i) {
    d->CreateTexture(kW, kH, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &pass[i], nullptr);
    pass[i]->GetSurfaceLevel(0, &level[i]);
  }
  d->GetRenderTarget(0, &back);
  DrawTexturedWithLinearFilter(d);
  d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  const float shift[4] = {1.0f / kW, 0.5f / kH, 0, 0};
  d->SetPixelShaderConstantF(0, shift, 1);
  for (int frame = 0; frame < 4; ++frame) {
    d->SetRenderTarget(0, level[0]);
    d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    for (int i = 0; i < 12; ++i)  // a pattern that differs from tile to tile
      DrawQuad(d, float(13 * i % kW), float(7 * i % kH), float(13 * i % kW + 20 + i), float(7 * i % kH + 9 + i),
               0xFF000000 | (0x35 * D3DCOLOR(i + 1) << 8 * (i % 3)));
    for (int p = 0; p < 9; ++p) {
      d->SetRenderTarget(0, level[(p + 1) & 1]);
      d->SetTexture(0, pass[p & 1]);
      if (p % 3 == 0) DrawTexturedQuad(d, kW, kH, 1, 1, 0, 0);
      if (p % 3 == 1) DrawTexturedQuad(d, kW, kH, 1.0f / kW, 0, 1 + 1.0f / kW, 1);
      if (p % 3 == 2) {
        d->SetPixelShader(made);
        DrawTexturedQuad(d, kW, kH, 0, 0, 1, 1);
        d->SetPixelShader(nullptr);
      }
    }
    d->SetRenderTarget(0, back);
    d->SetTexture(0, pass[1]);
    DrawTexturedQuad(d, kW, kH, 0, 0, 1, 1);
    d->SetTexture(0, nullptr);
    d->Present(nullptr, nullptr, nullptr, nullptr);
  }
  ReadTestRenderTarget(d, &pixels);
  back->Release();
  for (int i = 0; i < 2; ++i) {
    level[i]->Release();
    pass[i]->Release();
  }
  if (made) made->Release();
  ReleaseTestDevice(&t);
  return pixels;
}

TEST(DeviceWorkers, PassesThatReadThePassBeforeComeOutTheSameAtEveryThreadCount) {
  ExpectTheSameAtEveryThreadCount(PassesAt, 160 * 96, size_t(10) * 160 + 10, size_t(80) * 160 + 150);
}

// Passes that read a clamped texture only past its edge read its edge texels:
// a pass after them that writes the texture must wait for every tile of
// theirs, not only for those whose coordinates lie inside it. Returns the
// pixels of the back buffer that do not show the texture as it was before.
unsigned PixelsReadAfterTheNextPassAt(unsigned threads) {
  constexpr UINT kW = 512, kH = 256;
  setenv("MESHGLOW_THREADS", std::to_string(threads).c_str(), 1);
  TestDevice t;
  CreateTestDevice(kW, kH, &t);
  unsetenv("MESHGLOW_THREADS");
  IDirect3DDevice9 *d = t.device;
  if (!d) return ~0u;
  IDirect3DTexture9 *texture = nullptr;
  IDirect3DSurface9 *level = nullptr, *back = nullptr;
  d->CreateTexture(64, 32, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr);
  texture->GetSurfaceLevel(0, &level);
  d->GetRenderTarget(0, &back);
  DrawTexturedWithLinearFilter(d);
  // ps_2_0: texld r0, t0, s0; mov oC0, r0
  const DWORD reading[] = {0xFFFF0200, 0x0200001F, 0x80000000, 0xB0030000, 0x0200001F, 0x90000000, 0xA00F0800,
                           0x03000042, 0x800F0000, 0xB0E40000, 0xA0E40800, 0x02000001, 0x800F0800, 0x80E40000,
                           0x0000FFFF};
  IDirect3DPixelShader9 *shader = nullptr;
  EXPECT_EQ(d->CreatePixelShader(reading, &shader), D3D_OK);
  d->SetPixelShader(shader);
  unsigned wrong = 0;
  IDirect3DSurface9 *depth = nullptr;
  d->GetDepthStencilSurface(&depth);
  for (int round = 0; round < 4; ++round) {
    // The texture is drawn into without a depth surface, so that its passes
    // share no surface with the back buffer's.
    d->SetRenderTarget(0, level);
    d->SetDepthStencilSurface(nullptr);
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0);
    d->SetRenderTarget(0, back);
    d->SetDepthStencilSurface(depth);
    d->SetTexture(0, texture);
    // Many draws over many tiles, all left of the texture's first column.
    for (int i = 0; i < 12; ++i) DrawTexturedQuad(d, kW, kH, -2.0f, 0, -1.0f, 1);
    d->SetTexture(0, nullptr);
    d->SetRenderTarget(0, level);
    d->SetDepthStencilSurface(nullptr);
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0);
    d->SetRenderTarget(0, back);
    d->SetDepthStencilSurface(depth);
    std::vector<D3DCOLOR> pixels;
    ReadTestRenderTarget(d, &pixels);
    for (D3DCOLOR p : pixels) wrong += p != 0xFFFF0000u;
  }
  d->SetPixelShader(nullptr);
  if (shader) shader->Release();
  if (depth) depth->Release();
  back->Release();
  level->Release();
  texture->Release();
  ReleaseTestDevice(&t);
  return wrong;
}

TEST(DeviceWorkers, APassThatReadsPastAClampedEdgeComesBeforeThePassThatWritesTheEdge) {
  for (unsigned threads : {3u, 15u}) EXPECT_EQ(PixelsReadAfterTheNextPassAt(threads), 0u) << "at " << threads << " threads";
}

}  // namespace

// Rasterisation comes after the draw call: what a draw was given must not
// change under it when the application moves on.
class RecordedDraws : public DeviceTest {};

TEST_F(RecordedDraws, KeepTheirTextureAfterTheApplicationReleasesIt) {
  IDirect3DTexture9 *t = MakeTexture(1, 1, {0xFFFF0000});
  device_->SetTexture(0, t);
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  DrawScreen({{0, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0}, {16, 0, 0.5f, 1, 0xFFFFFFFF, 1, 0}, {0, 16, 0.5f, 1, 0xFFFFFFFF, 0, 1}});
  device_->SetTexture(0, nullptr);
  EXPECT_EQ(t->Release(), 0u);
  EXPECT_EQ(Pixel(2, 2), 0xFFFF0000u);
}

TEST_F(RecordedDraws, KeepThePixelShaderConstantsOfTheirCall) {
  const DWORD ps[] = {0xFFFF0200, 0x02000001, 0x800F0800, 0xA0E40000, 0x0000FFFF};  // ps_2_0: mov oC0, c0
  IDirect3DPixelShader9 *shader = nullptr;
  ASSERT_EQ(device_->CreatePixelShader(ps, &shader), D3D_OK);
  device_->SetPixelShader(shader);
  const float green[4] = {0, 1, 0, 1}, blue[4] = {0, 0, 1, 1};
  device_->SetPixelShaderConstantF(0, green, 1);
  DrawScreen({{0, 0, 0.5f, 1, 0, 0, 0}, {8, 0, 0.5f, 1, 0, 0, 0}, {0, 16, 0.5f, 1, 0, 0, 0}});
  device_->SetPixelShaderConstantF(0, blue, 1);
  DrawScreen({{8, 0, 0.5f, 1, 0, 0, 0}, {16, 0, 0.5f, 1, 0, 0, 0}, {16, 16, 0.5f, 1, 0, 0, 0}});
  device_->SetPixelShader(nullptr);
  shader->Release();
  EXPECT_EQ(Pixel(1, 2), 0xFF00FF00u);
  EXPECT_EQ(Pixel(14, 2), 0xFF0000FFu);
}

TEST_F(RecordedDraws, SeeATextureAsItWasBeforeALockChangedIt) {
  IDirect3DTexture9 *t = MakeTexture(1, 1, {0xFFFF0000});
  device_->SetTexture(0, t);
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  DrawScreen({{0, 0, 0.5f, 1, 0, 0, 0}, {8, 0, 0.5f, 1, 0, 0, 0}, {0, 16, 0.5f, 1, 0, 0, 0}});
  D3DLOCKED_RECT lr;
  ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
  *static_cast<D3DCOLOR *>(lr.pBits) = 0xFF00FF00;
  t->UnlockRect(0);
  DrawScreen({{8, 0, 0.5f, 1, 0, 0, 0}, {16, 0, 0.5f, 1, 0, 0, 0}, {16, 16, 0.5f, 1, 0, 0, 0}});
  device_->SetTexture(0, nullptr);
  t->Release();
  EXPECT_EQ(Pixel(1, 2), 0xFFFF0000u);
  EXPECT_EQ(Pixel(14, 2), 0xFF00FF00u);
}
