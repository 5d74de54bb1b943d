/*
 * Runs tables of addresses through ParseUrl, ResolveUrl and NextRedirect. Results are compared
 * through ToString(), which writes the normalized form, so each accepted row shows the rule
 * applied to it. The redirect table also fixes which method is used next and whether the body goes
 * along.
 */
#include "platform/url.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ostrel::platform {
namespace {

using ::testing::HasSubstr;

TEST(UrlTest, ParsesHttpAndHttpsOnly) {
  struct Case {
    const char* text;
    std::optional<std::string> parsed;  // ToString(); none: refused
    uint16_t port = 0;
  };
  const Case cases[] = {
      {"https://Updates.Example.com/release/x?y=1#frag",
       "https://updates.example.com/release/x?y=1", 443},
      {"HTTP://example.com", "http://example.com/", 80},
      {"http://example.com:8080?q", "http://example.com:8080/?q", 8080},
      {"https://example.com:443/a", "https://example.com/a", 443},
      {"http://[::1]:3011/x", "http://[::1]:3011/x", 3011},
      {"ftp://example.com/", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"example.com/x", std::nullopt},
      {"https://user:pw@example.com/", std::nullopt},
      {"https:///x", std::nullopt},
      {"https://example.com:0/", std::nullopt},
      {"https://example.com:70000/", std::nullopt},
      {"https://example.com:12ab/", std::nullopt},
      {"https://exa mple.com/", std::nullopt},
      {"https://example.com/\r\nX: y", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Url> url = ParseUrl(c.text);
    // A refused row ends here, so its port is never compared.
    if (!c.parsed) {
      EXPECT_FALSE(url);
      continue;
    }
    ASSERT_TRUE(url) << url.error().message();
    EXPECT_EQ(url->ToString(), *c.parsed);
    EXPECT_EQ(url->port, c.port);
  }
}

TEST(UrlTest, ResolvesLocationHeaders) {
  const Url base = *ParseUrl("https://a.example/release/desktop-updates?v=1");
  struct Case {
    const char* reference;
    const char* resolved;
  };
  // Relative paths start from the folder of the base, "/release/": "other" takes the place of
  // "desktop-updates", and "../up" climbs one level to "/up". The query of the base is not carried
  // over. In "/a/b/../../../c" the third ".." has nothing left to climb, so the result is "/c".
  const Case cases[] = {
      {"https://b.example/x", "https://b.example/x"},
      {"//c.example/y", "https://c.example/y"},
      {"/new", "https://a.example/new"},
      {"other", "https://a.example/release/other"},
      {"../up?z=2", "https://a.example/up?z=2"},
      {"./same#f", "https://a.example/release/same"},
      {"?v=2", "https://a.example/release/desktop-updates?v=2"},
      {"/a/b/../../../c", "https://a.example/c"},
  };
  for (const Case& c : cases) {
    Result<Url> url = ResolveUrl(base, c.reference);
    ASSERT_TRUE(url) << c.reference;
    EXPECT_EQ(url->ToString(), c.resolved) << c.reference;
  }
  EXPECT_FALSE(ResolveUrl(base, "javascript:alert(1)"));
  EXPECT_FALSE(ResolveUrl(base, "/x y"));
}

TEST(RedirectTest, FollowsOnlyWhatKeepsTheSchemeAndTheBody) {
  const Url https = *ParseUrl("https://a.example/p");
  const Url http = *ParseUrl("http://a.example/p");
  struct Case {
    // The rows point to the two addresses above, which must outlive the table.
    const Url* from;
    const char* method;
    int status;
    const char* location;
    // Empty: refused.
    std::string to;
    // The defaults stand for a refused redirect or one that drops the body, so only rows that keep
    // the body set with_body.
    std::string method_after = "";
    bool with_body = false;
  };
  // The scheme and the port count as part of the origin: a POST with 307 from http to https on the
  // same host is refused, though a 301 may take that step because it drops the body. The GET row
  // with 307 shows that the origin rule does not bind a GET.
  const Case cases[] = {
      // https stays https.
      {&https, "POST", 302, "http://a.example/p", ""},
      {&https, "POST", 301, "//b.example/q", "https://b.example/q", "GET"},
      {&https, "GET", 308, "http://a.example/p", ""},
      // http may move up to https.
      {&http, "POST", 301, "https://a.example/p", "https://a.example/p", "GET"},
      // 301, 302 and 303 turn a POST into a GET without its body.
      {&https, "POST", 303, "/done", "https://a.example/done", "GET"},
      // 307 and 308 keep the method and the body, on the same origin only.
      {&https, "POST", 307, "/v2", "https://a.example/v2", "POST", true},
      {&https, "POST", 308, "https://a.example/v2", "https://a.example/v2",
       "POST", true},
      {&https, "POST", 307, "https://b.example/v2", ""},
      {&https, "POST", 308, "https://a.example:8443/v2", ""},
      {&http, "POST", 307, "https://a.example/p", ""},
      {&https, "GET", 307, "https://b.example/v2", "https://b.example/v2",
       "GET", true},
      // No address, or one of another scheme.
      {&https, "POST", 302, "", ""},
      {&https, "POST", 302, "ftp://a.example/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} {} -> {}", c.method, c.from->ToString(),
                             c.status, c.location));
    Result<Redirect> next =
        NextRedirect(*c.from, c.method, c.status, c.location);
    if (c.to.empty()) {
      EXPECT_FALSE(next);
      continue;
    }
    ASSERT_TRUE(next) << next.error().message();
    EXPECT_EQ(next->url.ToString(), c.to);
    EXPECT_EQ(next->method, c.method_after);
    EXPECT_EQ(next->with_body, c.with_body);
  }
  // The table checks only that a redirect is refused; this one also checks the reason given for
  // leaving https.
  Result<Redirect> down = NextRedirect(https, "POST", 302, "http://a.example/");
  ASSERT_FALSE(down);
  EXPECT_THAT(down.error().message(), HasSubstr("from https to"));
}

}  // namespace
}  // namespace ostrel::platform
