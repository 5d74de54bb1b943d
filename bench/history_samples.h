// The history of the history benchmarks: events and runs as a station of
// four readers stores them, a history file of 10^6 of each (filled once and
// kept for the next run), and in-memory stores filled alike.
//
// The file is kept in $OSTREL_BENCH_DIR (default: the system's temporary
// folder).
#ifndef OSTREL_BENCH_HISTORY_SAMPLES_H_
#define OSTREL_BENCH_HISTORY_SAMPLES_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "service/models/event.h"
#include "service/models/job_run.h"
#include "service/repositories/event_repository.h"
#include "service/repositories/history_db.h"
#include "service/repositories/job_run_repository.h"

namespace ostrel::service::bench {

// The readers the records take turns on.
inline constexpr int kAdapters = 4;
// Events, and runs, in the filled file.
inline constexpr int64_t kRows = 1000000;
inline constexpr char kAdapterName[] = "ACS ACR122U PICC Interface 00 00";

// $OSTREL_BENCH_DIR, made when missing.
std::filesystem::path BenchDir();

// The readers of the records this process makes; new ones each run.
const std::vector<std::string>& AdapterIds();

// The i-th run: the station's job (write a URL, verified, then lock the
// tag), finished, on reader i % kAdapters.
JobRun StationRun(int64_t i, TimePoint at);

// The i-th event: a discovered tag's on reader i % kAdapters, under one of
// the first twelve event names in turn.
Event StoredEvent(int64_t i, TimePoint at);

// The history file of kRows events and kRows runs, one of each every 20 s
// up to 300 days ago; filled on the first call of the first run.
std::filesystem::path FilledFile();

// A reader of the file's records: the file's IDs are those of the run that
// filled it.
std::string FileAdapter(HistoryDb& db);

// Adds `count` events and `count` runs, one of each a second from now on.
void AddSamples(EventRepository& events, JobRunRepository& runs, int64_t count);

}  // namespace ostrel::service::bench

#endif  // OSTREL_BENCH_HISTORY_SAMPLES_H_
