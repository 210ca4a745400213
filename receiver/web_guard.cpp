/*
 * Decides whether a request may be answered, and makes and checks the token that decision rests
 * on. Admit tests the host, then the method, then the token, and the first failure settles the
 * answer. A token in the address is traded once for a cookie and a redirect to the same address
 * without it; later requests pass by that cookie or by a bearer header. An empty token in the
 * settings turns off the token test only.
 */
#include "receiver/web_guard.h"

#include <sys/random.h>

#include <cctype>
#include <cstdio>

namespace receiver {

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A query parameter's name as the server reads it (%XX and + decoded).
std::string DecodedName(std::string_view raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '+') {
      out += ' ';
    } else if (raw[i] == '%' && i + 2 < raw.size() && HexValue(raw[i + 1]) >= 0 && HexValue(raw[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(raw[i + 1]) * 16 + HexValue(raw[i + 2]));
      i += 2;
    } else {
      out += raw[i];
    }
  }
  return out;
}

Admission Refuse(int status, std::string reason) {
  Admission a;
  a.status = status;
  a.reason = std::move(reason);
  return a;
}

}  // namespace

std::vector<std::string> LoopbackHosts(const std::string& urlHost, int port) {
  const std::string p = ":" + std::to_string(port);
  std::vector<std::string> hosts = {Lower(urlHost) + p, "localhost" + p};
  if (port == 80) {  // a browser leaves the default port out
    hosts.push_back(Lower(urlHost));
    hosts.push_back("localhost");
  }
  return hosts;
}

std::optional<std::string> CookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    size_t end = header.find(';');
    std::string_view item = Trim(header.substr(0, end));
    // Moved on before the name is tested, since the continue below would otherwise meet the same
    // item for ever.
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    size_t eq = item.find('=');
    if (eq == std::string_view::npos || Trim(item.substr(0, eq)) != name) continue;
    std::string_view value = Trim(item.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return std::nullopt;
}

std::optional<std::string_view> BearerToken(std::string_view authorization) {
  authorization = Trim(authorization);
  constexpr std::string_view kScheme = "bearer";
  // The length test comes first so that the character after the scheme exists when it is read;
  // "Bearer" alone yields no token.
  if (authorization.size() <= kScheme.size() || Lower(authorization.substr(0, kScheme.size())) != kScheme ||
      (authorization[kScheme.size()] != ' ' && authorization[kScheme.size()] != '\t'))
    return std::nullopt;
  return Trim(authorization.substr(kScheme.size()));
}

bool SameSecret(std::string_view a, std::string_view b) {
  // The length of a token is no secret; its characters are.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Runs through all the characters without stopping at the first difference, so the time taken
  // does not tell how many of them matched.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string WithoutToken(std::string_view target) {
  // The result goes into a Location header, where a line break would begin a new header, so a
  // target with control characters, blanks or bytes outside ASCII becomes "/".
  for (unsigned char c : target)
    if (c <= 0x20 || c >= 0x7F) return "/";
  size_t q = target.find('?');
  std::string_view path = target.substr(0, q);
  // Only a path of this server: not "//host" nor "/\host", which browsers
  // take for another server.
  if (path.empty() || path[0] != '/' || (path.size() > 1 && (path[1] == '/' || path[1] == '\\'))) return "/";
  std::string out(path);
  std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  std::string kept;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view item = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // The name is compared decoded, so "%74oken=abc" is dropped too, while the items kept stay as
    // they were sent: "/code?token=abc&q=1" becomes "/code?q=1".
    if (item.empty() || DecodedName(item.substr(0, item.find('='))) == "token") continue;
    kept += (kept.empty() ? "" : "&") + std::string(item);
  }
  if (!kept.empty()) out += "?" + kept;
  return out;
}

Admission Admit(const GuardSettings& guard, const RequestFacts& request) {
  // The refusal names the first two hosts, so a list that is not empty needs at least two, as
  // LoopbackHosts gives.
  if (!guard.hosts.empty()) {
    const std::string host = Lower(request.host);
    bool known = false;
    for (const std::string& h : guard.hosts) known = known || h == host;
    if (request.hosts != 1 || !known)
      return Refuse(421, "this view answers only to " + guard.hosts[0] + " and " + guard.hosts[1]);
  }
  if (request.method != "GET" && request.method != "HEAD")
    return Refuse(405, "the view only reads: GET and HEAD");
  if (guard.token.empty()) return {};
  if (request.queryToken) {
    // A wrong token in the address is refused at once, even when the request also carries a good
    // cookie.
    if (!SameSecret(*request.queryToken, guard.token)) return Refuse(401, "the token is not this view's");
    Admission a;
    a.status = 303;
    a.location = WithoutToken(request.target);
    a.setCookie = guard.cookie + "=" + guard.token + "; Path=/; HttpOnly; SameSite=Strict";
    return a;
  }
  if (std::optional<std::string_view> bearer = BearerToken(request.authorization);
      bearer && SameSecret(*bearer, guard.token))
    return {};
  if (std::optional<std::string> cookie = CookieValue(request.cookie, guard.cookie);
      cookie && SameSecret(*cookie, guard.token))
    return {};
  return Refuse(401, "this view needs its token: open the address velmo-receive printed (with ?token=)");
}

std::string NewToken() {
  // 16 random bytes become 32 hex digits, a length and alphabet UsableToken accepts. getrandom may
  // deliver fewer bytes than asked, so the loop goes on until all are filled.
  unsigned char bits[16] = {};
  size_t got = 0;
  while (got < sizeof bits) {
    ssize_t n = ::getrandom(bits + got, sizeof bits - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  std::string hex;
  char two[3];
  for (unsigned char b : bits) {
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

bool UsableToken(std::string_view token, std::string* why) {
  if (token.size() < 16 || token.size() > 256) {
    *why = "--token must have 16 to 256 characters (without --token one is made)";
    return false;
  }
  // Unsigned, because isalnum is undefined for negative values. The characters allowed need no
  // quoting in a cookie nor escaping in an address.
  for (unsigned char c : token)
    if (!std::isalnum(c) && c != '-' && c != '.' && c != '_' && c != '~') {
      *why = "--token may hold letters, digits and - . _ ~ only";
      return false;
    }
  return true;
}

// Browsers share cookies between the ports of a host, so the port in the name keeps two views from
// overwriting each other's token.
std::string CookieName(int port) { return "velmo_token_" + std::to_string(port); }

const std::vector<std::pair<std::string, std::string>>& SafetyHeaders() {
  // The content policy also refuses inline scripts and styles, so pages must load theirs from the
  // assets.
  static const std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"Cache-Control", "no-store"},
  };
  return headers;
}

}  // namespace receiver
