// A fixed pool of worker threads that run queued tasks of numbered jobs. The
// thread count follows the machine, or MESHGLOW_THREADS when it is set.
//
// One thread (the device's caller) submits tasks. They run in the order given,
// each complete before the next begins: between two tasks the workers pass a
// barrier among themselves, and the submitter goes on with its own work until
// it needs a result. Waiting, it takes jobs as worker 0. Idle workers spin
// briefly for the next task, then sleep until a task of theirs comes.
//
// A task may instead overlap the one before it: it says which of its jobs are
// ready (those whose needs in the task before are done), and a ready job may
// be taken while the task before still runs, once all tasks before that one
// are done. So at most two tasks run at once, and workers that would wait at
// the barrier go on with the next task's ready jobs. No job is taken before it
// is ready, so none waits while it holds a worker.
#ifndef MESHGLOW_D3D9_WORKERS_H
#define MESHGLOW_D3D9_WORKERS_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace mg::d3d9 {

unsigned configured_thread_count();

// One round of a thread's spin, easing the core for its sibling.
inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

class Workers {
 public:
  using Task = void (*)(void *context, unsigned job, unsigned worker);
  using Ticket = uint64_t;  // a submitted task's number, from 1; 0 names none
  // Whether a job may run now, while the task before may still run; stable
  // once true. Jobs are taken in order: a job waits for those before it.
  using Ready = bool (*)(const void *context, unsigned job);

  explicit Workers(unsigned threads);  // threads counts the caller
  ~Workers();

  unsigned count() const { return unsigned(threads_.size()) + 1; }
  // Queues task(context, job, worker) for job in [0, jobs), worker in
  // [0, count()), and returns at once (after the oldest of a full queue is
  // done). At most `threads` threads take part: the submitter while it waits
  // and workers 1..threads-1 (worker 1 at least), so that a small task does not
  // wake, or wait for, workers that the system has put aside. Allocates nothing.
  // With `ready`, its ready jobs may run while the task before it still does (see above).
  Ticket submit(unsigned jobs, Task task, void *context, unsigned threads = ~0u, Ready ready = nullptr);
  // Returns when the task and all before it are done, taking their jobs meanwhile.
  void wait(Ticket ticket);
  // Returns when every task is done and no worker looks at one any more.
  void wait_all();
  bool idle() const { return completed_.load(std::memory_order_acquire) == submitted_.load(std::memory_order_relaxed); }
  bool done(Ticket ticket) const { return completed_.load(std::memory_order_acquire) >= ticket; }
  // Runs a task and waits for it (after every task queued before it).
  void run(unsigned jobs, Task task, void *context, unsigned threads = ~0u);
  // Runs a task at once, beside the queued ones rather than after them: the
  // caller takes its jobs, and so does any worker that waits (at a task's
  // barrier, or for the next task) while it runs. For work that shares no
  // memory with the queued tasks, while they keep the workers busy. Sleeping
  // workers are not woken for it. Returns when every job is done. Allocates nothing.
  void run_beside(unsigned jobs, Task task, void *context);
  // For a worker between two jobs of a queued task: takes the jobs of the task
  // run beside the queue, if there is one, so that what the caller waits for
  // does not wait for the queued task to run out first. True if it ran one.
  bool help_beside(unsigned worker) { return take_beside(worker); }

 private:
  static constexpr unsigned kQueued = 64;  // tasks submitted and not yet done
  // A line each: two tasks run at once, and their claim words change with every job.
  struct alignas(64) Queued {
    // The ticket and the next job to take, in one word: a worker that looks at
    // a slot already reused for a later ticket takes nothing from it.
    std::atomic<uint64_t> claim{0};
    std::atomic<unsigned> finished{0};
    // Written before the claim word is published; read after a claim of this ticket.
    std::atomic<Task> task{nullptr};
    std::atomic<void *> context{nullptr};
    std::atomic<unsigned> jobs{0};
    std::atomic<unsigned> participants{0};
    std::atomic<Ready> ready{nullptr};  // null: the task waits for the one before
  };

  // The task run beside the queue: its jobs, the next to take and a
  // generation in one word, so that a claim names the task it takes from.
  struct alignas(64) Beside {
    std::atomic<uint64_t> claim{0};  // generation << 48 | jobs << 24 | next job
    std::atomic<unsigned> finished{0};
    // Written before the claim word is published; read after a claim.
    std::atomic<Task> task{nullptr};
    std::atomic<void *> context{nullptr};
  };

  // Where a worker sleeps: woken only for a task it takes part in.
  struct alignas(64) Bed {
    std::atomic<uint32_t> rings{0};
    std::atomic<bool> asleep{false};
    // The slot (from 1; 0: none) whose task the worker asks whether a job is
    // ready: that task's context stays as it is until it has asked (wait sees
    // to it), though the ticket is done. The worker's own line, so that
    // asking writes to none that the others read or claim on.
    std::atomic<unsigned> asking{0};
  };

  Ticket enqueue(unsigned jobs, Task task, void *context, unsigned participants, Ready ready);
  void loop(unsigned worker);
  // Runs jobs of the ticket's task while there are any; false when the worker
  // takes no part in it (or the slot holds another task).
  bool take(Ticket ticket, unsigned worker);
  // Runs jobs of the current task (done + 1) and then the ready ones of the
  // next, when that one overlaps it and up to `last`; false when it takes part in neither.
  bool take_current(Ticket done, Ticket last, unsigned worker);
  // Every job of the ticket's task is done: the tickets done so far move on.
  void finish(Ticket ticket);
  // Runs jobs of the task beside the queue while there are any; true if it ran one.
  bool take_beside(unsigned worker);
  // Whether the worker may take a job of the ticket's task, one that overlaps the task before, now.
  bool claimable(Ticket ticket, unsigned worker);
  // Whether the job, still the next to take of the ticket's task, is ready.
  bool job_ready(Queued &q, Ticket ticket, unsigned job, unsigned worker);
  // Returns once no worker asks about the slot's task (null: about any).
  void wait_for_askers(const Queued *q);
  // Spins until the tickets done or submitted are no longer those seen, or a
  // job of the overlapping task after the current one is ready, for at most the
  // spin time, taking jobs beside the queue meanwhile; true if one of these happened.
  // Only a task up to `last` counts as the overlapping one.
  bool spin_for_change(Ticket done, Ticket submitted, unsigned worker, Ticket last = ~Ticket(0));
  // Sleeps unless the queue moved from (done, submitted) or the pool stops;
  // true if a waker rang it (asleep or about to be).
  bool sleep(unsigned worker, Ticket done, Ticket submitted);
  // Wakes the worker if it sleeps and no other thread wakes it; true if this one did.
  bool ring(unsigned worker);
  // Wakes up to `wakes` sleeping workers of the current task, if any: ticket done + 1.
  void wake_current(Ticket done, unsigned wakes);

  std::vector<std::thread> threads_;
  std::unique_ptr<Bed[]> beds_;  // one per worker (0, the submitter, never sleeps but asks)
  Queued queue_[kQueued];
  // Apart: the submitter writes the one, the workers the other, and all read both.
  alignas(64) std::atomic<Ticket> submitted_{0};  // the last ticket submitted
  alignas(64) std::atomic<Ticket> completed_{0};  // every ticket up to this one is done
  std::atomic<bool> stop_{false};
  Beside beside_;
  uint64_t beside_generation_ = 0;  // the submitter's alone
};

}  // namespace mg::d3d9

#endif
