// The one road from worker threads to the windows: run a function on the UI thread and wait for
// it, as a synchronous window message would.
//
// The UI thread never waits for a worker, so a call can never deadlock: a worker waits only for
// work that the UI thread has queued or is doing. Once closing has begun, calls are refused
// (false) instead of blocking, and a call whose work had not started yet when closing began
// returns false at once and its work never runs.
//
// Threading: create on the UI thread after the QApplication exists. Call() from any thread; on
// the UI thread it runs the function directly. BeginClosing() from any thread; the bridge also
// begins closing by itself when the application is about to quit.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace korvelin {

class UiBridge : public std::enable_shared_from_this<UiBridge> {
 public:
  static std::shared_ptr<UiBridge> Create();

  // Runs `fn` on the UI thread and returns true when it ran to its end; false when the bridge is
  // closing and `fn` did not run. `fn` is only borrowed for the call.
  bool Call(const std::function<void()>& fn);

  void BeginClosing();
  bool IsClosing();
  bool OnUiThread() const { return std::this_thread::get_id() == ui_thread_; }

 private:
  struct Pending {
    bool running = false;
    bool done = false;
    bool abandoned = false;
  };
  UiBridge() = default;

  std::thread::id ui_thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool closing_ = false;
};

}  // namespace korvelin
