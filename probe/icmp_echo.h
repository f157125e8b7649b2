// The ICMP echo provider: three operations that send one echo request with a chosen TTL and wait
// for the answer, and the "library" through which the engine finds them at run time.
//
// The Linux provider is a thin adapter over the probe transport (probe/probe_socket.h with the
// ICMP protocol of probe/icmp_protocol.h): a handle is one ICMP socket, an unprivileged ping
// socket first and a raw socket as fallback; an echo sends one request, receives until its answer
// arrives or the time-out passes, and fills the reply record. Which answers count (identifier,
// sequence, the socket's secret in the data, the source of a reply, the quote of an error) is the
// protocol's; the sequence numbers start at a random value in each process. The reply record
// holds the caller's data: the answer echoed exactly what was sent.
//
// Threading: a handle is used by one thread at a time; different handles may be used from
// different threads at once. The provider and library objects are safe to share.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/ip_address.h"
#include "probe/icmp_protocol.h"
#include "probe/unreachable.h"

namespace korvelin {

// An ICMP handle; kInvalidIcmpHandle when none could be created.
using IcmpHandle = intptr_t;
inline constexpr IcmpHandle kInvalidIcmpHandle = -1;

// The IP options of a request. Only Ttl is applied; the others are carried as given (0 in this
// system).
struct IpOptionInformation {
  uint8_t Ttl = 0;
  uint8_t Tos = 0;
  uint8_t Flags = 0;
  uint8_t OptionsSize = 0;
  const uint8_t* OptionsData = nullptr;
};

// The answer record written at the start of the reply buffer. Data points just past the record
// inside the same buffer: the echoed payload of an echo reply (DataSize bytes); error answers
// carry no data (DataSize 0).
struct IcmpEchoReply {
  uint32_t Address = 0;        // answering IPv4 address, network byte order
  uint32_t Status = 0;         // IP_SUCCESS or an IP_* status (probe/icmp_status.h)
  uint32_t RoundTripTime = 0;  // whole milliseconds, truncated
  uint16_t DataSize = 0;
  uint16_t Reserved = 0;
  const uint8_t* Data = nullptr;
  IpOptionInformation Options;
  UnreachableAnswer Unreachable;  // an unreachable answer's kind, code and MTU (kNone else)
};

// The reply buffer size the engine uses: one record plus the larger of the data size and 8.
inline constexpr size_t IcmpReplyBufferSize(size_t data_size) {
  return sizeof(IcmpEchoReply) + (data_size > 8 ? data_size : 8);
}

// The answer record of an ICMPv6 echo, laid out like IcmpEchoReply with the answering address
// of either family in place of the 32-bit one. Data points just past the record.
struct Icmpv6EchoReply {
  IpAddress Address;           // answering IPv6 address (the router for an error)
  uint32_t Status = 0;         // IP_SUCCESS or an IP_* status (probe/icmp_status.h)
  uint32_t RoundTripTime = 0;  // whole milliseconds, truncated
  uint16_t DataSize = 0;
  uint16_t Reserved = 0;
  const uint8_t* Data = nullptr;
  IpOptionInformation Options;    // Ttl: the hop limit the request was sent with
  UnreachableAnswer Unreachable;  // an unreachable answer's kind, code and MTU (kNone else)
};

inline constexpr size_t Icmp6ReplyBufferSize(size_t data_size) {
  return sizeof(Icmpv6EchoReply) + (data_size > 8 ? data_size : 8);
}

// The three operations, and the two IPv6 ones beside them (a handle of either kind is closed by
// IcmpCloseHandle).
class IcmpEchoProvider {
 public:
  virtual ~IcmpEchoProvider() = default;

  // Opens a handle; kInvalidIcmpHandle on failure, with the reason in the last error
  // (ERROR_ACCESS_DENIED when the user may open neither socket kind).
  virtual IcmpHandle IcmpCreateFile() = 0;

  // Sends one echo request to `destination` (network byte order) with `request_size` bytes of
  // `request_data` and the TTL of `options` (null: the system default), and waits up to
  // `timeout_ms` for the matching answer. Returns the number of answers stored in
  // `reply_buffer` (1), or 0 with the reason in the thread's last error: IP_REQ_TIMED_OUT when
  // nothing answered in time, IP_BUF_TOO_SMALL when the buffer cannot hold a record (or the
  // answer is an echo reply whose data does not fit after the record; it is not cut),
  // ERROR_CANCELLED when the calling thread's cancellation token fired (platform/cancel.h), an
  // IP_* status when the send failed locally (IP_DEST_NET_UNREACHABLE for no route).
  // The handle stays open either way.
  virtual uint32_t IcmpSendEcho(IcmpHandle handle, uint32_t destination, const void* request_data,
                                uint16_t request_size, const IpOptionInformation* options,
                                void* reply_buffer, uint32_t reply_size, uint32_t timeout_ms) = 0;

  // Closes a handle; false when it was not open.
  virtual bool IcmpCloseHandle(IcmpHandle handle) = 0;

  // As IcmpCreateFile for ICMPv6. The default has none (ERROR_NOT_SUPPORTED).
  virtual IcmpHandle Icmp6CreateFile();

