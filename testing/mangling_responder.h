// Test helper: a peer that answers every ICMP echo request it sees on a raw socket with a
// damaged or forged answer, as a hostile or broken host would. The kernel's own echo replies must
// be switched off where it runs (net.ipv4.icmp_echo_ignore_all=1). Header-only; tests only.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "probe/icmp_packet.h"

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

}  // namespace korvelin::testing
