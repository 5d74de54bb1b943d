#include "nfc/core/manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "nfc/core/adapter.h"
#include "nfc/core/target.h"

namespace ostrel::nfc {
namespace {

using std::chrono::milliseconds;

constexpr ManagerOptions kFast{milliseconds(0), milliseconds(200)};

// Attaches the given handlers from inside its Register.
class FuncPlugin : public NfcPlugin {
 public:
  FuncPlugin(std::string name, std::function<void(NfcManager&)> attach)
      : name_(std::move(name)), attach_(std::move(attach)) {}
  std::string Name() const override { return name_; }
  void Register(NfcManager& manager) override { attach_(manager); }
  nlohmann::json Settings() const override { return "dummy"; }

 private:
  std::string name_;
  std::function<void(NfcManager&)> attach_;
};

class StubDiscoverer : public TechDiscoverer {
 public:
  StubDiscoverer(std::string name, std::string tech, std::string error = "")
      : name_(std::move(name)), tech_(std::move(tech)), error_(error) {}
  std::string Name() const override { return name_; }
  Status TechDiscover(const std::shared_ptr<NfcTarget>&,
                      TagTechs& techs) override {
    if (!tech_.empty()) techs.push_back(NewTagTech(tech_, techs.size()));
    if (!error_.empty()) return Fail("{}", error_);
    return Ok();
  }

 private:
  std::string name_, tech_, error_;
};

// A driver whose Start delivers the queued events, then blocks until Stop.
class ScriptedDriver : public ReaderDriver {
 public:
  explicit ScriptedDriver(std::vector<EventPtr> events = {},
                          bool return_at_once = false)
      : events_(std::move(events)), return_at_once_(return_at_once) {}

  void Close(NfcAdapter&) override {}
  AdapterList GetAdapters() const override { return adapters_; }
  Status Initialize(NfcAdapter&, TransmitMode) override { return Ok(); }
  std::string Name() const override { return "ScriptedDriver"; }
  Result<Bytes> Transmit(NfcAdapter&, ByteView) override { return Bytes{}; }

  Status Start(EventCallback callback) override {
    ++starts;
    if (return_at_once_) return Fail("no service");
    for (auto& event : events_) callback(event);
    events_.clear();
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return stopped_; });
    stopped_ = false;
    return Ok();
  }
  void Stop() override {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    cv_.notify_all();
  }

  std::atomic<int> starts{0};
  AdapterList adapters_;

 private:
  std::vector<EventPtr> events_;
  bool return_at_once_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

// Collects event types, in the order handlers saw them.
struct Recorder {
  void Add(std::string entry) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(entry));
    cv.notify_all();
  }
  bool WaitFor(size_t count, milliseconds timeout = milliseconds(5000)) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, timeout, [&] { return entries.size() >= count; });
  }
  std::vector<std::string> Get() {
    std::lock_guard lock(mutex);
    return entries;
  }
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> entries;
};

std::shared_ptr<NfcTarget> MakeTarget() {
  return std::make_shared<Target>(Bytes{0x04, 0xaa}, nullptr);
}

TEST(ManagerRegistrationTest, EnableDisableAndUnknownNames) {
  auto manager = NewManager({}, {});
  EXPECT_FALSE(manager->IsEnabled("Ghost"));
  manager->Enable("Ghost");
  EXPECT_FALSE(manager->IsEnabled("Ghost"));
  EXPECT_EQ(manager->Plugin("Ghost"), nullptr);

  auto plugin = std::make_shared<FuncPlugin>("P", [](NfcManager&) {});
  ASSERT_TRUE(manager->Register("P", plugin));
  EXPECT_TRUE(manager->IsEnabled("P"));
  EXPECT_EQ(manager->Plugin("P"), plugin);
  manager->Disable("P");
  EXPECT_FALSE(manager->IsEnabled("P"));
  EXPECT_EQ(manager->Plugins(), std::vector<std::string>{"P"});
}

TEST(ManagerEventTest, ChainsFollowPluginsAndEnabledFlags) {
  Recorder seen;
  auto manager = NewManager({}, {});
  auto attach = [&](const std::string& label) {
    return [&seen, label](NfcManager& m) {
      m.On(EventType::kManagerStart, [&seen, label](Context& c) {
        seen.Add(label + ":" +
                 fmt::format("{}", fmt::join(c.HandlerNames(), "|")));
      });
    };
  };
  manager->Register("Same", std::make_shared<FuncPlugin>("Same", attach("1")));
  manager->Register("Off", std::make_shared<FuncPlugin>("Off", attach("off")));
  manager->On(EventType::kManagerStart, [&](Context&) { seen.Add("outside"); });
  // A second plugin under the same name replaces the first and re-enables
  // the name; the first plugin's handler stays and runs under that name.
  manager->Disable("Same");
  manager->Register("Same", std::make_shared<FuncPlugin>("Same", attach("2")));
  manager->Disable("Off");
  manager->Start();
  manager->Stop();
  EXPECT_EQ(seen.Get(), (std::vector<std::string>{"1:Same||Same", "outside",
                                                  "2:Same||Same"}));
}

