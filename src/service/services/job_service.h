// The job queue of each reader: jobs are created pending, one job per
// adapter is active and runs on every tag presented to the reader, runs are
// counted, and a job leaves the queue when it is finished or deleted. Every
// change is recorded as a service event and published.
#ifndef OSTREL_SERVICE_SERVICES_JOB_SERVICE_H_
#define OSTREL_SERVICE_SERVICES_JOB_SERVICE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"
#include "service/models/job.h"
#include "service/repositories/adapter_repository.h"
#include "service/repositories/event_repository.h"
#include "service/repositories/job_repository.h"
#include "service/services/service_result.h"
#include "service/services/ws_service.h"

namespace ostrel::service {

// The transitions of one adapter's jobs run one at a time, each whole, so
// that after every operation an adapter has at most one active job, and one
// whenever it has any job (unless all of them were just deleted with
// DeleteAdapterJobs). A transition changes the job store in one step and
// records its events after it, a displaced job's "job_pended" before the
// "job_activated" that displaced it: no read and no sequence of events ever
// shows an adapter with two active jobs. The queue is in creation order:
// whenever the service picks the next job itself, it takes the oldest.
//
// The operations returning Status are the internal transitions; they stop
// at the first store failure and return its error, keeping the steps
// already done. Those returning a ServiceResult or ServiceStatus answer the
// API.
class JobService {
 public:
  virtual ~JobService() = default;

  // Makes every other active job of its adapter pending ("job_pended" each)
  // and the job active ("job_activated").
  virtual Status ActivateJob(const std::string& job_id) = 0;
  // Builds the job from the request and submits it. The answer shows the
  // job as built, status "pending", even when it became active at once.
  // Not found "E_ADAPTER_NOT_FOUND", wrong format "E_JOB_WRONG_FORMAT",
  // Internal "E_JOB_SAVE_FAILED".
  virtual ServiceResult<JobResource> CreateJob(
      const NewJob& new_job, const std::string& adapter_id) = 0;
  // Removes every job of the adapter; none is activated afterwards.
  // Not found "E_ADAPTER_NOT_FOUND", not found "E_JOB_DELETE_FAILED".
  virtual ServiceStatus DeleteAdapterJobs(const std::string& adapter_id) = 0;
  // Removes the job and activates the oldest job left on its adapter.
  // Not found "E_ADAPTER_NOT_FOUND", not found "E_JOB_NOT_FOUND", internal
  // "E_JOB_DELETE_FAILED".
  virtual ServiceStatus DeleteJob(const std::string& job_id,
                                  const std::string& adapter_id) = 0;
  // Removes the job ("job_finished") and activates the oldest job left.
  virtual Status FinishJob(const std::string& job_id) = 0;
  // The adapter's active job, or a job with an empty ID when it has none.
  virtual Result<Job> GetActiveJob(const std::string& adapter_id) = 0;
  // Not found "E_ADAPTER_NOT_FOUND", not found "E_JOB_NOT_FOUND".
  virtual ServiceResult<JobResource> GetJob(const std::string& job_id,
                                            const std::string& adapter_id) = 0;
  // A page of the adapter's jobs, all or of the status "pending" or
  // "active" (another is wrong format "E_NOT_VALID_JOB_STATUS"), sorted by
  // `key` and `direction` as the job store does. Not found
  // "E_ADAPTER_NOT_FOUND", internal "E_JOB_LOAD_FAILED".
  virtual ServiceResult<JobListResource> GetJobList(
      const std::string& adapter_id_filter,
      const std::string& job_status_filter, int64_t limit, int64_t offset,
      SortDirection direction, SortKey key) = 0;
  // Makes the job pending ("job_pended").
  virtual Status PendingJob(const std::string& job_id) = 0;
  // Removes every job of the adapter, newest first ("job_deleted" each).
  virtual Status RemoveAdapterJobs(const std::string& adapter_id) = 0;
  // Removes the job ("job_deleted").
  virtual Status RemoveJob(const std::string& job_id) = 0;
  // Removes the job and activates the oldest job left on its adapter.
  virtual Status RemoveJobFromAdapter(const std::string& job_id) = 0;
  // Counts a finished run of the job; a successful run that brings the
  // successful runs up to a positive repeat count, or to the job's number
  // of data rows, finishes the job. A failed
  // run that brings the failed runs in a row up to a positive max_errors
  // stops it: it is removed ("job_error", with the reason) and the oldest
  // job left is activated.
  virtual Status RunFinished(const std::string& job_id, bool success) = 0;
  // Makes the job the adapter's active job. Not found "E_ADAPTER_NOT_FOUND",
  // not found "E_JOB_NOT_FOUND", not found "E_JOB_UPDATE_FAILED".
  virtual ServiceStatus SetJob(const std::string& job_id,
                               const std::string& adapter_id) = 0;
  // Stores a new job ("job_submited") and activates it when it is alone on
  // its adapter.
  virtual Status SubmitJob(const Job& job) = 0;
};

std::shared_ptr<JobService> NewJobService(
    std::shared_ptr<EventRepository> event_repo,
    std::shared_ptr<JobRepository> job_repo,
    std::shared_ptr<AdapterRepository> adapter_repo,
    std::shared_ptr<WsService> ws);

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_SERVICES_JOB_SERVICE_H_
