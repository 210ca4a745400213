// The web view's HTTP server, on cpp-httplib (Debian's libcpp-httplib):
// the library reads and writes HTTP; this file bounds what one client can
// take and puts the safety rules (web_guard.h) in front of every page.
//
// Bounds. Connections are served by a fixed pool of workers; a worker takes
// a connection from a queue of at most `queue` (beyond it a new connection
// is closed at once). A request's line and headers must arrive within
// `head` seconds of its first byte and within `headBytes`, its body within
// `bodyBytes` (a GET has none), its answer must be written within
// `response` seconds with no stall longer than `stall`; a connection waits
// at most `idle` seconds for its next request and gives its worker up at
// once when other connections are waiting (a new connection that has sent
// nothing, after a second). A slow client thus holds one worker for at most
// `head` seconds, and an idle one none that another needs for long.
#pragma once
#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <string>

#include "receiver/web_address.h"
#include "receiver/web_guard.h"

namespace receiver {

struct WebLimits {
  size_t workers = 0;  // 0: one per core, at least 4 and at most 16
  size_t queue = 1024;
  double head = 5, response = 60, stall = 10, idle = 5;
  size_t headBytes = 16 * 1024, bodyBytes = 4 * 1024;
  size_t requests = 100;  // on one connection
};

class WorkerPool;

class WebServer : public httplib::Server {
 public:
  explicit WebServer(WebLimits limits);
  // Binds the address (port 0: any free one); false with *error.
  bool Bind(const ListenAddress& address, std::string* error);
  int Port() const { return port_; }
  // The rules every request is checked against (set before Serve: they
  // depend on the port bound).
  void SetGuard(GuardSettings guard) { guard_ = std::move(guard); }
  // Serves until Stop(), from another thread; false when listening failed.
  bool Serve();
  // Ends Serve (before it started, too); connections in the middle of an
  // answer are given up within 0.1 s.
  void Stop();
  const WebLimits& Limits() const { return limits_; }
  // The workers serving a connection now.
  size_t BusyWorkers() const;

 private:
  bool process_and_close_socket(socket_t sock) override;
  void Answer(int status, const Admission& a, httplib::Response& res) const;

  GuardSettings guard_;
  WebLimits limits_;
  int port_ = 0;
  std::atomic<WorkerPool*> pool_{nullptr};
  std::atomic<bool> serving_{false}, stopping_{false};
};

}  // namespace receiver
