// The web view's safety rules as plain functions (receiver/web_guard.h,
// receiver/web_address.h): which requests pass, which are refused and how,
// and the pieces they are read from (the Host header, the cookie, the
// bearer token, the redirect that drops ?token=, the --listen address).
#include <gtest/gtest.h>

#include <set>

#include "receiver/web_address.h"
#include "receiver/web_guard.h"

namespace {

using receiver::Admission;
using receiver::GuardSettings;
using receiver::RequestFacts;

// Twenty characters that UsableToken accepts. The rows below build near misses from it, one
// character longer or one shorter.
const std::string kToken = "0123456789abcdef0123";

// Settings with a filled host list, so Admit compares the Host header with it. With the default
// empty token no credential is asked for; passing a token makes even loopback requests answer 401
// without one.
GuardSettings Loopback(const std::string& token = "") {
  GuardSettings g;
  g.hosts = receiver::LoopbackHosts("127.0.0.1", 8630);
  g.token = token;
  g.cookie = receiver::CookieName(8630);
  return g;
}

// The host list stays empty here, which turns the Host check off: "anything:1" is admitted once
// the token is right. The token is then the only thing that lets a GET in.
GuardSettings Elsewhere() {
  GuardSettings g;
  g.token = kToken;
  g.cookie = receiver::CookieName(8630);
  return g;
}

// Some rows fail two checks at once to pin their order. A POST with a foreign Host gets 421, not
// 405, so the host is judged before the method. A wrong ?token= beside a right cookie gets 401, so
// the query token decides and the cookie does not rescue it.
TEST(WebGuard, RequestsAndWhatTheyGet) {
  // The cookie name is written out instead of taken from CookieName, so a change in how names are
  // formed fails here.
  const std::string cookie = "velmo_token_8630=" + kToken;
  const std::string bearer = "Bearer " + kToken;
  const struct {
    const char* what;
    GuardSettings guard;
    const char* method;
    std::string host, authorization, cookie;
    std::optional<std::string> queryToken;
    // How many Host headers the request carried. Two are refused even when the value itself is
    // right.
    size_t hosts;
    // 0 means the request is admitted; other values are the HTTP status it is answered with.
    int status;
  } cases[] = {
      {"a page of the view", Loopback(), "GET", "127.0.0.1:8630", "", "", {}, 1, 0},
      {"HEAD", Loopback(), "HEAD", "127.0.0.1:8630", "", "", {}, 1, 0},
      {"localhost, any letter case", Loopback(), "GET", "LocalHost:8630", "", "", {}, 1, 0},
      {"another name: DNS rebinding", Loopback(), "GET", "rebind.invalid:8630", "", "", {}, 1, 421},
      {"the right name, another port", Loopback(), "GET", "127.0.0.1:80", "", "", {}, 1, 421},
      {"no port", Loopback(), "GET", "localhost", "", "", {}, 1, 421},
      {"no Host at all", Loopback(), "GET", "", "", "", {}, 0, 421},
      {"two Host headers", Loopback(), "GET", "127.0.0.1:8630", "", "", {}, 2, 421},
      {"a trailing dot", Loopback(), "GET", "localhost.:8630", "", "", {}, 1, 421},
      {"POST", Loopback(), "POST", "127.0.0.1:8630", "", "", {}, 1, 405},
      {"DELETE", Loopback(), "DELETE", "127.0.0.1:8630", "", "", {}, 1, 405},
      {"OPTIONS", Loopback(), "OPTIONS", "127.0.0.1:8630", "", "", {}, 1, 405},
      {"get in lower case", Loopback(), "get", "127.0.0.1:8630", "", "", {}, 1, 405},
      {"the host is checked first", Loopback(), "POST", "rebind.invalid:8630", "", "", {}, 1, 421},
      {"off loopback, no token", Elsewhere(), "GET", "view.invalid:8630", "", "", {}, 1, 401},
      {"off loopback, any Host with the token", Elsewhere(), "GET", "anything:1", bearer, "", {}, 1, 0},
      {"the cookie", Elsewhere(), "GET", "h", "", cookie, {}, 1, 0},
      {"the cookie among others", Elsewhere(), "GET", "h", "", "a=1; " + cookie + "; b=2", {}, 1, 0},
      {"the cookie of another port", Elsewhere(), "GET", "h", "", "velmo_token_8631=" + kToken, {}, 1, 401},
      {"a wrong cookie", Elsewhere(), "GET", "h", "", "velmo_token_8630=" + kToken + "0", {}, 1, 401},
      {"a token one character short", Elsewhere(), "GET", "h", "Bearer " + kToken.substr(1), "", {}, 1, 401},
      {"bearer in lower case", Elsewhere(), "GET", "h", "bearer " + kToken, "", {}, 1, 0},
      {"another scheme", Elsewhere(), "GET", "h", "Basic " + kToken, "", {}, 1, 401},
      {"?token= right: cookie and redirect", Elsewhere(), "GET", "h", "", "", kToken, 1, 303},
      {"?token= wrong", Elsewhere(), "GET", "h", "", cookie, std::string("nope"), 1, 401},
      {"a token given on loopback is asked too", Loopback(kToken), "GET", "127.0.0.1:8630", "", "", {}, 1, 401},
      {"POST with the token", Elsewhere(), "POST", "h", bearer, "", {}, 1, 405},
  };
  for (const auto& c : cases) {
    RequestFacts r;
    r.method = c.method;
    r.host = c.host;
    r.authorization = c.authorization;
    r.cookie = c.cookie;
    r.hosts = c.hosts;
    if (c.queryToken) r.queryToken = *c.queryToken;
    // The same target goes into every row, even those without a queryToken. The plain cookie row
    // still expects 0, so Admit must judge the token by queryToken and use the target only to
    // build the redirect.
    r.target = "/differences?kind=over&token=x";
    const Admission a = receiver::Admit(c.guard, r);
    EXPECT_EQ(a.status, c.status) << c.what << ": " << a.reason;
    if (a.status == 303) {
      EXPECT_EQ(a.location, "/differences?kind=over") << c.what;
      // The cookie carries the token on, so the redirected request is admitted the way the cookie
      // row above is. The whole string is compared, including the order of the attributes.
      EXPECT_EQ(a.setCookie, "velmo_token_8630=" + kToken + "; Path=/; HttpOnly; SameSite=Strict") << c.what;
    }
  }
}

// Browsers read "//host" and "/\host" as another server, and a raw carriage return could break the
// Location header, so such targets collapse to "/". Parameter names are decoded before comparing,
// so "%74oken" is dropped as "token", while "%3Cimg%3E" is kept in its encoded form. A bare
// "token" goes too, and no "?" is left when nothing remains.
TEST(WebGuard, TheRedirectStaysOnThisServerAndDropsEveryToken) {
  const struct {
    const char* target;
    const char* location;
  } cases[] = {
      {"/?token=T", "/"},
      {"/code?c=8001&token=T&x=1", "/code?c=8001&x=1"},
      {"/code?token=T&c=%3Cimg%3E&%74oken=T&token", "/code?c=%3Cimg%3E"},
      {"//rebind.invalid/?token=T", "/"},
      {"/\\rebind.invalid/?token=T", "/"},
      {"http://rebind.invalid/?token=T", "/"},
      {"/a\rb?token=T", "/"},
      {"", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(receiver::WithoutToken(c.target), c.location) << c.target;
}

TEST(WebGuard, CookiesBearersAndTokens) {
  EXPECT_EQ(receiver::CookieValue("a=1; b=2", "b"), "2");
  // Blanks around the name and value and the quotes are stripped.
  EXPECT_EQ(receiver::CookieValue("  b = \"2\" ;a=1", "b"), "2");
  // The name has to match whole; "ab" ending in "b" is no match.
  EXPECT_EQ(receiver::CookieValue("ab=1", "b"), std::nullopt);
  EXPECT_EQ(receiver::CookieValue("b", "b"), std::nullopt);
  // With a repeated name the first value wins.
  EXPECT_EQ(receiver::CookieValue("b=1; b=2", "b"), "1");
  EXPECT_EQ(receiver::BearerToken("Bearer  abc "), "abc");
  EXPECT_EQ(receiver::BearerToken("Bearerabc"), std::nullopt);
  EXPECT_TRUE(receiver::SameSecret("abc", "abc"));
  EXPECT_FALSE(receiver::SameSecret("abc", "abd"));
  // A matching prefix is not enough; the lengths must agree too.
  EXPECT_FALSE(receiver::SameSecret("abc", "abcd"));

  // A set drops duplicates, so a size of 20 at the end shows that no two tokens were equal.
  std::set<std::string> made;
  for (int i = 0; i < 20; ++i) {
    std::string t = receiver::NewToken();
    EXPECT_EQ(t.size(), 32u);
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
    made.insert(t);
  }
  EXPECT_EQ(made.size(), 20u);
  std::string why;
  EXPECT_TRUE(receiver::UsableToken(kToken, &why));
  EXPECT_TRUE(receiver::UsableToken("abc-DEF.ghi_JKL~0", &why));
  EXPECT_FALSE(receiver::UsableToken("short", &why));
  // At 18 characters this is longer than the accepted one above, so the semicolon is what refuses
  // it: it would end the value inside a Cookie header.
  EXPECT_FALSE(receiver::UsableToken("0123456789abcdef;x", &why));
  EXPECT_FALSE(receiver::UsableToken("0123456789 abcdef", &why));
  EXPECT_FALSE(receiver::UsableToken(std::string(257, 'a'), &why));
}

TEST(WebAddress, ListenAddresses) {
  const struct {
    const char* text;
    bool ok;
    const char* host;
    int port;
    bool loopback, any;
  } cases[] = {
      {"127.0.0.1:8630", true, "127.0.0.1", 8630, true, false},
      {"localhost:0", true, "127.0.0.1", 0, true, false},
      {"127.1.2.3:80", true, "127.1.2.3", 80, true, false},
      {"[::1]:8630", true, "::1", 8630, true, false},
      {"[::ffff:127.0.0.1]:1", true, "::ffff:127.0.0.1", 1, true, false},
      {"0.0.0.0:8630", true, "0.0.0.0", 8630, false, true},
      {"[::]:8630", true, "::", 8630, false, true},
      {"example.invalid:8630", false, "", 0, false, false},
      {"127.0.0.1", false, "", 0, false, false},
      {"127.0.0.1:", false, "", 0, false, false},
      {"127.0.0.1:65536", false, "", 0, false, false},
      {"127.0.0.1:-1", false, "", 0, false, false},
      {"::1:8630", false, "", 0, false, false},
      {"[::1]8630", false, "", 0, false, false},
      {"[nope]:1", false, "", 0, false, false},
      {":8630", false, "", 0, false, false},
  };
  for (const auto& c : cases) {
    receiver::ListenAddress a;
    std::string error;
    // ASSERT ends the test on a mismatch, because the checks below read fields that only a
    // successful parse fills.
    ASSERT_EQ(receiver::ParseListen(c.text, &a, &error), c.ok) << c.text << ": " << error;
    if (!c.ok) {
      // A refusal has to quote the text it was given.
      EXPECT_NE(error.find(c.text), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(a.host, c.host) << c.text;
    EXPECT_EQ(a.port, c.port) << c.text;
    EXPECT_EQ(a.loopback, c.loopback) << c.text;
    EXPECT_EQ(a.any, c.any) << c.text;
  }
  receiver::ListenAddress v6;
  std::string error;
  ASSERT_TRUE(receiver::ParseListen("[::1]:8630", &v6, &error));
  // ParseListen strips the brackets from the host; UrlHost puts them back, and LoopbackHosts takes
  // that bracketed form.
  EXPECT_EQ(receiver::UrlHost(v6), "[::1]");
  EXPECT_EQ(receiver::LoopbackHosts("[::1]", 8630), (std::vector<std::string>{"[::1]:8630", "localhost:8630"}));
}

}  // namespace
