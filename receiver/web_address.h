// Where the web view listens: `--listen ADDR:PORT`, with ADDR an IPv4
// address, an IPv6 address in brackets or `localhost` (never another name:
// what a name resolves to can change under the view), and PORT 0 to 65535
// (0: any free port, the one bound is printed).
#pragma once
#include <string>
#include <string_view>

namespace receiver {

struct ListenAddress {
  std::string host;  // as bound: "127.0.0.1", "::1", "0.0.0.0", "192.168.1.5"
  int port = 0;
  bool ipv6 = false;
  bool loopback = false;  // 127.0.0.0/8, ::1 (or ::ffff:127.x.y.z), localhost
  bool any = false;       // 0.0.0.0 or :: (every address of the PC)
};

inline constexpr const char* kDefaultListen = "127.0.0.1:8630";

// False, with *error saying what is wrong, when `text` is not ADDR:PORT as
// above.
bool ParseListen(std::string_view text, ListenAddress* out, std::string* error);

// The address as it stands in a URL or a Host header: "127.0.0.1",
// "[::1]"; for `any`, the PC's host name.
std::string UrlHost(const ListenAddress& address);

}  // namespace receiver
