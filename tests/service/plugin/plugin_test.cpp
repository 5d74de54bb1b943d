// The service plugin inside a real manager: registration, start, the API on
// its configured address, forwarding of reader events, settings and
// catalogues.
#include "service/plugin/plugin.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "base/print.h"
#include "nfc/core/manager.h"
#include "nfc/mock/mock_discoverer.h"
#include "nfc/mock/mock_driver.h"
#include "service/plugin/pavix_assets.h"
#include "tests/service/http/test_client.h"
#include "tests/service/plugin/fixed_updater.h"

namespace ostrel::service {
namespace {

using nlohmann::json;

std::string Text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(CataloguesTest, EnglishAndRussianHoldTheSameKeysButOne) {
  testing::FixedUpdater updater;
  NfcServer plugin({}, updater, nullptr);
  const lib::TResource resource = plugin.TResource();
  ASSERT_EQ(resource.size(), 2u);
  const json english = json::parse(Text(resource.at("en.json")));
  const json russian = json::parse(Text(resource.at("ru.json")));
  EXPECT_EQ(english.size(), 57u);

  std::multiset<std::string> english_keys;
  std::set<std::string> russian_keys;
  for (const auto& entry : english) {
    english_keys.insert(entry["id"].get<std::string>());
    EXPECT_FALSE(entry["translation"].get<std::string>().empty());
  }
  for (const auto& entry : russian) {
    russian_keys.insert(entry["id"].get<std::string>());
  }
  EXPECT_EQ(english_keys.count("S_COMMAND_GET_TAGS_SUCCESS"), 2u);
  std::set<std::string> expected(english_keys.begin(), english_keys.end());
  expected.erase("E_NOT_VALID_JOB_RUN_STATUS");
  EXPECT_EQ(russian_keys, expected);
  // Every key of the error table that has an English text is there.
  for (const ServiceErrorEntry& entry : ServiceErrorTable()) {
    if (entry.english.empty()) continue;
    EXPECT_EQ(english_keys.count(std::string(entry.message)), 1u)
        << entry.message;
  }
  EXPECT_EQ(PavixAssets().Asset("locales\\de.json").error().message(),
            "Asset locales/de.json not found");
}

TEST(PavixConfigTest, SettingsDecodeOverTheRecord) {
  PavixConfig config;
  EXPECT_EQ(config.host, "127.0.0.1");
  EXPECT_EQ(config.port, 3011);
  ASSERT_TRUE(
      config.DecodeYaml("port: 4000\norigins: http://a, http://b\n"
                        "other: 1\n"));
  EXPECT_EQ(config.port, 4000);
  EXPECT_EQ(config.origins, "http://a, http://b");
  EXPECT_EQ(config.host, "127.0.0.1");
  ASSERT_TRUE(config.DecodeYaml(""));
  ASSERT_TRUE(config.DecodeYaml("host: 0.0.0.0"));
  EXPECT_EQ(config.host, "0.0.0.0");
  const PavixConfig before = config;
  for (const char* bad : {"port: abc", "- a list", "host: [1, 2]", "{"}) {
    EXPECT_FALSE(config.DecodeYaml(bad)) << bad;
    EXPECT_EQ(config, before) << bad;
  }
  EXPECT_EQ(config.ToJson(), json({{"port", 4000},
                                   {"origins", "http://a, http://b"},
                                   {"host", "0.0.0.0"}}));
  EXPECT_EQ(&config.State(), &config);
}

// Any free port on loopback, origins unchecked.
PavixConfig TestConfig(int64_t port = 0) {
  PavixConfig config;
  config.port = port;
  return config;
}

// A manager over the mock driver, its readers coming and going quickly.
class PluginTest : public ::testing::Test {
 protected:
  void Build(PavixConfig config) {
    manager_ = nfc::NewManager(
        {nfc::NewMockDriver(std::chrono::milliseconds(30))},
        {std::make_shared<nfc::MockDiscoverer>()},
        nfc::ManagerOptions{.start_delay = std::chrono::milliseconds(0),
                            .restart_pause = std::chrono::milliseconds(50)});
    plugin_ = NewPlugin(std::move(config), updater_, nullptr);
    ASSERT_TRUE(manager_->Register(kPluginName, plugin_));
  }

  void TearDown() override {
    if (manager_ && manager_->IsStarted()) manager_->Stop();
  }

  testing::FixedUpdater updater_;
  std::unique_ptr<nfc::NfcManager> manager_;
  std::shared_ptr<NfcServer> plugin_;
};

TEST_F(PluginTest, ServesTheApiAndFollowsTheReaders) {
  Build(TestConfig());
  EXPECT_EQ(plugin_->Name(), "Pavix");
  EXPECT_EQ(manager_->Plugins(), std::vector<std::string>{"Pavix"});
  EXPECT_EQ(plugin_->ServedPort(), 0);
  EXPECT_TRUE(plugin_->Services().adapter_repo == nullptr);

  manager_->Start();
  const uint16_t port = plugin_->ServedPort();
  ASSERT_NE(port, 0);
  // The mock readers reach the store, and their comings and goings are
  // recorded as events.
  bool listed = false;
  int64_t discoveries = 0;
  for (int i = 0; i < 300 && (!listed || discoveries == 0); ++i) {
    listed = testing::Request(port, "GET", "/adapters").body.starts_with("[{");
    discoveries = json::parse(
        testing::Request(port, "GET", "/events?name=adapter_discovery")
            .body)["Total"];
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(listed);
  EXPECT_GE(discoveries, 1);

  manager_->Stop();
  // The server outlives the manager's stop; it ends with the plugin.
  EXPECT_EQ(testing::Request(port, "GET", "/about").status, 200);
  plugin_.reset();
  manager_.reset();
}

TEST_F(PluginTest, ListensOnLoopbackOnly) {
  Build(TestConfig());
  manager_->Start();
  const uint16_t port = plugin_->ServedPort();
  ASSERT_NE(port, 0);
  // The same port on another address of the machine is free: nothing
  // listens beyond loopback.
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor other(ioc);
  other.open(boost::asio::ip::tcp::v4());
  boost::system::error_code ec;
  other.bind({boost::asio::ip::make_address("127.0.0.2"), port}, ec);
  EXPECT_FALSE(ec) << ec.message();
}

TEST_F(PluginTest, APortInUseLeavesTheReadersRunning) {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor taken(
      ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const uint16_t port = taken.local_endpoint().port();
  Build(TestConfig(port));
  manager_->Start();
  EXPECT_EQ(plugin_->ServedPort(), 0);
  // The NFC side runs: the readers arrive in the store.
  bool seen = false;
  for (int i = 0; i < 300 && !seen; ++i) {
    auto adapters = plugin_->Services().adapter_repo->GetAll();
    seen = adapters && !adapters->empty();
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(seen);
}

TEST_F(PluginTest, SettingsChangedBeforeStartAreUsed) {
  Build(TestConfig(1));
  plugin_->Config().port = 0;
  ASSERT_TRUE(plugin_->DecodeSettings("origins: http://console.example"));
  EXPECT_EQ(plugin_->Settings()["origins"], "http://console.example");
  manager_->Start();
  const uint16_t port = plugin_->ServedPort();
  ASSERT_NE(port, 0);
  EXPECT_EQ(testing::Request(port, "GET", "/about").body, "");
  EXPECT_EQ(testing::Request(port, "GET", "/about",
                             {{"Origin", "http://console.example"}})
                .status,
            200);
}

}  // namespace
}  // namespace ostrel::service
