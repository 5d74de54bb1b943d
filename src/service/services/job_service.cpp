#include "service/services/job_service.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "service/models/enums.h"
#include "service/services/event_recorder.h"

namespace ostrel::service {
namespace {

// Sort arguments of the job store that list an adapter's jobs oldest first
// (on the time key, "desc" gives the oldest first).
constexpr char kOldestFirst[] = "desc";
constexpr char kByCreation[] = "created_at";

class JobServiceImpl final : public JobService {
 public:
  JobServiceImpl(std::shared_ptr<EventRepository> event_repo,
                 std::shared_ptr<JobRepository> job_repo,
                 std::shared_ptr<AdapterRepository> adapter_repo,
                 std::shared_ptr<WsService> ws)
      : event_repo_(std::move(event_repo)),
        job_repo_(std::move(job_repo)),
        adapter_repo_(std::move(adapter_repo)),
        ws_(std::move(ws)) {}

  // Internal transitions: each holds the lock of the job's adapter for its
  // whole length. A job's adapter never changes, so it may be looked up
  // before the lock is taken; the transition reads the job again inside.

  Status ActivateJob(const std::string& job_id) override {
    return WithJobAdapterLocked(job_id, [&] { return Activate(job_id); });
  }

  Status FinishJob(const std::string& job_id) override {
    return WithJobAdapterLocked(job_id, [&] { return Finish(job_id); });
  }

  Result<Job> GetActiveJob(const std::string& adapter_id) override {
    auto lock = LockAdapter(adapter_id);
    return ActiveJob(adapter_id);
  }

  Status PendingJob(const std::string& job_id) override {
    return WithJobAdapterLocked(job_id, [&] { return Pend(job_id); });
  }

  Status RemoveAdapterJobs(const std::string& adapter_id) override {
    auto lock = LockAdapter(adapter_id);
    return RemoveAllOf(adapter_id);
  }

  Status RemoveJob(const std::string& job_id) override {
    return WithJobAdapterLocked(job_id, [&] { return Remove(job_id); });
  }

  Status RemoveJobFromAdapter(const std::string& job_id) override {
    return WithJobAdapterLocked(job_id,
                                [&] { return RemoveFromAdapter(job_id); });
  }

  Status RunFinished(const std::string& job_id, bool success) override {
    return WithJobAdapterLocked(job_id,
                                [&] { return CountRun(job_id, success); });
  }

  Status SubmitJob(const Job& job) override {
    auto lock = LockAdapter(job.adapter_id);
    return Submit(job);
  }

  // Operations of the HTTP API.

  ServiceResult<JobResource> CreateJob(const NewJob& new_job,
                                       const std::string& adapter_id) override {
    auto adapter = adapter_repo_->GetByID(adapter_id);
    if (!adapter) {
      return ServiceFail(404, kErrAdapterNotFound, adapter.error().message());
    }
    auto job = new_job.ToJob(adapter_id, adapter->name);
    if (!job) {
      return ServiceFail(400, kErrJobWrongFormat, job.error().message());
    }
    if (auto submitted = SubmitJob(*job); !submitted) {
      return ServiceFail(500, kErrJobSaveFailed, submitted.error().message());
    }
    return job->ToResource();
  }

  ServiceStatus DeleteAdapterJobs(const std::string& adapter_id) override {
    if (auto adapter = adapter_repo_->GetByID(adapter_id); !adapter) {
      return ServiceFail(404, kErrAdapterNotFound, adapter.error().message());
    }
    if (auto removed = RemoveAdapterJobs(adapter_id); !removed) {
      return ServiceFail(404, kErrJobDeleteFailed, removed.error().message());
    }
    return {};
  }

  ServiceStatus DeleteJob(const std::string& job_id,
                          const std::string& adapter_id) override {
    if (auto found = FindAdapterJob(job_id, adapter_id); !found) {
      return tl::unexpected(found.error());
    }
    if (auto removed = RemoveJobFromAdapter(job_id); !removed) {
      return ServiceFail(500, kErrJobDeleteFailed, removed.error().message());
    }
    return {};
  }

