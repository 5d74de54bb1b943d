// The request middlewares in the API's chain, through real sockets.
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "http/router.h"
#include "http/server.h"
#include "lib/catalogue.h"
#include "service/middlewares/host.h"
#include "service/middlewares/json_content_type.h"
#include "service/middlewares/locale.h"
#include "service/middlewares/logger.h"
#include "service/middlewares/origins.h"
#include "service/models/debug.h"
#include "tests/support/http/client.h"

namespace ostrel::service {
namespace {

using http::testing::Headers;
using http::testing::RawExchange;
using http::testing::Request;

// The API's chain over a few test routes; `origins` empty leaves the origin
// layers out, as the plugin does.
class ChainTest : public ::testing::Test {
 protected:
  // Builds the chain and starts it on a free port. The order counts: CheckHost comes after the
  // content type and locale layers, so its refusal is JSON in the client's language, and before
  // Cors, so a refused host gets no CORS grant.
  void Start(const std::string& origins,
             const std::string& address = "127.0.0.1") {
    auto router = std::make_shared<http::Router>();
    router->Use(Logger(kTimeFormatRfc3339, true));
    router->Use(JSONContentTypeMiddleware());
    router->Use(SetLocaleMiddleware());
    router->Use(CheckHost());
    if (!origins.empty()) {
      router->Use(Cors(origins));
      router->Use(CheckOrigins(origins));
    }
    // Answers with the locale the middleware stored, so an empty body in the tests below means
    // that this handler never ran.
    router->Root().Get("/locale", [](http::Context& c) {
      c.Write(200, c.MustGetString(kLocaleKey));
    });
    // The two errors are for the log only; the client gets "{}". The first has quotes in it to
    // show how the log line copes with them.
    router->Root().Get("/missing", [](http::Context& c) {
      c.AddError("{\"error_message\": \"x\"}");
      c.AddError("second");
      c.Write(404, "{}");
    });
    router->Root().Get(
        "/fail", [](http::Context&) { throw std::runtime_error("broken"); });
    server_ = std::make_unique<http::Server>(router);
    // Port 0 lets the system choose a free port, which is read back once the server has started.
    auto started = server_->Start(address, 0);
    ASSERT_TRUE(started) << started.error().message();
    port_ = server_->Port();
  }

