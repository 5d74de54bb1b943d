// The history file: what the stores write comes back exactly after a
// restart, old schemas are brought forward, and a file that cannot be used
// leaves the service running in memory without losing what is stored.
#include "service/repositories/history_db.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <typeinfo>
#include <vector>

#include "base/json.h"
#include "service/models/commands.h"
#include "service/models/uuid.h"
#include "service/repositories/history_codec.h"
#include "service/repositories/history_pruner.h"
#include "service/repositories/sqlite_repositories.h"

namespace ostrel::service {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Fifty years of 365 days after the clock's epoch, plus 123456 microseconds. The odd fraction
// matters: a store that rounded times to seconds or milliseconds would fail the created_at
// comparisons below.
const TimePoint kT0 =
    TimePoint{} + hours(24 * 365 * 50) + std::chrono::microseconds(123456);

// Gives a test its own folder, named with a fresh UUID, so tests that run side by side never share
// a history file. The folder is not created here: HistoryDb::Open has to make it, and a test that
// places a file there beforehand calls create_directories first.
class HistoryFileTest : public ::testing::Test {
 protected:
  // Runs after the test body has returned, when the databases held in its local variables are
  // already closed. Windows would not delete a file that is still open.
  ~HistoryFileTest() override { fs::remove_all(dir_); }

  // A second call while an earlier handle is alive is refused the file (see
  // ASecondUserOfTheFileIsRefused), so tests that play a restart close the first handle by leaving
  // its block. Only AFullDiskGoesOnInMemory passes a page limit.
  std::shared_ptr<HistoryDb> Open(int64_t max_pages = 0) {
    return HistoryDb::Open({.path = path_, .max_pages = max_pages});
  }

  // Matches the prefix alone, because the rest of the name differs from one move to the next. The
  // folder must exist by now, since directory_iterator throws on a missing one.
  std::vector<fs::path> Aside() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.path().filename().string().starts_with("history.db.corrupt-"))
        found.push_back(entry.path());
    }
    return found;
  }

  // Must stay declared before path_, which is initialised from it; members are initialised in the
  // order of declaration.
  const fs::path dir_ =
      fs::temp_directory_path() / ("ostrel-history-" + NewUuid());
  const fs::path path_ = dir_ / "history.db";
};

// Leaves the event's JSON text unset. A test that wants to compare the text calls WriteJson on a
// copy first, as ARestartKeepsEverything does.
Event MakeEvent(std::string id, TimePoint at, EventData data = {},
                std::string adapter = "a1",
                EventName name = EventName::kServerStarted) {
  Event event;
  event.event_id = std::move(id);
  event.name = name;
  event.adapter_id = std::move(adapter);
  event.adapter_name = "R";
  event.data = std::move(data);
  event.created_at = at;
  return event;
}

// Goes through JobStepResource, as JSON input, so the params get the concrete class that belongs
// to the command. ExpectSameJob and ExpectSameRun later compare that class by way of TypeOf.
JobStep Step(const std::string& json) {
  Result<JobStepResource> resource = JobStepResource::Parse(json);
  EXPECT_TRUE(resource) << json;
  Result<JobStep> step = resource->ToJobStep();
  EXPECT_TRUE(step) << json << ": " << step.error().message();
  return *step;
}

// One step of every command, parameters of every kind.
std::vector<JobStep> EveryStep() {
  // The list has read_ndef twice, once with empty params and once with null, so both forms have to
  // survive storage. The two password strings are searched for literally in
  // TagPasswordsNeverReachTheFile; change them in both places or that search proves nothing.
  const char* steps[] = {
      R"({"command":"get_tags","params":{}})",
      R"({"command":"transmit_adapter","params":{"tx_bytes":"/wBIAAA="}})",
      R"({"command":"transmit_tag","params":{"tx_bytes":"MAA="}})",
      R"({"command":"write_ndef","params":{"message":[)"
      R"({"type":"text","data":{"text":"hi","lang":"en"}},)"
      R"({"type":"url","data":{"url":"https://a.b/<&>"}},)"
      R"({"type":"raw","data":{"tnf":1,"type":"U","payload":"AWE="}}],)"
      R"("verify":true}})",
      R"({"command":"write_ndef","params":{"message":[)"
      R"({"type":"url","data":{"url":"https://x.test/{row.sku}/{counter:04}"}}],)"
      R"("template":true}})",
      R"({"command":"read_ndef","params":{}})",
      R"({"command":"format_default","params":{"verify":true}})",
      R"({"command":"lock_permanent","params":{}})",
      R"({"command":"set_password","params":{"password":"/////w=="}})",
      R"({"command":"remove_password","params":{}})",
      R"({"command":"auth_password","params":{"password":"EjRWeA=="}})",
      R"({"command":"get_dump","params":{}})",
      R"({"command":"set_locale","params":{"locale":"ru"}})",
      R"({"command":"check_signature","params":{}})",
      R"({"command":"read_ndef","params":null})",
  };
  std::vector<JobStep> list;
  for (const char* step : steps) list.push_back(Step(step));
  return list;
}

