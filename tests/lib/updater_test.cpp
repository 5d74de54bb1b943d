/*
 * Runs the updater against local HTTP servers and checks what it sends, stores and prints. Check
 * posts the version record as JSON, follows redirects within limits, parses the answer and only
 * then replaces the stored update and the time of the last check. A failed Check keeps both but
 * clears IsChecked, so callers need IsChecked to know whether the stored answer is current. The
 * last tests cover ParseAppUpdate and the version texts without a network.
 */
#include "lib/updater.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/app_version.h"
#include "platform/environment.h"
#include "tests/lib/http_test_server.h"

namespace ostrel::lib {
namespace {

using ::ostrel::testing::HttpRequest;
using ::ostrel::testing::HttpResponse;
using ::ostrel::testing::HttpTestServer;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr char kPath[] = "/release/desktop-updates";

// Fixed values, so that the request body and the version line can be compared as whole texts.
AppVersion TestVersion() {
  return AppVersion{.name = "Ostrel Desktop",
                    .version = "1.3.1",
                    .commit = "e9ea198",
                    .sdk_info = "g++ 12 linux/amd64",
                    .platform = "windows",
                    .build_time = "2019-12-21T20:52:00Z"};
}

// An updater whose update lines are collected instead of printed.
struct TestUpdater {
  // The members are initialised in the order of their declaration: the proxy variables are set
  // first, then lines exists, and only then is the updater made. The callback keeps this pointer,
  // so a TestUpdater must stay where it was built; moving it would leave the updater writing to
  // the old object.
  explicit TestUpdater(std::string url, UpdaterLimits limits = {})
      : proxy_bypass(ProxyBypass()),
        updater(NewUpdater(
            std::move(url), TestVersion(),
            [this](std::string_view line) { lines.emplace_back(line); },
            limits)) {}
  // The test server is local: a proxy of the environment must not see it.
  static bool ProxyBypass() {
    // Both spellings are set because HTTP clients differ in which one they read. Both host names
    // are listed because the redirect test uses localhost. The variables stay set for the rest of
    // the process.
    platform::SetEnv("no_proxy", "127.0.0.1,localhost");
    platform::SetEnv("NO_PROXY", "127.0.0.1,localhost");
    return true;
  }
  // Its value is not used; it exists so that its initialiser runs before the updater is created,
  // and must stay declared above it.
  bool proxy_bypass;
  // Declared before updater so that it outlives the updater, whose callback appends to it.
  std::vector<std::string> lines;
  std::unique_ptr<Updater> updater;
};

HttpResponse Response(int status, std::string body) {
  HttpResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

AppUpdate Update(bool supported, bool have_update, std::string version = "",
                 std::string download = "") {
  AppUpdate update;
  update.supported = supported;
  update.have_update = have_update;
  update.version = std::move(version);
  update.download = std::move(download);
  return update;
}

HttpTestServer::Handler Answer(int status, std::string body) {
  // The lambda copies status and body, since the server calls it after this function has returned.
  return [status, body](const HttpRequest&) { return Response(status, body); };
}

TEST(UpdaterTest, StartsUnchecked) {
  // Nothing has to listen at this address, because the test never calls Check.
  auto updater = NewUpdater("http://127.0.0.1:1/x", TestVersion());
  EXPECT_FALSE(updater->IsChecked());
  EXPECT_EQ(updater->Update(), AppUpdate{});
  EXPECT_EQ(updater->LastCheck(), std::chrono::system_clock::time_point{});
  EXPECT_EQ(updater->Version(), TestVersion());
}

TEST(UpdaterTest, PostsVersionAndStoresAnswer) {
  // The unknown "extra" field, with nested values, must be ignored and not make the answer fail.
  HttpTestServer server(Answer(
      200,
      R"({"supported": true, "have_update": true, "update_version": "1.4.0",)"
      R"( "update_download": "https://example.test/d", "extra": [1, {}]})"));
  TestUpdater t(server.Url(kPath));

  // The clock is read on both sides of the call, because the exact moment Check stores is not
  // known; LastCheck must fall between the two.
  const auto before = std::chrono::system_clock::now();
  ASSERT_TRUE(t.updater->Check());
  const auto after = std::chrono::system_clock::now();

  // Compared as text, so the order of the fields and the absence of spaces count too.
  const std::string expected_body =
      R"({"application":{"name":"Ostrel Desktop","version":"1.3.1",)"
      R"("commit":"e9ea198","sdk_info":"g++ 12 linux/amd64",)"
      R"("platform":"windows","build_time":"2019-12-21T20:52:00Z"}})";
  std::vector<HttpRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, kPath);
  // The test server stores header names in lower case, so the lookup must use lower case as well.
  EXPECT_EQ(requests[0].headers["content-type"], "application/json");
  EXPECT_EQ(requests[0].body, expected_body);

  EXPECT_TRUE(t.updater->IsChecked());
  EXPECT_EQ(t.updater->Update(),
            Update(true, true, "1.4.0", "https://example.test/d"));
  EXPECT_GE(t.updater->LastCheck(), before);
  EXPECT_LE(t.updater->LastCheck(), after);

  ASSERT_EQ(t.lines.size(), 2u);
  EXPECT_EQ(t.lines[0], "Send update data: " + expected_body + "\n");
  // The second line is written from the parsed update, not from the raw answer: "extra" is gone
  // and so are the spaces.
  EXPECT_EQ(t.lines[1],
            R"(Get update data: {"supported":true,"have_update":true,)"
            R"("update_version":"1.4.0",)"
            R"("update_download":"https://example.test/d"})"
            "\n");
}

TEST(UpdaterTest, StatusCodeIsNotLookedAt) {
  HttpTestServer server(Answer(500, R"({"supported": true})"));
  TestUpdater t(server.Url(kPath));
  // A 500 whose body is valid JSON still counts as a successful check. The fields it leaves out
  // stay false or empty.
  ASSERT_TRUE(t.updater->Check());
  EXPECT_TRUE(t.updater->IsChecked());
  EXPECT_EQ(t.updater->Update(), Update(true, false));
}

TEST(UpdaterTest, AnswerThatIsNotJsonLeavesUpdaterUnchecked) {
  HttpTestServer server(Answer(200, "<html>upgrade here</html>"));
  TestUpdater t(server.Url(kPath));
  Status status = t.updater->Check();
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error().message(),
              StartsWith("Update answer is not JSON"));
  EXPECT_FALSE(t.updater->IsChecked());
  EXPECT_EQ(t.updater->Update(), AppUpdate{});
  EXPECT_EQ(t.updater->LastCheck(), std::chrono::system_clock::time_point{});
  // Only the request line was written.
  EXPECT_EQ(t.lines.size(), 1u);
}

TEST(UpdaterTest, FailedCheckKeepsEarlierAnswerButClearsChecked) {
  // Declared before the server, so it is still there when the server's destructor joins the thread
  // that counts in it.
  int calls = 0;
  HttpTestServer server([&calls](const HttpRequest&) {
    // Each Check makes one request here, so the first gets a good answer and the second one with a
    // text where a boolean belongs.
    return ++calls == 1
               ? Response(200, R"({"supported":true,"have_update":true})")
               : Response(200, R"({"supported":"maybe"})");
  });
  TestUpdater t(server.Url(kPath));
  ASSERT_TRUE(t.updater->Check());
  const auto first_check = t.updater->LastCheck();

  Status status = t.updater->Check();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(),
            "Update answer: \"supported\" is not a boolean");
  // Only the flag is cleared; the update and the time below still come from the first check.
  EXPECT_FALSE(t.updater->IsChecked());
  EXPECT_EQ(t.updater->Update(), Update(true, true));
  EXPECT_EQ(t.updater->LastCheck(), first_check);
}

TEST(UpdaterTest, ConnectionRefusedIsAnError) {
  const std::string url =
      "http://127.0.0.1:" + std::to_string(HttpTestServer::ClosedPort()) +
      kPath;
  TestUpdater t(url);
  Status status = t.updater->Check();
  ASSERT_FALSE(status);
  // The error starts with the method and the quoted address, so a user can see which server was
  // tried.
  EXPECT_THAT(status.error().message(), StartsWith("Post \"" + url + "\": "));
  EXPECT_FALSE(t.updater->IsChecked());
}

TEST(UpdaterTest, FollowsRedirects) {
  HttpTestServer server([](const HttpRequest& request) {
    if (request.target == "/old") {
      HttpResponse redirect = Response(307, "");
      // The Location is only a path, so it has to be resolved against the address of the first
      // request.
      redirect.headers.push_back(std::string("Location: ") + kPath);
      return redirect;
    }
    return Response(200, R"({"supported": true})");
  });
  TestUpdater t(server.Url("/old"));
  ASSERT_TRUE(t.updater->Check());
  std::vector<HttpRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // A 307 keeps the method and the body, so the version record is posted a second time, unchanged.
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, kPath);
  EXPECT_EQ(requests[1].body, requests[0].body);
}

TEST(UpdaterTest, RedirectsStopAfterThreeAndNeverCarryTheBodyElsewhere) {
  // Four redirects in a row: the fourth is one too many.
  HttpTestServer chain([](const HttpRequest& request) {
    // The last digit counts the redirects still to come: /r4 leads to /r3, and /r0 would give the
    // real answer.
    const int left = request.target.back() - '0';
    if (left == 0) return Response(200, R"({"supported": true})");
    HttpResponse redirect = Response(302, "");
    redirect.headers.push_back("Location: /r" + std::to_string(left - 1));
    return redirect;
  });
  TestUpdater far(chain.Url("/r4"));
  Status status = far.updater->Check();
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error().message(), HasSubstr("stopped after 3 redirects"));
  // The requests are /r4, /r3, /r2 and /r1. The third redirect leads to /r1, and the one it
  // answers with is not followed, so /r0 is never asked for.
  EXPECT_EQ(chain.Requests().size(), 4u);

