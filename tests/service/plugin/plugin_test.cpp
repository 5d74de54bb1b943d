// The service plugin inside a real manager: registration, start, the API on
// its configured address, forwarding of reader events, settings and
// catalogues.
#include "service/plugin/plugin.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "base/print.h"
#include "nfc/core/event.h"
#include "nfc/core/manager.h"
#include "nfc/core/tag.h"
#include "nfc/core/target.h"
#include "nfc/mock/mock_discoverer.h"
#include "nfc/mock/mock_driver.h"
#include "platform/folders.h"
#include "service/models/uuid.h"
#include "service/plugin/pavix_assets.h"
#include "tests/service/plugin/fixed_updater.h"
#include "tests/support/http/client.h"

namespace ostrel::service {
namespace {

using http::testing::Request;
using nlohmann::json;

// Exercises the service plugin at three levels: its settings record and text catalogues on their
// own, the plugin under a manager with mock readers, and the plugin under HandDrivenManager, where
// the test raises each event itself. The started tests share one order: create the plugin,
// register it, change settings if needed, start, then read ServedPort() and Services(). Before the
// start the port is 0 and the repositories are null. Results are checked through HTTP requests to
// the served port or directly in the repositories. Mock readers arrive on their own time, so those
// tests poll; hand-raised events need no polling, only a join of the helper thread.
std::string Text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(CataloguesTest, EnglishAndRussianHoldTheSameKeysButOne) {
  testing::FixedUpdater updater;
  NfcServer plugin({}, updater, nullptr);
  const lib::TResource resource = plugin.TResource();
  ASSERT_EQ(resource.size(), 2u);
  const json english = json::parse(Text(resource.at("en.json")));
  const json russian = json::parse(Text(resource.at("ru.json")));
  // Counts entries, not distinct keys, so a repeated key adds to the total. A text added to
  // en.json needs a new number here.
  EXPECT_EQ(english.size(), 64u);

  // A multiset for English, because the checks below count how often a key occurs; a set would
  // hide the repeated one.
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
  // Passing through a set folds the repeated key into one before the comparison. After the erase,
  // a key present in only one of the two languages fails the test, so a new text has to go into
  // both files.
  std::set<std::string> expected(english_keys.begin(), english_keys.end());
  expected.erase("E_NOT_VALID_JOB_RUN_STATUS");
  EXPECT_EQ(russian_keys, expected);
  // Every key of the error table that has an English text is there.
  for (const ServiceErrorEntry& entry : ServiceErrorTable()) {
    // Table entries without an English text are not looked up. For the others the count must be
    // exactly 1, so a second catalogue entry for an error key fails just as a lacking one does.
    if (entry.english.empty()) continue;
    EXPECT_EQ(english_keys.count(std::string(entry.message)), 1u)
        << entry.message;
  }
  // The request uses a backslash and the message a slash: the separator is normalised before the
  // path is reported.
  EXPECT_EQ(PavixAssets().Asset("locales\\de.json").error().message(),
            "Asset locales/de.json not found");
}

// One record is decoded again and again, so the expectations add up and the order of the documents
// matters. For example, the port goes from 3011 to 4000 in the first document and is still 4000 in
// the JSON near the end, since no later accepted document names it.
TEST(PavixConfigTest, SettingsDecodeOverTheRecord) {
  PavixConfig config;
  EXPECT_EQ(config.host, "127.0.0.1");
  EXPECT_EQ(config.port, 3011);
  // The unknown key "other" does not make decoding fail, and host, which the document leaves out,
  // keeps its value.
  ASSERT_TRUE(
      config.DecodeYaml("port: 4000\norigins: http://a, http://b\n"
                        "other: 1\n"));
  EXPECT_EQ(config.port, 4000);
  EXPECT_EQ(config.origins, "http://a, http://b");
  EXPECT_EQ(config.host, "127.0.0.1");
  ASSERT_TRUE(config.DecodeYaml(""));
  ASSERT_TRUE(config.DecodeYaml("host: 0.0.0.0"));
  EXPECT_EQ(config.host, "0.0.0.0");
  // A copy of the whole record, so that the loop proves decoding is all or nothing. The bad
  // documents are a port that is no number, a list at the top level, a list where a text belongs,
  // and broken YAML.
  const PavixConfig before = config;
  for (const char* bad : {"port: abc", "- a list", "host: [1, 2]", "{"}) {
    EXPECT_FALSE(config.DecodeYaml(bad)) << bad;
    EXPECT_EQ(config, before) << bad;
  }
  EXPECT_EQ(config.history,
            (PavixHistory{.max_events = 100000, .max_runs = 20000}));
  // The nested map is merged field by field too: max_runs drops from 20000 to 5 while max_events
  // stays at 100000.
  ASSERT_TRUE(config.DecodeYaml("history: {max_runs: 5}"));
  EXPECT_EQ(config.history.max_runs, 5);
  EXPECT_EQ(config.history.max_events, 100000);
  // The history object shows only its two limits here. Its path and max_days are still unset and
  // are left out, whereas HistoryFileSettings sets both and finds them in the JSON.
  EXPECT_EQ(config.ToJson(),
            json({{"port", 4000},
                  {"origins", "http://a, http://b"},
                  {"host", "0.0.0.0"},
                  {"history", {{"max_events", 100000}, {"max_runs", 5}}},
                  {"feedback", true},
                  {"trusted_keys", json::array()}}));
  const PavixConfig kept = config;
  // Limits must be positive numbers: 0 and -1 are refused like a text, and so is a history that is
  // not a map.
  for (const char* bad :
       {"history: 5", "history: {max_events: 0}", "history: {max_runs: -1}",
        "history: {max_events: many}"}) {
    EXPECT_FALSE(config.DecodeYaml(bad)) << bad;
    EXPECT_EQ(config, kept) << bad;
  }
  // Compares addresses: State() hands out the record itself, so a change made through it reaches
  // this config.
  EXPECT_EQ(&config.State(), &config);
}

// The history file and its age limit; a station's defaults put the file in
// the data folder.
TEST(PavixConfigTest, HistoryFileSettings) {
  PavixConfig config;
  EXPECT_TRUE(config.history.path.empty());
  ASSERT_TRUE(config.DecodeYaml("history: {path: /srv/h.db, max_days: 30}"));
  EXPECT_EQ(config.history.path, "/srv/h.db");
  EXPECT_EQ(config.history.max_days, 30);
  EXPECT_EQ(config.history.max_runs, 20000);
  EXPECT_EQ(config.ToJson()["history"], json({{"max_events", 100000},
                                              {"max_runs", 20000},
                                              {"path", "/srv/h.db"},
                                              {"max_days", 30}}));
  const PavixConfig kept = config;
  for (const char* bad : {"history: {max_days: -1}", "history: {path: [a]}"}) {
    EXPECT_FALSE(config.DecodeYaml(bad)) << bad;
    EXPECT_EQ(config, kept) << bad;
  }
  ASSERT_TRUE(config.DecodeYaml("history: {path: \"\"}"));
  EXPECT_TRUE(config.history.path.empty());

  // The limits of a station are checked as lower bounds, so they can be tuned without touching the
  // test. They must include an age limit and keep at least 100000 runs, against 20000 in the plain
  // record.
  const PavixHistory station = DiskHistory();
  EXPECT_EQ(station.path, (*platform::DataFolder() / "history.db").string());
  EXPECT_GT(station.max_days, 0);
  EXPECT_GE(station.max_runs, 100000);
}

// The station's settings: the feedback switch and the trusted keys, each
// key checked when read; a bad one leaves the record as it was.
TEST(PavixConfigTest, StationSettings) {
  PavixConfig config;
  EXPECT_TRUE(config.Station().feedback);
  EXPECT_TRUE(config.Station().trusted_keys.empty());
  ASSERT_TRUE(config.DecodeYaml(
      "feedback: false\n"
      "trusted_keys:\n"
      "  - name: test\n"
      "    public_key: 04DCBAD9D4BF75037736ABDB86CC12AF7993A1347865AF1369CA7E"
      "BB0D8CB46A5B\n"
      "    families: [ntag21x]\n"));
  const StationSettings station = config.Station();
  EXPECT_FALSE(station.feedback);
  ASSERT_EQ(station.trusted_keys.size(), 1u);
  EXPECT_EQ(station.trusted_keys[0].name, "test");
  EXPECT_EQ(config.ToJson()["trusted_keys"][0]["families"],
            json::array({"ntag21x"}));
  const PavixConfig kept = config;
  // The third document repeats the key accepted above, so only its family, mifare, can be the
  // reason for the refusal. The second fails on a key of just two bytes.
  for (const char* bad :
       {"trusted_keys: 5", "trusted_keys: [{name: x, public_key: 0102}]",
        "trusted_keys: [{name: x, public_key: 04DCBAD9D4BF75037736ABDB86CC12"
        "AF7993A1347865AF1369CA7EBB0D8CB46A5B, families: [mifare]}]",
        "feedback: maybe"}) {
    EXPECT_FALSE(config.DecodeYaml(bad)) << bad;
    EXPECT_EQ(config, kept) << bad;
  }
}

// Any free port on loopback, origins unchecked.
PavixConfig TestConfig(int64_t port = 0) {
  // The record's own default is the fixed port 3011, which could clash with a running service or a
  // parallel test. ServedPort() tells which port was really taken.
  PavixConfig config;
  config.port = port;
  return config;
}

// A manager over the mock driver, its readers coming and going quickly.
class PluginTest : public ::testing::Test {
 protected:
  // Each test calls this first, as the manager and plugin are null until then. It returns void
  // because ASSERT_TRUE leaves the function with a plain return.
  void Build(PavixConfig config) {
    // No start delay and a short restart pause keep the polling loops of the tests well within
    // their limits.
    manager_ = nfc::NewManager(
        {nfc::NewMockDriver(std::chrono::milliseconds(30))},
        {std::make_shared<nfc::MockDiscoverer>()},
        nfc::ManagerOptions{.start_delay = std::chrono::milliseconds(0),
                            .restart_pause = std::chrono::milliseconds(50)});
    plugin_ = NewPlugin(std::move(config), updater_, nullptr);
    ASSERT_TRUE(manager_->Register(kPluginName, plugin_));
  }