Tag MakeTag() {
  return Tag{
      .tag_id = "t1",
      .type = TagType::kNfc,
      .adapter_id = "a1",
      .adapter_name = "ACS ACR122U PICC Interface 00 00",
      .uid = {0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0x80},
      .atr = {0x3B, 0x8F, 0x80, 0x01},
      .product = "NTAG213",
      .vendor = "NXP",
      .ndef = OrderedJson::parse(
          R"({"read_only":false,"message":null,"size":0,"capacity":137})")};
}

// A result of every output kind for the step of the same command.
CommandOutputPtr OutputFor(Command command) {
  // Commands that return no data still have output classes of their own, so a codec that mixed
  // them up would be caught by the type comparison even where the contents are equally empty.
  switch (command) {
    case Command::kGetTags:
      return std::make_shared<const GetTagsOutput>(std::vector<Tag>{MakeTag()});
    case Command::kTransmitAdapter:
      return std::make_shared<const TransmitAdapterOutput>(Bytes{0x90, 0x00});
    case Command::kTransmitTag:
      return std::make_shared<const TransmitTagOutput>(Bytes{0x0A});
    case Command::kReadNdef: {
      auto ndef = ndef::NdefResource::UnmarshalJson(
          R"({"read_only":true,"message":[)"
          R"({"type":"text","data":{"text":"hi","lang":"en"}},)"
          R"({"type":"url","data":{"url":"https://x.test/1"}}]})");
      EXPECT_TRUE(ndef);
      return std::make_shared<const ReadNdefOutput>(*ndef->ToNdefRecord());
    }
    case Command::kWriteNdef:
      return std::make_shared<const WriteNdefOutput>();
    case Command::kFormatDefault:
      return std::make_shared<const FormatDefaultOutput>();
    case Command::kLockPermanent:
      return std::make_shared<const LockPermanentOutput>();
    case Command::kSetPassword:
      return std::make_shared<const SetPasswordOutput>();
    case Command::kRemovePassword:
      return std::make_shared<const RemovePasswordOutput>();
    case Command::kAuthPassword:
      return std::make_shared<const AuthPasswordOutput>(Bytes{0x12, 0x34});
    case Command::kGetDump:
      return std::make_shared<const GetDumpOutput>(std::vector<PageDump>{
          {"00", "04 A1 B2 C3", "UID"}, {"03", "E1 10 12 00", "CC"}});
    case Command::kCheckSignature:
      return std::make_shared<const CheckSignatureOutput>(true,
                                                          Bytes(32, 0xAB));
    // Of the commands in EveryStep only set_locale ends here, which also puts a null output among
    // the results that are stored.
    default:
      return nullptr;
  }
}

// Steps and rows stay empty; a test that needs them fills them in. The counters agree with each
// other (10 + 2 = 12) and differ from zero, so a dropped field shows up. The name holds characters
// outside ASCII to check that text is kept unchanged.
Job MakeJob(std::string id, std::string adapter, JobStatus status, int second) {
  Job job;
  job.job_id = std::move(id);
  job.job_name = "Encode «batch» 7";
  job.status = status;
  job.adapter_id = std::move(adapter);
  job.adapter_name = "ACS ACR122U PICC Interface 00 00";
  job.repeat = 500;
  job.total_runs = 12;
  job.success_runs = 10;
  job.error_runs = 2;
  job.expire_after = 60;
  job.max_errors = 3;
  job.errors_in_row = 1;
  job.created_at = kT0 + seconds(second);
  job.feedback = true;
  return job;
}

// Takes the results that ToJobRun derives from the job and fills them in as if a tag had been
// processed. The job's steps must therefore be set before this is called.
JobRun MakeRun(const Job& job, std::string id, int second) {
  JobRun run = job.ToJobRun();
  run.run_id = std::move(id);
  run.status = JobRunStatus::kError;
  run.tag = MakeTag();
  run.created_at = kT0 + seconds(second);
  for (size_t i = 0; i < run.results.size(); ++i) {
    StepResult& result = run.results[i];
    result.output = OutputFor(result.command);
    // Even positions succeed and odd ones fail, so a run with several steps stores both statuses,
    // and both an empty and a filled error text.
    result.status = i % 2 ? CommandStatus::kError : CommandStatus::kSuccess;
    result.message = "S_COMMAND_X";
    if (i % 2) result.error = "Tag answered NAK 0x0";
  }
  return run;
}

// Applied to the object and not to the pointer, typeid gives the class the object really has, not
// the declared base. A null pointer gets a name of its own, so null on one side and an object on
// the other count as different.
std::string TypeOf(const auto& pointer) {
  return pointer ? typeid(*pointer).name() : "null";
}

// Compares the JSON form first, then what it may not tell apart: the full precision of the time
// and the classes of the params. An ASSERT here leaves only this function, which keeps the loop
// from reading past the shorter list; the calling test goes on.
void ExpectSameJob(const Job& got, const Job& want) {
  EXPECT_EQ(DumpJson(got.ToResource().ToJson()),
            DumpJson(want.ToResource().ToJson()));
  EXPECT_EQ(got.created_at, want.created_at);
  ASSERT_EQ(got.steps.size(), want.steps.size());
  for (size_t i = 0; i < got.steps.size(); ++i) {
    EXPECT_EQ(TypeOf(got.steps[i].params), TypeOf(want.steps[i].params)) << i;
  }
  // Rows are optional, so both sides must have them or both must lack them. The contents are
  // compared and not the pointers, because a decoded job owns a separate copy.
  ASSERT_EQ(got.rows == nullptr, want.rows == nullptr);
  if (want.rows) {
    EXPECT_EQ(*got.rows, *want.rows);
  }
}

void ExpectSameRun(const JobRun& got, const JobRun& want) {
  EXPECT_EQ(DumpJson(got.ToResource().ToJson()),
            DumpJson(want.ToResource().ToJson()));
  EXPECT_EQ(got.tag, want.tag);
  EXPECT_EQ(got.created_at, want.created_at);
  ASSERT_EQ(got.results.size(), want.results.size());
  for (size_t i = 0; i < got.results.size(); ++i) {
    const StepResult& a = got.results[i];
    const StepResult& b = want.results[i];
    // Params and outputs are compared by class here; their contents count only as far as the JSON
    // above shows them. The step's index is printed so that a failure names the step.
    EXPECT_EQ(TypeOf(a.params), TypeOf(b.params)) << i;
    EXPECT_EQ(TypeOf(a.output), TypeOf(b.output)) << i;
    EXPECT_EQ(a.error, b.error) << i;
    EXPECT_EQ(a.status, b.status) << i;
  }
}

// Every field of a job and of a run, the parameters and output of every
// command included, comes back from the file as it went in.
TEST_F(HistoryFileTest, JobsAndRunsComeBackExactly) {
  // Pending: an active job comes back pending (see ARestartKeepsEverything).
  Job job = MakeJob("j1", "a1", JobStatus::kPending, 1);
  job.steps = EveryStep();
  // Tag passwords are not kept (see TagPasswordsNeverReachTheFile).
  std::erase_if(job.steps, [](const JobStep& step) {
    return step.command == Command::kSetPassword ||
           step.command == Command::kAuthPassword;
  });
  // The JSON library turns a braced list of pairs that start with a string into an object, so the
  // first row is {"sku":"A-1","n":1.5}. Removing a level of braces would change what the rows are.
  job.rows = std::make_shared<const std::vector<nlohmann::json>>(
      std::vector<nlohmann::json>{{{"sku", "A-1"}, {"n", 1.5}},
                                  {{"sku", "B-2"}, {"n", 3}}});
  const JobRun run = MakeRun(job, "r1", 2);
  {
    // The repositories are temporaries and db ends with this block, so the file is closed before
    // the second Open. What is read afterwards has to come from the disk.
    auto db = Open();
    ASSERT_TRUE(db->OnDisk());
    ASSERT_TRUE(NewSqliteJobRepository(db)->Add(job));
    ASSERT_TRUE(NewSqliteJobRunRepository(db)->Add(run));
  }
  auto db = Open();
  Result<Job> stored_job = NewSqliteJobRepository(db)->GetByJobID("j1");
  ASSERT_TRUE(stored_job);
  ExpectSameJob(*stored_job, job);
  Result<JobRun> stored_run =
      NewSqliteJobRunRepository(db)->GetByJobRunID("r1");
  ASSERT_TRUE(stored_run);
  ExpectSameRun(*stored_run, run);
  // The codec alone, on a run that has not yet met a tag.
  const JobRun bare = job.ToJobRun();
  // This run has no tag and no outputs, so the codec has to bring back absent values as absent.
  Result<JobRun> decoded = DecodeJobRun(EncodeJobRun(bare));
  ASSERT_TRUE(decoded);
  ExpectSameRun(*decoded, bare);
}

// No tag password is written to the file: a run keeps its password steps
// without them, and a queued job that needs them is left out at the next
// start, for it cannot run without them.
TEST_F(HistoryFileTest, TagPasswordsNeverReachTheFile) {
  Job job = MakeJob("j1", "a1", JobStatus::kPending, 1);
  // Both password steps stay in this time, unlike in JobsAndRunsComeBackExactly, so job and run
  // each carry passwords on the way to the store.
  job.steps = EveryStep();
  const JobRun run = MakeRun(job, "r1", 2);
  {
    auto db = Open();
    ASSERT_TRUE(NewSqliteJobRepository(db)->Add(job));
    ASSERT_TRUE(NewSqliteJobRunRepository(db)->Add(run));
    std::string bytes;
    // Read while the database is still open: in WAL mode SQLite writes fresh commits to the -wal
    // file first, and closing the last connection normally merges and deletes it. A file that is
    // missing adds nothing to bytes.
    for (const fs::path& file : {path_, fs::path(path_.string() + "-wal")}) {
      std::ifstream in(file, std::ios::binary);
      bytes.append(std::istreambuf_iterator<char>(in), {});
    }
    // Without this check, files that could not be read would let the searches below pass on an
    // empty string.
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.find("/////w=="), std::string::npos);
    EXPECT_EQ(bytes.find("EjRWeA=="), std::string::npos);
    // A binary body would hold a password as plain bytes and not as base64 text, so the search
    // covers that form too.
    EXPECT_EQ(bytes.find("\x12\x34\x56\x78"), std::string::npos);
  }
  auto db = Open();
  EXPECT_FALSE(NewSqliteJobRepository(db)->GetByJobID("j1"));
  Result<JobRun> stored_run =
      NewSqliteJobRunRepository(db)->GetByJobRunID("r1");
  ASSERT_TRUE(stored_run);
  ExpectSameRun(*stored_run, run);
  // ExpectSameRun looks at the class of the params but not directly at the password, so its
  // absence needs a check of its own. The casts give null for the steps of other commands, which
  // are passed over.
  for (const StepResult& result : stored_run->results) {
    if (auto* set =
            dynamic_cast<const SetPasswordParams*>(result.params.get())) {
      EXPECT_THAT(set->password, IsEmpty());
    }
    if (auto* auth =
            dynamic_cast<const AuthPasswordParams*>(result.params.get())) {
      EXPECT_THAT(auth->password, IsEmpty());
    }
  }
}

