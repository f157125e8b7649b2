// Test-only program: a peer that answers every ICMP echo request it sees with a sound time
// exceeded quoting the request, each from a new random source address in 10.77.128.0/17 (inside
// the namespace chain, where the routers' default routes lead back to it), as a hostile on-path
// router could. The kernel's own echo replies must be switched off where it runs
// (net.ipv4.icmp_echo_ignore_all=1). Run inside a test-made network namespace (`ip netns exec NS
// random_source_responder`); prints "ready" once its sockets are open and answers until killed.
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "probe/icmp_packet.h"

namespace {

uint32_t RandomSource() {
  uint32_t value = 0;
  if (getrandom(&value, sizeof value, 0) != sizeof value) value = static_cast<uint32_t>(rand());
  // 10.77.128.0/17; never .0 or .255 in the last byte.
  uint32_t host = (value & 0x7FFF) | 0x8000;
  if ((host & 0xFF) == 0 || (host & 0xFF) == 0xFF) host ^= 0x01;
  return htonl((10u << 24) | (77u << 16) | host);
}

}  // namespace

int main() {
  using korvelin::kIcmpEchoRequest;
  using korvelin::kIcmpHeaderSize;
  const int in = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  const int out = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);  // IP_HDRINCL implied
  if (in < 0 || out < 0) {
    std::perror("raw socket");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  uint8_t packet[1500];
  for (;;) {
    const ssize_t size = recv(in, packet, sizeof packet, 0);
    if (size < 20) continue;
    const size_t ihl = static_cast<size_t>(packet[0] & 0x0F) * 4;
    if (ihl < 20 || static_cast<size_t>(size) < ihl + kIcmpHeaderSize ||
        packet[ihl] != kIcmpEchoRequest) {
      continue;
    }
    // The whole request is quoted, as a router quotes a short one.
    const size_t quoted = std::min<size_t>(static_cast<size_t>(size), 548);
    std::vector<uint8_t> answer(20 + kIcmpHeaderSize + quoted, 0);
    answer[0] = 0x45;
    const uint16_t total = static_cast<uint16_t>(answer.size());
    answer[2] = static_cast<uint8_t>(total >> 8);
    answer[3] = static_cast<uint8_t>(total);
    answer[8] = 64;  // TTL
    answer[9] = IPPROTO_ICMP;
    const uint32_t source = RandomSource();
    std::memcpy(&answer[12], &source, 4);
    std::memcpy(&answer[16], packet + 12, 4);  // back to the request's source
    uint8_t* icmp = &answer[20];
    icmp[0] = korvelin::kIcmpTimeExceeded;
    std::memcpy(icmp + kIcmpHeaderSize, packet, quoted);
    const uint16_t sum = korvelin::IcmpChecksum(icmp, answer.size() - 20);
    icmp[2] = static_cast<uint8_t>(sum >> 8);
    icmp[3] = static_cast<uint8_t>(sum);
    sockaddr_in to;
    std::memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    std::memcpy(&to.sin_addr.s_addr, packet + 12, 4);
    sendto(out, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
}
