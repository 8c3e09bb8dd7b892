#include "workers.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>


namespace mg::d3d9 {

// A thread spins this long for the change it waits for before it sleeps: the
// glow's small passes follow each other within microseconds, while a frame's
// end (present, the message loop) lets it sleep. Measured by the clock, since
// a pause lasts from a few cycles to over a hundred depending on the CPU.
constexpr auto kSpinTime = std::chrono::microseconds(200);
constexpr int kRoundsPerClockRead = 64;
// Sleepers rung by a thread that finishes or submits a task, and by a worker woken.
constexpr unsigned kWakesBySubmitter = 1, kWakesByWoken = 2;
// A claim word: the ticket (or beside the queue, a generation and the job count)
// above the next job to take.
constexpr unsigned kJobBits = 24;
constexpr uint64_t kJobMask = (uint64_t(1) << kJobBits) - 1;
constexpr uint64_t kTicketMask = (uint64_t(1) << (64 - kJobBits)) - 1;

unsigned configured_thread_count() {
  if (const char *e = std::getenv("MESHGLOW_THREADS")) {
    long n = std::strtol(e, nullptr, 10);
    if (n >= 1 && n <= 256) return unsigned(n);
  }
  unsigned n = std::thread::hardware_concurrency();
  return n ? std::min(n, 64u) : 1;
}

Workers::Workers(unsigned threads) : beds_(new Bed[std::max(threads, 1u)]) {
  for (unsigned i = 1; i < threads; ++i) threads_.emplace_back([this, i] { loop(i); });
}

Workers::~Workers() {
  wait_all();
  stop_.store(true, std::memory_order_seq_cst);
  for (unsigned i = 1; i < count(); ++i) ring(i);
  for (auto &t : threads_) t.join();
}

// A sleeper marks itself asleep before it looks at the queue a last time, and a
// waker changes the queue before it looks for sleepers (all in one order), so
// a change is either seen by the sleeper or answered by a ring. One waker
// takes the mark and rings: a worker woken and not yet running is rung no
// more, since each ring is a system call that, on a virtual machine above
// all, costs the ringer far more than the tasks that follow each other.
bool Workers::ring(unsigned worker) {
  Bed &b = beds_[worker];
  if (!b.asleep.load(std::memory_order_seq_cst) || !b.asleep.exchange(false, std::memory_order_seq_cst)) return false;
  b.rings.fetch_add(1, std::memory_order_seq_cst);
  b.rings.notify_one();
  return true;
}

bool Workers::sleep(unsigned worker, Ticket done, Ticket submitted) {
  Bed &b = beds_[worker];
  const uint32_t rings = b.rings.load(std::memory_order_seq_cst);
  b.asleep.store(true, std::memory_order_seq_cst);
  const bool slept = completed_.load(std::memory_order_seq_cst) == done &&
                     submitted_.load(std::memory_order_seq_cst) == submitted && !stop_.load(std::memory_order_seq_cst);
  if (slept) b.rings.wait(rings, std::memory_order_seq_cst);
  // A waker that took the mark counts this worker among those it woke, slept
  // or not: then this one rings on in its place.
  return !b.asleep.exchange(false, std::memory_order_seq_cst);
}

// Each waker rings a few of the sleepers and each worker woken rings a few
// more, so that the rings (system calls of several microseconds each) spread
// over the threads as a tree, rather than holding up the one that submits.
void Workers::wake_current(Ticket done, unsigned wakes) {
  const Ticket current = done + 1;
  if (submitted_.load(std::memory_order_seq_cst) < current) return;
  const unsigned participants = std::min(queue_[current % kQueued].participants.load(std::memory_order_relaxed), count());
  for (unsigned w = 1; w < participants && wakes != 0; ++w)
    if (ring(w)) --wakes;
}

// A worker that may hold an old ticket asks only while the job is still the
// next to take, so the context it reads is that of a task not yet done; and
// the submitter, before it changes a context, waits for those asking.
bool Workers::job_ready(Queued &q, Ticket ticket, unsigned job, unsigned worker) {
  std::atomic<unsigned> &asking = beds_[worker].asking;
  asking.store(unsigned(&q - queue_) + 1, std::memory_order_seq_cst);
  const uint64_t v = q.claim.load(std::memory_order_seq_cst);
  const Ready ready = q.ready.load(std::memory_order_relaxed);
  const bool ok = v == ((ticket & kTicketMask) << kJobBits | job) &&
                  (!ready || ready(q.context.load(std::memory_order_relaxed), job));
  asking.store(0, std::memory_order_release);
  return ok;
}

void Workers::wait_for_askers(const Queued *q) {
  const unsigned slot = q ? unsigned(q - queue_) + 1 : 0;
  for (unsigned w = 0; w < count(); ++w)
    for (int i = 1;; ++i) {
      const unsigned asking = beds_[w].asking.load(std::memory_order_acquire);
      if (asking == 0 || (q && asking != slot)) break;
      spin_pause();
      if (i % kRoundsPerClockRead == 0) std::this_thread::yield();
    }
}

bool Workers::claimable(Ticket ticket, unsigned worker) {
  Queued &q = queue_[ticket % kQueued];
  const uint64_t v = q.claim.load(std::memory_order_acquire);
  if ((v >> kJobBits) != (ticket & kTicketMask) ||
      (worker != 0 && worker >= q.participants.load(std::memory_order_relaxed)))
    return false;
  const unsigned job = unsigned(v & kJobMask);
  // A task that does not overlap the one before waits for it: none of its jobs is to be taken yet.
  return job < q.jobs.load(std::memory_order_acquire) && q.ready.load(std::memory_order_relaxed) &&
         job_ready(q, ticket, job, worker);
}

// A job of the next task becomes ready only as jobs of the current one finish,
// and the next job to take changes only with a claim: the spinner asks again
// only when one of the two moved, reading lines that change once a job rather
// than writing, with every other spinner, to the one that the next task's
// takers claim on.
bool Workers::spin_for_change(Ticket done, Ticket submitted, unsigned worker, Ticket last) {
  auto spin_end = std::chrono::steady_clock::now() + kSpinTime;
  const bool next = done + 2 <= std::min(submitted, last);
  const Queued &current = queue_[(done + 1) % kQueued], &after = queue_[(done + 2) % kQueued];
  unsigned finished = 0;
  uint64_t claim = 0;
  bool asked = false;
  for (int i = 1;; ++i) {
    if (completed_.load(std::memory_order_acquire) != done || submitted_.load(std::memory_order_acquire) != submitted ||
        stop_.load(std::memory_order_relaxed))
      return true;
    if (next) {
      const unsigned f = current.finished.load(std::memory_order_acquire);
      const uint64_t c = after.claim.load(std::memory_order_acquire);
      if (!asked || f != finished || c != claim) {
        if (claimable(done + 2, worker)) return true;
        finished = f, claim = c, asked = true;
      }
    }
    if (take_beside(worker)) spin_end = std::chrono::steady_clock::now() + kSpinTime;
    spin_pause();
    if (i % kRoundsPerClockRead) continue;
    if (std::chrono::steady_clock::now() >= spin_end) return false;
    std::this_thread::yield();  // stay polite on a busy machine
  }
}

bool Workers::take(Ticket ticket, unsigned worker) {
  Queued &q = queue_[ticket % kQueued];
  uint64_t v = q.claim.load(std::memory_order_acquire);
  if ((v >> kJobBits) != (ticket & kTicketMask) ||
      (worker != 0 && worker >= q.participants.load(std::memory_order_relaxed)))
    return false;  // the slot holds another task, or this one is not ours
  const bool gated = q.ready.load(std::memory_order_relaxed) != nullptr;
  for (;;) {
    if ((v >> kJobBits) != (ticket & kTicketMask)) return true;
    const unsigned job = unsigned(v & kJobMask);
    const unsigned jobs = q.jobs.load(std::memory_order_acquire);  // see enqueue
    if (job >= jobs) return true;
    if (gated && !job_ready(q, ticket, job, worker)) {
      // Another worker may have taken the job meanwhile: then the next one is
      // asked about, since nothing else would bring this worker back to the task.
      const uint64_t now = q.claim.load(std::memory_order_acquire);
      if (now == v) return true;
      v = now;
      continue;
    }
    if (!q.claim.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel, std::memory_order_acquire)) continue;
    q.task.load(std::memory_order_relaxed)(q.context.load(std::memory_order_relaxed), job, worker);
    if (q.finished.fetch_add(1, std::memory_order_seq_cst) + 1 == jobs) {
      finish(ticket);
      return true;
    }
    v = q.claim.load(std::memory_order_acquire);
  }
}

