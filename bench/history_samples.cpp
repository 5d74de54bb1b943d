/*
 * Makes the sample tags, runs and events that the history benchmarks store and page through. One
 * index drives both kinds of record: row i of either goes to the same reader at the same time,
 * whether the rows go through the repositories' Add or straight into the file by SQL. The reader
 * IDs and the job are built once per process and shared, while each record gets a tag of its own.
 * The file outlives the process, so its reader IDs have to be read back from it.
 */
#include "bench/history_samples.h"

#include <chrono>
#include <cstdlib>
#include <memory>

#include "service/models/commands.h"
#include "service/models/job.h"
#include "service/models/tag.h"
#include "service/models/uuid.h"
#include "service/repositories/history_codec.h"
#include "service/repositories/sqlite.h"

namespace ostrel::service::bench {
namespace {

namespace fs = std::filesystem;

// Only the tag ID and the reader differ between tags, which keeps the stored rows alike in size.
Tag BenchTag(const std::string& adapter_id) {
  Tag tag;
  tag.tag_id = NewUuid();
  tag.type = TagType::kNfc;
  tag.adapter_id = adapter_id;
  tag.adapter_name = kAdapterName;
  tag.uid = {0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0x5E, 0x80};
  tag.atr = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
             0x03, 0x06, 0x03, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x68};
  tag.product = "NTAG213";
  tag.vendor = "NXP";
  return tag;
}

// A job as a station runs it: write a URL, verified, then lock the tag.
const Job& StationJob() {
  // Parsed once, since a million runs are made from it. Its reader is a placeholder that
  // StationRun replaces.
  static const Job job = [] {
    NewJob new_job;
    new_job.job_name = "Museum labels, hall 3";
    new_job.repeat = 0;
    new_job.expire_after = 60;
    for (const char* step :
         {R"({"command":"write_ndef","params":{"message":[{"type":"url",)"
          R"("data":{"url":"https://museum.example/hall3/exhibit/0421"}}],)"
          R"("verify":true}})",
          R"({"command":"lock_permanent","params":{}})"}) {
      new_job.steps.push_back(*JobStepResource::Parse(step));
    }
    return *new_job.ToJob(AdapterIds()[0], kAdapterName);
  }();
  return job;
}

}  // namespace

fs::path BenchDir() {
  const char* dir = std::getenv("OSTREL_BENCH_DIR");
  fs::path path = dir != nullptr ? fs::path(dir)
                                 : fs::temp_directory_path() / "ostrel-bench";
  fs::create_directories(path);
  return path;
}

const std::vector<std::string>& AdapterIds() {
  // The order is fixed for the process, so AdapterIds()[1] names the reader of the rows 1, 5, 9
  // and so on.
  static const std::vector<std::string> ids = [] {
    std::vector<std::string> v;
    for (int i = 0; i < kAdapters; ++i) v.push_back(NewUuid());
    return v;
  }();
  return ids;
}

JobRun StationRun(int64_t i, TimePoint at) {
  JobRun run = StationJob().ToJobRun();
  run.adapter_id = AdapterIds()[static_cast<size_t>(i % kAdapters)];
  run.tag = BenchTag(run.adapter_id);
  run.status = JobRunStatus::kSuccess;
  run.created_at = at;
  // The results follow the order of the job's steps: 0 is the write, 1 the lock. A change to the
  // steps in StationJob needs one here too.
  run.results[0].output = std::make_shared<const WriteNdefOutput>();
  run.results[0].status = CommandStatus::kSuccess;
  run.results[0].message = "S_COMMAND_WRITE_NDEF_SUCCESS";
  run.results[1].output = std::make_shared<const LockPermanentOutput>();
  run.results[1].status = CommandStatus::kSuccess;
  run.results[1].message = "S_COMMAND_LOCK_PERMANENT_SUCCESS";
  return run;
}

