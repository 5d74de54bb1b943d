// The manager over the PC/SC driver and the scripted service: cards laid on
// one reader and taken away as fast as the test can, while another reader
// runs a job on each of its cards.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

#include "nfc/core/adapter.h"
#include "nfc/core/manager.h"
#include "nfc/core/tag.h"
#include "nfc/core/target.h"
#include "nfc/pcsc/pcsc_driver.h"
#include "tests/nfc/pcsc_fake_api.h"

namespace ostrel::nfc {
namespace {

using std::chrono::milliseconds;
using testing::FakePcscApi;

constexpr char kFast[] = "ACS ACR122U PICC Interface 00 00";
constexpr char kBusy[] = "ACS ACR1252 1S CL Reader PICC 00 00";

Bytes Hex(std::string_view text) { return ParseHex(text).value(); }

const Bytes kAtr =
    Hex("3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 03 00 00 00 00 68");

size_t ThreadCount() {
  size_t count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
  }
  return count;
}

// Connects to each new card and reads it, as product discovery does.
class ReadingDiscoverer : public TechDiscoverer {
 public:
  std::string Name() const override { return "Reading"; }
  Status TechDiscover(const std::shared_ptr<NfcTarget>& target,
                      TagTechs&) override {
    if (auto connected = target->Connect(); !connected) return connected;
    (void)target->Transmit(Hex("60"));
    (void)target->Transmit(Hex("30 00"));
    target->Disconnect();
    return Ok();
  }
};

// What each reader's handlers saw, in order.
class EventLog {
 public:
  struct Entry {
    EventType type;
    const NfcTarget* target;
  };

  void Add(const Event& event) {
    std::shared_ptr<NfcTarget> target = event.GetTarget();
    if (auto tag = event.GetTag()) target = tag->GetTarget();
    std::string reader;
    if (target && target->GetAdapter()) reader = target->GetAdapter()->Name();
    std::lock_guard lock(mutex_);
    entries_[reader].push_back({event.Name(), target.get()});
  }

  std::vector<Entry> Of(const std::string& reader) {
    std::lock_guard lock(mutex_);
    return entries_[reader];
  }

  size_t Count(const std::string& reader, EventType type) {
    auto entries = Of(reader);
    return std::count_if(entries.begin(), entries.end(),
                         [&](const Entry& e) { return e.type == type; });
  }

  // Waits until every discovery on `reader` has its release and nothing has
  // come for a while, so that no event is still queued.
  bool WaitSettled(const std::string& reader) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    size_t last = SIZE_MAX;
    for (;;) {
      const size_t now = Of(reader).size();
      if (now == last && Count(reader, EventType::kTargetDiscovery) ==
                             Count(reader, EventType::kTargetRelease)) {
        return true;
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      last = now;
      std::this_thread::sleep_for(milliseconds(50));
    }
  }

