#include "platform/end_process.h"

#include <unistd.h>

#include <cstdio>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define KORVELIN_LEAK_CHECK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_LEAK__)
#define KORVELIN_LEAK_CHECK 1
#endif

#ifdef KORVELIN_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace korvelin {

void EndProcessAtOnce(int status) {
  std::fflush(nullptr);
#ifdef KORVELIN_LEAK_CHECK
  // _exit skips the check that the leak checker makes at exit.
  __lsan_do_leak_check();
#endif
  _exit(status);
}

}  // namespace korvelin
