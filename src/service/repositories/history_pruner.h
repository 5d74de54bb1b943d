// Keeps the history within its limits: a task that drops the events and
// runs past their age and their stores' sizes, a small batch at a time, so
// that no run waits on it for more than one batch.
#ifndef OSTREL_SERVICE_REPOSITORIES_HISTORY_PRUNER_H_
#define OSTREL_SERVICE_REPOSITORIES_HISTORY_PRUNER_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "service/repositories/event_repository.h"
#include "service/repositories/job_run_repository.h"

namespace ostrel::service {

// Records a batch of pruning drops at most.
inline constexpr size_t kPruneBatch = 500;

class HistoryPruner {
 public:
  // Prunes at once and then every `interval`, until destroyed. Records
  // older than `max_days` days go (0 or less: any age is kept).
  HistoryPruner(std::shared_ptr<EventRepository> events,
                std::shared_ptr<JobRunRepository> runs, int64_t max_days,
                std::chrono::milliseconds interval = std::chrono::minutes(10));
  ~HistoryPruner();
  HistoryPruner(const HistoryPruner&) = delete;
  HistoryPruner& operator=(const HistoryPruner&) = delete;

  // One whole pass, on the caller's thread: how many records went.
  size_t PruneNow();

 private:
  void Loop();
  // Waits `pause`; false when the pruner is stopping.
  bool Pause(std::chrono::milliseconds pause);

  const std::shared_ptr<EventRepository> events_;
  const std::shared_ptr<JobRunRepository> runs_;
  const int64_t max_days_;
  const std::chrono::milliseconds interval_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_REPOSITORIES_HISTORY_PRUNER_H_
