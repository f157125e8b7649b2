#include "cli/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>

#include "platform/last_error.h"

namespace korvelin {
namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

const char* Reason(int status) {
  static const struct {
    int status;
    const char* reason;
  } kReasons[] = {{200, "OK"},
                  {400, "Bad Request"},
                  {404, "Not Found"},
                  {405, "Method Not Allowed"},
                  {408, "Request Timeout"},
                  {431, "Request Header Fields Too Large"},
                  {503, "Service Unavailable"}};
  for (const auto& entry : kReasons) {
    if (entry.status == status) return entry.reason;
  }
  return "Internal Server Error";
}

bool ParsePort(const std::string& text, uint16_t* port) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

// An answer without a body, for a connection that gets no more than that.
std::string BareAnswer(int status) {
  return "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) +
         "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
}

std::string Message(int status, const std::string& text) {
  return std::to_string(status) + " " + Reason(status) + (text.empty() ? "" : ": " + text) + "\n";
}

}  // namespace

bool ParseListenAddress(const std::string& text, sockaddr_storage* address, socklen_t* length,
                        std::string* error) {
  const size_t colon = text.rfind(':');
  uint16_t port = 0;
  if (colon == std::string::npos || !ParsePort(text.substr(colon + 1), &port)) {
    *error = "'" + text + "' is not ADDRESS:PORT (for example 127.0.0.1:9842 or [::1]:9842)";
    return false;
  }
  std::memset(address, 0, sizeof *address);
  const std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(address);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    if (inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6->sin6_addr) == 1) {
      *length = sizeof *v6;
      return true;
    }
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(address);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
      *length = sizeof *v4;
      return true;
    }
  }
  *error = "'" + host + "' is not a numeric IPv4 address or a bracketed IPv6 address";
  return false;
}

struct HttpServer::Connection {
  int fd = -1;
  int64_t started_ms = 0;
  bool answering = false;  // the answer is being written; the request is no longer read
  std::string in;
  std::string out;
  size_t written = 0;
};

