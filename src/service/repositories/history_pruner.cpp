/*
 * Runs pruning passes on a thread of its own, pausing between them until the destructor sets
 * stopping_ and wakes it. A pass alternates between events and runs until a round drops nothing.
 */
#include "service/repositories/history_pruner.h"

#include <utility>

#include "base/print.h"
#include "service/models/time_text.h"

namespace ostrel::service {
namespace {

// Between two batches the writers have the database to themselves.
constexpr std::chrono::milliseconds kBatchPause(20);

}  // namespace

HistoryPruner::HistoryPruner(std::shared_ptr<EventRepository> events,
                             std::shared_ptr<JobRunRepository> runs,
                             int64_t max_days,
                             std::chrono::milliseconds interval)
    : events_(std::move(events)),
      runs_(std::move(runs)),
      max_days_(max_days),
      interval_(interval),
      thread_([this] { Loop(); }) {}

// The flag is set under the mutex so that Pause cannot miss the wake-up between its check and its
// wait. The join lets a batch in progress finish.
HistoryPruner::~HistoryPruner() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

bool HistoryPruner::Pause(std::chrono::milliseconds pause) {
  std::unique_lock lock(mutex_);
  return !wake_.wait_for(lock, pause, [this] { return stopping_; });
}

// With 1200 old events and no runs, rounds drop 500, 500, 200 and 0, and the result is 1200. A
// failed Prune counts as 0, so if both fail the pass ends and the next interval tries again.
size_t HistoryPruner::PruneNow() {
  const TimePoint before = max_days_ > 0
                               ? Now() - std::chrono::hours(24) * max_days_
                               : TimePoint::min();
  size_t total = 0;
  for (;;) {
    size_t dropped = 0;
    if (Result<size_t> n = events_->Prune(before, kPruneBatch)) dropped += *n;
    if (Result<size_t> n = runs_->Prune(before, kPruneBatch)) dropped += *n;
    total += dropped;
    if (dropped == 0) return total;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return total;
    }
    std::this_thread::sleep_for(kBatchPause);
  }
}

void HistoryPruner::Loop() {
  do {
    PruneNow();
  } while (Pause(interval_));
}

}  // namespace ostrel::service
