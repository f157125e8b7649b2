#include "hopinfo/hop_as_cache.h"

#include <chrono>
#include <tuple>
#include <vector>

#include "hopinfo/as_txt.h"

namespace korvelin {
namespace {

std::shared_ptr<TxtResolver> SystemTxtResolverShare() {
  static const std::shared_ptr<TxtResolver> resolver = std::make_shared<SystemTxtResolver>();
  return resolver;
}

// Whether `entries` has room for one more below `limit`; when full, the entry requested longest
// ago whose queries have ended goes first. False when every entry is still being looked up.
template <typename Map, typename Key>
bool MakeRoom(Map* entries, std::list<Key>* order, size_t limit) {
  if (entries->size() < limit) return true;
  for (auto it = order->begin(); it != order->end(); ++it) {
    auto entry = entries->find(*it);
    if (entry != entries->end() && !entry->second.pending) {
      entries->erase(entry);
      order->erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace

bool HopAsCache::AddressLess::operator()(const IpAddress& a, const IpAddress& b) const {
  return std::tie(a.family, a.bytes, a.scope_id) < std::tie(b.family, b.bytes, b.scope_id);
}

HopAsCache::HopAsCache(HopAsOptions options) : options_(std::move(options)) {
  if (!options_.resolver) options_.resolver = SystemTxtResolverShare();
  if (options_.pool == nullptr) options_.pool = &LookupPool::Shared();
  if (!ValidDnsZone(options_.origin_zone) && !ValidDnsZone(options_.origin6_zone)) {
    options_.dns = false;
  }
}

void HopAsCache::Request(const IpAddress& address) {
  if (address.family == IpFamily::kNone || !enabled()) return;
  const bool ask_dns = options_.dns && (options_.own_zones || IsPublicAddress(address));
  GeoIpRecord geo;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (shared_->addresses.count(address) != 0) return;
  }
  if (options_.geoip) options_.geoip->Lookup(address, &geo);
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    Shared& s = *shared_;
    if (s.addresses.count(address) != 0) return;
    if (!MakeRoom(&s.addresses, &s.address_order, kMaxAddresses)) return;
    AddressEntry entry;
    entry.geo = std::move(geo);
    entry.pending = ask_dns;
    s.address_order.push_back(address);
    s.addresses.emplace(address, std::move(entry));
    if (!ask_dns) return;
    ++s.pending;
  }
  std::shared_ptr<Shared> shared = shared_;
  const HopAsOptions options = options_;
  LookupPool::Job job;
  job.run = [shared, options, address] { RunQueries(shared, options, address); };
  job.dropped = [shared, address] { Dropped(shared, address); };
  job.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.timeout_ms);
  options_.pool->Post(std::move(job));
}

void HopAsCache::Dropped(const std::shared_ptr<Shared>& shared, const IpAddress& address) {
  std::lock_guard<std::mutex> lock(shared->mutex);
  auto it = shared->addresses.find(address);
  if (it != shared->addresses.end()) it->second.pending = false;
  Finish(shared.get());
}

void HopAsCache::Finish(Shared* shared) {
  --shared->pending;
  shared->done.notify_all();
}

void HopAsCache::RunQueries(const std::shared_ptr<Shared>& shared, const HopAsOptions& options,
                            const IpAddress& address) {
  AsOrigin origin;
  bool found = false;
  const std::string query = AsnOriginQueryName(address, options.origin_zone, options.origin6_zone);
  std::vector<std::string> records;
  if (!query.empty() &&
      options.resolver->QueryTxt(query, options.timeout_ms, &records) == TxtStatus::kFound) {
    found = ParseAsOriginAnswer(records, &origin);
  }
  uint32_t as_number = 0;
  bool ask_name = false;
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    auto it = shared->addresses.find(address);
    if (it != shared->addresses.end()) {
      if (found) {
        it->second.as_number = origin.as_numbers.front();
        it->second.prefix = origin.prefix;
        it->second.dns_country = origin.country;
      }
      it->second.pending = false;
    }
    if (found) {
      as_number = origin.as_numbers.front();
      Shared& s = *shared;
      if (s.names.count(as_number) == 0 && MakeRoom(&s.names, &s.name_order, kMaxAsNames)) {
        s.name_order.push_back(as_number);
        s.names.emplace(as_number, NameEntry());
        ask_name = true;
      }
    }
    if (!ask_name) {
      Finish(shared.get());
      return;
    }
  }
  AsName name;
  bool named = false;
  const std::string names_query = AsnNamesQueryName(as_number, options.names_zone);
  records.clear();
  if (!names_query.empty() &&
      options.resolver->QueryTxt(names_query, options.timeout_ms, &records) == TxtStatus::kFound) {
    for (const std::string& record : records) {
      if (ParseAsNameTxt(record, as_number, &name)) {
        named = true;
        break;
      }
    }
  }
  std::lock_guard<std::mutex> lock(shared->mutex);
  auto it = shared->names.find(as_number);
  if (it != shared->names.end()) {
    it->second.pending = false;
    if (named) {
      it->second.name = std::move(name.name);
      it->second.country = std::move(name.country);
    }
  }
  Finish(shared.get());
}

bool HopAsCache::Info(const IpAddress& address, HopAsInfo* info) const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  auto it = shared_->addresses.find(address);
  if (it == shared_->addresses.end()) return false;
  const AddressEntry& entry = it->second;
  HopAsInfo found;
  if (entry.as_number != 0) {
    found.as_number = entry.as_number;
    found.prefix = entry.prefix;
    auto name = shared_->names.find(entry.as_number);
    if (name != shared_->names.end()) found.as_name = name->second.name;
  } else if (entry.geo.as_number != 0) {
    found.as_number = entry.geo.as_number;
    found.as_name = entry.geo.as_organisation;
  }
  found.country = !entry.geo.country.empty() ? entry.geo.country : entry.dns_country;
  found.city = entry.geo.city;
  if (found.empty()) return false;
  *info = std::move(found);
  return true;
}

bool HopAsCache::WaitPending(int timeout_ms) {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  return shared_->done.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                [&] { return shared_->pending == 0; });
}

size_t HopAsCache::address_count() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->addresses.size();
}

}  // namespace korvelin
