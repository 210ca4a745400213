/*
 * Turns the text of --listen into a checked address, and an address back into the host part of a
 * URL. Parsing splits host from port, checks the port first, then classifies the host without any
 * name lookup. The caller's struct is written only on success.
 */
#include "receiver/web_address.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstring>

namespace receiver {

namespace {

bool ParsePort(std::string_view text, int* port) {
  // Five digits at most keep the sum below at 99999 or less, so it cannot overflow; signs and
  // spaces fail here too.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  int v = 0;
  for (char c : text) v = v * 10 + (c - '0');
  if (v > 65535) return false;
  *port = v;
  return true;
}

}  // namespace

bool ParseListen(std::string_view text, ListenAddress* out, std::string* error) {
  const std::string shown = "--listen " + std::string(text) + ": ";
  ListenAddress a;
  std::string_view host, port;
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      *error = shown + "expected [IPv6]:PORT, such as [::1]:8630";
      return false;
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    a.ipv6 = true;
  } else {
    // Splitting at the last colon leaves "::1" as the host of "::1:80", which the check below then
    // refuses for want of brackets.
    size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
      *error = shown + "expected ADDR:PORT, such as " + kDefaultListen;
      return false;
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) {
      *error = shown + "an IPv6 address goes in brackets: [::1]:8630";
      return false;
    }
  }
  if (!ParsePort(port, &a.port)) {
    *error = shown + "the port must be a number from 0 to 65535 (0: any free port)";
    return false;
  }
  if (!a.ipv6 && host == "localhost") {
    a.host = "127.0.0.1";
    a.loopback = true;
    *out = a;
    return true;
  }
  a.host = std::string(host);
  if (a.ipv6) {
    in6_addr v6{};
    if (::inet_pton(AF_INET6, a.host.c_str(), &v6) != 1) {
      *error = shown + "\"" + a.host + "\" is not an IPv6 address";
      return false;
    }
    // In an IPv4-mapped address, byte 12 is the first IPv4 octet: 127 in ::ffff:127.0.0.1.
    a.loopback = IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    a.any = IN6_IS_ADDR_UNSPECIFIED(&v6);
  } else {
    in_addr v4{};
    if (::inet_pton(AF_INET, a.host.c_str(), &v4) != 1) {
      *error = shown + "\"" + a.host + "\" is not an IPv4 address (names other than localhost are refused: " +
               "give the address itself)";
      return false;
    }
    const uint32_t ip = ntohl(v4.s_addr);
    a.loopback = (ip >> 24) == 127;
    a.any = ip == 0;
  }
  *out = a;
  return true;
}

std::string UrlHost(const ListenAddress& address) {
  if (address.any) {
    // The last byte stays zero, so a truncated name is still terminated; without a name, the
    // address itself is used.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) == 0 && name[0]) return name;
  }
  return address.ipv6 ? "[" + address.host + "]" : address.host;
}

}  // namespace receiver
