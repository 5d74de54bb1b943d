// The pages of the history file's stores against those of the in-memory
// stores, which the file stores must answer exactly like: the same random
// adds, deletes, prunes and run updates go to both, and every combination of
// filters, offsets, limits and directions is compared after each batch. The
// file stores keep only a few rows in memory, so pages cross from those into
// the file; and the comparison is made again while a large file's index is
// still being read in, when pages come from the file alone and the changes
// made meanwhile wait for the index.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "service/models/uuid.h"
#include "service/repositories/event_repository.h"
#include "service/repositories/history_db.h"
#include "service/repositories/job_run_repository.h"
#include "service/repositories/sqlite_repositories.h"

namespace ostrel::service {
namespace {

using std::chrono::seconds;

// Fifty years of 365 days past the epoch, so the bounds that ChangeBoth takes 60 seconds back stay
// far from time zero even at the very first change.
const TimePoint kT0 = TimePoint{} + std::chrono::hours(24 * 365 * 50);
const std::vector<std::string> kAdapters = {"a1", "a2", "a3"};
const std::vector<EventName> kNames = {
    EventName::kTagDiscovery, EventName::kRunSuccess, EventName::kJobError};
const std::vector<std::string> kJobs = {"j1", "j2"};
const std::vector<JobRunStatus> kStatuses = {
    JobRunStatus::kStarted, JobRunStatus::kSuccess, JobRunStatus::kError};

// Each instance has a directory of its own under a fresh UUID, so tests running side by side don't
// meet. Declare it first in a test: locals go in reverse order, so the stores and the database are
// gone before the directory is removed.
class HistoryFile {
 public:
  HistoryFile()
      : dir_(std::filesystem::temp_directory_path() /
             ("ostrel-pages-" + NewUuid())) {}
  ~HistoryFile() { std::filesystem::remove_all(dir_); }

  // Can be called again once the earlier handle has gone, which is how the tests below get a file
  // that already has rows in it.
  std::shared_ptr<HistoryDb> Open() const {
    return HistoryDb::Open({.path = dir_ / "history.db"});
  }

 private:
  std::filesystem::path dir_;
};

// Turns a page into plain strings, so that one ASSERT_EQ compares pages of any item type and
// prints what differs. Event "e3" becomes its id, "@" and its JSON text.
template <typename T>
std::vector<std::string> Keys(const Page<T>& page) {
  // The total goes first, so a store that returns the right rows but counts wrongly still fails.
  std::vector<std::string> keys{std::to_string(page.total)};
  for (const T& item : page.items) {
    if constexpr (std::is_same_v<T, Event>) {
      keys.push_back(item.event_id + "@" + *item.json.text);
    } else if constexpr (std::is_same_v<T, EventPageItem>) {
      // The item has to write its own JSON here, so the whole text is compared and not just the
      // id.
      std::string text;
      item.AppendJson(text);
      keys.push_back(text);
    } else if constexpr (std::is_same_v<T, JobRun>) {
      keys.push_back(item.run_id + "/" + item.job_id + "/" +
                     std::to_string(static_cast<int>(item.status)));
    } else {
      // Items of GetSharedByFilters are reached through a pointer. The job id is left out; the
      // GetByFilters comparison made beside it covers that.
      keys.push_back(item->run_id + "/" +
                     std::to_string(static_cast<int>(item->status)));
    }
  }
  return keys;
}

// The random changes of a test, the same for both stores.
class Changes {
 public:
  // The seed alone decides the whole sequence, so a failure comes back on each run. Adding,
  // removing or reordering a Pick call changes everything after it.
  explicit Changes(unsigned seed) : random_(seed) {}

  // `n` must not be zero, so ChangeBoth checks that there are events or runs before it picks among
  // them.
  size_t Pick(size_t n) { return random_() % n; }

  // Mostly in time order; now and then an event from a little earlier.
  TimePoint NextTime() {
    // Events and runs share this clock, one second a call. About one call in six steps back by 0
    // to 7 seconds: at clock 20 with a step of 3 the time is kT0 + 17, which an earlier row may
    // already have. Equal times and late arrivals thus test how the stores order rows.
    ++clock_;
    const int back = Pick(6) == 0 ? static_cast<int>(Pick(8)) : 0;
    return kT0 + seconds(clock_ - back);
  }

