#include "monitor/monitor.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "platform/cancel.h"
#include "platform/last_error.h"
#include "probe/icmp_status.h"
#include "probe/probe_random.h"

namespace korvelin {
Monitor::Monitor(ProbeSocket* socket, const MonitorOptions& options, HopNameCache* names,
                 Clock clock)
    : socket_(socket), options_(options), names_(names), clock_(std::move(clock)) {
  options_.max_hops = std::clamp(options_.max_hops, 1, 255);
  options_.interval_ms = std::max(options_.interval_ms, kMonitorMinIntervalMs);
  options_.timeout_ms = std::max(options_.timeout_ms, 1);
  hops_.resize(static_cast<size_t>(options_.max_hops));
  for (Hop& hop : hops_) hop.samples = MonitorSampleRing(options_.samples_kept);
  path_length_ = options_.max_hops;
  next_sequence_ = front_sequence_ = RandomU16();
}

int64_t Monitor::Now() const { return clock_ ? clock_() : MonotonicMicros(); }

void Monitor::SendProbe(int ttl) {
  Probe probe;
  probe.ttl = static_cast<uint8_t>(ttl);
  uint32_t error = 0;
  if (in_flight_.empty()) front_sequence_ = next_sequence_;
  const uint16_t sequence = next_sequence_++;
  probe.round = static_cast<uint32_t>(rounds_sent_);
  Hop& hop = hops_[ttl - 1];
  hop.stats.AddSent();
  probe.generation = hop.generation;
  probe.sample = hop.samples.Append(probe.round);
  SetLastSendErrno(0);
  if (socket_->Send(options_.destination, probe.ttl, sequence, &probe.sent_us, &error)) {
    ++sends_out_;
  } else {
    // Never left the machine: lost at once.
    ++send_failures_;
    last_send_error_ = error;
    last_send_errno_ = GetLastSendErrno();
    probe.done = true;
    Lose(probe);
    Settle(probe.round, ttl, Outcome::kLost);
  }
  in_flight_.push_back(probe);
}

void Monitor::Settle(uint32_t number, int ttl, Outcome outcome) {
  if (rounds_.empty() || number < rounds_.front().number) return;
  const size_t index = number - rounds_.front().number;
  if (index >= rounds_.size()) return;
  Round& round = rounds_[index];
  if (ttl > static_cast<int>(round.outcomes.size()) || round.outcomes[ttl - 1] != Outcome::kOpen)
    return;
  round.outcomes[ttl - 1] = outcome;
  --round.open;
  Judge(round);
  while (!rounds_.empty() && rounds_.front().open == 0) rounds_.pop_front();
}

void Monitor::Judge(Round& round) {
  if (round.judged) return;
  const std::vector<Outcome>& outcomes = round.outcomes;
  const auto first_destination = std::find(outcomes.begin(), outcomes.end(), Outcome::kEnd);
  if (first_destination == outcomes.end()) {
    // The destination did not answer this round: it says nothing about the path's length.
    round.judged = round.open == 0;
    return;
  }
  const auto beyond = first_destination + 1;
  if (std::find(beyond, outcomes.end(), Outcome::kRouter) != outcomes.end()) {
    round.judged = true;
    candidate_end_ = candidate_rounds_ = 0;
    return;
  }
  // The destination answering beyond D too confirms D at once; otherwise (the probes beyond lost)
  // the round must be settled.
  if (std::find(beyond, outcomes.end(), Outcome::kEnd) == outcomes.end() && round.open > 0) {
    return;
  }
  round.judged = true;
  const int end = static_cast<int>(first_destination - outcomes.begin()) + 1;
  if (!path_known_) {
    path_known_ = true;
    candidate_end_ = candidate_rounds_ = 0;
    if (end < path_length_) CutPath(end);
    return;
  }
  if (end >= path_length_) {
    candidate_end_ = candidate_rounds_ = 0;
    return;
  }
  if (candidate_end_ == end) {
    ++candidate_rounds_;
  } else {
    candidate_end_ = end;
    candidate_rounds_ = 1;
  }
  if (candidate_rounds_ >= kPathConfirmRounds) {
    candidate_end_ = candidate_rounds_ = 0;
    CutPath(end);
    NewRouteChange(round.number);
  }
}

void Monitor::CutPath(int length) {
  // The hops behind the destination are gone.
  for (int ttl = length + 1; ttl <= path_length_; ++ttl) {
    Hop& hop = hops_[ttl - 1];
    hop.stats.Clear();
    hop.samples.Clear();
    hop.unreachable = UnreachableAnswer();
    ++hop.generation;
  }
  path_length_ = length;
}

void Monitor::NewRouteChange(uint32_t round) {
  ++path_changes_;
  last_path_change_round_ = round;
}

void Monitor::Lose(const Probe& probe) {
  Hop& hop = hops_[probe.ttl - 1];
  hop.stats.AddLost();
  if (MonitorSample* sample = hop.samples.At(probe.sample)) sample->rtt_us = MonitorSample::kLost;
}

void Monitor::Answer(const ProbeAnswer& answer) {
  const uint16_t offset = static_cast<uint16_t>(answer.sequence - front_sequence_);
  if (offset >= in_flight_.size()) return;  // not ours, or already lost
  Probe& probe = in_flight_[offset];
  if (probe.done) return;
  probe.done = true;
  // Nothing behind a hop that answered unreachable can answer: the path ends there, as it does
  // at the destination.
  const bool ends_path =
      answer.from.SameHost(options_.destination) || answer.unreachable.Unreachable();
  if (!ends_path && path_known_ && probe.ttl >= path_length_) {
    // A router where the path ended: the path grew. Probe to the hop limit again.
    path_known_ = false;
    candidate_end_ = candidate_rounds_ = 0;
    path_length_ = options_.max_hops;
    NewRouteChange(probe.round);
  }
  // Counted before its round is judged, which may cut the path behind it.
  if (Current(probe)) CountAnswer(probe, answer);
  Settle(probe.round, probe.ttl, ends_path ? Outcome::kEnd : Outcome::kRouter);
}

void Monitor::CountAnswer(const Probe& probe, const ProbeAnswer& answer) {
  Hop& hop = hops_[probe.ttl - 1];
  hop.unreachable = answer.unreachable;
  const int64_t rtt_us = RoundTripMicros(answer, probe.sent_us);
  bool replaced = false;
  const int slot = hop.stats.AddAnswer(answer.from, rtt_us, &replaced);
  if (replaced) hop.samples.ForgetAddress(static_cast<uint8_t>(slot));
  if (MonitorSample* sample = hop.samples.At(probe.sample)) {
    sample->rtt_us = static_cast<int32_t>(std::min<int64_t>(rtt_us, INT32_MAX));
    sample->status = answer.status;
    sample->address = static_cast<uint8_t>(slot);
  }
  // Known addresses only become the most recently used; one whose look-up was dropped is asked
  // again.
  if (names_ != nullptr) names_->Request(answer.from);
  if (hop_info_ != nullptr) hop_info_->Request(answer.from);
}

bool Monitor::ExpireDue(int64_t now_us) {
  const int64_t timeout_us = static_cast<int64_t>(options_.timeout_ms) * 1000;
  const auto oldest_open = std::find_if(in_flight_.begin(), in_flight_.end(),
                                        [](const Probe& probe) { return !probe.done; });
  if (oldest_open != in_flight_.end() && now_us - oldest_open->sent_us >= timeout_us) {
    std::vector<ProbeAnswer> answers;
    if (!ReceiveWaiting(socket_, &answers)) return false;
    for (const ProbeAnswer& answer : answers) Answer(answer);
  }
  while (!in_flight_.empty()) {
    Probe& probe = in_flight_.front();
    if (!probe.done) {
      if (now_us - probe.sent_us < timeout_us) break;
      probe.done = true;
      if (Current(probe)) Lose(probe);
      Settle(probe.round, probe.ttl, Outcome::kLost);
    }
    in_flight_.pop_front();
    ++front_sequence_;
  }
  return true;
}

bool Monitor::Run(const std::function<void(const MonitorSnapshotPtr&)>& on_round, uint32_t* error) {
  if (!socket_->Open(options_.destination.family, error)) return false;
  start_unix_us_ = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  start_us_ = Now();
  const int64_t interval_us = static_cast<int64_t>(options_.interval_ms) * 1000;
  const int64_t timeout_us = static_cast<int64_t>(options_.timeout_ms) * 1000;
  int64_t next_round_us = Now();
  // The round going out: its next TTL (0 between rounds), when that is due, and the spacing.
  int next_ttl = 0;
  int64_t next_send_us = 0;
  int64_t spacing_us = 0;
  std::vector<ProbeAnswer> answers;
  for (;;) {
    if (CurrentThreadCancelled()) break;
    const bool more_rounds = options_.rounds == 0 || rounds_sent_ < options_.rounds;
    int64_t now = Now();
    if (!ExpireDue(now)) break;
    if (next_ttl == 0 && more_rounds && now >= next_round_us) {
      if (rounds_sent_ > 0 && on_round) {
        on_round(Report());
        if (CurrentThreadCancelled()) break;
      }
      // The round's probes are spread evenly over the interval, nearest hop first.
      ++rounds_sent_;
      Round round;
      round.number = static_cast<uint32_t>(rounds_sent_);
      round.open = path_length_;
      round.outcomes.assign(static_cast<size_t>(path_length_), Outcome::kOpen);
      rounds_.push_back(std::move(round));
      next_ttl = 1;
      next_send_us = now;
      spacing_us = interval_us / path_length_;
      // Keep to the schedule; a round that starts late does not pull the later ones along, but
      // after a long stall the schedule starts again from now instead of sending a burst.
      next_round_us += interval_us;
      if (next_round_us < now) next_round_us = now + interval_us;
    }
    if (next_ttl != 0 && now >= next_send_us) {
      SendProbe(next_ttl++);
      next_send_us += spacing_us;
      if (next_send_us < now) next_send_us = now + spacing_us;
      if (!ExpireDue(now)) break;  // a probe that never left is done already
    }
    // The path may have been cut behind the round's next hop meanwhile.
    if (next_ttl > path_length_) {
      for (int ttl = next_ttl; ttl <= options_.max_hops; ++ttl) {
        Settle(static_cast<uint32_t>(rounds_sent_), ttl, Outcome::kNotSent);
      }
      next_ttl = 0;
    }
    if (next_ttl != 0 && now >= next_send_us) continue;
    if (!more_rounds && next_ttl == 0 && in_flight_.empty()) break;
    int64_t deadline = next_ttl != 0 ? next_send_us
                       : more_rounds ? next_round_us
                                     : std::numeric_limits<int64_t>::max();
    if (!in_flight_.empty()) {
      // The oldest probe still open decides when the next one is lost.
      for (const Probe& probe : in_flight_) {
        if (!probe.done) {
          deadline = std::min(deadline, probe.sent_us + timeout_us);
          break;
        }
      }
    }
    answers.clear();
    if (deadline > now && !socket_->Receive(deadline, &answers)) break;
    for (const ProbeAnswer& answer : answers) Answer(answer);
    if (!ExpireDue(Now())) break;
  }
  if (on_round) on_round(Report());
  return true;
}

MonitorSnapshotPtr Monitor::Report() const {
  auto snapshot = std::make_shared<MonitorSnapshot>();
  snapshot->destination = options_.destination;
  snapshot->interval_ms = options_.interval_ms;
  snapshot->timeout_ms = options_.timeout_ms;
  snapshot->max_hops = options_.max_hops;
  snapshot->start_unix_us = start_unix_us_;
  snapshot->start_us = start_us_;
  snapshot->rounds = rounds_sent_;
  snapshot->path_changes = path_changes_;
  snapshot->last_path_change_round = last_path_change_round_;
  snapshot->sends_out = sends_out_;
  snapshot->send_failures = send_failures_;
  snapshot->last_send_error = last_send_error_;
  snapshot->last_send_errno = last_send_errno_;
  snapshot->hops.reserve(static_cast<size_t>(path_length_));
  for (int ttl = 1; ttl <= path_length_; ++ttl) {
    const Hop& source = hops_[ttl - 1];
    MonitorHop hop;
    hop.hop = ttl;
    hop.stats = source.stats;
    hop.samples = source.samples.Samples();
    hop.unreachable = source.unreachable;
    if (names_ != nullptr) {
      hop.address_names.resize(hop.stats.addresses().size());
      for (size_t i = 0; i < hop.address_names.size(); ++i) {
        names_->Name(hop.stats.addresses()[i].address, &hop.address_names[i]);
      }
      if (hop.stats.answered()) names_->Name(hop.stats.last_address(), &hop.name);
    }
    if (hop_info_ != nullptr && hop.stats.answered()) {
      hop_info_->Info(hop.stats.last_address(), &hop.as_info);
    }
    snapshot->hops.push_back(std::move(hop));
  }
  // The path analysis over the same samples the snapshot holds.
  std::vector<std::vector<RoundOutcome>> outcomes(snapshot->hops.size());
  for (size_t i = 0; i < snapshot->hops.size(); ++i) {
    outcomes[i].reserve(snapshot->hops[i].samples.size());
    for (const MonitorSample& sample : snapshot->hops[i].samples) {
      if (!sample.pending()) outcomes[i].push_back({sample.round, sample.lost()});
    }
  }
  const std::vector<LossVerdict> verdicts = ClassifyLoss(outcomes);
  for (size_t i = 0; i < verdicts.size(); ++i) snapshot->hops[i].loss = verdicts[i];
  return snapshot;
}

}  // namespace korvelin