bool Workers::take_current(Ticket done, Ticket last, unsigned worker) {
  const Ticket next = done + 2;
  const bool took = take(done + 1, worker);
  if (next > last || !queue_[next % kQueued].ready.load(std::memory_order_relaxed)) return took;
  return take(next, worker) || took;
}

// Tickets are done in order: an overlapping task that finishes before the one
// before it is counted by the last job of that one. Both sides change their
// own word before they read the other's (all in one order), so one of them
// always sees the other finished.
void Workers::finish(Ticket ticket) {
  Ticket before = ticket - 1;
  if (!completed_.compare_exchange_strong(before, ticket, std::memory_order_seq_cst)) return;
  for (Ticket next = ticket + 1; next <= submitted_.load(std::memory_order_seq_cst); ++next) {
    const Queued &q = queue_[next % kQueued];
    if ((q.claim.load(std::memory_order_acquire) >> kJobBits) != (next & kTicketMask) ||
        q.finished.load(std::memory_order_seq_cst) != q.jobs.load(std::memory_order_relaxed))
      break;
    Ticket expected = next - 1;
    if (!completed_.compare_exchange_strong(expected, next, std::memory_order_seq_cst)) break;
    ticket = next;
  }
  wake_current(ticket, kWakesBySubmitter);
}

