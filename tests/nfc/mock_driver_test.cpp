/*
 * Runs the mock driver both under a full manager and alone, and checks the cycle of tags and
 * adapters it simulates on two readers. With the manager, events pass through chains into a
 * recording plugin that sorts them by reader; alone, the test's own callback receives them. Start
 * blocks until Stop, so tests that drive it directly call Stop from the callback, from another
 * thread or beforehand.
 */
#include "nfc/mock/mock_driver.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "nfc/core/adapter.h"
#include "nfc/core/manager.h"
#include "nfc/core/tag.h"
#include "nfc/core/target.h"

namespace ostrel::nfc {
namespace {

using std::chrono::milliseconds;

class RecordingPlugin : public NfcPlugin {
 public:
  std::string Name() const override { return "Recorder"; }
  nlohmann::json Settings() const override { return nullptr; }
  void Register(NfcManager& manager) override {
    for (auto type : {EventType::kTargetDiscovery, EventType::kTargetRelease,
                      EventType::kTagDiscovery, EventType::kAdapterDiscovery,
                      EventType::kAdapterRelease}) {
      // Handlers of different readers run side by side, so they all go through Record, which takes
      // the lock.
      manager.On(type, [this](Context& c) { Record(c); });
    }
  }

  void Record(Context& c) {
    std::lock_guard lock(mutex_);
    // Notes an event that arrives after MarkStopped, which the test calls once the manager's Stop
    // has returned.
    if (stopped_) late_ = true;
    std::shared_ptr<NfcAdapter> adapter = c.event()->GetAdapter();
    std::shared_ptr<NfcTarget> target = c.event()->GetTarget();
    if (auto tag = c.event()->GetTag()) target = tag->GetTarget();
    // The adapter comes from the event itself for adapter events, and by way of the target for
    // target and tag events.
    if (target) adapter = target->GetAdapter();
    // Tag discoveries are left out here: their target was found through the tag, and its UID was
    // already noted with the target discovery.
    if (c.event()->GetTarget()) {
      uids_.push_back(target->GetUID());
      atrs_.push_back(TargetAtr(*target));
    }
    events_[adapter ? adapter->Name() : ""].emplace_back(
        ToString(c.event()->Name()));
    cv_.notify_all();
  }

  // Waits until each reader has seen at least `count` events.
  bool WaitFor(const std::map<std::string, size_t>& counts) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const auto& [reader, count] : counts) {
        // Looking up a reader that has no events yet inserts an empty list, so waiting for a name
        // adds it to the map.
        if (events_[reader].size() < count) return false;
      }
      return true;
    });
  }
  void MarkStopped() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::string, std::vector<std::string>> events_;  // by reader
  std::vector<Bytes> uids_, atrs_;
  bool stopped_ = false;
  bool late_ = false;
};

class AddProduct : public TechDiscoverer {
 public:
  std::string Name() const override { return "Stub"; }
  Status TechDiscover(const std::shared_ptr<NfcTarget>&,
                      TagTechs& techs) override {
    techs.push_back(NewTagTech("Product", 0));
    return Ok();
  }
};

TEST(MockDriverTest, EveryCycleRunsItsEventsInOrder) {
  auto driver = NewMockDriver(milliseconds(30));
  auto manager = NewManager({driver}, {std::make_shared<AddProduct>()},
                            {milliseconds(0), milliseconds(100)});
  auto recorder = std::make_shared<RecordingPlugin>();
  manager->Register("Recorder", recorder);
  manager->Start();
  // Two cycles. Each reader's events come in the order of the cycle; the
  // two readers' events run side by side.
  const std::string a = kMockReaderA;
  const std::string b = kMockReaderB;
  // Two cycles are three events each for A, making 6, and five each for B, making 10.
  ASSERT_TRUE(recorder->WaitFor({{a, 6}, {b, 10}}));
  manager->Stop();
  recorder->MarkStopped();

  const std::vector<std::string> on_a = {"target_discovery", "tag_discovery",
                                         "target_release"};
  const std::vector<std::string> on_b = {"target_discovery", "tag_discovery",
                                         "target_release", "adapter_release",
                                         "adapter_discovery"};
  std::map<std::string, std::vector<std::string>> events;
  {
    // Copied under the lock, so that the comparisons below can run without holding it.
    std::lock_guard lock(recorder->mutex_);
    events = recorder->events_;
  }
  // The remainder maps the second cycle onto the same list: event 3 is compared with entry 0,
  // "target_discovery".
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(events[a][i], on_a[i % 3]) << i;
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(events[b][i], on_b[i % 5]) << i;
  EXPECT_EQ(events.size(), 2u);
  // The two first adapters are never announced at start.
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_FALSE(recorder->late_);

  // Each reader's tag comes back with the same UID: it is the same tag,
  // with its memory. UIDs are NXP's, the ATR names the storage card.
  std::lock_guard lock(recorder->mutex_);
  std::set<Bytes> uids(recorder->uids_.begin(), recorder->uids_.end());
  EXPECT_EQ(uids.size(), 2u);
  for (const Bytes& uid : uids) {
    ASSERT_EQ(uid.size(), 7u);
    EXPECT_EQ(uid[0], 0x04);
  }
  ASSERT_FALSE(recorder->atrs_.empty());
  EXPECT_EQ(recorder->atrs_[0].size(), 20u);
}

