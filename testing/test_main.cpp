// The main function of every test program: sets the test environment, then runs GoogleTest.
//
// KORVELIN_TEST_ENV holds "NAME=value" entries separated by '|', compiled in per test program.
// They are set here rather than through CTest, so that every test case of a program sees the
// same environment however CTest was started, and the program can also be run by hand.
#include <gmock/gmock.h>

#include <cstdlib>
#include <string>
#include <string_view>

#ifndef KORVELIN_TEST_ENV
#define KORVELIN_TEST_ENV ""
#endif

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

}  // namespace

int main(int argc, char** argv) {
  // Widget tests need no display.
  SetTestEnvironment("QT_QPA_PLATFORM=offscreen");
  SetTestEnvironment(KORVELIN_TEST_ENV);
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
