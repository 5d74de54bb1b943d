#include "console/console_server.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <string>

#include "lib/assets.h"

namespace ostrel::console {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;

http::response<http::string_body> Get(uint16_t port, const std::string& target,
                                      const std::string& accept_encoding = "",
                                      http::verb verb = http::verb::get) {
  asio::io_context ioc;
  asio::ip::tcp::socket socket(ioc);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  http::request<http::string_body> request(verb, target, 11);
  request.set(http::field::host, "localhost:" + std::to_string(port));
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

}  // namespace
}  // namespace ostrel::console
