// A small fixed pool of threads for look-ups that may block for long and cannot be interrupted
// (the reverse names): whatever the network sends, a pool runs at most its
// thread count of them at once and queues at most kMaxQueued more, so a path whose routers answer
// from a new address every probe costs no more threads, descriptors or memory than a quiet one.
//
// A job runs once on a pool thread, or is dropped: when it waited in the queue past its deadline
// (the caller's look-up time-out: an answer that late is of no use), when the queue is full and it
// is the oldest queued job, or at Shutdown. A dropped job's `dropped` runs instead of `run`, on
// the thread that drops it (a pool thread, Post's caller or Shutdown's caller), without any lock
// of the pool held.
//
// Threads start on demand, at most `threads` (capped at kMaxThreads), and stay until Shutdown.
// The first Post (or Prestart) starts one. After that a thread starts only while the pool is
// stalled: jobs wait, no thread is free or on its way, and either the oldest waiting job has
// waited `stalled_after` or no thread has taken a job for that long (every thread is held by a
// slow one). A Post that finds the pool stalled starts one, and so does a thread that finds it
// stalled as it takes a job, so slow jobs soon have as many threads as they need. Quick jobs that
// come in a burst (names from a hosts file or a local cache, tens of microseconds each) are taken
// one after another by the threads there are: a thread started for each would cost more than the
// jobs. Nothing in the pool watches the clock, so a caller that waits for queued jobs while
// nobody posts calls StartIfStalled now and then (HopNameCache::WaitPending does).
//
// Threading: every member from any thread. Jobs must not call Shutdown or the destructor.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace korvelin {

class LookupPool {
 public:
  static constexpr int kMaxThreads = 8;
  static constexpr size_t kMaxQueued = 256;
  // Longer than tens of quick jobs take one after another, short beside a name server's answer.
  static constexpr std::chrono::microseconds kStalledAfter{1000};

  struct Job {
    std::function<void()> run;
    std::function<void()> dropped;  // may be empty
    // A job not started by then is dropped.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  };

  explicit LookupPool(int threads = kMaxThreads,
                      std::chrono::microseconds stalled_after = kStalledAfter);
  // Shutdown.
  ~LookupPool();
  LookupPool(const LookupPool&) = delete;
  LookupPool& operator=(const LookupPool&) = delete;

  // Queues `job` (dropping the oldest queued one when kMaxQueued are waiting) and starts a thread
  // when none runs yet, or when the pool is stalled and fewer than the limit run. After Shutdown,
  // or when no thread can be started and none runs, the job is dropped at once and Post returns
  // false.
  bool Post(Job job);

  // Starts a thread when the pool is stalled and fewer than the limit run. True while jobs wait
  // and no thread is free but one more could start: a caller waiting for them calls again within
  // stalled_after().
  bool StartIfStalled();
  std::chrono::microseconds stalled_after() const { return stalled_after_; }

  // Starts a thread now unless one runs or is on its way, so that the first job finds one
  // waiting: on a busy machine a new thread can take milliseconds to run at all.
  void Prestart();

  // Drops every queued job, waits up to `timeout_ms` (-1: as long as it takes) for the running
  // ones to end and joins the threads; true then. False when a job still ran at the time-out: the
  // threads are left as they are, and the pool must outlive them (a process ends with _exit, see
  // trace/lookup_end.h); a later call waits again. Posts after it are dropped. Safe to call more
  // than once.
  bool Shutdown(int timeout_ms = -1);

  int threads() const;       // threads started and not joined
  int running() const;       // jobs running now
  size_t queued() const;     // jobs waiting
  uint64_t dropped() const;  // jobs dropped so far, for any reason

  // The process's pool of kMaxThreads, made on first use and shut down when the process ends
  // normally (or earlier by Shutdown, as korvelin-trace does before it returns).
  static LookupPool& Shared();

 private:
  using Clock = std::chrono::steady_clock;
  struct Queued {
    Job job;
    Clock::time_point since;  // when it was posted
  };

  void Work();
  // Starts a thread unless the limit is reached or none can be started; under mutex_.
  bool StartThread();
  // Jobs wait with no thread free or on its way, and the oldest has waited stalled_after_ or no
  // thread has taken one for that long; under mutex_.
  bool Stalled(Clock::time_point now) const;

  const int max_threads_;
  const std::chrono::microseconds stalled_after_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable ended_;     // a job ended while stopping_
  std::deque<Queued> queue_;          // under mutex_
  std::vector<std::thread> threads_;  // under mutex_
  Clock::time_point last_take_;       // under mutex_: when a thread last took a job

  int idle_ = 0;                      // under mutex_: threads waiting for a job
  int starting_ = 0;                  // under mutex_: threads started, not yet waiting
  int running_ = 0;                   // under mutex_
  uint64_t dropped_ = 0;              // under mutex_
  bool stopping_ = false;             // under mutex_
};

}  // namespace korvelin
