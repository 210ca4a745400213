// Clients of an HTTP server on 127.0.0.1, for bench/run: CLIENTS threads
// start together and each makes its share of REQUESTS GETs of PATH one
// after the other, each on a connection of its own (as a script would).
// An answer is right when its status is 200 and its body is the first
// answer's (the bytes of EXPECTED, when given).
//
//   http_load PORT PATH REQUESTS CLIENTS [EXPECTED]
//
// Prints: requests right wrong failed median_ms p90_ms max_ms wall_s.
// Exit status 1 when an answer was wrong or missing.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: http_load PORT PATH REQUESTS CLIENTS [EXPECTED]\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const std::string path = argv[2];
  const int requests = std::atoi(argv[3]), clients = std::max(1, std::atoi(argv[4]));
  using Clock = std::chrono::steady_clock;
  auto get = [&](std::string* body) {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(30, 0);
    c.set_read_timeout(60, 0);
    auto r = c.Get(path);
    if (!r) return -1;
    *body = r->body;
    return r->status;
  };
  std::string expected;
  if (argc > 5) {
    std::ifstream f(argv[5], std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    expected = s.str();
  } else if (get(&expected) != 200) {
    std::fprintf(stderr, "http_load: no answer to %s\n", path.c_str());
    return 1;
  }
  std::atomic<int> right{0}, wrong{0}, failed{0};
  std::mutex mutex;
  std::vector<double> times;
  std::barrier start(clients);
  const auto t0 = Clock::now();
  std::vector<std::thread> threads;
  for (int k = 0; k < clients; ++k)
    threads.emplace_back([&, k] {
      std::vector<double> mine;
      start.arrive_and_wait();
      for (int i = k; i < requests; i += clients) {
        std::string body;
        const auto a = Clock::now();
        const int status = get(&body);
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
        if (status < 0) ++failed;
        else if (status == 200 && body == expected) ++right;
        else ++wrong;
      }
      std::lock_guard<std::mutex> lock(mutex);
      times.insert(times.end(), mine.begin(), mine.end());
    });
  for (std::thread& t : threads) t.join();
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  std::sort(times.begin(), times.end());
  auto at = [&](double q) { return times.empty() ? 0.0 : times[std::min(times.size() - 1, size_t(q * times.size()))]; };
  std::printf("%zu %d %d %d %.3f %.3f %.3f %.3f\n", times.size(), right.load(), wrong.load(), failed.load(), at(0.5),
              at(0.9), times.empty() ? 0.0 : times.back(), wall);
  return wrong || failed ? 1 : 0;
}
