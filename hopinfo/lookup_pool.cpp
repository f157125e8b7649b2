#include "hopinfo/lookup_pool.h"

#include <algorithm>
#include <system_error>

namespace korvelin {
namespace {

void Drop(LookupPool::Job& job) {
  if (job.dropped) job.dropped();
}

}  // namespace

LookupPool::LookupPool(int threads, std::chrono::microseconds stalled_after)
    : max_threads_(std::clamp(threads, 1, kMaxThreads)), stalled_after_(stalled_after) {}

LookupPool::~LookupPool() { Shutdown(); }

LookupPool& LookupPool::Shared() {
  static LookupPool pool;
  return pool;
}

bool LookupPool::Post(Job job) {
  std::vector<Job> to_drop;
  bool accepted = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stopping_) {
      if (queue_.size() >= kMaxQueued) {
        to_drop.push_back(std::move(queue_.front().job));
        queue_.pop_front();
        ++dropped_;
      }
      const Clock::time_point now = Clock::now();
      queue_.push_back({std::move(job), now});
      accepted = true;
      if (idle_ > 0 || starting_ > 0) {
        // A thread on its way takes the job too.
        wake_.notify_one();
      } else if (threads_.empty() || Stalled(now)) {
        if (!StartThread() && threads_.empty()) {
          // Out of threads: the running ones take the job; with none, nobody would.
          to_drop.push_back(std::move(queue_.back().job));
          queue_.pop_back();
          ++dropped_;
          accepted = false;
        }
      }
      // Otherwise a busy thread takes it when it is done, or the pool stalls and a thread starts.
    } else {
      to_drop.push_back(std::move(job));
      ++dropped_;
    }
  }
  for (Job& dropped : to_drop) Drop(dropped);
  return accepted;
}

bool LookupPool::Stalled(Clock::time_point now) const {
  if (queue_.empty() || idle_ > 0 || starting_ > 0) return false;
  return now - queue_.front().since >= stalled_after_ ||
         (running_ > 0 && now - last_take_ >= stalled_after_);
}

bool LookupPool::StartIfStalled() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return false;
  if (Stalled(Clock::now())) StartThread();
  return !queue_.empty() && idle_ == 0 && static_cast<int>(threads_.size()) < max_threads_;
}

bool LookupPool::StartThread() {
  if (static_cast<int>(threads_.size()) >= max_threads_) return false;
  try {
    threads_.emplace_back([this] { Work(); });
  } catch (const std::system_error&) {
    return false;
  }
  ++starting_;
  return true;
}

void LookupPool::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  --starting_;
  for (;;) {
    ++idle_;
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;
    const Clock::time_point now = Clock::now();
    const bool job_waited = now - queue_.front().since >= stalled_after_;
    Job job = std::move(queue_.front().job);
    queue_.pop_front();
    // The jobs are slow for the threads there are: one more, started from here so that the
    // poster never waits for it (up to the limit).
    if (!queue_.empty() && idle_ == 0 && starting_ == 0 && (job_waited || Stalled(now))) {
      StartThread();
    }
    last_take_ = now;
    const bool late = now > job.deadline;
    if (late) {
      ++dropped_;
    } else {
      ++running_;
    }
    lock.unlock();
    if (late) {
      Drop(job);
    } else {
      job.run();
    }
    // The job's captures go before the pool's lock is taken again.
    job = Job();
    lock.lock();
    if (!late) --running_;
    if (stopping_) ended_.notify_all();
  }
}

void LookupPool::Prestart() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!stopping_ && threads_.empty()) StartThread();
}

bool LookupPool::Shutdown(int timeout_ms) {
  std::deque<Queued> queued;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queued.swap(queue_);
    dropped_ += queued.size();
    wake_.notify_all();
  }
  for (Queued& waiting : queued) Drop(waiting.job);
  std::vector<std::thread> threads;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto ended = [&] { return running_ == 0; };
    if (timeout_ms < 0) {
      ended_.wait(lock, ended);
    } else if (!ended_.wait_for(lock, std::chrono::milliseconds(timeout_ms), ended)) {
      return false;
    }
    // With no job running, every thread is on its way out (a dropped job's `dropped` at most).
    threads.swap(threads_);
  }
  for (std::thread& thread : threads) thread.join();
  return true;
}

int LookupPool::threads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(threads_.size());
}

int LookupPool::running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

size_t LookupPool::queued() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

uint64_t LookupPool::dropped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

}  // namespace korvelin
