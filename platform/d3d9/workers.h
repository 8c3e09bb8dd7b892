// A fixed pool of worker threads that run queued tasks of numbered jobs. The
// thread count follows the machine, or MESHGLOW_THREADS when it is set.
//
// One thread (the device's caller) submits tasks. They run in the order given,
// each complete before the next begins: between two tasks the workers pass a
// barrier among themselves, and the submitter goes on with its own work until
// it needs a result. Waiting, it takes jobs as worker 0. Idle workers spin
// briefly for the next task, then sleep until a task of theirs comes.
#ifndef MESHGLOW_D3D9_WORKERS_H
#define MESHGLOW_D3D9_WORKERS_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace mg::d3d9 {

unsigned configured_thread_count();

class Workers {
 public:
  using Task = void (*)(void *context, unsigned job, unsigned worker);
  using Ticket = uint64_t;  // a submitted task's number, from 1; 0 names none

  explicit Workers(unsigned threads);  // threads counts the caller
  ~Workers();

  unsigned count() const { return unsigned(threads_.size()) + 1; }
  // Queues task(context, job, worker) for job in [0, jobs), worker in
  // [0, count()), and returns at once (after the oldest of a full queue is
  // done). At most `threads` threads take part: the submitter while it waits
  // and workers 1..threads-1 (worker 1 at least), so that a small task does not
  // wake, or wait for, workers that the system has put aside. Allocates nothing.
  Ticket submit(unsigned jobs, Task task, void *context, unsigned threads = ~0u);
  // Returns when the task and all before it are done, taking their jobs meanwhile.
  void wait(Ticket ticket);
  void wait_all() { wait(submitted_.load(std::memory_order_relaxed)); }
  bool idle() const { return completed_.load(std::memory_order_acquire) == submitted_.load(std::memory_order_relaxed); }
  // Runs a task and waits for it (after every task queued before it).
  void run(unsigned jobs, Task task, void *context, unsigned threads = ~0u);
  // Runs a task at once, beside the queued ones rather than after them: the
  // caller takes its jobs, and so does any worker that waits (at a task's
  // barrier, or for the next task) while it runs. For work that shares no
  // memory with the queued tasks, while they keep the workers busy. Sleeping
  // workers are not woken for it. Returns when every job is done. Allocates nothing.
  void run_beside(unsigned jobs, Task task, void *context);

 private:
  static constexpr unsigned kQueued = 16;  // tasks submitted and not yet done
  struct Queued {
    // The ticket and the next job to take, in one word: a worker that looks at
    // a slot already reused for a later ticket takes nothing from it.
    std::atomic<uint64_t> claim{0};
    std::atomic<unsigned> finished{0};
    // Written before the claim word is published; read after a claim of this ticket.
    std::atomic<Task> task{nullptr};
    std::atomic<void *> context{nullptr};
    std::atomic<unsigned> jobs{0};
    std::atomic<unsigned> participants{0};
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
  };

  Ticket enqueue(unsigned jobs, Task task, void *context, unsigned participants);
  void loop(unsigned worker);
  // Runs jobs of the ticket's task while there are any; false when the worker
  // takes no part in it (or the slot holds another task).
  bool take(Ticket ticket, unsigned worker);
  // Runs jobs of the task beside the queue while there are any; true if it ran one.
  bool take_beside(unsigned worker);
  // Spins until `value` is no longer `seen`, for at most the spin time, taking
  // jobs beside the queue meanwhile; true if it changed.
  bool spin_for_change(const std::atomic<Ticket> &value, Ticket seen, unsigned worker);
  // Sleeps unless the queue moved from (done, submitted) or the pool stops.
  void sleep(unsigned worker, Ticket done, Ticket submitted);
  void ring(unsigned worker);
  // Wakes the workers of the current task, if any: ticket done + 1.
  void wake_current(Ticket done);

  std::vector<std::thread> threads_;
  std::unique_ptr<Bed[]> beds_;  // one per worker (0, the submitter, never sleeps)
  Queued queue_[kQueued];
  std::atomic<Ticket> submitted_{0};  // the last ticket submitted
  std::atomic<Ticket> completed_{0};  // every ticket up to this one is done
  std::atomic<bool> stop_{false};
  Beside beside_;
  uint64_t beside_generation_ = 0;  // the submitter's alone
};

}  // namespace mg::d3d9

#endif