// A restart finds events, runs, jobs and reader IDs as they were left.
TEST_F(HistoryFileTest, ARestartKeepsEverything) {
  const Job active = MakeJob("j1", "a1", JobStatus::kActive, 1);
  const Job pending = MakeJob("j2", "a1", JobStatus::kPending, 2);
  std::string reader_id;
  const Event client =
      MakeEvent("e1", kT0 + seconds(1),
                EventData::FromClientJson(
                    nlohmann::json::parse(R"({"b":[1,2.5,"x"],"a":null})")));
  const Event run_event = MakeEvent(
      "e2", kT0 + seconds(3), EventData(MakeRun(active, "r1", 3).ToResource()),
      "a1", EventName::kRunSuccess);
  const Event bare =
      MakeEvent("e3", kT0 + seconds(4), {}, "a2", EventName::kTagRelease);
  {
    auto db = Open();
    auto events = NewSqliteEventRepository(db);
    for (const Event& event : {client, run_event, bare}) {
      ASSERT_TRUE(events->Add(event));
    }
    auto jobs = NewSqliteJobRepository(db);
    ASSERT_TRUE(jobs->Add(active));
    ASSERT_TRUE(jobs->Add(pending));
    // The stored job is updated from 10 to 11 successful runs before the file is closed. Finding
    // 11 after the restart shows that the update reached the file and not just the first insert.
    Job counted = active;
    counted.success_runs = 11;
    ASSERT_TRUE(jobs->Update(counted));
    ASSERT_TRUE(NewSqliteJobRunRepository(db)->Add(MakeRun(active, "r1", 3)));
    reader_id = *NewSqliteAdapterIdRepository(db)->IdFor("Reader 1");
  }
  auto db = Open();
  ASSERT_TRUE(db->OnDisk());
  auto events = NewSqliteEventRepository(db);
  // Of the three events only e1 and e2 belong to a1, hence a total of 2. The newer one comes
  // first: e2 at 3 seconds, then e1 at 1 second.
  Result<Page<Event>> page =
      events->GetByFilters("a1", EventName::kUnknown, 0, 0, "", "");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->total, 2);
  ASSERT_EQ(page->items.size(), 2u);
  EXPECT_EQ(page->items[0], run_event);
  // The data must come back as a job run and not merely as generic JSON with the same text.
  EXPECT_EQ(page->items[0].data.kind(), EventData::Kind::kJobRun);
  EXPECT_EQ(page->items[1], client);
  // The event's text is handed out with it, as the memory store does.
  ASSERT_TRUE(page->items[1].json.text);
  Event written = client;
  written.WriteJson();
  EXPECT_EQ(*page->items[1].json.text, *written.json.text);
  EXPECT_EQ(*events->GetByID("e3"), bare);
  EXPECT_TRUE(events->GetByID("e3")->data.IsNull());

  auto jobs = NewSqliteJobRepository(db);
  EXPECT_EQ(jobs->GetByJobID("j1")->success_runs, 11);
  // The active job waits for its reader, pending like the rest.
  EXPECT_EQ(jobs->GetByJobID("j1")->status, JobStatus::kPending);
  EXPECT_EQ(jobs->GetByJobID("j2")->status, JobStatus::kPending);
  EXPECT_EQ(NewSqliteJobRunRepository(db)->GetByJobRunID("r1")->status,
            JobRunStatus::kError);
  auto ids = NewSqliteAdapterIdRepository(db);
  // The same reader name has to give the same ID after a restart, or stored events and jobs that
  // refer to it would no longer match the reader. Another name must not get that ID.
  EXPECT_EQ(*ids->IdFor("Reader 1"), reader_id);
  EXPECT_NE(*ids->IdFor("Reader 2"), reader_id);
}

