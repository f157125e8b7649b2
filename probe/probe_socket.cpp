#include "probe/probe_socket.h"

#include <errno.h>
#include <strings.h>
#include <time.h>

#include <algorithm>

#include "platform/cancel.h"
#include "platform/error_codes.h"
#include "probe/raw_tcp_protocol.h"
#include "probe/tcp_protocol.h"
#include "probe/udp_protocol.h"

namespace korvelin {

int64_t MonotonicMicros() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

bool ProbeKindFromName(std::string_view name, ProbeKind* kind) {
  for (ProbeKind candidate : {ProbeKind::kIcmp, ProbeKind::kUdp, ProbeKind::kTcp}) {
    const std::string_view known = ProbeKindName(candidate);
    if (name.size() == known.size() && strncasecmp(name.data(), known.data(), name.size()) == 0) {
      *kind = candidate;
      return true;
    }
  }
  return false;
}

LinuxProbeSocket::LinuxProbeSocket(IcmpSocketKinds kinds)
    : protocol_(std::make_unique<IcmpProtocol>(kinds)) {}

LinuxProbeSocket::LinuxProbeSocket(std::unique_ptr<ProbeProtocol> protocol)
    : protocol_(std::move(protocol)) {}

bool LinuxProbeSocket::Open(IpFamily family, uint32_t* error) {
  return protocol_->Open(family, error);
}

bool LinuxProbeSocket::Send(const IpAddress& destination, uint8_t ttl, uint16_t sequence,
                            int64_t* sent_us, uint32_t* error) {
  return protocol_->Send(destination, ttl, sequence, sent_us, error);
}

bool ReceiveWaiting(ProbeSocket* socket, std::vector<ProbeAnswer>* answers, int max_rounds) {
  for (int round = 0; round < max_rounds; ++round) {
    const size_t before = answers->size();
    if (!socket->Receive(0, answers)) return false;
    if (answers->size() == before) break;
  }
  return true;
}

bool LinuxProbeSocket::Receive(int64_t deadline_us, std::vector<ProbeAnswer>* answers) {
  if (!protocol_->IsOpen()) return false;
  CancelToken* token = CurrentCancelToken();
  const size_t before = answers->size();
  for (;;) {
    protocol_->Drain(answers);
    if (answers->size() > before) return true;
    if (token != nullptr && token->IsCancelled()) return true;
    const int64_t now_us = MonotonicMicros();
    if (deadline_us - now_us <= 0) return true;
    const int64_t wake_us = protocol_->WakeUpUs();
    const int64_t left_us =
        std::max<int64_t>(0, (wake_us > 0 ? std::min(deadline_us, wake_us) : deadline_us) - now_us);
    waits_.clear();
    protocol_->AddWaits(&waits_);
    if (token != nullptr && token->fd() >= 0) waits_.push_back({token->fd(), POLLIN, 0});
    // ppoll for sub-millisecond deadlines: rounds of 100 ms leave no room for a late wake-up.
    timespec wait{static_cast<time_t>(left_us / 1000000),
                  static_cast<long>((left_us % 1000000) * 1000)};
    if (ppoll(waits_.data(), waits_.size(), &wait, nullptr) < 0 && errno != EINTR) return false;
  }
}

std::unique_ptr<ProbeProtocol> MakeProbeProtocol(const ProbeOptions& options, IcmpSocketKinds kinds,
                                                 uint32_t* error) {
  switch (options.kind) {
    case ProbeKind::kIcmp:
      return std::make_unique<IcmpProtocol>(kinds, options.packet_size);
    case ProbeKind::kUdp:
      return std::make_unique<UdpProtocol>(options.port, options.packet_size, options.flow);
    case ProbeKind::kTcp:
      // Raw sockets let every attempt of a flow be in flight at once.
      if (RawTcpProtocol::MayOpenRawSockets()) {
        return std::make_unique<RawTcpProtocol>(options.port, options.flow);
      }
      return std::make_unique<TcpProtocol>(options.port, options.flow);
  }
  *error = ERROR_NOT_SUPPORTED;
  return nullptr;
}

std::unique_ptr<LinuxProbeSocket> MakeProbeSocket(const ProbeOptions& options) {
  uint32_t error = 0;
  std::unique_ptr<ProbeProtocol> protocol =
      MakeProbeProtocol(options, IcmpSocketKinds::kPingThenRaw, &error);
  if (!protocol) return std::make_unique<LinuxProbeSocket>();
  return std::make_unique<LinuxProbeSocket>(std::move(protocol));
}

}  // namespace korvelin
