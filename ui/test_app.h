// Helpers of the widget tests: one QApplication per test program, and steps run from its event
// loop.
#pragma once

#include <QApplication>
#include <QTimer>
#include <functional>

namespace korvelin {

inline QApplication* EnsureTestApp() {
  if (QApplication* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
  static int argc = 1;
  static char name[] = "korvelin_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return app;
}

// Runs `step` every 10 ms from the event loop (also inside modal loops) until it returns true.
inline void Whenever(std::function<bool()> step) {
  auto* timer = new QTimer();
  QObject::connect(timer, &QTimer::timeout, [timer, step] {
    if (step()) timer->deleteLater();
  });
  timer->start(10);
}

}  // namespace korvelin