// One JSON object split over adjacent literals, with command and statuses as numbers and the time
// as the integer kept in the column. It is a sample of stored data, so it has to stay as it is
// when the current encoder changes.
constexpr char kFirstVersionRunBody[] =
    R"({"run_id":"r0","job_id":"j1","job_name":"Old labels","status":3,)"
    R"("adapter_id":"a1","adapter_name":"Reader","tag":{"tag_id":"t1",)"
    R"("type":1,"adapter_id":"a1","adapter_name":"Reader","uid":"BKGyww==",)"
    R"("atr":"","product":"NTAG213","vendor":"NXP","ndef":null},"results":)"
    R"([{"command":7,"params":null,"output":{"kind":"empty"},"status":1,)"
    R"("message":"S_COMMAND_LOCK_PERMANENT_SUCCESS","error":""}],)"
    R"("created_at":123456789})";

// A file of the first schema is brought up to date at start, its rows
// counted for the list totals.
TEST_F(HistoryFileTest, MigratesAnOlderSchema) {
  // The raw database is opened here before HistoryDb has had a chance to make the folder.
  fs::create_directories(dir_);
  const Job job = MakeJob("j1", "a1", JobStatus::kActive, 1);
  {
    auto db = sqlite::Database::Open(path_, true);
    ASSERT_TRUE(db);
    // Stops the migration at version 1, so the file has the first schema although the program
    // knows later ones.
    ASSERT_TRUE(MigrateHistory(**db, 1));
    // Plain SQL goes past the repositories, so nothing has counted these rows; the migration must
    // do it. Adapter a1 has e1 and e2, and name 1 has e1 and e3, which gives the two totals of 2
    // expected below.
    ASSERT_TRUE((*db)->Exec(
        "INSERT INTO events(event_id, name, adapter_id, adapter_name, "
        "created_at, data_kind, data) VALUES "
        "('e1', 1, 'a1', 'R', 1, 0, NULL), ('e2', 2, 'a1', 'R', 2, 0, '7'), "
        "('e3', 1, 'a2', 'S', 3, 0, NULL)"));
    for (int i = 0; i < 2; ++i) {
      const JobRun run = MakeRun(job, "r" + std::to_string(i), i);
      auto insert = (*db)->Prepare(
          "INSERT INTO runs(run_id, job_id, adapter_id, status, created_at, "
          "body) VALUES(?1, 'j1', 'a1', 3, ?2, ?3)");
      ASSERT_TRUE(insert);
      insert->Bind(1, run.run_id).Bind(2, TimeToColumn(run.created_at));
      // Row r0 gets a text body and r1 a binary one, so a single file holds both forms and reading
      // has to tell them apart row by row.
      if (i == 0) {
        // The JSON body that the first versions wrote.
        insert->Bind(3, kFirstVersionRunBody);
      } else {
        insert->BindBlob(3, EncodeJobRun(run));
      }
      ASSERT_TRUE(insert->Run());
    }
    EXPECT_EQ(*(*db)->QueryInt("PRAGMA user_version"), 1);
  }
  auto db = Open();
  ASSERT_TRUE(db->OnDisk());
  EXPECT_EQ(db->Use([](sqlite::Database& d) {
    return *d.QueryInt("PRAGMA user_version");
  }),
            kHistorySchemaVersion);
  auto events = NewSqliteEventRepository(db);
  EXPECT_EQ(
      events->GetByFilters("a1", EventName::kUnknown, 0, 0, "", "")->total, 2);
  EXPECT_EQ(
      events->GetByFilters("", EventName::kTagDiscovery, 0, 0, "", "")->total,
      2);
  EXPECT_EQ(DumpJson(events->GetByID("e2")->data.ToJson()), "7");
  auto runs = NewSqliteJobRunRepository(db);
  EXPECT_EQ(
      runs->GetByFilters("a1", "j1", JobRunStatus::kError, 0, 0, "", "")->total,
      2);
  // An insert after the migration must continue from the migrated count: two old runs and this one
  // make 3.
  ASSERT_TRUE(runs->Add(MakeRun(job, "r9", 9)));
  EXPECT_EQ(
      runs->GetByFilters("", "", JobRunStatus::kUnknown, 0, 0, "", "")->total,
      3);
  // Three runs are stored by now, so a result of two shows that the batch limit is respected.
  EXPECT_THAT(*runs->ScanBatch({}, {}, 2), testing::SizeIs(2));
  Result<JobRun> first = runs->GetByJobRunID("r0");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->job_name, "Old labels");
  EXPECT_EQ(first->tag.uid, (Bytes{0x04, 0xA1, 0xB2, 0xC3}));
  EXPECT_EQ(first->tag.product, "NTAG213");
  ASSERT_EQ(first->results.size(), 1u);
  EXPECT_EQ(first->results[0].command, Command::kLockPermanent);
  EXPECT_EQ(TypeOf(first->results[0].output),
            TypeOf(std::make_shared<const LockPermanentOutput>()));
  EXPECT_EQ(first->results[0].message, "S_COMMAND_LOCK_PERMANENT_SUCCESS");
  EXPECT_EQ(first->created_at, TimeFromColumn(123456789));
  // Its JSON round trip holds as the binary one does.
  Result<JobRun> again = DecodeJobRun(EncodeJobRun(*first));
  ASSERT_TRUE(again);
  ExpectSameRun(*again, *first);
}

