#include "receiver/web_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace receiver {

namespace {

// Set on the thread that runs a connection's job: refuse it at once (the
// queue is full), or close it after the current answer (one the guard
// refused: the request's body, if any, was never read).
thread_local bool refuseConnection = false;
thread_local bool closeAfterAnswer = false;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Waits up to `until` (a Now() time) for `events` on `fd`, in slices of at
// most 0.1 s, giving up between them when `stop` holds. True when the event
// came (an event already there counts, whatever `stop` says).
bool WaitFor(int fd, short events, double until, const std::function<bool()>& stop) {
  for (int ms = 0;; ms = 100) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, std::max(0, std::min(ms, static_cast<int>(std::ceil((until - Now()) * 1000)))));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
    if (Now() >= until || (stop && stop())) return false;
  }
}

// The library compresses an answer in what the client offers, brotli first,
// at brotli's slowest quality: 2.8 s for a 2 MB summary, 16 s for a 10 MB
// report, a worker taken all that time. gzip does the same in 17 ms and
// 0.3 s: a request that offers gzip is answered in gzip, brotli never.
void OfferGzipOnly(httplib::Request& req) {
  std::string offered = req.get_header_value("Accept-Encoding");
  for (char& c : offered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  req.headers.erase("Accept-Encoding");
  if (offered.find("gzip") != std::string::npos) req.headers.emplace("Accept-Encoding", "gzip");
}

const char* StatusText(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 421: return "Misdirected Request";
    case 503: return "Service Unavailable";
    default: return status >= 500 ? "Server Error" : "Error";
  }
}

std::string Address(const sockaddr_storage& a, int* port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    *port = ntohs(v4.sin_port);
  } else if (a.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    *port = ntohs(v6.sin6_port);
  }
  return text;
}

// One connection as the HTTP library reads and writes it, with the
// deadlines and the size bound of web_server.h. Reads are buffered (the
// library reads a request's head a byte at a time).
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(int fd, const WebLimits& limits, std::function<bool()> stopping)
      : fd_(fd), limits_(limits), stopping_(std::move(stopping)) {}

  // Waits up to `seconds` for the next request's first byte; false when it
  // did not come, the client left, or `yield` said to give the worker up
  // (after `grace` seconds of silence).
  bool AwaitRequest(double seconds, double grace, const std::function<bool()>& yield) {
    if (start_ < end_) return true;
    const double now = Now(), until = now + seconds, yieldFrom = now + grace;
    auto giveUp = [&] { return stopping_() || (Now() >= yieldFrom && yield()); };
    return WaitFor(fd_, POLLIN, until, giveUp);
  }

  void StartRequest() {
    const double now = Now();
    readUntil_ = now + limits_.head;
    answerUntil_ = now + limits_.response;
    received_ = end_ - start_;
  }

  bool is_readable() const override {
    return start_ < end_ || WaitFor(fd_, POLLIN, readUntil_, stopping_);
  }
  bool is_writable() const override {
    return WaitFor(fd_, POLLOUT, std::min(Now() + limits_.stall, answerUntil_), stopping_);
  }

  ssize_t read(char* ptr, size_t size) override {
    if (start_ == end_) {
      if (received_ >= limits_.headBytes + limits_.bodyBytes) return -1;  // too much for one request
      if (!WaitFor(fd_, POLLIN, readUntil_, stopping_)) return -1;
      ssize_t n;
      do n = ::recv(fd_, buffer_, sizeof buffer_, MSG_DONTWAIT);
      while (n < 0 && errno == EINTR);
      if (n <= 0) return n == 0 ? 0 : -1;
      start_ = 0;
      end_ = static_cast<size_t>(n);
      received_ += end_;
    }
    const size_t n = std::min(size, end_ - start_);
    std::memcpy(ptr, buffer_ + start_, n);
    start_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do n = ::send(fd_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) ip = Address(a, &port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) ip = Address(a, &port);
  }
  socket_t socket() const override { return fd_; }

 private:
  const int fd_;
  const WebLimits& limits_;
  std::function<bool()> stopping_;
  char buffer_[4096];
  size_t start_ = 0, end_ = 0, received_ = 0;
  double readUntil_ = 0, answerUntil_ = 0;
};

}  // namespace

// The workers: a fixed number of threads taking connections in turn from
// a bounded queue.
class WorkerPool final : public httplib::TaskQueue {
 public:
  WorkerPool(size_t workers, size_t queue) : most_(queue) {
    for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
  }
  ~WorkerPool() override = default;

  void enqueue(std::function<void()> job) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (jobs_.size() < most_) {
        jobs_.push_back(std::move(job));
        waiting_.store(jobs_.size());
        ready_.notify_one();
        return;
      }
    }
    refuseConnection = true;  // the job closes its connection at once
    job();
    refuseConnection = false;
  }

  void shutdown() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // Connections waiting for a worker; workers serving one.
  size_t Waiting() const { return waiting_.load(); }
  size_t Busy() const { return busy_.load(); }

 private:
  void Work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&] { return stopped_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
        waiting_.store(jobs_.size());
      }
      ++busy_;
      job();
      --busy_;
    }
  }

  const size_t most_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::atomic<size_t> waiting_{0}, busy_{0};
  bool stopped_ = false;
};