HttpServer::HttpServer(HttpServerLimits limits) : limits_(limits) {
  stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

HttpServer::~HttpServer() {
  if (listen_fd_ >= 0) close(listen_fd_);
  if (stop_fd_ >= 0) close(stop_fd_);
}

bool HttpServer::Listen(const std::string& address, std::string* error) {
  sockaddr_storage where{};
  socklen_t length = 0;
  if (!ParseListenAddress(address, &where, &length, error)) return false;
  if (stop_fd_ < 0) {
    *error = std::string("cannot make an event descriptor: ") + SystemErrorText(errno);
    return false;
  }
  const int fd = socket(where.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("cannot open a socket: ") + SystemErrorText(errno);
    return false;
  }
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (where.ss_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  // The longest accept queue the system allows: a burst of connections then waits there until
  // the loop pushes out the idle ones, instead of having its SYNs dropped and a scraper among
  // them retried a second later by its kernel.
  if (bind(fd, reinterpret_cast<sockaddr*>(&where), length) != 0 || listen(fd, SOMAXCONN) != 0) {
    *error = "cannot listen on " + address + ": " + SystemErrorText(errno);
    close(fd);
    return false;
  }
  sockaddr_storage bound{};
  socklen_t bound_length = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_length);
  port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  if (listen_fd_ >= 0) close(listen_fd_);
  listen_fd_ = fd;
  return true;
}

void HttpServer::Stop() {
  const uint64_t one = 1;
  if (stop_fd_ >= 0) [[maybe_unused]]
    ssize_t n = write(stop_fd_, &one, sizeof one);
}

void HttpServer::Serve(const Handler& handler) {
  std::list<Connection> connections;
  auto drop = [&](std::list<Connection>::iterator it) {
    close(it->fd);
    return connections.erase(it);
  };
  auto answer = [&](Connection& c, const HttpResponse& response, bool head) {
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " +
                      Reason(response.status) + "\r\nContent-Type: " + response.content_type +
                      "\r\nContent-Length: " + std::to_string(response.body.size()) +
                      "\r\nConnection: close\r\nCache-Control: no-store\r\n";
    if (!response.allow.empty()) out += "Allow: " + response.allow + "\r\n";
    out += "\r\n";
    if (!head) out += response.body;
    c.out = std::move(out);
    c.in.clear();
    c.in.shrink_to_fit();
    c.answering = true;
    // The answer gets its own time from now on.
    c.started_ms = NowMs();
  };
  auto error_answer = [&](Connection& c, int status, const std::string& text) {
    HttpResponse response;
    response.status = status;
    response.body = Message(status, text);
    answer(c, response, false);
  };

  std::vector<pollfd> waits;
  for (;;) {
    const int64_t now = NowMs();
    // Connections past their time are closed; one still reading hears why, if it listens.
    for (auto it = connections.begin(); it != connections.end();) {
      const int limit = it->answering ? limits_.response_timeout_ms : limits_.request_timeout_ms;
      if (now - it->started_ms < limit) {
        ++it;
        continue;
      }
      if (!it->answering) {
        const std::string late = BareAnswer(408);
        [[maybe_unused]] ssize_t n =
            send(it->fd, late.data(), late.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      it = drop(it);
    }

    waits.clear();
    waits.push_back({stop_fd_, POLLIN, 0});
    waits.push_back({listen_fd_, POLLIN, 0});
    int64_t next_deadline = now + 1000;
    for (const Connection& c : connections) {
      waits.push_back({c.fd, static_cast<short>(c.answering ? POLLOUT : POLLIN), 0});
      const int limit = c.answering ? limits_.response_timeout_ms : limits_.request_timeout_ms;
      next_deadline = std::min(next_deadline, c.started_ms + limit);
    }
    const int timeout = static_cast<int>(std::max<int64_t>(0, next_deadline - now));
    if (poll(waits.data(), waits.size(), timeout) < 0 && errno != EINTR) return;
    if (waits[0].revents != 0) break;

    size_t index = 2;
    for (auto it = connections.begin(); it != connections.end(); ++index) {
      Connection& c = *it;
      const short events = waits[index].revents;
      if (events == 0) {
        ++it;
        continue;
      }
      if (c.answering) {
        const ssize_t n = send(c.fd, c.out.data() + c.written, c.out.size() - c.written,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) c.written += static_cast<size_t>(n);
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || c.written == c.out.size()) {
          // All sent (or the client is gone): end our side, so the client reads to the end.
          shutdown(c.fd, SHUT_WR);
          it = drop(it);
        } else {
          ++it;
        }
        continue;
      }
      char buffer[4096];
      const size_t room = kMaxHttpHeadBytes - c.in.size();
      const ssize_t n = recv(c.fd, buffer, std::min(room, sizeof buffer), MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        it = drop(it);
        continue;
      }
      if (n > 0) c.in.append(buffer, static_cast<size_t>(n));
      HttpRequest request;
      std::string why;
      switch (ParseHttpHead(c.in, &request, &why)) {
        case HttpHeadStatus::kIncomplete:
          break;
        case HttpHeadStatus::kTooLarge:
          error_answer(c, 431, "the request head is longer than 8 KiB");
          break;
        case HttpHeadStatus::kBad:
          error_answer(c, 400, why);
          break;
        case HttpHeadStatus::kComplete: {
          const bool head = request.method == "HEAD";
          if (request.method != "GET" && !head) {
            HttpResponse response;
            response.status = 405;
            response.allow = "GET, HEAD";
            response.body = Message(405, "only GET and HEAD are answered");
            answer(c, response, false);
          } else {
            answer(c, handler(request), head);
          }
          break;
        }
      }
      ++it;
    }

    if (waits[1].revents != 0) {
      // Take every waiting connection; when all slots are taken, the oldest connection still
      // sending its request makes room, and while every slot is answering a newcomer hears 503.
      for (;;) {
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        if (static_cast<int>(connections.size()) >= limits_.max_connections) {
          auto oldest = connections.end();
          for (auto it = connections.begin(); it != connections.end(); ++it) {
            if (!it->answering &&
                (oldest == connections.end() || it->started_ms < oldest->started_ms)) {
              oldest = it;
            }
          }
          if (oldest == connections.end()) {
            const std::string busy = BareAnswer(503);
            [[maybe_unused]] ssize_t n =
                send(fd, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            close(fd);
            continue;
          }
          drop(oldest);
        }
        Connection c;
        c.fd = fd;
        c.started_ms = NowMs();
        connections.push_back(std::move(c));
      }
    }
  }
  for (auto it = connections.begin(); it != connections.end();) it = drop(it);
}

}  // namespace korvelin
