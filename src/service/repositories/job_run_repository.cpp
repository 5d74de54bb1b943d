/*
 * Keeps job runs in memory in creation-time order, up to a set number, and answers filtered, paged
 * and batch reads. runs_ holds immutable shared runs with the oldest at the front, and ids_ holds
 * their IDs for quick duplicate and existence checks; one reader-writer lock guards both. Add and
 * Update build the new run before they take the lock, to keep the time under it short. Filtered
 * reads gather shared pointers through Matches and cut the page from those. A long read goes
 * through ScanBatch, with a cursor made from the last run of one batch to get the next.
 */
#include "service/repositories/job_run_repository.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

#include "service/repositories/time_ordered.h"

namespace ostrel::service {

// Moves each run of the local page into a shared pointer instead of copying it a second time. A
// failure of GetByFilters is passed on, and the total stays the count of matches before paging.
Result<Page<std::shared_ptr<const JobRun>>>
JobRunRepository::GetSharedByFilters(const std::string& adapter_id,
                                     const std::string& job_id,
                                     JobRunStatus job_run_status, int64_t limit,
                                     int64_t offset, SortDirection direction,
                                     SortKey key) const {
  Result<Page<JobRun>> runs = GetByFilters(adapter_id, job_id, job_run_status,
                                           limit, offset, direction, key);
  if (!runs) return Fail(runs.error());
  Page<std::shared_ptr<const JobRun>> page;
  page.total = runs->total;
  page.items.reserve(runs->items.size());
  for (JobRun& run : runs->items) {
    page.items.push_back(std::make_shared<const JobRun>(std::move(run)));
  }
  return page;
}

namespace {

using Ptr = std::shared_ptr<const JobRun>;
using List = TimeOrdered<JobRun>;

// A run to store, with a text cache of its own: any it came with is of
// another version of the run.
JobRun WithNewText(JobRun run) {
  run.NewText();
  return run;
}

// An ID is in ids_ exactly when its run is in runs_, so a method that adds or drops a run must
// change both under one exclusive lock.
class JobRunRepo final : public JobRunRepository {
 public:
  // A limit of 0 becomes 1; with 0, Add would drop each run it had just inserted.
  explicit JobRunRepo(size_t max_runs)
      : max_runs_(std::max<size_t>(max_runs, 1)) {}

  Status Add(const JobRun& job_run) override {
    auto stored = std::make_shared<const JobRun>(WithNewText(job_run));
    Ptr dropped;
    std::unique_lock lock(mutex_);
    // One call both looks for the ID and claims it: for an ID already there, insert leaves the set
    // as it was and `second` is false.
    if (!ids_.insert(job_run.run_id).second) {
      return Fail("Job Run with ID {} already exist", job_run.run_id);
    }
    InsertByTime(runs_, std::move(stored));
    if (runs_.size() > max_runs_) {
      // Holding the pointer keeps the run alive past pop_front, so its ID can still be read for
      // ids_. A new run older than all the stored ones lands at the front of a full store and is
      // itself the one dropped, and Add still returns Ok.
      dropped = std::move(runs_.front());
      runs_.pop_front();
      ids_.erase(dropped->run_id);
    }
    // Unlocks first, so that if this was the last owner, the run is destroyed without making other
    // threads wait.
    lock.unlock();
    dropped.reset();
    return Ok();
  }

  Status DeleteByAdapterID(const std::string& adapter_id) override {
    EraseIf([&](const JobRun& run) { return run.adapter_id == adapter_id; });
    return Ok();
  }

  Status DeleteByJobID(const std::string& job_id) override {
    EraseIf([&](const JobRun& run) { return run.job_id == job_id; });
    return Ok();
  }

  Status DeleteByJobRunID(const std::string& job_run_id) override {
    EraseIf([&](const JobRun& run) { return run.run_id == job_run_id; });
    return Ok();
  }

  Result<std::vector<JobRun>> GetAll() const override {
    std::shared_lock lock(mutex_);
    // A limit and offset of 0 leave the list uncut, by the paging rule in page.h.
    return CopyPage(runs_, /*oldest_first=*/false, 0, 0);
  }

