// The dialog's size and place: the layout that follows a resize, and the window's size and state
// kept in the settings file.
#include <QRect>
#include <QScreen>
#include <QSize>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <vector>

#include "app/main_dialog.h"
#include "app/main_dialog_parts.h"
#include "settings/window_placement.h"
#include "ui/latency_chart_view.h"

namespace korvelin {

using namespace main_dialog_parts;

namespace {

// The size and state are written this long after the last change of a resize.
constexpr int kPlacementWriteDelayMs = 400;

}  // namespace

void CMainDialog::LayoutControls() {
  if (m_dlg == nullptr || m_hop_list == nullptr) return;
  // The room beyond the template's size goes to the result lists (width and height) and the
  // message list (width); what lies below the lists moves down with the bottom edge. Each control
  // is moved by the change since the last layout, so one placed elsewhere by a run (the ping list
  // in the hop list's place) keeps its place and grows with the others.
  const QSize extra = (m_dlg->size() - default_size_).expandedTo(QSize(0, 0));
  const QSize delta = extra - applied_extra_;
  applied_extra_ = extra;
  auto grow = [&](QWidget* w, bool down) {
    if (w == nullptr) return;
    QRect r = w->geometry();
    r.setWidth(r.width() + delta.width());
    if (down) {
      r.translate(0, delta.height());
    } else {
      r.setHeight(r.height() + delta.height());
    }
    w->setGeometry(r);
  };
  for (QWidget* list : ResultLists()) grow(list, false);
  grow(m_msg_list, true);
  grow(m_hop_chart, true);
  if (m_link_bar != nullptr) m_link_bar->move(m_link_bar->x(), m_link_bar->y() + delta.height());
  if (m_status_bar != nullptr) {
    m_status_bar->setGeometry(0, m_dlg->height() - status_height_, m_dlg->width(), status_height_);
  }
  if (m_cmd_bar_place != nullptr) m_cmd_bar_place->resize(m_dlg->width(), kCommandBarHeight);
}

std::vector<QWidget*> CMainDialog::ResultLists() const {
  return {m_hop_list, m_ping_list, m_monitor_list};
}

void CMainDialog::RestorePlacement() {
  placement_written_ = ReadWindowPlacement();
  WindowPlacement placement = placement_written_;
  if (placement.width > 0) {
    QSize size(placement.width, placement.height);
    if (QScreen* screen = m_dlg->screen()) {
      size = size.boundedTo(screen->availableGeometry().size());
    }
    m_dlg->resize(size.expandedTo(default_size_));
  }
  if (placement.maximized) m_dlg->setWindowState(m_dlg->windowState() | Qt::WindowMaximized);
  placement_timer_ = new QTimer(m_dlg);
  placement_timer_->setSingleShot(true);
  placement_timer_->setInterval(kPlacementWriteDelayMs);
  QObject::connect(placement_timer_, &QTimer::timeout, m_dlg, [this] { SavePlacement(); });
  placement_tracked_ = true;
}

void CMainDialog::PlacementChanged() {
  // Written once the resizing has paused, not for every step of a drag.
  if (placement_tracked_ && !closing_) placement_timer_->start();
}

void CMainDialog::SavePlacement() {
  if (!placement_tracked_) return;
  if (placement_timer_ != nullptr) placement_timer_->stop();
  WindowPlacement placement;
  placement.maximized = (m_dlg->windowState() & Qt::WindowMaximized) != 0;
  // Maximised, the size to keep is the one the window returns to; before the window was ever
  // shown normal that is the stored one.
  QSize size = placement.maximized ? m_dlg->normalGeometry().size() : m_dlg->size();
  if (placement.maximized && (size.isEmpty() || size == m_dlg->size())) {
    size = QSize(placement_written_.width, placement_written_.height);
  }
  placement.width = size.width();
  placement.height = size.height();
  if (placement.width <= 0 || placement.height <= 0) {
    placement.width = placement_written_.width;
    placement.height = placement_written_.height;
  }
  // A window left as it started stores nothing, so a settings file gains these keys only once
  // the user has changed the window.
  if (placement_written_ == WindowPlacement() && !placement.maximized && size == default_size_) {
    return;
  }
  WriteWindowPlacement(placement, placement_written_);
  placement_written_ = placement;
}

}  // namespace korvelin