// A run body cut short, or with bytes after it, is an error, not a crash.
TEST(HistoryCodecTest, DamagedRunBodiesAreErrors) {
  JobRun run = MakeRun(MakeJob("j1", "a1", JobStatus::kActive, 1), "r1", 1);
  const std::string body = EncodeJobRun(run);
  // Tries every cut, from the empty body to one that lacks only its last byte, so the decoder has
  // to notice missing data wherever it happens to end.
  for (size_t size = 0; size < body.size(); ++size) {
    EXPECT_FALSE(DecodeJobRun(body.substr(0, size))) << size;
  }
  EXPECT_FALSE(DecodeJobRun(body + "x"));
  // The undamaged body still decodes, so the failures above come from the damage and not from the
  // sample.
  EXPECT_TRUE(DecodeJobRun(body));
}

// A file that is no database is moved aside once and a new one started.
TEST_F(HistoryFileTest, ADamagedFileIsMovedAside) {
  fs::create_directories(dir_);
  const std::string garbage(8192, 'x');
  // The stream is a temporary that closes at the end of this statement, so the bytes are on the
  // file before Open looks at it.
  std::ofstream(path_, std::ios::binary) << garbage;
  testing::internal::CaptureStderr();
  auto db = Open();
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(db->OnDisk()) << db->Info().error;
  EXPECT_EQ(db->Info().state, "disk");
  EXPECT_THAT(log, HasSubstr("was moved to"));
  const std::vector<fs::path> aside = Aside();
  ASSERT_EQ(aside.size(), 1u);
  std::ifstream in(aside[0], std::ios::binary);
  // The moved file must hold the old bytes in full: moving aside may not cost the user any data.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), garbage);
  auto events = NewSqliteEventRepository(db);
  ASSERT_TRUE(events->Add(MakeEvent("e1", kT0)));
  EXPECT_EQ(events->GetAll()->size(), 1u);
}

