#include "monitor/parallel_trace.h"

#include <algorithm>
#include <limits>

#include "platform/cancel.h"
#include "platform/last_error.h"
#include "probe/icmp_status.h"
#include "probe/probe_random.h"

namespace korvelin {
namespace {

constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

// `factor` times `rtt_us`, at least the floor; kNever for a factor that is off.
int64_t BoundedWait(double factor, int64_t rtt_us) {
  if (!(factor > 0)) return kNever;
  const double wait = factor * static_cast<double>(rtt_us);
  return std::max(kWaitFloorUs, wait >= 9e18 ? kNever : static_cast<int64_t>(wait));
}

}  // namespace

ParallelTrace::ParallelTrace(CTraceRoute* reports, ListView* hop_list, ProbeSocket* socket,
                             Clock clock)
    : reports_(reports), hop_list_(hop_list), socket_(socket), clock_(std::move(clock)) {}

int64_t ParallelTrace::Now() const { return clock_ ? clock_() : MonotonicMicros(); }

bool ParallelTrace::Due(const Probe& probe) const {
  if (probe.sent || probe.done || probe.ttl > cut_) return false;
  // One flow per hop: the hop's earlier probe must have ended first.
  return !one_open_per_hop_ || probe.ping == 1 ||
         probes_[static_cast<size_t>((probe.ping - 2) * max_hops_ + (probe.ttl - 1))].done;
}

bool ParallelTrace::SendProbe(const IpAddress& destination, Probe* probe) {
  const auto index = static_cast<uint16_t>(probe - probes_.data());
  uint32_t error = 0;
  probe->sent = true;
  SetLastSendErrno(0);
  if (socket_->Send(destination, static_cast<uint8_t>(probe->ttl),
                    static_cast<uint16_t>(first_sequence_ + index), &probe->sent_us, &error)) {
    return true;
  }
  // Never left the machine: no time-out, the trace stops here.
  probe->done = true;
  probe->error = error;
  probe->send_failed = true;
  probe->send_errno = GetLastSendErrno();
  send_failed_ttl_ = probe->ttl;
  return false;
}

bool ParallelTrace::SendHop(const IpAddress& destination, int ttl) {
  for (int ping = 1; ping <= options_.pings_per_hop; ++ping) {
    // A probe that is not due yet (its hop's earlier probe still open) goes once it is.
    Probe& probe = At(ttl, ping);
    if (Due(probe) && !SendProbe(destination, &probe)) return false;
  }
  return true;
}

bool ParallelTrace::SendWaiting(const IpAddress& destination, int next_ttl, bool* sent) {
  *sent = false;
  if (!one_open_per_hop_) return true;
  for (int ping = 2; ping <= options_.pings_per_hop; ++ping) {
    for (int ttl = first_hop_; ttl < next_ttl && ttl <= cut_; ++ttl) {
      Probe& probe = At(ttl, ping);
      if (!Due(probe)) continue;
      if (!SendProbe(destination, &probe)) return false;
      *sent = true;
    }
  }
  return true;
}

void ParallelTrace::Answer(const ProbeAnswer& answer, const IpAddress& destination) {
  const auto index = static_cast<uint16_t>(answer.sequence - first_sequence_);
  if (index >= probes_.size()) return;  // not one of ours
  Probe& probe = probes_[index];
  if (!probe.sent || probe.done || probe.ttl > cut_) return;
  probe.done = true;
  probe.from = answer.from;
  probe.rtt_us = RoundTripMicros(answer, probe.sent_us);
  if (probe.ttl + kLookAheadHops > burst_limit_) {
    burst_limit_ = probe.ttl + kLookAheadHops;
    burst_limit_us_ = Now();
  }
  // Once per address of a hop: its look-ups start as its first answer comes in.
  bool known = false;
  for (int ping = 1; ping <= options_.pings_per_hop && !known; ++ping) {
    const Probe& other = At(probe.ttl, ping);
    known = &other != &probe && other.done && other.from == answer.from;
  }
  if (!known) reports_->OnAnswerFrom(answer.from);
  if (answer.unreachable.Unreachable()) {
    // Nothing behind an unreachable answer can answer: its hop ends and the path with it.
    probe.unreachable = answer.unreachable;
    probe.error = answer.status != IP_SUCCESS ? answer.status : IP_DEST_UNREACHABLE;
    for (int ping = 1; ping <= options_.pings_per_hop; ++ping) {
      Probe& other = At(probe.ttl, ping);
      if (!other.done && &other != &probe) {
        other.done = true;
        other.error = IP_REQ_TIMED_OUT;
      }
    }
    cut_ = std::min(cut_, probe.ttl);
    return;
  }
  probe.answered = true;
  if (answer.from.SameHost(destination)) {
    reached_ = true;
    cut_ = std::min(cut_, probe.ttl);
  }
}

int64_t ParallelTrace::LongestRtt(int ttl) const {
  int64_t longest = -1;
  for (int ping = 1; ping <= options_.pings_per_hop; ++ping) {
    const Probe& probe = probes_[static_cast<size_t>((ping - 1) * max_hops_ + (ttl - 1))];
    if (probe.answered) longest = std::max(longest, probe.rtt_us);
  }
  return longest;
}

void ParallelTrace::Deadlines(std::vector<int64_t>* deadlines_us) const {
  // The bounds of every hop at once: the longest answer of the hop itself and of the nearest
  // later hop that answered, found from the cut downwards.
  std::vector<int64_t> here_us(static_cast<size_t>(cut_) + 2, kNever);
  std::vector<int64_t> near_us(static_cast<size_t>(cut_) + 2, kNever);
  int64_t nearest_later = -1;
  for (int ttl = cut_; ttl >= 1; --ttl) {
    if (nearest_later >= 0) near_us[ttl] = BoundedWait(options_.near, nearest_later);
    const int64_t longest = LongestRtt(ttl);
    if (longest >= 0) {
      here_us[ttl] = BoundedWait(options_.here, longest);
      nearest_later = longest;
    }
  }
  const int64_t max_us = static_cast<int64_t>(options_.max_wait_ms) * 1000;
  deadlines_us->assign(probes_.size(), kNever);
  for (size_t i = 0; i < probes_.size(); ++i) {
    const Probe& probe = probes_[i];
    if (!probe.sent || probe.done || probe.ttl > cut_) continue;
    (*deadlines_us)[i] = probe.sent_us + std::min({max_us, here_us[probe.ttl], near_us[probe.ttl]});
  }
}

bool ParallelTrace::ExpireDue(const IpAddress& destination, int64_t now_us,
                              int64_t* next_deadline_us) {
  std::vector<int64_t> deadlines_us;
  Deadlines(&deadlines_us);
  if (std::any_of(deadlines_us.begin(), deadlines_us.end(),
                  [&](int64_t deadline) { return deadline != kNever && now_us >= deadline; })) {
    // The answers already in count by the time they were received, not by when this thread got
    // round to them; they also move the HERE and NEAR bounds.
    std::vector<ProbeAnswer> answers;
    if (!ReceiveWaiting(socket_, &answers)) return false;
    for (const ProbeAnswer& answer : answers) Answer(answer, destination);
    Deadlines(&deadlines_us);
  }
  *next_deadline_us = kNever;
  for (size_t i = 0; i < probes_.size(); ++i) {
    const int64_t deadline = deadlines_us[i];
    if (deadline == kNever) continue;
    if (now_us < deadline) {
      *next_deadline_us = std::min(*next_deadline_us, deadline);
      continue;
    }
    Probe& probe = probes_[i];
    probe.done = true;
    probe.error = IP_REQ_TIMED_OUT;
    // Its flow is free for the hop's next probe.
    if (one_open_per_hop_) socket_->Forget(static_cast<uint16_t>(first_sequence_ + i));
  }
  return true;
}

bool ParallelTrace::HopDone(int ttl) {
  for (int ping = 1; ping <= options_.pings_per_hop; ++ping) {
    if (!At(ttl, ping).done) return false;
  }
  return true;
}

bool ParallelTrace::ReportHop(int ttl, HopStats* reported) {
  HopStats& stats = *reported;
  stats = HopStats();
  stats.MinTime = 0xFFFFFFFFu;
  uint32_t sum = 0;
  for (int ping = 1; ping <= options_.pings_per_hop; ++ping) {
    const Probe& probe = At(ttl, ping);
    // An unreachable answer ends the hop, as it does in the hop-by-hop trace.
    if (probe.unreachable.Unreachable()) {
      stats.Error = probe.error;
      stats.Unreachable = probe.unreachable;
      stats.Address = probe.from.IsV6() ? 0 : probe.from.V4NetworkOrder();
      stats.Address6 = probe.from.IsV6() ? probe.from : IpAddress();
      break;
    }
    if (!probe.answered) {
      if (stats.Error == 0) stats.Error = probe.error;
      continue;
    }
    // Whole milliseconds, truncated, as the echo provider measures them.
    const auto ms = static_cast<uint32_t>(std::min<int64_t>(probe.rtt_us / 1000, 0xFFFFFFFF));
    EchoResult result;
    result.RoundTripTime = ms;
    if (probe.from.IsV6()) {
      result.Address6 = probe.from;
    } else {
      result.Address = probe.from.V4NetworkOrder();
    }
    stats.Address = result.Address;
    stats.Address6 = result.Address6;
    sum += ms;
    ++stats.Answered;
    stats.MinTime = std::min(stats.MinTime, ms);
    stats.MaxTime = std::max(stats.MaxTime, ms);
    if (!reports_->OnPing(static_cast<uint32_t>(ping), result)) return false;
  }
  if (stats.Answered > 0) {
    stats.AvgTime = sum / stats.Answered;
  } else {
    stats.MinTime = 0;
  }
  return reports_->OnHop(static_cast<uint32_t>(ttl), stats, AppendHopRow(hop_list_));
}

bool ParallelTrace::ReportSendFailure(const IpAddress& destination) {
  HopStats stats;
  for (int ping = 1; ping <= options_.pings_per_hop; ++ping) {
    const Probe& failed = At(send_failed_ttl_, ping);
    if (!failed.send_failed) continue;
    stats.Error = failed.error;
    stats.SendFailed = true;
    stats.SendErrno = failed.send_errno;
  }
  if (!reports_->OnHop(static_cast<uint32_t>(send_failed_ttl_), stats, AppendHopRow(hop_list_))) {
    SetLastError(ERROR_CANCELLED);
    return false;
  }
  reports_->ReportTraceEndingHop(stats, destination);
  return false;
}

bool ParallelTrace::Trace(const std::u16string& host, const ParallelTraceOptions& options) {
  options_ = options;
  options_.pings_per_hop = std::max(options_.pings_per_hop, 1);
  options_.max_wait_ms = std::max(options_.max_wait_ms, 1);
  max_hops_ = std::clamp(options_.max_hops, 0, 255);
  first_hop_ = std::clamp(options_.first_hop, 1, std::max(max_hops_, 1));

  reports_->set_end(TraceEnd::kNotStarted);
  std::vector<IpAddress> addresses;
  if (!ResolveTraceHost(reports_, host, &addresses, options_.probe_text)) return false;
  const IpAddress destination = addresses.front();
  if (max_hops_ == 0) {
    reports_->set_end(TraceEnd::kHopLimit);
    return true;
  }

  uint32_t error = 0;
  if (!socket_->Open(destination.family, &error)) {
    SetLastError(error);
    ReportNoIcmpHandle(reports_);
    reports_->set_end(TraceEnd::kNoHandle);
    return false;
  }

  probes_.assign(static_cast<size_t>(max_hops_ * options_.pings_per_hop), Probe());
  for (int ping = 1; ping <= options_.pings_per_hop; ++ping) {
    for (int ttl = 1; ttl <= max_hops_; ++ttl) {
      At(ttl, ping).ttl = ttl;
      At(ttl, ping).ping = ping;
    }
  }
  // Unpredictable sequence numbers, so that nobody can answer our probes blind.
  first_sequence_ = RandomU16();
  cut_ = max_hops_;
  reached_ = false;
  send_failed_ttl_ = 0;
  one_open_per_hop_ = socket_->OneOpenProbePerFlow();
  reports_->set_end(TraceEnd::kStopped);

  int next_ttl = first_hop_;  // the burst's next hop
  burst_limit_ = first_hop_ - 1 + kLookAheadHops;
  burst_limit_us_ = Now();
  int reported = first_hop_ - 1;
  bool destination_announced = false;
  std::vector<ProbeAnswer> answers;
  for (;;) {
    if (CurrentThreadCancelled()) {
      SetLastError(ERROR_CANCELLED);
      return false;
    }
    if (next_ttl <= cut_) {
      // Answers already in (a near destination answers while the burst is still going out) cut
      // it short: nothing beyond the destination is sent.
      answers.clear();
      if (next_ttl > first_hop_ && socket_->Receive(0, &answers)) {
        for (const ProbeAnswer& answer : answers) Answer(answer, destination);
        if (next_ttl > cut_) continue;
      }
      // Held at its bound for kBurstHoldUs without an answer that moved it: on it goes.
      if (next_ttl > burst_limit_ && Now() >= burst_limit_us_ + kBurstHoldUs) {
        burst_limit_ = next_ttl - 1 + kLookAheadHops;
        burst_limit_us_ = Now();
      }
      if (next_ttl <= burst_limit_) {
        if (!SendHop(destination, next_ttl++)) return ReportSendFailure(destination);
        continue;
      }
    }
    const int64_t now = Now();
    int64_t next_deadline = kNever;
    if (!ExpireDue(destination, now, &next_deadline)) {
      SetLastError(IP_GENERAL_FAILURE);
      return false;
    }
    // Probes that waited for their hop's earlier one to end go now; their waits start with them.
    bool sent = false;
    if (!SendWaiting(destination, next_ttl, &sent)) return ReportSendFailure(destination);
    if (sent) continue;
    // The burst is out: what is looked up about the destination starts while its answers are on
    // their way.
    if (!destination_announced) {
      reports_->OnDestination(destination);
      destination_announced = true;
    }
    // Hops are reported in order, each once all of its probes are answered or lost.
    while (reported < cut_ && HopDone(reported + 1)) {
      HopStats stats;
      if (!ReportHop(++reported, &stats)) {
        SetLastError(ERROR_CANCELLED);
        return false;
      }
      if (reports_->ReportTraceEndingHop(stats, destination)) return true;
    }
    if (reported >= cut_) {
      reports_->set_end(reached_ ? TraceEnd::kReached : TraceEnd::kHopLimit);
      return true;
    }
    answers.clear();
    const int64_t burst_due =
        next_ttl <= cut_ ? burst_limit_us_ + kBurstHoldUs : kNever;  // the held burst goes on
    if (!socket_->Receive(std::min(next_deadline, burst_due), &answers)) {
      SetLastError(IP_GENERAL_FAILURE);
      return false;
    }
    for (const ProbeAnswer& answer : answers) Answer(answer, destination);
  }
}

}  // namespace korvelin