  Result<Page<JobRun>> GetByFilters(const std::string& adapter_id,
                                    const std::string& job_id,
                                    JobRunStatus job_run_status, int64_t limit,
                                    int64_t offset, SortDirection direction,
                                    SortKey /*key*/) const override {
    std::shared_lock lock(mutex_);
    Page<JobRun> page;
    // Without filters the stored list is paged directly, which spares building a list of matches
    // as long as the store.
    if (adapter_id.empty() && job_id.empty() &&
        job_run_status == JobRunStatus::kUnknown) {
      page.total = static_cast<int64_t>(runs_.size());
      page.items = CopyPage(runs_, direction.IsDescending(), limit, offset);
      return page;
    }
    // The matches share the stored runs; only the page is copied.
    const List matches = Matches(adapter_id, job_id, job_run_status);
    page.total = static_cast<int64_t>(matches.size());
    page.items = CopyPage(matches, direction.IsDescending(), limit, offset);
    return page;
  }

  Result<Page<Ptr>> GetSharedByFilters(const std::string& adapter_id,
                                       const std::string& job_id,
                                       JobRunStatus job_run_status,
                                       int64_t limit, int64_t offset,
                                       SortDirection direction,
                                       SortKey /*key*/) const override {
    std::shared_lock lock(mutex_);
    Page<Ptr> page;
    // Descending means oldest first here: runs created at 10, 20 and 30 come out as 30, 20, 10 by
    // default and as 10, 20, 30 when descending.
    const bool oldest_first = direction.IsDescending();
    if (adapter_id.empty() && job_id.empty() &&
        job_run_status == JobRunStatus::kUnknown) {
      page.total = static_cast<int64_t>(runs_.size());
      page.items = SharePage(runs_, oldest_first, limit, offset);
      return page;
    }
    const List matches = Matches(adapter_id, job_id, job_run_status);
    page.total = static_cast<int64_t>(matches.size());
    page.items = SharePage(matches, oldest_first, limit, offset);
    return page;
  }

  Result<JobRun> GetByJobRunID(const std::string& job_run_id) const override {
    std::shared_lock lock(mutex_);
    // IDs are unique, and the runs asked for are nearly always recent.
    if (ids_.contains(job_run_id)) {
      for (auto it = runs_.rbegin(); it != runs_.rend(); ++it) {
        if ((*it)->run_id == job_run_id) return **it;
      }
    }
    return Fail("JobRun with id {} not exist", job_run_id);
  }

  Status Update(const JobRun& job_run) override {
    auto stored = std::make_shared<const JobRun>(WithNewText(job_run));
    std::unique_lock lock(mutex_);
    // The run updated is nearly always one of the newest.
    for (auto rit = runs_.rbegin();
         ids_.contains(job_run.run_id) && rit != runs_.rend(); ++rit) {
      if ((*rit)->run_id != job_run.run_id) continue;
      // With the same creation time the order still holds, so swapping the pointer is enough, and
      // a reader that shares the old run keeps it unchanged. Otherwise the run is taken out and
      // inserted again; next(rit).base() is the forward iterator to the very element rit names.
      // ids_ needs no change, as the ID is the same.
      if ((*rit)->created_at == job_run.created_at) {
        *rit = std::move(stored);
      } else {
        // A changed creation time moves the run to its new place in time.
        runs_.erase(std::next(rit).base());
        // The erase has made rit invalid, so the loop must end here, which the return below does.
        InsertByTime(runs_, std::move(stored));
      }
      return Ok();
    }
    return Fail("JobRun with id {} not exist", job_run.run_id);
  }

  Result<size_t> Prune(TimePoint before, size_t max_count) override {
    // The callback takes the front run off both containers and hands it back instead of destroying
    // it. It takes no lock of its own, which is why mutex_ is passed along.
    return DropOlderThan(runs_, mutex_, before, max_count, [&] {
      Ptr oldest = std::move(runs_.front());
      runs_.pop_front();
      ids_.erase(oldest->run_id);
      return oldest;
    });
  }