// Files that cannot be used are left as they are, and the history goes on
// in memory, saying why.
TEST_F(HistoryFileTest, FilesThatCannotBeUsedLeaveTheHistoryInMemory) {
  fs::create_directories(dir_);
  {
    // A schema of a later version of the program.
    auto db = sqlite::Database::Open(path_, true);
    ASSERT_TRUE((*db)->Exec("PRAGMA user_version=99"));
  }
  auto newer = Open();
  EXPECT_FALSE(newer->OnDisk());
  EXPECT_THAT(newer->Info().error, HasSubstr("newer version"));
  EXPECT_EQ(newer->Info().state, "memory");
  // Lets go of the handle before the file is examined again. It must not have been moved aside,
  // and its version must still read 99, which shows that nothing was migrated or rewritten.
  newer.reset();
  EXPECT_TRUE(Aside().empty());
  EXPECT_EQ(
      *(*sqlite::Database::Open(path_, false))->QueryInt("PRAGMA user_version"),
      99);

  // A folder that cannot be made: its name is a file's.
  std::ofstream(dir_ / "file") << "x";
  auto unwritable = HistoryDb::Open({.path = dir_ / "file" / "history.db"});
  EXPECT_FALSE(unwritable->OnDisk());
  EXPECT_THAT(unwritable->Info().error, HasSubstr("Could not create"));
  auto events = NewSqliteEventRepository(unwritable);
  ASSERT_TRUE(events->Add(MakeEvent("e1", kT0)));
  EXPECT_EQ(events->GetByID("e1")->event_id, "e1");
}

