#include "platform/cancel.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace korvelin {
namespace {
thread_local CancelToken* t_current = nullptr;
}  // namespace

CancelToken::CancelToken() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CancelToken::~CancelToken() {
  if (fd_ >= 0) close(fd_);
}

void CancelToken::Cancel() {
  if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
  if (fd_ >= 0) {
    const uint64_t one = 1;
    // The counter only ever goes from 0 to 1, so the write cannot block or overflow.
    [[maybe_unused]] ssize_t written = write(fd_, &one, sizeof one);
  }
}

CancelToken* CurrentCancelToken() { return t_current; }

bool CurrentThreadCancelled() { return t_current != nullptr && t_current->IsCancelled(); }

ScopedCancelToken::ScopedCancelToken(std::shared_ptr<CancelToken> token)
    : token_(std::move(token)), previous_(t_current) {
  t_current = token_.get();
}

ScopedCancelToken::~ScopedCancelToken() { t_current = previous_; }

}  // namespace korvelin
