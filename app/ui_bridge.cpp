#include "app/ui_bridge.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <deque>

namespace korvelin {

std::shared_ptr<UiBridge> UiBridge::Create() {
  std::shared_ptr<UiBridge> bridge(new UiBridge());
  bridge->ui_thread_ = std::this_thread::get_id();
  std::weak_ptr<UiBridge> weak = bridge;
  QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                   QCoreApplication::instance(), [weak] {
                     if (auto b = weak.lock()) b->BeginClosing();
                   });
  // Queued work is dropped with the application object, so nothing may wait for it afterwards.
  QObject::connect(QCoreApplication::instance(), &QObject::destroyed, [weak] {
    if (auto b = weak.lock()) b->BeginClosing();
  });
  return bridge;
}

namespace {

// Work waiting for the UI thread. The queue is guarded by our own mutex and the posted call
// carries no state, so the hand-over is ordered by a lock the race checkers can see (Qt's event
// queue uses its own futex-based locks).
struct QueuedJob {
  std::shared_ptr<UiBridge> bridge;
  std::function<void()> run;
};
std::mutex g_jobs_mutex;
std::deque<QueuedJob> g_jobs;

void RunOneQueuedJob() {
  QueuedJob job;
  {
    std::lock_guard lock(g_jobs_mutex);
    if (g_jobs.empty()) return;
    job = std::move(g_jobs.front());
    g_jobs.pop_front();
  }
  job.run();
}

}  // namespace

bool UiBridge::Call(const std::function<void()>& fn) {
  if (OnUiThread()) {
    fn();
    return true;
  }
  auto pending = std::make_shared<Pending>();
  {
    std::lock_guard lock(mutex_);
    if (closing_) return false;
  }
  auto self = shared_from_this();
  // `fn` is borrowed: the queued work touches it only while this call is still waiting, which
  // the `abandoned` flag (set under the mutex before this call returns early) guarantees.
  const std::function<void()>* borrowed = &fn;
  {
    std::lock_guard lock(g_jobs_mutex);
    g_jobs.push_back({self, [self, pending, borrowed] {
                        {
                          std::lock_guard lock(self->mutex_);
                          if (pending->abandoned) return;
                          pending->running = true;
                        }
                        (*borrowed)();
                        std::lock_guard lock(self->mutex_);
                        pending->done = true;
                        self->changed_.notify_all();
                      }});
  }
  bool posted = QMetaObject::invokeMethod(
      QCoreApplication::instance(), [] { RunOneQueuedJob(); }, Qt::QueuedConnection);
  std::unique_lock lock(mutex_);
  if (!posted) {
    // Nobody will run it: make sure it never runs later either.
    pending->abandoned = true;
    return false;
  }
  changed_.wait(lock, [&] { return pending->done || (closing_ && !pending->running); });
  if (pending->done) return true;
  pending->abandoned = true;
  return false;
}

void UiBridge::BeginClosing() {
  std::lock_guard lock(mutex_);
  closing_ = true;
  changed_.notify_all();
}

bool UiBridge::IsClosing() {
  std::lock_guard lock(mutex_);
  return closing_;
}

}  // namespace korvelin
