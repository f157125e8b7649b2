// The hop list's AS and country cells (kHopAsColumn, kHopCountryColumn) of a trace run with hop
// information on. The run hands the trace list() in place of its hop list: as the trace writes a
// row's IP cell, the address is requested from the cache at once (a database answers then, the
// DNS later), and the cells are written as the answers arrive, each only when its text changed.
// The AS cell reads "AS64500 NAME" ("AS64500" while the name is unknown), the country cell the
// ISO code; cells stay empty where nothing is known. The texts are written as they stand: the
// cache keeps only printable, bounded texts, and every view and export escapes its cells.
//
// Threading: list() is used by the trace's thread; WriteArrived and WriteUntilAnswered may run
// on another thread at the same time. The row table and the cell writes are under one lock, so
// a cell never goes back to an older text. The hop list must be thread-safe; the writes may wait
// for the UI thread, which never waits for this object.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hopinfo/hop_as_cache.h"
#include "platform/ip_address.h"
#include "trace/forwarding_list_view.h"
#include "trace/list_view.h"

namespace korvelin {

// The AS cell's text for `info`: "AS64500 NAME", "AS64500", or empty for no AS number.
std::u16string HopAsCellText(const HopAsInfo& info);

class HopAsColumns {
 public:
  // Both must be non-null; both are shared for the object's life.
  HopAsColumns(std::shared_ptr<HopAsCache> cache, std::shared_ptr<ListView> hop_list);
  HopAsColumns(const HopAsColumns&) = delete;
  HopAsColumns& operator=(const HopAsColumns&) = delete;

  // The hop list as the trace should see it: every call goes to the hop list; an IP cell written
  // also requests its address and writes what is known of it. Lives as long as this object.
  ListView* list() { return &requesting_; }

  // Writes the cells of every row whose text changed since it was last written.
  void WriteArrived();

  // Writes answers as they arrive, in steps of at most kStepMs, until no query of the cache is
  // pending, `timeout_ms` have passed or `stopped` says so (checked after every step).
  void WriteUntilAnswered(int timeout_ms, const std::function<bool()>& stopped);

  static constexpr int kStepMs = 100;

 private:
  // Forwards every call to the hop list; IP cells are also noted.
  class RequestingList : public ForwardingListView {
   public:
    explicit RequestingList(HopAsColumns* owner)
        : ForwardingListView(owner->hop_list_), owner_(owner) {}
    void SetCellText(int row, int column, const std::u16string& text) override;
    void DeleteAllRows() override;

   private:
    HopAsColumns* owner_;
  };
  struct Row {
    IpAddress address;  // family kNone: no address (yet)
    std::u16string as_text, country_text;  // as last written
  };

  // Requests the row's address and writes what is known of it.
  void NoteAddress(int row, const IpAddress& address);
  // Under mutex_: writes row `index`'s cells where their text changed.
  void WriteRowLocked(int index);

  std::shared_ptr<HopAsCache> cache_;
  std::shared_ptr<ListView> hop_list_;
  RequestingList requesting_{this};  // after hop_list_, which it wraps
  std::mutex mutex_;
  std::vector<Row> rows_;  // under mutex_; index = row
};

}  // namespace korvelin
