/*
 * Drives NfcService through its event handlers and checks the stored tags, jobs and runs, the
 * console events and the errors left in the event context. Emulated Type 2 tags sit on a recording
 * reader fake: a factory builds the target, Discover turns it into a tag, and TagDiscovery runs
 * the reader's active job on it. The fixture registers one reader and empties the console before
 * the test body, so event counts start from there. The later tests call the step runners directly,
 * without the service.
 */
#include "service/services/nfc_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "lib/catalogue.h"
#include "nfc/core/context.h"
#include "nfc/core/event.h"
#include "nfc/core/tag.h"
#include "nfc/tags/ndef_discoverer.h"
#include "nfc/tags/nxp_tag.h"
#include "nfc/tags/product_discoverer.h"
#include "nfc/tags/product_types.h"
#include "service/models/commands.h"
#include "service/models/uuid.h"
#include "service/services/step_runners.h"
#include "tests/service/services/fakes.h"
#include "tests/support/nfc/fake_type2_target.h"

namespace ostrel::service {
namespace {

using nfc::testing::FakeNtagTarget;
using nfc::testing::StorageCardAtr;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Services;

// The reader name used by the fixture. Lookups by name rely on it, and a second FakeAdapter built
// with it counts as the same reader coming back.
constexpr char kReader[] = "ACS ACR122U PICC Interface 00 00";

// A reader that records what is done to it instead of talking to hardware. Initialize, Transmit
// and Close succeed and leave their traces in `modes`, `sent` and `closes`, so a test can prove
// both that adapter mode used the reader and how often.
class FakeAdapter : public nfc::NfcAdapter {
 public:
  explicit FakeAdapter(std::string name) : name_(std::move(name)) {}
  void Close() override { ++closes; }
  std::string Driver() const override { return "AcsPcscDriver"; }
  std::any GetDriverData() const override { return {}; }
  std::shared_ptr<nfc::NfcTarget> GetTarget() const override { return nullptr; }
  Status Initialize(nfc::TransmitMode mode) override {
    modes.push_back(mode);
    return Ok();
  }
  std::string Name() const override { return name_; }
  void SetDriverData(std::any) override {}
  void SetTarget(std::shared_ptr<nfc::NfcTarget>) override {}
  Result<Bytes> Transmit(ByteView bytes) override {
    sent.emplace_back(bytes.begin(), bytes.end());
    // The reply is the same for any command. A transmit_adapter step therefore outputs bytes 90
    // 00, which appear as "kAA=" in the JSON of its result.
    return Bytes{0x90, 0x00};
  }

  std::vector<nfc::TransmitMode> modes;
  std::vector<Bytes> sent;
  int closes = 0;

 private:
  const std::string name_;
};

// An emulated tag in the field of a reader.
class TargetOnReader : public FakeNtagTarget {
 public:
  // `reader` may be null. The target then reports no adapter, which the step runner tests don't
  // mind but TargetRelease answers with an error.
  TargetOnReader(int pages, Bytes uid, std::shared_ptr<nfc::NfcAdapter> reader)
      : FakeNtagTarget(pages, std::move(uid), StorageCardAtr(0x0003)),
        reader_(std::move(reader)) {}
  std::shared_ptr<nfc::NfcAdapter> GetAdapter() const override {
    return reader_;
  }

 private:
  std::shared_ptr<nfc::NfcAdapter> reader_;
};

// Shared by all emulated tags here, so two targets look like the same physical tag to the service;
// the test that moves a tag between readers depends on this. In JSON the seven bytes appear as
// base64, "BKGyw0RVZg==".
const Bytes kUid = {0x04, 0xA1, 0xB2, 0xC3, 0x44, 0x55, 0x66};

// Factory NTAG213: CC, an empty NDEF TLV, configuration pages.
std::shared_ptr<TargetOnReader> Ntag213(std::shared_ptr<nfc::NfcAdapter> on) {
  // 45 pages are numbered 0 to 44, so the configuration pages set below are the last ones of the
  // tag. The password tests expect exactly these starting values in pages 41 to 43.
  auto t = std::make_shared<TargetOnReader>(45, kUid, std::move(on));
  t->version = nfc::testing::kNtag213Version;
  t->SetPage(3, {0xE1, 0x10, 0x12, 0x00});
  // Type 03 with length 00 is the empty message, and FE ends the TLV list.
  t->SetPage(4, {0x03, 0x00, 0xFE, 0x00});
  // The last byte is AUTH0, the first page that needs the password. FF lies beyond page 44, so
  // nothing is protected until a test sets a password.
  t->SetPage(41, {0x04, 0x00, 0x00, 0xFF});
  t->SetPage(42, {0x00, 0x05, 0x00, 0x00});
  t->SetPage(43, {0xFF, 0xFF, 0xFF, 0xFF});
  return t;
}

// A factory NTAG213 whose commands wait while the test holds them, so that
// the test acts while a run is under way.
class HeldNtag213 : public TargetOnReader {
 public:
  explicit HeldNtag213(std::shared_ptr<nfc::NfcAdapter> on)
      : TargetOnReader(45, kUid, std::move(on)) {
    version = nfc::testing::kNtag213Version;
    SetPage(3, {0xE1, 0x10, 0x12, 0x00});
    SetPage(4, {0x03, 0x00, 0xFE, 0x00});
    SetPage(41, {0x04, 0x00, 0x00, 0xFF});
    SetPage(42, {0x00, 0x05, 0x00, 0x00});
    SetPage(43, {0xFF, 0xFF, 0xFF, 0xFF});
  }

  // While held, a command announces itself through `entered_` and then blocks the calling thread
  // until Let. The inner scope releases the mutex before the base class handles the command, so
  // Hold and Let are not blocked by a command being processed.
  Result<Bytes> Transmit(ByteView bytes) override {
    {
      std::unique_lock lock(mutex_);
      if (held_) {
        entered_ = true;
        // WaitHeld and the held command wait on the same condition variable for different
        // conditions, hence notify_all and a predicate in both waits.
        cv_.notify_all();
        cv_.wait(lock, [this] { return !held_; });
      }
    }
    return TargetOnReader::Transmit(bytes);
  }

