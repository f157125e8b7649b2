// A probe socket that answers from a script on a virtual clock, for the monitor's tests: each
// sent probe is answered (or not) as the script says for its round and TTL, after the scripted
// delay; Receive moves the clock to the next answer or to the deadline. Tests only.
#pragma once

#include <arpa/inet.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "platform/cancel.h"
#include "probe/icmp_status.h"
#include "probe/probe_socket.h"

namespace korvelin::testing {

struct ScriptedProbeAnswer {
  IpAddress from;
  uint32_t status = IP_SUCCESS;
  int64_t delay_us = 0;
  UnreachableAnswer unreachable{};
};

class ScriptedProbeSocket : public ProbeSocket {
 public:
  // `round` counts from 0: the probes of TTL 1 mark the start of each round (a monitor's rounds);
  // with `rounds_by_ttl` it counts each TTL's own probes (a trace that sends a hop's probes
  // back to back).
  using Script = std::function<std::optional<ScriptedProbeAnswer>(int round, int ttl)>;

  explicit ScriptedProbeSocket(Script script) : script_(std::move(script)) {}

  using ProbeSocket::Open;
  using ProbeSocket::Send;

  bool Open(IpFamily family, uint32_t* error) override {
    opened_family = family;
    if (fail_open) {
      *error = ERROR_ACCESS_DENIED;
      return false;
    }
    return true;
  }

  bool Send(const IpAddress& destination, uint8_t ttl, uint16_t sequence, int64_t* sent_us,
            uint32_t* error) override {
    if (ttl == 1) ++round_;
    const int round = rounds_by_ttl ? sent_by_ttl_[ttl]++ : round_ - 1;
    if (record) {
      destinations.push_back(destination);
      sent_ttls.push_back(ttl);
      send_times_us.push_back(now_us);
    }
    *sent_us = now_us;
    if (fail_send) {
      *error = IP_DEST_NET_UNREACHABLE;
      return false;
    }
    if (std::optional<ScriptedProbeAnswer> answer = script_(round, ttl)) {
      ProbeAnswer queued;
      queued.sequence = sequence;
      queued.from = answer->from;
      queued.status = answer->status;
      queued.unreachable = answer->unreachable;
      queued.received_us = now_us + answer->delay_us;
      queued_.push_back(queued);
    }
    return true;
  }

  bool Receive(int64_t deadline_us, std::vector<ProbeAnswer>* answers) override {
    ++receive_calls;
    if (CurrentThreadCancelled()) return true;
    int64_t next = deadline_us;
    for (const ProbeAnswer& a : queued_) next = std::min(next, a.received_us);
    now_us = std::max(now_us, next);
    auto due = std::stable_partition(queued_.begin(), queued_.end(),
                                     [&](const ProbeAnswer& a) { return a.received_us > now_us; });
    answers->insert(answers->end(), due, queued_.end());
    queued_.erase(due, queued_.end());
    return true;
  }

  int64_t Now() const { return now_us; }

  bool OneOpenProbePerFlow() const override { return one_open_probe_per_flow; }
  // The probe's late answer, if scripted, is dropped as its protocol would drop it.
  void Forget(uint16_t sequence) override {
    forgotten.push_back(sequence);
    std::erase_if(queued_, [&](const ProbeAnswer& a) { return a.sequence == sequence; });
  }

  bool record = true;  // off: keep no history of the sends (memory tests)
  bool fail_open = false;
  bool fail_send = false;
  int64_t now_us = 1000000;
  IpFamily opened_family = IpFamily::kNone;
  std::vector<IpAddress> destinations;
  std::vector<int> sent_ttls;
  std::vector<int64_t> send_times_us;
  int receive_calls = 0;
  bool one_open_probe_per_flow = false;
  bool rounds_by_ttl = false;
  std::vector<uint16_t> forgotten;

 private:
  Script script_;
  int round_ = 0;
  std::map<int, int> sent_by_ttl_;
  std::vector<ProbeAnswer> queued_;
};

}  // namespace korvelin::testing
