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
#include <memory>
#include <string>

#include "bench/history_samples.h"
#include "bench/live_heap.h"
#include "service/models/event.h"
#include "service/models/uuid.h"
#include "service/repositories/history_db.h"
#include "service/repositories/sqlite.h"
#include "service/repositories/sqlite_repositories.h"

namespace ostrel::service {
namespace {

namespace fs = std::filesystem;
using bench::AdapterIds;
using bench::AddSamples;
using bench::BenchDir;
using bench::FileAdapter;
using bench::FilledFile;
using bench::kRows;
using bench::StationRun;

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
    s.adapter = FileAdapter(*s.db);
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
    AddSamples(*s.events, *s.runs, 10000);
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
  int64_t held = 0;
  for (auto _ : state) {
    const int64_t before = ostrel::bench::LiveHeapBytes();
    FileStores s = OpenFilled();
    held = ostrel::bench::LiveHeapBytes() - before;
    benchmark::DoNotOptimize(s);
  }
  // What the stores hold in memory: the index and the newest rows.
  state.counters["heap_bytes"] = static_cast<double>(held);
  state.counters["heap_bytes_per_row"] =
      static_cast<double>(held) / (2 * kRows);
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
