// Stores used from many tasks at once. Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/models/uuid.h"
#include "service/repositories/adapter_repository.h"
#include "service/repositories/event_repository.h"
#include "service/repositories/history_db.h"
#include "service/repositories/job_repository.h"
#include "service/repositories/job_run_repository.h"
#include "service/repositories/sqlite_repositories.h"
#include "service/repositories/tag_repository.h"

namespace ostrel::service {
namespace {

// Lets four threads work on shared stores of events, job runs, jobs, adapters and tags, checking
// what each thread sees on the way and what is left at the end. Each test makes its stores, runs
// the threads for a fixed number of rounds, joins them, then compares the stores with totals
// worked out from the constants or recounted from the full list. The threads take no lock of their
// own around store calls, so exclusion has to come from the stores. An ASSERT that fails in a
// thread returns from that thread's lambda alone; the joins and final checks still run.
constexpr int kThreads = 4;
// Threads pick adapter "a0" or "a1" by t % 2, and a later check halves the total between the two,
// so kThreads has to stay even.
constexpr int kRounds = 300;

TEST(RepositoriesConcurrencyTest, EventsAddQueryAndDelete) {
  auto repo = NewEventRepository();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string adapter = "a" + std::to_string(t % 2);
      for (int i = 0; i < kRounds; ++i) {
        Event event;
        // Thread number plus round, such as "2-17", keeps ids distinct across threads without any
        // coordination.
        event.event_id = std::to_string(t) + "-" + std::to_string(i);
        event.adapter_id = adapter;
        event.name = static_cast<EventName>(1 + i % 3);
        event.created_at = Now();
        event.data = EventData::FromClientJson(nlohmann::json{{"i", i}});
        ASSERT_TRUE(repo->Add(event));
        Result<Page<Event>> page =
            repo->GetByFilters(adapter, EventName::kUnknown, 5, 1, "", "");
        ASSERT_TRUE(page);
        ASSERT_LE(page->items.size(), 5u);
        for (const Event& e : page->items) ASSERT_EQ(e.adapter_id, adapter);
        // Rounds 49, 99 ... 299 delete the event just added, six per thread. The lookup that
        // follows must fail at once, even while other threads keep adding.
        if (i % 50 == 49) {
          ASSERT_TRUE(repo->DeleteByID(event.event_id));
          ASSERT_FALSE(repo->GetByID(event.event_id));
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // 4 * (300 - 6) = 1176 events survive.
  const size_t expected = kThreads * (kRounds - kRounds / 50);
  ASSERT_EQ(repo->GetAll()->size(), expected);
  // Newest first, whatever order the threads added in.
  std::vector<Event> all = *repo->GetAll();
  // Neighbours may share a timestamp, since threads can read the clock at the same instant, hence
  // >= and not a strict order.
  for (size_t i = 1; i < all.size(); ++i) {
    ASSERT_GE(all[i - 1].created_at, all[i].created_at);
  }
  Result<Page<Event>> page =
      repo->GetByFilters("a0", EventName::kUnknown, 0, 0, "desc", "");
  // Threads 0 and 2 wrote to "a0", 294 surviving events each, so 588. A limit of 0 is passed here,
  // and the total counts matches, not page items.
  EXPECT_EQ(page->total, static_cast<int64_t>(expected / 2));
}

// The history file's stores while their index is read in on threads of
// their own and after: writers add events and runs and end runs, readers
// page near and far, the oldest go. Every list then holds what the file
// holds.
TEST(RepositoriesConcurrencyTest, FileStoresWhileTheirIndexIsReadIn) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("ostrel-conc-" + NewUuid());
  const std::filesystem::path path = dir / "history.db";
  auto make_event = [](const std::string& id, const std::string& adapter,
                       int i) {
    Event event;
    event.event_id = id;
    event.adapter_id = adapter;
    event.name = static_cast<EventName>(1 + i % 3);
    event.created_at = Now();
    return event;
  };
  auto make_run = [](const std::string& id, const std::string& adapter) {
    JobRun run;
    run.run_id = id;
    run.adapter_id = adapter;
    run.job_id = "j-" + adapter;
    run.status = JobRunStatus::kStarted;
    run.created_at = Now();
    return run;
  };
  {
    // Fills the file with 300 events and 300 runs, 150 of each per adapter. The stores and the
    // handle go out of scope with this block, so the reopening below starts from rows already on
    // file. These runs stay kStarted and so never match the kSuccess filters further down.
    auto db = HistoryDb::Open({.path = path});
    auto events = NewSqliteEventRepository(db);
    auto runs = NewSqliteJobRunRepository(db);
    for (int i = 0; i < 300; ++i) {
      const std::string adapter = "a" + std::to_string(i % 2);
      ASSERT_TRUE(
          events->Add(make_event("old-" + std::to_string(i), adapter, i)));
      ASSERT_TRUE(runs->Add(make_run("old-" + std::to_string(i), adapter)));
    }
  }
  auto db = HistoryDb::Open({.path = path});
  // The index is read while the writers are half way.
  std::promise<void> half_way;
  // Both stores get the loading hook, so the wait needs a shared_future: a plain future can't be
  // copied into the lambda or waited on by several holders.
  std::shared_future<void> halved = half_way.get_future().share();
  std::once_flag released;
  auto release = [&] {
    // A promise throws if it is set twice, and release is called by thread 0 and again after the
    // joins; call_once makes the second call do nothing.
    std::call_once(released, [&] { half_way.set_value(); });
  };
  std::promise<void> events_ready;
  std::promise<void> runs_ready;
  FileStoreOptions options{.recent_rows = 16, .load_at_once = 0};
  options.loading = [halved] { halved.wait(); };
  options.ready = [&] { events_ready.set_value(); };
  auto events = NewSqliteEventRepository(db, kDefaultMaxEvents, options);
  // Swapped before the second store is made, so that each store signals a promise of its own.
  options.ready = [&] { runs_ready.set_value(); };
  auto runs = NewSqliteJobRunRepository(db, kDefaultMaxRuns, options);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string adapter = "a" + std::to_string(t % 2);
      for (int i = 0; i < kRounds / 3; ++i) {
        const std::string id = std::to_string(t) + "-" + std::to_string(i);
        ASSERT_TRUE(events->Add(make_event(id, adapter, i)));
        JobRun run = make_run(id, adapter);
        ASSERT_TRUE(runs->Add(run));
        run.status = JobRunStatus::kSuccess;
        ASSERT_TRUE(runs->Update(run));
        // With 16 recent rows asked for, 0 starts inside them while 40 and 250 start beyond. An
        // adapter gets at most 200 ended runs, two threads of 100 each, so offset 250 is past
        // their end and the query must still succeed.
        for (int64_t offset : {0, 40, 250}) {
          Result<Page<Event>> page = events->GetByFilters(
              adapter, EventName::kUnknown, 5, offset, "", "");
          ASSERT_TRUE(page);
          for (const Event& e : page->items) ASSERT_EQ(e.adapter_id, adapter);
          Result<Page<std::shared_ptr<const JobRun>>> run_page =
              runs->GetSharedByFilters(adapter, "", JobRunStatus::kSuccess, 5,
                                       offset, "", "");
          ASSERT_TRUE(run_page);
          for (const auto& r : run_page->items) {
            ASSERT_EQ(r->status, JobRunStatus::kSuccess);
          }
        }
        // Round 50 of 100. Pruning runs in rounds 0, 20, 40, 60 and 80, so it falls on both sides
        // of the release.
        if (t == 0 && i == kRounds / 6) release();
        if (t == 0 && i % 20 == 0) {
          ASSERT_TRUE(events->Prune(Now(), 3));
          ASSERT_TRUE(runs->Prune(Now(), 3));
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Also when a writer stopped short.
  release();
  events_ready.get_future().wait();
  runs_ready.get_future().wait();
  for (const char* adapter : {"a0", "a1"}) {
    Result<Page<Event>> all =
        events->GetByFilters(adapter, EventName::kUnknown, 0, 0, "", "");
    ASSERT_TRUE(all);
    // Pruning means the totals can't be worked out from the constants, so the full list is counted
    // and the filtered query must agree with it.
    int64_t stored = 0;
    // The named vector outlives the temporary that GetAll returns; before C++23, looping straight
    // over the dereferenced result would read from a destroyed object.
    const std::vector<Event> every_event = *events->GetAll();
    for (const Event& event : every_event) {
      stored += event.adapter_id == adapter ? 1 : 0;
    }
    EXPECT_EQ(all->total, stored);
    EXPECT_EQ(static_cast<int64_t>(all->items.size()), stored);
    Result<Page<JobRun>> ended =
        runs->GetByFilters(adapter, "", JobRunStatus::kSuccess, 0, 0, "", "");
    ASSERT_TRUE(ended);
    int64_t success = 0;
    const std::vector<JobRun> every_run = *runs->GetAll();
    for (const JobRun& run : every_run) {
      success +=
          run.adapter_id == adapter && run.status == JobRunStatus::kSuccess ? 1
                                                                            : 0;
    }
    EXPECT_EQ(ended->total, success);
  }
  // The stores and the database handle are let go before the directory is deleted, as some
  // platforms refuse to remove an open file.
  events.reset();
  runs.reset();
  db.reset();
  std::filesystem::remove_all(dir);
}

// A full store drops its oldest events while others add and page through
// it: every list stays within the bound and in time order.
TEST(RepositoriesConcurrencyTest, FullEventStoreDropsTheOldest) {
  constexpr size_t kMax = 50;
  auto repo = NewEventRepository(kMax);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string adapter = "a" + std::to_string(t % 2);
      for (int i = 0; i < kRounds; ++i) {
        Event event;
        event.event_id = std::to_string(t) + "-" + std::to_string(i);
        event.adapter_id = adapter;
        event.name = static_cast<EventName>(1 + i % 3);
        event.created_at = Now();
        ASSERT_TRUE(repo->Add(event));
        Result<Page<Event>> page = repo->GetByFilters(
            adapter, static_cast<EventName>(1 + i % 3), 10, 0, "", "");
        ASSERT_TRUE(page);
        // Just the bound is checked, not that the thread's own event is on the page: the other
        // threads may already have pushed it out.
        ASSERT_LE(page->total, static_cast<int64_t>(kMax));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<Event> all = *repo->GetAll();
  // 1200 adds against a bound of 50 leave the store exactly full.
  ASSERT_EQ(all.size(), kMax);
  for (size_t i = 1; i < all.size(); ++i) {
    ASSERT_GE(all[i - 1].created_at, all[i].created_at);
  }
  // How the 50 split between the adapters depends on scheduling, but their sum does not. A dropped
  // event still counted under its adapter would push it above 50.
  int64_t by_adapter = 0;
  for (const char* adapter : {"a0", "a1"}) {
    by_adapter +=
        repo->GetByFilters(adapter, EventName::kUnknown, 0, 0, "", "")->total;
  }
  EXPECT_EQ(by_adapter, static_cast<int64_t>(kMax));
}

// Each thread runs the job of its own reader, as the job runner does: it
// records a run and counts it on the job, while the other threads do the same
// on the same stores. No update may be lost, and no reader of the store may
// see a job whose counters are half written.
TEST(RepositoriesConcurrencyTest, JobCountersUpdateUnderOneLockPerStore) {
  auto jobs = NewJobRepository();
  auto runs = NewJobRunRepository();
  auto adapters = NewAdapterRepository();
  auto tags = NewTagRepository();
  for (int t = 0; t < kThreads; ++t) {
    Job job;
    job.job_id = "j" + std::to_string(t);
    job.adapter_id = "a" + std::to_string(t);
    job.status = JobStatus::kActive;
    job.created_at = Now();
    ASSERT_TRUE(jobs->Add(job));
  }
  std::atomic<int> adapter_wins{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Only one of the threads may add the same reader.
      if (adapters->Add(Adapter{.adapter_id = std::to_string(t),
                                .name = "Reader",
                                .type = AdapterType::kNfc,
                                .driver = "d"})) {
        // The ids differ from thread to thread, while name, type and driver are the same, so the
        // refusal has to come from those fields and not from a duplicate id.
        ++adapter_wins;
      }
      const std::string job_id = "j" + std::to_string(t);
      const std::string adapter_id = "a" + std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        const std::string id = std::to_string(t) + "-" + std::to_string(i);
        // Reading, counting and writing back are separate calls, and no counts get lost because
        // each job belongs to one thread. Two threads on one job could overwrite each other's
        // counts.
        Result<Job> job = jobs->GetByJobID(job_id);
        ASSERT_TRUE(job);
        JobRun run = job->ToJobRun();
        run.run_id = id;
        ASSERT_TRUE(runs->Add(run));
        const bool success = i % 3 != 0;
        run.status = success ? JobRunStatus::kSuccess : JobRunStatus::kError;
        ASSERT_TRUE(runs->Update(run));
        // The counters change on this thread's copy, so the moment when total is ahead of the
        // other two stays out of the store until Update writes the whole job.
        ++job->total_runs;
        ++(success ? job->success_runs : job->error_runs);
        ASSERT_TRUE(jobs->Update(*job));

        Tag tag;
        tag.tag_id = id;
        // The first byte is the thread number, so two threads never offer the same uid. Each tag
        // added is deleted in the same round, which is why the store must end up empty.
        tag.uid = {static_cast<uint8_t>(t), static_cast<uint8_t>(i % 7)};
        if (tags->Add(tag)) {
          ASSERT_TRUE(tags->DeleteByID(id));
        }
        Result<std::vector<Job>> all = jobs->GetAll();
        ASSERT_TRUE(all);
        ASSERT_EQ(all->size(), static_cast<size_t>(kThreads));
        for (const Job& seen : *all) {
          ASSERT_EQ(seen.total_runs, seen.success_runs + seen.error_runs);
        }
        Result<Page<Job>> mine = jobs->GetByFilters(
            adapter_id, JobStatus::kActive, 1, 0, "desc", "created_at");
        ASSERT_TRUE(mine);
        ASSERT_EQ(mine->items.size(), 1u);
        // The thread must see its own update at once: after round 0 the total is 1, after round
        // 299 it is 300.
        ASSERT_EQ(mine->items[0].total_runs, i + 1);
        ASSERT_TRUE(runs->GetByFilters(adapter_id, job_id,
                                       JobRunStatus::kUnknown, 20, 0, "", ""));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(adapter_wins.load(), 1);
  // Rounds up: (300 + 2) / 3 = 100 errors, leaving 200 successes per thread and 800 over all four.
  constexpr int kErrors = (kRounds + 2) / 3;  // rounds 0, 3, 6 ...
  for (int t = 0; t < kThreads; ++t) {
    Result<Job> job = jobs->GetByJobID("j" + std::to_string(t));
    ASSERT_TRUE(job);
    EXPECT_EQ(job->total_runs, kRounds);
    EXPECT_EQ(job->success_runs, kRounds - kErrors);
    EXPECT_EQ(job->error_runs, kErrors);
  }
  EXPECT_EQ(runs->GetAll()->size(), static_cast<size_t>(kThreads * kRounds));
  Result<Page<JobRun>> done =
      runs->GetByFilters("", "", JobRunStatus::kSuccess, 0, 0, "", "");
  EXPECT_EQ(done->total, kThreads * (kRounds - kErrors));
  EXPECT_TRUE(tags->GetAll()->empty());
}

}  // namespace
}  // namespace ostrel::service
