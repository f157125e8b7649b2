#include "platform/last_error.h"

#include <errno.h>
#include <string.h>

namespace korvelin {
namespace {
thread_local uint32_t t_last_error = 0;
thread_local int t_last_send_errno = 0;
}  // namespace

uint32_t GetLastError() { return t_last_error; }
void SetLastError(uint32_t code) { t_last_error = code; }

int GetLastSendErrno() { return t_last_send_errno; }
void SetLastSendErrno(int error) { t_last_send_errno = error; }

std::string SystemErrorText(int error) {
  // strerrordesc_np is glibc's thread-safe, locale-independent table; null for unknown numbers.
  const char* text = error > 0 ? strerrordesc_np(error) : nullptr;
  if (text == nullptr) return "error " + std::to_string(error);
  return text;
}

std::string ErrnoText(std::string_view what) {
  return std::string(what) + ": " + SystemErrorText(errno);
}

}  // namespace korvelin
