// One QApplication for the widget tests of a test program (created on first use).
#pragma once

#include <QApplication>

namespace korvelin {

inline QApplication* EnsureTestApp() {
  if (QApplication* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
  static int argc = 1;
  static char name[] = "korvelin_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return app;
}

}  // namespace korvelin