// A second process on the same file is refused; the first goes on.
TEST_F(HistoryFileTest, ASecondUserOfTheFileIsRefused) {
  auto first = Open();
  ASSERT_TRUE(first->OnDisk());
  auto first_events = NewSqliteEventRepository(first);
  testing::internal::CaptureStderr();
  // Both handles belong to this one process, so the refusal has to work between two handles here
  // as well as between two programs.
  auto second = Open();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(second->OnDisk());
  EXPECT_THAT(second->Info().error,
              HasSubstr("is in use by another Ostrel Desktop"));
  EXPECT_THAT(log, HasSubstr("history is kept in memory"));
  auto second_events = NewSqliteEventRepository(second);
  // The refused handle still accepts writes, but in its own memory. Each side then sees a single
  // event, so nothing passes from one to the other.
  ASSERT_TRUE(second_events->Add(MakeEvent("mine", kT0)));
  ASSERT_TRUE(first_events->Add(MakeEvent("e1", kT0)));
  EXPECT_EQ(first_events->GetAll()->size(), 1u);
  EXPECT_EQ(second_events->GetAll()->size(), 1u);
  // Once the first is gone the file is free again.
  second_events.reset();
  second.reset();
  first_events.reset();
  first.reset();
  auto again = Open();
  EXPECT_TRUE(again->OnDisk());
  EXPECT_EQ(NewSqliteEventRepository(again)->GetByID("e1")->event_id, "e1");
}

// A full disk: the failed write is logged once, the history goes on in
// memory, and what the file holds stays there.
TEST_F(HistoryFileTest, AFullDiskGoesOnInMemory) {
  const Job job = MakeJob("j1", "a1", JobStatus::kActive, 1);
  size_t on_file = 0;
  {
    // The page limit plays the full disk. With SQLite's default page of 4096 bytes, 48 pages are
    // 196608 bytes, while 200 events of 3000 characters come to 600000, so the loop below meets
    // the limit well before its end.
    auto db = Open(/*max_pages=*/48);
    ASSERT_TRUE(db->OnDisk());
    auto events = NewSqliteEventRepository(db);
    auto runs = NewSqliteJobRunRepository(db);
    auto jobs = NewSqliteJobRepository(db);
    ASSERT_TRUE(jobs->Add(job));
    testing::internal::CaptureStderr();
    const std::string filler(3000, 'f');
    int i = 0;
    for (; i < 200 && db->OnDisk(); ++i) {
      ASSERT_TRUE(
          events->Add(MakeEvent("e" + std::to_string(i), kT0 + seconds(i),
                                EventData::FromClientJson(filler))));
      // The write that fills the file also succeeds, but lands in memory, so it is not counted. If
      // e20 were the first to fail, on_file would stay at 20, for e0 to e19.
      if (db->OnDisk()) on_file = static_cast<size_t>(i) + 1;
    }
    ASSERT_FALSE(db->OnDisk()) << "the file never filled";
    // Every later write goes to memory, none fails, none is logged again.
    for (int j = 0; j < 5; ++j) {
      ASSERT_TRUE(events->Add(
          MakeEvent("m" + std::to_string(j), kT0 + seconds(500 + j))));
    }
    ASSERT_TRUE(runs->Add(MakeRun(job, "r1", 600)));
    JobRun ended = *runs->GetByJobRunID("r1");
    ended.status = JobRunStatus::kSuccess;
    ASSERT_TRUE(runs->Update(ended));
    Job counted = job;
    counted.success_runs = 99;
    // The job was added while the file still took writes, yet the update must succeed now that the
    // history is in memory. The value 99 lives only there: the reopened file gives the original
    // 10.
    ASSERT_TRUE(jobs->Update(counted));
    EXPECT_EQ(jobs->GetByJobID("j1")->success_runs, 99);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("full"));
    // Steps through the log from one match to the next. Several writes followed the failure, so a
    // count of one shows that the later ones were silent.
    size_t logged = 0;
    for (size_t at = log.find("kept in memory"); at != std::string::npos;
         at = log.find("kept in memory", at + 1)) {
      ++logged;
    }
    EXPECT_EQ(logged, 1u);
    EXPECT_EQ(db->Info().state, "memory");
    EXPECT_THAT(db->Info().error, HasSubstr("full"));
    EXPECT_EQ(events->GetByID("m4")->event_id, "m4");
    EXPECT_EQ(runs->GetByJobRunID("r1")->status, JobRunStatus::kSuccess);
  }
  auto db = Open();
  ASSERT_TRUE(db->OnDisk());
  auto events = NewSqliteEventRepository(db);
  EXPECT_EQ(events->GetAll()->size(), on_file);
  EXPECT_EQ(events->GetByID("e0")->event_id, "e0");
  EXPECT_EQ(NewSqliteJobRepository(db)->GetByJobID("j1")->success_runs, 10);
}

