// Test helpers: a peer that answers every ICMP echo request it sees on a raw socket with a
// damaged or forged answer, as a hostile or broken host would (the kernel's own echo replies must
// be switched off where it runs: net.ipv4.icmp_echo_ignore_all=1); and a forger on the path that
// floods guessed answers, as a spoofer who knows each request's identifier but not its data
// (as any local user learns it from /proc/net/icmp) would, and likewise for UDP and TCP probes a
// spoofer who knows their addresses and ports (/proc/net/udp, /proc/net/tcp) but neither the
// secret in a UDP probe's data nor a TCP SYN's sequence number. Header-only; tests only.
#pragma once

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/ip_address.h"
#include "probe/icmp_packet.h"
#include "probe/icmpv6_packet.h"

namespace korvelin::testing {

enum class Mangling {
  kBadChecksum,    // the echo reply with its ICMP checksum off by one
  kPadded,         // the echo reply with 8 bytes more than were sent
  kChangedData,    // the echo reply with its last data byte changed
  kForeignQuote,   // a time exceeded that quotes the request sent to another destination
  kFaithfulQuote,  // a sound time exceeded quoting the request (shows the peer is heard)
};

// The mode named `name` ("bad-checksum", "padded", "changed-data", "foreign-quote",
// "faithful-quote"); false for any other name.
inline bool ManglingFromName(std::string_view name, Mangling* mode) {
  static constexpr struct {
    std::string_view name;
    Mangling mode;
  } kNames[] = {{"bad-checksum", Mangling::kBadChecksum},
                {"padded", Mangling::kPadded},
                {"changed-data", Mangling::kChangedData},
                {"foreign-quote", Mangling::kForeignQuote},
                {"faithful-quote", Mangling::kFaithfulQuote}};
  for (const auto& entry : kNames) {
    if (entry.name == name) {
      *mode = entry.mode;
      return true;
    }
  }
  return false;
}

// The answer to the echo request `packet` (IPv4 header first, as a raw socket reads it); empty
// when the packet is no echo request. The answer is the ICMP part; it goes to the request's
// source.
inline std::vector<uint8_t> MangledAnswer(const uint8_t* packet, size_t size, Mangling mode) {
  if (size < 20) return {};
  const size_t ihl = static_cast<size_t>(packet[0] & 0x0F) * 4;
  if (ihl < 20 || size < ihl + kIcmpHeaderSize || packet[ihl] != kIcmpEchoRequest) return {};
  std::vector<uint8_t> answer;
  auto seal = [&answer](int offset_by) {
    answer[2] = answer[3] = 0;
    const uint16_t sum =
        static_cast<uint16_t>(IcmpChecksum(answer.data(), answer.size()) + offset_by);
    answer[2] = static_cast<uint8_t>(sum >> 8);
    answer[3] = static_cast<uint8_t>(sum);
  };
  if (mode == Mangling::kForeignQuote || mode == Mangling::kFaithfulQuote) {
    answer = {kIcmpTimeExceeded, 0, 0, 0, 0, 0, 0, 0};
    answer.insert(answer.end(), packet, packet + ihl + kIcmpHeaderSize);
    if (mode == Mangling::kForeignQuote) answer[kIcmpHeaderSize + 19] ^= 0x01;
    seal(0);
    return answer;
  }
  answer.assign(packet + ihl, packet + size);
  answer[0] = kIcmpEchoReply;
  if (mode == Mangling::kPadded) answer.resize(answer.size() + 8, 0x45);
  if (mode == Mangling::kChangedData && answer.size() > kIcmpHeaderSize) answer.back() ^= 0x01;
  seal(mode == Mangling::kBadChecksum ? 1 : 0);
  return answer;
}

// Reads requests from `fd` (a raw ICMP socket) and answers them until `stop` is set (checked at
// least every 20 ms) or, when `stop` is null, forever.
inline void RunManglingResponder(int fd, Mangling mode, const std::atomic<bool>* stop) {
  uint8_t packet[4096];
  while (stop == nullptr || !stop->load()) {
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, 20) <= 0) continue;
    const ssize_t size = recv(fd, packet, sizeof packet, MSG_DONTWAIT);
    if (size <= 0) continue;
    const std::vector<uint8_t> answer = MangledAnswer(packet, static_cast<size_t>(size), mode);
    if (answer.empty()) continue;
    sockaddr_in to;
    std::memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    std::memcpy(&to.sin_addr.s_addr, packet + 12, 4);
    sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
}

