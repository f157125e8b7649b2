// The UDP probe protocol for IPv4 and IPv6, without privileges: a probe is a datagram to a
// destination port (default 33434) from an ordinary UDP socket with the time-to-live set; a
// router's ICMP error (time exceeded: that hop) comes from the socket's error queue
// (IP_RECVERR/IPV6_RECVERR) with the router's address, type and code; the destination's port
// unreachable, any other error it sends, or a datagram it sends back counts as reaching it.
//
// Flow and matching: each TTL has a socket of its own, bound to a random free source port (never
// one of the probed ports, which would take a trace of this host's own probes), so
// the kernel hands each error to the socket of the hop it answers and a blind spoofer has to
// guess that port. With FlowMode::kFixed every probe of a hop goes to the same destination port:
// one flow per hop from round to round (a path balanced per flow shows one real path). With
// kVary the destination port moves on with each probe (port + sequence % 32), as the classic
// tracers do. The data of a probe starts with its sequence number and a per-run random secret; an
// error that quotes the data must quote exactly that, at least as far as the end of the secret
// (the sequence alone is guessable), and one that quotes none of it (routers may quote as little
// as the UDP header) answers the oldest open probe of that hop and port (probes are kept open for
// kMaxOpenProbeMs at most).
//
// Waiting and reading: the hop sockets sit in one epoll set, so a wait watches one descriptor
// however long the path, and a drain reads only the sockets with something queued, each queue by
// batches of one recvmmsg (probe/socket_receive.h).
//
// Threading: one object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "probe/probe_options.h"
#include "probe/probe_protocol.h"
#include "probe/socket_family.h"
#include "probe/socket_receive.h"

namespace korvelin {

class UdpProtocol : public ProbeProtocol {
 public:
  // `port` 0: kDefaultUdpPort. `packet_size` as in ProbeOptions.
  UdpProtocol(uint16_t port, int packet_size, FlowMode flow);
  ~UdpProtocol() override;
  UdpProtocol(const UdpProtocol&) = delete;
  UdpProtocol& operator=(const UdpProtocol&) = delete;

  bool Open(IpFamily family, uint32_t* error) override;
  bool IsOpen() const override { return family_ != IpFamily::kNone; }
  bool Send(const IpAddress& destination, uint8_t ttl, uint16_t sequence, int64_t* sent_us,
            uint32_t* error) override;
  void AddWaits(std::vector<pollfd>* waits) const override;
  void Drain(std::vector<ProbeAnswer>* answers) override;

  // The source port of the socket of `ttl`; 0 before its first probe.
  uint16_t SourcePort(uint8_t ttl) const;

 private:
  struct OpenProbe {
    uint16_t sequence = 0;
    uint16_t port = 0;  // its destination port
    int64_t sent_us = 0;
  };
  struct HopSocket {
    int fd = -1;
    uint16_t source_port = 0;
    std::deque<OpenProbe> open;  // oldest first, bounded
    // With a varied flow: the next probe's destination port offset. Counted per hop, so that a
    // hop's consecutive probes take every port in turn, whatever the sequences of a round.
    uint16_t next_vary = 0;
  };

  // The socket of `ttl`, opened on first use (and added to the epoll set); null with `error` set
  // when none can be opened.
  HopSocket* SocketFor(uint8_t ttl, uint32_t* error);
  // A new socket of `ttl` bound to a free source port (in `source_port`); -1 on failure.
  int OpenHopSocket(uint8_t ttl, uint16_t* source_port, uint32_t* error);
  // Whether `port` is a destination port of this protocol's probes.
  bool IsProbedPort(uint16_t port) const;
  // The open probe of `hop` that `quoted` (the start of its data, as quoted) and `port` name;
  // removes it and returns true when there is one.
  bool TakeProbe(HopSocket* hop, uint16_t port, const uint8_t* quoted, size_t quoted_size,
                 uint16_t* sequence);
  // Reads the error queue (`errors`) or the receive queue of `hop`.
  void DrainQueue(HopSocket* hop, bool errors, std::vector<ProbeAnswer>* answers);
  void TakeError(HopSocket* hop, size_t index, std::vector<ProbeAnswer>* answers);
  void TakeDatagram(HopSocket* hop, size_t index, std::vector<ProbeAnswer>* answers);

  uint16_t port_;
  int packet_size_;
  FlowMode flow_;
  IpFamily family_ = IpFamily::kNone;
  const SocketFamily* traits_ = nullptr;
  size_t data_size_ = 0;
  uint8_t secret_[14] = {};
  // The data of every probe: the pattern with the secret from byte 2 on; each send writes its
  // sequence into bytes 0 and 1.
  std::vector<uint8_t> data_;
  IpAddress destination_;              // of the latest send
  std::map<uint8_t, HopSocket> hops_;  // by TTL
  int epoll_fd_ = -1;                  // every hop socket, by TTL
  ReceiveBatch batch_;
};

}  // namespace korvelin
