// Test-only program: the mangling responder of testing/mangling_responder.h as a process of its
// own, to run inside a test-made network namespace (`ip netns exec NS mangling_responder MODE`),
// or the forger (`mangling_responder flood SPOOF4 SPOOF6 COUNT_FILE`, inside a router's
// namespace), or a TCP listener that accepts and closes every connection (`mangling_responder
// listen PORT`, both families). Prints "ready" once its sockets are open and answers until it is
// killed.
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "testing/mangling_responder.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "listen") {
    return korvelin::testing::RunListener(static_cast<uint16_t>(std::atoi(argv[2])));
  }
  if (argc == 5 && std::string_view(argv[1]) == "flood") {
    korvelin::IpAddress spoof6;
    if (!korvelin::ParseIpv6Literal(argv[3], &spoof6)) {
      std::fprintf(stderr, "bad IPv6 address %s\n", argv[3]);
      return 2;
    }
    return korvelin::testing::RunForger(korvelin::IpAddress::V4(inet_addr(argv[2])), spoof6,
                                        argv[4]);
  }
  korvelin::testing::Mangling mode;
  if (argc != 2 || !korvelin::testing::ManglingFromName(argv[1], &mode)) {
    std::fprintf(stderr,
                 "usage: %s bad-checksum|padded|changed-data|foreign-quote|faithful-quote\n"
                 "       %s flood SPOOF4 SPOOF6 COUNT_FILE\n"
                 "       %s listen PORT\n",
                 argv[0], argv[0], argv[0]);
    return 2;
  }
  const int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) {
    std::perror("raw socket");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  korvelin::testing::RunManglingResponder(fd, mode, nullptr);
  return 0;
}