Event StoredEvent(int64_t i, TimePoint at) {
  const std::string& adapter = AdapterIds()[static_cast<size_t>(i % kAdapters)];
  NewEvent new_event{.name = "tag_discovery",
                     .adapter_id = adapter,
                     .data = EventData(BenchTag(adapter).ToResource())};
  Event event = new_event.ToEvent(kAdapterName);
  // Dividing by kAdapters first gives every reader all twelve names: events 0 to 3 get name 1, 4
  // to 7 name 2, and 48 starts again at 1. With i % 12 alone a reader would meet only three of
  // them.
  event.name = static_cast<EventName>(1 + (i / kAdapters) % 12);
  event.created_at = at;
  return event;
}

// Filled in large transactions: the stores write one row per commit, which
// would take long here.
fs::path FilledFile() {
  static const fs::path path = [] {
    const fs::path file = BenchDir() / "history-1e6.db";
    auto db = HistoryDb::Open({.path = file});
    if (!db->OnDisk()) std::abort();
    const int64_t stored = db->Use([](sqlite::Database& d) {
      return *d.QueryInt("SELECT COUNT(*) FROM runs");
    });
    // Each transaction adds as many events as runs, so counting the runs is enough. A fill that
    // was cut short has fewer, and is emptied and started over.
    if (stored == kRows) return file;
    db->Use([](sqlite::Database& d) {
      (void)d.Exec("DELETE FROM events; DELETE FROM runs;");
      // The rows span 20,000,000 s, about 231 days, so the newest is still some 68 days old.
      const TimePoint start = Now() - std::chrono::hours(24 * 300);
      for (int64_t i = 0; i < kRows;) {
        sqlite::Transaction transaction(d);
        if (!transaction.Begin()) std::abort();
        // The inner loop advances i, making 50 transactions of 20,000 rows. kRows must stay a
        // multiple of 20,000: otherwise the last batch overshoots, the count never matches and
        // every process fills the file again.
        for (int64_t end = i + 20000; i < end; ++i) {
          const TimePoint at = start + std::chrono::seconds(i * 20);
          const Event event = StoredEvent(i, at);
          auto e = d.Cached(
              "INSERT INTO events(event_id, name, adapter_id, adapter_name, "
              "created_at, data_kind, data) VALUES(?1,?2,?3,?4,?5,?6,?7)");
          (*e)->Bind(1, event.event_id)
              .Bind(2, static_cast<int64_t>(event.name))
              .Bind(3, event.adapter_id)
              .Bind(4, event.adapter_name)
              .Bind(5, TimeToColumn(event.created_at))
              .Bind(6, static_cast<int64_t>(event.data.kind()))
              .Bind(7, event.data.Text());
          if (!(*e)->Run()) std::abort();
          const JobRun run = StationRun(i, at);
          auto r = d.Cached(
              "INSERT INTO runs(run_id, job_id, adapter_id, status, "
              "created_at, body) VALUES(?1,?2,?3,?4,?5,?6)");
          (*r)->Bind(1, run.run_id)
              .Bind(2, run.job_id)
              .Bind(3, run.adapter_id)
              .Bind(4, static_cast<int64_t>(run.status))
              .Bind(5, TimeToColumn(run.created_at))
              .BindBlob(6, EncodeJobRun(run));
          if (!(*r)->Run()) std::abort();
        }
        if (!transaction.Commit()) std::abort();
      }
      return 0;
    });
    return file;
  }();
  return path;
}

std::string FileAdapter(HistoryDb& db) {
  return db.Use([](sqlite::Database& d) {
    // Any reader will do, as each has a quarter of the rows: 250,000 events and as many runs,
    // enough for a full page at offset 240,000.
    auto q = d.Prepare("SELECT adapter_id FROM events LIMIT 1 OFFSET 1");
    (void)q->Step();
    return std::string(q->Text(0));
  });
}

void AddSamples(EventRepository& events, JobRunRepository& runs,
                int64_t count) {
  // With a count of 10,000 each reader gets 2,500 events and 2,500 runs, so a page of 20 at offset
  // 2,400 is full.
  const TimePoint start = Now();
  for (int64_t i = 0; i < count; ++i) {
    (void)events.Add(StoredEvent(i, start + std::chrono::seconds(i)));
    (void)runs.Add(StationRun(i, start + std::chrono::seconds(i)));
  }
}

}  // namespace ostrel::service::bench
