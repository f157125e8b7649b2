// A cancellation signal that interrupts echo waits at once.
//
// A CancelToken wraps an eventfd that becomes readable when the token is cancelled; the echo
// provider polls it together with its socket. The worker that runs a trace installs its token as
// the thread's current token (ScopedCancelToken); whoever owns the run keeps another reference
// and calls Cancel() from any thread.
#pragma once

#include <atomic>
#include <memory>

namespace korvelin {

class CancelToken {
 public:
  // Creates the eventfd; if that fails the token still works as a flag (IsCancelled), but waits
  // are not woken early.
  CancelToken();
  ~CancelToken();
  CancelToken(const CancelToken&) = delete;
  CancelToken& operator=(const CancelToken&) = delete;

  // Thread-safe and idempotent.
  void Cancel();
  bool IsCancelled() const { return cancelled_.load(std::memory_order_acquire); }

  // A descriptor that polls readable once cancelled; -1 when the eventfd could not be made.
  // Owned by the token.
  int fd() const { return fd_; }

 private:
  std::atomic<bool> cancelled_{false};
  int fd_ = -1;
};

// The calling thread's current token, or null.
CancelToken* CurrentCancelToken();

// True when the calling thread has a current token and it is cancelled.
bool CurrentThreadCancelled();

// Makes `token` the calling thread's current token for the scope and restores the previous one
// afterwards. Holds a reference, so the token outlives the scope.
class ScopedCancelToken {
 public:
  explicit ScopedCancelToken(std::shared_ptr<CancelToken> token);
  ~ScopedCancelToken();
  ScopedCancelToken(const ScopedCancelToken&) = delete;
  ScopedCancelToken& operator=(const ScopedCancelToken&) = delete;

 private:
  std::shared_ptr<CancelToken> token_;
  CancelToken* previous_;
};

}  // namespace korvelin
