// Test helpers: a peer that answers every ICMP echo request it sees on a raw socket with a
// damaged or forged answer, as a hostile or broken host would (the kernel's own echo replies must
// be switched off where it runs: net.ipv4.icmp_echo_ignore_all=1); and a forger on the path that
// floods guessed answers, as a spoofer who knows each request's identifier but not its data
// (as any local user learns it from /proc/net/icmp) would. Header-only; tests only.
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

// The flood's bounds: every observed request gets forgeries for the sequences from 1 before it to
// 8 after it (those in flight and those to come), each with one of the two patterns; at most
// kFloodMaxPackets in all, and kFloodMaxSeconds.
inline constexpr int kFloodSequencesBefore = 1;
inline constexpr int kFloodSequencesAfter = 8;
inline constexpr uint64_t kFloodMaxPackets = 400000;
inline constexpr int kFloodMaxSeconds = 120;

// Watches the echo requests passing this namespace (a packet socket) and floods the forgeries of
// ForgedAnswers for each, with `spoof4`/`spoof6` as the forged routers, until the bounds above
// or until killed. Writes the number sent so far to `count_path` (every 1000 and at the end).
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
  auto write_count = [&] {
    if (FILE* file = std::fopen(count_path, "w")) {
      std::fprintf(file, "%llu\n", static_cast<unsigned long long>(sent));
      std::fclose(file);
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
    if (!ObserveEchoRequest(packet, static_cast<size_t>(size), &request)) continue;
    sockaddr_storage to;
    std::memset(&to, 0, sizeof to);
    socklen_t to_size;
    if (request.client.IsV4()) {
      auto* in = reinterpret_cast<sockaddr_in*>(&to);
      in->sin_family = AF_INET;
      std::memcpy(&in->sin_addr, request.client.bytes.data(), 4);
      to_size = sizeof *in;
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&to);
      in6->sin6_family = AF_INET6;
      std::memcpy(&in6->sin6_addr, request.client.bytes.data(), 16);
      to_size = sizeof *in6;
    }
    const int out = request.client.IsV4() ? send4 : send6;
    const IpAddress& spoof = request.client.IsV4() ? spoof4 : spoof6;
    for (int offset = -kFloodSequencesBefore; offset <= kFloodSequencesAfter; ++offset) {
      const uint16_t sequence = static_cast<uint16_t>(request.sequence + offset);
      for (const std::vector<uint8_t>& forged :
           ForgedAnswers(request, spoof, sequence, sequence & 1)) {
        if (sendto(out, forged.data(), forged.size(), 0, reinterpret_cast<sockaddr*>(&to),
                   to_size) > 0 &&
            ++sent % 1000 == 0) {
          write_count();
        }
      }
    }
  }
  write_count();
  return 0;
}

// Accepts TCP connections on `port` of every address of both families and closes each at once,
// until killed. Returns 1 when the port cannot be had.
inline int RunListener(uint16_t port) {
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int off = 0, on = 1;
  sockaddr_in6 any;
  std::memset(&any, 0, sizeof any);
  any.sin6_family = AF_INET6;
  any.sin6_port = htons(port);
  if (fd < 0 || setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 || listen(fd, 128) != 0) {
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