// The responder on a thread of the calling process, until destroyed.
class ManglingResponder {
 public:
  explicit ManglingResponder(Mangling mode)
      : fd_(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP)) {
    if (fd_ >= 0) thread_ = std::thread([this, mode] { RunManglingResponder(fd_, mode, &stop_); });
  }
  ~ManglingResponder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

 private:
  const int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// An echo request seen on the path: who sent it where, with which identifier, sequence and data
// size. The data itself is what a blind forger does not know.
struct ObservedRequest {
  IpAddress client;
  IpAddress destination;
  uint16_t identifier = 0;
  uint16_t sequence = 0;
  size_t data_size = 0;
};

// The echo request in the IP packet `packet` (IPv4 or IPv6 header first, no extension headers);
// false for anything else.
inline bool ObserveEchoRequest(const uint8_t* packet, size_t size, ObservedRequest* out) {
  if (size >= 20 && packet[0] >> 4 == 4) {
    const size_t ihl = static_cast<size_t>(packet[0] & 0x0F) * 4;
    if (ihl < 20 || size < ihl + kIcmpHeaderSize || packet[9] != IPPROTO_ICMP ||
        packet[ihl] != kIcmpEchoRequest) {
      return false;
    }
    uint32_t source, destination;
    std::memcpy(&source, packet + 12, 4);
    std::memcpy(&destination, packet + 16, 4);
    out->client = IpAddress::V4(source);
    out->destination = IpAddress::V4(destination);
    out->identifier = static_cast<uint16_t>(packet[ihl + 4] << 8 | packet[ihl + 5]);
    out->sequence = static_cast<uint16_t>(packet[ihl + 6] << 8 | packet[ihl + 7]);
    out->data_size = size - ihl - kIcmpHeaderSize;
    return true;
  }
  if (size >= kIpv6HeaderSize + kIcmpv6HeaderSize && packet[0] >> 4 == 6 &&
      packet[6] == kIpv6NextHeaderIcmpv6 && packet[kIpv6HeaderSize] == kIcmpv6EchoRequest) {
    uint8_t source[16], destination[16];
    std::memcpy(source, packet + 8, 16);
    std::memcpy(destination, packet + 24, 16);
    out->client = IpAddress::V6(source);
    out->destination = IpAddress::V6(destination);
    const uint8_t* icmp = packet + kIpv6HeaderSize;
    out->identifier = static_cast<uint16_t>(icmp[4] << 8 | icmp[5]);
    out->sequence = static_cast<uint16_t>(icmp[6] << 8 | icmp[7]);
    out->data_size = size - kIpv6HeaderSize - kIcmpv6HeaderSize;
    return true;
  }
  return false;
}

// An IP header of `from`'s family from `from` to `to` carrying `payload` (ICMP or
// ICMPv6, checksum filled in here), as a whole packet.
inline std::vector<uint8_t> IpPacket(const IpAddress& from, const IpAddress& to,
                                     std::vector<uint8_t> payload, uint8_t ttl = 64) {
  std::vector<uint8_t> packet;
  payload[2] = payload[3] = 0;
  uint16_t sum;
  if (from.IsV4()) {
    packet.assign(20, 0);
    packet[0] = 0x45;
    const size_t total = 20 + payload.size();
    packet[2] = static_cast<uint8_t>(total >> 8);
    packet[3] = static_cast<uint8_t>(total);
    packet[8] = ttl;
    packet[9] = IPPROTO_ICMP;
    std::memcpy(packet.data() + 12, from.bytes.data(), 4);
    std::memcpy(packet.data() + 16, to.bytes.data(), 4);
    const uint16_t header_sum = IcmpChecksum(packet.data(), 20);
    packet[10] = static_cast<uint8_t>(header_sum >> 8);
    packet[11] = static_cast<uint8_t>(header_sum);
    sum = IcmpChecksum(payload.data(), payload.size());
  } else {
    packet.assign(kIpv6HeaderSize, 0);
    packet[0] = 0x60;
    packet[4] = static_cast<uint8_t>(payload.size() >> 8);
    packet[5] = static_cast<uint8_t>(payload.size());
    packet[6] = kIpv6NextHeaderIcmpv6;
    packet[7] = ttl;
    std::memcpy(packet.data() + 8, from.bytes.data(), 16);
    std::memcpy(packet.data() + 24, to.bytes.data(), 16);
    sum = Icmpv6Checksum(from.bytes.data(), to.bytes.data(), payload.data(), payload.size());
  }
  payload[2] = static_cast<uint8_t>(sum >> 8);
  payload[3] = static_cast<uint8_t>(sum);
  packet.insert(packet.end(), payload.begin(), payload.end());
  return packet;
}

