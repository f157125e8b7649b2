#include "cli/exporter.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "cli/http_server.h"
#include "hopinfo/hop_name_cache.h"
#include "monitor/monitor_session.h"
#include "platform/cancel.h"
#include "platform/utf.h"
#include "report/metrics_exposition.h"
#include "report/metrics_snapshot.h"

namespace korvelin {
namespace {

// How long a target whose host does not resolve, or whose socket does not open, waits before
// it is tried again.
constexpr int kRetryMs = 30000;

std::string OneLine(const std::string& text) {
  std::string line;
  for (char c : text) line += c == '\n' || c == '\r' ? ' ' : c;
  return line;
}

void Say(const char* prefix, const std::string& text) {
  std::fprintf(stderr, "%s%s\n", prefix, OneLine(text).c_str());
  std::fflush(stderr);
}

// One target's prober: a thread that runs monitor sessions for it until stopped, again after a
// pause when a session could not start.
class TargetProber : private MonitorSessionOutput {
 public:
  TargetProber(ExporterTarget target, const ExporterOptions& options,
               std::shared_ptr<HopNameCache> names)
      : target_(std::move(target)), names_(std::move(names)) {
    session_.host = FromUtf8(target_.host);
    session_.max_hops = options.max_hops;
    session_.interval_ms = target_.interval_ms > 0 ? target_.interval_ms : options.interval_ms;
    session_.timeout_ms = options.timeout_ms;
    session_.names = options.names;
    session_.names_cache = names_.get();
    session_.hop_info = options.hop_info;
    // The ring keeps what the window needs and no more, so a thousand hops stay small.
    session_.samples_kept = static_cast<size_t>(options.window_rounds);
    session_.probe = options.probe;
    ProbeKind kind = options.probe.kind;
    if (!target_.protocol.empty() && ProbeKindFromName(target_.protocol, &kind) &&
        kind != options.probe.kind) {
      // Another kind than the command line's: its own port, and the size and flow that suit it.
      session_.probe = ProbeOptions();
      session_.probe.kind = kind;
    }
    if (target_.port != 0) session_.probe.port = static_cast<uint16_t>(target_.port);
    protocol_ = std::string(ProbeKindName(session_.probe.kind));
    port_ = session_.probe.kind == ProbeKind::kIcmp ? 0 : ProbePort(session_.probe);
    thread_ = std::thread([this] { Run(); });
  }
  ~TargetProber() {
    token_->Cancel();
    thread_.join();
  }

  const ExporterTarget& target() const { return target_; }
  // The probes' protocol ("icmp", "udp", "tcp") and destination port (0 for icmp).
  const std::string& protocol() const { return protocol_; }
  int port() const { return port_; }

  // What a scrape needs of the target: its latest snapshot (null before the first round).
  struct Latest {
    MonitorSnapshotPtr snapshot;
    bool up = false;
    const ExporterTarget* target = nullptr;  // lives as long as the prober
  };
  Latest latest() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {latest_, up_, &target_};
  }

 private:
  void Run() {
    ScopedCancelToken scope(token_);
    while (!token_->IsCancelled()) {
      if (RunMonitorSession(session_, this) || token_->IsCancelled()) break;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        up_ = false;
      }
      Say("info: ", target_.host + ": trying again in " + std::to_string(kRetryMs / 1000) + " s");
      pollfd wait{token_->fd(), POLLIN, 0};
      poll(&wait, 1, kRetryMs);
    }
  }

  void OnInfo(const std::u16string& text) override { Say("info: ", Prefixed(text)); }
  void OnError(const std::u16string& text) override { Say("error: ", Prefixed(text)); }
  void OnReport(const MonitorSnapshotPtr& snapshot) override {
    std::lock_guard<std::mutex> lock(mutex_);
    latest_ = snapshot;
    up_ = true;
  }
  void OnFinished(const MonitorSnapshotPtr& snapshot) override { OnReport(snapshot); }

  std::string Prefixed(const std::u16string& text) const {
    return target_.host + ": " + ToUtf8(text);
  }

  const ExporterTarget target_;
  std::shared_ptr<HopNameCache> names_;
  MonitorSessionOptions session_;
  std::string protocol_;
  int port_ = 0;
  std::shared_ptr<CancelToken> token_ = std::make_shared<CancelToken>();
  mutable std::mutex mutex_;
  MonitorSnapshotPtr latest_;  // under mutex_
  bool up_ = false;            // under mutex_
  std::thread thread_;
};

class Exporter {
 public:
  explicit Exporter(const ExporterOptions& options)
      : options_(options), names_(std::make_shared<HopNameCache>()) {}

