/*
 * Keeps jobs in memory as shared pointers to constant copies, in a vector searched from front to
 * back. Writers replace or erase pointers under the exclusive lock and never change a stored job.
 * A list query can therefore collect pointers under the shared lock, then sort, page and copy the
 * jobs after releasing it, even while an update replaces them.
 */
#include "service/repositories/job_repository.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <shared_mutex>

namespace ostrel::service {
namespace {

using Ptr = std::shared_ptr<const Job>;

// Sorts by the requested key. The time key runs the other way round from the
// others: descending gives the oldest job first, which the job queue relies
// on to find the oldest pending job.
void SortJobs(std::vector<Ptr>& jobs, SortDirection direction, SortKey key) {
  // The sorts are stable and the input comes in insertion order, so jobs with equal keys stay in
  // the order they were added, in both directions.
  const bool desc = direction.IsDescending();
  auto by_counter = [&](int64_t Job::*field) {
    std::stable_sort(jobs.begin(), jobs.end(), [&](const Ptr& a, const Ptr& b) {
      return desc ? (*a).*field > (*b).*field : (*a).*field < (*b).*field;
    });
  };
  switch (key.value()) {
    case SortKey::kName:
      std::stable_sort(
          jobs.begin(), jobs.end(), [&](const Ptr& a, const Ptr& b) {
            return desc ? a->job_name > b->job_name : a->job_name < b->job_name;
          });
      break;
    case SortKey::kRepeat:
      by_counter(&Job::repeat);
      break;
    case SortKey::kTotalRuns:
      by_counter(&Job::total_runs);
      break;
    case SortKey::kSuccessRuns:
      by_counter(&Job::success_runs);
      break;
    case SortKey::kErrorRuns:
      by_counter(&Job::error_runs);
      break;
    // For jobs created at 10:00 and 11:00, descending puts 10:00 first and ascending puts 11:00
    // first.
    case SortKey::kCreatedAt:
      std::stable_sort(jobs.begin(), jobs.end(),
                       [&](const Ptr& a, const Ptr& b) {
                         return desc ? a->created_at < b->created_at
                                     : a->created_at > b->created_at;
                       });
      break;
  }
}

class JobRepo final : public JobRepository {
 public:
  Status Add(const Job& job) override {
    auto stored = std::make_shared<const Job>(job);
    std::unique_lock lock(mutex_);
    for (const Ptr& existing : jobs_) {
      if (existing->job_id == job.job_id) {
        return Fail("Job with ID {} already exist", job.job_id);
      }
    }
    jobs_.push_back(std::move(stored));
    return Ok();
  }

  // Succeeds even when no job matches, unlike DeleteByJobID, which reports an unknown ID.
  Status DeleteByAdapterID(const std::string& adapter_id) override {
    std::unique_lock lock(mutex_);
    std::erase_if(
        jobs_, [&](const Ptr& job) { return job->adapter_id == adapter_id; });
    return Ok();
  }

  Status DeleteByJobID(const std::string& job_id) override {
    std::unique_lock lock(mutex_);
    if (std::erase_if(jobs_, [&](const Ptr& job) {
          return job->job_id == job_id;
        }) == 0) {
      return Fail("Job with id {} not exist", job_id);
    }
    return Ok();
  }

  Result<std::vector<Job>> GetAll() const override {
    // An empty adapter ID and kUnknown switch both filters off. Ascending by creation time means
    // newest first here. The page is used unchecked because GetByFilters has no failing path.
    Result<Page<Job>> page =
        GetByFilters("", JobStatus::kUnknown, 0, 0, SortDirection::kAscending,
                     SortKey::kCreatedAt);
    return std::move(page->items);
  }

  Result<Page<Job>> GetByFilters(const std::string& adapter_id,
                                 JobStatus job_status, int64_t limit,
                                 int64_t offset, SortDirection direction,
                                 SortKey key) const override {
    std::vector<Ptr> matches;
    {
      std::shared_lock lock(mutex_);
      for (const Ptr& job : jobs_) {
        if (!adapter_id.empty() && job->adapter_id != adapter_id) continue;
        if (job_status != JobStatus::kUnknown && job->status != job_status) {
          continue;
        }
        matches.push_back(job);
      }
    }
    // The matches are immutable snapshots: sorting and copying them needs no
    // lock.
    SortJobs(matches, direction, key);
    const PageWindow window = PageOf(matches.size(), limit, offset);
    Page<Job> page;
    // The total counts all matches before paging, so it can exceed the number of items returned.
    page.total = static_cast<int64_t>(matches.size());
    page.items.reserve(window.count);
    for (size_t i = 0; i < window.count; ++i) {
      page.items.push_back(*matches[window.first + i]);
    }
    return page;
  }

  Result<Job> GetByJobID(const std::string& job_id) const override {
    std::shared_lock lock(mutex_);
    for (const Ptr& job : jobs_) {
      if (job->job_id == job_id) return *job;
    }
    return Fail("Job with id {} not exist", job_id);
  }

  Status Update(const Job& job) override {
    auto stored = std::make_shared<const Job>(job);
    std::unique_lock lock(mutex_);
    for (Ptr& existing : jobs_) {
      if (existing->job_id == job.job_id) {
        existing = std::move(stored);
        return Ok();
      }
    }
    return Fail("Job with id {} not exist", job.job_id);
  }

  // Applies all the changes or none. The copies are made before the lock is taken, which keeps the
  // locked part short, and one exclusive lock spans the checks and the changes, so no reader sees
  // half of them.
  Status Apply(const JobChanges& changes) override {
    std::vector<Ptr> updates;
    updates.reserve(changes.updates.size());
    for (const Job& job : changes.updates) {
      updates.push_back(std::make_shared<const Job>(job));
    }
    std::unique_lock lock(mutex_);
    auto find = [&](const std::string& job_id) {
      return std::find_if(jobs_.begin(), jobs_.end(), [&](const Ptr& job) {
        return job->job_id == job_id;
      });
    };
    // Every ID is checked before the first change, so an unknown one returns with jobs_ untouched
    // and nothing has to be undone.
    for (const Job& job : changes.updates) {
      if (find(job.job_id) == jobs_.end()) {
        return Fail("Job with id {} not exist", job.job_id);
      }
    }
    for (const std::string& job_id : changes.removals) {
      if (find(job_id) == jobs_.end()) {
        return Fail("Job with id {} not exist", job_id);
      }
    }
    // Updates go before removals, so a job named in both ends up removed; the other order would
    // leave the update without an entry to replace. If an ID is updated twice, the later copy
    // stays.
    for (Ptr& update : updates) *find(update->job_id) = std::move(update);
    for (const std::string& job_id : changes.removals) {
      std::erase_if(jobs_,
                    [&](const Ptr& job) { return job->job_id == job_id; });
    }
    return Ok();
  }

 private:
  mutable std::shared_mutex mutex_;
  // Insertion order; an update replaces its job in place.
  std::vector<Ptr> jobs_;
};

}  // namespace

std::shared_ptr<JobRepository> NewJobRepository() {
  return std::make_shared<JobRepo>();
}

}  // namespace ostrel::service