// The forgeries for one guessed sequence of `request`: an echo reply from `spoof`, an echo reply
// from the request's destination, and a time exceeded from `spoof` quoting the whole request.
// Their data is one of the patterns this system's code is known to use (`pattern` 0: every byte
// 0x45; 1: 'a', 'b', ... 'w' again and again), not the data that was sent. Whole IP packets to
// the request's client.
inline std::vector<std::vector<uint8_t>> ForgedAnswers(const ObservedRequest& request,
                                                       const IpAddress& spoof, uint16_t sequence,
                                                       int pattern) {
  const bool v6 = request.client.IsV6();
  std::vector<uint8_t> data(request.data_size);
  for (size_t i = 0; i < data.size(); ++i) {
    data[i] = pattern == 0 ? 0x45 : static_cast<uint8_t>('a' + i % 23);
  }
  auto icmp = [&](uint8_t type, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> message = {type,
                                    0,
                                    0,
                                    0,
                                    static_cast<uint8_t>(request.identifier >> 8),
                                    static_cast<uint8_t>(request.identifier),
                                    static_cast<uint8_t>(sequence >> 8),
                                    static_cast<uint8_t>(sequence)};
    message.insert(message.end(), body.begin(), body.end());
    return message;
  };
  std::vector<std::vector<uint8_t>> packets;
  const uint8_t reply = v6 ? kIcmpv6EchoReply : kIcmpEchoReply;
  packets.push_back(IpPacket(spoof, request.client, icmp(reply, data)));
  packets.push_back(IpPacket(request.destination, request.client, icmp(reply, data)));
  const std::vector<uint8_t> quoted =
      IpPacket(request.client, request.destination,
               icmp(v6 ? kIcmpv6EchoRequest : kIcmpEchoRequest, data), 1);
  std::vector<uint8_t> exceeded = {
      v6 ? kIcmpv6TimeExceeded : kIcmpTimeExceeded, 0, 0, 0, 0, 0, 0, 0};
  exceeded.insert(exceeded.end(), quoted.begin(), quoted.end());
  packets.push_back(IpPacket(spoof, request.client, exceeded));
  return packets;
}

// A UDP probe or TCP SYN seen on the path: who sent it where, from which port to which; for UDP
// the sequence its data starts with (the callers count them up: a blind forger guesses them
// well) and its data size; for TCP the SYN's sequence number, which a blind forger does not
// know and the forgeries never carry on the probe's own ports. The IP packet as seen is kept for
// the quotes.
struct ObservedProbe {
  uint8_t protocol = 0;  // IPPROTO_UDP or IPPROTO_TCP
  IpAddress client;
  IpAddress destination;
  uint16_t client_port = 0;
  uint16_t destination_port = 0;
  uint16_t sequence = 0;       // UDP
  size_t data_size = 0;        // UDP
  uint32_t syn_sequence = 0;   // TCP
  std::vector<uint8_t> packet;  // the IP header and what follows, as seen
  size_t transport = 0;         // where the UDP or TCP header starts in `packet`
};

