#include "desktop/web_console.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <string>
#include <vector>

#include "tests/support/http/client.h"

namespace ostrel::desktop {
namespace {

namespace asio = boost::asio;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::SizeIs;
using ::testing::StartsWith;

// A port nobody listens on right now.
uint16_t FreePort() {
  asio::io_context ioc;
  asio::ip::tcp::acceptor acceptor(ioc,
                                   {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// The body of GET `target`, or the connection's error.
std::string Get(uint16_t port, const std::string& target) {
  std::string error;
  auto connection = http::testing::HttpConnection::TryConnect(port, &error);
  if (!connection) return "error: " + error;
  return connection->Send("GET", target).body;
}

class FixedLoader : public SettingsLoader {
 public:
  Settings Get() const override { return settings; }
  Status Load() override { return Ok(); }
  Status Save() override { return Ok(); }
  void Set(Settings s) override { settings = std::move(s); }
  Result<Settings> Stored() const override { return Get(); }
  Status Edit(const std::function<Status(YAML::Node&)>&) override {
    return Ok();
  }

  Settings settings;
};

class WebConsoleTest : public ::testing::Test {
 protected:
  WebConsole Make(std::string console_url) {
    return WebConsole(
        console::ConsoleFiles(), loader_,
        [] { return console::ApiEndpoint{.host = "127.0.0.1", .port = 4321}; },
        std::move(console_url),
        [this](std::string_view line) { log_.emplace_back(line); });
  }

  FixedLoader loader_;
  std::vector<std::string> log_;
};

TEST(ConsoleUrlPortTest, TakesThePortOfTheAddressElseTheDefault) {
  const std::pair<const char*, uint16_t> cases[] = {
      {"http://localhost:3012/", 3012},
      {"http://localhost:8080", 8080},
      {"http://user:secret@host:5000/x?a=b", 5000},
      {"http://[::1]:4000/", 4000},
      {"http://localhost/", kDefaultConsolePort},
      {"http://[::1]/", kDefaultConsolePort},
      {"http://localhost:/", kDefaultConsolePort},
      {"http://localhost:0/", kDefaultConsolePort},
      {"http://localhost:70000/", kDefaultConsolePort},
      {"http://localhost:12ab/", kDefaultConsolePort},
      {"", kDefaultConsolePort},
  };
  for (const auto& [url, port] : cases) {
    EXPECT_EQ(ConsoleUrlPort(url), port) << url;
  }
}

TEST(ConsoleAddressTest, OneAddressGivesTheBrowserAddressAndTheOrigins) {
  struct Case {
    ConsoleSettings settings;
    ConsoleAddress address;
    std::string url;
    std::string origins;
  };
  const Case cases[] = {
      {{},
       {"127.0.0.1", 3012},
       "http://localhost:3012/",
       "http://localhost:3012, http://127.0.0.1:3012, "
       "https://localhost:3012, https://127.0.0.1:3012"},
      {{.host = "127.0.0.1", .port = 4000},
       {"127.0.0.1", 4000},
       "http://localhost:4000/",
       "http://localhost:4000, http://127.0.0.1:4000, "
       "https://localhost:4000, https://127.0.0.1:4000"},
      {{.host = "0.0.0.0", .port = 4000},
       {"0.0.0.0", 4000},
       "http://localhost:4000/",
       "http://localhost:4000, http://127.0.0.1:4000, "
       "https://localhost:4000, https://127.0.0.1:4000"},
      {{.host = "::1", .port = 0},
       {"::1", 3012},
       "http://localhost:3012/",
       "http://localhost:3012, http://127.0.0.1:3012, http://[::1]:3012, "
       "https://localhost:3012, https://127.0.0.1:3012, https://[::1]:3012"},
      {{.host = "192.168.1.5", .port = 80},
       {"192.168.1.5", 80},
       "http://192.168.1.5:80/",
       "http://192.168.1.5:80, https://192.168.1.5:80"},
      {{.host = "fe80::1", .port = 3012},
       {"fe80::1", 3012},
       "http://[fe80::1]:3012/",
       "http://[fe80::1]:3012, https://[fe80::1]:3012"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const ConsoleAddress address =
        EffectiveConsoleAddress(c.settings, "http://localhost:3012/");
    EXPECT_EQ(address, c.address);
    EXPECT_EQ(ConsoleBrowserUrl(address), c.url);
    EXPECT_EQ(ConsoleOrigins(address), c.origins);
  }
  // The build's address gives the port when the settings name none.
  EXPECT_EQ(EffectiveConsoleAddress({}, "http://localhost:5000/").port, 5000);
}

TEST_F(WebConsoleTest, ServesOnTheAddressPortWhenTheSettingsNameNone) {
  const uint16_t port = FreePort();
  WebConsole console = Make(fmt::format("http://localhost:{}/", port));
  console.Run();
  ASSERT_EQ(console.Port(), port);
  // The address logged is the one the API's default origins admit.
  EXPECT_THAT(
      log_, ElementsAre(fmt::format("Console at http://localhost:{}/", port)));
  // The page learns where the API listens.
  EXPECT_THAT(Get(port, "/js/config.js"),
              HasSubstr("apiBase = \"http://127.0.0.1:4321\";"));

  console.Stop();
  EXPECT_EQ(console.Port(), 0);
  EXPECT_THAT(Get(port, "/"), StartsWith("error: "));
  console.Stop();
}

TEST_F(WebConsoleTest, ThePortOfTheSettingsWins) {
  const uint16_t port = FreePort();
  loader_.settings.app.console.port = port;
  WebConsole console = Make("http://localhost:1/");
  console.Run();
  EXPECT_EQ(console.Port(), port);
  EXPECT_THAT(Get(port, "/"), HasSubstr("<html"));
}

TEST_F(WebConsoleTest, AnAddressThatCannotBeListenedOnIsLoggedOnce) {
  asio::io_context ioc;
  asio::ip::tcp::acceptor busy(ioc, {asio::ip::make_address("127.0.0.1"), 0});
  struct Case {
    std::string host;
    int64_t port;
    std::string reason;
  };
  const Case cases[] = {
      {"127.0.0.1", busy.local_endpoint().port(), "listen tcp 127.0.0.1:"},
      {"127.0.0.1", -1, "listen tcp 127.0.0.1:-1: invalid port"},
      {"::1", 70000, "listen tcp [::1]:70000: invalid port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    log_.clear();
    loader_.settings.app.console = {.host = c.host, .port = c.port};
    WebConsole console = Make("http://localhost:3012/");
    console.Run();
    EXPECT_EQ(console.Port(), 0);
    ASSERT_THAT(log_, SizeIs(1));
    EXPECT_THAT(log_[0],
                StartsWith("The web console is not served: " + c.reason));
    console.Stop();
  }
}

}  // namespace
}  // namespace ostrel::desktop