  Event NewEvent() {
    Event event;
    // Ids count up from 1 and are not used twice, so any number from 1 to events() names an event
    // that was added at some time, though it may be gone.
    event.event_id = "e" + std::to_string(++events_);
    event.name = kNames[Pick(kNames.size())];
    event.adapter_id = kAdapters[Pick(kAdapters.size())];
    event.adapter_name = "Reader " + event.adapter_id;
    // The event's own number is in its data, so a page that pairs an id with another event's text
    // doesn't compare equal.
    event.data = EventData::FromText(EventData::Kind::kValue,
                                     "{\"n\":" + std::to_string(events_) + "}");
    event.created_at = NextTime();
    return event;
  }

  JobRun NewRun() {
    JobRun run;
    run.run_id = "r" + std::to_string(++runs_);
    run.job_id = kJobs[Pick(kJobs.size())];
    run.job_name = "Job " + run.job_id;
    run.adapter_id = kAdapters[Pick(kAdapters.size())];
    run.adapter_name = "Reader " + run.adapter_id;
    run.status = JobRunStatus::kStarted;
    run.created_at = NextTime();
    return run;
  }

  int64_t clock() const { return clock_; }
  // How many were ever made, not how many a store still holds.
  int events() const { return events_; }
  int runs() const { return runs_; }