  // Call this after Discover: discovery sends commands on the test's own thread, and a held
  // command there would wait for a Let that the same thread can no longer reach.
  void Hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  // Waits until a command is held.
  void WaitHeld() {
    // `entered_` is not reset by Let, so a second Hold on the same object would let this return at
    // once. Use one hold cycle for each target.
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return entered_; });
  }
  void Let() {
    std::lock_guard lock(mutex_);
    held_ = false;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  // Both flags are guarded by `mutex_`, since the run's thread and the test's thread use them.
  bool held_ = false;
  bool entered_ = false;
};

// An NTAG203: page 0x24 exists, GET_VERSION is refused.
std::shared_ptr<TargetOnReader> Ntag203(std::shared_ptr<nfc::NfcAdapter> on) {
  // 42 pages reach up to page 41, so 0x24, which is 36, can be read. Unlike for the NTAG213,
  // `version` is not set here.
  auto t = std::make_shared<TargetOnReader>(42, kUid, std::move(on));
  t->SetPage(3, {0xE1, 0x10, 0x12, 0x00});
  t->SetPage(4, {0x03, 0x00, 0xFE, 0x00});
  return t;
}

// An NTAG213 without a capability container: no "Ndef" technology.
std::shared_ptr<TargetOnReader> Unformatted(
    std::shared_ptr<nfc::NfcAdapter> on) {
  auto t = Ntag213(std::move(on));
  // Clearing page 3 after the factory setup removes the E1 marker that the NDEF discoverer needs,
  // while version and configuration pages still identify an NTAG213.
  t->SetPage(3, {0x00, 0x00, 0x00, 0x00});
  return t;
}

// A MIFARE Ultralight: 16 pages, NDEF formatted, no NTAG commands.
std::shared_ptr<TargetOnReader> Ultralight(
    std::shared_ptr<nfc::NfcAdapter> on) {
  // Pages end at 15, so page 0x24 is absent, and `version` is not set either. That leaves neither
  // of the two signs that mark the NTAG tags above, and steps in target mode answer
  // S_TAG_NOT_SUPPORTED.
  auto t = std::make_shared<TargetOnReader>(16, kUid, std::move(on));
  // The size byte counts units of 8 bytes: 0x06 gives 48 bytes, which are the 12 pages from 4 to
  // 15.
  t->SetPage(3, {0xE1, 0x10, 0x06, 0x00});
  t->SetPage(4, {0x03, 0x00, 0xFE, 0x00});
  return t;
}

// The tag as the manager hands it over: the product and NDEF discoverers
// have run on the target.
std::shared_ptr<nfc::Tag> Discover(std::shared_ptr<nfc::NfcTarget> target) {
  // Both discoverers add to the same list, and their results are ignored because a tag that lacks
  // a technology is a valid case here. Discovery itself uses the target, so tests that check
  // traffic clear `log` or remember `connects` after this call.
  nfc::TagTechs techs;
  (void)nfc::ProductDiscoverer().TechDiscover(target, techs);
  (void)nfc::NdefDiscoverer().TechDiscover(target, techs);
  return std::make_shared<nfc::TagImpl>(std::move(target), std::move(techs));
}

// Goes through the same JSON parsing as a posted step, so a step that is malformed fails here with
// its text in the message and not later as a wrong runner result.
JobStep Step(const std::string& json) {
  auto resource = JobStepResource::Parse(json);
  EXPECT_TRUE(resource) << json << ": " << resource.error().message();
  auto step = resource->ToJobStep();
  EXPECT_TRUE(step) << json << ": " << step.error().message();
  return *step;
}

// Handlers return nothing to the test; what went wrong is added to this context, so a test keeps
// it in a variable and reads it with Errors after the call.
nfc::Context ContextOf(nfc::EventType type, nfc::EventParams params) {
  return nfc::Context(nfc::NewEvent(type, std::move(params)), nullptr, {});
}

nfc::Context TagDiscoveryOf(std::shared_ptr<nfc::Tag> tag) {
  return ContextOf(nfc::EventType::kTagDiscovery,
                   {{nfc::kTagParam, std::move(tag)}});
}

std::vector<std::string> Errors(const nfc::Context& c) {
  return c.errors().Errors();
}

// Holds a fresh set of services with one registered reader for each test. Tags must be built on
// `reader_`, because the service finds the adapter, and through it the job queue, by the reader
// that the target reports.
class NfcServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reader_ = std::make_shared<FakeAdapter>(kReader);
    auto added = ContextOf(
        nfc::EventType::kAdapterDiscovery,
        {{nfc::kAdapterParam, std::shared_ptr<nfc::NfcAdapter>(reader_)}});
    s_.nfc->AdapterDiscovery(added);
    EXPECT_THAT(Errors(added), IsEmpty());
    // A copy taken once. It keeps the adapter ID even after the reader is released, which lets a
    // test compare the ID given on its return.
    adapter_ = *s_.adapters->GetByName(kReader);
    // Drops the adapter_discovery event of this setup, so that tests can list the console events
    // from the start.
    s_.console->Clear();
  }

  // Posts a job of the given steps to the reader; it is the active one when
  // alone.
  std::string PostJob(const std::vector<std::string>& steps,
                      int64_t repeat = 1) {
    // Steps are given as JSON text and parsed into one array, so the job passes through
    // NewJob::FromJson like one that comes from outside. An empty vector gives a job without
    // steps.
    nlohmann::json step_list = nlohmann::json::array();
    for (const auto& step : steps)
      step_list.push_back(nlohmann::json::parse(step));
    auto new_job = NewJob::FromJson({{"job_name", "job"},
                                     {"repeat", repeat},
                                     {"expire_after", 1},
                                     {"steps", step_list}});
    EXPECT_TRUE(new_job) << new_job.error().message();
    auto job = s_.js->CreateJob(*new_job, adapter_.adapter_id);
    EXPECT_TRUE(job) << job.error().Error();
    // Creating a job publishes events too. Clearing them here means that a test which posts two
    // jobs, or attaches a reader first, starts with an empty console after the last post.
    s_.console->Clear();
    return job->job_id;
  }

  // The one run of the adapter.
  JobRun OnlyRun() {
    // EXPECT is used because ASSERT can't be used in a function that returns a value. When no run
    // is stored, the empty JobRun keeps the caller from reading the front of an empty list.
    auto runs = s_.runs->GetAll();
    EXPECT_TRUE(runs);
    EXPECT_EQ(runs->size(), 1u);
    return runs->empty() ? JobRun{} : runs->front();
  }

  // Attaches another reader.
  Adapter Attach(const std::shared_ptr<FakeAdapter>& reader) {
    auto added = ContextOf(
        nfc::EventType::kAdapterDiscovery,
        {{nfc::kAdapterParam, std::shared_ptr<nfc::NfcAdapter>(reader)}});
    // Leaves its adapter_discovery event in the console, unlike SetUp. A test that counts events
    // must include it or clear the console afterwards.
    s_.nfc->AdapterDiscovery(added);
    EXPECT_THAT(Errors(added), IsEmpty());
    return *s_.adapters->GetByName(reader->Name());
  }

  // Declared first and so destroyed last, after the reader and the adapter copy.
  Services s_;
  std::shared_ptr<FakeAdapter> reader_;
  Adapter adapter_;
};

