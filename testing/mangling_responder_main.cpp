// Test-only program: the mangling responder of testing/mangling_responder.h as a process of its
// own, to run inside a test-made network namespace (`ip netns exec NS mangling_responder MODE`).
// Prints "ready" once its socket is open and answers until it is killed.
#include <sys/socket.h>

#include <cstdio>

#include "testing/mangling_responder.h"

int main(int argc, char** argv) {
  korvelin::testing::Mangling mode;
  if (argc != 2 || !korvelin::testing::ManglingFromName(argv[1], &mode)) {
    std::fprintf(stderr,
                 "usage: %s bad-checksum|padded|changed-data|foreign-quote|faithful-quote\n",
                 argv[0]);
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
