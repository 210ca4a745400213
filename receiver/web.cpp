#include "receiver/web.h"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <iostream>
#include <memory>
#include <thread>

#include "receiver/book.h"
#include "receiver/receive.h"
#include "receiver/web_site.h"

namespace receiver {

namespace {

void Message(const std::string& text) { std::cerr << "velmo-receive: " << text << "\n"; }

// What the view's guard needs for this address and token.
GuardSettings Guard(const ListenAddress& address, const std::string& token, int port) {
  GuardSettings g;
  if (address.loopback) g.hosts = LoopbackHosts(UrlHost(address), port);
  g.token = token;
  g.cookie = CookieName(port);
  return g;
}

// Serves until SIGINT, SIGTERM or SIGHUP (blocked in every thread, taken
// here), or until the server stops by itself. The exit status.
int ServeUntilStopped(WebServer& server) {
  sigset_t stops;
  sigemptyset(&stops);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, s);
  std::atomic<bool> ended{false};
  bool served = true;
  std::thread listener([&] {
    served = server.Serve();
    ended = true;
  });
  const timespec slice{0, 200 * 1000 * 1000};
  while (!ended && sigtimedwait(&stops, nullptr, &slice) < 0) {
  }
  server.Stop();
  listener.join();
  if (!served) {
    Message("the web view stopped serving");
    return kExitFailed;
  }
  return kExitDone;
}

}  // namespace

int ServeWebView(const WebOptions& o) {
  // The workers share one malloc arena: what one page freed, the next one
  // made by another worker uses again, and the view's memory stays that of
  // its largest pages rather than of one copy per worker.
  ::mallopt(M_ARENA_MAX, 1);
  ListenAddress address;
  std::string error;
  if (!ParseListen(o.listen, &address, &error)) {
    Message(error);
    return kExitUsage;
  }
  std::string token = o.token;
  const bool made = token.empty() && !address.loopback;
  if (made) token = NewToken();
  if (!made && !token.empty() && !UsableToken(token, &error)) {
    Message(error);
    return kExitUsage;
  }
  std::unique_ptr<Book> book;
  if (!o.expected.empty()) {
    book = std::make_unique<Book>();
    if (!ReadBook(o.expected, book.get(), &error)) {
      Message(error);
      return kExitUsage;
    }
    for (const std::string& n : book->notes) Message("note: " + n);
  }
  WebServer server(o.limits);
  // Few readers at once: a page that reads the file (a code's page, a
  // download) is a pass over it, and passes side by side only share the disk.
  Site site(o.db, std::move(book), std::min<size_t>(server.Limits().workers, 4));
  if (!site.Open(&error)) {
    Message(error);
    return kExitUsage;
  }
  // The signals that stop the view go to the thread that waits for them,
  // never to a worker; a client that goes away never ends the program.
  sigset_t stops;
  sigemptyset(&stops);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, s);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  if (!server.Bind(address, &error)) {
    Message(error);
    return kExitUsage;
  }
  server.SetGuard(Guard(address, token, server.Port()));
  site.Mount(server);
  const std::string base = "http://" + UrlHost(address) + ":" + std::to_string(server.Port()) + "/";
  std::cout << base << (made ? "?token=" + token : "") << std::endl;
  Message("a read-only view of " + o.db + (o.expected.empty() ? "" : " against " + o.expected) + " at " + base +
          "; Ctrl-C ends it");
  if (address.any)
    Message("listening on every address of this PC, port " + std::to_string(server.Port()) +
            ": every request needs the token");
  else if (!address.loopback)
    Message("listening on " + address.host + ", not only on this PC: every request needs the token");
  if (made)
    Message("the token was made for this run: open the address above once, the browser keeps it as a cookie");
  else if (!token.empty())
    Message("every request needs the --token given: open " + base + "?token=TOKEN once, or send "
            "\"Authorization: Bearer TOKEN\"");
  return ServeUntilStopped(server);
}

}  // namespace receiver