  std::unique_ptr<http::Server> server_;
  uint16_t port_ = 0;
};

TEST(AcceptLanguageTest, ParsesWeightedRanges) {
  // A range without a weight counts as 1, and a weight of 0 drops the range. So ru-RU (1) comes
  // first, then de (0.8) and en (0.5), and fr is gone.
  auto ranges = ParseAcceptLanguage("en;q=0.5, ru-RU , de;q=0.8,fr;q=0");
  ASSERT_TRUE(ranges);
  std::vector<std::string> tags;
  for (const auto& range : *ranges) tags.push_back(range.tag);
  EXPECT_EQ(tags, (std::vector<std::string>{"ru-RU", "de", "en"}));
  // Among these are a weight above 1, an empty weight, a parameter other than q, an empty subtag,
  // a subtag of more than eight letters and a space inside a tag.
  for (const char* malformed : {"ru;q=abc", "ru;q=2", "ru;q=", "ru;x=1", "@@",
                                "ru-", "toolongsubtag", "en;q=0.5.5", "r u"}) {
    EXPECT_FALSE(ParseAcceptLanguage(malformed)) << malformed;
  }
}

TEST_F(ChainTest, LocaleFromAcceptLanguage) {
  Start("");
  struct Case {
    const char* header;  // null: no header
    const char* locale;
  };
  // English is the fallback when nothing matches, and a malformed part spoils the whole header:
  // "ru,@@" gives en though ru is good. A star chooses nothing itself, so "*, ru;q=0.5" goes on to
  // ru. Shortening cuts at whole subtags: rux is not ru, but ru-by becomes ru.
  const Case cases[] = {
      {"ru-RU,ru;q=0.9,en;q=0.8", "ru"},
      {"en-GB", "en"},
      {"de", "en"},
      {"de, ru;q=0.5", "ru"},
      {"en;q=0.5, ru;q=0.9", "ru"},
      {"ru;q=0", "en"},
      {"*", "en"},
      {nullptr, "en"},
      {"", "en"},
      {"ru;q=abc", "en"},
      {"ru,@@", "en"},
      // Lookup: shorter and shorter ranges, without regard to case.
      {"RU-ru", "ru"},
      {"ru_RU", "ru"},
      {"ru-Cyrl-RU-x-old", "ru"},
      {"uk, be;q=0.9", "en"},
      {"english", "en"},
      {"enx, rux;q=0.9, ru-by;q=0.8", "ru"},
      {"*, ru;q=0.5", "ru"},
  };
  for (const Case& test : cases) {
    Headers headers;
    // A null header sends none at all, which is a different case from the empty one in the table.
    if (test.header != nullptr) headers = {{"Accept-Language", test.header}};
    EXPECT_EQ(Request(port_, "GET", "/locale", headers).body, test.locale)
        << (test.header ? test.header : "(none)");
  }
}

TEST_F(ChainTest, EveryAnswerIsJsonButThe404Page) {
  Start("");
  auto error = Request(port_, "GET", "/missing");
  EXPECT_EQ(error.status, 404);
  EXPECT_EQ(error.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(Request(port_, "GET", "/locale").Header("Content-Type"),
            "application/json; charset=utf-8");
  // No route matches here, so the router's own page answers. The 404 above came from a handler and
  // kept the JSON type.
  EXPECT_EQ(Request(port_, "GET", "/nowhere").Header("Content-Type"),
            "text/plain");
  // Without origins, requests with or without "Origin" pass, and nothing
  // about CORS is added.
  auto other = Request(port_, "GET", "/locale", {{"Origin", "http://other"}});
  EXPECT_EQ(other.body, "en");
  EXPECT_FALSE(other.HasHeader("Vary"));
  EXPECT_FALSE(other.HasHeader("Access-Control-Allow-Origin"));
}

TEST(MatchOriginTest, ComparesWholeElementsByteForByte) {
  // Elements are parted by a comma and a space. Without the space the whole text is one element,
  // which is why neither origin is found in the last list below.
  const char* two = "http://a.example, https://b.example";
  EXPECT_TRUE(MatchOrigin("http://a.example", two));
  EXPECT_TRUE(MatchOrigin("https://b.example", two));
  EXPECT_FALSE(MatchOrigin("https://b.example/", two));
  EXPECT_FALSE(MatchOrigin("HTTPS://B.EXAMPLE", two));
  EXPECT_FALSE(MatchOrigin("http://a.example,", two));
  EXPECT_FALSE(MatchOrigin("", two));
  EXPECT_FALSE(
      MatchOrigin("http://a.example", "http://a.example,https://b.example"));
  EXPECT_TRUE(MatchOrigin("*", "*"));
}

TEST_F(ChainTest, OriginsAreCheckedExactly) {
  // The two differ only in scheme. The request uses the second, so a check that looked at the
  // first element alone would fail.
  const std::string a = "http://console.example";
  const std::string b = "https://console.example";
  Start(a + ", " + b);

  auto allowed = Request(port_, "GET", "/locale", {{"Origin", b}});
  EXPECT_EQ(allowed.status, 200);
  EXPECT_EQ(allowed.body, "en");
  // The grant names the origin that asked, not the configured list, so the answer depends on the
  // request; "Vary" tells caches so.
  EXPECT_EQ(allowed.Header("Access-Control-Allow-Origin"), b);
  EXPECT_EQ(allowed.Header("Access-Control-Allow-Credentials"), "true");
  EXPECT_EQ(allowed.Header("Vary"), "Origin");
  // The list of methods belongs to preflight answers only.
  EXPECT_FALSE(allowed.HasHeader("Access-Control-Allow-Methods"));

  // Refused: 200, nothing written, no CORS grant.
  for (const std::string& origin :
       {b + "/", std::string("HTTPS://CONSOLE.EXAMPLE"),
        std::string("http://evil.example"), std::string()}) {
    Headers headers;
    // The empty string stands for a request with no "Origin" header, which is refused too once
    // origins are set.
    if (!origin.empty()) headers = {{"Origin", origin}};
    auto refused = Request(port_, "GET", "/locale", headers);
    EXPECT_EQ(refused.status, 200) << origin;
    // As the status is 200 either way, the empty body is what shows that the handler was not
    // reached.
    EXPECT_EQ(refused.body, "") << origin;
    EXPECT_EQ(refused.Header("Vary"), "Origin") << origin;
    EXPECT_EQ(refused.Header("Content-Type"),
              "application/json; charset=utf-8");
    EXPECT_FALSE(refused.HasHeader("Access-Control-Allow-Origin")) << origin;
  }
}

TEST_F(ChainTest, PreflightFromAnAllowedOriginIsAnsweredAtOnce) {
  const std::string a = "http://console.example";
  Start(a);
  // X-Anything is not among the headers allowed below. The answer is still 200 with the fixed
  // list, and it is the browser that then holds back the real request.
  const Headers preflight = {{"Origin", a},
                             {"Access-Control-Request-Method", "DELETE"},
                             {"Access-Control-Request-Headers", "X-Anything"}};
  // Neither the route nor the method matters: OPTIONS has no route.
  for (const char* target : {"/locale", "/adapters/x/jobs"}) {
    auto answer = Request(port_, "OPTIONS", target, preflight);
    EXPECT_EQ(answer.status, 200) << target;
    EXPECT_EQ(answer.body, "");
    EXPECT_EQ(answer.Header("Access-Control-Allow-Origin"), a);
    EXPECT_EQ(answer.Header("Access-Control-Allow-Credentials"), "true");
    EXPECT_EQ(answer.Header("Access-Control-Allow-Methods"),
              "GET, PUT, POST, DELETE");
    EXPECT_EQ(answer.Header("Access-Control-Allow-Headers"),
              "Origin, Authorization, Content-Type, cid");
    EXPECT_EQ(answer.Header("Access-Control-Max-Age"), "50");
    EXPECT_EQ(answer.Header("Vary"), "Origin");
  }
  auto other = Request(port_, "OPTIONS", "/locale",
                       {{"Origin", "http://evil.example"},
                        {"Access-Control-Request-Method", "GET"}});
  EXPECT_FALSE(other.HasHeader("Access-Control-Allow-Methods"));
  EXPECT_FALSE(other.HasHeader("Access-Control-Allow-Origin"));
  // Origins written with a comma but no space name no origin at all.
  server_.reset();
  // The setting is now one long element that equals neither origin, so even `a` is refused. The
  // second Start also gives a new port_, so the request must read it afresh.
  Start(a + ",https://console.example");
  EXPECT_EQ(Request(port_, "GET", "/locale", {{"Origin", a}}).body, "");
}

TEST_F(ChainTest, StarLetsEveryRequestPass) {
  Start("*");
  // With a star a request without "Origin" passes, unlike with a list of origins.
  EXPECT_EQ(Request(port_, "GET", "/locale").body, "en");
  auto any = Request(port_, "GET", "/locale", {{"Origin", "http://x.example"}});
  EXPECT_EQ(any.body, "en");
  // The caller's origin comes back rather than a star, which browsers don't accept for requests
  // with credentials.
  EXPECT_EQ(any.Header("Access-Control-Allow-Origin"), "http://x.example");
}

TEST(IsLoopbackHostTest, LoopbackNamesWithThePort) {
  // Case doesn't matter in the name, an IPv6 address needs its brackets, and the port must be the
  // server's own.
  for (const char* host :
       {"localhost:3011", "LocalHost:3011", "127.0.0.1:3011", "[::1]:3011"}) {
    EXPECT_TRUE(IsLoopbackHost(host, 3011)) << host;
  }
  for (const char* host :
       {"localhost", "127.0.0.1", "[::1]", "localhost:3012",
        "localhost:", "localhost:3011x", "localhost:+3011", "localhost.:3011",
        "127.0.0.2:3011", "::1:3011", "[::1]3011", "evil.example:3011",
        "localhost.evil.example:3011", "localhost:3011@evil.example", ""}) {
    EXPECT_FALSE(IsLoopbackHost(host, 3011)) << host;
  }
  // Port 80 may go unnamed.
  EXPECT_TRUE(IsLoopbackHost("localhost", 80));
  EXPECT_TRUE(IsLoopbackHost("[::1]", 80));
  EXPECT_TRUE(IsLoopbackHost("127.0.0.1:80", 80));
}

TEST_F(ChainTest, OnLoopbackOtherHostsAre421WhateverTheOrigins) {
  // Both catalogues have the same id with different texts, so the error message shows which locale
  // the refusal used.
  ASSERT_TRUE(lib::LoadCatalogue(
      "en.json", R"([{"id":"E_HOST_NOT_SERVED","translation":"Not here"}])"));
  ASSERT_TRUE(lib::LoadCatalogue(
      "ru.json", R"([{"id":"E_HOST_NOT_SERVED","translation":"Не здесь"}])"));
  Start("*");
  // The port is known only after Start, and the accepted host names contain it.
  const std::string port = std::to_string(port_);
  for (const std::string& host :
       {"localhost:" + port, "127.0.0.1:" + port, "[::1]:" + port}) {
    auto served = Request(port_, "GET", "/locale", {{"Host", host}});
    EXPECT_EQ(served.status, 200) << host;
    EXPECT_EQ(served.body, "en") << host;
  }
  for (const std::string& host : std::vector<std::string>{
           "evil.example:" + port, "evil.example", "localhost", "127.0.0.1",
           "localhost:" + std::to_string(port_ + 1), "127.0.0.2:" + port}) {
    // The star would grant this origin, so a missing grant shows that the host was refused before
    // Cors had its turn.
    auto refused = Request(port_, "GET", "/locale",
                           {{"Host", host}, {"Origin", "http://evil.example"}});
    EXPECT_EQ(refused.status, 421) << host;
    EXPECT_EQ(refused.Header("Content-Type"),
              "application/json; charset=utf-8");
    EXPECT_FALSE(refused.HasHeader("Access-Control-Allow-Origin")) << host;
    const auto body = nlohmann::json::parse(refused.body);
    EXPECT_EQ(body["error_message"], "Not here") << host;
    EXPECT_EQ(body["error_info"], "Only localhost:" + port +
                                      ", 127.0.0.1:" + port +
                                      " and [::1]:" + port + " are served");
  }
  // The same refusal in Russian: the locale must already be set when the host is checked.
  auto russian =
      Request(port_, "GET", "/locale",
              {{"Host", "evil.example:" + port}, {"Accept-Language", "ru"}});
  EXPECT_EQ(nlohmann::json::parse(russian.body)["error_message"], "Не здесь");
  // A request without "Host" is refused too.
  EXPECT_TRUE(RawExchange(port_, "GET /locale HTTP/1.0\r\n\r\n")
                  .starts_with("HTTP/1.0 421"));
}

TEST_F(ChainTest, OffLoopbackAnyHostIsServed) {
  // Bound to all interfaces, the server may be reached under any name, so the host is not
  // compared.
  Start("", "0.0.0.0");
  EXPECT_EQ(Request(port_, "GET", "/locale", {{"Host", "ostrel.example"}}).body,
            "en");
}

TEST(CheckOriginsTest, AnEmptySettingFailsTheRequest) {
  // CheckOrigins stands alone here, without the fixture's chain, so the 500 can come from no other
  // layer. The body is not "x", so the handler did not run.
  auto router = std::make_shared<http::Router>();
  router->Use(CheckOrigins(""));
  router->Root().Get("/x", [](http::Context& c) { c.Write(200, "x"); });
  http::Server server(router);
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  auto answer = Request(server.Port(), "GET", "/x");
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, "");
}

// Captures the service's debug output while a test runs.
class DebugCapture {
 public:
  DebugCapture() {
    SetDebugMode(true);
    // The callback runs on whichever thread prints, so the lock guards lines_. It also holds
    // `this`, so the object must not go while the callback is set.
    SetDebugPrintFunc([this](std::string_view text) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(text);
    });
  }
  ~DebugCapture() {
    // Taken out before the members are destroyed, since the callback writes to them.
    SetDebugPrintFunc(nullptr);
    SetDebugMode(false);
  }
  // The lines that start with `prefix`.
  std::vector<std::string> Lines(std::string_view prefix) {
    // Copies are returned, so the caller can read them without the lock.
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const auto& line : lines_) {
      if (line.starts_with(prefix)) found.push_back(line);
    }
    return found;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(ChainTest, RequestLogLine) {
  Start("");
  DebugCapture capture;
  // A client's text is written out where it has control characters, so
  // the record stays one line: a C1 control (the parser refuses C0 ones in
  // a header) and the errors' own line ends.
  Request(port_, "GET", "/missing?secret=1",
          {{"User-Agent", "tester/1 \xc2\x9b[2J"},
           {"X-Forwarded-For", "10.1.2.3"}});
  Request(port_, "GET", "/fail");
  // Stopped before the lines are read, so that a line written after its answer was sent is not
  // missed.
  server_->Stop();

  auto lines = capture.Lines("[Pavix-debug] API request: ");
  // Must be fatal, as both lines are indexed below.
  ASSERT_EQ(lines.size(), 2u);
  const std::string& first = lines[0];
  for (const char* field :
       {"status='404' ", "method='GET' ", "path='/missing' ", "ip='10.1.2.3' ",
        "user-agent='tester/1 \\u009b[2J' ", "user_id='' ",
        "errors='Error #01: {\"error_message\": \"x\"}\\nError #02: "
        "second\\n' "}) {
    EXPECT_NE(first.find(field), std::string::npos) << field << "\n" << first;
  }
  // The first line end found must be the last character, so there is no other in the record.
  EXPECT_EQ(first.find('\n'), first.size() - 1) << first;
  EXPECT_TRUE(std::regex_search(
      first, std::regex("time='\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ' ")))
      << first;
  EXPECT_TRUE(
      std::regex_search(first, std::regex("latency='[0-9.]+(ns|µs|ms|s)' ")))
      << first;
  EXPECT_NE(lines[1].find("status='500' "), std::string::npos) << lines[1];
  // The handler threw and added no errors to the context, so the field is left out, not written
  // empty.
  EXPECT_EQ(lines[1].find("errors="), std::string::npos) << lines[1];
}

TEST(LoggerFormatTest, DurationsAndTimes) {
  using std::chrono::nanoseconds;
  struct Case {
    int64_t ns;
    const char* text;
  };
  // Fractions lose their trailing zeros: 1,500,000 ns is 1.5ms. From a minute up the units are
  // split: 3723.5 seconds less one hour leaves 123.5, which is 2m and 3.5s.
  const Case cases[] = {
      {0, "0s"},
      {999, "999ns"},
      {250'000, "250µs"},
      {1'500'000, "1.5ms"},
      {1'234'567, "1.234567ms"},
      {2'100'000'000, "2.1s"},
      {90'000'000'000, "1m30s"},
      {3'723'500'000'000, "1h2m3.5s"},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(FormatDuration(nanoseconds(test.ns)), test.text);
  }
  const auto time = std::chrono::sys_days(std::chrono::year(2019) /
                                          std::chrono::December / 21) +
                    std::chrono::hours(20) + std::chrono::minutes(52);
  EXPECT_EQ(FormatTime(time, kTimeFormatRfc3339, true), "2019-12-21T20:52:00Z");
  // Each pair is followed by a space, the last one too, and a line end closes the text.
  EXPECT_EQ(MapToString({{"a", "1"}, {"b", "x y"}}), "a='1' b='x y' \n");
}

}  // namespace
}  // namespace ostrel::service
