// The IP-to-ASN name servers of the hop information tests: a TxtResolver that answers from a
// table, and the options that send a HopAsCache's queries to it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "hopinfo/hop_as_cache.h"
#include "platform/txt_resolver.h"

namespace korvelin::testing {

// Answers from a table, recording the questions; names not in it have no record. Answers at once,
// on the asking thread, or, while held, when released.
class TableTxtResolver : public TxtResolver {
 public:
  explicit TableTxtResolver(std::map<std::string, std::vector<std::string>> table,
                            bool held = false)
      : table_(std::move(table)), held_(held) {}
  void QueryTxt(const std::string& name, int, Done done) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      asked_.push_back(name);
      if (held_) {
        waiting_.emplace_back(name, std::move(done));
        return;
      }
    }
    Answer(name, done);
  }
  // Answers the held queries, and from then on every query at once.
  void Release() {
    std::vector<std::pair<std::string, Done>> waiting;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_ = false;
      waiting.swap(waiting_);
    }
    for (auto& [name, done] : waiting) Answer(name, done);
  }
  std::vector<std::string> asked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }

 private:
  void Answer(const std::string& name, const Done& done) {
    auto it = table_.find(name);
    if (it == table_.end()) {
      done(TxtStatus::kNoRecord, {});
    } else {
      done(TxtStatus::kFound, it->second);
    }
  }
  const std::map<std::string, std::vector<std::string>> table_;
  std::mutex mutex_;
  bool held_;
  std::vector<std::pair<std::string, Done>> waiting_;
  std::vector<std::string> asked_;
};

inline HopAsOptions DnsOptions(std::shared_ptr<TxtResolver> resolver, bool own_zones) {
  HopAsOptions options;
  options.dns = true;
  options.origin_zone = own_zones ? "origin.asn.test" : "origin.asn.cymru.com";
  options.origin6_zone = own_zones ? "origin6.asn.test" : "origin6.asn.cymru.com";
  options.names_zone = own_zones ? "asn.test" : "asn.cymru.com";
  options.own_zones = own_zones;
  options.resolver = std::move(resolver);
  return options;
}

}  // namespace korvelin::testing
