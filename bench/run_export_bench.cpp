// The run export over the in-memory store: its rate in runs per second, and
// the heap it holds while it runs, which stays that of one batch however
// many runs are stored (compare the counter across the sizes).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/live_heap.h"
#include "service/models/commands.h"
#include "service/repositories/job_run_repository.h"
#include "service/services/run_export.h"

namespace ostrel::service {
namespace {

// A run that wrote a web address and locked the tag.
JobRun StationRun(int64_t i, TimePoint at) {
  StepResult write;
  write.command = Command::kWriteNdef;
  write.status = CommandStatus::kSuccess;
  write.message = "S_COMMAND_WRITE_NDEF_SUCCESS";
  ndef::NdefRecordPayloadUrl url;
  url.url = "https://ostrel.example/t/" + std::to_string(i);
  write.params =
      std::make_shared<WriteNdefParams>(std::vector{ndef::NdefRecord::Of(url)});
  StepResult lock;
  lock.command = Command::kLockPermanent;
  lock.status = CommandStatus::kSuccess;
  lock.message = "S_COMMAND_LOCK_PERMANENT_SUCCESS";
  JobRun run;
  run.run_id = "run-" + std::to_string(i);
  run.job_id = "j1";
  run.job_name = "Station batch";
  run.status = JobRunStatus::kSuccess;
  run.adapter_id = "a1";
  run.adapter_name = "ACS ACR122U PICC Interface 00 00";
  run.tag.uid = {0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0x5E, 0x80};
  run.tag.product = "NTAG213";
  run.results = {write, lock};
  run.created_at = at;
  return run;
}

void BM_RunExport(benchmark::State& state) {
  const int64_t count = state.range(0);
  // The second argument is cast unchecked, so the 0 and 1 registered below must stay valid values
  // of the enum.
  const auto format = static_cast<RunExportFormat>(state.range(1));
  // Capacity equals the number of runs added, and the per-run counters below divide by that same
  // count.
  auto repo = NewJobRunRepository(static_cast<size_t>(count));
  const TimePoint start = std::chrono::system_clock::now();
  for (int64_t i = 0; i < count; ++i) {
    // Creation times rise by one microsecond per run, so run 9,999 is 9.999 ms after run 0.
    if (!repo->Add(StationRun(i, start + std::chrono::microseconds(i)))) {
      state.SkipWithError("the store refused a run");
      return;
    }
  }
  int64_t held = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    // The baseline is taken with the store already filled, so the difference covers the export and
    // the piece buffer but not the stored runs.
    const int64_t before = bench::LiveHeapBytes();
    auto runs = NewRunExport(repo, {}, format, nullptr);
    std::string piece;
    for (;;) {
      // Clearing leaves the string's capacity in place, so later pieces can reuse the buffer.
      piece.clear();
      Result<bool> more = runs->Next(piece);
      // Sampled between calls while the piece is still held; memory that Next allocates and frees
      // before returning does not show.
      held = std::max(held, bench::LiveHeapBytes() - before);
      // Added before the end test, so text from the last call counts too.
      bytes += static_cast<int64_t>(piece.size());
      if (!more || !*more) break;
    }
  }
  state.counters["runs/s"] =
      benchmark::Counter(static_cast<double>(count * state.iterations()),
                         benchmark::Counter::kIsRate);
  // Bytes accumulate over all iterations, hence the divisor: 3 iterations over 10,000 runs divide
  // by 30,000.
  state.counters["bytes/run"] = static_cast<double>(bytes) /
                                static_cast<double>(count * state.iterations());
  state.counters["export_heap_bytes"] = static_cast<double>(held);
}
BENCHMARK(BM_RunExport)
    ->ArgsProduct({{10'000, 100'000}, {0, 1}})
    ->ArgNames({"runs", "json"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrel::service

BENCHMARK_MAIN();
