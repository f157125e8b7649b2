// The TCP probe protocol for IPv4 and IPv6, without privileges: a probe is a connection attempt
// (SYN) by a non-blocking connect from a socket of its own with the time-to-live set; a router's
// ICMP error comes from that socket's error queue (IP_RECVERR/IPV6_RECVERR) with its address,
// type and code; the destination's SYN-ACK (the connect completes) or RST (refused) counts as
// reaching it. The attempt is ended at once by closing the socket with a zero linger (a reset,
// no session); no data is ever sent.
//
// Matching: every probe has its own socket, so an answer names its probe by the socket it comes
// on; the kernel hands an ICMP error to a connecting socket only when it quotes the socket's
// addresses, ports and a sequence number within what the SYN sent (its initial sequence number
// is random), and a SYN-ACK only when it acknowledges that SYN: a blind spoofer cannot fake a hop.
//
// Flow: with FlowMode::kFixed each TTL keeps one source port (a random base chosen at Open plus
// the TTL), so every probe of a hop is one flow from round to round. Two attempts of one flow
// cannot be in flight at once: a probe sent while an earlier one of its hop is still open takes
// the hop's next slot (the port 256 further on, up to kTcpFlowSlots slots; past them the hop's
// oldest open attempt is given up); a caller that keeps one flow per hop sends a hop's probes one
// after another and Forgets those it counts lost. With kVary each probe takes the kernel's next
// free port.
// An attempt nobody answers is given up after kMaxOpenProbeMs, at most kTcpMaxOpenProbes are kept
// open (the oldest given up first). Receive times are the kernel's for errors and the read time
// for SYN-ACK and RST.
//
// Threading: one object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "probe/probe_options.h"
#include "probe/probe_protocol.h"
#include "probe/socket_family.h"

namespace korvelin {

inline constexpr int kTcpFlowSlots = 8;
inline constexpr size_t kTcpMaxOpenProbes = 512;

// Before a send: while `probes` (open attempts, oldest first, each with its sent_us) holds
// kTcpMaxOpenProbes or its oldest was sent more than kMaxOpenProbeMs before `now_us`,
// `give_up_oldest()` ends the oldest one (and removes it from `probes`).
template <typename Probes, typename GiveUpOldest>
void GiveUpStaleProbes(const Probes& probes, int64_t now_us, GiveUpOldest give_up_oldest) {
  while (!probes.empty() && (probes.size() >= kTcpMaxOpenProbes ||
                             now_us - probes.front().sent_us > kMaxOpenProbeMs * 1000)) {
    give_up_oldest();
  }
}

class TcpProtocol : public ProbeProtocol {
 public:
  // `port` 0: kDefaultTcpPort.
  TcpProtocol(uint16_t port, FlowMode flow);
  ~TcpProtocol() override;
  TcpProtocol(const TcpProtocol&) = delete;
  TcpProtocol& operator=(const TcpProtocol&) = delete;

  bool Open(IpFamily family, uint32_t* error) override;
  bool IsOpen() const override { return family_ != IpFamily::kNone; }
  bool Send(const IpAddress& destination, uint8_t ttl, uint16_t sequence, int64_t* sent_us,
            uint32_t* error) override;
  void AddWaits(std::vector<pollfd>* waits) const override;
  void Drain(std::vector<ProbeAnswer>* answers) override;
  // kFixed: a hop's probes keep one flow only when one is open at a time (see above).
  bool OneOpenProbePerFlow() const override { return flow_ == FlowMode::kFixed; }
  // Ends the probe's attempt, so that the hop's next probe takes its flow again.
  void Forget(uint16_t sequence) override;

  // Probes whose attempt is still open.
  size_t OpenProbes() const { return probes_.size(); }

 private:
  struct Probe {
    int fd = -1;
    uint16_t sequence = 0;
    uint8_t ttl = 0;
    int slot = 0;  // kFixed: which of the hop's flows
    int64_t sent_us = 0;
    IpAddress destination;
  };

  int OpenProbeSocket(uint8_t ttl, int slot, uint32_t* error);
  // kFixed: the slot for the next probe of `ttl` (giving up the hop's oldest attempt when every
  // slot is taken).
  int FreeSlot(uint8_t ttl);
  void GiveUp(size_t index);
  // Reads what `probe`'s socket has to say; true (and `answer` set) when the attempt ended with
  // an answer.
  bool Check(const Probe& probe, short events, ProbeAnswer* answer);

  uint16_t port_;
  FlowMode flow_;
  IpFamily family_ = IpFamily::kNone;
  const SocketFamily* traits_ = nullptr;
  uint16_t base_port_ = 0;          // kFixed: the source port of TTL t is base_port_ + t
  std::vector<Probe> probes_;       // oldest first
  std::vector<ProbeAnswer> ready_;  // answers known at the send, handed out by the next Drain
  std::vector<pollfd> polls_;
};

}  // namespace korvelin
