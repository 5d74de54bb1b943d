// Jobs posted to the job service run on tags laid on emulated readers, through
// a real pcscd and the real manager with the service's handlers registered.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/ws_conn.h"
#include "nfc/core/adapter.h"
#include "nfc/core/context.h"
#include "nfc/core/manager.h"
#include "nfc/default_manager.h"
#include "nfc/pcsc/pcsc_driver.h"
#include "service/models/job.h"
#include "service/repositories/adapter_repository.h"
#include "service/repositories/event_repository.h"
#include "service/repositories/job_repository.h"
#include "service/repositories/job_run_repository.h"
#include "service/repositories/tag_repository.h"
#include "service/services/job_service.h"
#include "service/services/nfc_service.h"
#include "service/services/ws_service.h"
#include "tests/support/harness/harness.h"

namespace ostrel::service {
namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using test::Emulator;
using test::EmulatorOptions;
using test::SaveImage;
using test::VirtualReader;
using namespace std::chrono_literals;

// The console: every published event with the time it was written.
class Console : public WsConn {
 public:
  struct Message {
    Clock::time_point at;
    Json event;
  };

  Status WriteText(std::string_view text) override {
    Json event = Json::parse(text);
    // On the publisher's thread, as the event goes out.
    if (std::function<void(const Json&)> hook = OnWrite()) hook(event);
    std::lock_guard lock(mutex_);
    messages_.push_back({Clock::now(), std::move(event)});
    cv_.notify_all();
    return Ok();
  }
  // Runs `hook` with every event as it is written, until it is reset.
  void SetOnWrite(std::function<void(const Json&)> hook) {
    std::lock_guard lock(mutex_);
    on_write_ = std::move(hook);
  }
  Result<std::string> ReadMessage() override { return Fail("not read"); }
  void Close() override {}

  // Waits for the first event named `name` from the `from`-th message on.
  std::optional<Message> WaitFor(const std::string& name, size_t from = 0,
                                 std::chrono::milliseconds timeout = 30s) {
    std::unique_lock lock(mutex_);
    std::optional<Message> found;
    cv_.wait_for(lock, timeout, [&] {
      for (size_t i = from; i < messages_.size(); ++i) {
        if (messages_[i].event["name"] == name) {
          found = messages_[i];
          return true;
        }
      }
      return false;
    });
    return found;
  }

  size_t size() const {
    std::lock_guard lock(mutex_);
    return messages_.size();
  }
  // Event names from the `from`-th message on.
  std::vector<std::string> Names(size_t from) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (size_t i = from; i < messages_.size(); ++i) {
      names.push_back(messages_[i].event["name"]);
    }
    return names;
  }

 private:
  std::function<void(const Json&)> OnWrite() {
    std::lock_guard lock(mutex_);
    return on_write_;
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Message> messages_;
  std::function<void(const Json&)> on_write_;
};

// The service's part of the plugin: its stores and services, its handlers
// registered with the manager.
class ServicePlugin : public nfc::NfcPlugin {
 public:
  ServicePlugin()
      : adapters(NewAdapterRepository()),
        tags(NewTagRepository()),
        events(NewEventRepository()),
        jobs(NewJobRepository()),
        runs(NewJobRunRepository()),
        ws(NewWsService()),
        js(NewJobService(events, jobs, adapters, ws)),
        nfc(NewNfcService(adapters, tags, events, jobs, runs, js, ws, *this)),
        console(std::make_shared<Console>()) {
    ws->NewConn(console);
  }

  std::string Name() const override { return "Pavix"; }
  nlohmann::json Settings() const override { return Json::object(); }
  void Register(nfc::NfcManager& manager) override {
    using nfc::EventType;
    manager.On(EventType::kManagerStart,
               [this](nfc::Context& c) { nfc->Start(*c.manager()); });
    manager.On(EventType::kTagDiscovery,
               [this](nfc::Context& c) { nfc->TagDiscovery(c); });
    manager.On(EventType::kTargetRelease,
               [this](nfc::Context& c) { nfc->TargetRelease(c); });
    manager.On(EventType::kAdapterDiscovery,
               [this](nfc::Context& c) { nfc->AdapterDiscovery(c); });
    manager.On(EventType::kAdapterRelease,
               [this](nfc::Context& c) { nfc->AdapterRelease(c); });
  }

