// Who holds a hop's address and where it stands: its AS number, the AS's name, the routed
// prefix, the country and the city. Two sources, either or both:
//   - DNS TXT queries in the IP-to-ASN format (hopinfo/as_txt.h): one per address to the origin
//     zone and, once it answered, one per AS number to the names zone, all in flight at once on
//     the resolver's thread (platform/system_txt_resolver.h), none holding a look-up thread;
//     cached for the life of the cache. Addresses the public services must not learn of
//     (IsPublicAddress) are asked only of zones the user set;
//   - a local MaxMind-format database (country, city, and AS number and organisation where the
//     DNS gives none), read at once when the address is requested (a lookup in the mapped file
//     takes microseconds).
//
// Bounds: at most kMaxAddresses addresses and kMaxAsNames are kept; when full, the entry
// requested longest ago goes first (an address still being looked up stays). The resolver keeps
// a bounded number of queries and ends the oldest unanswered beyond it; that address then counts
// as looked up without an answer. Memory per cached address: about 295 bytes with its origin and
// a 30-character AS name (bench/hop_info_bench).
//
// Threading: Request and Info from any thread; they never wait for a query. A query's answer
// holds its own share of the cache's state, so the cache may be destroyed while queries run
// (their answers then go into the orphaned state only, and ask nothing more).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hopinfo/geoip_database.h"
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
  // Per query and name server, rounded up to whole seconds as the reverse look-ups' wait is.
  int timeout_ms = 1000;
  // Both may be null: no database; the process's SystemTxtResolver.
  std::shared_ptr<const GeoIpDatabase> geoip;
  std::shared_ptr<TxtResolver> resolver;
};

class HopAsCache {
 public:
  static constexpr size_t kMaxAddresses = 4096;
  static constexpr size_t kMaxAsNames = 4096;

  explicit HopAsCache(HopAsOptions options);
  // Queries still running end into the orphaned state and start no names query.
  ~HopAsCache();
  HopAsCache(const HopAsCache&) = delete;
  HopAsCache& operator=(const HopAsCache&) = delete;

  // Reads the database for `address` and, when DNS look-ups are on and allowed for it, starts
  // its origin query; nothing when it was requested before and is still kept.
  void Request(const IpAddress& address);

  // What is known of `address` so far; false when nothing is (yet).
  bool Info(const IpAddress& address, HopAsInfo* info) const;

  // Waits up to `timeout_ms` for every address's queries to end; true when none is pending.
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
    // Set at construction.
    std::shared_ptr<TxtResolver> resolver;
    std::string names_zone;
    int wait_ms = 0;
    mutable std::mutex mutex;
    std::condition_variable done;
    std::map<IpAddress, AddressEntry, AddressLess> addresses;  // under mutex
    std::list<IpAddress> address_order;                        // oldest request first
    std::map<uint32_t, NameEntry> names;
    std::list<uint32_t> name_order;
    int pending = 0;     // addresses whose queries have not ended
    bool closed = false;  // the cache is gone
  };

  static void OriginAnswered(const std::shared_ptr<Shared>& shared, const IpAddress& address,
                             TxtStatus status, const std::vector<std::string>& records);
  static void NameAnswered(const std::shared_ptr<Shared>& shared, uint32_t as_number,
                           TxtStatus status, const std::vector<std::string>& records);
  static void Finish(Shared* shared);

  HopAsOptions options_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace korvelin
