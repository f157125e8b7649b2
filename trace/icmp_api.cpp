#include "trace/icmp_api.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "lang/text_format.h"
#include "platform/error_codes.h"
#include "platform/last_error.h"
#include "platform/resolver.h"
#include "platform/utf.h"
#include "probe/icmp_status.h"
#include "trace/trace_route.h"

namespace korvelin {
namespace {

// The two instances are loaded on run workers; an old run that is being cancelled may still be
// loading while a new one starts, so loads are serialised. Echoes read the entry points only
// after a load has returned.
std::mutex& LoadMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

void Send(TraceTextOwner* owner, const std::u16string& text) {
  if (owner != nullptr) owner->OnTraceText(text);
}

}  // namespace

IcmpApi::~IcmpApi() { UnloadIcmpApi(this); }

IcmpApi& PingIcmpApi() {
  static IcmpApi api;
  return api;
}

IcmpApi& EngineIcmpApi() {
  static IcmpApi api;
  return api;
}

bool LoadIcmpApi(IcmpApi* api, const IcmpLoadReport& report) {
  std::optional<IcmpLoadFailure> failure;
  {
    std::lock_guard<std::mutex> lock(LoadMutex());
    if (api->loadTried) return api->Usable();
    api->loadTried = true;
    IcmpLibrary& library = CurrentIcmpLibrary();
    api->library = &library;
    if (!library.StartUp()) {
      failure = IcmpLoadFailure::kStartUp;
    } else if (!library.Load()) {
      failure = IcmpLoadFailure::kLibrary;
    } else {
      api->module = true;
      // All three are looked up, even when one is missing.
      api->IcmpCreateFile = library.FindIcmpCreateFile();
      api->IcmpSendEcho = library.FindIcmpSendEcho();
      api->IcmpCloseHandle = library.FindIcmpCloseHandle();
      api->Icmp6CreateFile = library.FindIcmp6CreateFile();
      api->Icmp6SendEcho2 = library.FindIcmp6SendEcho2();
      if (!api->Usable()) failure = IcmpLoadFailure::kEntryPoints;
    }
  }
  // Reported outside the lock: the report may wait for the window.
  if (failure) {
    if (report) report(*failure);
    return false;
  }
  return true;
}

void UnloadIcmpApi(IcmpApi* api) {
  std::lock_guard<std::mutex> lock(LoadMutex());
  api->IcmpCreateFile = nullptr;
  api->IcmpSendEcho = nullptr;
  api->IcmpCloseHandle = nullptr;
  api->Icmp6CreateFile = nullptr;
  api->Icmp6SendEcho2 = nullptr;
  if (api->library == nullptr) return;
  if (api->module) {
    api->library->Unload();
    api->module = false;
  }
  api->library->CleanUp();
  api->library = nullptr;
}

void ResetIcmpApiForTest(IcmpApi* api) {
  UnloadIcmpApi(api);
  std::lock_guard<std::mutex> lock(LoadMutex());
  api->loadTried = false;
}

uint32_t SendEchoRequest(const IcmpApi& api, IcmpHandle handle, uint32_t destination, uint8_t ttl,
                         uint32_t timeout_ms, uint8_t size, std::vector<uint8_t>* reply_buffer) {
  const std::vector<uint8_t> data(size, kEchoFillByte);
  IpOptionInformation options;
  options.Ttl = ttl;
  reply_buffer->assign(IcmpReplyBufferSize(size), 0);
  return api.IcmpSendEcho(handle, destination, data.data(), size, &options, reply_buffer->data(),
                          static_cast<uint32_t>(reply_buffer->size()), timeout_ms);
}

uint32_t SendEchoRequestV6(const IcmpApi& api, IcmpHandle handle, const IpAddress& destination,
                           uint8_t ttl, uint32_t timeout_ms, uint8_t size,
                           std::vector<uint8_t>* reply_buffer) {
  reply_buffer->assign(Icmp6ReplyBufferSize(size), 0);
  if (!api.Icmp6SendEcho2) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  const std::vector<uint8_t> data(size, kEchoFillByte);
  IpOptionInformation options;
  options.Ttl = ttl;
  return api.Icmp6SendEcho2(handle, destination, data.data(), size, &options, reply_buffer->data(),
                            static_cast<uint32_t>(reply_buffer->size()), timeout_ms);
}

bool ResolvePingHost(TraceTextOwner* owner, const std::u16string& host, IpAddress* destination) {
  std::vector<IpAddress> addresses;
  uint32_t error = 0;
  if (!ResolveHost(ToUtf8(host), &addresses, &error)) {
    Send(owner, error == WSAEADDRNOTAVAIL
                    ? ResolveErrorText(host, error, addresses) + u"\n"
                    : FormatText(u"Host kann nicht aufgelöst werden %s\n", {host}));
    SetLastError(error);
    return false;
  }
  *destination = addresses.front();
  return true;
}

bool PingHost(TraceTextOwner* owner, const std::u16string& host, PingReply* reply, uint8_t ttl,
              uint32_t timeout_ms, uint8_t size) {
  // Only this echo's send may leave a send errno.
  SetLastSendErrno(0);
  IcmpApi& api = PingIcmpApi();
  const bool loaded = LoadIcmpApi(&api, [owner](IcmpLoadFailure failure) {
    switch (failure) {
      case IcmpLoadFailure::kStartUp:
        Send(owner, u"Winsock 1.1 benötigt oder höher\n");
        break;
      case IcmpLoadFailure::kLibrary:
        Send(owner, u"Fehler beim Laden der ICMP.DLL\n");
        break;
      case IcmpLoadFailure::kEntryPoints:
        Send(owner, u"Fehler beim Laden der ICMP funktionen in der ICMP.DLL\n");
        break;
    }
  });
  if (!loaded) return false;

  IpAddress destination;
  if (!ResolvePingHost(owner, host, &destination)) return false;
  const bool v6 = destination.IsV6();

  IcmpHandle handle = kInvalidIcmpHandle;
  if (!v6) {
    handle = api.IcmpCreateFile();
  } else if (api.Icmp6CreateFile) {
    handle = api.Icmp6CreateFile();
  } else {
    SetLastError(ERROR_NOT_SUPPORTED);
  }
  if (handle == kInvalidIcmpHandle) {
    const uint32_t error = GetLastError();
    Send(owner, u"ICMP handle Error\n");
    SetLastError(error);
    return false;
  }

  std::vector<uint8_t> buffer;
  const uint32_t count =
      v6 ? SendEchoRequestV6(api, handle, destination, ttl, timeout_ms, size, &buffer)
         : SendEchoRequest(api, handle, destination.V4NetworkOrder(), ttl, timeout_ms, size,
                           &buffer);
  if (count == 0 && GetLastSendErrno() != 0) {
    // The request never left: say why, as the trace does.
    const uint32_t error = GetLastError();
    Send(owner, SendFailureText(destination, GetLastSendErrno(), error) + u"\n");
    SetLastError(error);
  }
  bool ok = false;
  // The fields both record kinds share.
  uint32_t status = 0;
  uint32_t round_trip = 0;
  uint16_t data_size = 0;
  const uint8_t* data = nullptr;
  uint32_t address = 0;
  IpAddress address6;
  size_t record_size = 0;
  if (count == 1) {
    if (v6) {
      Icmpv6EchoReply answer;
      std::memcpy(&answer, buffer.data(), sizeof answer);
      status = answer.Status;
      round_trip = answer.RoundTripTime;
      data_size = answer.DataSize;
      data = answer.Data;
      address6 = answer.Address;
      record_size = sizeof(Icmpv6EchoReply);
    } else {
      IcmpEchoReply answer;
      std::memcpy(&answer, buffer.data(), sizeof answer);
      status = answer.Status;
      round_trip = answer.RoundTripTime;
      data_size = answer.DataSize;
      data = answer.Data;
      address = answer.Address;
      record_size = sizeof(IcmpEchoReply);
    }
    const uint8_t* room = buffer.data() + record_size;
    const uint8_t* end = buffer.data() + buffer.size();
    if (status != IP_SUCCESS) {
      SetLastError(status);
    } else if (data_size != size || (size > 0 && (data < room || data > end ||
                                                  static_cast<size_t>(end - data) < size))) {
      // The echoed data must be ours, and must lie in the reply buffer.
      SetLastError(ERROR_UNEXP_NET_ERR);
    } else {
      ok = true;
      for (size_t i = 0; i < size; ++i) {
        if (data[i] != kEchoFillByte) {
          ok = false;
          SetLastError(ERROR_UNEXP_NET_ERR);
          break;
        }
      }
    }
  }
  const uint32_t error = GetLastError();
  api.IcmpCloseHandle(handle);
  SetLastError(error);
  if (ok) {
    reply->Address = address;
    reply->Address6 = address6;
    reply->RoundTripTime = round_trip;
    reply->Ttl = ttl;
  }
  return ok;
}

}  // namespace korvelin