  std::shared_ptr<AdapterRepository> adapters;
  std::shared_ptr<TagRepository> tags;
  std::shared_ptr<EventRepository> events;
  std::shared_ptr<JobRepository> jobs;
  std::shared_ptr<JobRunRepository> runs;
  std::shared_ptr<WsService> ws;
  std::shared_ptr<JobService> js;
  std::shared_ptr<NfcServiceImpl> nfc;
  std::shared_ptr<Console> console;
};

std::string TempPath(const std::string& name) {
  return "/tmp/ostrel-service-job-test-" + std::to_string(getpid()) + "-" +
         name;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Launches the emulator with its tag out of the field, on an empty reader.
// With `apdu_log`, the emulator logs every APDU to that file.
Result<std::unique_ptr<Emulator>> LaunchAbsent(
    EmulatorOptions options, const std::string& apdu_log = "") {
  if (auto absent = test::WaitForCard(test::Info(options.reader).name, false);
      !absent) {
    return Fail(absent.error());
  }
  options.absent = true;
  if (apdu_log.empty()) return Emulator::Launch(std::move(options));
  // The emulator logs to its standard error, which it inherits from us.
  options.extra_args.push_back("--verbose");
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int log = open(apdu_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(log, STDERR_FILENO);
  close(log);
  auto emulator = Emulator::Launch(std::move(options));
  dup2(saved, STDERR_FILENO);
  close(saved);
  return emulator;
}

// The number of APDUs in an emulator's log.
int CountApdus(const std::string& log) {
  int count = 0;
  for (size_t at = log.find("emulator: > "); at != std::string::npos;
       at = log.find("emulator: > ", at + 1)) {
    ++count;
  }
  return count;
}

// The lines of an emulator's --log that record an APDU sent to it ("> "),
// without the marker.
std::vector<std::string> ApdusOf(const std::string& log) {
  std::vector<std::string> apdus;
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    if (log.compare(at, 2, "> ") == 0) {
      apdus.push_back(log.substr(at + 2, end - at - 2));
    }
    at = end + 1;
  }
  return apdus;
}

NewJob JobOf(const std::vector<std::string>& steps, int64_t repeat = 1) {
  Json step_list = Json::array();
  for (const auto& step : steps) step_list.push_back(Json::parse(step));
  auto job = NewJob::FromJson({{"job_name", "integration"},
                               {"repeat", repeat},
                               {"expire_after", 60},
                               {"steps", step_list}});
  EXPECT_TRUE(job) << job.error().message();
  return *job;
}

class ServiceJobTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    plugin_ = std::make_shared<ServicePlugin>();
    manager_ = nfc::Default({});
    ASSERT_NE(manager_, nullptr);
    ASSERT_TRUE(manager_->Register("Pavix", plugin_));
    manager_->Start();
  }

  static void TearDownTestSuite() {
    manager_->Stop();
    manager_.reset();
    plugin_.reset();
  }