// A failing step stops the run: the step before it keeps its success, the one after it stays
// unknown with an empty message and no output. "AQID" decodes to the three bytes 01 02 03, while
// PWD_AUTH takes four, so the second step fails inside the runner without a command being sent.
TEST_F(NfcServiceTest, ThreeStepsWithAFailingSecondStep) {
  const std::string job_id =
      PostJob({R"({"command":"get_tags","params":{}})",
               R"({"command":"auth_password","params":{"password":"AQID"}})",
               R"({"command":"read_ndef","params":{}})"});
  auto target = Ntag213(reader_);
  auto c = TagDiscoveryOf(Discover(target));
  // Discovery has already filled the log; without this the check on sent commands would also cover
  // discovery traffic.
  target->log.clear();
  s_.nfc->TagDiscovery(c);
  EXPECT_THAT(Errors(c), IsEmpty());

  const JobRun run = OnlyRun();
  EXPECT_EQ(run.status, JobRunStatus::kError);
  EXPECT_EQ(run.tag.uid, kUid);
  ASSERT_EQ(run.results.size(), 3u);
  EXPECT_EQ(run.results[0].status, CommandStatus::kSuccess);
  EXPECT_EQ(run.results[0].message, "S_COMMAND_GET_TAGS_SUCCESS");
  EXPECT_EQ(run.results[1].status, CommandStatus::kError);
  EXPECT_EQ(run.results[1].message, "S_COMMAND_AUTH_PASSWORD_ERROR");
  EXPECT_EQ(run.results[2].status, CommandStatus::kUnknown);
  EXPECT_EQ(run.results[2].message, "");
  EXPECT_EQ(run.results[2].output, nullptr);
  // The three-byte password never reached the tag.
  EXPECT_THAT(target->Sent(nfc::kPwdAuthCommand), IsEmpty());
  // The target must be disconnected after a failed step as well, or the counts would differ.
  EXPECT_EQ(target->connects, target->disconnects);

  // The job is still stored: a failed run adds to `error_runs` and `total_runs` but does not use
  // up its single repeat.
  auto job = s_.jobs->GetByJobID(job_id);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->error_runs, 1);
  EXPECT_EQ(job->total_runs, 1);
  EXPECT_EQ(job->success_runs, 0);

  const auto events = s_.console->Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["name"], "tag_discovery");
  EXPECT_EQ(events[0]["data"]["uid"], "BKGyw0RVZg==");
  EXPECT_EQ(events[1]["name"], "run_started");
  // The started run carries its tag and no step outcome yet.
  EXPECT_EQ(events[1]["data"]["tag"]["uid"], "BKGyw0RVZg==");
  EXPECT_EQ(events[1]["data"]["status"], "started");
  // The results list has an entry for each step from the beginning, so a client can show pending
  // steps before they run.
  EXPECT_EQ(events[1]["data"]["results"][0]["status"], "unknown");
  EXPECT_EQ(events[2]["name"], "run_error");
  EXPECT_EQ(events[2]["data"]["status"], "error");
  EXPECT_EQ(events[2]["data"]["results"][1]["status"], "error");
}

TEST_F(NfcServiceTest, WriteThenReadFromTheCacheFinishesTheJob) {
  const std::string job_id = PostJob(
      {R"({"command":"write_ndef","params":{"message":[{"type":"url","data":{"url":"https://example.com"}}]}})",
       R"({"command":"read_ndef","params":{}})"});
  // Waits in the queue behind the first job. It is there to show that finishing one job activates
  // the next, and that the tag in the field doesn't start a second run at once.
  const std::string next = PostJob({R"({"command":"get_tags","params":{}})"});
  auto target = Ntag213(reader_);
  auto c = TagDiscoveryOf(Discover(target));
  s_.nfc->TagDiscovery(c);
  EXPECT_THAT(Errors(c), IsEmpty());

  const JobRun run = OnlyRun();
  ASSERT_EQ(run.status, JobRunStatus::kSuccess);
  ASSERT_EQ(run.results.size(), 2u);
  EXPECT_EQ(run.results[0].message, "S_COMMAND_WRITE_NDEF_SUCCESS");
  EXPECT_EQ(run.results[1].message, "S_COMMAND_READ_NDEF_SUCCESS");
  // The tag was discovered with an empty message, so the URL here proves that the read sees what
  // the step before it wrote.
  ASSERT_NE(run.results[1].output, nullptr);
  EXPECT_EQ(
      run.results[1].output->ToResource()->ToJson(),
      (OrderedJson{{"ndef",
                    {{"read_only", false},
                     {"message",
                      {{{"type", "url"},
                        {"data", {{"url", "https://example.com"}}}}}}}}}));
  // The message is on the tag: NDEF TLV 03 len, record D1 01 ... 'U'.
  EXPECT_EQ(target->Page(4)[0], 0x03);
  // Page 4 holds 03, the length, D1 and 01. Page 5 starts with the payload length, which puts the
  // record type 'U' at index 1.
  EXPECT_EQ(target->Page(5)[1], 'U');

  // Repeat 1: finished, and the next job is active.
  EXPECT_FALSE(s_.jobs->GetByJobID(job_id));
  EXPECT_EQ(s_.jobs->GetByJobID(next)->status, JobStatus::kActive);
  // The run is counted in its job before its closing event goes out, so job_finished and
  // job_activated come ahead of run_success. A client must not expect the job to exist when
  // run_success arrives.
  EXPECT_THAT(s_.console->Names(),
              ElementsAre("tag_discovery", "run_started", "job_finished",
                          "job_activated", "run_success"));
}

