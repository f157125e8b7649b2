#include "app/ui_bridge.h"

#include <QCoreApplication>
#include <QMetaObject>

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
  bool posted = QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [self, pending, borrowed] {
        {
          std::lock_guard lock(self->mutex_);
          if (pending->abandoned) return;
          pending->running = true;
        }
        (*borrowed)();
        std::lock_guard lock(self->mutex_);
        pending->done = true;
        self->changed_.notify_all();
      },
      Qt::QueuedConnection);
  if (!posted) return false;
  std::unique_lock lock(mutex_);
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
