#include "settings/window_placement.h"

#include "settings/settings_store.h"

namespace korvelin {
namespace {

constexpr char16_t kWidthKey[] = u"m_window_width";
constexpr char16_t kHeightKey[] = u"m_window_height";
constexpr char16_t kMaximizedKey[] = u"m_window_maximized";

}  // namespace

WindowPlacement ReadWindowPlacement() {
  WindowPlacement placement;
  placement.width = ReadIniInt(kSettingsSection, kWidthKey, 0);
  placement.height = ReadIniInt(kSettingsSection, kHeightKey, 0);
  if (placement.width <= 0 || placement.height <= 0) placement.width = placement.height = 0;
  placement.maximized = ReadIniInt(kSettingsSection, kMaximizedKey, 0) != 0;
  return placement;
}

void WriteWindowPlacement(const WindowPlacement& placement, const WindowPlacement& previous) {
  IniWriteBatch batch;
  if (placement.width != previous.width)
    batch.WriteInt(kSettingsSection, kWidthKey, placement.width);
  if (placement.height != previous.height) {
    batch.WriteInt(kSettingsSection, kHeightKey, placement.height);
  }
  if (placement.maximized != previous.maximized) {
    batch.WriteInt(kSettingsSection, kMaximizedKey, placement.maximized ? 1 : 0);
  }
  // Written on the window's thread: the short wait, as every write from the window.
  batch.Commit(kIniLockWaitMs);
}

}  // namespace korvelin
