#include "hopinfo/hop_name_cache.h"

#include <chrono>
#include <system_error>
#include <thread>
#include <tuple>

namespace korvelin {
namespace {

std::atomic<int> g_active_lookups{0};

// DefaultResolver() lives for the whole process; the share owns nothing.
std::shared_ptr<Resolver> DefaultResolverShare() {
  return std::shared_ptr<Resolver>(&DefaultResolver(), [](Resolver*) {});
}

}  // namespace

HopNameCache::HopNameCache(std::shared_ptr<Resolver> resolver)
    : resolver_(resolver ? std::move(resolver) : DefaultResolverShare()) {}

bool HopNameCache::AddressLess::operator()(const IpAddress& a, const IpAddress& b) const {
  return std::tie(a.family, a.bytes, a.scope_id) < std::tie(b.family, b.bytes, b.scope_id);
}

void HopNameCache::Request(const IpAddress& address) {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (!shared_->entries.emplace(address, Entry()).second) return;
    ++shared_->pending;
  }
  std::shared_ptr<Shared> shared = shared_;
  std::shared_ptr<Resolver> resolver = resolver_;
  auto finish = [shared, address](bool found, std::string name) {
    std::lock_guard<std::mutex> lock(shared->mutex);
    Entry& entry = shared->entries[address];
    entry.state = found ? State::kFound : State::kNone;
    entry.name = std::move(name);
    --shared->pending;
    shared->done.notify_all();
  };
  ++g_active_lookups;
  try {
    std::thread([finish, resolver, address] {
      std::string name;
      const bool found = address.IsV6()
                             ? resolver->ReverseLookupV6(address, &name)
                             : resolver->ReverseLookupV4(address.V4NetworkOrder(), &name);
      finish(found, std::move(name));
      --g_active_lookups;
    }).detach();
  } catch (const std::system_error&) {
    --g_active_lookups;
    finish(false, std::string());
  }
}

bool HopNameCache::Name(const IpAddress& address, std::string* name) const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  auto it = shared_->entries.find(address);
  if (it == shared_->entries.end() || it->second.state != State::kFound) return false;
  *name = it->second.name;
  return true;
}

bool HopNameCache::WaitPending(int timeout_ms) {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  return shared_->done.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                [&] { return shared_->pending == 0; });
}

int HopNameCache::ActiveLookups() { return g_active_lookups.load(); }

}  // namespace korvelin