  // The stored adapter of a virtual reader, once the service has it.
  Adapter AdapterOf(VirtualReader reader) {
    const std::string name = test::Info(reader).name;
    const auto deadline = Clock::now() + 10s;
    for (;;) {
      if (auto adapter = plugin_->adapters->GetByName(name)) return *adapter;
      if (Clock::now() > deadline) {
        ADD_FAILURE() << "no adapter " << name;
        return {};
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  // The manager's adapter of a virtual reader.
  static std::shared_ptr<nfc::NfcAdapter> NfcAdapterOf(VirtualReader reader) {
    for (const auto& adapter : manager_->GetAdapters()) {
      if (adapter->Name() == test::Info(reader).name) return adapter;
    }
    return nullptr;
  }

  std::string Post(const Adapter& adapter, const NewJob& job) {
    auto posted = plugin_->js->CreateJob(job, adapter.adapter_id);
    EXPECT_TRUE(posted) << posted.error().Error();
    return posted ? posted->job_id : "";
  }

  // Names of the events from `from` on, without the job events.
  std::vector<std::string> TagAndRunEvents(size_t from) {
    std::vector<std::string> names;
    for (const auto& name : plugin_->console->Names(from)) {
      if (name.rfind("job_", 0) != 0) names.push_back(name);
    }
    return names;
  }

  static std::shared_ptr<ServicePlugin> plugin_;
  static std::unique_ptr<nfc::NfcManager> manager_;
};

std::shared_ptr<ServicePlugin> ServiceJobTest::plugin_;
std::unique_ptr<nfc::NfcManager> ServiceJobTest::manager_;

TEST_F(ServiceJobTest, WriteAUrlThenReadItBack) {
  const std::string apdu_log = TempPath("apdus.log");
  auto emulator = LaunchAbsent(
      {.reader = VirtualReader::kAcr122u, .tag = "ntag213", .latency_ms = 8},
      apdu_log);
  ASSERT_TRUE(emulator) << emulator.error().message();
  const Adapter adapter = AdapterOf(VirtualReader::kAcr122u);
  const std::string job_id = Post(
      adapter,
      JobOf(
          {R"({"command":"write_ndef","params":{"message":[{"type":"url","data":{"url":"https://example.com/ostrel"}}]}})",
           R"({"command":"read_ndef","params":{}})"}));
  const std::string next =
      Post(adapter, JobOf({R"({"command":"get_tags","params":{}})"}));

  const size_t from = plugin_->console->size();
  const size_t log_before = ReadFile(apdu_log).size();
  const auto presented = Clock::now();
  ASSERT_TRUE((*emulator)->Present());
  auto success = plugin_->console->WaitFor("run_success", from);
  ASSERT_TRUE(success.has_value())
      << testing::PrintToString(plugin_->console->Names(from));
  const std::string log = ReadFile(apdu_log).substr(log_before);
  const auto elapsed = success->at - presented;
  const int apdus = CountApdus(log);
  // Figures, not a check. The tag's discovery (pcscd noticing the card,
  // the driver's scan, product and NDEF discovery) comes before the
  // service's part: from "tag_discovery" to "run_success".
  auto discovered = plugin_->console->WaitFor("tag_discovery", from);
  ASSERT_TRUE(discovered.has_value());
  auto ms = [](Clock::duration d) {
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  };
  std::printf(
      "present to run_success: %lld ms, %d APDUs (%lld ms beyond 8 ms per "
      "APDU); present to tag_discovery %lld ms, tag_discovery to "
      "run_success %lld ms\n",
      ms(elapsed), apdus, ms(elapsed) - apdus * 8,
      ms(discovered->at - presented), ms(success->at - discovered->at));

  const Json& run = success->event["data"];
  EXPECT_EQ(run["status"], "success");
  ASSERT_EQ(run["results"].size(), 2u);
  EXPECT_EQ(run["results"][0]["status"], "success");
  EXPECT_EQ(run["results"][0]["message"], "S_COMMAND_WRITE_NDEF_SUCCESS");
  EXPECT_EQ(run["results"][1]["message"], "S_COMMAND_READ_NDEF_SUCCESS");
  EXPECT_EQ(
      run["results"][1]["output"]["ndef"]["message"][0],
      Json::parse(
          R"({"type":"url","data":{"url":"https://example.com/ostrel"}})"));
  EXPECT_EQ(run["tag"]["product"], "NTAG213");
  EXPECT_THAT(
      TagAndRunEvents(from),
      ::testing::ElementsAre("tag_discovery", "run_started", "run_success"));

  auto image = SaveImage(**emulator);
  ASSERT_TRUE(image) << image.error().message();
  EXPECT_EQ((*image)[16], 0x03);  // the NDEF TLV
  const std::string memory(image->begin(), image->end());
  EXPECT_NE(memory.find("example.com/ostrel"), std::string::npos);

  // Repeat 1: the job is finished and the next one is active.
  EXPECT_FALSE(plugin_->jobs->GetByJobID(job_id));
  auto active = plugin_->js->GetActiveJob(adapter.adapter_id);
  ASSERT_TRUE(active);
  EXPECT_EQ(active->job_id, next);

  const size_t before_release = plugin_->console->size();
  ASSERT_TRUE((*emulator)->Remove());
  EXPECT_TRUE(plugin_->console->WaitFor("tag_release", before_release));
  ASSERT_TRUE(plugin_->js->DeleteAdapterJobs(adapter.adapter_id));
  std::remove(apdu_log.c_str());
}

constexpr char kFortyCharacterUrlJob[] =
    R"({"command":"write_ndef","params":{"message":[{"type":"url","data":{"url":"https://example.com/abcdefghijklmnopqrst"}}]}})";

// One visit of a write job: discovery and the run share one connection, as
// few commands as that allows, and the end event goes out once the tag is
// back with the reader (on the ACR1252U its transparent session ended), so
// "done" means it may be lifted. Nothing in a write needs the tag reset.
TEST_F(ServiceJobTest, WriteVisitReleasesTheTagBeforeItsEndEvent) {
  const Bytes end_session = {0xFF, 0xC2, 0x00, 0x00, 0x02, 0x82, 0x00};
  struct Case {
    VirtualReader reader;
    size_t most_apdus;
    bool session;
  } cases[] = {{VirtualReader::kAcr122u, 16, false},
               {VirtualReader::kAcr1252u, 19, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(test::Info(c.reader).name);
    const std::string log_path = TempPath("visit.log");
    std::remove(log_path.c_str());
    auto emulator = LaunchAbsent({.reader = c.reader,
                                  .tag = "ntag215",
                                  .latency_ms = 8,
                                  .extra_args = {"--log", log_path}});
    ASSERT_TRUE(emulator) << emulator.error().message();
    const Adapter adapter = AdapterOf(c.reader);
    const auto reader = NfcAdapterOf(c.reader);
    ASSERT_NE(reader, nullptr);
    Post(adapter, JobOf({kFortyCharacterUrlJob}, 0));

    // What held when the end event went out.
    std::mutex mutex;
    std::string log_at_end;
    bool open_at_end = true;
    plugin_->console->SetOnWrite([&](const Json& event) {
      if (event["name"] != "run_success" && event["name"] != "run_error") {
        return;
      }
      auto data = nfc::GetPcscDriverData(*reader);
      std::lock_guard lock(mutex);
      log_at_end = ReadFile(log_path);
      open_at_end = data == nullptr || data->connection.has_value();
    });
    const size_t from = plugin_->console->size();
    ASSERT_TRUE((*emulator)->Present());
    auto success = plugin_->console->WaitFor("run_success", from);
    plugin_->console->SetOnWrite(nullptr);
    ASSERT_TRUE(success.has_value())
        << testing::PrintToString(plugin_->console->Names(from));

    std::lock_guard lock(mutex);
    EXPECT_FALSE(open_at_end);
    const auto apdus = ApdusOf(log_at_end);
    ASSERT_FALSE(apdus.empty());
    EXPECT_LE(apdus.size(), c.most_apdus) << log_at_end;
    if (c.session) {
      EXPECT_EQ(apdus.back(), HexSpaced(end_session));
    }
    EXPECT_EQ(log_at_end.find("= reset"), std::string::npos) << log_at_end;

    const size_t before_release = plugin_->console->size();
    ASSERT_TRUE((*emulator)->Remove());
    EXPECT_TRUE(plugin_->console->WaitFor("tag_release", before_release));
    // Nothing was sent to the tag after the end event.
    EXPECT_EQ(ApdusOf(ReadFile(log_path)), apdus);
    ASSERT_TRUE(plugin_->js->DeleteAdapterJobs(adapter.adapter_id));
    std::remove(log_path.c_str());
  }
}

// A tag taken away in the middle of its run: nothing more is sent to it,
// no reset either. pcscd would otherwise mark the reader empty behind its
// own poll's back, and that poll, seeing a card again when the tag comes
// back at once, would never report it. Laid straight back on the same
// reader, it is served.
TEST_F(ServiceJobTest, TagTakenAwayMidRunIsNotResetAndIsServedAgain) {
  const size_t pcscd_from = test::PcscdLog().size();
  auto emulator = LaunchAbsent(
      {.reader = VirtualReader::kAcr1252u, .tag = "ntag215", .latency_ms = 8});
  ASSERT_TRUE(emulator) << emulator.error().message();
  const Adapter adapter = AdapterOf(VirtualReader::kAcr1252u);
  Post(adapter, JobOf({kFortyCharacterUrlJob}, 0));

  for (int visit = 0; visit < 3; ++visit) {
    SCOPED_TRACE(visit);
    const size_t from = plugin_->console->size();
    // Gone in the middle of the write, some WRITEs in (its discovery takes
    // six or seven APDUs), long before pcscd has seen the card.
    ASSERT_TRUE((*emulator)->Present());
    ASSERT_TRUE((*emulator)->Command("remove-after 9"));
    auto failed = plugin_->console->WaitFor("run_error", from);
    ASSERT_TRUE(failed.has_value())
        << testing::PrintToString(plugin_->console->Names(from));
    // Straight back on the reader.
    const size_t again = plugin_->console->size();
    ASSERT_TRUE((*emulator)->Present());
    auto success = plugin_->console->WaitFor("run_success", again, 10s);
    ASSERT_TRUE(success.has_value())
        << testing::PrintToString(plugin_->console->Names(again));
    const size_t before_release = plugin_->console->size();
    ASSERT_TRUE((*emulator)->Remove());
    ASSERT_TRUE(plugin_->console->WaitFor("tag_release", before_release));
  }
  ASSERT_TRUE(plugin_->js->DeleteAdapterJobs(adapter.adapter_id));

  const std::string pcscd = test::PcscdLog().substr(pcscd_from);
  // pcscd's debug log is on: it records every disconnection.
  ASSERT_NE(pcscd.find("dwDisposition"), std::string::npos)
      << "pcscd runs without its debug log";
  EXPECT_EQ(pcscd.find("Error resetting card"), std::string::npos);
}

// A raw WRITE between two NDEF writes of one run is kept: the second write
// reads what it keeps of a page it covers partly from what the tag holds
// now, not from what the first write saw.
TEST_F(ServiceJobTest, NdefWriteKeepsTheBytesOfAnEarlierRawWrite) {
  auto emulator =
      LaunchAbsent({.reader = VirtualReader::kAcr1252u, .tag = "ntag213"});
  ASSERT_TRUE(emulator) << emulator.error().message();
  const Adapter adapter = AdapterOf(VirtualReader::kAcr1252u);
  // From page 4: 03 14 D1 01 10 55 04 "example.com/aaa" FE ends in page 9;
  // A2 0A "XYZW" writes page 10; 03 16 D1 01 12 55 04 "example.com/aaaaa"
  // FE then ends with FE in byte 0 of page 10.
  Post(
      adapter,
      JobOf(
          {R"({"command":"write_ndef","params":{"message":[{"type":"url","data":{"url":"https://example.com/aaa"}}]}})",
           R"({"command":"transmit_tag","params":{"tx_bytes":"ogpYWVpX"}})",
           R"({"command":"write_ndef","params":{"message":[{"type":"url","data":{"url":"https://example.com/aaaaa"}}]}})"}));

  const size_t from = plugin_->console->size();
  ASSERT_TRUE((*emulator)->Present());
  auto success = plugin_->console->WaitFor("run_success", from);
  ASSERT_TRUE(success.has_value())
      << testing::PrintToString(plugin_->console->Names(from));
  auto image = SaveImage(**emulator);
  ASSERT_TRUE(image) << image.error().message();
  EXPECT_EQ(Bytes(image->begin() + 10 * 4, image->begin() + 11 * 4),
            (Bytes{0xFE, 'Y', 'Z', 'W'}));
  ASSERT_TRUE((*emulator)->Remove());
  ASSERT_TRUE(plugin_->js->DeleteAdapterJobs(adapter.adapter_id));
}

// The authenticated tag is reset before it is left to the reader: no later
// user finds it authenticated.
TEST_F(ServiceJobTest, SetPasswordThenAuthenticate) {
  const std::string log_path = TempPath("auth.log");
  std::remove(log_path.c_str());
  auto emulator = LaunchAbsent({.reader = VirtualReader::kAcr1252u,
                                .tag = "ntag213",
                                .extra_args = {"--log", log_path}});
  ASSERT_TRUE(emulator) << emulator.error().message();
  const Adapter adapter = AdapterOf(VirtualReader::kAcr1252u);
  Post(
      adapter,
      JobOf(
          {R"({"command":"set_password","params":{"password":"ESIzRA=="}})",
           R"({"command":"auth_password","params":{"password":"ESIzRA=="}})"}));

  const size_t from = plugin_->console->size();
  ASSERT_TRUE((*emulator)->Present());
  auto success = plugin_->console->WaitFor("run_success", from);
  ASSERT_TRUE(success.has_value())
      << testing::PrintToString(plugin_->console->Names(from));
  const Json& results = success->event["data"]["results"];
  EXPECT_EQ(results[0]["message"], "S_COMMAND_SET_PASSWORD_SUCCESS");
  EXPECT_EQ(results[1]["message"], "S_COMMAND_AUTH_PASSWORD_SUCCESS");
  EXPECT_NE(results[1]["output"]["ack"], "");
  const std::string log = ReadFile(log_path);
  std::remove(log_path.c_str());
  const size_t auth = log.find(HexSpaced(Bytes{0x95, 0x05, 0x1B, 0x11}));
  ASSERT_NE(auth, std::string::npos) << log;
  EXPECT_NE(log.find("= reset", auth), std::string::npos) << log;

  auto image = SaveImage(**emulator);
  ASSERT_TRUE(image) << image.error().message();
  // NTAG213: AUTH0 is byte 3 of page 29h, the password page 2Bh.
  EXPECT_EQ((*image)[0x29 * 4 + 3], 0x00);
  EXPECT_EQ(Bytes(image->begin() + 0x2B * 4, image->begin() + 0x2B * 4 + 4),
            (Bytes{0x11, 0x22, 0x33, 0x44}));
  ASSERT_TRUE((*emulator)->Remove());
  ASSERT_TRUE(plugin_->js->DeleteAdapterJobs(adapter.adapter_id));
}

TEST_F(ServiceJobTest, UltralightIsNotSupported) {
  auto emulator =
      LaunchAbsent({.reader = VirtualReader::kAcr122u, .tag = "ultralight"});
  ASSERT_TRUE(emulator) << emulator.error().message();
  const Adapter adapter = AdapterOf(VirtualReader::kAcr122u);
  const std::string job_id =
      Post(adapter, JobOf({R"({"command":"get_tags","params":{}})"}));

  const size_t from = plugin_->console->size();
  ASSERT_TRUE((*emulator)->Present());
  auto failed = plugin_->console->WaitFor("run_error", from);
  ASSERT_TRUE(failed.has_value())
      << testing::PrintToString(plugin_->console->Names(from));
  EXPECT_EQ(failed->event["data"]["results"][0]["message"],
            "S_TAG_NOT_SUPPORTED");
  auto job = plugin_->jobs->GetByJobID(job_id);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->error_runs, 1);
  ASSERT_TRUE((*emulator)->Remove());
  ASSERT_TRUE(plugin_->js->DeleteAdapterJobs(adapter.adapter_id));
}

TEST_F(ServiceJobTest, TagTakenAwayDuringAWriteStillReadsAsNdef) {
  auto emulator = LaunchAbsent(
      {.reader = VirtualReader::kAcr1252u, .tag = "ntag215", .latency_ms = 40});
  ASSERT_TRUE(emulator) << emulator.error().message();
  const Adapter adapter = AdapterOf(VirtualReader::kAcr1252u);
  // About 110 pages to write, 40 ms each at least.
  const std::string text(430, 'w');
  Post(
      adapter,
      JobOf(
          {R"({"command":"write_ndef","params":{"message":[{"type":"text","data":{"text":")" +
           text + R"(","lang":"en"}}]}})"}));

  const size_t from = plugin_->console->size();
  ASSERT_TRUE((*emulator)->Present());
  // Taken away once the length is 0 and the first pages of the message are
  // on the tag.
  const auto deadline = Clock::now() + 60s;
  for (;;) {
    auto image = SaveImage(**emulator);
    ASSERT_TRUE(image) << image.error().message();
    if ((*image)[17] == 0x00 && (*image)[40] == 'w') break;
    ASSERT_LT(Clock::now(), deadline);
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE((*emulator)->Remove());
  auto failed = plugin_->console->WaitFor("run_error", from);
  ASSERT_TRUE(failed.has_value())
      << testing::PrintToString(plugin_->console->Names(from));
  EXPECT_EQ(failed->event["data"]["results"][0]["message"],
            "S_COMMAND_WRITE_NDEF_ERROR");
  ASSERT_TRUE(plugin_->js->DeleteAdapterJobs(adapter.adapter_id));

  // The tag comes back on another reader (vpcd does not take the same card
  // back after a link broken in the middle of a command) and is read.
  auto image = SaveImage(**emulator);
  ASSERT_TRUE(image) << image.error().message();
  emulator->reset();
  const std::string path = TempPath("interrupted.bin");
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image->data()),
              static_cast<std::streamsize>(image->size()));
  }
  auto back = LaunchAbsent(
      {.reader = VirtualReader::kAcr122u, .tag = "ntag215", .image = path});
  std::remove(path.c_str());
  ASSERT_TRUE(back) << back.error().message();
  const Adapter other = AdapterOf(VirtualReader::kAcr122u);
  Post(other, JobOf({R"({"command":"read_ndef","params":{}})"}));
  const size_t again = plugin_->console->size();
  ASSERT_TRUE((*back)->Present());
  auto read = plugin_->console->WaitFor("run_success", again);
  ASSERT_TRUE(read.has_value())
      << testing::PrintToString(plugin_->console->Names(again));
  const Json& ndef = read->event["data"]["results"][0]["output"]["ndef"];
  EXPECT_EQ(ndef["read_only"], false);
  EXPECT_TRUE(ndef["message"].is_array());
  ASSERT_TRUE((*back)->Remove());
  ASSERT_TRUE(plugin_->js->DeleteAdapterJobs(other.adapter_id));
}

// A tag is taken to another reader while a run on the first goes on, and the
// run's job is deleted meanwhile: the run still ends with its event, and the
// first reader's release removes its own tag, not the one on the other
// reader.
TEST_F(ServiceJobTest, ATagMovedAwayDuringARunWhoseJobIsDeleted) {
  const std::string uid = "04A1B2C3D4E5F6";
  auto first = LaunchAbsent({.reader = VirtualReader::kAcr1252u,
                             .tag = "ntag215",
                             .uid = uid,
                             .latency_ms = 60});
  ASSERT_TRUE(first) << first.error().message();
  auto second = LaunchAbsent(
      {.reader = VirtualReader::kAcr122u, .tag = "ntag215", .uid = uid});
  ASSERT_TRUE(second) << second.error().message();
  const Adapter a = AdapterOf(VirtualReader::kAcr1252u);
  const Adapter b = AdapterOf(VirtualReader::kAcr122u);
  // About 110 pages to write, 60 ms each at least.
  const std::string text(430, 'm');
  const std::string job_id = Post(
      a,
      JobOf(
          {R"({"command":"write_ndef","params":{"message":[{"type":"text","data":{"text":")" +
           text + R"(","lang":"en"}}]}})"},
          0));

  const size_t from = plugin_->console->size();
  ASSERT_TRUE((*first)->Present());
  ASSERT_TRUE(plugin_->console->WaitFor("run_started", from).has_value())
      << testing::PrintToString(plugin_->console->Names(from));
  ASSERT_TRUE(plugin_->js->DeleteJob(job_id, a.adapter_id));
  const size_t moved = plugin_->console->size();
  ASSERT_TRUE((*second)->Present());
  auto on_b = plugin_->console->WaitFor("tag_discovery", moved);
  ASSERT_TRUE(on_b.has_value());
  EXPECT_EQ(on_b->event["adapter_id"], b.adapter_id);

  const size_t taken = plugin_->console->size();
  ASSERT_TRUE((*first)->Remove());
  auto released = plugin_->console->WaitFor("tag_release", taken);
  ASSERT_TRUE(released.has_value())
      << testing::PrintToString(plugin_->console->Names(taken));
  EXPECT_EQ(released->event["adapter_id"], a.adapter_id);
  EXPECT_EQ(released->event["data"]["adapter_id"], a.adapter_id);
  // The run started on the first reader has ended, with its event.
  std::vector<std::string> runs;
  for (const auto& name : TagAndRunEvents(from)) {
    if (name.rfind("run_", 0) == 0) runs.push_back(name);
  }
  EXPECT_THAT(runs, ::testing::ElementsAre("run_started", "run_error"));
  auto tags = plugin_->tags->GetByFilters(b.adapter_id, TagType::kUnknown);
  ASSERT_TRUE(tags);
  ASSERT_EQ(tags->size(), 1u);
  EXPECT_EQ((*tags)[0].uid, (Bytes{0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}));

  const size_t end = plugin_->console->size();
  ASSERT_TRUE((*second)->Remove());
  EXPECT_TRUE(plugin_->console->WaitFor("tag_release", end));
  EXPECT_THAT(*plugin_->tags->GetAll(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace ostrel::service
