// The safety rules of the web view, decided for each request before any
// page is made, as plain functions of what the request carries:
//
// - Host. On a loopback address a request must name the view itself in its
//   Host header (the address or localhost, with the port): a web page
//   elsewhere that makes its own name resolve to 127.0.0.1 (DNS rebinding)
//   sends its own name, and gets 421.
// - Method. Nothing changes the database: GET and HEAD only, anything else
//   gets 405. (Methods HTTP does not know are refused by the HTTP library
//   itself, with 400.)
// - Token. With a token (always when the view listens on an address other
//   than loopback), every request must carry it: `Authorization: Bearer T`,
//   the cookie the view set, or `?token=T`. A right `?token=` is answered
//   with the cookie (HttpOnly, SameSite=Strict) and a redirect to the same
//   address without the token, so that it stays out of the address bar, the
//   history and any Referer. Anything else gets 401.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace receiver {

struct GuardSettings {
  // Host header values accepted (lower case); empty: any (off loopback,
  // where the token protects the view).
  std::vector<std::string> hosts;
  std::string token;   // empty: none needed
  std::string cookie;  // the cookie's name
};

// The Host values a view on `urlHost` ("127.0.0.1", "[::1]") and `port`
// accepts on loopback.
std::vector<std::string> LoopbackHosts(const std::string& urlHost, int port);

// What a request carries that the rules look at. Absent headers are empty;
// `hosts` counts the Host headers.
struct RequestFacts {
  std::string_view method, host, authorization, cookie;
  size_t hosts = 1;
  std::optional<std::string_view> queryToken;  // ?token=, decoded
  std::string_view target;                     // the request-target as sent: "/differences?q=80"
};

struct Admission {
  int status = 0;        // 0: go on to the page; otherwise answer with this status
  std::string location;  // with 303: where to
  std::string setCookie; // with 303: the Set-Cookie value
  std::string reason;    // for the answer's text
};
Admission Admit(const GuardSettings& guard, const RequestFacts& request);

// The value of cookie `name` in a Cookie header ("a=1; velmo_token_8630=T").
std::optional<std::string> CookieValue(std::string_view header, std::string_view name);
// The token of "Bearer T" (the scheme in any case).
std::optional<std::string_view> BearerToken(std::string_view authorization);
// Equal, in a time that does not depend on where they differ.
bool SameSecret(std::string_view a, std::string_view b);
// `target` without its token parameters, as a path on this server ("/" when
// it would lead elsewhere).
std::string WithoutToken(std::string_view target);

// 128 random bits as 32 hexadecimal digits.
std::string NewToken();
// A token given with --token: 16 to 256 characters, letters, digits and
// - . _ ~ (they go into a URL and a cookie as they are). False with *why.
bool UsableToken(std::string_view token, std::string* why);
// The cookie of a view on `port`: one name per port, so that two views on
// one PC do not overwrite each other's.
std::string CookieName(int port);

// Headers every answer carries.
const std::vector<std::pair<std::string, std::string>>& SafetyHeaders();

}  // namespace receiver
