#include "app/trace_run.h"

#include <system_error>
#include <thread>

#include "app/hop_as_columns.h"
#include "hopinfo/hop_as_setup.h"
#include "lang/string_lookup.h"
#include "lang/text_format.h"
#include "platform/utf.h"
#include "settings/hop_info_settings.h"
#include "settings/host_history.h"
#include "settings/settings_store.h"
#include "trace/host_name_query.h"
#include "trace/ping_run.h"
#include "trace/trace_route.h"

namespace korvelin {

// Marks file work under the counter's lock for its lifetime.
class RunCounter::Busy {
 public:
  explicit Busy(RunCounter* counter) : counter_(counter) {
    std::lock_guard lock(counter_->busy_mutex_);
    ++counter_->busy_;
  }
  ~Busy() {
    std::lock_guard lock(counter_->busy_mutex_);
    --counter_->busy_;
    counter_->busy_changed_.notify_all();
  }

 private:
  RunCounter* counter_;
};

uint64_t RunCounter::BeginRun() {
  std::lock_guard lock(mutex_);
  return ++current_;
}

bool RunCounter::IfCurrentLocked(uint64_t run, const std::function<void()>& fn) {
  std::lock_guard lock(mutex_);
  if (current_.load() != run) return false;
  Busy busy(this);
  fn();
  return true;
}

void RunCounter::Locked(const std::function<void()>& fn) {
  std::lock_guard lock(mutex_);
  Busy busy(this);
  fn();
}

bool RunCounter::WaitForFileWork(int timeout_ms) {
  std::unique_lock lock(busy_mutex_);
  return busy_changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                [&] { return busy_ == 0; });
}

namespace {

constexpr size_t kMaxHostText = 1023;
constexpr int kStrGeoIpUnusable = 177;

class RealEngine : public TraceRunEngine {
 public:
  void Trace(ListView* hop_list, ListView* msg_list, const std::u16string& host, uint8_t max_hops,
             uint32_t ping_timeout, uint32_t pings_per_hop) override {
    CMyTraceRoute engine(hop_list, msg_list);
    engine.Trace(host, max_hops, ping_timeout, pings_per_hop);
  }
  void QueryHostNames(const std::shared_ptr<ListView>& hop_list,
                      const std::shared_ptr<ListView>& msg_list, int32_t timeout_ms) override {
    query_.QueryHostNames(hop_list, msg_list, timeout_ms);
  }
  void PingRun(ListView* ping_list, TraceTextOwner* owner,
               const std::function<std::u16string()>& read_host, int32_t ping_cnt) override {
    korvelin::PingRun(ping_list, owner, read_host, ping_cnt, SettingsProbeOptions());
  }

 private:
  HostNameQuery query_;
};

// Failure texts of the ping mode become error lines of the run's message list.
class MessageListTextOwner : public TraceTextOwner {
 public:
  explicit MessageListTextOwner(ListView* msg_list) : msg_list_(msg_list) {}
  void OnTraceText(const std::u16string& text) override {
    AddMessage(msg_list_, kImageError, text);
  }

 private:
  ListView* msg_list_;
};

}  // namespace

std::shared_ptr<TraceRunEngine> MakeRealTraceRunEngine() { return std::make_shared<RealEngine>(); }

ProbeOptions SettingsProbeOptions() {
  ProbeOptions probe;
  const int32_t protocol = SettingInRange(kProbeProtocolSetting);
  probe.kind = protocol == 1 ? ProbeKind::kUdp : protocol == 2 ? ProbeKind::kTcp : ProbeKind::kIcmp;
  probe.port = static_cast<uint16_t>(SettingInRange(kProbePortSetting));
  return probe;
}

TraceRunFiles RealTraceRunFiles() {
  TraceRunFiles files;
  files.add_host_to_history = [](const std::u16string& host) { AddHostToHistory(host); };
  files.write_last_host = [](const std::u16string& host) {
    WriteIniString(kEditSection, u"host", host);
  };
  return files;
}

TraceRunHopInfo RealTraceRunHopInfo() {
  return [](std::string* error) {
    return MakeHopAsCache(GetHopInfoConfig(), SettingInRange(kHostNameTimeoutSetting), error);
  };
}

