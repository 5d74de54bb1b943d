/*
 * Sends requests with SendPost to local test servers and checks both the answer and the requests
 * that arrived. Each server is given a handler that picks the response from the request, and
 * Requests() returns what was received, so a redirect can be followed hop by hop. A failure comes
 * back as a Result with an error message, of which the tests match only the parts they rely on.
 */
#include "platform/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/environment.h"
#include "tests/lib/http_test_server.h"

namespace ostrel::platform {
namespace {

using ::ostrel::testing::HttpRequest;
using ::ostrel::testing::HttpResponse;
using ::ostrel::testing::HttpTestServer;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The Location header is added only for a non-empty address, so a plain answer carries none.
HttpResponse Answer(int status, std::string body = "",
                    std::string location = "") {
  HttpResponse response;
  response.status = status;
  response.body = std::move(body);
  if (!location.empty()) response.headers.push_back("Location: " + location);
  return response;
}

class HttpClientTest : public ::testing::Test {
 protected:
  // Both spellings are set because HTTP software differs in which one it reads. The values are not
  // restored, so they stay in force for later tests in the same process.
  void SetUp() override {
    // The server is local: a proxy of the environment must not see it.
    SetEnv("no_proxy", "127.0.0.1,localhost");
    SetEnv("NO_PROXY", "127.0.0.1,localhost");
  }
};

TEST_F(HttpClientTest, PostsTheBodyAndReturnsTheAnswer) {
  HttpTestServer server(
      [](const HttpRequest&) { return Answer(500, R"({"supported": true})"); });
  Result<HttpAnswer> answer =
      SendPost({.url = server.Url("/release/desktop-updates"),
                .body = R"({"application": {}})"});
  ASSERT_TRUE(answer) << answer.error().message();
  // An error status is still a successful Result: the exchange worked, and judging the status is
  // left to the caller.
  EXPECT_EQ(answer->status, 500);
  EXPECT_EQ(answer->body, R"({"supported": true})");
  const std::vector<HttpRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/release/desktop-updates");
  // Header names are looked up in lower case, and at() throws if the header was not received.
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(requests[0].body, R"({"application": {}})");
}

TEST_F(HttpClientTest, SeeOtherTurnsThePostIntoAGetWithoutTheBody) {
  HttpTestServer server([](const HttpRequest& request) {
    if (request.target == "/post") return Answer(303, "", "/result");
    // Only the redirected request gets this body, so "done" proves that the client went on to the
    // second address.
    return Answer(200, "done");
  });
  Result<HttpAnswer> answer =
      SendPost({.url = server.Url("/post"), .body = "secret"});
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->body, "done");
  const std::vector<HttpRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].target, "/result");
  EXPECT_EQ(requests[1].body, "");
}