// Pruning drops what is past its age, and past the size of a store whose
// limit was lowered, in batches, from memory and file alike.
class PrunerTest : public HistoryFileTest,
                   public ::testing::WithParamInterface<bool> {};
// Runs the test once with false and once with true, and names the cases Memory and Sqlite instead
// of 0 and 1.
INSTANTIATE_TEST_SUITE_P(Stores, PrunerTest, ::testing::Bool(),
                         [](const auto& info) {
                           return info.param ? "Sqlite" : "Memory";
                         });

TEST_P(PrunerTest, DropsWhatIsTooOldOrTooMuch) {
  const bool on_disk = GetParam();
  std::shared_ptr<HistoryDb> db = on_disk ? Open() : nullptr;
  // Both limits of 2000 lie above the 1200 events added, so in the first part only age can remove
  // anything.
  auto events =
      on_disk ? NewSqliteEventRepository(db, 2000) : NewEventRepository(2000);
  auto runs =
      on_disk ? NewSqliteJobRunRepository(db, 2000) : NewJobRunRepository(2000);
  const TimePoint now = Now();
  const Job job = MakeJob("j1", "a1", JobStatus::kActive, 1);
  for (int i = 0; i < 1200; ++i) {
    // The first 700 are ten days old.
    const TimePoint at = now - (i < 700 ? hours(240) : hours(0)) + seconds(i);
    ASSERT_TRUE(events->Add(MakeEvent("e" + std::to_string(i), at)));
    // Runs are added at i = 0, 100, up to 1100, twelve in total. The seven from 0 to 600 are old,
    // which leaves the five expected after pruning.
    if (i % 100 == 0) {
      JobRun run = job.ToJobRun();
      run.created_at = at;
      ASSERT_TRUE(runs->Add(run));
    }
  }
  HistoryPruner pruner(events, runs, /*max_days=*/5, hours(1));
  pruner.PruneNow();
  // Ten days is past the limit of five, so e0 to e699 go and 500 events remain. With "desc" this
  // query puts the oldest first, which makes e700 the first item.
  Result<Page<Event>> page =
      events->GetByFilters("", EventName::kUnknown, 1, 0, "desc", "");
  EXPECT_EQ(page->total, 500);
  EXPECT_EQ(page->items[0].event_id, "e700");
  EXPECT_EQ(runs->GetAll()->size(), 5u);

  // The memory store has nothing to reopen with a lower limit, so its case ends here.
  if (!on_disk) return;
  // A lower limit at the next start: the oldest go, a batch at a time.
  events.reset();
  runs.reset();
  auto smaller = NewSqliteEventRepository(db, 120);
  HistoryPruner again(smaller, NewSqliteJobRunRepository(db, 2000), 0,
                      hours(1));
  again.PruneNow();
  page = smaller->GetByFilters("", EventName::kUnknown, 1, 0, "desc", "");
  // Events e700 to e1199 were left, and only the newest 120 may stay: 1200 - 120 = 1080, so e1080
  // is now the oldest.
  EXPECT_EQ(page->total, 120);
  EXPECT_EQ(page->items[0].event_id, "e1080");
}

}  // namespace
}  // namespace ostrel::service
