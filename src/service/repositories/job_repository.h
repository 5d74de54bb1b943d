// The store of the jobs waiting on or running on the readers.
#ifndef OSTREL_SERVICE_REPOSITORIES_JOB_REPOSITORY_H_
#define OSTREL_SERVICE_REPOSITORIES_JOB_REPOSITORY_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "service/models/job.h"
#include "service/repositories/page.h"
#include "service/repositories/sort_order.h"

namespace ostrel::service {

// Changes of several jobs that are made together.
struct JobChanges {
  // Each replaces the stored job with its ID, in place.
  std::vector<Job> updates;
  // The IDs of the jobs to remove.
  std::vector<std::string> removals;
};

// Every operation is atomic; results are the caller's own copies (step
// parameters are immutable and may be shared).
class JobRepository {
 public:
  virtual ~JobRepository() = default;

  // Rejects a job whose ID is stored already, else appends it.
  virtual Status Add(const Job& job) = 0;
  virtual Status DeleteByAdapterID(const std::string& adapter_id) = 0;
  // Removes the jobs with that ID; fails when there is none.
  virtual Status DeleteByJobID(const std::string& job_id) = 0;
  // Every job, newest first.
  virtual Result<std::vector<Job>> GetAll() const = 0;
  // The jobs of the adapter (empty: any) with the status (0: any), sorted by
  // `key`: name or a run counter ascending, or descending in the descending
  // `direction`; the creation time sorts newest first, or oldest first in
  // the descending direction. Equal keys come out in no particular order. Paged
  // like the event store.
  virtual Result<Page<Job>> GetByFilters(const std::string& adapter_id,
                                         JobStatus job_status, int64_t limit,
                                         int64_t offset,
                                         SortDirection direction,
                                         SortKey key) const = 0;
  virtual Result<Job> GetByJobID(const std::string& job_id) const = 0;
  // Replaces the first job with the same ID, in place; fails when there is
  // none.
  virtual Status Update(const Job& job) = 0;
  // Makes every change at once: a read sees the store as it was before or
  // as it is after, never in between. Fails, changing nothing, when a job to
  // replace or remove is not stored.
  virtual Status Apply(const JobChanges& changes) = 0;
};

std::shared_ptr<JobRepository> NewJobRepository();

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_REPOSITORIES_JOB_REPOSITORY_H_