  // A 308 to another host would take the version record along: refused
  // before anything reaches that host.
  HttpTestServer other(Answer(200, R"({"supported": true})"));
  // The handler refers to other, which is declared first and so outlives this server and its
  // thread.
  HttpTestServer moved([&other](const HttpRequest&) {
    HttpResponse redirect = Response(308, "");
    redirect.headers.push_back("Location: " + other.Url(kPath, "localhost"));
    return redirect;
  });
  TestUpdater elsewhere(moved.Url(kPath));
  status = elsewhere.updater->Check();
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error().message(), HasSubstr("request body on to"));
  // That server is up and listening, and its empty list shows that the refusal came before any
  // request was sent to it.
  EXPECT_TRUE(other.Requests().empty());
  EXPECT_FALSE(elsewhere.updater->IsChecked());
}

TEST(UpdaterTest, SilentServerTimesOut) {
  HttpTestServer server([](const HttpRequest&) {
    HttpResponse silence;
    // The connection stays open without an answer, so it takes the updater's own time limit to end
    // the check.
    silence.hang = true;
    return silence;
  });
  UpdaterLimits limits;
  limits.total_timeout = std::chrono::milliseconds(300);
  TestUpdater t(server.Url(kPath), limits);
  Status status = t.updater->Check();
  ASSERT_FALSE(status);
  // Leaves out the first letter so that both "Timed out" and "timed out" match.
  EXPECT_THAT(status.error().message(), HasSubstr("imed out"));
  EXPECT_FALSE(t.updater->IsChecked());
}

