#include "monitor/monitor_session.h"

#include "hopinfo/hop_name_cache.h"
#include "lang/string_lookup.h"
#include "lang/text_format.h"
#include "platform/cancel.h"
#include "platform/error_codes.h"
#include "platform/last_error.h"
#include "platform/resolver.h"
#include "platform/utf.h"
#include "trace/trace_route.h"

namespace korvelin {
namespace {

constexpr int kStrIcmpHandleError = 12;
constexpr int kStrCheckRights = 35;
constexpr int kStrMonitoring = 121;

}  // namespace

bool RunMonitorSession(const MonitorSessionOptions& options, MonitorSessionOutput* output,
                       IpAddress* target, const ProbeSocketFactory& socket_factory) {
  std::vector<IpAddress> addresses;
  uint32_t resolve_error = 0;
  if (!ResolveHost(ToUtf8(options.host), &addresses, &resolve_error) || addresses.empty()) {
    output->OnError(ResolveErrorText(options.host, resolve_error, addresses));
    SetLastError(resolve_error);
    return false;
  }
  const IpAddress destination = addresses.front();
  if (target != nullptr) *target = destination;

  std::unique_ptr<ProbeSocket> socket =
      socket_factory ? socket_factory() : MakeProbeSocket(options.probe);
  MonitorOptions monitor_options;
  monitor_options.destination = destination;
  monitor_options.max_hops = options.max_hops;
  monitor_options.interval_ms = std::max(options.interval_ms, kMonitorMinIntervalMs);
  monitor_options.timeout_ms = options.timeout_ms;
  monitor_options.rounds = options.rounds;
  monitor_options.samples_kept = options.samples_kept;
  // The cache lives on in the look-up threads' shares; the run only reads it.
  // A look-up that waited as long as the names are waited for is no use any more.
  std::unique_ptr<HopNameCache> own_names;
  HopNameCache* names = options.names_cache;
  if (options.names && names == nullptr) {
    own_names = std::make_unique<HopNameCache>(
        nullptr, options.name_wait_ms > 0 ? options.name_wait_ms : HopNameCache::kDefaultMaxWaitMs);
    names = own_names.get();
  }
  if (!options.names) names = nullptr;
  Monitor monitor(socket.get(), monitor_options, names);
  monitor.SetHopInfo(options.hop_info.get());
  output->OnInfo(FormatText(GetLngString(kStrMonitoring),
                            {options.host + u" [" + FromUtf8(IpAddressText(destination)) + u"]",
                             monitor_options.interval_ms}));
  uint32_t error = 0;
  if (!monitor.Run([&](const MonitorSnapshotPtr& snapshot) { output->OnReport(snapshot); },
                   &error)) {
    SetLastError(error);
    output->OnError(GetLngString(kStrIcmpHandleError));
    output->OnInfo(GetLngString(kStrCheckRights));
    return false;
  }
  if (names != nullptr && options.name_wait_ms > 0 && !CurrentThreadCancelled()) {
    names->WaitPending(options.name_wait_ms);
  }
  if (options.hop_info && options.name_wait_ms > 0 && !CurrentThreadCancelled()) {
    options.hop_info->WaitPending(options.name_wait_ms);
  }
  output->OnFinished(monitor.Report());
  return true;
}

}  // namespace korvelin
