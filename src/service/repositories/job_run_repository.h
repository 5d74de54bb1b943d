// The store of job runs. Runs are added while the service runs and kept in
// creation-time order; once the store is full the oldest are dropped.
#ifndef OSTREL_SERVICE_REPOSITORIES_JOB_RUN_REPOSITORY_H_
#define OSTREL_SERVICE_REPOSITORIES_JOB_RUN_REPOSITORY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "service/models/job_run.h"
#include "service/repositories/page.h"
#include "service/repositories/sort_order.h"

namespace ostrel::service {

// Which runs a scan visits: those of the adapter (empty: any) and job
// (empty: any) created in [from, to] (unset: no bound).
struct JobRunScan {
  std::string adapter_id = {};
  std::string job_id = {};
  std::optional<TimePoint> from = {};
  std::optional<TimePoint> to = {};
};

// Where a scan goes on from. A scan visits runs in creation-time order, runs
// created at the same time in ID order; a batch goes on after the run of
// `created_at` and `run_id`, or from the first run when `started` is false.
struct JobRunCursor {
  bool started = false;
  TimePoint created_at;
  std::string run_id;

  // The cursor after `run`.
  static JobRunCursor After(const JobRun& run) {
    return {true, run.created_at, run.run_id};
  }
};

// Every operation is atomic; results are the caller's own copies (step
// parameters and outputs are immutable and may be shared).
class JobRunRepository {
 public:
  virtual ~JobRunRepository() = default;

  // Rejects a run whose ID is stored already, else adds it, dropping the
  // oldest stored run when the store is full.
  virtual Status Add(const JobRun& job_run) = 0;
  virtual Status DeleteByAdapterID(const std::string& adapter_id) = 0;
  virtual Status DeleteByJobID(const std::string& job_id) = 0;
  // Removes every run with that ID; nothing to remove is no error.
  virtual Status DeleteByJobRunID(const std::string& job_run_id) = 0;
  // Every run, newest first.
  virtual Result<std::vector<JobRun>> GetAll() const = 0;
  // The runs of the adapter (empty: any) and job (empty: any) with the
  // status (0: any), newest first, or oldest first when `direction` is
  // descending; `key` does not matter. Paged like the event store.
  virtual Result<Page<JobRun>> GetByFilters(const std::string& adapter_id,
                                            const std::string& job_id,
                                            JobRunStatus job_run_status,
                                            int64_t limit, int64_t offset,
                                            SortDirection direction,
                                            SortKey key) const = 0;
  // The page GetByFilters gives, each run shared. This version copies the
  // page first; a store that keeps its runs shares them without a copy.
  virtual Result<Page<std::shared_ptr<const JobRun>>> GetSharedByFilters(
      const std::string& adapter_id, const std::string& job_id,
      JobRunStatus job_run_status, int64_t limit, int64_t offset,
      SortDirection direction, SortKey key) const;
  virtual Result<JobRun> GetByJobRunID(const std::string& job_run_id) const = 0;
  // Replaces the first run with the same ID; fails when there is none.
  virtual Status Update(const JobRun& job_run) = 0;
  // At most `max_count` runs of the scan after `after`, oldest first. An
  // export reads the runs batch by batch with this, so it never holds more
  // than a batch, and runs added meanwhile are met in their place.
  virtual Result<std::vector<JobRun>> ScanBatch(const JobRunScan& scan,
                                                const JobRunCursor& after,
                                                size_t max_count) const = 0;
  // Drops at most `max_count` of the oldest runs: those created before
  // `before` and those past the store's size. Returns how many went.
  virtual Result<size_t> Prune(TimePoint before, size_t max_count) = 0;
};

// How many runs a store keeps unless told otherwise.
inline constexpr size_t kDefaultMaxRuns = 20000;

// An empty store that keeps at most `max_runs` runs (at least one).
std::shared_ptr<JobRunRepository> NewJobRunRepository(
    size_t max_runs = kDefaultMaxRuns);

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_REPOSITORIES_JOB_RUN_REPOSITORY_H_
