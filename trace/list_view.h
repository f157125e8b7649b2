// The narrow list interface through which the engine, the trace run and the name query reach the
// hop list, the message list and the ping list. The Qt list views implement it for the window;
// MemoryListView implements it for tests and the console program.
//
// Threading: every implementation may be called from any thread; each call is complete when it
// returns (the window's implementation carries it out on the UI thread and waits).
#pragma once

#include <string>

namespace korvelin {

// Image indices of message lines.
inline constexpr int kImageNone = -1;
inline constexpr int kImageInfo = 0;
inline constexpr int kImageError = 1;
inline constexpr int kImageWarning = 2;

// The hop list's columns: the trace's three (times, IP, host name), then, while hop information
// is on, the window's AS and country.
inline constexpr int kHopTraceColumns = 3;
inline constexpr int kHopAsColumn = 3;
inline constexpr int kHopCountryColumn = 4;

class ListView {
 public:
  virtual ~ListView() = default;

  virtual int RowCount() = 0;

  // Appends a row with `text` in column 0 and no image; returns its index, or -1 when the list
  // refused the row.
  virtual int AppendRow(const std::u16string& text) = 0;

  // Inserts a row at `index` (0 = top; an index past the end appends) with `text` in column 0
  // and image `image`; returns its index, or -1.
  virtual int InsertRow(int index, const std::u16string& text, int image) = 0;

  // Cell texts. A row or column that does not exist is ignored on writes and reads as empty.
  virtual void SetCellText(int row, int column, const std::u16string& text) = 0;
  virtual std::u16string CellText(int row, int column) = 0;

  virtual void DeleteAllRows() = 0;

  virtual void SetVisible(bool visible) = 0;
  virtual bool IsVisible() = 0;
};

}  // namespace korvelin