// The UDP probe or TCP SYN (without ACK) in the IP packet `packet` (IPv4 or IPv6 header first, no
// extension headers); false for anything else.
inline bool ObserveProbe(const uint8_t* packet, size_t size, ObservedProbe* out) {
  size_t header = 0;
  uint8_t protocol = 0;
  if (size >= 20 && packet[0] >> 4 == 4) {
    header = static_cast<size_t>(packet[0] & 0x0F) * 4;
    protocol = packet[9];
    if (header < 20) return false;
    uint32_t source, destination;
    std::memcpy(&source, packet + 12, 4);
    std::memcpy(&destination, packet + 16, 4);
    out->client = IpAddress::V4(source);
    out->destination = IpAddress::V4(destination);
  } else if (size >= kIpv6HeaderSize && packet[0] >> 4 == 6) {
    header = kIpv6HeaderSize;
    protocol = packet[6];
    uint8_t source[16], destination[16];
    std::memcpy(source, packet + 8, 16);
    std::memcpy(destination, packet + 24, 16);
    out->client = IpAddress::V6(source);
    out->destination = IpAddress::V6(destination);
  } else {
    return false;
  }
  const uint8_t* t = packet + header;
  if (protocol == IPPROTO_UDP) {
    if (size < header + 8 + 2) return false;
    out->sequence = static_cast<uint16_t>(t[8] << 8 | t[9]);
    out->data_size = size - header - 8;
  } else if (protocol == IPPROTO_TCP) {
    // A SYN alone: the connection attempt, not the answers to it.
    if (size < header + 20 || (t[13] & 0x12) != 0x02) return false;
    out->syn_sequence = static_cast<uint32_t>(t[4]) << 24 | static_cast<uint32_t>(t[5]) << 16 |
                        static_cast<uint32_t>(t[6]) << 8 | t[7];
  } else {
    return false;
  }
  out->protocol = protocol;
  out->client_port = static_cast<uint16_t>(t[0] << 8 | t[1]);
  out->destination_port = static_cast<uint16_t>(t[2] << 8 | t[3]);
  out->packet.assign(packet, packet + size);
  out->transport = header;
  return true;
}

// An IP packet of `from`'s family from `from` to `to` carrying the UDP or TCP segment `segment`
// (its checksum, at `checksum_offset`, filled in here over the pseudo header).
inline std::vector<uint8_t> TransportPacket(const IpAddress& from, const IpAddress& to,
                                            uint8_t protocol, std::vector<uint8_t> segment,
                                            size_t checksum_offset) {
  segment[checksum_offset] = segment[checksum_offset + 1] = 0;
  const size_t address_size = from.IsV4() ? 4 : 16;
  std::vector<uint8_t> pseudo(from.bytes.data(), from.bytes.data() + address_size);
  pseudo.insert(pseudo.end(), to.bytes.data(), to.bytes.data() + address_size);
  const size_t length = segment.size();
  if (from.IsV4()) {
    pseudo.insert(pseudo.end(), {0, protocol, static_cast<uint8_t>(length >> 8),
                                 static_cast<uint8_t>(length)});
  } else {
    pseudo.insert(pseudo.end(), {static_cast<uint8_t>(length >> 24),
                                 static_cast<uint8_t>(length >> 16),
                                 static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),
                                 0, 0, 0, protocol});
  }
  pseudo.insert(pseudo.end(), segment.begin(), segment.end());
  uint16_t sum = IcmpChecksum(pseudo.data(), pseudo.size());
  // UDP sends a sum of 0 as 0xFFFF (0 means "none", which IPv6 does not allow).
  if (sum == 0 && protocol == IPPROTO_UDP) sum = 0xFFFF;
  segment[checksum_offset] = static_cast<uint8_t>(sum >> 8);
  segment[checksum_offset + 1] = static_cast<uint8_t>(sum);
  std::vector<uint8_t> packet;
  if (from.IsV4()) {
    packet.assign(20, 0);
    packet[0] = 0x45;
    const size_t total = 20 + segment.size();
    packet[2] = static_cast<uint8_t>(total >> 8);
    packet[3] = static_cast<uint8_t>(total);
    packet[8] = 64;
    packet[9] = protocol;
    std::memcpy(packet.data() + 12, from.bytes.data(), 4);
    std::memcpy(packet.data() + 16, to.bytes.data(), 4);
    const uint16_t header_sum = IcmpChecksum(packet.data(), 20);
    packet[10] = static_cast<uint8_t>(header_sum >> 8);
    packet[11] = static_cast<uint8_t>(header_sum);
  } else {
    packet.assign(kIpv6HeaderSize, 0);
    packet[0] = 0x60;
    packet[4] = static_cast<uint8_t>(segment.size() >> 8);
    packet[5] = static_cast<uint8_t>(segment.size());
    packet[6] = protocol;
    packet[7] = 64;
    std::memcpy(packet.data() + 8, from.bytes.data(), 16);
    std::memcpy(packet.data() + 24, to.bytes.data(), 16);
  }
  packet.insert(packet.end(), segment.begin(), segment.end());
  return packet;
}

