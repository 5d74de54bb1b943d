#include "console/console_server.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <string>
#include <vector>

#include "lib/assets.h"

namespace ostrel::console {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;

// GET `target` as a browser that opened the console at localhost does, or
// under the "Host" given.
http::response<http::string_body> Get(uint16_t port, const std::string& target,
                                      const std::string& accept_encoding = "",
                                      http::verb verb = http::verb::get,
                                      const std::string& host = "") {
  asio::io_context ioc;
  asio::ip::tcp::socket socket(ioc);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  http::request<http::string_body> request(verb, target, 11);
  request.set(http::field::host,
              host.empty() ? "localhost:" + std::to_string(port) : host);
  if (!accept_encoding.empty()) {
    request.set(http::field::accept_encoding, accept_encoding);
  }
  request.prepare_payload();
  http::write(socket, request);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(socket, buffer, response);
  return response;
}

class ConsoleServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start("127.0.0.1", 0));
    port_ = server_.Port();
  }

  ConsoleServer server_{ConsoleFiles(), {"127.0.0.1", 3011}};
  uint16_t port_ = 0;
};

TEST_F(ConsoleServerTest, ServesThePageWithItsTypeAndPolicy) {
  auto page = Get(port_, "/");
  EXPECT_EQ(page.result_int(), 200);
  EXPECT_EQ(page[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_NE(page.body().find("<script type=\"module\" src=\"js/main.js\">"),
            std::string::npos);
  EXPECT_NE(page["Content-Security-Policy"].find(
                "connect-src http://127.0.0.1:3011 ws://127.0.0.1:3011;"),
            std::string::npos);
  EXPECT_EQ(page["X-Content-Type-Options"], "nosniff");

  auto script = Get(port_, "/js/main.js");
  EXPECT_EQ(script.result_int(), 200);
  EXPECT_EQ(script[http::field::content_type],
            "text/javascript; charset=utf-8");
  auto config = Get(port_, "/js/config.js");
  EXPECT_NE(config.body().find("apiBase = \"http://127.0.0.1:3011\";"),
            std::string::npos);
}

TEST_F(ConsoleServerTest, SendsGzipOnlyToClientsThatTakeIt) {
  auto plain = Get(port_, "/css/console.css");
  EXPECT_EQ(plain[http::field::content_encoding], "");
  auto packed = Get(port_, "/css/console.css", "gzip, deflate");
  EXPECT_EQ(packed[http::field::content_encoding], "gzip");
  EXPECT_EQ(packed[http::field::vary], "Accept-Encoding");
  const std::string& body = packed.body();
  auto unpacked = lib::Gunzip(std::span(
      reinterpret_cast<const unsigned char*>(body.data()), body.size()));
  ASSERT_TRUE(unpacked);
  EXPECT_EQ(std::string(unpacked->begin(), unpacked->end()), plain.body());
}

TEST_F(ConsoleServerTest, AnswersNothingElse) {
  EXPECT_EQ(Get(port_, "/missing.js").result_int(), 404);
  EXPECT_EQ(Get(port_, "/../CMakeLists.txt").result_int(), 404);
  EXPECT_EQ(Get(port_, "/", "", http::verb::post).result_int(), 404);
}

TEST_F(ConsoleServerTest, ServesOnlyTheLoopbackHostNames) {
  const std::string port = std::to_string(port_);
  for (const std::string& host : {"127.0.0.1:" + port, "[::1]:" + port}) {
    EXPECT_EQ(Get(port_, "/", "", http::verb::get, host).result_int(), 200)
        << host;
  }
  // A page whose name was made to resolve to this machine gets nothing.
  for (const std::string& host :
       std::vector<std::string>{"evil.example:" + port, "localhost"}) {
    auto refused = Get(port_, "/js/config.js", "", http::verb::get, host);
    EXPECT_EQ(refused.result_int(), 421) << host;
    EXPECT_EQ(refused[http::field::content_type],
              "application/json; charset=utf-8");
    EXPECT_NE(refused.body().find("\"error_message\": \"E_HOST_NOT_SERVED\""),
              std::string::npos)
        << refused.body();
  }
}

}  // namespace
}  // namespace ostrel::console
