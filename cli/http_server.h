// A small, strict HTTP/1.x server for the exporter's few pages: one thread, non-blocking sockets
// and poll, one request per connection (every answer closes it).
//
// Limits that hold whatever a client does: at most `max_connections` open connections, each with
// a head of at most kMaxHttpHeadBytes; a request must arrive whole within `request_timeout_ms` of
// the connection's start (a client that trickles a byte a second is dropped then, not kept alive
// by each byte) and its answer must be taken within `response_timeout_ms`. When every slot is
// taken, a new connection pushes out the oldest one that is still sending its request, so idle
// or slow connections cannot lock out a scraper. Memory is bounded by the connections times
// (head + the largest answer).
//
// Threading: Listen and Serve on one thread; Stop from any thread (also from a signal-safe
// context: it only writes an eventfd). The handler runs on the serving thread, one request at a
// time.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <string>

#include "cli/http_request.h"

namespace korvelin {

struct HttpResponse {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
  std::string allow;  // the Allow field of a 405 answer
};

struct HttpServerLimits {
  int max_connections = 8;
  int request_timeout_ms = 5000;
  int response_timeout_ms = 10000;
};

// "127.0.0.1:9842", "[::1]:9842", "0.0.0.0:9842": a numeric IPv4 address or a bracketed IPv6
// address, a colon and a port 1-65535 (0 in tests: any free port). Host names are refused: the
// exporter never asks a resolver where to listen. `error` says what is wrong.
bool ParseListenAddress(const std::string& text, sockaddr_storage* address, socklen_t* length,
                        std::string* error);

class HttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  explicit HttpServer(HttpServerLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens on `address` (ParseListenAddress's form). False with `error` set when the
  // address is malformed or cannot be bound.
  bool Listen(const std::string& address, std::string* error);
  // The port bound by Listen (useful with port 0).
  uint16_t port() const { return port_; }

  // Answers requests with `handler` until Stop. HEAD is answered as GET without the body; a
  // malformed head gets 400, an oversized one 431.
  void Serve(const Handler& handler);
  void Stop();

 private:
  struct Connection;
  HttpServerLimits limits_;
  int listen_fd_ = -1;
  int stop_fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace korvelin