TEST(ManagerEventTest, TargetDiscoveryBecomesTagDiscoveryWithErrors) {
  Recorder seen;
  std::shared_ptr<Tag> tag;
  std::optional<ErrorMsgs> errors;
  auto target = MakeTarget();
  auto driver = std::make_shared<ScriptedDriver>(
      std::vector<EventPtr>{NewTargetDiscoveryEvent(target)});
  auto manager = NewManager(
      {driver},
      {std::make_shared<StubDiscoverer>("ProductDiscoverer", "Product",
                                        "no answer"),
       std::make_shared<StubDiscoverer>("NdefDiscoverer", "Ndef", ""),
       std::make_shared<StubDiscoverer>("Third", "", "bad memory")},
      kFast);
  // No handler for target discovery at all: the tag discovery comes anyway.
  manager->On(EventType::kTagDiscovery, [&](Context& c) {
    tag = c.event()->GetTag();
    errors = c.event()->GetErrors();
    seen.Add("tag");
  });
  manager->Start();
  ASSERT_TRUE(seen.WaitFor(1));
  manager->Stop();

  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->GetTarget(), target);
  EXPECT_EQ(tag->GetTechList(), (std::vector<std::string>{"Product", "Ndef"}));
  // The second discoverer saw what the first appended.
  EXPECT_EQ(std::any_cast<size_t>(tag->GetTech("Ndef")), 1u);
  ASSERT_TRUE(errors.has_value());
  EXPECT_EQ(errors->MarshalJSON(),
            R"([{"discoverer":"ProductDiscoverer","error":"no answer"},)"
            R"({"discoverer":"Third","error":"bad memory"}])");
}

TEST(ManagerEventTest, TagDiscoveryWithoutErrorsHasNoErrorsParameter) {
  Recorder seen;
  bool has_errors = true;
  auto driver = std::make_shared<ScriptedDriver>(
      std::vector<EventPtr>{NewTargetDiscoveryEvent(MakeTarget())});
  auto manager = NewManager(
      {driver}, {std::make_shared<StubDiscoverer>("D", "Product")}, kFast);
  manager->On(EventType::kTagDiscovery, [&](Context& c) {
    has_errors = c.event()->Get(kErrorsParam).has_value();
    seen.Add("tag");
  });
  manager->Start();
  ASSERT_TRUE(seen.WaitFor(1));
  manager->Stop();
  EXPECT_FALSE(has_errors);
}

TEST(ManagerLifecycleTest, StopWaitsForRunningChainsAndDropsLaterEvents) {
  std::atomic<bool> chain_running{false};
  std::atomic<bool> chain_done{false};
  auto driver = std::make_shared<ScriptedDriver>(
      std::vector<EventPtr>{NewAdapterDiscoveryEvent(nullptr)});
  auto manager = NewManager({driver}, {}, kFast);
  manager->On(EventType::kAdapterDiscovery, [&](Context&) {
    chain_running = true;
    std::this_thread::sleep_for(milliseconds(200));
    chain_done = true;
  });
  manager->Start();
  while (!chain_running) std::this_thread::sleep_for(milliseconds(1));
  manager->Stop();
  EXPECT_TRUE(chain_done);
  EXPECT_FALSE(manager->IsStarted());
}

TEST(ManagerLifecycleTest, StartAndStopEventsRunOnTheCallingThread) {
  std::vector<std::pair<std::string, std::thread::id>> seen;
  auto manager = NewManager({}, {}, kFast);
  for (auto type : {EventType::kManagerStart, EventType::kManagerStop}) {
    manager->On(type, [&seen](Context& c) {
      EXPECT_NE(c.event()->GetManager(), nullptr);
      EXPECT_TRUE(c.manager()->IsStarted());
      seen.emplace_back(ToString(c.event()->Name()),
                        std::this_thread::get_id());
    });
  }
  manager->Start();
  EXPECT_TRUE(manager->IsStarted());
  manager->Stop();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, "manager_start");
  EXPECT_EQ(seen[1].first, "manager_stop");
  EXPECT_TRUE(seen[0].second == std::this_thread::get_id());
  EXPECT_TRUE(seen[1].second == std::this_thread::get_id());
}

TEST(ManagerLifecycleTest, DriverThatFailsAtOnceIsNotRestartedInALoop) {
  auto driver = std::make_shared<ScriptedDriver>(std::vector<EventPtr>{},
                                                 /*return_at_once=*/true);
  auto manager =
      NewManager({driver}, {}, {milliseconds(300), milliseconds(1000)});
  manager->Start();
  manager->Stop();
  // 300 ms of running with a 1 s pause after each quick failure.
  EXPECT_EQ(driver->starts.load(), 1);
}

TEST(ManagerLifecycleTest, GetAdaptersConcatenatesDrivers) {
  auto first = std::make_shared<ScriptedDriver>();
  auto second = std::make_shared<ScriptedDriver>();
  first->adapters_ = {std::make_shared<NfcAdapterImpl>("A", *first)};
  second->adapters_ = {std::make_shared<NfcAdapterImpl>("B", *second),
                       std::make_shared<NfcAdapterImpl>("C", *second)};
  auto manager = NewManager({first, second}, {});
  auto adapters = manager->GetAdapters();
  ASSERT_EQ(adapters.size(), 3u);
  EXPECT_EQ(adapters[0]->Name(), "A");
  EXPECT_EQ(adapters[2]->Name(), "C");
  EXPECT_EQ(adapters[1]->Driver(), "ScriptedDriver");
}

}  // namespace
}  // namespace ostrel::nfc
