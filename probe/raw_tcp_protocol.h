// The TCP probe protocol on a raw socket (CAP_NET_RAW), for IPv4 and IPv6: a probe is a bare SYN
// this process writes itself, with the time-to-live (hop limit) set, so that any number of
// attempts of one flow (same addresses and ports) can be in flight at once, told apart by their
// initial sequence numbers. TcpProtocol (probe/tcp_protocol.h) is the unprivileged form, one
// connecting socket per attempt; MakeProbeProtocol (probe/probe_socket.h) takes this one when raw
// sockets may be opened.
//
// Source ports: with FlowMode::kFixed one port for the whole run, with kVary a port per probe.
// Each is reserved by an ordinary TCP socket bound to it (bound, not listening) for as long as it
// is used, so that no local program gets it and the kernel answers the destination's SYN-ACK
// with a reset: the attempt ends there, no session is made and no data is ever sent.
//
// Sequence numbers: a random secret drawn at Open plus a count of the sends, so that the
// sequence numbers of one flow rise in the order the SYNs leave. A listening destination that
// still holds the state of an earlier SYN of the flow takes a later SYN inside its window as an
// error and resets it (the reset acknowledges that SYN), instead of dropping a SYN from far
// outside: every attempt of one flow gets its own answer.
//
// Sent again: the destination keeps one half-open attempt per flow, and a SYN of the flow that
// meets another one there may go unanswered. Such a probe goes out again with a new sequence
// number (the highest so far, as any new SYN of the flow), at most kMaxSynResends times; an
// answer to any of its SYNs answers the probe, and counts from that SYN's send
// (ProbeAnswer::resent_after_us). With FlowMode::kFixed only, in two cases:
// - Overtaken: a SYN overtaken on the way by a later one of its flow (as happens while a router
//   resolves its next hop's link address, or when the sending thread moves to another processor
//   between two sends) arrives behind the later one's window: the destination drops it with a
//   bare ACK of the later SYN, which the kernel here resets. That ACK sends the probes still open
//   whose last SYN left before the acknowledged one out again at once.
// - Dropped without a word: the destination sends such ACKs at most twice a second an attempt,
//   and two SYNs of a flow taken by two of its processors at once leave one of them unanswered.
//   Once the destination has answered a probe sent with TTL t, a probe still open with a TTL of
//   t or more whose first SYN left within the wait below of another probe's of such a TTL goes
//   out again when its last SYN has waited that long: one and a half times the longest round
//   trip of the destination's answers, at least kSynResendFloorUs. WakeUpUs says when. A probe
//   that met no other one at the destination is never sent again, so that loss on the path
//   stays loss (the monitor's probes of the destination's hop go alone, one a round).
//
// Answers, matched strictly (a blind spoofer would have to guess the secret): a router's ICMP
// or ICMPv6 error from the raw socket's error queue (IP_RECVERR/IPV6_RECVERR) must quote the
// destination, both ports and the sequence number of one of an open probe's SYNs; the
// destination's SYN-ACK, or a reset with its ACK bit, must come from the destination's address
// and port to the probe's port and acknowledge such a sequence number plus one. IPv4 segments are checked (lengths,
// checksum) here, IPv6 ones by the kernel (IPV6_CHECKSUM, which also fills in the sent ones).
// Everything else is dropped. The raw socket is connected to the destination so that the kernel
// hands it only what comes from there or quotes a packet sent there; a probe to another
// destination gives up the probes still open to the one before. Receive times are the kernel's.
//
// An attempt nobody answers is given up after kMaxOpenProbeMs, at most kTcpMaxOpenProbes
// (probe/tcp_protocol.h) are kept open, the oldest given up first.
//
// Threading: one object is used by one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/ip_address.h"
#include "probe/probe_options.h"
#include "probe/probe_protocol.h"
#include "probe/socket_family.h"
#include "probe/socket_receive.h"

namespace korvelin {

// How often a probe is sent again at most, and the shortest wait before it is for want of an
// answer (see above).
inline constexpr int kMaxSynResends = 3;
inline constexpr int64_t kSynResendFloorUs = 1000;

class RawTcpProtocol : public ProbeProtocol {
 public:
  // `port` 0: kDefaultTcpPort.
  RawTcpProtocol(uint16_t port, FlowMode flow);
  ~RawTcpProtocol() override;
  RawTcpProtocol(const RawTcpProtocol&) = delete;
  RawTcpProtocol& operator=(const RawTcpProtocol&) = delete;

  // Whether this process may open raw TCP sockets (root or CAP_NET_RAW).
  static bool MayOpenRawSockets();

