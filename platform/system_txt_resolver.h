// DNS TXT queries to the system's name servers, many at once on one thread of the resolver's own:
// each query goes out over a non-blocking UDP socket of its own (connected to the server asked,
// so the kernel picks a fresh source port), with a message id drawn at random for it. An answer
// counts only when it comes from the address and port asked and carries the query's id, the
// answer flag and the question as asked (ClassifyTxtReply); anything else is dropped unread, and
// the query waits on for its answer. A truncated answer is asked again over TCP, also on that
// thread.
//
// Each query asks the servers in turn, once each, waiting up to its time-out for each (for the
// TCP exchange after a truncated answer, the time-out again); it ends kTimedOut when none
// answered, kFailed when one refused or failed and none gave an answer.
//
// Bounds: at most kMaxInFlight queries are kept; a new one beyond that drops the oldest, which
// ends kTimedOut (an answer that late is of no use). One socket per query kept, and a TCP answer
// buffer of at most 64 KiB while it is read.
//
// The thread starts with the first query; the sockets are made in the network namespace that
// thread was started in (the one of the thread asking first). The name servers are read then.
//
// Threading: QueryTxt from any thread. `done` runs on the resolver's thread, or on the caller's
// when the query cannot be kept (after destruction began, out of threads, or the oldest dropped
// by a new query). The destructor ends every query left (kTimedOut) and joins the thread; it may
// run on any thread, also inside a `done` (the thread then ends by itself right after).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ip_address.h"
#include "platform/txt_resolver.h"

namespace korvelin {

struct NameServer {
  IpAddress address;
  uint16_t port = 53;
};

// The name servers of the system's resolver configuration, in the order it gives them (res_ninit:
// /etc/resolv.conf, which `ip netns exec` replaces with /etc/netns/NAME/resolv.conf; without a
// configuration the C library's default, the local host). False with `error` when it cannot be
// read.
bool ReadSystemNameServers(std::vector<NameServer>* servers, std::string* error);

class SystemTxtResolver : public TxtResolver {
 public:
  static constexpr size_t kMaxInFlight = 256;

  // Asks the servers ReadSystemNameServers gives when the first query starts.
  SystemTxtResolver();
  // Asks these servers (a server on a port of its own, for tests).
  explicit SystemTxtResolver(std::vector<NameServer> servers);
  ~SystemTxtResolver() override;
  SystemTxtResolver(const SystemTxtResolver&) = delete;
  SystemTxtResolver& operator=(const SystemTxtResolver&) = delete;

  void QueryTxt(const std::string& name, int timeout_ms, Done done) override;

  // Queries taken whose `done` has not run yet (tests).
  size_t in_flight() const;

 private:
  class Loop;
  std::shared_ptr<Loop> loop_;
};

}  // namespace korvelin