  ServiceResult<JobResource> GetJob(const std::string& job_id,
                                    const std::string& adapter_id) override {
    auto job = FindAdapterJob(job_id, adapter_id);
    if (!job) return tl::unexpected(job.error());
    return job->ToResource();
  }

  ServiceResult<JobListResource> GetJobList(
      const std::string& adapter_id_filter,
      const std::string& job_status_filter, int64_t limit, int64_t offset,
      const std::string& sortdir, const std::string& sortby) override {
    if (auto adapter = adapter_repo_->GetByID(adapter_id_filter); !adapter) {
      return ServiceFail(404, kErrAdapterNotFound, adapter.error().message());
    }
    JobStatus status = JobStatus::kUnknown;
    if (!job_status_filter.empty()) {
      auto parsed = StringToJobStatus(job_status_filter);
      if (!parsed) {
        return ServiceFail(400, kErrNotValidJobStatus,
                           "Job status '" + job_status_filter + "' not exist");
      }
      status = *parsed;
    }
    auto page = job_repo_->GetByFilters(adapter_id_filter, status, limit,
                                        offset, sortdir, sortby);
    if (!page) {
      return ServiceFail(500, kErrJobLoadFailed, page.error().message());
    }
    JobListResource list;
    list.total = page->total;
    list.length = static_cast<int64_t>(page->items.size());
    list.limit = limit;
    list.offset = offset;
    list.items.reserve(page->items.size());
    for (const Job& job : page->items) list.items.push_back(job.ToResource());
    return list;
  }

  ServiceStatus SetJob(const std::string& job_id,
                       const std::string& adapter_id) override {
    if (auto found = FindAdapterJob(job_id, adapter_id); !found) {
      return tl::unexpected(found.error());
    }
    if (auto activated = ActivateJob(job_id); !activated) {
      return ServiceFail(404, kErrJobUpdateFailed, activated.error().message());
    }
    return {};
  }

 private:
  std::unique_lock<std::mutex> LockAdapter(const std::string& adapter_id) {
    std::mutex* adapter_mutex;
    {
      std::lock_guard lock(locks_mutex_);
      auto& slot = adapter_locks_[adapter_id];
      if (slot == nullptr) slot = std::make_unique<std::mutex>();
      adapter_mutex = slot.get();
    }
    return std::unique_lock(*adapter_mutex);
  }

  template <typename Transition>
  Status WithJobAdapterLocked(const std::string& job_id,
                              Transition&& transition) {
    auto job = job_repo_->GetByJobID(job_id);
    if (!job) return Fail(job.error());
    auto lock = LockAdapter(job->adapter_id);
    return transition();
  }

  // The checks shared by the API operations on one job: the adapter exists,
  // the job exists and is the adapter's.
  ServiceResult<Job> FindAdapterJob(const std::string& job_id,
                                    const std::string& adapter_id) {
    if (auto adapter = adapter_repo_->GetByID(adapter_id); !adapter) {
      return ServiceFail(404, kErrAdapterNotFound, adapter.error().message());
    }
    auto job = job_repo_->GetByJobID(job_id);
    if (!job) {
      return ServiceFail(404, kErrJobNotFound, job.error().message());
    }
    if (job->adapter_id != adapter_id) {
      return ServiceFail(
          404, kErrJobNotFound,
          "Adapter with ID " + adapter_id + " do not have such job");
    }
    return std::move(*job);
  }

  void Record(EventName name, const Job& job) {
    RecordEvent(*event_repo_, *ws_, name, job.adapter_id, job.adapter_name,
                EventData(job.ToResource()), true);
  }

  // The transitions below run with the adapter's lock held.

  Status Submit(const Job& job) {
    if (auto added = job_repo_->Add(job); !added) return added;
    Record(EventName::kJobSubmited, job);
    auto jobs = job_repo_->GetByFilters(job.adapter_id, JobStatus::kUnknown, 0,
                                        0, "", "");
    if (!jobs) return Fail(jobs.error());
    if (jobs->items.size() == 1) return Activate(job.job_id);
    return Ok();
  }