  // The targets of the command line and the file. False when the file cannot be read.
  bool LoadTargets(std::vector<ExporterTarget>* targets) const {
    for (const std::string& host : options_.hosts) {
      if (std::none_of(targets->begin(), targets->end(),
                       [&](const ExporterTarget& t) { return t.host == host; })) {
        targets->push_back({host, "", 0, 0});
      }
    }
    if (options_.targets_file.empty()) return true;
    std::vector<std::string> problems;
    std::string error;
    if (!ReadTargetsFile(options_.targets_file, targets, &problems, &error)) {
      Say("error: ", error);
      return false;
    }
    for (const std::string& problem : problems) Say("warning: ", problem);
    return true;
  }

  // Stops the probers of targets no longer wanted and starts those of new ones.
  void SetTargets(const std::vector<ExporterTarget>& targets) {
    std::list<std::unique_ptr<TargetProber>> stopped;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      std::list<std::unique_ptr<TargetProber>> kept;
      for (const ExporterTarget& target : targets) {
        auto same = std::find_if(probers_.begin(), probers_.end(),
                                 [&](const auto& p) { return p->target() == target; });
        if (same != probers_.end()) {
          kept.splice(kept.end(), probers_, same);
        } else {
          kept.push_back(std::make_unique<TargetProber>(target, options_, names_));
        }
      }
      stopped.swap(probers_);
      probers_.swap(kept);
    }
    // Joined outside the lock, so scrapes go on meanwhile.
    const size_t count = stopped.size();
    stopped.clear();
    Say("info: ",
        std::to_string(targets.size()) + " targets (" + std::to_string(count) + " stopped)");
  }

  HttpResponse Answer(const HttpRequest& request) {
    HttpResponse response;
    if (request.path == "/metrics") {
      const MetricsFormat format = MetricsFormatForAccept(request.accept);
      std::vector<MetricsTarget> figures;
      {
        // Held while the figures are made, so no prober (and its target) goes meanwhile; the
        // probers themselves wait for nothing but their own short lock.
        std::lock_guard<std::mutex> lock(mutex_);
        figures.reserve(probers_.size());
        for (const auto& prober : probers_) {
          const TargetProber::Latest latest = prober->latest();
          MetricsTarget target;
          if (latest.snapshot != nullptr) {
            target = MetricsTargetFromSnapshot(*latest.snapshot, options_.window_rounds,
                                               options_.hop_info.get());
          }
          target.target = latest.target->host;
          target.protocol = prober->protocol();
          target.port = prober->port();
          target.up = latest.up;
          figures.push_back(std::move(target));
        }
      }
      MetricsExporter exporter;
      exporter.scrapes = ++scrapes_;
      exporter.window_rounds = options_.window_rounds;
      exporter.lookup_failures = names_->failures();
      response.content_type = std::string(MetricsContentType(format));
      response.body = MetricsExposition(figures, exporter, format);
    } else if (request.path == "/") {
      response.content_type = "text/html; charset=utf-8";
      response.body =
          "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Korvelin exporter</title>"
          "</head>\n<body><h1>Korvelin exporter</h1>\n<p>Per-hop loss and round-trip times of "
          "the monitored paths: <a href=\"/metrics\">/metrics</a></p></body></html>\n";
    } else {
      response.status = 404;
      response.body = "404 Not Found: the metrics are at /metrics\n";
    }
    return response;
  }

  void StopAll() {
    std::list<std::unique_ptr<TargetProber>> stopped;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped.swap(probers_);
    }
  }

 private:
  const ExporterOptions options_;
  std::shared_ptr<HopNameCache> names_;
  std::mutex mutex_;
  std::list<std::unique_ptr<TargetProber>> probers_;  // under mutex_
  std::atomic<uint64_t> scrapes_{0};
};

}  // namespace

int RunExporter(const ExporterOptions& options) {
  for (const std::string& host : options.hosts) {
    std::string error;
    if (!CheckTargetHost(host, &error)) {
      Say("error: ", error);
      return 2;
    }
  }
  // Every thread started from here on inherits the mask; the signals come to sigwait below.
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGHUP, SIGINT, SIGTERM}) sigaddset(&signals, signal);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &signals, &previous);

  HttpServer server;
  std::string error;
  if (!server.Listen(options.listen, &error)) {
    Say("error: ", error);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return 1;
  }
  Exporter exporter(options);
  std::vector<ExporterTarget> targets;
  if (!exporter.LoadTargets(&targets)) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return 1;
  }
  exporter.SetTargets(targets);
  std::thread serving(
      [&] { server.Serve([&](const HttpRequest& request) { return exporter.Answer(request); }); });
  Say("info: ", "serving metrics on http://" + options.listen + "/metrics");

  for (;;) {
    int signal = 0;
    if (sigwait(&signals, &signal) != 0) continue;
    if (signal != SIGHUP) break;
    std::vector<ExporterTarget> reloaded;
    if (exporter.LoadTargets(&reloaded)) {
      exporter.SetTargets(reloaded);
    } else {
      Say("warning: ", "the targets stay as they were");
    }
  }
  Say("info: ", "stopping");
  server.Stop();
  serving.join();
  exporter.StopAll();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return 0;
}

}  // namespace korvelin
