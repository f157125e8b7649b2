// Reverse look-ups of the hop addresses a monitor meets: each address is looked up once, on the
// shared look-up pool (hopinfo/lookup_pool.h), while probing goes on; the answers are kept in a
// bounded cache.
//
// Bounds, whatever the network sends: at most LookupPool::kMaxThreads look-ups run at once in the
// process; a look-up that waited in the pool's queue longer than `max_wait_ms` (the name
// time-out) is dropped, and its address may be asked again later; the cache holds at most
// kMaxEntries addresses, the least recently used dropped first. An entry is an address, its state
// and its name (at most 1025 bytes, NI_MAXHOST) with the list and index nodes: at most about
// 1.2 kB, so a full cache stays below 1.3 MB.
//
// Threading: Request and Name from any thread; they never wait for a look-up. A look-up holds its
// own share of the cache's state, so the cache may be destroyed while look-ups run (they then
// write into the orphaned state only); its look-ups still queued are dropped at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "hopinfo/lookup_pool.h"
#include "platform/resolver.h"

namespace korvelin {

class HopNameCache {
 public:
  static constexpr size_t kMaxEntries = 1024;
  static constexpr int kDefaultMaxWaitMs = 2000;

  // `resolver` is shared with the look-ups; null means DefaultResolver(). `pool` (borrowed, must
  // outlive the look-ups) null means LookupPool::Shared().
  explicit HopNameCache(std::shared_ptr<Resolver> resolver = nullptr,
                        int max_wait_ms = kDefaultMaxWaitMs, LookupPool* pool = nullptr);
  // Drops this cache's queued look-ups; running ones finish into the orphaned state.
  ~HopNameCache();
  HopNameCache(const HopNameCache&) = delete;
  HopNameCache& operator=(const HopNameCache&) = delete;

  // Starts the look-up of `address` (IPv4 or IPv6) unless it is known or pending; either way the
  // address becomes the most recently used.
  void Request(const IpAddress& address);

  // The name found for `address` (UTF-8); false while its look-up is pending, when it found no
  // name, or when it was never requested (or dropped since).
  bool Name(const IpAddress& address, std::string* name) const;

  // What became of the look-up of `address`: pending (queued or running), found (`name` set),
  // none (it found no name), or unknown (never requested, or dropped or evicted since).
  enum class Outcome { kUnknown, kPending, kFound, kNone };
  Outcome Find(const IpAddress& address, std::string* name) const;

  // Look-ups that gave no name: the address has none, the name server failed, or the look-up
  // waited in the pool's queue too long and was dropped.
  uint64_t failures() const;

  // Waits up to `timeout_ms` for every started look-up to end or be dropped; true when none is
  // pending. Meanwhile look-ups queued behind slow ones get pool threads (StartIfStalled): a
  // caller that asked for a burst of them and waits here has them run side by side.
  bool WaitPending(int timeout_ms);

  // Addresses held.
  size_t size() const;

 private:
  enum class State { kPending, kFound, kNone };
  struct Entry {
    IpAddress address;
    State state = State::kPending;
    std::string name;
  };
  // Orders addresses by family, bytes and scope.
  struct AddressLess {
    bool operator()(const IpAddress& a, const IpAddress& b) const;
  };
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::list<Entry> entries;  // under mutex: most recently used first
    std::map<IpAddress, std::list<Entry>::iterator, AddressLess> index;  // under mutex
    int pending = 0;                     // under mutex: queued or running look-ups
    uint64_t failures = 0;               // under mutex
    std::atomic<bool> cancelled{false};  // the cache is gone: queued look-ups do nothing
  };
  // Records the end of a look-up: `found`/`name` when it ran, dropped otherwise.
  static void Finish(Shared* shared, const IpAddress& address, bool ran, bool found,
                     std::string name);

  std::shared_ptr<Resolver> resolver_;
  int max_wait_ms_;
  LookupPool* pool_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace korvelin