TEST_F(NfcServiceTest, ConnectionFailureEndsTheRunUncounted) {
  const std::string job_id = PostJob({R"({"command":"get_tags","params":{}})"});
  auto target = Ntag213(reader_);
  auto tag = Discover(target);
  // Set after Discover, so that the tag is recognised normally and the failure hits the connection
  // made for the run.
  target->connect_error = "Card was removed";
  auto c = TagDiscoveryOf(tag);
  s_.nfc->TagDiscovery(c);

  EXPECT_THAT(Errors(c),
              ElementsAre("Job run error: Could not connect to tag: Card was "
                          "removed\n\n"));
  // The error also names the plugin it belongs to, which the table of handler errors checks
  // together with the port.
  const auto meta = c.errors()[0]->GetPluginMeta();
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->first, "Pavix");

  const JobRun run = OnlyRun();
  EXPECT_EQ(run.status, JobRunStatus::kError);
  // The connection comes before the first step, so the run fails as a whole while its step entry
  // keeps its initial state.
  EXPECT_EQ(run.results[0].status, CommandStatus::kUnknown);
  EXPECT_EQ(run.results[0].message, "");
  auto job = s_.jobs->GetByJobID(job_id);
  ASSERT_TRUE(job);
  // A run that never reached the tag leaves the counters alone: with repeat 1 the job remains
  // active and can run on the next tag.
  EXPECT_EQ(job->total_runs, 0);
  EXPECT_EQ(job->status, JobStatus::kActive);
  EXPECT_THAT(s_.console->Names(),
              ElementsAre("tag_discovery", "run_started", "run_error"));
}

TEST_F(NfcServiceTest, JobWithoutStepsSucceedsWithoutTouchingTheTag) {
  const std::string job_id = PostJob({});
  auto target = Ntag213(reader_);
  auto tag = Discover(target);
  // Remembered after discovery, so the later comparison covers the run alone. Comparing with zero
  // would also count connections made by Discover.
  const int connects = target->connects;
  auto c = TagDiscoveryOf(tag);
  s_.nfc->TagDiscovery(c);
  EXPECT_THAT(Errors(c), IsEmpty());
  const JobRun run = OnlyRun();
  EXPECT_EQ(run.status, JobRunStatus::kSuccess);
  EXPECT_THAT(run.results, IsEmpty());
  EXPECT_EQ(target->connects, connects);
  EXPECT_FALSE(s_.jobs->GetByJobID(job_id));  // a successful run of repeat 1
}