void TraceRun(const TraceRunParts& parts, uint64_t run, bool ctrl_down) {
  RunCounter& counter = *parts.counter;
  RunGate& gate = *parts.ui_gate;
  auto hop_list = std::make_shared<GuardedListView>(parts.hop_list, parts.ui_gate, run);
  auto msg_list = std::make_shared<GuardedListView>(parts.msg_list, parts.ui_gate, run);
  auto ping_list = std::make_shared<GuardedListView>(parts.ping_list, parts.ui_gate, run);
  TraceRunWindow& window = *parts.window;

  InsertListItem(msg_list.get(), 0, GetLngString(31), kImageInfo);
  hop_list->DeleteAllRows();

  // A host text that could not be read (the window is closing, so the gate refused) is not an
  // empty host: nothing may be written for it, or the saved host would be lost.
  std::u16string host;
  const bool host_read = gate.IfCurrent(run, [&] {
    host = window.HostText();
    if (host.size() > kMaxHostText) host.resize(kMaxHostText);
    window.ResetHostText(host);
  });
  if (!host_read || !counter.IsCurrent(run)) return;

  counter.IfCurrentLocked(run, [&] { parts.files.add_host_to_history(host); });
  counter.IfCurrentLocked(run, [&] { parts.files.write_last_host(host); });
  gate.IfCurrent(run, [&] { window.MoveFocusFromHostField(); });

  Settings& settings = GetSettings();
  if (!counter.IfCurrentLocked(run, [&] {
        for (const SettingRow* row : {&kPingCountSetting, &kHopCountSetting,
                                      &kHostNameTimeoutSetting, &kPingTimeoutSetting}) {
          ClampSetting(*row);
        }
      })) {
    return;
  }

  if (ctrl_down) {
    gate.IfCurrent(run, [&] { window.ShowPingListInHopListPlace(); });
    MessageListTextOwner owner(msg_list.get());
    auto read_host = [&] {
      std::u16string text;
      gate.IfCurrent(run, [&] { text = window.HostText(); });
      return text;
    };
    parts.engine->PingRun(ping_list.get(), &owner, read_host, settings.m_ping_cnt.load());
    return;
  }

  std::unique_ptr<HopAsColumns> as_columns;
  if (parts.hop_info) {
    std::string error;
    std::shared_ptr<HopAsCache> cache = parts.hop_info(&error);
    if (!error.empty()) {
      AddMessage(msg_list.get(), kImageError,
                 FormatText(GetLngString(kStrGeoIpUnusable), {FromUtf8(error)}));
    }
    if (cache) as_columns = std::make_unique<HopAsColumns>(std::move(cache), hop_list);
  }
  gate.IfCurrent(run, [&] {
    window.ShowHopInfoColumns(as_columns != nullptr);
    window.ShowHopList();
  });
  parts.engine->Trace(as_columns ? as_columns->list() : hop_list.get(), msg_list.get(), host,
                      static_cast<uint8_t>(settings.m_host_cnt.load()),
                      static_cast<uint32_t>(settings.m_ping_time_out.load()),
                      static_cast<uint32_t>(settings.m_ping_cnt.load()));
  if (!counter.IsCurrent(run)) return;
  const bool rows = hop_list->RowCount() > 0;
  if (rows) InsertListItem(msg_list.get(), 0, GetLngString(27), kImageInfo);
  // The AS answers are written as they come while the names are asked for; the run ends only
  // after both.
  std::thread as_writer;
  std::function<void()> write_as;
  if (as_columns && rows) {
    CancelToken* token = CurrentCancelToken();
    const int wait_ms = HopAsAnswerWaitMs(settings.m_hostname_time_out.load());
    write_as = [&as_columns, &counter, token, run, wait_ms] {
      as_columns->WriteUntilAnswered(wait_ms, [&counter, token, run] {
        return (token != nullptr && token->IsCancelled()) || !counter.IsCurrent(run);
      });
    };
    try {
      as_writer = std::thread(write_as);
    } catch (const std::system_error&) {
      // No thread: the answers are written after the name query.
    }
  }
  if (rows) parts.engine->QueryHostNames(hop_list, msg_list, settings.m_hostname_time_out.load());
  if (as_writer.joinable()) {
    as_writer.join();
  } else if (write_as) {
    write_as();
  }
}

TraceRunner::TraceRunner(TraceRunParts parts) : parts_(std::move(parts)) {
  if (!parts_.counter) parts_.counter = std::make_shared<RunCounter>();
  if (!parts_.ui_gate) parts_.ui_gate = std::make_shared<LockedRunGate>(parts_.counter);
}

TraceRunner::~TraceRunner() { Stop(); }

// The run number moves on before the old run's wait is interrupted: a woken old run then finds
// its number stale, so nothing it writes after that moment can pass the gates. No lock is taken:
// the UI thread must not wait for a file write (with its disk syncs) that the run began earlier.
void TraceRunner::Stop() {
  parts_.counter->EndRuns();
  if (cancel_) cancel_->Cancel();
  cancel_.reset();
}

void TraceRunner::Start(bool ctrl_down) {
  uint64_t run = parts_.counter->BeginRun();
  if (cancel_) cancel_->Cancel();
  worker_id_.store(0);
  auto token = std::make_shared<CancelToken>();
  cancel_ = token;
  {
    std::lock_guard lock(shared_->mutex);
    ++shared_->running;
  }
  try {
    std::thread worker([parts = parts_, shared = shared_, token, run, ctrl_down]() mutable {
      {
        // The run's parts are released here, before the worker counts as ended: once WaitIdle
        // returns, no worker may still be destroying what the window is about to take down.
        const TraceRunParts own_parts = std::move(parts);
        const std::shared_ptr<CancelToken> own_token = std::move(token);
        ScopedCancelToken scope(own_token);
        TraceRun(own_parts, run, ctrl_down);
      }
      std::lock_guard lock(shared->mutex);
      --shared->running;
      shared->idle.notify_all();
    });
    worker.detach();
  } catch (const std::system_error&) {
    // No thread: this Enter does nothing, as a failed thread start would.
    std::lock_guard lock(shared_->mutex);
    --shared_->running;
    return;
  }
  worker_id_.store(next_worker_id_++);
}

bool TraceRunner::WaitIdle(int timeout_ms) {
  std::unique_lock lock(shared_->mutex);
  return shared_->idle.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                [&] { return shared_->running == 0; });
}

}  // namespace korvelin
