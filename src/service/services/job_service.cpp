#include "service/services/job_service.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "service/models/enums.h"
#include "service/services/event_recorder.h"

namespace ostrel::service {
namespace {

// The order of the job store that lists an adapter's jobs oldest first (on
// the time key, descending gives the oldest first).
constexpr SortDirection kOldestFirst = SortDirection::kDescending;
constexpr SortKey kByCreation = SortKey::kCreatedAt;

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
  // whole length, so the transitions of one adapter run one at a time. A
  // job's adapter never changes, so it may be looked up before the lock is
  // taken; the transition reads the job again inside. Each transition makes
  // all its changes to the job store at once and records its events after
  // them, so neither a read of the store nor the event stream ever shows an
  // adapter with two active jobs.

  Status ActivateJob(const std::string& job_id) override {
    return WithJobAdapterLocked(job_id, [&] { return Activate(job_id); });
  }

  Status FinishJob(const std::string& job_id) override {
    return WithJobAdapterLocked(job_id, [&] { return Finish(job_id); });
  }

  Result<Job> GetActiveJob(const std::string& adapter_id) override {
    // One read of the store: it sees every transition whole.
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

  // Operations of the API.

  ServiceResult<JobResource> CreateJob(const NewJob& new_job,
                                       const std::string& adapter_id) override {
    auto adapter = adapter_repo_->GetByID(adapter_id);
    if (!adapter) {
      return ServiceFail(ErrorKind::kNotFound, kErrAdapterNotFound,
                         adapter.error().message());
    }
    auto job = new_job.ToJob(adapter_id, adapter->name);
    if (!job) {
      return ServiceFail(ErrorKind::kWrongFormat, kErrJobWrongFormat,
                         job.error().message());
    }
    if (auto submitted = SubmitJob(*job); !submitted) {
      return ServiceFail(ErrorKind::kInternal, kErrJobSaveFailed,
                         submitted.error().message());
    }
    return job->ToResource();
  }

  ServiceStatus DeleteAdapterJobs(const std::string& adapter_id) override {
    if (auto adapter = adapter_repo_->GetByID(adapter_id); !adapter) {
      return ServiceFail(ErrorKind::kNotFound, kErrAdapterNotFound,
                         adapter.error().message());
    }
    if (auto removed = RemoveAdapterJobs(adapter_id); !removed) {
      return ServiceFail(ErrorKind::kNotFound, kErrJobDeleteFailed,
                         removed.error().message());
    }
    return {};
  }

  ServiceStatus DeleteJob(const std::string& job_id,
                          const std::string& adapter_id) override {
    if (auto found = FindAdapterJob(job_id, adapter_id); !found) {
      return tl::unexpected(found.error());
    }
    if (auto removed = RemoveJobFromAdapter(job_id); !removed) {
      return ServiceFail(ErrorKind::kInternal, kErrJobDeleteFailed,
                         removed.error().message());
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
      SortDirection direction, SortKey key) override {
    if (auto adapter = adapter_repo_->GetByID(adapter_id_filter); !adapter) {
      return ServiceFail(ErrorKind::kNotFound, kErrAdapterNotFound,
                         adapter.error().message());
    }
    JobStatus status = JobStatus::kUnknown;
    if (!job_status_filter.empty()) {
      auto parsed = StringToJobStatus(job_status_filter);
      if (!parsed) {
        return ServiceFail(ErrorKind::kWrongFormat, kErrNotValidJobStatus,
                           "Job status '" + job_status_filter + "' not exist");
      }
      status = *parsed;
    }
    auto page = job_repo_->GetByFilters(adapter_id_filter, status, limit,
                                        offset, direction, key);
    if (!page) {
      return ServiceFail(ErrorKind::kInternal, kErrJobLoadFailed,
                         page.error().message());
    }
    return JobListResource::Of(page->total, limit, offset,
                               std::move(page->items),
                               [](const Job& job) { return job.ToResource(); });
  }

  ServiceStatus SetJob(const std::string& job_id,
                       const std::string& adapter_id) override {
    if (auto found = FindAdapterJob(job_id, adapter_id); !found) {
      return tl::unexpected(found.error());
    }
    if (auto activated = ActivateJob(job_id); !activated) {
      return ServiceFail(ErrorKind::kNotFound, kErrJobUpdateFailed,
                         activated.error().message());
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
      return ServiceFail(ErrorKind::kNotFound, kErrAdapterNotFound,
                         adapter.error().message());
    }
    auto job = job_repo_->GetByJobID(job_id);
    if (!job) {
      return ServiceFail(ErrorKind::kNotFound, kErrJobNotFound,
                         job.error().message());
    }
    if (job->adapter_id != adapter_id) {
      return ServiceFail(
          ErrorKind::kNotFound, kErrJobNotFound,
          "Adapter with ID " + adapter_id + " do not have such job");
    }
    return std::move(*job);
  }

  // Records a job event; "job_error" carries the reason beside the job.
  void Record(EventName name, const Job& job) {
    EventData data = name == EventName::kJobError
                         ? EventData(JobErrorResource(job.ToResource()))
                         : EventData(job.ToResource());
    RecordEvent(*event_repo_, *ws_, name, job.adapter_id, job.adapter_name,
                std::move(data), true);
  }

  // What one transition does: the jobs of its adapter as they will be, the
  // changes that make them so, and the events to record afterwards, in
  // order, each with the job as it then stands.
  struct Plan {
    // The adapter's jobs left after the transition, oldest first.
    std::vector<Job> jobs;
    // The IDs of the jobs changed, and of those removed.
    std::vector<std::string> changed;
    std::vector<std::string> removed;
    std::vector<std::pair<EventName, Job>> events;

    Job* Find(const std::string& job_id) {
      for (Job& job : jobs) {
        if (job.job_id == job_id) return &job;
      }
      return nullptr;
    }
    void Changed(const Job& job) {
      if (std::find(changed.begin(), changed.end(), job.job_id) ==
          changed.end()) {
        changed.push_back(job.job_id);
      }
    }
    // Takes the job out of the adapter's jobs and records `name` with it as
    // it was.
    void Remove(const std::string& job_id, EventName name) {
      auto it = std::find_if(jobs.begin(), jobs.end(),
                             [&](const Job& j) { return j.job_id == job_id; });
      events.emplace_back(name, std::move(*it));
      jobs.erase(it);
      std::erase(changed, job_id);
      removed.push_back(job_id);
    }
  };

  // The adapter's jobs, oldest first, as the start of a plan.
  Result<Plan> PlanFor(const std::string& adapter_id) {
    auto jobs = job_repo_->GetByFilters(adapter_id, JobStatus::kUnknown, 0, 0,
                                        kOldestFirst, kByCreation);
    if (!jobs) return Fail(jobs.error());
    Plan plan;
    plan.jobs = std::move(jobs->items);
    return plan;
  }

  // The plan of the job's adapter, or the store's error when the job is
  // not stored.
  Result<Plan> PlanForJob(const std::string& job_id) {
    auto job = job_repo_->GetByJobID(job_id);
    if (!job) return Fail(job.error());
    auto plan = PlanFor(job->adapter_id);
    if (!plan) return plan;
    if (plan->Find(job_id) == nullptr) {
      return Fail("Job with id {} not exist", job_id);
    }
    return plan;
  }

  // Makes the job active and every other active job pending: the displaced
  // jobs' "job_pended" come first, so that no event leaves a console with
  // two active jobs.
  static void PlanActivate(Plan& plan, const std::string& job_id) {
    // Newest first, as the displaced jobs have always been listed.
    for (auto it = plan.jobs.rbegin(); it != plan.jobs.rend(); ++it) {
      Job& other = *it;
      if (other.job_id == job_id || other.status != JobStatus::kActive) {
        continue;
      }
      other.status = JobStatus::kPending;
      plan.Changed(other);
      plan.events.emplace_back(EventName::kJobPended, other);
    }
    Job* job = plan.Find(job_id);
    job->status = JobStatus::kActive;
    plan.Changed(*job);
    plan.events.emplace_back(EventName::kJobActivated, *job);
  }

  // Activates the oldest job left, if any.
  static void PlanActivateOldest(Plan& plan) {
    if (!plan.jobs.empty()) PlanActivate(plan, plan.jobs.front().job_id);
  }

  // Applies the plan's changes to the store at once, then records its
  // events.
  Status Carry(Plan& plan) {
    JobChanges changes;
    for (const std::string& job_id : plan.changed) {
      changes.updates.push_back(*plan.Find(job_id));
    }
    changes.removals = plan.removed;
    if (!changes.updates.empty() || !changes.removals.empty()) {
      if (auto applied = job_repo_->Apply(changes); !applied) return applied;
    }
    for (const auto& [name, job] : plan.events) Record(name, job);
    return Ok();
  }

  // The transitions below run with the adapter's lock held.

  Status Submit(const Job& job) {
    auto plan = PlanFor(job.adapter_id);
    if (!plan) return Fail(plan.error());
    // Alone on its adapter, the job is stored active at once.
    const bool alone = plan->jobs.empty();
    Job stored = job;
    if (alone) stored.status = JobStatus::kActive;
    if (auto added = job_repo_->Add(stored); !added) return added;
    Record(EventName::kJobSubmited, job);
    if (alone) Record(EventName::kJobActivated, stored);
    return Ok();
  }

  Status Activate(const std::string& job_id) {
    auto plan = PlanForJob(job_id);
    if (!plan) return Fail(plan.error());
    PlanActivate(*plan, job_id);
    return Carry(*plan);
  }

  Status Pend(const std::string& job_id) {
    auto plan = PlanForJob(job_id);
    if (!plan) return Fail(plan.error());
    Job* job = plan->Find(job_id);
    job->status = JobStatus::kPending;
    plan->Changed(*job);
    plan->events.emplace_back(EventName::kJobPended, *job);
    return Carry(*plan);
  }

  Status Remove(const std::string& job_id) {
    auto plan = PlanForJob(job_id);
    if (!plan) return Fail(plan.error());
    plan->Remove(job_id, EventName::kJobDeleted);
    return Carry(*plan);
  }

  Status RemoveFromAdapter(const std::string& job_id) {
    auto plan = PlanForJob(job_id);
    if (!plan) return Fail(plan.error());
    plan->Remove(job_id, EventName::kJobDeleted);
    PlanActivateOldest(*plan);
    return Carry(*plan);
  }

  Status RemoveAllOf(const std::string& adapter_id) {
    auto plan = PlanFor(adapter_id);
    if (!plan) return Fail(plan.error());
    // Newest first.
    while (!plan->jobs.empty()) {
      const std::string job_id = plan->jobs.back().job_id;
      plan->Remove(job_id, EventName::kJobDeleted);
    }
    return Carry(*plan);
  }

  Status Finish(const std::string& job_id) {
    auto plan = PlanForJob(job_id);
    if (!plan) return Fail(plan.error());
    plan->Remove(job_id, EventName::kJobFinished);
    PlanActivateOldest(*plan);
    return Carry(*plan);
  }

  Status CountRun(const std::string& job_id, bool success) {
    auto plan = PlanForJob(job_id);
    if (!plan) return Fail(plan.error());
    Job* job = plan->Find(job_id);
    if (success) {
      ++job->success_runs;
      job->errors_in_row = 0;
    } else {
      ++job->error_runs;
      ++job->errors_in_row;
    }
    ++job->total_runs;
    plan->Changed(*job);
    // A job with rows finishes when they run out, whatever its repeat.
    const bool rows_done =
        job->RowCount() > 0 && job->success_runs >= job->RowCount();
    if (rows_done || (job->repeat > 0 && job->success_runs >= job->repeat)) {
      plan->Remove(job_id, EventName::kJobFinished);
      PlanActivateOldest(*plan);
    } else if (job->max_errors > 0 && job->errors_in_row >= job->max_errors) {
      // Too many failed runs in a row: the job stops as an error and the
      // queue goes on.
      plan->Remove(job_id, EventName::kJobError);
      PlanActivateOldest(*plan);
    }
    return Carry(*plan);
  }

  Result<Job> ActiveJob(const std::string& adapter_id) {
    auto active =
        job_repo_->GetByFilters(adapter_id, JobStatus::kActive, 0, 0,
                                SortDirection::kAscending, SortKey::kCreatedAt);
    if (!active) return Fail(active.error());
    if (active->items.empty()) return Job{};
    return std::move(active->items.front());
  }

  const std::shared_ptr<EventRepository> event_repo_;
  const std::shared_ptr<JobRepository> job_repo_;
  const std::shared_ptr<AdapterRepository> adapter_repo_;
  const std::shared_ptr<WsService> ws_;

  // One lock per adapter ID, made on first use and kept (IDs are few: a
  // reader keeps its ID while the program runs).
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
