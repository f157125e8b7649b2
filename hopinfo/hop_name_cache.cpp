#include "hopinfo/hop_name_cache.h"

#include <algorithm>
#include <chrono>
#include <tuple>

namespace korvelin {
namespace {

// DefaultResolver() lives for the whole process; the share owns nothing.
std::shared_ptr<Resolver> DefaultResolverShare() {
  return std::shared_ptr<Resolver>(&DefaultResolver(), [](Resolver*) {});
}

}  // namespace

HopNameCache::HopNameCache(std::shared_ptr<Resolver> resolver, int max_wait_ms, LookupPool* pool)
    : resolver_(resolver ? std::move(resolver) : DefaultResolverShare()),
      max_wait_ms_(std::max(max_wait_ms, 1)),
      pool_(pool != nullptr ? pool : &LookupPool::Shared()) {}

HopNameCache::~HopNameCache() { shared_->cancelled = true; }

bool HopNameCache::AddressLess::operator()(const IpAddress& a, const IpAddress& b) const {
  return std::tie(a.family, a.bytes, a.scope_id) < std::tie(b.family, b.bytes, b.scope_id);
}

void HopNameCache::Request(const IpAddress& address) {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    auto it = shared_->index.find(address);
    if (it != shared_->index.end()) {
      shared_->entries.splice(shared_->entries.begin(), shared_->entries, it->second);
      return;
    }
    if (shared_->entries.size() >= kMaxEntries) {
      shared_->index.erase(shared_->entries.back().address);
      shared_->entries.pop_back();
    }
    shared_->entries.push_front(Entry{address, State::kPending, std::string()});
    shared_->index.emplace(address, shared_->entries.begin());
    ++shared_->pending;
  }
  std::shared_ptr<Shared> shared = shared_;
  std::shared_ptr<Resolver> resolver = resolver_;
  LookupPool::Job job;
  job.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_wait_ms_);
  job.run = [shared, resolver, address] {
    if (shared->cancelled) {
      Finish(shared.get(), address, false, false, std::string());
      return;
    }
    std::string name;
    const bool found = address.IsV6() ? resolver->ReverseLookupV6(address, &name)
                                      : resolver->ReverseLookupV4(address.V4NetworkOrder(), &name);
    Finish(shared.get(), address, true, found, std::move(name));
  };
  job.dropped = [shared, address] { Finish(shared.get(), address, false, false, std::string()); };
  pool_->Post(std::move(job));
}

void HopNameCache::Finish(Shared* shared, const IpAddress& address, bool ran, bool found,
                          std::string name) {
  std::lock_guard<std::mutex> lock(shared->mutex);
  if (!ran || !found) ++shared->failures;
  auto it = shared->index.find(address);
  if (it != shared->index.end() && it->second->state == State::kPending) {
    if (ran) {
      it->second->state = found ? State::kFound : State::kNone;
      it->second->name = std::move(name);
      it->second->name.shrink_to_fit();  // the stated bound, whatever the resolver allocated
    } else {
      // Dropped unasked: forgotten, so a later Request asks again.
      shared->entries.erase(it->second);
      shared->index.erase(it);
    }
  }
  --shared->pending;
  shared->done.notify_all();
}

uint64_t HopNameCache::failures() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->failures;
}

bool HopNameCache::Name(const IpAddress& address, std::string* name) const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  auto it = shared_->index.find(address);
  if (it == shared_->index.end() || it->second->state != State::kFound) return false;
  *name = it->second->name;
  return true;
}

HopNameCache::Outcome HopNameCache::Find(const IpAddress& address, std::string* name) const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  auto it = shared_->index.find(address);
  if (it == shared_->index.end()) return Outcome::kUnknown;
  switch (it->second->state) {
    case State::kPending:
      return Outcome::kPending;
    case State::kFound:
      *name = it->second->name;
      return Outcome::kFound;
    case State::kNone:
      break;
  }
  return Outcome::kNone;
}

bool HopNameCache::WaitPending(int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  const auto done = [&] { return shared_->pending == 0; };
  std::unique_lock<std::mutex> lock(shared_->mutex);
  while (!done()) {
    // Nobody may post while this caller waits: look-ups queued behind slow ones get a thread
    // from here (the pool has no clock of its own).
    lock.unlock();
    const bool queued = pool_->StartIfStalled();
    lock.lock();
    // Not in a tight loop however short the pool's stall time.
    const auto step =
        std::max<std::chrono::microseconds>(pool_->stalled_after(), std::chrono::microseconds(100));
    const Clock::time_point until = queued ? std::min(deadline, Clock::now() + step) : deadline;
    if (shared_->done.wait_until(lock, until, done)) return true;
    if (Clock::now() >= deadline) return false;
  }
  return true;
}

size_t HopNameCache::size() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->entries.size();
}

}  // namespace korvelin
