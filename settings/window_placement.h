// The window's size and whether it is maximised, kept in section "Korvelin" of the settings file
// ("m_window_width", "m_window_height", "m_window_maximized"), so the window opens as it was left.
// The size is the window's normal size (the one it returns to from maximised).
//
// Threading: any thread; each call is one read or one write of the settings file.
#pragma once

namespace korvelin {

struct WindowPlacement {
  int width = 0;  // 0: nothing stored
  int height = 0;
  bool maximized = false;
  bool operator==(const WindowPlacement&) const = default;
};

// The stored placement; width and height 0 when either is missing or not positive.
WindowPlacement ReadWindowPlacement();

// Writes the values of `placement` that differ from `previous` at once, in one replacement of the
// file; nothing when they are equal.
void WriteWindowPlacement(const WindowPlacement& placement, const WindowPlacement& previous);

}  // namespace korvelin