 private:
  std::mt19937 random_;
  int64_t clock_ = 0;
  int events_ = 0;
  int runs_ = 0;
};

// Runs 128 combinations, each through both page calls. An empty adapter and kUnknown mean no
// filter, while "none" is an adapter no event has. An ASSERT leaves only this function, so callers
// must wrap it in ASSERT_NO_FATAL_FAILURE.
void ExpectSameEventPages(const EventRepository& want,
                          const EventRepository& got) {
  for (const std::string adapter : {"", "a1", "a3", "none"}) {
    for (EventName name : {EventName::kUnknown, EventName::kRunSuccess}) {
      // With recent_rows at 4, an unfiltered page at offset 2 with limit 3 takes the third to
      // fifth rows, one more than the store keeps in memory. Offset 40 is near the end of at most
      // 50 events, and often past it.
      for (int64_t offset : {0, 2, 7, 40}) {
        for (int64_t limit : {0, 3}) {
          for (const char* sortdir : {"", "desc"}) {
            SCOPED_TRACE(::testing::Message()
                         << adapter << " " << static_cast<int>(name) << " "
                         << offset << " " << limit << " " << sortdir);
            auto a =
                want.GetByFilters(adapter, name, limit, offset, sortdir, "");
            auto b =
                got.GetByFilters(adapter, name, limit, offset, sortdir, "");
            // Both results are checked before they are dereferenced, since a failed one holds no
            // page.
            ASSERT_TRUE(a && b);
            ASSERT_EQ(Keys(*a), Keys(*b));
            auto c =
                want.GetPageItems(adapter, name, limit, offset, sortdir, "");
            auto d =
                got.GetPageItems(adapter, name, limit, offset, sortdir, "");
            ASSERT_TRUE(c && d);
            ASSERT_EQ(Keys(*c), Keys(*d));
          }
        }
      }
    }
  }
}

// The same for runs, in 144 combinations, with job and status as further filters that must hold
// together with the adapter.
void ExpectSameRunPages(const JobRunRepository& want,
                        const JobRunRepository& got) {
  for (const std::string adapter : {"", "a2", "none"}) {
    for (const std::string job : {"", "j1"}) {
      for (JobRunStatus status :
           {JobRunStatus::kUnknown, JobRunStatus::kSuccess}) {
        for (int64_t offset : {0, 2, 9}) {
          for (int64_t limit : {0, 3}) {
            for (const char* sortdir : {"", "desc"}) {
              SCOPED_TRACE(::testing::Message()
                           << adapter << " " << job << " "
                           << static_cast<int>(status) << " " << offset << " "
                           << limit << " " << sortdir);
              auto a = want.GetByFilters(adapter, job, status, limit, offset,
                                         sortdir, "");
              auto b = got.GetByFilters(adapter, job, status, limit, offset,
                                        sortdir, "");
              ASSERT_TRUE(a && b);
              ASSERT_EQ(Keys(*a), Keys(*b));
              auto c = want.GetSharedByFilters(adapter, job, status, limit,
                                               offset, sortdir, "");
              auto d = got.GetSharedByFilters(adapter, job, status, limit,
                                              offset, sortdir, "");
              ASSERT_TRUE(c && d);
              ASSERT_EQ(Keys(*c), Keys(*d));
            }
          }
        }
      }
    }
  }
}

// One random change to both pairs of stores.
void ChangeBoth(Changes& changes, EventRepository& memory_events,
                EventRepository& file_events, JobRunRepository& memory_runs,
                JobRunRepository& file_runs) {
  // One draw chooses the change: 45 in 100 add an event, 25 add a run, 18 update a run, and the
  // rest delete or prune. A branch whose guard fails passes the draw on: 75 with no runs yet
  // deletes an event instead, or an adapter's events if there are none either.
  const size_t what = changes.Pick(100);
  if (what < 45) {
    const Event event = changes.NewEvent();
    // Add must succeed even when the store already holds its maximum, and both stores must then be
    // left with the same rows.
    ASSERT_TRUE(memory_events.Add(event));
    ASSERT_TRUE(file_events.Add(event));
  } else if (what < 70) {
    const JobRun run = changes.NewRun();
    ASSERT_TRUE(memory_runs.Add(run));
    ASSERT_TRUE(file_runs.Add(run));
  } else if (what < 88 && changes.runs() > 0) {
    // A run ends, a recent one mostly.
    const int back = static_cast<int>(changes.Pick(4));
    // The last four runs are candidates. With only two runs made and a step of 3 this gives "r-1",
    // which no store has; the lookup then fails and the change is skipped, as it is for a run
    // already deleted or pruned.
    const std::string id = "r" + std::to_string(changes.runs() - back);
    Result<JobRun> run = memory_runs.GetByJobRunID(id);
    if (!run) return;
    run->status = kStatuses[changes.Pick(kStatuses.size())];
    ASSERT_TRUE(memory_runs.Update(*run));
    ASSERT_TRUE(file_runs.Update(*run));
  } else if (what < 92 && changes.events() > 0) {
    // The event may be long gone; deleting it again must still succeed in both stores.
    const std::string id =
        "e" + std::to_string(1 + changes.Pick(changes.events()));
    ASSERT_TRUE(memory_events.DeleteByID(id));
    ASSERT_TRUE(file_events.DeleteByID(id));
  } else if (what < 94 && changes.runs() > 0) {
    const std::string id =
        "r" + std::to_string(1 + changes.Pick(changes.runs()));
    ASSERT_TRUE(memory_runs.DeleteByJobRunID(id));
    ASSERT_TRUE(file_runs.DeleteByJobRunID(id));
  } else if (what < 95) {
    // Only the adapter's events go; its runs stay.
    const std::string& adapter = kAdapters[changes.Pick(kAdapters.size())];
    ASSERT_TRUE(memory_events.DeleteByAdapterID(adapter));
    ASSERT_TRUE(file_events.DeleteByAdapterID(adapter));
  } else {
    // The oldest go, a few at a time.
    const TimePoint before = kT0 + seconds(changes.clock() - 60);
    const size_t count = 1 + changes.Pick(3);
    ASSERT_EQ(*memory_events.Prune(before, count),
              *file_events.Prune(before, count));
    ASSERT_EQ(*memory_runs.Prune(before, count),
              *file_runs.Prune(before, count));
  }
}

// Small enough that the few hundred changes of a test push both kinds of store past their limits.
constexpr size_t kMaxEvents = 50;
constexpr size_t kMaxRuns = 30;
// Few enough that most pages reach past them.
const FileStoreOptions kFewInMemory{.recent_rows = 4};

TEST(HistoryPagesTest, TheFileAnswersLikeMemoryWhateverTheChanges) {
  HistoryFile file;
  auto db = file.Open();
  // Without a file on disk the comparisons below would say nothing about it.
  ASSERT_TRUE(db->OnDisk());
  auto memory_events = NewEventRepository(kMaxEvents);
  auto memory_runs = NewJobRunRepository(kMaxRuns);
  auto file_events = NewSqliteEventRepository(db, kMaxEvents, kFewInMemory);
  auto file_runs = NewSqliteJobRunRepository(db, kMaxRuns, kFewInMemory);
  Changes changes(20270105);
  for (int batch = 0; batch < 25; ++batch) {
    for (int i = 0; i < 12; ++i) {
      // A fatal failure in the helper only leaves the helper; this macro ends the test too, before
      // stores that already differ are changed further.
      ASSERT_NO_FATAL_FAILURE(ChangeBoth(changes, *memory_events, *file_events,
                                         *memory_runs, *file_runs));
    }
    SCOPED_TRACE(batch);
    ASSERT_NO_FATAL_FAILURE(ExpectSameEventPages(*memory_events, *file_events));
    ASSERT_NO_FATAL_FAILURE(ExpectSameRunPages(*memory_runs, *file_runs));
  }
}

// A file read in on the stores' own threads: before the index is read, pages
// come from the file; the changes made meanwhile are in the index after.
TEST(HistoryPagesTest, ChangesWhileTheIndexIsReadInAreKept) {
  HistoryFile file;
  auto memory_events = NewEventRepository(kMaxEvents);
  auto memory_runs = NewJobRunRepository(kMaxRuns);
  Changes changes(7);
  {
    // This scope closes the stores and the database before the file is opened again. The in-memory
    // stores live outside it and keep what the reopened file must answer.
    auto db = file.Open();
    auto file_events = NewSqliteEventRepository(db, kMaxEvents);
    auto file_runs = NewSqliteJobRunRepository(db, kMaxRuns);
    for (int i = 0; i < 120; ++i) {
      ASSERT_NO_FATAL_FAILURE(ChangeBoth(changes, *memory_events, *file_events,
                                         *memory_runs, *file_runs));
    }
  }
  auto db = file.Open();
  ASSERT_TRUE(db->OnDisk());
  // Each store waits, its view of the file taken, until the changes below
  // are made.
  std::promise<void> go;
  // Shared, because the loading callbacks of both stores wait for the same signal, each through
  // its own copy.
  std::shared_future<void> went = go.get_future().share();
  std::promise<void> events_ready;
  std::promise<void> runs_ready;
  FileStoreOptions options = kFewInMemory;
  // At 0 even these few rows are read in on the store's own thread. Were they read in the
  // constructor, the wait below would never end, as `go` is set only later.
  options.load_at_once = 0;
  options.loading = [went] { went.wait(); };
  options.ready = [&] { events_ready.set_value(); };
  auto file_events = NewSqliteEventRepository(db, kMaxEvents, options);
  // Replaced between the two constructions, so each store fulfils its own promise; setting one
  // promise twice would throw.
  options.ready = [&] { runs_ready.set_value(); };
  auto file_runs = NewSqliteJobRunRepository(db, kMaxRuns, options);

  for (int i = 0; i < 60; ++i) {
    ASSERT_NO_FATAL_FAILURE(ChangeBoth(changes, *memory_events, *file_events,
                                       *memory_runs, *file_runs));
  }
  ASSERT_NO_FATAL_FAILURE(ExpectSameEventPages(*memory_events, *file_events));
  ASSERT_NO_FATAL_FAILURE(ExpectSameRunPages(*memory_runs, *file_runs));
  // Must come before the two waits, since neither store can become ready until it is let go.
  go.set_value();
  events_ready.get_future().wait();
  runs_ready.get_future().wait();
  ASSERT_NO_FATAL_FAILURE(ExpectSameEventPages(*memory_events, *file_events));
  ASSERT_NO_FATAL_FAILURE(ExpectSameRunPages(*memory_runs, *file_runs));
  // Changes after loading show that the finished index can be built on, not just read.
  for (int i = 0; i < 60; ++i) {
    ASSERT_NO_FATAL_FAILURE(ChangeBoth(changes, *memory_events, *file_events,
                                       *memory_runs, *file_runs));
  }
  ASSERT_NO_FATAL_FAILURE(ExpectSameEventPages(*memory_events, *file_events));
  ASSERT_NO_FATAL_FAILURE(ExpectSameRunPages(*memory_runs, *file_runs));
}

// A store that goes while its index is still being read waits for nothing
// and leaves the file whole.
TEST(HistoryPagesTest, AStoreGoesWhileItsIndexIsReadIn) {
  HistoryFile file;
  {
    auto db = file.Open();
    // The limit is far above the 3000 events added, so none is pushed out and the total at the end
    // is exact.
    auto events = NewSqliteEventRepository(db, 100000);
    Changes changes(3);
    for (int i = 0; i < 3000; ++i) ASSERT_TRUE(events->Add(changes.NewEvent()));
  }
  auto db = file.Open();
  { auto events = NewSqliteEventRepository(db, 100000, {.load_at_once = 0}); }
  // The store before this one was destroyed as soon as it was made, with its index still to be
  // read. This one uses the same open database, so it also shows that the handle still works.
  auto events = NewSqliteEventRepository(db, 100000);
  Result<Page<Event>> page =
      events->GetByFilters("", EventName::kUnknown, 1, 0, "", "");
  ASSERT_TRUE(page);
  // The page asks for a single row, but the total counts all that match: every event added must
  // still be there.
  EXPECT_EQ(page->total, 3000);
}

}  // namespace
}  // namespace ostrel::service
