#include "ui/desktop_open.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace korvelin {
namespace {

class QtDesktopOpener : public DesktopOpener {
 public:
  bool OpenUrl(const std::string& utf8_url) override {
    QUrl url(QString::fromStdString(utf8_url), QUrl::StrictMode);
    if (!url.isValid()) return false;
    return QDesktopServices::openUrl(url);
  }
  bool OpenFile(const std::string& utf8_path) override {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(utf8_path)));
  }
};

DesktopOpener* g_test_opener = nullptr;

}  // namespace

DesktopOpener& GetDesktopOpener() {
  static QtDesktopOpener desktop;
  return g_test_opener != nullptr ? *g_test_opener : desktop;
}

void SetDesktopOpenerForTest(DesktopOpener* opener) { g_test_opener = opener; }

}  // namespace korvelin