// Workers of the current task take its jobs; then every worker spins briefly
// at the barrier for the next, and sleeps when none comes. One that takes no
// part in a small task (the frame's copy, a pass of few tiles) spins too: the
// next task, likely a wider one, finds it awake rather than waiting for a ring.
void Workers::loop(unsigned worker) {
  while (!stop_.load(std::memory_order_acquire)) {
    const Ticket done = completed_.load(std::memory_order_acquire);
    const Ticket submitted = submitted_.load(std::memory_order_acquire);
    if (done != submitted) take_current(done, submitted, worker);
    if (spin_for_change(done, submitted, worker)) continue;
    if (sleep(worker, done, submitted)) wake_current(completed_.load(std::memory_order_seq_cst), kWakesByWoken);
  }
}

Workers::Ticket Workers::enqueue(unsigned jobs, Task task, void *context, unsigned participants, Ready ready) {
  const Ticket ticket = submitted_.load(std::memory_order_relaxed) + 1;
  if (ticket > kQueued) wait(ticket - kQueued);  // the slot's last task is done
  Queued &q = queue_[ticket % kQueued];
  // The slot is closed first: a worker that still holds the last ticket's claim
  // word and reads this task's job count cannot then claim with that word.
  q.claim.store((ticket & kTicketMask) << kJobBits | kJobMask, std::memory_order_relaxed);
  q.task.store(task, std::memory_order_relaxed);
  q.context.store(context, std::memory_order_relaxed);
  q.participants.store(participants, std::memory_order_relaxed);
  q.ready.store(ready, std::memory_order_relaxed);
  q.finished.store(0, std::memory_order_relaxed);
  q.jobs.store(jobs, std::memory_order_release);
  q.claim.store((ticket & kTicketMask) << kJobBits, std::memory_order_release);
  submitted_.store(ticket, std::memory_order_seq_cst);
  if (completed_.load(std::memory_order_seq_cst) + 1 == ticket) wake_current(ticket - 1, kWakesBySubmitter);
  return ticket;
}