// An ICMP error of `from`'s family (`type4`/`code4` for IPv4, `type6`/`code6` for IPv6) from
// `from` to `to` quoting `quoted` (an IP packet). A whole IP packet.
inline std::vector<uint8_t> IcmpErrorPacket(const IpAddress& from, const IpAddress& to,
                                            uint8_t type4, uint8_t code4, uint8_t type6,
                                            uint8_t code6, const std::vector<uint8_t>& quoted) {
  const bool v6 = from.IsV6();
  std::vector<uint8_t> message = {v6 ? type6 : type4, v6 ? code6 : code4, 0, 0, 0, 0, 0, 0};
  message.insert(message.end(), quoted.begin(), quoted.end());
  return IpPacket(from, to, message);
}

// The forgeries for one UDP probe and one guessed sequence: a time exceeded from `spoof` and a
// port unreachable from the probe's destination, each quoting the probe's headers with data of
// that sequence but the wrong secret (the filler the probes use where the secret goes), and a
// time exceeded from `spoof` that quotes only the sequence (two data bytes, no secret). Whole IP
// packets to the probe's client.
inline std::vector<std::vector<uint8_t>> ForgedUdpErrors(const ObservedProbe& probe,
                                                         const IpAddress& spoof,
                                                         uint16_t sequence) {
  std::vector<uint8_t> quoted(probe.packet.begin(),
                              probe.packet.begin() + static_cast<std::ptrdiff_t>(probe.transport) + 8);
  for (size_t i = 0; i < probe.data_size; ++i) quoted.push_back(static_cast<uint8_t>('a' + i % 23));
  quoted[probe.transport + 8] = static_cast<uint8_t>(sequence >> 8);
  quoted[probe.transport + 9] = static_cast<uint8_t>(sequence);
  std::vector<uint8_t> sequence_only(quoted.begin(),
                                     quoted.begin() + static_cast<std::ptrdiff_t>(probe.transport) + 10);
  // The quoted TTL is the one it had where it ran out.
  if (probe.client.IsV4()) {
    quoted[8] = sequence_only[8] = 1;
  } else {
    quoted[7] = sequence_only[7] = 1;
  }
  return {IcmpErrorPacket(spoof, probe.client, kIcmpTimeExceeded, 0, kIcmpv6TimeExceeded, 0,
                          quoted),
          IcmpErrorPacket(probe.destination, probe.client, kIcmpDestUnreachable, 3,
                          kIcmpv6DestUnreachable, 4, quoted),
          IcmpErrorPacket(spoof, probe.client, kIcmpTimeExceeded, 0, kIcmpv6TimeExceeded, 0,
                          sequence_only)};
}

// The forged datagrams for one UDP probe, as if its destination's service answered: one from
// `spoof` and one from the destination's address but another port, both to the probe's port.
inline std::vector<std::vector<uint8_t>> ForgedUdpDatagrams(const ObservedProbe& probe,
                                                            const IpAddress& spoof) {
  auto datagram = [&](uint16_t from_port) {
    std::vector<uint8_t> segment = {static_cast<uint8_t>(from_port >> 8),
                                    static_cast<uint8_t>(from_port),
                                    static_cast<uint8_t>(probe.client_port >> 8),
                                    static_cast<uint8_t>(probe.client_port),
                                    0, 16, 0, 0};
    for (int i = 0; i < 8; ++i) segment.push_back(static_cast<uint8_t>('a' + i));
    return segment;
  };
  return {TransportPacket(spoof, probe.client, IPPROTO_UDP, datagram(probe.destination_port), 6),
          TransportPacket(probe.destination, probe.client, IPPROTO_UDP,
                          datagram(static_cast<uint16_t>(probe.destination_port + 1000)), 6)};
}

