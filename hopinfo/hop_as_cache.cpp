#include "hopinfo/hop_as_cache.h"

#include <algorithm>
#include <chrono>
#include <tuple>
#include <utility>
#include <vector>

#include "hopinfo/as_txt.h"
#include "platform/system_txt_resolver.h"

namespace korvelin {
namespace {

// One resolver thread for the process, however many caches there are.
std::shared_ptr<TxtResolver> SystemTxtResolverShare() {
  static const std::shared_ptr<TxtResolver> resolver = std::make_shared<SystemTxtResolver>();
  return resolver;
}

// The reverse look-ups' wait per name server, which the C library counts in whole seconds.
int WaitPerServerMs(int timeout_ms) { return std::max(1, (timeout_ms + 999) / 1000) * 1000; }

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
  if (!ValidDnsZone(options_.origin_zone) && !ValidDnsZone(options_.origin6_zone)) {
    options_.dns = false;
  }
  shared_->resolver = options_.resolver;
  shared_->names_zone = options_.names_zone;
  shared_->wait_ms = WaitPerServerMs(options_.timeout_ms);
}

HopAsCache::~HopAsCache() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->closed = true;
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
  const std::string query =
      ask_dns ? AsnOriginQueryName(address, options_.origin_zone, options_.origin6_zone)
              : std::string();
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    Shared& s = *shared_;
    if (s.addresses.count(address) != 0) return;
    if (!MakeRoom(&s.addresses, &s.address_order, kMaxAddresses)) return;
    AddressEntry entry;
    entry.geo = std::move(geo);
    entry.pending = !query.empty();
    s.address_order.push_back(address);
    s.addresses.emplace(address, std::move(entry));
    if (query.empty()) return;
    ++s.pending;
  }
  // Outside the lock: the answer may come before QueryTxt returns.
  std::shared_ptr<Shared> shared = shared_;
  shared_->resolver->QueryTxt(
      query, shared_->wait_ms,
      [shared, address](TxtStatus status, std::vector<std::string> records) {
        OriginAnswered(shared, address, status, records);
      });
}

void HopAsCache::Finish(Shared* shared) {
  --shared->pending;
  shared->done.notify_all();
}

void HopAsCache::OriginAnswered(const std::shared_ptr<Shared>& shared, const IpAddress& address,
                                TxtStatus status, const std::vector<std::string>& records) {
  AsOrigin origin;
  const bool found = status == TxtStatus::kFound && ParseAsOriginAnswer(records, &origin);
  uint32_t as_number = 0;
  std::string names_query;
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    Shared& s = *shared;
    auto it = s.addresses.find(address);
    if (it != s.addresses.end()) {
      if (found) {
        it->second.as_number = origin.as_numbers.front();
        it->second.prefix = origin.prefix;
        it->second.dns_country = origin.country;
      }
      it->second.pending = false;
    }
    if (found && !s.closed) {
      as_number = origin.as_numbers.front();
      if (s.names.count(as_number) == 0) names_query = AsnNamesQueryName(as_number, s.names_zone);
      if (!names_query.empty() && MakeRoom(&s.names, &s.name_order, kMaxAsNames)) {
        s.name_order.push_back(as_number);
        s.names.emplace(as_number, NameEntry());
      } else {
        names_query.clear();
      }
    }
    if (names_query.empty()) {
      Finish(&s);
      return;
    }
  }
  shared->resolver->QueryTxt(
      names_query, shared->wait_ms,
      [shared, as_number](TxtStatus name_status, std::vector<std::string> name_records) {
        NameAnswered(shared, as_number, name_status, name_records);
      });
}

void HopAsCache::NameAnswered(const std::shared_ptr<Shared>& shared, uint32_t as_number,
                              TxtStatus status, const std::vector<std::string>& records) {
  AsName name;
  bool named = false;
  if (status == TxtStatus::kFound) {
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