// A job with transmit_adapter runs against the reader. "/wAAAAA=" decodes to FF 00 00 00 00, which
// must reach the reader unchanged, once, in control mode and followed by one Close. The write_ndef
// step then has no meaning in this mode and ends the run with its own message key, while the tag
// is never connected.
TEST_F(NfcServiceTest, AdapterModeRunsTransmitsOnTheReaderOnly) {
  PostJob({R"({"command":"transmit_adapter","params":{"tx_bytes":"/wAAAAA="}})",
           R"({"command":"write_ndef","params":{"message":[]}})"});
  auto target = Ntag213(reader_);
  auto tag = Discover(target);
  const int connects = target->connects;
  auto c = TagDiscoveryOf(tag);
  s_.nfc->TagDiscovery(c);
  EXPECT_THAT(Errors(c), IsEmpty());

  const JobRun run = OnlyRun();
  EXPECT_EQ(run.status, JobRunStatus::kError);
  EXPECT_EQ(run.results[0].message, "S_COMMAND_TRANSMIT_ADAPTER_SUCCESS");
  EXPECT_EQ(run.results[0].output->ToResource()->ToJson()["rx_bytes"], "kAA=");
  EXPECT_EQ(run.results[1].message, "S_ADAPTER_MODE_UNKNOWN_COMMAND");
  EXPECT_THAT(reader_->modes, ElementsAre(nfc::TransmitMode::kControlMode));
  EXPECT_THAT(reader_->sent, ElementsAre(Bytes{0xFF, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(reader_->closes, 1);
  EXPECT_EQ(target->connects, connects);
}

TEST_F(NfcServiceTest, RunMessagesArePublishedInTheConsoleLanguage) {
  ASSERT_TRUE(lib::LoadCatalogue(
      "ru.json",
      R"([{"id":"S_COMMAND_GET_TAGS_SUCCESS","translation":"Метка найдена"}])"));
  // Must be set before the discovery, because the text is chosen when the event is published.
  s_.ws->SetLocale(Locale::kRu);
  PostJob({R"({"command":"get_tags","params":{}})"});
  auto c = TagDiscoveryOf(Discover(Ntag213(reader_)));
  s_.nfc->TagDiscovery(c);
  // Switching back before the events are read shows that the recorded event already holds the
  // translated text.
  s_.ws->SetLocale(Locale::kEn);

  const auto events = s_.console->Events();
  ASSERT_EQ(events.back()["name"], "run_success");
  EXPECT_EQ(events.back()["data"]["results"][0]["message"], "Метка найдена");
  // The stored event keeps the key.
  auto stored =
      s_.events->GetByFilters("", EventName::kRunSuccess, 0, 0, "", "");
  ASSERT_EQ(stored->items.size(), 1u);
  // Keeping the key in the store leaves the language open, so a stored event isn't tied to the
  // locale that was active during the run.
  EXPECT_EQ(stored->items[0].data.ToJson()["results"][0]["message"],
            "S_COMMAND_GET_TAGS_SUCCESS");
}

// The tag is accepted and a run is started; it is the step that fails, with a key common to tags
// the runners can't handle instead of a get_tags error.
TEST_F(NfcServiceTest, UnsupportedTagFailsEveryTargetModeStep) {
  PostJob({R"({"command":"get_tags","params":{}})"});
  auto c = TagDiscoveryOf(Discover(Ultralight(reader_)));
  s_.nfc->TagDiscovery(c);
  const JobRun run = OnlyRun();
  EXPECT_EQ(run.status, JobRunStatus::kError);
  EXPECT_EQ(run.results[0].message, "S_TAG_NOT_SUPPORTED");
}

// The tag is still announced and no error is reported, but no run is stored: an empty queue is a
// normal state.
TEST_F(NfcServiceTest, NoActiveJobRunsNothing) {
  auto c = TagDiscoveryOf(Discover(Ntag213(reader_)));
  s_.nfc->TagDiscovery(c);
  EXPECT_THAT(Errors(c), IsEmpty());
  EXPECT_THAT(s_.console->Names(), ElementsAre("tag_discovery"));
  EXPECT_THAT(*s_.runs->GetAll(), IsEmpty());
}

TEST_F(NfcServiceTest, TagReleaseAndAStaleTagAreReleased) {
  auto target = Ntag213(reader_);
  auto tag = Discover(target);
  auto first = TagDiscoveryOf(tag);
  s_.nfc->TagDiscovery(first);
  // Read before the second discovery, which replaces the stored tag under a new ID.
  const std::string stale_id =
      (*s_.tags->GetByUID(adapter_.adapter_id, kUid)).tag_id;

  // Its release was lost: the tag comes back.
  auto again = TagDiscoveryOf(tag);
  s_.nfc->TagDiscovery(again);
  EXPECT_THAT(Errors(again), IsEmpty());
  auto tags = s_.tags->GetAll();
  ASSERT_EQ(tags->size(), 1u);
  EXPECT_NE((*tags)[0].tag_id, stale_id);
  const auto events = s_.console->Events();
  // The console isn't cleared in between, so the first discovery is events[0]. The stale tag is
  // released under its old ID before the new one is announced, which lets a client drop it first
  // and never see the same UID twice on one reader.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1]["name"], "tag_release");
  EXPECT_EQ(events[1]["data"]["tag_id"], stale_id);
  EXPECT_EQ(events[2]["name"], "tag_discovery");

  auto release =
      ContextOf(nfc::EventType::kTargetRelease,
                {{nfc::kTargetParam, std::shared_ptr<nfc::NfcTarget>(target)}});
  // A release event carries the target and no tag, so the handler has to find the stored tag by
  // its UID, and on the right adapter.
  s_.nfc->TargetRelease(release);
  EXPECT_THAT(Errors(release), IsEmpty());
  EXPECT_THAT(*s_.tags->GetAll(), IsEmpty());
  EXPECT_EQ(s_.console->Names().back(), "tag_release");
}

// The tag is taken from reader A to reader B while A's run still goes on, so
// A's release is handled after B's discovery: each release removes its own
// reader's tag.
TEST_F(NfcServiceTest, SameUidMovedToAnotherReaderWhileItsRunGoesOn) {
  auto reader_b = std::make_shared<FakeAdapter>("ACS ACR1252 1S CL Reader");
  const Adapter adapter_b = Attach(reader_b);
  // Posted to the first reader; the second one has no job. "MAQ=" is 30 04, a read of page 4, and
  // gives the held target a command to stop at.
  PostJob({R"({"command":"transmit_tag","params":{"tx_bytes":"MAQ="}})"});
  auto on_a = std::make_shared<HeldNtag213>(reader_);
  auto tag_a = Discover(on_a);
  on_a->Hold();
  // The handler runs the job before it returns, so reader A needs a thread of its own while this
  // one goes on with reader B.
  std::thread run([&] {
    auto c = TagDiscoveryOf(tag_a);
    s_.nfc->TagDiscovery(c);
    EXPECT_THAT(Errors(c), IsEmpty());
  });
  // Without this wait, B's discovery could be handled before A's run has begun, and the intended
  // overlap would depend on timing.
  on_a->WaitHeld();

  auto on_b = Ntag213(reader_b);
  auto found_b = TagDiscoveryOf(Discover(on_b));
  s_.nfc->TagDiscovery(found_b);
  EXPECT_THAT(Errors(found_b), IsEmpty());
  on_a->Let();
  run.join();
  // Read after the join, when the run is complete. B's discovery had no active job, so this is
  // still the one stored run.
  const std::string tag_a_id = OnlyRun().tag.tag_id;

  s_.console->Clear();
  auto released =
      ContextOf(nfc::EventType::kTargetRelease,
                {{nfc::kTargetParam, std::shared_ptr<nfc::NfcTarget>(on_a)}});
  s_.nfc->TargetRelease(released);
  EXPECT_THAT(Errors(released), IsEmpty());
  auto tags = s_.tags->GetAll();
  ASSERT_EQ(tags->size(), 1u);
  // A lookup by UID alone could pick B's tag, as both share kUid. The remaining tag must be B's,
  // and the release event must carry A's adapter and tag IDs.
  EXPECT_EQ((*tags)[0].adapter_id, adapter_b.adapter_id);
  const auto events = s_.console->Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["name"], "tag_release");
  EXPECT_EQ(events[0]["adapter_id"], adapter_.adapter_id);
  EXPECT_EQ(events[0]["data"]["adapter_id"], adapter_.adapter_id);
  EXPECT_EQ(events[0]["data"]["tag_id"], tag_a_id);
}

// Deleting the job does not cancel a run in progress. With the command held, the order is fixed:
// run_started, then job_deleted, then run_success once the command is let go. A client can
// therefore rely on a closing event even when the job is already gone.
TEST_F(NfcServiceTest, EveryStartedRunEndsAlsoWhenItsJobIsDeleted) {
  const std::string job_id = PostJob(
      {R"({"command":"transmit_tag","params":{"tx_bytes":"MAQ="}})"}, 0);
  auto target = std::make_shared<HeldNtag213>(reader_);
  auto tag = Discover(target);
  target->Hold();
  auto c = TagDiscoveryOf(tag);
  std::thread run([&] { s_.nfc->TagDiscovery(c); });
  target->WaitHeld();
  ASSERT_TRUE(s_.js->DeleteJob(job_id, adapter_.adapter_id));
  target->Let();
  run.join();

  EXPECT_THAT(s_.console->Names(), ElementsAre("tag_discovery", "run_started",
                                               "job_deleted", "run_success"));
  EXPECT_EQ(OnlyRun().status, JobRunStatus::kSuccess);
  EXPECT_EQ(target->connects, target->disconnects);
}

// A reader unplugged and plugged back in keeps its adapter ID, and with it
// its queue: the active job with its counters runs on its next tag.
TEST_F(NfcServiceTest, AReaderThatComesBackKeepsItsIdAndItsQueue) {
  const std::string job_id =
      PostJob({R"({"command":"get_tags","params":{}})"}, 0);
  // Gives the job one counted error run before the reader leaves, so a job created anew on its
  // return would be noticed by its counters.
  ASSERT_TRUE(s_.js->RunFinished(job_id, false));
  auto released = ContextOf(
      nfc::EventType::kAdapterRelease,
      {{nfc::kAdapterParam, std::shared_ptr<nfc::NfcAdapter>(reader_)}});
  s_.nfc->AdapterRelease(released);
  EXPECT_THAT(*s_.adapters->GetAll(), IsEmpty());

  // A different object with the same name. The reader attached further down has the same driver
  // but another name and gets another ID, so the name decides.
  auto back = std::make_shared<FakeAdapter>(kReader);
  EXPECT_EQ(Attach(back).adapter_id, adapter_.adapter_id);
  const auto events = s_.console->Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["name"], "adapter_discovery");
  EXPECT_EQ(events[1]["adapter_id"], adapter_.adapter_id);
  // Another reader gets an ID of its own.
  EXPECT_NE(Attach(std::make_shared<FakeAdapter>("Other 00 00")).adapter_id,
            adapter_.adapter_id);

  auto c = TagDiscoveryOf(Discover(Ntag213(back)));
  s_.nfc->TagDiscovery(c);
  EXPECT_THAT(Errors(c), IsEmpty());
  EXPECT_EQ(OnlyRun().job_id, job_id);
  auto job = s_.jobs->GetByJobID(job_id);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->status, JobStatus::kActive);
  // One error run from before the release and one success from this tag make 2. The job was posted
  // with repeat 0 and stays active after the success, where repeat 1 would have finished it.
  EXPECT_EQ(job->total_runs, 2);
  EXPECT_EQ(job->success_runs, 1);
  EXPECT_EQ(job->error_runs, 1);
}