  Status Activate(const std::string& job_id) {
    auto job = job_repo_->GetByJobID(job_id);
    if (!job) return Fail(job.error());
    job->status = JobStatus::kActive;
    if (auto updated = job_repo_->Update(*job); !updated) return updated;
    Record(EventName::kJobActivated, *job);
    auto active = job_repo_->GetByFilters(job->adapter_id, JobStatus::kActive,
                                          0, 0, "", "");
    if (!active) return Fail(active.error());
    for (const Job& other : active->items) {
      if (other.job_id == job_id) continue;
      if (auto pended = Pend(other.job_id); !pended) return pended;
    }
    return Ok();
  }

  Status Pend(const std::string& job_id) {
    auto job = job_repo_->GetByJobID(job_id);
    if (!job) return Fail(job.error());
    job->status = JobStatus::kPending;
    if (auto updated = job_repo_->Update(*job); !updated) return updated;
    Record(EventName::kJobPended, *job);
    return Ok();
  }

  Status Remove(const std::string& job_id) {
    auto job = job_repo_->GetByJobID(job_id);
    if (!job) return Fail(job.error());
    if (auto deleted = job_repo_->DeleteByJobID(job_id); !deleted) {
      return deleted;
    }
    Record(EventName::kJobDeleted, *job);
    return Ok();
  }

  Status ActivateOldest(const std::string& adapter_id) {
    auto left = job_repo_->GetByFilters(adapter_id, JobStatus::kUnknown, 0, 0,
                                        kOldestFirst, kByCreation);
    if (!left) return Fail(left.error());
    if (left->items.empty()) return Ok();
    return Activate(left->items.front().job_id);
  }

  Status RemoveFromAdapter(const std::string& job_id) {
    auto job = job_repo_->GetByJobID(job_id);
    if (!job) return Fail(job.error());
    if (auto removed = Remove(job_id); !removed) return removed;
    return ActivateOldest(job->adapter_id);
  }

  Status RemoveAllOf(const std::string& adapter_id) {
    auto jobs =
        job_repo_->GetByFilters(adapter_id, JobStatus::kUnknown, 0, 0, "", "");
    if (!jobs) return Fail(jobs.error());
    for (const Job& job : jobs->items) {
      if (auto removed = Remove(job.job_id); !removed) return removed;
    }
    return Ok();
  }

  Status Finish(const std::string& job_id) {
    auto job = job_repo_->GetByJobID(job_id);
    if (!job) return Fail(job.error());
    if (auto deleted = job_repo_->DeleteByJobID(job_id); !deleted) {
      return deleted;
    }
    Record(EventName::kJobFinished, *job);
    return ActivateOldest(job->adapter_id);
  }

  Status CountRun(const std::string& job_id, bool success) {
    auto job = job_repo_->GetByJobID(job_id);
    if (!job) return Fail(job.error());
    if (success) {
      ++job->success_runs;
    } else {
      ++job->error_runs;
    }
    ++job->total_runs;
    if (auto updated = job_repo_->Update(*job); !updated) return updated;
    if (job->repeat > 0 && job->success_runs >= job->repeat) {
      return Finish(job_id);
    }
    return Ok();
  }

  Result<Job> ActiveJob(const std::string& adapter_id) {
    auto active =
        job_repo_->GetByFilters(adapter_id, JobStatus::kActive, 0, 0, "", "");
    if (!active) return Fail(active.error());
    if (active->items.empty()) return Job{};
    return std::move(active->items.front());
  }

  const std::shared_ptr<EventRepository> event_repo_;
  const std::shared_ptr<JobRepository> job_repo_;
  const std::shared_ptr<AdapterRepository> adapter_repo_;
  const std::shared_ptr<WsService> ws_;

  // One lock per adapter ID, made on first use and kept (IDs are few: one
  // per reader attachment).
  std::mutex locks_mutex_;
  std::map<std::string, std::unique_ptr<std::mutex>> adapter_locks_;
};

}  // namespace

std::shared_ptr<JobService> NewJobService(
    std::shared_ptr<EventRepository> event_repo,
    std::shared_ptr<JobRepository> job_repo,
    std::shared_ptr<AdapterRepository> adapter_repo,
    std::shared_ptr<WsService> ws) {
  return std::make_shared<JobServiceImpl>(
      std::move(event_repo), std::move(job_repo), std::move(adapter_repo),
      std::move(ws));
}

}  // namespace ostrel::service