Workers::Ticket Workers::submit(unsigned jobs, Task task, void *context, unsigned threads, Ready ready) {
  if (jobs == 0) return submitted_.load(std::memory_order_relaxed);
  // Worker 1 takes part in every task, so that it moves while the submitter works.
  return enqueue(jobs, task, context, std::min(count(), std::max({threads, 2u})), ready);
}

// The waiting submitter takes the current task's jobs; once all are taken it
// waits only for the few still running, yielding rather than sleeping: on a
// busy machine a sleeper's wake-up can cost more than the whole task, and the
// yield hands its processor to the worker it waits for.
void Workers::wait(Ticket ticket) {
  for (;;) {
    const Ticket done = completed_.load(std::memory_order_acquire);
    if (done >= ticket) {
      wait_for_askers(&queue_[ticket % kQueued]);
      return;
    }
    take_current(done, ticket, 0);
    const Ticket submitted = submitted_.load(std::memory_order_relaxed);
    while (!spin_for_change(done, submitted, 0, ticket)) std::this_thread::yield();
  }
}

void Workers::wait_all() {
  wait(submitted_.load(std::memory_order_relaxed));
  wait_for_askers(nullptr);
}

constexpr uint64_t kBesideJobsShift = kJobBits, kBesideGenerationShift = 2 * kJobBits;

bool Workers::take_beside(unsigned worker) {
  uint64_t v = beside_.claim.load(std::memory_order_acquire);
  bool took = false;
  for (;;) {
    const unsigned job = unsigned(v & kJobMask), jobs = unsigned(v >> kBesideJobsShift & kJobMask);
    if (job >= jobs) return took;
    if (!beside_.claim.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel, std::memory_order_acquire)) continue;
    beside_.task.load(std::memory_order_relaxed)(beside_.context.load(std::memory_order_relaxed), job, worker);
    beside_.finished.fetch_add(1, std::memory_order_release);
    took = true;
    v = beside_.claim.load(std::memory_order_acquire);
  }
}

// The previous task beside the queue is done (its jobs all finished, which
// the workers count after their last read of it), so its fields may change.
void Workers::run_beside(unsigned jobs, Task task, void *context) {
  if (jobs == 0) return;
  if (count() == 1 || jobs == 1) {
    for (unsigned j = 0; j < jobs; ++j) task(context, j, 0);
    return;
  }
  const uint64_t generation = ++beside_generation_ & 0xFFFF;
  beside_.task.store(task, std::memory_order_relaxed);
  beside_.context.store(context, std::memory_order_relaxed);
  beside_.finished.store(0, std::memory_order_relaxed);
  beside_.claim.store(generation << kBesideGenerationShift | uint64_t(jobs) << kBesideJobsShift,
                      std::memory_order_release);
  take_beside(0);
  // The last jobs run on workers: spin briefly, then let them have the processor.
  for (int i = 1; beside_.finished.load(std::memory_order_acquire) != jobs; ++i) {
    spin_pause();
    if (i % kRoundsPerClockRead == 0) std::this_thread::yield();
  }
}

void Workers::run(unsigned jobs, Task task, void *context, unsigned threads) {
  if (jobs == 0) return;
  const unsigned participants = std::min({threads, jobs, count()});
  if (participants <= 1 && idle()) {
    for (unsigned j = 0; j < jobs; ++j) task(context, j, 0);
    return;
  }
  wait(enqueue(jobs, task, context, participants, nullptr));
}

}  // namespace mg::d3d9