  bool WaitCount(const std::string& reader, EventType type, size_t count,
                 milliseconds timeout = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Count(reader, type) < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<Entry>> entries_;
};

// On one reader, each target discovery is followed by its tag discovery and
// then by the release of that same target, before anything else happens.
void ExpectPaired(const std::vector<EventLog::Entry>& entries) {
  const NfcTarget* open = nullptr;
  bool tagged = false;
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    SCOPED_TRACE(::testing::Message() << "event " << i);
    switch (entry.type) {
      case EventType::kTargetDiscovery:
        ASSERT_EQ(open, nullptr) << "discovery before the last release";
        ASSERT_NE(entry.target, nullptr);
        open = entry.target;
        tagged = false;
        break;
      case EventType::kTagDiscovery:
        ASSERT_EQ(entry.target, open);
        ASSERT_FALSE(tagged);
        tagged = true;
        break;
      case EventType::kTargetRelease:
        ASSERT_NE(open, nullptr) << "release before its discovery";
        ASSERT_EQ(entry.target, open);
        ASSERT_TRUE(tagged) << "release before the tag discovery";
        open = nullptr;
        break;
      default:
        FAIL() << "unexpected event " << ToString(entry.type);
    }
  }
  EXPECT_EQ(open, nullptr);
}

TEST(PcscManagerTest, FastCardsOnOneReaderWhileAnotherWorks) {
  auto api = std::make_shared<FakePcscApi>();
  api->AddReader(kFast);
  api->AddReader(kBusy);
  const size_t threads_before = ThreadCount();

  ManagerOptions options{milliseconds(0), milliseconds(100)};
  options.event_threads = 3;
  auto manager = NewManager({NewAcsPcscDriver(api)},
                            {std::make_shared<ReadingDiscoverer>()}, options);
  EventLog log;
  std::atomic<int> jobs{0};
  // The job on the busy reader's cards, logged once it has run.
  manager->On(EventType::kTagDiscovery, [&](Context& c) {
    auto target = c.event()->GetTag()->GetTarget();
    if (target->GetAdapter()->Name() != kBusy) return;
    if (!target->Connect()) return;
    for (int i = 0; i < 4; ++i) (void)target->Transmit(Hex("30 04"));
    target->Disconnect();
    ++jobs;
  });
  for (auto type : {EventType::kTargetDiscovery, EventType::kTagDiscovery,
                    EventType::kTargetRelease}) {
    manager->On(type, [&log](Context& c) { log.Add(*c.event()); });
  }
  ASSERT_TRUE(manager->Start());
  ASSERT_TRUE(api->WaitIdle());

  std::atomic<bool> done{false};
  // Cards come and go with no pause; every tenth is taken away the moment
  // its discovery has come, while the discoverer still reads it.
  std::thread fast([&] {
    for (int i = 0; !done.load() || i < 200; ++i) {
      const bool wait = i % 10 == 0;
      // The last removal has been seen, so this card is seen arriving.
      if (wait) api->WaitIdle();
      const size_t seen = log.Count(kFast, EventType::kTargetDiscovery);
      api->InsertCard(kFast,
                      {Bytes{0x04, static_cast<uint8_t>(i), 0x01}, kAtr});
      if (wait) {
        EXPECT_TRUE(log.WaitCount(kFast, EventType::kTargetDiscovery, seen + 1,
                                  milliseconds(1000)));
      }
      api->RemoveCard(kFast);
    }
  });
  size_t most_threads = 0;
  for (int i = 0; i < 10; ++i) {
    api->InsertCard(kBusy, {Bytes{0x04, 0xBB, static_cast<uint8_t>(i)}, kAtr});
    ASSERT_TRUE(log.WaitCount(kBusy, EventType::kTagDiscovery, i + 1));
    api->RemoveCard(kBusy);
    ASSERT_TRUE(log.WaitCount(kBusy, EventType::kTargetRelease, i + 1));
    most_threads = std::max(most_threads, ThreadCount());
  }
  done = true;
  fast.join();
  ASSERT_TRUE(api->WaitIdle());
  // Stop skips what is still queued: let the last release be handled.
  ASSERT_TRUE(log.WaitSettled(kFast));
  manager->Stop();

  // Event threads, the driver task and the card-laying thread.
  EXPECT_LE(most_threads, threads_before + options.event_threads + 2);
  EXPECT_EQ(ThreadCount(), threads_before);
  EXPECT_EQ(api->open_contexts(), 0u);
  EXPECT_EQ(api->open_cards(), 0u);
  EXPECT_EQ(jobs.load(), 10);
  EXPECT_GT(log.Count(kFast, EventType::kTargetDiscovery), 0u);
  ExpectPaired(log.Of(kFast));
  ExpectPaired(log.Of(kBusy));
  EXPECT_TRUE(log.Of("").empty()) << "events without a target";
}

thread_local bool in_start_handler = false;

// The start event may come before the driver's first look at the readers
// (a busy machine, a slow service): the readers there from the start are
// still known to the start handler, and not announced a second time.
TEST(PcscManagerTest, ReadersPresentAtStartAreKnownWhicheverComesFirst) {
  auto api = std::make_shared<FakePcscApi>();
  api->AddReader(kFast);
  std::mutex mutex;
  std::condition_variable cv;
  bool started = false;
  std::atomic<bool> first{true};
  // Holds the watch's first context until the start handler has run.
  api->OnEstablish([&] {
    if (in_start_handler || !first.exchange(false)) return;
    std::unique_lock lock(mutex);
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return started; });
  });

  auto manager = NewManager({NewAcsPcscDriver(api)}, {},
                            ManagerOptions{milliseconds(0), milliseconds(100)});
  std::vector<std::string> at_start;
  std::atomic<int> discoveries{0};
  manager->On(EventType::kManagerStart, [&](Context&) {
    in_start_handler = true;
    auto adapters = manager->GetAdapters();
    in_start_handler = false;
    std::lock_guard lock(mutex);
    for (const auto& adapter : adapters) at_start.push_back(adapter->Name());
    started = true;
    cv.notify_all();
  });
  manager->On(EventType::kAdapterDiscovery,
              [&](Context&) { discoveries.fetch_add(1); });
  ASSERT_TRUE(manager->Start());
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(
        cv.wait_for(lock, std::chrono::seconds(5), [&] { return started; }));
    EXPECT_EQ(at_start, std::vector<std::string>{kFast});
  }
  ASSERT_TRUE(api->WaitIdle());
  // A reader attached after that read is announced.
  api->AddReader(kBusy);
  ASSERT_TRUE(api->WaitIdle());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (discoveries.load() == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  std::this_thread::sleep_for(milliseconds(50));  // nothing more comes
  manager->Stop();
  EXPECT_EQ(discoveries.load(), 1);
  EXPECT_EQ(api->open_contexts(), 0u);
}

}  // namespace
}  // namespace ostrel::nfc