TEST(UpdaterTest, OversizedAnswerIsRefused) {
  // The answer is well-formed JSON, so with a limit of 1024 bytes its size alone must make the
  // check fail.
  HttpTestServer server(
      Answer(200, R"({"update_version":")" + std::string(5000, 'x') + "\"}"));
  UpdaterLimits limits;
  limits.max_body_bytes = 1024;
  TestUpdater t(server.Url(kPath), limits);
  Status status = t.updater->Check();
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error().message(),
              HasSubstr("the answer is larger than 1024 bytes"));
  EXPECT_FALSE(t.updater->IsChecked());
}

TEST(UpdaterTest, UnsupportedSchemeIsRefused) {
  // The address needs no server; the check has to fail instead of treating a local file as an
  // answer.
  TestUpdater t("file:///etc/passwd");
  Status status = t.updater->Check();
  ASSERT_FALSE(status);
  EXPECT_FALSE(t.updater->IsChecked());
}

// Answers come from the network: every shape either decodes or fails
// cleanly.
TEST(ParseAppUpdateTest, AnyShape) {
  struct Case {
    std::string body;
    bool ok;
    AppUpdate update;
  };
  // A missing field and a null both leave the default, and a bare null counts as an empty object.
  // A known field of the wrong type fails, with no conversion: neither 1 nor "true" is taken as a
  // boolean. Text after the object and bytes that are not UTF-8 fail as well. The long runs of
  // brackets must end in an error and not exhaust the stack, whether they are closed or not.
  const std::vector<Case> cases = {
      {"{}", true, {}},
      {"null", true, {}},
      {R"({"supported":null,"update_version":null})", true, {}},
      {R"({"supported":true,"unknown":{"a":[1,2]}})", true,
       Update(true, false)},
      {R"({"update_version":"2.0","update_download":"https://x"})", true,
       Update(false, false, "2.0", "https://x")},
      {"", false, {}},
      {"   ", false, {}},
      {"[]", false, {}},
      {R"("supported")", false, {}},
      {"42", false, {}},
      {"true", false, {}},
      {R"({"supported":1})", false, {}},
      {R"({"have_update":"true"})", false, {}},
      {R"({"update_version":2})", false, {}},
      {R"({"update_download":["https://x"]})", false, {}},
      {R"({"supported":true} trailing)", false, {}},
      {R"({"supported":true)", false, {}},
      {"{\"update_version\":\"\xff\xfe\"}", false, {}},
      {std::string("{\"update_version\":\"a\0b\"}", 23), false, {}},
      {std::string(100000, '['), false, {}},
      {std::string(100000, '[') + std::string(100000, ']'), false, {}},
  };
  for (const Case& c : cases) {
    // Cut to 60 characters, as the bracket cases would otherwise put up to 200000 characters into
    // a failure message.
    SCOPED_TRACE(c.body.substr(0, 60));
    Result<AppUpdate> update = ParseAppUpdate(c.body);
    EXPECT_EQ(update.has_value(), c.ok)
        << (update ? "" : update.error().message());
    // A wrong outcome is already reported above; this guard keeps a failed result from being
    // dereferenced, so the remaining cases still run.
    if (update && c.ok) {
      EXPECT_EQ(*update, c.update);
    }
  }
}

TEST(AppVersionTest, InvalidUtf8IsReplacedWhenEncoding) {
  AppVersion version = TestVersion();
  // The byte 0xff cannot occur in UTF-8. Encoding must not fail on it but write the replacement
  // character U+FFFD, the three bytes EF BF BD expected below.
  version.name = "bad\xff";
  EXPECT_THAT(ToJsonText(ToJson(AppUpdateRequest{.application = version})),
              StartsWith("{\"application\":{\"name\":\"bad\xef\xbf\xbd\""));
}

// --version prints this line; a build value with a line break (a cache
// variable set by hand) must not split it.
TEST(AppVersionTest, VersionLineIsOneLine) {
  EXPECT_EQ(VersionLine(TestVersion()),
            "Ostrel Desktop 1.3.1 (commit e9ea198, built "
            "2019-12-21T20:52:00Z)");
  AppVersion version = TestVersion();
  version.commit = "e9ea198\nextra";
  // Each control character becomes one space and nothing is trimmed. The tab therefore adds a
  // second space after "built", and the carriage return leaves one before the closing bracket.
  version.build_time = "\t2019\r";
  EXPECT_EQ(VersionLine(version),
            "Ostrel Desktop 1.3.1 (commit e9ea198 extra, built  2019 )");
}

}  // namespace
}  // namespace ostrel::lib
