// The main function of every test program: sets the test environment, then runs GoogleTest.
//
// Run as root, the program first moves into a network namespace of its own with only loopback
// up, so that no test can send a packet off this machine, whatever address it names. Tests that
// need a path build namespace chains from there; the ping-socket range of the machine is kept,
// so socket kinds behave as they would outside. A program whose KORVELIN_TEST_ENV sets
// KORVELIN_TEST_HOST_NETWORK=1 stays where it was started: the end-to-end window tests, whose X
// server must be reachable from the chain namespaces the window runs in (an X server's abstract
// socket belongs to the network namespace it was started in); each of their probes runs in a
// chain.
//
// KORVELIN_TEST_ENV holds "NAME=value" entries separated by '|', compiled in per test program.
// They are set here rather than through CTest, so that every test case of a program sees the
// same environment however CTest was started, and the program can also be run by hand.
#include <gmock/gmock.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#ifndef KORVELIN_TEST_ENV
#define KORVELIN_TEST_ENV ""
#endif

#include "testing/netns_test_util.h"

namespace {

void SetTestEnvironment(std::string_view entries) {
  while (!entries.empty()) {
    const size_t end = entries.find('|');
    const std::string_view entry = entries.substr(0, end);
    const size_t equals = entry.find('=');
    if (equals != std::string_view::npos && equals > 0) {
      setenv(std::string(entry.substr(0, equals)).c_str(),
             std::string(entry.substr(equals + 1)).c_str(), 1);
    }
    if (end == std::string_view::npos) break;
    entries.remove_prefix(end + 1);
  }
}

// Moves into a fresh network namespace (root only) and gives it the machine's ping-socket range.
void IsolateNetwork() {
  if (geteuid() != 0 || std::getenv("KORVELIN_TEST_HOST_NETWORK") != nullptr) return;
  const char* kPingRange = "/proc/sys/net/ipv4/ping_group_range";
  std::string range;
  std::getline(std::ifstream(kPingRange), range);
  if (!korvelin::testing::EnterFreshNetworkNamespace()) {
    std::fprintf(stderr, "test main: no network namespace of its own could be made\n");
    std::exit(1);
  }
  if (!range.empty()) std::ofstream(kPingRange) << range << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  // Widget tests need no display.
  SetTestEnvironment("QT_QPA_PLATFORM=offscreen");
  SetTestEnvironment(KORVELIN_TEST_ENV);
  IsolateNetwork();
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
