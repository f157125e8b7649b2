// Who holds a hop's address and where it stands: its AS number, the AS's name, the routed
// prefix, the country and the city. Two sources, either or both:
//   - DNS TXT queries in the IP-to-ASN format (hopinfo/as_txt.h), one per address to the origin
//     zone and one per AS number to the names zone, run as jobs on a bounded pool and cached
//     for the life of the cache; addresses the public services must not learn of
//     (IsPublicAddress) are asked only of zones the user set;
//   - a local MaxMind-format database (country, city, and AS number and organisation where the
//     DNS gives none), read at once when the address is requested (a lookup in the mapped file
//     takes microseconds).
//
// Bounds: at most kMaxAddresses addresses and kMaxAsNames AS names are kept; when full, the
// entry requested longest ago goes first (an address still being looked up stays). A job that
// waited in the pool's queue longer than the time-out is dropped unasked (LookupPool), and the
// address then counts as looked up without an answer. Memory per cached
// address: about 310 bytes with its origin and a 30-character AS name (bench/hop_info_bench).
//
// Threading: Request and Info from any thread; they never wait for a query. A job holds its own
// share of the cache's state, so the cache may be destroyed while jobs still run (they then write
// into the orphaned state only).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "hopinfo/geoip_database.h"
#include "hopinfo/lookup_pool.h"
#include "platform/ip_address.h"
#include "platform/txt_resolver.h"

namespace korvelin {

struct HopAsInfo {
  uint32_t as_number = 0;  // 0: unknown
  std::string as_name;     // printable ASCII from DNS, or the database's UTF-8 organisation
  std::string prefix;      // the routed prefix ("10.77.0.0/16"); DNS only
  std::string country;     // ISO 3166-1 alpha-2; the database's, else the DNS registration's
  std::string city;        // the database's, UTF-8
  bool empty() const { return as_number == 0 && country.empty() && city.empty(); }
};

struct HopAsOptions {
  bool dns = false;  // the TXT queries at all
  std::string origin_zone;
  std::string origin6_zone;
  std::string names_zone;
  // The zones are the user's own: every address is asked, private ones too.
  bool own_zones = false;
  int timeout_ms = 1000;  // per query, and the longest a job may wait in the queue
  // Both may be null: no database; the system resolver.
  std::shared_ptr<const GeoIpDatabase> geoip;
  std::shared_ptr<TxtResolver> resolver;
  // The pool the queries run on (borrowed; must outlive the cache's use). Null: the process's
  // LookupPool::Shared().
  LookupPool* pool = nullptr;
};

class HopAsCache {
 public:
  static constexpr size_t kMaxAddresses = 4096;
  static constexpr size_t kMaxAsNames = 4096;

  explicit HopAsCache(HopAsOptions options);

  // Reads the database for `address` and, when DNS look-ups are on and allowed for it, queues
  // its queries; nothing when it was requested before and is still kept.
  void Request(const IpAddress& address);

  // What is known of `address` so far; false when nothing is (yet).
  bool Info(const IpAddress& address, HopAsInfo* info) const;

  // Waits up to `timeout_ms` for every queued query to end; true when none is pending.
  bool WaitPending(int timeout_ms);

  // Entries kept now (tests and benchmarks).
  size_t address_count() const;

  // Whether any source is on: a database is set or DNS look-ups are on.
  bool enabled() const { return options_.dns || options_.geoip != nullptr; }

 private:
  struct AddressEntry {
    bool pending = false;
    uint32_t as_number = 0;  // from DNS
    std::string prefix;
    std::string dns_country;
    GeoIpRecord geo;
  };
  struct NameEntry {
    bool pending = true;
    std::string name;
    std::string country;
  };
  struct AddressLess {
    bool operator()(const IpAddress& a, const IpAddress& b) const;
  };
  struct Shared {
    mutable std::mutex mutex;
    std::condition_variable done;
    std::map<IpAddress, AddressEntry, AddressLess> addresses;  // under mutex
    std::list<IpAddress> address_order;                        // oldest request first
    std::map<uint32_t, NameEntry> names;
    std::list<uint32_t> name_order;
    int pending = 0;
  };

  static void RunQueries(const std::shared_ptr<Shared>& shared, const HopAsOptions& options,
                         const IpAddress& address);
  static void Dropped(const std::shared_ptr<Shared>& shared, const IpAddress& address);
  static void Finish(Shared* shared);

  HopAsOptions options_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace korvelin