// Each case calls one handler with an event it must refuse. The error text is compared in full,
// including its closing newline, and no case may publish anything to the console, which is checked
// once after the loop.
TEST_F(NfcServiceTest, HandlerErrorsAreReportedIntoTheContext) {
  auto other_reader = std::make_shared<FakeAdapter>("Unknown Reader 00 00");
  auto stray_target = Ntag213(other_reader);
  // Both are converted to the interface pointer once, so the parameters below hold the same type
  // as in the other events of these tests.
  const std::shared_ptr<nfc::NfcAdapter> reader = reader_;
  const std::shared_ptr<nfc::NfcAdapter> other = other_reader;

  // `handler` must match `type`: the test calls the handler directly, so nothing else ties the two
  // together.
  struct Case {
    const char* name;
    nfc::EventType type;
    nfc::EventParams params;
    void (NfcService::*handler)(nfc::Context&);
    std::string error;
  };
  const std::vector<Case> cases = {
      {"reader discovered twice",
       nfc::EventType::kAdapterDiscovery,
       {{nfc::kAdapterParam, reader}},
       &NfcService::AdapterDiscovery,
       std::string("Could not add adapter to repo. Error: Adapter with name ") +
           kReader + " already exist\n"},
      {"unknown reader released",
       nfc::EventType::kAdapterRelease,
       {{nfc::kAdapterParam, other}},
       &NfcService::AdapterRelease,
       "Could not get adapter by name. Error: Adapter with name Unknown "
       "Reader 00 00 not exist\n"},
      {"tag on an unknown reader",
       nfc::EventType::kTagDiscovery,
       {{nfc::kTagParam, Discover(stray_target)}},
       &NfcService::TagDiscovery,
       "Could not get adapter by name. Error: Adapter with name Unknown "
       "Reader 00 00 not exist\n"},
      {"release of a tag never stored",
       nfc::EventType::kTargetRelease,
       {{nfc::kTargetParam, std::shared_ptr<nfc::NfcTarget>(Ntag213(reader_))}},
       &NfcService::TargetRelease,
       "Could not get tag by UID. Error: Tag with uid " + HexSpaced(kUid) +
           " not exist\n"},
      {"tag discovery without a tag",
       nfc::EventType::kTagDiscovery,
       {},
       &NfcService::TagDiscovery,
       "Tag discovery event without a tag\n"},
      {"release without a target",
       nfc::EventType::kTargetRelease,
       {},
       &NfcService::TargetRelease,
       "Target release event without a target\n"},
      {"adapter release without an adapter",
       nfc::EventType::kAdapterRelease,
       {},
       &NfcService::AdapterRelease,
       "Adapter release event without an adapter\n"},
      {"release of a tag whose reader is gone",
       nfc::EventType::kTargetRelease,
       {{nfc::kTargetParam, std::shared_ptr<nfc::NfcTarget>(Ntag213(nullptr))}},
       &NfcService::TargetRelease,
       "Target release event without an adapter\n"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    auto c = ContextOf(test.type, test.params);
    (s_.nfc.get()->*test.handler)(c);
    // An ASSERT leaves the whole test, so the cases after a failing one are not run; the trace
    // above names the case.
    ASSERT_THAT(Errors(c), ElementsAre(test.error));
    const auto meta = c.errors()[0]->GetPluginMeta();
    ASSERT_TRUE(meta.has_value());
    EXPECT_EQ(meta->first, "Pavix");
    EXPECT_EQ(meta->second, (nlohmann::json{{"port", 3011}}));
  }
  EXPECT_THAT(s_.console->Written(), IsEmpty());
}

// Serves NfcService::Start with a fixed list of readers. GetAdapters is the one method with real
// data; the others do nothing or give a plain default.
class FakeManager : public nfc::NfcManager {
 public:
  explicit FakeManager(nfc::AdapterList adapters)
      : adapters_(std::move(adapters)) {}
  void Disable(const std::string&) override {}
  void Enable(const std::string&) override {}
  nfc::AdapterList GetAdapters() const override { return adapters_; }
  bool IsEnabled(const std::string&) const override { return true; }
  bool IsStarted() const override { return true; }
  void On(nfc::EventType, nfc::Handler) override {}
  std::shared_ptr<nfc::NfcPlugin> Plugin(const std::string&) const override {
    return nullptr;
  }
  std::vector<std::string> Plugins() const override { return {}; }
  Status Register(const std::string&,
                  std::shared_ptr<nfc::NfcPlugin>) override {
    return Ok();
  }
  Status Start() override { return Ok(); }
  void Stop() override {}

 private:
  nfc::AdapterList adapters_;
};

TEST_F(NfcServiceTest, StartStoresTheKnownReadersSilently) {
  FakeManager manager({reader_, std::make_shared<FakeAdapter>("Second 00 00")});
  // Start must cope with a reader that is already known and go on to the next one. Compare a
  // second AdapterDiscovery of the same reader, which is reported as an error.
  s_.nfc->Start(manager);  // the first is stored already: skipped
  auto adapters = s_.adapters->GetAll();
  ASSERT_EQ(adapters->size(), 2u);
  EXPECT_EQ((*adapters)[1].name, "Second 00 00");
  EXPECT_EQ((*adapters)[1].type, AdapterType::kNfc);
  EXPECT_EQ((*adapters)[1].driver, "AcsPcscDriver");
  EXPECT_THAT(s_.console->Written(), IsEmpty());

  auto release = ContextOf(
      nfc::EventType::kAdapterRelease,
      {{nfc::kAdapterParam, std::shared_ptr<nfc::NfcAdapter>(reader_)}});
  // Shows that the reader skipped by Start is still registered and can be released, and that a
  // release does publish an event, unlike the start.
  s_.nfc->AdapterRelease(release);
  EXPECT_THAT(Errors(release), IsEmpty());
  EXPECT_EQ(s_.adapters->GetAll()->size(), 1u);
  EXPECT_THAT(s_.console->Names(), ElementsAre("adapter_release"));
}

// Step runners, one step at a time in each mode.

struct StepCase {
  // One row of the table: the step as JSON, a factory for the tag it runs on, the mode, and the
  // expected message key and success. `name` also becomes part of the test name.
  const char* name;
  const char* step;
  std::shared_ptr<TargetOnReader> (*tag)(std::shared_ptr<nfc::NfcAdapter>);
  RunMode mode;
  const char* message;
  bool success;
};

class StepRunnerTest : public ::testing::TestWithParam<StepCase> {};

// Calls RunStep without the service, so the test does the preparation itself: it discovers the
// tag, converts it with an arbitrary adapter ID "a", and connects the target. A failed step must
// give no output.
TEST_P(StepRunnerTest, GivesItsMessageKey) {
  const StepCase& test = GetParam();
  auto reader = std::make_shared<FakeAdapter>(kReader);
  auto target = test.tag(reader);
  auto nfc_tag = Discover(target);
  const Tag tag = NfcTagToTag(*nfc_tag, "a", kReader);
  // TagDiscovery makes this connection for a run; here nobody else would.
  ASSERT_TRUE(target->Connect());
  const StepReport report =
      RunStep(test.mode, Step(test.step), *nfc_tag, tag, reader.get());
  EXPECT_EQ(report.message, test.message);
  EXPECT_EQ(report.outcome.success, test.success);
  if (!test.success) {
    EXPECT_EQ(report.outcome.output, nullptr);
  }
}

// Failures come in three kinds: a command foreign to the mode gives a MODE_UNKNOWN_COMMAND key, an
// Ultralight in target mode gives S_TAG_NOT_SUPPORTED, and a runner that fails gives the ERROR key
// of its own command. "AQIDBA==" is the four bytes 01 02 03 04 and is accepted; "AQIDBAU=" has a
// fifth byte and is not. The last row succeeds on an Ultralight because adapter mode does not
// depend on the tag.
const StepCase kStepCases[] = {
    {"get_tags", R"({"command":"get_tags","params":{}})", Ntag213,
     RunMode::kTarget, "S_COMMAND_GET_TAGS_SUCCESS", true},
    {"transmit_tag",
     R"({"command":"transmit_tag","params":{"tx_bytes":"MAQ="}})", Ntag213,
     RunMode::kTarget, "S_COMMAND_TRANSMIT_TAG_SUCCESS", true},
    {"write_ndef",
     R"({"command":"write_ndef","params":{"message":[{"type":"text","data":{"text":"hi","lang":"en"}}]}})",
     Ntag203, RunMode::kTarget, "S_COMMAND_WRITE_NDEF_SUCCESS", true},
    {"write_ndef without records",
     R"({"command":"write_ndef","params":{"message":[]}})", Ntag213,
     RunMode::kTarget, "S_COMMAND_WRITE_NDEF_ERROR", false},
    {"read_ndef without NDEF", R"({"command":"read_ndef","params":{}})",
     Unformatted, RunMode::kTarget, "S_COMMAND_READ_NDEF_ERROR", false},
    {"read_ndef", R"({"command":"read_ndef","params":{}})", Ntag213,
     RunMode::kTarget, "S_COMMAND_READ_NDEF_SUCCESS", true},
    {"format_default", R"({"command":"format_default","params":{}})", Ntag213,
     RunMode::kTarget, "S_COMMAND_FORMAT_DEFAULT_SUCCESS", true},
    {"lock_permanent", R"({"command":"lock_permanent","params":{}})", Ntag213,
     RunMode::kTarget, "S_COMMAND_LOCK_PERMANENT_SUCCESS", true},
    {"set_password",
     R"({"command":"set_password","params":{"password":"AQIDBA=="}})", Ntag213,
     RunMode::kTarget, "S_COMMAND_SET_PASSWORD_SUCCESS", true},
    {"set_password of five bytes",
     R"({"command":"set_password","params":{"password":"AQIDBAU="}})", Ntag213,
     RunMode::kTarget, "S_COMMAND_SET_PASSWORD_ERROR", false},
    {"set_password on an NTAG203",
     R"({"command":"set_password","params":{"password":"AQIDBA=="}})", Ntag203,
     RunMode::kTarget, "S_COMMAND_SET_PASSWORD_ERROR", false},
    {"remove_password", R"({"command":"remove_password","params":{}})", Ntag213,
     RunMode::kTarget, "S_COMMAND_REMOVE_PASSWORD_SUCCESS", true},
    {"remove_password on an NTAG203",
     R"({"command":"remove_password","params":{}})", Ntag203, RunMode::kTarget,
     "S_COMMAND_REMOVE_PASSWORD_ERROR", false},
    {"auth_password",
     R"({"command":"auth_password","params":{"password":"AQIDBA=="}})", Ntag213,
     RunMode::kTarget, "S_COMMAND_AUTH_PASSWORD_SUCCESS", true},
    {"get_dump of an NTAG213", R"({"command":"get_dump","params":{}})", Ntag213,
     RunMode::kTarget, "S_COMMAND_GET_DUMP_SUCCESS", true},
    {"get_dump of an NTAG203", R"({"command":"get_dump","params":{}})", Ntag203,
     RunMode::kTarget, "S_COMMAND_GET_DUMP_SUCCESS", true},
    {"set_locale in target mode",
     R"({"command":"set_locale","params":{"locale":"ru"}})", Ntag213,
     RunMode::kTarget, "S_TAG_MODE_UNKNOWN_COMMAND", false},
    {"transmit_adapter in target mode",
     R"({"command":"transmit_adapter","params":{"tx_bytes":"/wA="}})", Ntag213,
     RunMode::kTarget, "S_TAG_MODE_UNKNOWN_COMMAND", false},
    {"transmit_adapter",
     R"({"command":"transmit_adapter","params":{"tx_bytes":"/wA="}})", Ntag213,
     RunMode::kAdapter, "S_COMMAND_TRANSMIT_ADAPTER_SUCCESS", true},
    {"get_tags in adapter mode", R"({"command":"get_tags","params":{}})",
     Ntag213, RunMode::kAdapter, "S_ADAPTER_MODE_UNKNOWN_COMMAND", false},
    {"get_tags on an Ultralight", R"({"command":"get_tags","params":{}})",
     Ultralight, RunMode::kTarget, "S_TAG_NOT_SUPPORTED", false},
    {"transmit_adapter in adapter mode on an Ultralight",
     R"({"command":"transmit_adapter","params":{"tx_bytes":"/wA="}})",
     Ultralight, RunMode::kAdapter, "S_COMMAND_TRANSMIT_ADAPTER_SUCCESS", true},
};

INSTANTIATE_TEST_SUITE_P(Commands, StepRunnerTest,
                         ::testing::ValuesIn(kStepCases), [](const auto& info) {
                           // Parameterised test names may hold only letters, digits and
                           // underscores and must be unique, so "write_ndef without records"
                           // becomes "write_ndef_without_records". Two case names that differ just
                           // in spaces or punctuation would collide.
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             // The cast matters because std::isalnum is undefined for negative
                             // values, which a plain char can have.
                             if (!std::isalnum(static_cast<unsigned char>(ch)))
                               ch = '_';
                           }
                           return name;
                         });