TEST(MockDriverTest, AdaptersAndTargetsFollowTheCycle) {
  MockDriver driver(milliseconds(40));
  std::mutex mutex;
  std::vector<std::pair<EventType, size_t>> adapter_counts;
  std::vector<bool> a_has_target;
  std::thread runner([&] {
    // The callback calls back into the driver, with GetAdapters and later Stop, so the driver must
    // not hold a lock that these need while it delivers.
    ASSERT_TRUE(driver.Start([&](EventPtr event) {
      auto adapters = driver.GetAdapters();
      std::lock_guard lock(mutex);
      adapter_counts.emplace_back(event->Name(), adapters.size());
      a_has_target.push_back(adapters[0]->GetTarget() != nullptr);
      // The sixth event closes one cycle; stopping there lets Start return and the thread be
      // joined.
      if (adapter_counts.size() == 6) driver.Stop();
    }));
  });
  runner.join();
  ASSERT_EQ(adapter_counts.size(), 6u);
  EXPECT_EQ(adapter_counts[0].second, 2u);
  // B's adapter is gone while its release is delivered and back in the list for the event after
  // it.
  EXPECT_EQ(adapter_counts[4].second, 1u);
  EXPECT_EQ(adapter_counts[5].second, 2u);
  // A still has its tag during the first two events and has lost it from the third one on.
  EXPECT_EQ(a_has_target,
            (std::vector<bool>{true, true, false, false, false, false}));

  auto adapter = driver.GetAdapters()[0];
  EXPECT_EQ(adapter->Name(), kMockReaderA);
  EXPECT_EQ(adapter->Driver(), "MockDriver");
  // No tag in the field: nothing to connect to.
  auto connect = adapter->Initialize(TransmitMode::kTargetMode);
  ASSERT_FALSE(connect);
  EXPECT_EQ(connect.error().message(),
            "Target UID mismatch. please, discover target first");
  EXPECT_FALSE(adapter->Initialize(static_cast<TransmitMode>(7)));
  // A target the driver does not simulate connects, but answers nothing.
  adapter->SetTarget(std::make_shared<Target>(Bytes{1, 2}, adapter));
  EXPECT_TRUE(adapter->Initialize(TransmitMode::kTargetMode));
  auto answer = adapter->Transmit(Bytes{0x30, 0x00});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "Not supported");
}

TEST(MockDriverTest, StopBeforeStartIsKeptForIt) {
  // With a step of one hour, the test can finish only if the stored Stop is honoured at once.
  MockDriver driver(std::chrono::hours(1));
  driver.Stop();
  int events = 0;
  EXPECT_TRUE(driver.Start([&](EventPtr) { ++events; }));
  EXPECT_EQ(events, 0);
  // Used up: the next run delivers its first events as usual, the two tags
  // entering their readers.
  std::thread stopper;
  EXPECT_TRUE(driver.Start([&](EventPtr) {
    // Stop comes from a second thread and may arrive between the first two events; both are
    // expected all the same.
    if (++events == 1) stopper = std::thread([&] { driver.Stop(); });
  }));
  stopper.join();
  EXPECT_EQ(events, 2);
}

TEST(MockDriverTest, CryptoRandomBytesDiffer) {
  EXPECT_EQ(CryptoRandomBytes(20).size(), 20u);
  // Two independent 16-byte values agree by chance once in 2^128 tries, so a match would mean that
  // the bytes are not random.
  EXPECT_NE(CryptoRandomBytes(16), CryptoRandomBytes(16));
}

}  // namespace
}  // namespace ostrel::nfc