// The forgeries for one TCP SYN: a SYN-ACK and a RST from its destination on its ports that
// acknowledge a sequence number it did not send; the same with the right acknowledgement on
// ports that are not the attempt's (the client's next port, the destination's next); time
// exceeded messages from `spoof` that quote the SYN on those other ports, and one on its own
// ports with the wrong sequence number; an unreachable from the destination with the wrong
// sequence number. Whole IP packets to the probe's client.
inline std::vector<std::vector<uint8_t>> ForgedTcpAnswers(const ObservedProbe& probe,
                                                          const IpAddress& spoof) {
  constexpr uint32_t kWrong = 0x40000000;
  auto segment = [](uint16_t from_port, uint16_t to_port, uint32_t seq, uint32_t ack,
                    uint8_t flags) {
    std::vector<uint8_t> s = {static_cast<uint8_t>(from_port >> 8),
                              static_cast<uint8_t>(from_port),
                              static_cast<uint8_t>(to_port >> 8),
                              static_cast<uint8_t>(to_port),
                              static_cast<uint8_t>(seq >> 24),
                              static_cast<uint8_t>(seq >> 16),
                              static_cast<uint8_t>(seq >> 8),
                              static_cast<uint8_t>(seq),
                              static_cast<uint8_t>(ack >> 24),
                              static_cast<uint8_t>(ack >> 16),
                              static_cast<uint8_t>(ack >> 8),
                              static_cast<uint8_t>(ack),
                              0x50,
                              flags,
                              0xFF,
                              0xFF,
                              0,
                              0,
                              0,
                              0};
    return s;
  };
  constexpr uint8_t kSynAck = 0x12;
  constexpr uint8_t kRstAck = 0x14;
  const uint16_t cport = probe.client_port;
  const uint16_t dport = probe.destination_port;
  const uint32_t right_ack = probe.syn_sequence + 1;
  const uint32_t wrong_ack = right_ack + kWrong;
  std::vector<std::vector<uint8_t>> packets;
  auto answer = [&](uint16_t from_port, uint16_t to_port, uint32_t ack, uint8_t flags) {
    packets.push_back(TransportPacket(probe.destination, probe.client, IPPROTO_TCP,
                                      segment(from_port, to_port, 0x4b56, ack, flags), 16));
  };
  answer(dport, cport, wrong_ack, kSynAck);
  answer(dport, cport, wrong_ack, kRstAck);
  answer(dport, static_cast<uint16_t>(cport + 1), right_ack, kSynAck);
  answer(static_cast<uint16_t>(dport + 1), cport, right_ack, kRstAck);
  // The SYN as quoted, with other ports or another sequence number.
  auto quote = [&](uint16_t client_port, uint16_t destination_port, uint32_t seq) {
    std::vector<uint8_t> quoted(probe.packet.begin(),
                                probe.packet.begin() + static_cast<std::ptrdiff_t>(probe.transport));
    const std::vector<uint8_t> syn = segment(client_port, destination_port, seq, 0, 0x02);
    quoted.insert(quoted.end(), syn.begin(), syn.end());
    if (probe.client.IsV4()) {
      quoted[2] = 0;
      quoted[3] = static_cast<uint8_t>(quoted.size());
      quoted[8] = 1;
    } else {
      quoted[4] = 0;
      quoted[5] = static_cast<uint8_t>(syn.size());
      quoted[7] = 1;
    }
    return quoted;
  };
  for (const auto& quoted :
       {quote(static_cast<uint16_t>(cport + 1), dport, probe.syn_sequence),
        quote(cport, static_cast<uint16_t>(dport + 1), probe.syn_sequence),
        quote(cport, dport, probe.syn_sequence + kWrong)}) {
    packets.push_back(IcmpErrorPacket(spoof, probe.client, kIcmpTimeExceeded, 0,
                                      kIcmpv6TimeExceeded, 0, quoted));
  }
  packets.push_back(IcmpErrorPacket(probe.destination, probe.client, kIcmpDestUnreachable, 3,
                                    kIcmpv6DestUnreachable, 4,
                                    quote(cport, dport, probe.syn_sequence + kWrong)));
  return packets;
}

// The flood's bounds: every observed request gets forgeries for the sequences from 1 before it to
// 8 after it (those in flight and those to come), each with one of the two patterns; at most
// kFloodMaxPackets in all, and kFloodMaxSeconds.
inline constexpr int kFloodSequencesBefore = 1;
inline constexpr int kFloodSequencesAfter = 8;
inline constexpr uint64_t kFloodMaxPackets = 400000;
inline constexpr int kFloodMaxSeconds = 120;