  bool Open(IpFamily family, uint32_t* error) override;
  bool IsOpen() const override { return fd_ >= 0; }
  bool Send(const IpAddress& destination, uint8_t ttl, uint16_t sequence, int64_t* sent_us,
            uint32_t* error) override;
  void AddWaits(std::vector<pollfd>* waits) const override;
  void Drain(std::vector<ProbeAnswer>* answers) override;
  int64_t WakeUpUs() const override;
  // Drops the probe; a late answer to it is not handed out.
  void Forget(uint16_t sequence) override;

  // Probes sent and not yet answered, forgotten or given up.
  size_t OpenProbes() const { return probes_.size(); }
  // kFixed: the source port of every probe (0 before Open).
  uint16_t fixed_source_port() const { return fixed_port_; }

 private:
  struct Syn {
    uint32_t initial_sequence = 0;
    int64_t sent_us = 0;
  };
  struct Probe {
    uint16_t sequence = 0;
    uint8_t ttl = 0;
    uint16_t source_port = 0;
    int port_fd = -1;                          // kVary: the socket holding the probe's source port
    int64_t sent_us = 0;                       // of its first SYN
    std::array<Syn, 1 + kMaxSynResends> syns;  // those that went out, the first one first
    int syn_count = 0;
    int resends = 0;          // times it was to go out again, whether it did or not
    int64_t last_try_us = 0;  // when it last went out or was to
    const Syn& last_syn() const { return syns[syn_count - 1]; }
  };
  // A probe's first SYN, kept a while after the probe ended, to tell which probes met others at
  // the destination.
  struct FirstSyn {
    uint16_t sequence = 0;
    uint8_t ttl = 0;
    int64_t sent_us = 0;
  };
  static constexpr size_t kFirstSynsKept = 64;

  // Points the raw socket at `destination`, giving up the probes open to another one.
  bool Connect(const IpAddress& destination, uint32_t* error);
  void GiveUp(size_t index);
  // Hands out the probe one of whose SYNs `source_port` and `initial_sequence` name, if one is
  // open: `answer` gets its sequence and resent_after_us, `ttl` and `syn_sent_us` what the probe
  // and that SYN were sent with.
  bool Take(uint16_t source_port, uint32_t initial_sequence, ProbeAnswer* answer, uint8_t* ttl,
            int64_t* syn_sent_us);
  // The destination answered a probe sent with `ttl` after `round_trip_us`.
  void NoteReached(uint8_t ttl, int64_t round_trip_us);
  // Sends `probe`'s SYN with the next sequence number of the run; 0, the send's errno, or -1 when
  // the hop limit could not be set. Recorded in the probe only when it went out.
  int SendSyn(Probe* probe, int64_t* sent_us);
  // SendSyn once more for a probe already sent, counted against kMaxSynResends even if it fails.
  void Resend(Probe* probe, int64_t now_us);
  // The destination acknowledged `initial_sequence` without a SYN: sends the open probes last
  // sent before it again (see above).
  void ResendOvertaken(uint32_t initial_sequence);
  // When `probe` is to go out again for want of an answer; 0: never (see above).
  int64_t ResendDueUs(const Probe& probe) const;
  int64_t ResendWaitUs() const;
  // Sends the probes whose ResendDueUs has come by `now_us` again.
  void ResendUnanswered(int64_t now_us);
  // One pass over each queue; true when anything was read.
  bool DrainErrorQueue(std::vector<ProbeAnswer>* answers);
  bool DrainSegments(std::vector<ProbeAnswer>* answers);

  uint16_t port_;
  FlowMode flow_;
  int fd_ = -1;
  IpFamily family_ = IpFamily::kNone;
  const SocketFamily* traits_ = nullptr;
  int fixed_port_fd_ = -1;  // kFixed: the socket holding fixed_port_
  uint16_t fixed_port_ = 0;
  uint32_t first_initial_sequence_ = 0;  // of the run: the secret
  uint32_t next_initial_sequence_ = 0;
  int hop_limit_ = -1;         // as last set on the raw socket
  IpAddress destination_;      // the raw socket is connected to it; kNone before the first send
  IpAddress source_;           // the local address the kernel sends from to destination_
  std::vector<Probe> probes_;  // oldest first
  // The last kFirstSynsKept probes' first SYNs to destination_, a ring: first_syn_count_ in all.
  std::array<FirstSyn, kFirstSynsKept> first_syns_;
  size_t first_syn_count_ = 0;
  uint8_t reach_ttl_ = 0;     // the lowest TTL destination_ answered; 0: none yet
  int64_t reach_rtt_us_ = 0;  // the longest round trip of those answers
  ReceiveBatch batch_;
};

}  // namespace korvelin