  // Finds the start by binary search, then works through one creation time after another. Say c, a
  // and b were all created at 10, stored in that order, and max_count is 2. The first batch is a,
  // b; with the cursor after b, the search lands on time 10 again, a and b are skipped as not past
  // the cursor, and c comes next.
  Result<std::vector<JobRun>> ScanBatch(const JobRunScan& scan,
                                        const JobRunCursor& after,
                                        size_t max_count) const override {
    std::vector<JobRun> batch;
    if (max_count == 0) return batch;
    std::shared_lock lock(mutex_);
    auto it = runs_.begin();
    if (after.started) {
      it = std::lower_bound(runs_.begin(), runs_.end(), after.created_at,
                            [](const Ptr& stored, const TimePoint& time) {
                              return stored->created_at < time;
                            });
    } else if (scan.from) {
      it = std::lower_bound(runs_.begin(), runs_.end(), *scan.from,
                            [](const Ptr& stored, const TimePoint& time) {
                              return stored->created_at < time;
                            });
    }
    // Runs of one creation time are visited in ID order, the order a cursor
    // can name; the store keeps them in the order they came.
    std::vector<Ptr> group;
    while (it != runs_.end() && batch.size() < max_count) {
      const TimePoint time = (*it)->created_at;
      // The bound is inclusive, so a run created exactly at `to` is kept; the list is in time
      // order, so nothing after this point can match.
      if (scan.to && time > *scan.to) break;
      group.clear();
      // Takes in the whole group even if the batch has little room left, because the lowest IDs
      // are known only once all of them are sorted. Only pointers are gathered; runs are copied
      // when they enter the batch.
      for (; it != runs_.end() && (*it)->created_at == time; ++it) {
        const JobRun& run = **it;
        // Matters when the cursor lies before `from`, since the search then started from the
        // cursor's time and not from the bound.
        if (scan.from && time < *scan.from) continue;
        if (after.started && time == after.created_at &&
            run.run_id <= after.run_id) {
          continue;
        }
        if (!scan.adapter_id.empty() && run.adapter_id != scan.adapter_id) {
          continue;
        }
        if (!scan.job_id.empty() && run.job_id != scan.job_id) continue;
        group.push_back(*it);
      }
      std::sort(group.begin(), group.end(), [](const Ptr& a, const Ptr& b) {
        return a->run_id < b->run_id;
      });
      for (const Ptr& run : group) {
        // What is left of the group is not lost: the next call comes back to this creation time
        // and skips the IDs already given.
        if (batch.size() == max_count) break;
        batch.push_back(*run);
      }
    }
    return batch;
  }

 private:
  // The stored runs that pass the filters, shared; the caller holds the lock.
  List Matches(const std::string& adapter_id, const std::string& job_id,
               JobRunStatus job_run_status) const {
    List matches;
    for (const Ptr& run : runs_) {
      if (!adapter_id.empty() && run->adapter_id != adapter_id) continue;
      if (!job_id.empty() && run->job_id != job_id) continue;
      if (job_run_status != JobRunStatus::kUnknown &&
          run->status != job_run_status) {
        continue;
      }
      // Matches keep the order of runs_, so the page can be cut from them without sorting.
      matches.push_back(run);
    }
    return matches;
  }

  // Removes the runs that `remove` picks, with their IDs.
  template <typename Pick>
  void EraseIf(Pick remove) {
    std::unique_lock lock(mutex_);
    std::erase_if(runs_, [&](const Ptr& run) {
      if (!remove(*run)) return false;
      // The ID has to go in the same pass, while the run is at hand. One left behind would make
      // Add reject a new run with that ID.
      ids_.erase(run->run_id);
      return true;
    });
  }

  const size_t max_runs_;
  // Mutable so that const reads can take it shared; writers take it exclusively.
  mutable std::shared_mutex mutex_;
  // The IDs of the stored runs, which are unique.
  std::unordered_set<std::string> ids_;
  // Creation-time order, oldest first; stored runs are never changed, an
  // update replaces the whole run.
  List runs_;
};

}  // namespace

std::shared_ptr<JobRunRepository> NewJobRunRepository(size_t max_runs) {
  return std::make_shared<JobRunRepo>(max_runs);
}

}  // namespace ostrel::service
