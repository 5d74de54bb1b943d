/*
 * Runs a real ConsoleServer on the loopback address and sends it HTTP requests. The fixture starts
 * a new server for each test, and Get builds the request, with a Host header the server accepts
 * unless the test gives another. The tests then compare status, headers and body.
 */
#include "console/console_server.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "lib/assets.h"
#include "tests/support/http/client.h"

namespace ostrel::console {
namespace {

using http::testing::HttpAnswer;

// GET `target` as a browser that opened the console at localhost does, or
// under the "Host" given.
HttpAnswer Get(uint16_t port, const std::string& target,
               const std::string& accept_encoding = "",
               std::string_view method = "GET", const std::string& host = "") {
  // The port belongs in the default Host: the server answers a bare "localhost" with 421, which
  // would hide what the other tests check.
  http::testing::Headers headers = {
      {"Host", host.empty() ? "localhost:" + std::to_string(port) : host}};
  if (!accept_encoding.empty()) {
    headers.emplace_back("Accept-Encoding", accept_encoding);
  }
  return http::testing::Request(port, method, target, headers);
}

class ConsoleServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system choose a free port, so Port() can be asked only after Start. If the
    // start fails, the assertion keeps the test body from running.
    ASSERT_TRUE(server_.Start("127.0.0.1", 0));
    port_ = server_.Port();
  }

  // Port 3011 is only the API address written into the policy and the config script; these tests
  // make no connection to it.
  ConsoleServer server_{ConsoleFiles(), {"127.0.0.1", 3011}};
  uint16_t port_ = 0;
};

TEST_F(ConsoleServerTest, ServesThePageWithItsTypeAndPolicy) {
  auto page = Get(port_, "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<script type=\"module\" src=\"js/main.js\">"),
            std::string::npos);
  EXPECT_NE(page.Header("Content-Security-Policy")
                .find("connect-src http://127.0.0.1:3011 ws://127.0.0.1:3011;"),
            std::string::npos);
  EXPECT_EQ(page.Header("X-Content-Type-Options"), "nosniff");

  auto script = Get(port_, "/js/main.js");
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(script.Header("Content-Type"), "text/javascript; charset=utf-8");
  // The config script carries the API address given to the constructor, the same one the page's
  // policy allows.
  auto config = Get(port_, "/js/config.js");
  EXPECT_NE(config.body.find("apiBase = \"http://127.0.0.1:3011\";"),
            std::string::npos);
}

TEST_F(ConsoleServerTest, SendsGzipOnlyToClientsThatTakeIt) {
  auto plain = Get(port_, "/css/console.css");
  EXPECT_EQ(plain.Header("Content-Encoding"), "");
  auto packed = Get(port_, "/css/console.css", "gzip, deflate");
  EXPECT_EQ(packed.Header("Content-Encoding"), "gzip");
  // The answer depends on Accept-Encoding, so a cache must be told to keep the packed and the
  // plain form apart.
  EXPECT_EQ(packed.Header("Vary"), "Accept-Encoding");
  const std::string& body = packed.body;
  auto unpacked = lib::Gunzip(std::span(
      reinterpret_cast<const unsigned char*>(body.data()), body.size()));
  ASSERT_TRUE(unpacked);
  EXPECT_EQ(std::string(unpacked->begin(), unpacked->end()), plain.body);
}

TEST_F(ConsoleServerTest, AnswersNothingElse) {
  // A path that climbs out of the root is answered like an unknown file, and so is a POST to a
  // page that exists: 404, not 405.
  EXPECT_EQ(Get(port_, "/missing.js").status, 404);
  EXPECT_EQ(Get(port_, "/../CMakeLists.txt").status, 404);
  EXPECT_EQ(Get(port_, "/", "", "POST").status, 404);
}

TEST_F(ConsoleServerTest, ServesOnlyTheLoopbackHostNames) {
  const std::string port = std::to_string(port_);
  for (const std::string& host : {"127.0.0.1:" + port, "[::1]:" + port}) {
    EXPECT_EQ(Get(port_, "/", "", "GET", host).status, 200) << host;
  }
  // A page whose name was made to resolve to this machine gets nothing.
  for (const std::string& host :
       std::vector<std::string>{"evil.example:" + port, "localhost"}) {
    // The config script is asked for here because it names the API. The bare "localhost" is
    // refused for its missing port, not for its name.
    auto refused = Get(port_, "/js/config.js", "", "GET", host);
    EXPECT_EQ(refused.status, 421) << host;
    EXPECT_EQ(refused.Header("Content-Type"),
              "application/json; charset=utf-8");
    EXPECT_NE(refused.body.find("\"error_message\": \"E_HOST_NOT_SERVED\""),
              std::string::npos)
        << refused.body;
  }
}

}  // namespace
}  // namespace ostrel::console
