// Costs of the history file at 10^6 stored events and 10^6 stored runs: a
// page of the console's lists, newest first and at a deep offset, beside the
// same page of the in-memory stores at 10^4; the start of the service over
// such a file; and the bytes a run takes on the disk.
//
// The files are filled once, in $OSTREL_BENCH_DIR (default: the system's
// temporary folder), and kept for the next run of the benchmark.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "service/models/commands.h"
#include "service/models/event.h"
#include "service/models/job.h"
#include "service/models/tag.h"
#include "service/models/uuid.h"
#include "service/repositories/history_codec.h"
#include "service/repositories/history_db.h"
#include "service/repositories/sqlite_repositories.h"

namespace ostrel::service {
namespace {

namespace fs = std::filesystem;

constexpr int kAdapters = 4;
constexpr int64_t kRows = 1000000;

fs::path BenchDir() {
  const char* dir = std::getenv("OSTREL_BENCH_DIR");
  fs::path path = dir != nullptr ? fs::path(dir)
                                 : fs::temp_directory_path() / "ostrel-bench";
  fs::create_directories(path);
  return path;
}

const std::vector<std::string>& AdapterIds() {
  static const std::vector<std::string> ids = [] {
    std::vector<std::string> v;
    for (int i = 0; i < kAdapters; ++i) v.push_back(NewUuid());
    return v;
  }();
  return ids;
}

Tag BenchTag(const std::string& adapter_id) {
  Tag tag;
  tag.tag_id = NewUuid();
  tag.type = TagType::kNfc;
  tag.adapter_id = adapter_id;
  tag.adapter_name = "ACS ACR122U PICC Interface 00 00";
  tag.uid = {0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0x5E, 0x80};
  tag.atr = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
             0x03, 0x06, 0x03, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x68};
  tag.product = "NTAG213";
  tag.vendor = "NXP";
  return tag;
}

// A job as a station runs it: write a URL, verified, then lock the tag.
const Job& StationJob() {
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
    return *new_job.ToJob(AdapterIds()[0], "ACS ACR122U PICC Interface 00 00");
  }();
  return job;
}

// A finished run of the station's job on a tag.
JobRun StationRun(int64_t i, TimePoint at) {
  JobRun run = StationJob().ToJobRun();
  run.adapter_id = AdapterIds()[static_cast<size_t>(i % kAdapters)];
  run.tag = BenchTag(run.adapter_id);
  run.status = JobRunStatus::kSuccess;
  run.created_at = at;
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
  Event event = new_event.ToEvent("ACS ACR122U PICC Interface 00 00");
  event.name = static_cast<EventName>(1 + (i / kAdapters) % 12);
  event.created_at = at;
  return event;
}

