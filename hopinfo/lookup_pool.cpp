#include "hopinfo/lookup_pool.h"

#include <algorithm>
#include <system_error>

namespace korvelin {
namespace {

void Drop(LookupPool::Job& job) {
  if (job.dropped) job.dropped();
}

}  // namespace

LookupPool::LookupPool(int threads) : max_threads_(std::clamp(threads, 1, kMaxThreads)) {}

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
        to_drop.push_back(std::move(queue_.front()));
        queue_.pop_front();
        ++dropped_;
      }
      queue_.push_back(std::move(job));
      accepted = true;
      // A thread on its way takes the job too; more follow as the jobs keep them busy (Work).
      if (idle_ == 0 && starting_ == 0) {
        if (!StartThread() && threads_.empty()) {
          // Out of threads: the running ones take the job; with none, nobody would.
          to_drop.push_back(std::move(queue_.back()));
          queue_.pop_back();
          ++dropped_;
          accepted = false;
        }
      } else {
        wake_.notify_one();
      }
    } else {
      to_drop.push_back(std::move(job));
      ++dropped_;
    }
  }
  for (Job& dropped : to_drop) Drop(dropped);
  return accepted;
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
    Job job = std::move(queue_.front());
    queue_.pop_front();
    // Jobs still wait and nobody is free to take them: one more thread, started from here, so
    // that the poster never waits for it. Quick jobs thus keep few threads; slow ones soon have
    // as many as they need, up to the limit.
    if (!queue_.empty() && idle_ == 0 && starting_ == 0) StartThread();
    const bool late = std::chrono::steady_clock::now() > job.deadline;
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
  std::deque<Job> queued;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queued.swap(queue_);
    dropped_ += queued.size();
    wake_.notify_all();
  }
  for (Job& job : queued) Drop(job);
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