TEST_F(HttpClientTest, TemporaryRedirectResendsTheBodyToTheSameOriginOnly) {
  HttpTestServer server([](const HttpRequest& request) {
    if (request.target == "/old") return Answer(307, "", "/new");
    return Answer(200, "ok");
  });
  Result<HttpAnswer> same =
      SendPost({.url = server.Url("/old"), .body = "payload"});
  ASSERT_TRUE(same) << same.error().message();
  std::vector<HttpRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].body, "payload");

  // The same server under another host name is another origin: the body is
  // not sent there, and nothing is.
  HttpTestServer elsewhere([&server](const HttpRequest&) {
    // The handler refers to the first server, which is declared earlier and so outlives this one.
    // Its port is used with the name "localhost" in place of the default host.
    return Answer(308, "", server.Url("/new", "localhost"));
  });
  Result<HttpAnswer> moved =
      SendPost({.url = elsewhere.Url("/old"), .body = "payload"});
  ASSERT_FALSE(moved);
  EXPECT_THAT(moved.error().message(),
              StartsWith("Post \"" + elsewhere.Url("/old") + "\": "));
  EXPECT_THAT(moved.error().message(), HasSubstr("request body on to"));
  // The count is still the two requests from the first half of the test, so the refused redirect
  // sent nothing, not even a request without the body.
  EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(HttpClientTest, FollowsAtMostThreeRedirects) {
  // /r3 -> /r2 -> /r1 -> /r0 answers after three redirects; /r4 needs four.
  HttpTestServer server([](const HttpRequest& request) {
    // The digit after "/r" is the number of redirects left: "/r3" gives 3 and points to "/r2".
    // This works for a single digit only.
    const int left = request.target[2] - '0';
    if (left == 0) return Answer(200, "end");
    return Answer(302, "", "/r" + std::to_string(left - 1));
  });
  Result<HttpAnswer> three = SendPost({.url = server.Url("/r3"), .body = "x"});
  ASSERT_TRUE(three) << three.error().message();
  EXPECT_EQ(three->body, "end");
  // The answer carries the address that finally replied, not the one first asked for.
  EXPECT_EQ(three->url, server.Url("/r0"));

  Result<HttpAnswer> four = SendPost({.url = server.Url("/r4"), .body = "x"});
  ASSERT_FALSE(four);
  EXPECT_THAT(four.error().message(), HasSubstr("stopped after 3 redirects"));
  // Both chains make four requests: r3, r2, r1, r0 and then r4, r3, r2, r1. The fourth redirect of
  // the second chain is received but not followed.
  EXPECT_EQ(server.Requests().size(), 4u + 4u);
}

TEST_F(HttpClientTest, ASilentServerTimesOut) {
  HttpTestServer silent([](const HttpRequest&) {
    HttpResponse silence;
    silence.hang = true;
    return silence;
  });
  const auto start = std::chrono::steady_clock::now();
  Result<HttpAnswer> timed_out =
      SendPost({.url = silent.Url("/"),
                .limits = {.total_timeout = std::chrono::milliseconds(500)}});
  ASSERT_FALSE(timed_out);
  // The first letter is left out so that "Timed out" and "timed out" both match.
  EXPECT_THAT(timed_out.error().message(), HasSubstr("imed out"));
  // Ten times the limit leaves room for a slow machine and still shows that the 500 ms were
  // applied.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(HttpClientTest, ALargeAnswerIsRefused) {
  HttpTestServer large(
      [](const HttpRequest&) { return Answer(200, std::string(5000, 'x')); });
  Result<HttpAnswer> too_large =
      SendPost({.url = large.Url("/"), .limits = {.max_body_bytes = 1024}});
  // A body of 5000 bytes against a limit of 1024 fails the whole request; the caller does not get
  // a shortened body.
  ASSERT_FALSE(too_large);
  EXPECT_THAT(too_large.error().message(),
              HasSubstr("the answer is larger than 1024 bytes"));
}

TEST_F(HttpClientTest, RefusedCancelledAndForeignRequestsFail) {
  const std::string closed =
      "http://127.0.0.1:" + std::to_string(HttpTestServer::ClosedPort()) + "/";
  Result<HttpAnswer> refused = SendPost({.url = closed});
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(),
              StartsWith("Post \"" + closed + "\": "));

  // The flag is set before the call, which covers a cancel that is already pending. It is passed
  // by address and has to outlive the call. The port is closed too, so the message must name the
  // cancel and not the refused connection.
  const std::atomic<bool> cancel{true};
  Result<HttpAnswer> cancelled = SendPost({.url = closed, .cancel = &cancel});
  ASSERT_FALSE(cancelled);
  EXPECT_THAT(cancelled.error().message(), HasSubstr("cancelled"));

  Result<HttpAnswer> scheme = SendPost({.url = "file:///etc/passwd"});
  ASSERT_FALSE(scheme);
  EXPECT_THAT(scheme.error().message(), HasSubstr("Only http and https"));
}

}  // namespace
}  // namespace ostrel::platform
