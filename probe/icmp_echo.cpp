#include "probe/icmp_echo.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "platform/cancel.h"
#include "platform/last_error.h"
#include "probe/icmp_status.h"
#include "probe/probe_random.h"
#include "probe/probe_socket.h"
#include "probe/socket_receive.h"

namespace korvelin {
namespace {

// Requests of this process are told apart by their sequence number.
SequenceCounter& Sequences() {
  static SequenceCounter* sequences = new SequenceCounter();
  return *sequences;
}

// A handle's socket: the transport and, inside it, its ICMP protocol.
struct EchoSocket {
  explicit EchoSocket(IcmpSocketKinds kinds) {
    auto owned = std::make_unique<IcmpProtocol>(kinds);
    icmp = owned.get();
    socket = std::make_unique<LinuxProbeSocket>(std::move(owned));
  }
  std::unique_ptr<LinuxProbeSocket> socket;
  IcmpProtocol* icmp = nullptr;
};

// The open handles of every Linux provider of the process, by descriptor (the handle's value).
class HandleTable {
 public:
  void Add(int fd, std::shared_ptr<EchoSocket> socket) {
    std::lock_guard<std::mutex> lock(mutex_);
    sockets_[fd] = std::move(socket);
  }
  std::shared_ptr<EchoSocket> Find(IcmpHandle handle) {
    if (handle < 0 || handle > INT32_MAX) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = sockets_.find(static_cast<int>(handle));
    return found == sockets_.end() ? nullptr : found->second;
  }
  // The socket closes when its last user lets go of it.
  bool Remove(IcmpHandle handle) {
    if (handle < 0 || handle > INT32_MAX) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    return sockets_.erase(static_cast<int>(handle)) == 1;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<int, std::shared_ptr<EchoSocket>> sockets_;
};

HandleTable& Handles() {
  static HandleTable* table = new HandleTable();
  return *table;
}

IcmpHandle CreateHandle(IcmpSocketKinds kinds, IpFamily family) {
  auto socket = std::make_shared<EchoSocket>(kinds);
  uint32_t error = 0;
  if (!socket->socket->Open(family, &error)) {
    SetLastError(error);
    return kInvalidIcmpHandle;
  }
  const int fd = socket->icmp->fd();
  Handles().Add(fd, std::move(socket));
  return fd;
}

// Writes the answer record (`Reply`: IcmpEchoReply or Icmpv6EchoReply) into the caller's buffer,
// of at least sizeof(Reply) bytes, with the request's data after it for an echo reply (it echoed
// exactly what was sent). An echo reply whose data does not fit is refused rather than cut: false
// with last error IP_BUF_TOO_SMALL and the buffer untouched.
template <typename Reply, typename Address>
bool FillReplyBuffer(const ProbeAnswer& answer, const Address& from, int64_t sent_us,
                     const uint8_t* data, size_t data_size, const IpOptionInformation* options,
                     void* reply_buffer, uint32_t reply_size) {
  const size_t room = reply_size - sizeof(Reply);
  if (answer.status == IP_SUCCESS && data_size > room) {
    SetLastError(IP_BUF_TOO_SMALL);
    return false;
  }
  auto* bytes = static_cast<uint8_t*>(reply_buffer);
  Reply reply;
  reply.Address = from;
  reply.Status = answer.status;
  reply.RoundTripTime = static_cast<uint32_t>(RoundTripMicros(answer, sent_us) / 1000);
  const size_t copied = answer.status == IP_SUCCESS ? std::min(data_size, size_t{0xFFFF}) : 0;
  reply.DataSize = static_cast<uint16_t>(copied);
  reply.Data = bytes + sizeof(Reply);
  if (options != nullptr) reply.Options.Ttl = options->Ttl;
  reply.Unreachable = answer.unreachable;
  if (copied > 0) std::memcpy(bytes + sizeof(Reply), data, copied);
  std::memcpy(bytes, &reply, sizeof reply);
  return true;
}

// One echo on `handle` (of `family`) to `destination`: send, receive until the answer to this
// request arrives or the time-out passes, fill the record. The IcmpSendEcho contract.
template <typename Reply>
uint32_t SendEcho(IcmpHandle handle, IpFamily family, const IpAddress& destination,
                  const void* request_data, uint16_t request_size,
                  const IpOptionInformation* options, void* reply_buffer, uint32_t reply_size,
                  uint32_t timeout_ms) {
  const std::shared_ptr<EchoSocket> socket = Handles().Find(handle);
  if (socket == nullptr || socket->icmp->family() != family || destination.family != family) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (reply_buffer == nullptr || reply_size < sizeof(Reply)) {
    SetLastError(IP_BUF_TOO_SMALL);
    return 0;
  }
  if (request_size > 0 && request_data == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const auto* data = static_cast<const uint8_t*>(request_data);
  socket->icmp->SetData(data, request_size);
  CancelToken* token = CurrentCancelToken();
  if (token != nullptr && token->IsCancelled()) {
    SetLastError(ERROR_CANCELLED);
    return 0;
  }
  const uint16_t sequence = Sequences().Take();
  const uint8_t ttl = options != nullptr ? options->Ttl : 0;
  int64_t sent_us = 0;
  uint32_t error = 0;
  if (!socket->socket->Send(destination, ttl, sequence, &sent_us, &error)) {
    SetLastError(error);
    return 0;
  }
  const int64_t deadline_us = sent_us + static_cast<int64_t>(timeout_ms) * 1000;
  std::vector<ProbeAnswer> answers;
  for (;;) {
    answers.clear();
    if (!socket->socket->Receive(deadline_us, &answers)) {
      SetLastError(IP_GENERAL_FAILURE);
      return 0;
    }
    // Late answers to earlier requests on this handle are dropped.
    auto ours = std::find_if(answers.begin(), answers.end(),
                             [&](const ProbeAnswer& a) { return a.sequence == sequence; });
    if (ours != answers.end()) {
      bool filled;
      if constexpr (std::is_same_v<Reply, IcmpEchoReply>) {
        filled = FillReplyBuffer<Reply>(*ours, ours->from.V4NetworkOrder(), sent_us, data,
                                        request_size, options, reply_buffer, reply_size);
      } else {
        filled = FillReplyBuffer<Reply>(*ours, ours->from, sent_us, data, request_size, options,
                                        reply_buffer, reply_size);
      }
      return filled ? 1 : 0;
    }
    if (token != nullptr && token->IsCancelled()) {
      SetLastError(ERROR_CANCELLED);
      return 0;
    }
    if (MonotonicMicros() >= deadline_us) {
      SetLastError(IP_REQ_TIMED_OUT);
      return 0;
    }
  }
}

}  // namespace

LinuxIcmpEchoProvider::LinuxIcmpEchoProvider(IcmpSocketKinds kinds) : kinds_(kinds) {}

IcmpHandle LinuxIcmpEchoProvider::IcmpCreateFile() { return CreateHandle(kinds_, IpFamily::kV4); }

IcmpHandle LinuxIcmpEchoProvider::Icmp6CreateFile() { return CreateHandle(kinds_, IpFamily::kV6); }

bool LinuxIcmpEchoProvider::IsPingSocket(IcmpHandle handle) {
  if (handle < 0 || handle > INT32_MAX) return false;
  const int fd = static_cast<int>(handle);
  const int protocol = SocketOption(fd, SOL_SOCKET, SO_PROTOCOL);
  return (protocol == IPPROTO_ICMP || protocol == IPPROTO_ICMPV6) &&
         SocketOption(fd, SOL_SOCKET, SO_TYPE) == SOCK_DGRAM;
}

uint32_t LinuxIcmpEchoProvider::IcmpSendEcho(IcmpHandle handle, uint32_t destination,
                                             const void* request_data, uint16_t request_size,
                                             const IpOptionInformation* options, void* reply_buffer,
                                             uint32_t reply_size, uint32_t timeout_ms) {
  return SendEcho<IcmpEchoReply>(handle, IpFamily::kV4, IpAddress::V4(destination), request_data,
                                 request_size, options, reply_buffer, reply_size, timeout_ms);
}

uint32_t LinuxIcmpEchoProvider::Icmp6SendEcho2(IcmpHandle handle, const IpAddress& destination,
                                               const void* request_data, uint16_t request_size,
                                               const IpOptionInformation* options,
                                               void* reply_buffer, uint32_t reply_size,
                                               uint32_t timeout_ms) {
  return SendEcho<Icmpv6EchoReply>(handle, IpFamily::kV6, destination, request_data, request_size,
                                   options, reply_buffer, reply_size, timeout_ms);
}

bool LinuxIcmpEchoProvider::IcmpCloseHandle(IcmpHandle handle) { return Handles().Remove(handle); }

IcmpHandle IcmpEchoProvider::Icmp6CreateFile() {
  SetLastError(ERROR_NOT_SUPPORTED);
  return kInvalidIcmpHandle;
}

uint32_t IcmpEchoProvider::Icmp6SendEcho2(IcmpHandle, const IpAddress&, const void*, uint16_t,
                                          const IpOptionInformation*, void*, uint32_t, uint32_t) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return 0;
}

IcmpEchoProvider& DefaultIcmpEchoProvider() {
  static LinuxIcmpEchoProvider* provider = new LinuxIcmpEchoProvider();
  return *provider;
}

bool ProviderIcmpLibrary::StartUp() {
  ++start_up_calls;
  return !fail_start_up;
}

void ProviderIcmpLibrary::CleanUp() { ++clean_up_calls; }

bool ProviderIcmpLibrary::Load() {
  ++load_calls;
  return !fail_load;
}

void ProviderIcmpLibrary::Unload() { ++unload_calls; }

IcmpCreateFileProc ProviderIcmpLibrary::FindIcmpCreateFile() {
  ++lookups;
  if (lacks_create_file) return {};
  IcmpEchoProvider* provider = provider_;
  return [provider]() { return provider->IcmpCreateFile(); };
}

IcmpSendEchoProc ProviderIcmpLibrary::FindIcmpSendEcho() {
  ++lookups;
  if (lacks_send_echo) return {};
  IcmpEchoProvider* provider = provider_;
  return [provider](IcmpHandle handle, uint32_t destination, const void* data, uint16_t size,
                    const IpOptionInformation* options, void* reply, uint32_t reply_size,
                    uint32_t timeout) {
    return provider->IcmpSendEcho(handle, destination, data, size, options, reply, reply_size,
                                  timeout);
  };
}

IcmpCloseHandleProc ProviderIcmpLibrary::FindIcmpCloseHandle() {
  ++lookups;
  if (lacks_close_handle) return {};
  IcmpEchoProvider* provider = provider_;
  return [provider](IcmpHandle handle) { return provider->IcmpCloseHandle(handle); };
}

Icmp6CreateFileProc ProviderIcmpLibrary::FindIcmp6CreateFile() {
  ++ipv6_lookups;
  if (lacks_icmp6) return {};
  IcmpEchoProvider* provider = provider_;
  return [provider]() { return provider->Icmp6CreateFile(); };
}

Icmp6SendEcho2Proc ProviderIcmpLibrary::FindIcmp6SendEcho2() {
  ++ipv6_lookups;
  if (lacks_icmp6) return {};
  IcmpEchoProvider* provider = provider_;
  return [provider](IcmpHandle handle, const IpAddress& destination, const void* data,
                    uint16_t size, const IpOptionInformation* options, void* reply,
                    uint32_t reply_size, uint32_t timeout) {
    return provider->Icmp6SendEcho2(handle, destination, data, size, options, reply, reply_size,
                                    timeout);
  };
}

namespace {
std::atomic<IcmpLibrary*> g_library_override{nullptr};
}  // namespace

IcmpLibrary& CurrentIcmpLibrary() {
  static ProviderIcmpLibrary* linux_library = new ProviderIcmpLibrary(&DefaultIcmpEchoProvider());
  IcmpLibrary* override_library = g_library_override.load();
  return override_library != nullptr ? *override_library : *linux_library;
}

IcmpLibrary* SetIcmpLibraryForTest(IcmpLibrary* library) {
  return g_library_override.exchange(library);
}

}  // namespace korvelin