// Follows one password through set, authenticate and remove on the same target, so each part
// starts from the pages the one before it left.
TEST(StepRunnersTest, PasswordsGoWhereTheyBelong) {
  auto target = Ntag213(nullptr);
  auto tag = Discover(target);
  const Bytes password = {0x11, 0x22, 0x33, 0x44};
  target->log.clear();

  ASSERT_TRUE(SetPasswordRun(*tag, password).success);
  EXPECT_EQ(target->Page(43), password);                         // PWD
  EXPECT_EQ(target->Page(41), (Bytes{0x04, 0x00, 0x00, 0x00}));  // AUTH0 0
  EXPECT_EQ(target->Page(42), (Bytes{0x00, 0x05, 0x00, 0x00}));  // ACCESS
  // Pages 43 and 41 both changed, and two writes account for them. Page 42 still has its factory
  // value, so ACCESS was left alone.
  EXPECT_THAT(target->Sent(nfc::kWriteCommand), ::testing::SizeIs(2));

  auto ack = AuthPasswordRun(*tag, password);
  ASSERT_TRUE(ack.success);
  // "gIA=" is the two bytes 80 80, the tag's answer to the right password.
  EXPECT_EQ(ack.output->ToResource()->ToJson()["ack"], "gIA=");

  ASSERT_TRUE(RemovePasswordRun(*tag).success);
  // Removing the password means moving AUTH0 back to FF, beyond the last page, so no page asks for
  // it any more.
  EXPECT_EQ(target->Page(41), (Bytes{0x04, 0x00, 0x00, 0xFF}));
  EXPECT_EQ(target->Page(43), password);  // the password stays

  // Passwords of another length fail before anything is sent.
  target->log.clear();
  EXPECT_FALSE(SetPasswordRun(*tag, Bytes{1, 2, 3}).success);
  EXPECT_FALSE(AuthPasswordRun(*tag, Bytes{1, 2, 3, 4, 5}).success);
  // An empty command is refused in the same way, before it reaches the tag.
  EXPECT_FALSE(TransmitTagRun(*tag, Bytes{}).success);
  EXPECT_THAT(target->log, IsEmpty());
}