// Watches the echo requests, UDP probes and TCP SYNs passing this namespace (a packet socket)
// and floods the forgeries of ForgedAnswers for each echo request, of ForgedUdpErrors (for the
// same guessed sequences) and ForgedUdpDatagrams for each UDP probe and of ForgedTcpAnswers for
// each SYN, with `spoof4`/`spoof6` as the forged routers, until the bounds above or until killed. Writes
// the number sent so far to `count_path` (every 100 and at the end).
// Returns 1 when a socket cannot be opened.
inline int RunForger(const IpAddress& spoof4, const IpAddress& spoof6, const char* count_path) {
  const int sniffer = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ALL));
  const int send4 = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
  const int send6 = socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
  if (sniffer < 0 || send4 < 0 || send6 < 0) {
    std::perror("forger socket");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  uint64_t sent = 0;
  // Written beside and renamed over the count, so that a reader never finds it cut short.
  const std::string partial_path = std::string(count_path) + ".partial";
  auto write_count = [&] {
    if (FILE* file = std::fopen(partial_path.c_str(), "w")) {
      std::fprintf(file, "%llu\n", static_cast<unsigned long long>(sent));
      if (std::fclose(file) == 0) std::rename(partial_path.c_str(), count_path);
    }
  };
  write_count();
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  uint8_t packet[4096];
  for (;;) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - start.tv_sec >= kFloodMaxSeconds || sent >= kFloodMaxPackets) break;
    pollfd wait{sniffer, POLLIN, 0};
    if (poll(&wait, 1, 200) <= 0) continue;
    sockaddr_ll link;
    socklen_t link_size = sizeof link;
    const ssize_t size = recvfrom(sniffer, packet, sizeof packet, MSG_DONTWAIT,
                                  reinterpret_cast<sockaddr*>(&link), &link_size);
    // Each request once, as it comes in (it is seen again on its way out).
    if (size <= 0 || link.sll_pkttype == PACKET_OUTGOING) continue;
    ObservedRequest request;
    ObservedProbe probe;
    const bool echo = ObserveEchoRequest(packet, static_cast<size_t>(size), &request);
    if (!echo && !ObserveProbe(packet, static_cast<size_t>(size), &probe)) continue;
    const IpAddress& client = echo ? request.client : probe.client;
    sockaddr_storage to;
    std::memset(&to, 0, sizeof to);
    socklen_t to_size;
    if (client.IsV4()) {
      auto* in = reinterpret_cast<sockaddr_in*>(&to);
      in->sin_family = AF_INET;
      std::memcpy(&in->sin_addr, client.bytes.data(), 4);
      to_size = sizeof *in;
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&to);
      in6->sin6_family = AF_INET6;
      std::memcpy(&in6->sin6_addr, client.bytes.data(), 16);
      to_size = sizeof *in6;
    }
    const int out = client.IsV4() ? send4 : send6;
    const IpAddress& spoof = client.IsV4() ? spoof4 : spoof6;
    auto flood = [&](const std::vector<std::vector<uint8_t>>& packets) {
      for (const std::vector<uint8_t>& forged : packets) {
        if (sendto(out, forged.data(), forged.size(), 0, reinterpret_cast<sockaddr*>(&to),
                   to_size) > 0 &&
            ++sent % 100 == 0) {
          write_count();
        }
      }
    };
    if (!echo && probe.protocol == IPPROTO_TCP) {
      flood(ForgedTcpAnswers(probe, spoof));
      continue;
    }
    if (!echo) flood(ForgedUdpDatagrams(probe, spoof));
    for (int offset = -kFloodSequencesBefore; offset <= kFloodSequencesAfter; ++offset) {
      const uint16_t sequence =
          static_cast<uint16_t>((echo ? request.sequence : probe.sequence) + offset);
      flood(echo ? ForgedAnswers(request, spoof, sequence, sequence & 1)
                 : ForgedUdpErrors(probe, spoof, sequence));
    }
  }
  write_count();
  return 0;
}

// Accepts TCP connections on `port` of every address of both families and closes each at once,
// until killed. Returns 1 when the port cannot be had. Each attempt that completes waits in the
// accept queue until this loop takes it, also one the prober has reset at once: the queue is as
// long as the system allows, so that a loop held up on a busy machine does not fill it and make
// the kernel drop the next SYNs, which the test would count as lost probes.
inline int RunListener(uint16_t port) {
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int off = 0, on = 1;
  sockaddr_in6 any;
  std::memset(&any, 0, sizeof any);
  any.sin6_family = AF_INET6;
  any.sin6_port = htons(port);
  if (fd < 0 || setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 || listen(fd, SOMAXCONN) != 0) {
    std::perror("listener");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    const int connection = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0) close(connection);
  }
}

}  // namespace korvelin::testing