  // A test may have stopped the manager already, or dropped it altogether as
  // ServesTheApiAndFollowsTheReaders does, hence both checks.
  void TearDown() override {
    if (manager_ && manager_->IsStarted()) manager_->Stop();
  }

  // Members are destroyed in reverse order, so the updater, declared first, outlives the manager
  // and the plugin that was built with it.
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
  // Read once, without waiting: the server must be listening by the time Start() returns. The
  // readers come later, which is why the loop below polls.
  const uint16_t port = plugin_->ServedPort();
  ASSERT_NE(port, 0);
  // The mock readers reach the store, and their comings and goings are
  // recorded as events.
  bool listed = false;
  int64_t discoveries = 0;
  // At most 300 rounds with 10 ms between them, so about three seconds plus the requests. Both
  // values are read anew in each round, and the loop ends early only when a reader is listed and a
  // discovery is recorded in the same one.
  for (int i = 0; i < 300 && (!listed || discoveries == 0); ++i) {
    // An empty list does not begin with "[{", so this needs at least one reader object in the
    // answer.
    listed = Request(port, "GET", "/adapters").body.starts_with("[{");
    discoveries = json::parse(
        Request(port, "GET", "/events?name=adapter_discovery").body)["Total"];
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(listed);
  EXPECT_GE(discoveries, 1);

  manager_->Stop();
  // The server outlives the manager's stop; it ends with the plugin.
  EXPECT_EQ(Request(port, "GET", "/about").status, 200);
  // Dropping the plugin and the manager here makes the shutdown of the server part of the test;
  // TearDown() then finds a null manager.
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
  // This constructor binds and listens at once, so the port stays occupied until the test ends.
  // Port 0 lets the system choose, and local_endpoint() gives the number to pass to the plugin.
  boost::asio::ip::tcp::acceptor taken(
      ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const uint16_t port = taken.local_endpoint().port();
  Build(TestConfig(port));
  manager_->Start();
  // A failed listen looks the same as a server not yet started: the port is 0.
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
  // Port 1 is only there to be replaced. If the change to 0 on the next line were lost, the server
  // would try port 1, which ordinary users usually may not bind on Unix.
  Build(TestConfig(1));
  plugin_->Config().port = 0;
  // Only the origins are named, so the port set just before stays 0.
  ASSERT_TRUE(plugin_->DecodeSettings("origins: http://console.example"));
  EXPECT_EQ(plugin_->Settings()["origins"], "http://console.example");
  manager_->Start();
  const uint16_t port = plugin_->ServedPort();
  ASSERT_NE(port, 0);
  // Once origins are configured, a request without an Origin header gets an empty body, while one
  // from the listed origin is answered with 200.
  EXPECT_EQ(Request(port, "GET", "/about").body, "");
  EXPECT_EQ(
      Request(port, "GET", "/about", {{"Origin", "http://console.example"}})
          .status,
      200);
}

// A core adapter that only has a name.
class NamedAdapter : public nfc::NfcAdapter {
 public:
  explicit NamedAdapter(std::string name) : name_(std::move(name)) {}
  void Close() override {}
  std::string Driver() const override { return "AcsPcscDriver"; }
  std::any GetDriverData() const override { return {}; }
  std::shared_ptr<nfc::NfcTarget> GetTarget() const override { return nullptr; }
  Status Initialize(nfc::TransmitMode) override { return Ok(); }
  std::string Name() const override { return name_; }
  void SetDriverData(std::any) override {}
  void SetTarget(std::shared_ptr<nfc::NfcTarget>) override {}
  // An exchange with a tag ends in an error here, so tests with this reader work from its name and
  // the raised events alone.
  Result<Bytes> Transmit(ByteView) override { return Fail("no reader"); }

 private:
  const std::string name_;
};

// A manager whose events the test raises by hand. While the plugin lists the
// readers, `during_listing` runs on a thread of its own, as reader events
// do, and the listing waits a moment for it to end.
class HandDrivenManager : public nfc::NfcManager {
 public:
  // Destroying a std::thread that is still joinable ends the program. The join runs before the
  // members go, so the thread can still use them.
  ~HandDrivenManager() override { JoinListing(); }

  void Disable(const std::string&) override {}
  void Enable(const std::string&) override {}
  // Starts during_listing on a second thread and gives it up to 300 ms. The wait is limited
  // because the plugin may hold a lock during the listing that its event handlers need too; the
  // thread could then finish only after this call returns, and an endless wait would deadlock.
  nfc::AdapterList GetAdapters() const override {
    // The thread stays joinable until JoinListing(), so a repeated listing before that does not
    // start a second one.
    if (during_listing && !listing_.joinable()) {
      std::promise<void> done;
      auto ended = done.get_future();
      // The promise can only be moved, so it is moved into the lambda, which has to be mutable for
      // set_value().
      listing_ = std::thread([this, done = std::move(done)]() mutable {
        during_listing();
        done.set_value();
      });
      // The outcome is ignored, as both finishing and timing out are valid. A future taken from a
      // promise does not block when destroyed, so the function really returns after the wait.
      ended.wait_for(std::chrono::milliseconds(300));
    }
    // The list is what the test put there. A reader announced by during_listing is not in it and
    // can reach the plugin through its event alone.
    return adapters;
  }
  bool IsEnabled(const std::string&) const override { return true; }
  bool IsStarted() const override { return true; }
  void On(nfc::EventType type, nfc::Handler handler) override {
    handlers_[type].push_back(std::move(handler));
  }
  std::shared_ptr<nfc::NfcPlugin> Plugin(const std::string&) const override {
    return nullptr;
  }
  std::vector<std::string> Plugins() const override { return {}; }
  Status Register(const std::string&,
                  std::shared_ptr<nfc::NfcPlugin> plugin) override {
    // The plugin is not stored, so the test has to keep its own pointer for as long as it raises
    // events.
    plugin->Register(*this);
    return Ok();
  }
  Status Start() override { return Ok(); }
  void Stop() override {}

  // Runs the handlers of one event, as the manager does.
  void Raise(nfc::EventType type, nfc::EventParams params) {
    // Stored as a pointer to the base class, the type plugins know, not to this test class.
    params[nfc::kManagerParam] = static_cast<nfc::NfcManager*>(this);
    nfc::Context c(nfc::NewEvent(type, std::move(params)), this, {});
    for (const auto& handler : handlers_[type]) handler(c);
  }
  // Can be called twice, as happens when a test joins and the destructor follows: the second call
  // finds nothing to join.
  void JoinListing() {
    if (listing_.joinable()) listing_.join();
  }

  nfc::AdapterList adapters;
  // Has to be set before kManagerStart is raised; left empty, GetAdapters() is a plain listing
  // without a thread.
  std::function<void()> during_listing;

 private:
  std::map<nfc::EventType, std::vector<nfc::Handler>> handlers_;
  // Mutable because GetAdapters() is const and yet starts the thread.
  mutable std::thread listing_;
};

// A reader attached and a tag laid on a listed reader while the plugin lists
// the readers at its start are both kept.
TEST(PluginStartTest, EventsWhileTheReadersAreListedAreKept) {
  HandDrivenManager manager;
  auto listed = std::make_shared<NamedAdapter>("Listed Reader 00 00");
  auto late = std::make_shared<NamedAdapter>("Late Reader 00 00");
  manager.adapters = {listed};
  manager.during_listing = [&] {
    manager.Raise(
        nfc::EventType::kAdapterDiscovery,
        {{nfc::kAdapterParam, std::shared_ptr<nfc::NfcAdapter>(late)}});
    // The tag lies on the listed reader, whose own listing has not returned yet, so the tag event
    // may be handled before the plugin has stored that reader.
    auto target = std::make_shared<nfc::Target>(Bytes{0x04, 0x01}, listed);
    manager.Raise(nfc::EventType::kTagDiscovery,
                  {{nfc::kTagParam,
                    std::shared_ptr<nfc::Tag>(std::make_shared<nfc::TagImpl>(
                        target, nfc::TagTechs{}))}});
  };
  testing::FixedUpdater updater;
  auto plugin = NewPlugin(TestConfig(), updater, nullptr);
  ASSERT_TRUE(manager.Register(kPluginName, plugin));
  // The handlers run on this thread, so the listing, and with it during_listing, begins inside
  // this call.
  manager.Raise(nfc::EventType::kManagerStart, {});
  // The events may end only after the 300 ms wait, so the stores are read after the join. It also
  // has to come while the local variables captured by during_listing still exist.
  manager.JoinListing();

  const ApiServices services = plugin->Services();
  ASSERT_NE(services.adapter_repo, nullptr);
  std::set<std::string> names;
  const auto adapters = services.adapter_repo->GetAll();
  for (const Adapter& adapter : *adapters) names.insert(adapter.name);
  EXPECT_EQ(names, (std::set<std::string>{"Listed Reader 00 00",
                                          "Late Reader 00 00"}));
  auto tags = services.tag_repo->GetAll();
  ASSERT_EQ(tags->size(), 1u);
  EXPECT_EQ((*tags)[0].adapter_name, "Listed Reader 00 00");
  // A multiset shows double recording. The single adapter_discovery belongs to the late reader;
  // the one found by listing adds no event.
  std::multiset<std::string> recorded;
  const auto events = services.event_repo->GetAll();
  for (const Event& event : *events) {
    recorded.insert(std::string(ToString(event.name)));
  }
  EXPECT_EQ(recorded,
            (std::multiset<std::string>{"adapter_discovery", "tag_discovery"}));
}

TEST(PluginStartTest, HistoryIsKeptWithinTheSettings) {
  HandDrivenManager manager;
  testing::FixedUpdater updater;
  auto plugin = NewPlugin(TestConfig(), updater, nullptr);
  ASSERT_TRUE(manager.Register(kPluginName, plugin));
  // Decoded after Register() but before the start event, so the limits are in place when the
  // stores are created.
  ASSERT_TRUE(
      plugin->DecodeSettings("history: {max_events: 3, max_runs: 2}\n"));
  manager.Raise(nfc::EventType::kManagerStart, {});
  const uint16_t port = plugin->ServedPort();
  ASSERT_NE(port, 0);
  // Sends data 0 to 4 against a limit of 3: 0 and 1 are dropped, leaving 4, 3, 2 in that order, so
  // the first item holds 4 and the third 2.
  for (int i = 0; i < 5; ++i) {
    const std::string body =
        R"({"name":"server_started","data":)" + std::to_string(i) + "}";
    ASSERT_EQ(Request(port, "POST", "/events", {}, body).status, 200);
  }
  const json page =
      json::parse(Request(port, "GET", "/events?name=server_started").body);
  EXPECT_EQ(page["Total"], 3);
  ASSERT_EQ(page["Items"].size(), 3u);
  EXPECT_EQ(page["Items"][0]["data"], 4);  // newest first
  EXPECT_EQ(page["Items"][2]["data"], 2);

  auto runs = plugin->Services().job_run_repo;
  // Three runs against a limit of 2: r1, the oldest, is dropped, and the rest come back newest
  // first.
  for (const char* id : {"r1", "r2", "r3"}) {
    JobRun run;
    run.run_id = id;
    run.created_at = Now();
    ASSERT_TRUE(runs->Add(run));
  }
  auto kept = runs->GetAll();
  ASSERT_EQ(kept->size(), 2u);
  EXPECT_EQ((*kept)[0].run_id, "r3");
  EXPECT_EQ((*kept)[1].run_id, "r2");
}

// With a history file, a restart brings back the queue of a reader when a
// reader of that name appears: under the same ID, the active job with its
// counters, the pending one behind it. "/about" says where the history is.
TEST(PluginStartTest, JobsComeBackWithTheirReader) {
  // A fresh name for each run keeps an earlier or parallel run's history out. The test does not
  // create the folder itself; the plugin's start has to.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("ostrel-plugin-" + NewUuid());
  PavixConfig config = TestConfig();
  config.history.path = (dir / "history.db").string();
  const std::string kReader = "ACS ACR122U PICC Interface 00 00";
  auto reader = std::make_shared<NamedAdapter>(kReader);
  testing::FixedUpdater updater;
  auto start = [&](HandDrivenManager& manager) {
    auto plugin = NewPlugin(config, updater, nullptr);
    // EXPECT_TRUE, not ASSERT_TRUE, because this lambda returns a value and ASSERT_TRUE works only
    // in functions returning void.
    EXPECT_TRUE(manager.Register(kPluginName, plugin));
    manager.Raise(nfc::EventType::kManagerStart, {});
    return plugin;
  };
  // Both runs announce the same reader object, but nothing else is carried over between the
  // plugins except the history file.
  auto attach = [&](HandDrivenManager& manager) {
    manager.Raise(
        nfc::EventType::kAdapterDiscovery,
        {{nfc::kAdapterParam, std::shared_ptr<nfc::NfcAdapter>(reader)}});
  };

  // Kept outside the two blocks so that the IDs from before the restart can be compared with those
  // after it.
  std::string adapter_id, first_id, second_id;
  {
    HandDrivenManager manager;
    auto plugin = start(manager);
    attach(manager);
    const ApiServices services = plugin->Services();
    ASSERT_TRUE(services.history && services.history->OnDisk());
    adapter_id = services.adapter_repo->GetByName(kReader)->adapter_id;
    // Creation order decides the queue: the first job becomes active and the second waits behind
    // it.
    for (std::string* id : {&first_id, &second_id}) {
      auto created = services.job_service->CreateJob(
          NewJob{.job_name = "batch", .repeat = 10, .steps = {}}, adapter_id);
      ASSERT_TRUE(created);
      *id = created->job_id;
    }
    // One success and one failure out of 10 repeats leave the job unfinished, so it must come back
    // active with 2 runs in total, 1 successful and 1 failed.
    ASSERT_TRUE(services.job_service->RunFinished(first_id, true));
    ASSERT_TRUE(services.job_service->RunFinished(first_id, false));
    const json about =
        json::parse(Request(plugin->ServedPort(), "GET", "/about").body);
    EXPECT_EQ(about["history"], json({{"path", config.history.path},
                                      {"state", "disk"},
                                      {"error", ""}}));
  }
  // The block's end destroyed the first plugin. An open history here would mean that the second
  // start is not a true reopening of the file.
  EXPECT_FALSE(CurrentHistoryInfo()) << "the history file outlived its service";

  // The file is closed at the end of this block, before its folder goes:
  // Windows keeps an open file's folder.
  {
    HandDrivenManager manager;
    auto plugin = start(manager);
    const ApiServices services = plugin->Services();
    // The queue waits for its reader, no job active.
    EXPECT_TRUE(services.adapter_repo->GetAll()->empty());
    EXPECT_EQ(
        services.job_repo->GetByFilters("", JobStatus::kActive, 0, 0, {}, {})
            ->total,
        0);
    attach(manager);
    // Matched by name, the reader gets its old ID back; the jobs are filed under that ID, so a new
    // one would leave them without a reader.
    EXPECT_EQ(services.adapter_repo->GetByName(kReader)->adapter_id,
              adapter_id);
    Result<Job> active = services.job_service->GetActiveJob(adapter_id);
    ASSERT_TRUE(active);
    EXPECT_EQ(active->job_id, first_id);
    EXPECT_EQ(active->total_runs, 2);
    EXPECT_EQ(active->success_runs, 1);
    EXPECT_EQ(active->error_runs, 1);
    auto pending = services.job_repo->GetByFilters(
        adapter_id, JobStatus::kPending, 0, 0, {}, {});
    ASSERT_EQ(pending->items.size(), 1u);
    EXPECT_EQ(pending->items[0].job_id, second_id);
    // The console heard of it: the first activation before the restart, and
    // this one.
    EXPECT_EQ(
        services.event_repo
            ->GetByFilters(adapter_id, EventName::kJobActivated, 0, 0, {}, {})
            ->total,
        2);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ostrel::service