// When a tag lists both NTAG technologies, the dump comes from the one listed last. Both wrap the
// same product, so the order of the list is all that differs between the two calls.
TEST(StepRunnersTest, DumpOfTheTechnologyListedLast) {
  auto target = Ntag213(nullptr);
  auto product = std::make_shared<nfc::ProductTagImpl>(
      target, nfc::ProductType::kNtag213, nfc::VendorType::kNxpSemiconductors);
  auto ntag203 = nfc::NewNtag203Tag(product);
  auto ntag21x = nfc::NewNtag21xTag(product);
  auto dump_of = [&](bool ntag21x_last) {
    nfc::TagTechs techs = {nfc::NewTagTech(
        nfc::kProductTechName, std::shared_ptr<nfc::ProductTag>(product))};
    auto t203 = nfc::NewTagTech(nfc::kNtag203TechName, ntag203);
    auto t21x = nfc::NewTagTech(nfc::kNtag21xTechName, ntag21x);
    // The chosen technology is pushed second: for `true` the list ends with NTAG21x, for `false`
    // with NTAG203.
    techs.push_back(ntag21x_last ? t203 : t21x);
    techs.push_back(ntag21x_last ? t21x : t203);
    nfc::TagImpl tag(target, techs);
    auto outcome = GetDumpRun(tag);
    EXPECT_TRUE(outcome.success);
    return outcome.output->ToResource()->ToJson();
  };
  // Builds the wanted output from the technology's own Dump and passes it through the same JSON
  // conversion, so the comparison covers page numbers, data and info texts.
  auto expected = [](nfc::Type2Tag& tag) {
    std::vector<PageDump> pages;
    for (const auto& page : tag.Dump()) {
      pages.push_back({page.page, page.data, page.info});
    }
    return GetDumpOutput(pages).ToResource()->ToJson();
  };
  EXPECT_EQ(dump_of(true), expected(*ntag21x));
  EXPECT_EQ(dump_of(false), expected(*ntag203));
  // Guards the two checks above: if both dumps were equal, they would pass whichever technology
  // was used.
  EXPECT_NE(expected(*ntag21x), expected(*ntag203));

  // With an empty technology list there is nothing to dump, and the runner reports failure.
  nfc::TagImpl neither(target, {});
  EXPECT_FALSE(GetDumpRun(neither).success);
}

}  // namespace
}  // namespace ostrel::service