WebServer::WebServer(WebLimits limits) : limits_(limits) {
  if (limits_.workers == 0)
    limits_.workers = std::clamp<size_t>(std::thread::hardware_concurrency(), 4, 16);
  // The library owns (and deletes) the queue this returns.
  new_task_queue = [this] {
    auto* pool = new WorkerPool(limits_.workers, limits_.queue);
    pool_ = pool;
    return pool;
  };
  // The library's default socket options set SO_REUSEPORT, with which a
  // second program of the same user could bind the same port and take half
  // of the connections: a port in use must be refused instead.
  set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  set_payload_max_length(limits_.bodyBytes);
  httplib::Headers safety;
  for (const auto& [name, value] : SafetyHeaders()) safety.emplace(name, value);
  set_default_headers(safety);
  set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    RequestFacts facts;
    facts.method = req.method;
    facts.hosts = req.get_header_value_count("Host");
    const std::string host = req.get_header_value("Host");
    const std::string authorization = req.get_header_value("Authorization");
    const std::string cookie = req.get_header_value("Cookie");
    facts.host = host;
    facts.authorization = authorization;
    facts.cookie = cookie;
    facts.target = req.target;
    std::string token;
    if (req.has_param("token")) {
      token = req.get_param_value("token");
      facts.queryToken = token;
    }
    const Admission a = Admit(guard_, facts);
    if (a.status == 0) return HandlerResponse::Unhandled;
    Answer(a.status, a, res);
    closeAfterAnswer = a.status != 303;
    return HandlerResponse::Handled;
  });
  set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty())
      res.set_content(std::to_string(res.status) + " " + StatusText(res.status) + "\n", "text/plain; charset=utf-8");
  });
  // After an answer that refused the request (the library's own 400 for a
  // request it could not read, one past a deadline or a bound), the
  // connection ends: what is left of that request must not be read as the
  // next one.
  set_logger([](const httplib::Request&, const httplib::Response& res) {
    if (res.status >= 400) closeAfterAnswer = true;
  });
  set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    res.status = 500;
    res.set_content("500 the view failed on this request\n", "text/plain; charset=utf-8");
  });
}

void WebServer::Answer(int status, const Admission& a, httplib::Response& res) const {
  res.status = status;
  if (status == 303) {
    res.set_header("Location", a.location);
    res.set_header("Set-Cookie", a.setCookie);
    res.set_content("See " + a.location + "\n", "text/plain; charset=utf-8");
    return;
  }
  if (status == 405) res.set_header("Allow", "GET, HEAD");
  if (status == 401) res.set_header("WWW-Authenticate", "Bearer realm=\"velmo-receive web\"");
  res.set_header("Connection", "close");
  res.set_content(std::to_string(status) + " " + a.reason + "\n", "text/plain; charset=utf-8");
}

bool WebServer::Bind(const ListenAddress& address, std::string* error) {
  errno = 0;
  const int port = address.port == 0 ? bind_to_any_port(address.host)
                                     : (bind_to_port(address.host, address.port) ? address.port : -1);
  if (port <= 0) {
    *error = "cannot listen on " + UrlHost(address) + ":" + std::to_string(address.port) + ": " +
             (errno == EADDRINUSE ? "the port is in use" : std::strerror(errno ? errno : EINVAL));
    return false;
  }
  port_ = port;
  // The library listens with a backlog of 5: room for many clients
  // connecting at once, so that none has to wait for a SYN to be resent.
  ::listen(svr_sock_, 1024);
  return true;
}

size_t WebServer::BusyWorkers() const {
  WorkerPool* pool = pool_.load();
  return pool ? pool->Busy() : 0;
}

bool WebServer::Serve() {
  serving_ = true;
  const bool ok = stopping_ || listen_after_bind();
  serving_ = false;
  return ok;
}

void WebServer::Stop() {
  stopping_ = true;
  // The library only stops a server that runs: wait until Serve's does.
  while (serving_ && !is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop();
}

bool WebServer::process_and_close_socket(socket_t sock) {
  if (refuseConnection) {
    ::close(sock);
    return false;
  }
  const auto stopping = [this] { return svr_sock_ == INVALID_SOCKET; };
  ConnectionStream stream(sock, limits_, stopping);
  const auto yield = [this] {
    WorkerPool* pool = pool_.load();
    return pool && pool->Waiting() > 0;
  };
  bool ok = true;
  for (size_t served = 0; served < limits_.requests; ++served) {
    // A new connection's request is on its way: it has a second before its
    // worker may go to another. Between requests a connection is idle, and
    // gives its worker up at once.
    if (!stream.AwaitRequest(served == 0 ? limits_.head : limits_.idle, served == 0 ? 1.0 : 0.0, yield)) break;
    stream.StartRequest();
    closeAfterAnswer = false;
    bool closed = false;
    ok = process_request(stream, served + 1 == limits_.requests, closed, OfferGzipOnly);
    if (!ok || closed || closeAfterAnswer) break;
  }
  closeAfterAnswer = false;
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

}  // namespace receiver