  // As IcmpSendEcho over ICMPv6 on a handle of Icmp6CreateFile, to an IPv6 `destination`, with
  // the hop limit in options->Ttl; the record is an Icmpv6EchoReply. The default sends nothing
  // (ERROR_NOT_SUPPORTED).
  virtual uint32_t Icmp6SendEcho2(IcmpHandle handle, const IpAddress& destination,
                                  const void* request_data, uint16_t request_size,
                                  const IpOptionInformation* options, void* reply_buffer,
                                  uint32_t reply_size, uint32_t timeout_ms);
};

// The Linux provider. One process-wide instance; others can be made for tests and benchmarks.
class LinuxIcmpEchoProvider : public IcmpEchoProvider {
 public:
  explicit LinuxIcmpEchoProvider(IcmpSocketKinds kinds = IcmpSocketKinds::kPingThenRaw);

  IcmpHandle IcmpCreateFile() override;
  uint32_t IcmpSendEcho(IcmpHandle handle, uint32_t destination, const void* request_data,
                        uint16_t request_size, const IpOptionInformation* options,
                        void* reply_buffer, uint32_t reply_size, uint32_t timeout_ms) override;
  bool IcmpCloseHandle(IcmpHandle handle) override;
  IcmpHandle Icmp6CreateFile() override;
  uint32_t Icmp6SendEcho2(IcmpHandle handle, const IpAddress& destination, const void* request_data,
                          uint16_t request_size, const IpOptionInformation* options,
                          void* reply_buffer, uint32_t reply_size, uint32_t timeout_ms) override;

  // True when `handle` is a ping socket (either family), false for a raw socket or no socket.
  static bool IsPingSocket(IcmpHandle handle);

 private:
  IcmpSocketKinds kinds_;
};

// The process-wide Linux provider (never destroyed).
IcmpEchoProvider& DefaultIcmpEchoProvider();

// Entry points, as found by the library: each is empty until found.
using IcmpCreateFileProc = std::function<IcmpHandle()>;
using IcmpSendEchoProc =
    std::function<uint32_t(IcmpHandle, uint32_t, const void*, uint16_t, const IpOptionInformation*,
                           void*, uint32_t, uint32_t)>;
using IcmpCloseHandleProc = std::function<bool(IcmpHandle)>;
using Icmp6CreateFileProc = std::function<IcmpHandle()>;
using Icmp6SendEcho2Proc =
    std::function<uint32_t(IcmpHandle, const IpAddress&, const void*, uint16_t,
                           const IpOptionInformation*, void*, uint32_t, uint32_t)>;

// What "loading the ICMP library" asks for: the network start-up step, the library itself and
// its three entry points by name. The entry points stay valid as long as the library object.
class IcmpLibrary {
 public:
  virtual ~IcmpLibrary() = default;

  // The network start-up step; true on success. Cleanup undoes one start-up (and is harmless
  // when the start-up failed or never ran).
  virtual bool StartUp() = 0;
  virtual void CleanUp() = 0;

  // Loads the library; true on success. Unload releases it.
  virtual bool Load() = 0;
  virtual void Unload() = 0;

  // The entry points "IcmpCreateFile", "IcmpSendEcho", "IcmpCloseHandle"; empty when the library
  // lacks the asked one (or the name is none of these).
  virtual IcmpCreateFileProc FindIcmpCreateFile() = 0;
  virtual IcmpSendEchoProc FindIcmpSendEcho() = 0;
  virtual IcmpCloseHandleProc FindIcmpCloseHandle() = 0;

  // The IPv6 entry points "Icmp6CreateFile" and "Icmp6SendEcho2"; empty when the library lacks
  // them (the default), and IPv6 echoes then get no handle.
  virtual Icmp6CreateFileProc FindIcmp6CreateFile() { return {}; }
  virtual Icmp6SendEcho2Proc FindIcmp6SendEcho2() { return {}; }
};

// A library whose entry points call `provider`. Every step succeeds unless a test makes it fail;
// counts what was called. The provider must outlive the library.
class ProviderIcmpLibrary : public IcmpLibrary {
 public:
  explicit ProviderIcmpLibrary(IcmpEchoProvider* provider) : provider_(provider) {}

  bool StartUp() override;
  void CleanUp() override;
  bool Load() override;
  void Unload() override;
  IcmpCreateFileProc FindIcmpCreateFile() override;
  IcmpSendEchoProc FindIcmpSendEcho() override;
  IcmpCloseHandleProc FindIcmpCloseHandle() override;
  Icmp6CreateFileProc FindIcmp6CreateFile() override;
  Icmp6SendEcho2Proc FindIcmp6SendEcho2() override;

  // Failure knobs for tests.
  bool fail_start_up = false;
  bool fail_load = false;
  bool lacks_create_file = false;
  bool lacks_send_echo = false;
  bool lacks_close_handle = false;
  bool lacks_icmp6 = false;

  // What was called (the two echo instances may load from different threads).
  std::atomic<int> start_up_calls{0};
  std::atomic<int> clean_up_calls{0};
  std::atomic<int> load_calls{0};
  std::atomic<int> unload_calls{0};
  std::atomic<int> lookups{0};
  std::atomic<int> ipv6_lookups{0};

 private:
  IcmpEchoProvider* provider_;
};

// The library LoadIcmpApi uses: the process's Linux library over DefaultIcmpEchoProvider()
// unless a test replaced it. Never destroyed.
IcmpLibrary& CurrentIcmpLibrary();

// Replaces the library LoadIcmpApi uses (null: back to the Linux one) and returns the previous
// one. Tests only; the caller keeps ownership and makes it outlive its use.
IcmpLibrary* SetIcmpLibraryForTest(IcmpLibrary* library);

}  // namespace korvelin
