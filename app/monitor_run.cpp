#include "app/monitor_run.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "platform/cancel.h"
#include "trace/trace_route.h"

namespace korvelin {

// What the two threads of one run share.
struct MonitorRunner::Run {
  uint64_t number = 0;
  std::shared_ptr<CancelToken> token = std::make_shared<CancelToken>();
  std::mutex mutex;
  std::condition_variable changed;
  MonitorSnapshotPtr pending;  // under mutex: the latest snapshot not yet shown
  bool done = false;           // under mutex: the prober has ended
};

MonitorRunner::MonitorRunner(std::shared_ptr<UiBridge> bridge, std::shared_ptr<ListView> msg_list,
                             std::function<void(const MonitorSnapshotPtr&)> apply,
                             ProbeSocketFactory socket_factory)
    : bridge_(std::move(bridge)),
      msg_list_(std::move(msg_list)),
      apply_(std::move(apply)),
      socket_factory_(std::move(socket_factory)) {}

MonitorRunner::~MonitorRunner() { Stop(); }

void MonitorRunner::Stop() {
  shared_->current.fetch_add(1);
  if (run_) run_->token->Cancel();
  run_.reset();
  active_ = false;
}

void MonitorRunner::Start(const MonitorSessionOptions& options) {
  Stop();
  auto run = std::make_shared<Run>();
  run->number = shared_->current.fetch_add(1) + 1;
  run_ = run;
  active_ = true;

  // Everything the threads use is shared with them, so they may outlive this object.
  std::shared_ptr<Shared> shared = shared_;
  std::shared_ptr<UiBridge> bridge = bridge_;
  std::shared_ptr<ListView> msg_list = msg_list_;
  auto apply = std::make_shared<std::function<void(const MonitorSnapshotPtr&)>>(apply_);
  ProbeSocketFactory factory = socket_factory_;
  std::function<void(const std::u16string&)> keep_host = keep_host_;

  class Output : public MonitorSessionOutput {
   public:
    Output(std::shared_ptr<Run> run, std::shared_ptr<Shared> shared,
           std::shared_ptr<UiBridge> bridge, std::shared_ptr<ListView> msg_list)
        : run_(std::move(run)),
          shared_(std::move(shared)),
          bridge_(std::move(bridge)),
          msg_list_(std::move(msg_list)) {}
    void OnInfo(const std::u16string& text) override { Message(kImageInfo, text); }
    void OnError(const std::u16string& text) override { Message(kImageError, text); }
    void OnReport(const MonitorSnapshotPtr& snapshot) override { Hand(snapshot); }
    void OnFinished(const MonitorSnapshotPtr& snapshot) override { Hand(snapshot); }

   private:
    void Message(int image, const std::u16string& text) {
      bridge_->Call([&] {
        if (shared_->current.load() == run_->number) AddMessage(msg_list_.get(), image, text);
      });
    }
    void Hand(const MonitorSnapshotPtr& snapshot) {
      std::lock_guard<std::mutex> lock(run_->mutex);
      run_->pending = snapshot;
      run_->changed.notify_all();
    }
    std::shared_ptr<Run> run_;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<UiBridge> bridge_;
    std::shared_ptr<ListView> msg_list_;
  };

  auto prober = [run, shared, bridge, msg_list, factory, keep_host, options] {
    // File work stays off the UI thread; a run already ended keeps nothing.
    if (keep_host && shared->current.load() == run->number) keep_host(options.host);
    {
      ScopedCancelToken scope(run->token);
      Output output(run, shared, bridge, msg_list);
      RunMonitorSession(options, &output, nullptr, factory);
    }
    std::lock_guard<std::mutex> lock(run->mutex);
    run->done = true;
    run->changed.notify_all();
  };
  auto publisher = [run, shared, bridge, apply] {
    for (;;) {
      MonitorSnapshotPtr snapshot;
      {
        std::unique_lock<std::mutex> lock(run->mutex);
        run->changed.wait(lock, [&] { return run->pending != nullptr || run->done; });
        snapshot = std::move(run->pending);
        run->pending = nullptr;
      }
      if (!snapshot) break;
      bridge->Call([&] {
        if (shared->current.load() == run->number) (*apply)(snapshot);
      });
    }
  };
  auto counted = [shared](std::function<void()> body) {
    return [shared, body = std::move(body)]() mutable {
      body();
      // Its shares of the run go before it counts as ended: once WaitIdle returns, no worker
      // may still be destroying what the window or the program is about to take down.
      body = nullptr;
      std::lock_guard<std::mutex> lock(shared->mutex);
      --shared->running;
      shared->idle.notify_all();
    };
  };
  for (std::function<void()> body :
       {std::function<void()>(prober), std::function<void()>(publisher)}) {
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      ++shared->running;
    }
    try {
      std::thread(counted(body)).detach();
    } catch (const std::system_error&) {
      std::lock_guard<std::mutex> lock(shared->mutex);
      --shared->running;
      // Without its prober the publisher ends as soon as it starts.
      std::lock_guard<std::mutex> run_lock(run->mutex);
      run->done = true;
      run->changed.notify_all();
    }
  }
}

bool MonitorRunner::WaitIdle(int timeout_ms) {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  return shared_->idle.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                [&] { return shared_->running == 0; });
}

}  // namespace korvelin
