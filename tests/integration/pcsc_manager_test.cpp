// The manager over the ACS driver, a real pcscd and emulated tags: a tag laid
// on one reader and taken away again many times without a pause, while
// another reader runs a job on each of its tags.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

#include "nfc/core/adapter.h"
#include "nfc/core/manager.h"
#include "nfc/core/tag.h"
#include "nfc/core/target.h"
#include "nfc/pcsc/pcsc_driver.h"
#include "nfc/tags/ndef_discoverer.h"
#include "nfc/tags/product_discoverer.h"
#include "tests/support/harness/harness.h"

namespace ostrel::nfc {
namespace {

using test::Emulator;
using test::VirtualReader;
using namespace std::chrono_literals;

size_t CountEntries(const char* directory) {
  size_t count = 0;
  if (DIR* dir = opendir(directory)) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
  }
  return count;
}

// Threads of this process, and its open files: every PC/SC context the
// client library holds is a connection to pcscd.
size_t Threads() { return CountEntries("/proc/self/task"); }
size_t OpenFiles() { return CountEntries("/proc/self/fd"); }

template <typename Predicate>
bool WaitFor(Predicate predicate, std::chrono::milliseconds timeout = 10s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// What the handlers saw on each reader, in order.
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

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<Entry>> entries_;
};

// Each target discovery is followed by its tag discovery and then by the
// release of that same target, before the next discovery.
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

TEST(PcscManagerIntegrationTest, QuickTapsOnOneReaderWhileAnotherWorks) {
  constexpr int kTaps = 24;
  constexpr int kJobs = 5;
  const std::string quick = test::kAcr122uName;
  const std::string busy = test::kAcr1252uName;
  ASSERT_TRUE(test::WaitForCard(quick, false));
  ASSERT_TRUE(test::WaitForCard(busy, false));
  auto quick_tag = Emulator::Launch({.reader = VirtualReader::kAcr122u,
                                     .uid = "04A1B2C3D4E5F6",
                                     .absent = true});
  ASSERT_TRUE(quick_tag) << quick_tag.error().message();
  auto busy_tag = Emulator::Launch({.reader = VirtualReader::kAcr1252u,
                                    .uid = "04112233445566",
                                    .absent = true});
  ASSERT_TRUE(busy_tag) << busy_tag.error().message();
  // The client library's own files are open from here on.
  ASSERT_TRUE(NewAcsPcscDriver()->ScanAdapters());
  const size_t threads_before = Threads();
  const size_t files_before = OpenFiles();

  ManagerOptions options{.start_delay = 0ms};
  auto driver = NewAcsPcscDriver();
  auto manager = NewManager(
      {driver}, {NewProductDiscoverer(), std::make_shared<NdefDiscoverer>()},
      options);
  EventLog log;
  std::atomic<int> jobs{0};
  // The job on the busy reader: read the tag's first pages, logged once run.
  manager->On(EventType::kTagDiscovery, [&](Context& c) {
    auto target = c.event()->GetTag()->GetTarget();
    if (target->GetAdapter()->Name() != busy) return;
    ASSERT_TRUE(target->Connect());
    for (uint8_t page = 0; page < 16; page += 4) {
      EXPECT_TRUE(target->Transmit(Bytes{0x30, page}));
    }
    target->Disconnect();
    ++jobs;
  });
  for (auto type : {EventType::kTargetDiscovery, EventType::kTagDiscovery,
                    EventType::kTargetRelease}) {
    manager->On(type, [&log](Context& c) { log.Add(*c.event()); });
  }
  ASSERT_TRUE(manager->Start());
  ASSERT_TRUE(WaitFor([&] {
    return driver->Watching() && manager->GetAdapters().size() >= 3;
  }));

  // Every other tap is taken away the moment its discovery has come, while
  // the discoverers still talk to it; the others leave at once, mostly before
  // pcscd has seen them or before the driver has read them.
  std::thread taps([&] {
    for (int i = 0; i < kTaps; ++i) {
      const size_t seen = log.Count(quick, EventType::kTargetDiscovery);
      EXPECT_TRUE((*quick_tag)->Present());
      if (i % 2 == 0) {
        WaitFor(
            [&] {
              return log.Count(quick, EventType::kTargetDiscovery) > seen;
            },
            1s);
      }
      EXPECT_TRUE((*quick_tag)->Remove());
    }
  });
  size_t most_threads = 0;
  for (int i = 1; i <= kJobs; ++i) {
    ASSERT_TRUE((*busy_tag)->Present());
    ASSERT_TRUE(WaitFor([&] { return jobs.load() == i; })) << "job " << i;
    ASSERT_TRUE((*busy_tag)->Remove());
    ASSERT_TRUE(WaitFor([&] {
      return log.Count(busy, EventType::kTargetRelease) ==
             static_cast<size_t>(i);
    })) << "release "
        << i;
    most_threads = std::max(most_threads, Threads());
  }
  taps.join();
  ASSERT_TRUE(test::WaitForCard(quick, false));
  // Stop skips what is still queued: let the last release of the quick
  // reader come through, and nothing more for a while.
  size_t last = SIZE_MAX;
  EXPECT_TRUE(WaitFor([&] {
    const size_t now = log.Of(quick).size();
    const bool settled =
        now == last && log.Count(quick, EventType::kTargetRelease) ==
                           log.Count(quick, EventType::kTargetDiscovery);
    last = now;
    if (!settled) std::this_thread::sleep_for(200ms);
    return settled;
  }));
  manager->Stop();
  manager.reset();

  const size_t quick_discoveries =
      log.Count(quick, EventType::kTargetDiscovery);
  RecordProperty("quick_discoveries", static_cast<int>(quick_discoveries));
  EXPECT_GT(quick_discoveries, 0u);
  ExpectPaired(log.Of(quick));
  ExpectPaired(log.Of(busy));
  EXPECT_EQ(log.Count(busy, EventType::kTargetDiscovery),
            static_cast<size_t>(kJobs));
  EXPECT_TRUE(log.Of("").empty()) << "releases without a target";
  // The event threads, the driver task and the tapping thread at most.
  EXPECT_LE(most_threads, threads_before + options.event_threads + 2);
  EXPECT_EQ(Threads(), threads_before);
  EXPECT_EQ(OpenFiles(), files_before) << "a PC/SC context was not released";
}

}  // namespace
}  // namespace ostrel::nfc