// A file of kRows events and kRows runs, filled once in large
// transactions (the stores write one row per commit, which would take long
// here). The adapter IDs of the file are its own: they are read back.
fs::path FilledFile() {
  static const fs::path path = [] {
    const fs::path file = BenchDir() / "history-1e6.db";
    auto db = HistoryDb::Open({.path = file});
    if (!db->OnDisk()) std::abort();
    const int64_t stored = db->Use([](sqlite::Database& d) {
      return *d.QueryInt("SELECT COUNT(*) FROM runs");
    });
    if (stored == kRows) return file;
    db->Use([](sqlite::Database& d) {
      (void)d.Exec("DELETE FROM events; DELETE FROM runs;");
      const TimePoint start = Now() - std::chrono::hours(24 * 300);
      for (int64_t i = 0; i < kRows;) {
        sqlite::Transaction transaction(d);
        if (!transaction.Begin()) std::abort();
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

struct FileStores {
  std::shared_ptr<HistoryDb> db;
  std::shared_ptr<EventRepository> events;
  std::shared_ptr<JobRunRepository> runs;
  std::string adapter;
};

// Stores over the file, once they have read their index in.
FileStores OpenFilled() {
  FileStores s;
  s.db = HistoryDb::Open({.path = FilledFile()});
  std::promise<void> events_ready;
  std::promise<void> runs_ready;
  s.events = NewSqliteEventRepository(
      s.db, kRows, {.ready = [&] { events_ready.set_value(); }});
  s.runs = NewSqliteJobRunRepository(
      s.db, kRows, {.ready = [&] { runs_ready.set_value(); }});
  events_ready.get_future().wait();
  runs_ready.get_future().wait();
  return s;
}

FileStores& Filled() {
  static FileStores stores = [] {
    FileStores s = OpenFilled();
    s.adapter = s.db->Use([](sqlite::Database& d) {
      auto q = d.Prepare("SELECT adapter_id FROM events LIMIT 1 OFFSET 1");
      (void)q->Step();
      return std::string(q->Text(0));
    });
    return s;
  }();
  return stores;
}

// In-memory stores of 10^4 events and runs: the pages to match.
struct MemoryStores {
  std::shared_ptr<EventRepository> events = NewEventRepository(10000);
  std::shared_ptr<JobRunRepository> runs = NewJobRunRepository(10000);
};

MemoryStores& Memory() {
  static MemoryStores stores = [] {
    MemoryStores s;
    const TimePoint start = Now();
    for (int64_t i = 0; i < 10000; ++i) {
      (void)s.events->Add(StoredEvent(i, start + std::chrono::seconds(i)));
      (void)s.runs->Add(StationRun(i, start + std::chrono::seconds(i)));
    }
    return s;
  }();
  return stores;
}

// One adapter's events, 20 a page, at the offset given (the console's list
// and its paging).
void BM_EventPageFile(benchmark::State& state) {
  FileStores& s = Filled();
  for (auto _ : state) {
    auto page = s.events->GetByFilters(s.adapter, EventName::kUnknown, 20,
                                       state.range(0), "", "created_at");
    if (!page || page->items.size() != 20) std::abort();
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_EventPageFile)->Arg(0)->Arg(100000)->Arg(240000);

// Every event, 20 a page: the unfiltered list.
void BM_EventPageFileAll(benchmark::State& state) {
  FileStores& s = Filled();
  for (auto _ : state) {
    auto page = s.events->GetByFilters("", EventName::kUnknown, 20,
                                       state.range(0), "", "created_at");
    if (!page || page->items.size() != 20) std::abort();
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_EventPageFileAll)->Arg(0)->Arg(500000)->Arg(999000);

void BM_EventPageMemory10k(benchmark::State& state) {
  MemoryStores& s = Memory();
  const std::string adapter = AdapterIds()[1];
  for (auto _ : state) {
    auto page = s.events->GetByFilters(adapter, EventName::kUnknown, 20,
                                       state.range(0), "", "created_at");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_EventPageMemory10k)->Arg(0)->Arg(2400);

// One adapter's runs, 20 a page.
void BM_RunPageFile(benchmark::State& state) {
  FileStores& s = Filled();
  for (auto _ : state) {
    auto page = s.runs->GetByFilters(s.adapter, "", JobRunStatus::kUnknown, 20,
                                     state.range(0), "", "created_at");
    if (!page || page->items.size() != 20) std::abort();
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_RunPageFile)->Arg(0)->Arg(100000)->Arg(240000);

void BM_RunPageMemory10k(benchmark::State& state) {
  MemoryStores& s = Memory();
  const std::string adapter = AdapterIds()[1];
  for (auto _ : state) {
    auto page = s.runs->GetByFilters(adapter, "", JobRunStatus::kUnknown, 20,
                                     state.range(0), "", "created_at");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_RunPageMemory10k)->Arg(0)->Arg(2400);

// What a start adds with a file of 10^6 events and 10^6 runs: the file
// opened, its schema checked, the stores made (jobs and reader IDs read).
void BM_StartWithFile(benchmark::State& state) {
  const fs::path file = FilledFile();
  Filled().db.reset();
  Filled().events.reset();
  Filled().runs.reset();
  for (auto _ : state) {
    auto db = HistoryDb::Open({.path = file});
    if (!db->OnDisk()) std::abort();
    auto events = NewSqliteEventRepository(db, kRows);
    auto runs = NewSqliteJobRunRepository(db, kRows);
    auto jobs = NewSqliteJobRepository(db);
    auto ids = NewSqliteAdapterIdRepository(db);
    // The first page the console asks for.
    auto page = events->GetByFilters("", EventName::kUnknown, 20, 0, "", "");
    benchmark::DoNotOptimize(page);
  }
  // Back for the benchmarks that follow.
  Filled() = FileStores{};
}
BENCHMARK(BM_StartWithFile)->Unit(benchmark::kMillisecond)->Iterations(5);

// What a start leaves to the stores' own threads: reading the index of 10^6
// events and 10^6 runs and their newest rows in, while pages are read from
// the file.
void BM_IndexLoad(benchmark::State& state) {
  const fs::path file = FilledFile();
  Filled() = FileStores{};
  for (auto _ : state) {
    FileStores s = OpenFilled();
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_IndexLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

// Adding a run and ending it, as the service does (one commit each), to a
// file of 10^5 runs; the file's size per 10^5 runs, with and without the
// two events that carry each run.
void BM_RunWritesAndSize(benchmark::State& state) {
  const fs::path dir = BenchDir() / ("size-" + NewUuid());
  auto db = HistoryDb::Open({.path = dir / "history.db"});
  auto runs = NewSqliteJobRunRepository(db, 1000000);
  auto events = NewSqliteEventRepository(db, 1000000);
  const TimePoint start = Now();
  int64_t i = 0;
  for (auto _ : state) {
    JobRun run = StationRun(i, start + std::chrono::seconds(i));
    run.status = JobRunStatus::kStarted;
    if (!runs->Add(run)) std::abort();
    run.status = JobRunStatus::kSuccess;
    if (!runs->Update(run)) std::abort();
    ++i;
  }
  auto size = [&] {
    (void)db->Use([](sqlite::Database& d) {
      return d.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    });
    return static_cast<double>(fs::file_size(dir / "history.db"));
  };
  state.counters["file_bytes_per_1e5_runs"] = size() * 1e5 / i;
  // Each run's start and end events carry the run's resource.
  for (int64_t j = 0; j < i; ++j) {
    const JobRun run = StationRun(j, start + std::chrono::seconds(j));
    for (const char* name : {"run_started", "run_success"}) {
      NewEvent new_event{.name = name,
                         .adapter_id = run.adapter_id,
                         .data = EventData(run.ToResource())};
      if (!events->Add(new_event.ToEvent(run.adapter_name))) std::abort();
    }
  }
  state.counters["file_bytes_per_1e5_runs_with_events"] = size() * 1e5 / i;
  events.reset();
  runs.reset();
  db.reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_RunWritesAndSize)
    ->Iterations(100000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ostrel::service

BENCHMARK_MAIN();
