// Reverse look-ups of the hop addresses a monitor meets: each address is looked up once, on a
// detached thread of its own, while probing goes on; the answers are kept for the run.
//
// Threading: Request and Name from any thread; they never wait for a look-up. A look-up thread
// holds its own share of the cache's state, so the cache may be destroyed while look-ups are
// still running (they then write into the orphaned state only).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/resolver.h"

namespace korvelin {

class HopNameCache {
 public:
  // `resolver` is shared with the look-up threads; null means DefaultResolver().
  explicit HopNameCache(std::shared_ptr<Resolver> resolver = nullptr);

  // Starts the look-up of `address` (IPv4 or IPv6) unless one was started before.
  void Request(const IpAddress& address);

  // The name found for `address` (UTF-8); false while its look-up is pending, when it found no
  // name, or when it was never requested.
  bool Name(const IpAddress& address, std::string* name) const;

  // Waits up to `timeout_ms` for every started look-up to end; true when none is pending.
  bool WaitPending(int timeout_ms);

  // Look-up threads of every cache in the process that have not ended yet. A process that ends
  // while this is not 0 must not tear down its objects.
  static int ActiveLookups();

 private:
  enum class State { kPending, kFound, kNone };
  struct Entry {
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
    std::map<IpAddress, Entry, AddressLess> entries;  // under mutex
    int pending = 0;                                  // under mutex
  };

  std::shared_ptr<Resolver> resolver_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace korvelin
