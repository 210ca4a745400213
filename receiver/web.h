// velmo-receive web: a live, read-only view of the stock-take database in
// the browser, beside `serve` recording into it (docs/web.md).
//
// It prints the address to open on standard output (with the token, when
// it made one) and serves until Ctrl-C or SIGTERM (exit status 0). Exit
// status 2 for a bad option, a database or a book that cannot be read, or
// an address it cannot listen on; 1 when serving failed.
#pragma once
#include <string>

#include "receiver/web_address.h"
#include "receiver/web_server.h"

namespace receiver {

struct WebOptions {
  std::string db, expected;
  std::string listen = kDefaultListen;
  std::string token;  // empty: none on loopback, a new one elsewhere
  WebLimits limits;
};

int ServeWebView(const WebOptions& o);

}  // namespace receiver
