// Helpers of the widget tests: one QApplication per test program, steps run from its event loop,
// each with a deadline, and a bounded event loop.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <chrono>
#include <functional>
#include <string>

namespace korvelin {

inline QApplication* EnsureTestApp() {
  if (QApplication* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
  static int argc = 1;
  static char name[] = "korvelin_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return app;
}

// How long a step waits for the window, menu or message box it acts on.
inline constexpr std::chrono::milliseconds kStepDeadline{5000};

// Closes every open popup and modal window, so that the loops waiting for them return.
inline void CloseModalsAndPopups() {
  for (int i = 0; i < 20 && QApplication::activePopupWidget() != nullptr; ++i) {
    QApplication::activePopupWidget()->close();
  }
  for (int i = 0; i < 20 && QApplication::activeModalWidget() != nullptr; ++i) {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
      dialog->reject();
    } else {
      modal->close();
    }
  }
}

namespace test_app_internal {
// The parent of every step still waiting, so that EndPendingSteps can find them.
inline QObject* StepOwner() {
  static QObject* owner = new QObject();
  return owner;
}
inline void GiveUp(QTimer* timer) {
  ADD_FAILURE() << "waited " << kStepDeadline.count() << " ms for "
                << timer->objectName().toStdString();
  timer->stop();
  timer->deleteLater();
  CloseModalsAndPopups();
}
}  // namespace test_app_internal

// Runs `step` every 10 ms from the event loop (also inside modal loops) until it returns true.
// When it has not returned true within kStepDeadline, the test fails saying it waited for `what`
// (for example "the file dialog"), and every popup and modal window is closed.
inline void Whenever(const std::string& what, std::function<bool()> step) {
  auto* timer = new QTimer(test_app_internal::StepOwner());
  timer->setObjectName(QString::fromStdString(what));
  const auto deadline = std::chrono::steady_clock::now() + kStepDeadline;
  QObject::connect(timer, &QTimer::timeout, [timer, step, deadline] {
    if (!timer->isActive()) return;
    if (step()) {
      timer->stop();
      timer->deleteLater();
    } else if (std::chrono::steady_clock::now() > deadline) {
      test_app_internal::GiveUp(timer);
    }
  });
  timer->start(10);
}

// Fails the test for every step that is still waiting and drops it; for TearDown, so that no
// step outlives its test.
inline void EndPendingSteps() {
  for (QTimer* timer : test_app_internal::StepOwner()->findChildren<QTimer*>()) {
    if (timer->isActive()) {
      ADD_FAILURE() << "the test ended while a step still waited for "
                    << timer->objectName().toStdString();
    }
    delete timer;
  }
}

// Runs the application's event loop; returns its exit code, or fails the test saying it waited
// for `what` and returns -1 when nothing ended the loop within `limit`.
inline int ExecWithDeadline(const std::string& what,
                            std::chrono::milliseconds limit = kStepDeadline) {
  bool timed_out = false;
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&timed_out] {
    timed_out = true;
    CloseModalsAndPopups();
    QCoreApplication::exit(-1);
  });
  guard.start(limit);
  const int code = QApplication::exec();
  guard.stop();
  if (timed_out) ADD_FAILURE() << "waited " << limit.count() << " ms for " << what;
  return code;
}

// Puts `path` into the file name field of the open-file dialog and confirms it. Unlike
// QFileDialog::selectFile, this works whichever widget of the dialog has the focus.
inline void ChooseInFileDialog(QFileDialog* dialog, const QString& path) {
  auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(name, nullptr) << "the file dialog has no file name field";
  name->setText(path);
  QMetaObject::invokeMethod(dialog, "accept");
}

}  // namespace korvelin
