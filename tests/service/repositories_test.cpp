/*
 * Pins down the contract of the repositories: uniqueness rules, exact error messages, filters,
 * sort order, paging, bounds and the independence of returned copies. Stores of events, jobs, job
 * runs and adapter IDs are tested through parameterised fixtures, so one test body runs against
 * the in-memory and the SQLite version and both must give the same answers. HistoryStores builds
 * the version that the test parameter asks for and removes its directory afterwards, so it has to
 * outlive the repositories it hands out. Adapters, tags and snippets have plain tests on one
 * implementation. The Make helpers build records at fixed offsets from kT0, and Ids reduces
 * results to their IDs so that order can be compared.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "service/models/commands.h"
#include "service/models/uuid.h"
#include "service/repositories/adapter_ids.h"
#include "service/repositories/adapter_repository.h"
#include "service/repositories/event_repository.h"
#include "service/repositories/history_db.h"
#include "service/repositories/job_repository.h"
#include "service/repositories/job_run_repository.h"
#include "service/repositories/snippet_repository.h"
#include "service/repositories/snippets.h"
#include "service/repositories/sqlite_repositories.h"
#include "service/repositories/tag_repository.h"

namespace ostrel::service {
namespace {

using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A fixed base 50 years of 365 days after the clock's epoch. Expected orders then depend on the
// offsets a test adds and not on when it runs, and there is room to go below it, as kT0 -
// seconds(1) does.
const TimePoint kT0 = TimePoint{} + std::chrono::hours(24 * 365 * 50);

// The driver is the same for each adapter made here, so the uniqueness tests vary just the ID, the
// name and the type.
Adapter MakeAdapter(std::string id, std::string name,
                    AdapterType type = AdapterType::kNfc) {
  return Adapter{.adapter_id = std::move(id),
                 .name = std::move(name),
                 .type = type,
                 .driver = "acs"};
}

// The history stores of a test: in memory, or in a history file of their
// own that goes with them.
enum class Backend { kMemory, kSqlite };

// A null db_ is what selects the in-memory version in the factory methods. With SQLite,
// repositories from one instance share one database; in memory, each call returns a new store of
// its own.
class HistoryStores {
 public:
  explicit HistoryStores(Backend backend) : backend_(backend) {
    if (backend_ == Backend::kMemory) return;
    // The random part gives each instance its own directory, so tests running side by side do not
    // meet in one file. The directory is not created here; Open is handed a path below it.
    dir_ = std::filesystem::temp_directory_path() /
           ("ostrel-history-" + NewUuid());
    db_ = HistoryDb::Open({.path = dir_ / "history.db"});
  }
  ~HistoryStores() {
    // Members are destroyed after the destructor body, so without this reset the database would
    // still be held while its directory is removed. Repositories made from db_ should be gone by
    // then too.
    db_.reset();
    // dir_ stays empty for the in-memory version, which has nothing to remove.
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  std::shared_ptr<EventRepository> Events(size_t max = kDefaultMaxEvents) {
    // The bound is passed to both versions, so a test with a small max expects the same events to
    // be dropped from either.
    return db_ ? NewSqliteEventRepository(db_, max) : NewEventRepository(max);
  }
  std::shared_ptr<JobRunRepository> Runs(size_t max = kDefaultMaxRuns) {
    return db_ ? NewSqliteJobRunRepository(db_, max) : NewJobRunRepository(max);
  }
  std::shared_ptr<JobRepository> Jobs() {
    return db_ ? NewSqliteJobRepository(db_) : NewJobRepository();
  }
  std::shared_ptr<AdapterIdRepository> AdapterIds() {
    return db_ ? NewSqliteAdapterIdRepository(db_) : NewAdapterIdRepository();
  }
  // The file, when there is one, is in use.
  bool Usable() const { return !db_ || db_->OnDisk(); }

 private:
  Backend backend_;
  std::filesystem::path dir_;
  // Null for Backend::kMemory.
  std::shared_ptr<HistoryDb> db_;
};

class HistoryStoreTest : public ::testing::TestWithParam<Backend> {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so a SQLite test that relies on
  // this check does not go on with a database that is not on disk.
  void SetUp() override { ASSERT_TRUE(stores_.Usable()); }

  // GetParam() can be used here because GoogleTest sets the parameter before it constructs the
  // fixture. GoogleTest builds a new fixture for each test, so no data passes from one test to the
  // next.
  HistoryStores stores_{GetParam()};
};

// Ends the test name with the backend, as in Stores/EventRepositoryTest.OffsetAndLimit/Sqlite.
// Without it GoogleTest would append the index of the parameter, 0 or 1.
std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::kMemory ? "Memory" : "Sqlite";
}

// Runs each TEST_P of the suite once per backend. GoogleTest reports a parameterised suite that is
// never instantiated as a failure, so a new fixture needs this line too. The caller writes the
// semicolon.
#define OSTREL_HISTORY_STORES(suite)                                        \
  INSTANTIATE_TEST_SUITE_P(                                                 \
      Stores, suite, ::testing::Values(Backend::kMemory, Backend::kSqlite), \
      BackendName)

// Keeps the order of the items, which is what most callers check. A type without a line below
// compiles but yields an empty list, so a new model needs its own line here.
template <typename T>
std::vector<std::string> Ids(const std::vector<T>& items) {
  std::vector<std::string> ids;
  for (const T& item : items) {
    // The test is made at compile time, and the branches that do not match are discarded. With a
    // plain if this would not compile, since an Event has no job_id, for example.
    if constexpr (std::is_same_v<T, Event>) ids.push_back(item.event_id);
    if constexpr (std::is_same_v<T, Job>) ids.push_back(item.job_id);
    if constexpr (std::is_same_v<T, JobRun>) ids.push_back(item.run_id);
    if constexpr (std::is_same_v<T, Tag>) ids.push_back(item.tag_id);
    if constexpr (std::is_same_v<T, Adapter>) ids.push_back(item.adapter_id);
  }
  return ids;
}

TEST(AdapterRepositoryTest, UniquenessAndLookups) {
  auto repo = NewAdapterRepository();
  ASSERT_TRUE(repo->Add(MakeAdapter("a1", "Reader 1")));
  ASSERT_TRUE(repo->Add(MakeAdapter("a2", "Reader 2", AdapterType::kBarcode)));

  EXPECT_EQ(repo->Add(MakeAdapter("a3", "Reader 1")).error().message(),
            "Adapter with name Reader 1 already exist");
  EXPECT_EQ(repo->Add(MakeAdapter("a1", "Reader 9")).error().message(),
            "Adapter with ID a1 already exist");
  // The ID matches the second adapter and the name the first: the first
  // stored adapter decides.
  EXPECT_EQ(repo->Add(MakeAdapter("a2", "Reader 1")).error().message(),
            "Adapter with name Reader 1 already exist");
  // Per element the name is tested before the ID.
  EXPECT_EQ(repo->Add(MakeAdapter("a1", "Reader 2")).error().message(),
            "Adapter with ID a1 already exist");
  // None of the four refused adds left anything behind.
  EXPECT_EQ(repo->GetAll()->size(), 2u);

  EXPECT_EQ(repo->GetByID("a2")->name, "Reader 2");
  // IDs are compared with case, and so are names below.
  EXPECT_EQ(repo->GetByID("A2").error().message(),
            "Adapter with id A2 not exist");
  EXPECT_EQ(repo->GetByName("Reader 1")->adapter_id, "a1");
  EXPECT_EQ(repo->GetByName("reader 1").error().message(),
            "Adapter with name reader 1 not exist");
  // kUnknown stands for any type here. The list comes back in the order of adding.
  EXPECT_THAT(Ids(*repo->GetByType(AdapterType::kUnknown)),
              ElementsAre("a1", "a2"));
  EXPECT_THAT(Ids(*repo->GetByType(AdapterType::kBarcode)), ElementsAre("a2"));
  // A type without adapters is an empty list and not an error, unlike a lookup by ID or name.
  EXPECT_THAT(*repo->GetByType(AdapterType::kBluetooth), IsEmpty());

  // Deleting an unknown ID succeeds, so a caller need not check first.
  EXPECT_TRUE(repo->DeleteByID("nothing"));
  EXPECT_TRUE(repo->DeleteByID("a1"));
  EXPECT_THAT(Ids(*repo->GetAll()), ElementsAre("a2"));
  // The name is free again.
  EXPECT_TRUE(repo->Add(MakeAdapter("a4", "Reader 1")));
}

Tag MakeTag(std::string id, std::string adapter_id, Bytes uid,
            TagType type = TagType::kNfc) {
  Tag tag;
  tag.tag_id = std::move(id);
  tag.adapter_id = std::move(adapter_id);
  tag.uid = std::move(uid);
  tag.type = type;
  return tag;
}

TEST(TagRepositoryTest, UniquenessFiltersAndLookups) {
  auto repo = NewTagRepository();
  ASSERT_TRUE(repo->Add(MakeTag("t1", "a1", {0x04, 0xA1})));
  ASSERT_TRUE(repo->Add(MakeTag("t2", "a2", {0x04, 0xA2})));
  ASSERT_TRUE(repo->Add(MakeTag("t3", "a1", {0x04}, TagType::kBarcode)));

  // The ID is new, but reader a2 already holds this UID. The message prints the UID as lower-case
  // hex bytes with spaces.
  EXPECT_EQ(repo->Add(MakeTag("t9", "a2", {0x04, 0xA2})).error().message(),
            "Tag with uid 04 a2 already exist");
  // An ID must be unique across the whole store: t2 belongs to reader a2, and the add for a1 is
  // still refused.
  EXPECT_EQ(repo->Add(MakeTag("t2", "a1", {0x99})).error().message(),
            "Tag with ID t2 already exist");
  // Per element the ID is tested before the UID.
  EXPECT_EQ(repo->Add(MakeTag("t1", "a1", {0x04, 0xA1})).error().message(),
            "Tag with ID t1 already exist");

  // An empty adapter ID and kUnknown each switch their filter off; filters that are set must both
  // match.
  EXPECT_THAT(Ids(*repo->GetByFilters("a1", TagType::kUnknown)),
              ElementsAre("t1", "t3"));
  EXPECT_THAT(Ids(*repo->GetByFilters("a1", TagType::kNfc)), ElementsAre("t1"));
  EXPECT_THAT(Ids(*repo->GetByFilters("", TagType::kBarcode)),
              ElementsAre("t3"));
  EXPECT_THAT(Ids(*repo->GetByFilters("", TagType::kUnknown)),
              ElementsAre("t1", "t2", "t3"));

  // The whole UID has to match. The single byte 04 is also the start of the UID of t1, yet the
  // lookup finds t3.
  EXPECT_EQ(repo->GetByUID("a1", {0x04})->tag_id, "t3");
  EXPECT_EQ(repo->GetByUID("a1", {0x04, 0xA1, 0x00}).error().message(),
            "Tag with uid 04 a1 00 not exist");
  // A UID is looked up on one reader.
  EXPECT_EQ(repo->GetByUID("a2", {0x04}).error().message(),
            "Tag with uid 04 not exist");
  // The same UID on another reader: a tag moved before its release on the
  // first reader was handled.
  ASSERT_TRUE(repo->Add(MakeTag("t5", "a2", {0x04, 0xA1})));
  // Both tags now carry 04 a1, and the reader in the lookup decides which one is returned.
  EXPECT_EQ(repo->GetByUID("a1", {0x04, 0xA1})->tag_id, "t1");
  EXPECT_EQ(repo->GetByUID("a2", {0x04, 0xA1})->tag_id, "t5");
  EXPECT_TRUE(repo->DeleteByID("t5"));
  EXPECT_EQ(repo->GetByID("t2")->adapter_id, "a2");
  EXPECT_EQ(repo->GetByID("t4").error().message(), "Tag with id t4 not exist");

  EXPECT_TRUE(repo->DeleteByID("t4"));
  // Takes t1 and t3 together and leaves the tag of the other reader.
  EXPECT_TRUE(repo->DeleteByAdapterID("a1"));
  EXPECT_THAT(Ids(*repo->GetAll()), ElementsAre("t2"));
}

Event MakeEvent(std::string id, std::string adapter_id, EventName name,
                TimePoint created_at) {
  return Event{.event_id = std::move(id),
               .name = name,
               .adapter_id = std::move(adapter_id),
               .adapter_name = "R",
               .data = {},
               .created_at = created_at};
}

// Leaves the job ID unset, for tests that look just at time and status.
JobRun MakeRunAt(std::string id, int second) {
  JobRun run;
  run.run_id = std::move(id);
  run.adapter_id = "a1";
  run.status = JobRunStatus::kStarted;
  run.created_at = kT0 + seconds(second);
  return run;
}

// Each test starts with the same five events. Three are on a1 (e1, e3, e4) and two on a2 (e2, e5);
// three are tag discoveries (e1, e2, e3).
class EventRepositoryTest : public HistoryStoreTest {
 protected:
  void SetUp() override {
    // e1..e5, one second apart, added out of time order once.
    Add("e1", "a1", EventName::kTagDiscovery, 1);
    Add("e2", "a2", EventName::kTagDiscovery, 2);
    Add("e4", "a1", EventName::kTagRelease, 4);
    Add("e3", "a1", EventName::kTagDiscovery, 3);
    Add("e5", "a2", EventName::kRunSuccess, 5);
  }

  // The ID number and the second agree in SetUp, so the expected lists can be read as times.
  void Add(const char* id, const char* adapter, EventName name, int second) {
    ASSERT_TRUE(
        repo_->Add(MakeEvent(id, adapter, name, kT0 + seconds(second))));
  }

  // Returns the IDs of one page in order and, when asked, the total of matches. It checks the page
  // with EXPECT because an ASSERT cannot be used in a function that returns a value.
  std::vector<std::string> Query(const std::string& adapter, EventName name,
                                 int64_t limit, int64_t offset,
                                 std::string_view sortdir,
                                 std::string_view sortby = "created_at",
                                 int64_t* total = nullptr) {
    Result<Page<Event>> page =
        repo_->GetByFilters(adapter, name, limit, offset, sortdir, sortby);
    EXPECT_TRUE(page);
    if (total != nullptr) *total = page->total;
    return Ids(page->items);
  }

  // Made from the base fixture's stores_, which is constructed before this member and destroyed
  // after it. The repository is thus released before the directory is removed.
  std::shared_ptr<EventRepository> repo_ = stores_.Events();
};
OSTREL_HISTORY_STORES(EventRepositoryTest);

TEST_P(EventRepositoryTest, TimeOrderAndDirection) {
  EXPECT_THAT(Ids(*repo_->GetAll()), ElementsAre("e5", "e4", "e3", "e2", "e1"));
  // Turns the event name filter off; the empty adapter ID does the same for the reader.
  const auto kAny = EventName::kUnknown;
  EXPECT_THAT(Query("", kAny, 0, 0, ""),
              ElementsAre("e5", "e4", "e3", "e2", "e1"));
  // "desc" on a time key gives the oldest first.
  EXPECT_THAT(Query("", kAny, 0, 0, "desc"),
              ElementsAre("e1", "e2", "e3", "e4", "e5"));
  // Only the exact four bytes "desc" count.
  EXPECT_THAT(Query("", kAny, 2, 0, "DESC"), ElementsAre("e5", "e4"));
  // With a limit of 2 the first IDs already show the direction: e5 and e4 mean newest first, while
  // a working "desc" would give e1 and e2. Even "asc" falls under the default.
  EXPECT_THAT(Query("", kAny, 2, 0, "Desc"), ElementsAre("e5", "e4"));
  EXPECT_THAT(Query("", kAny, 2, 0, "desc "), ElementsAre("e5", "e4"));
  EXPECT_THAT(Query("", kAny, 2, 0, "asc"), ElementsAre("e5", "e4"));
  // Events ignore the sort key.
  EXPECT_THAT(Query("", kAny, 0, 0, "desc", "name"),
              ElementsAre("e1", "e2", "e3", "e4", "e5"));
}

TEST_P(EventRepositoryTest, FiltersAndTotals) {
  int64_t total = 0;
  EXPECT_THAT(Query("a1", EventName::kUnknown, 0, 0, "", "", &total),
              ElementsAre("e4", "e3", "e1"));
  EXPECT_EQ(total, 3);
  EXPECT_THAT(Query("a1", EventName::kTagDiscovery, 0, 0, "", "", &total),
              ElementsAre("e3", "e1"));
  EXPECT_EQ(total, 2);
  // The three discoveries, oldest first, are e1, e2, e3. Offset 1 drops e1 and limit 1 keeps e2.
  // The total stays 3, as it is counted before paging.
  EXPECT_THAT(Query("", EventName::kTagDiscovery, 1, 1, "desc", "", &total),
              ElementsAre("e2"));
  EXPECT_EQ(total, 3);
  EXPECT_THAT(Query("A1", EventName::kUnknown, 0, 0, "", "", &total),
              IsEmpty());
  EXPECT_EQ(total, 0);
  // Reader a2 has events and there is a release in the store, but no event meets both conditions.
  EXPECT_THAT(Query("a2", EventName::kTagRelease, 0, 0, "", "", &total),
              IsEmpty());
  EXPECT_EQ(total, 0);
}

TEST_P(EventRepositoryTest, OffsetAndLimit) {
  struct Case {
    int64_t limit;
    int64_t offset;
    std::vector<std::string> ids;
  };
  const auto kAny = EventName::kUnknown;
  // The cases run on e5 to e1, newest first. The offset is applied before the limit: with {2, 2}
  // two are dropped and e3 and e2 remain, and with {2, 4} just e1 is left, a short page.
  const Case cases[] = {
      {2, 0, {"e5", "e4"}},
      {2, 2, {"e3", "e2"}},
      {2, 4, {"e1"}},
      // An offset at or past the end leaves the list whole: the first page.
      {2, 5, {"e5", "e4"}},
      {2, 99, {"e5", "e4"}},
      // A negative offset drops nothing.
      {2, -5, {"e5", "e4"}},
      // A limit of 0 or below, or past the end, keeps every remaining match.
      {0, 3, {"e2", "e1"}},
      {-1, 0, {"e5", "e4", "e3", "e2", "e1"}},
      {50, 1, {"e4", "e3", "e2", "e1"}},
      {1, 4, {"e1"}},
  };
  for (const Case& c : cases) {
    int64_t total = 0;
    // The values are added to the message because the cases share one line of code.
    EXPECT_EQ(Query("", kAny, c.limit, c.offset, "", "", &total), c.ids)
        << "limit " << c.limit << " offset " << c.offset;
    // Paging never changes the total, not even with an offset past the end.
    EXPECT_EQ(total, 5);
  }
  // The offset is compared with the number of matches, not with the size of the store. Reader a1
  // has three events, so offset 3 is already past the end and the list stays whole, although five
  // events are stored.
  EXPECT_THAT(Query("a1", EventName::kUnknown, 10, 3, "desc"),
              ElementsAre("e1", "e3", "e4"));
}

TEST_P(EventRepositoryTest, LookupsAndDeletes) {
  EXPECT_EQ(repo_->GetByID("e3")->adapter_id, "a1");
  EXPECT_EQ(repo_->GetByID("e9").error().message(),
            "Event with id e9 not exist");
  // Events are never rejected, the same ID included.
  ASSERT_TRUE(repo_->Add(
      MakeEvent("e3", "a2", EventName::kTagRelease, kT0 + seconds(9))));
  // Two events now share the ID e3, and the lookup returns the one added first although the other
  // is newer.
  EXPECT_EQ(repo_->GetByID("e3")->adapter_id, "a1");
  // Deletes both events with this ID: the list below has neither the one at second 3 nor the one
  // at second 9.
  EXPECT_TRUE(repo_->DeleteByID("e3"));
  EXPECT_THAT(Ids(*repo_->GetAll()), ElementsAre("e5", "e4", "e2", "e1"));
  EXPECT_TRUE(repo_->DeleteByID("nothing"));
  EXPECT_TRUE(repo_->DeleteByAdapterID("a2"));
  EXPECT_THAT(Query("", EventName::kUnknown, 0, 0, ""),
              ElementsAre("e4", "e1"));
  // The filtered lists must follow a delete as the full list does, so both kinds of filter are
  // asked again.
  EXPECT_THAT(Query("a2", EventName::kUnknown, 0, 0, ""), IsEmpty());
  EXPECT_THAT(Query("a1", EventName::kTagDiscovery, 0, 0, ""),
              ElementsAre("e1"));
}

TEST_P(EventRepositoryTest, ResultsAreCopies) {
  Event event = MakeEvent("c1", "a9", EventName::kServerStarted, kT0);
  event.data = EventData::FromClientJson(nlohmann::json::parse(R"({"k":1})"));
  ASSERT_TRUE(repo_->Add(event));
  // Changing what was added, or what came back, leaves the store alone.
  event.adapter_name = "changed";
  Result<Event> got = repo_->GetByID("c1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->adapter_name, "R");
  got->data = EventData::FromClientJson(nlohmann::json::parse(R"({"k":2})"));
  got->adapter_id = "zz";
  // Clearing this list must leave the store as it was; the count of six below, five from SetUp and
  // c1, shows it.
  std::vector<Event> all = *repo_->GetAll();
  all.clear();
  // Read after the copy in got was changed, so the old value of k shows that the change stayed in
  // the copy, nested data included.
  Result<Page<Event>> page =
      repo_->GetByFilters("a9", EventName::kUnknown, 0, 0, "", "");
  ASSERT_EQ(page->items.size(), 1u);
  EXPECT_EQ(DumpJson(page->items[0].data.ToJson()), R"({"k":1})");
  EXPECT_EQ(repo_->GetAll()->size(), 6u);
  // A page already returned does not see later writes.
  ASSERT_TRUE(repo_->DeleteByAdapterID("a9"));
  EXPECT_EQ(page->items[0].event_id, "c1");
}

// A full store drops its oldest event, from every filtered view as well.
class BoundedEventRepositoryTest : public HistoryStoreTest {};
OSTREL_HISTORY_STORES(BoundedEventRepositoryTest);

TEST_P(BoundedEventRepositoryTest, KeepsTheNewestEvents) {
  auto repo = stores_.Events(3);
  // Reader and name alternate together: even numbers are discoveries on a1, odd ones are releases
  // on a2. With three kept, both sides still have an event, e4 and e6 against e5.
  const EventName names[] = {EventName::kTagDiscovery, EventName::kTagRelease};
  for (int i = 0; i < 7; ++i) {
    const std::string id = "e" + std::to_string(i);
    ASSERT_TRUE(repo->Add(MakeEvent(id, i % 2 == 0 ? "a1" : "a2", names[i % 2],
                                    kT0 + seconds(i))));
  }
  // One older than every stored event goes at once.
  ASSERT_TRUE(repo->Add(
      MakeEvent("old", "a3", EventName::kRunError, kT0 - seconds(1))));
  // The order is by time, so the late arrival "old" is the one dropped and e4 stays. Dropping by
  // order of arrival would have kept "old" and lost e4.
  EXPECT_THAT(Ids(*repo->GetAll()), ElementsAre("e6", "e5", "e4"));
  auto page = repo->GetByFilters("a1", EventName::kUnknown, 0, 0, "", "");
  EXPECT_EQ(page->total, 2);
  EXPECT_THAT(Ids(page->items), ElementsAre("e6", "e4"));
  // Asks by name alone, by reader alone and by both, since each kind of filter must have lost the
  // dropped events.
  page = repo->GetByFilters("", EventName::kTagRelease, 0, 0, "", "");
  EXPECT_THAT(Ids(page->items), ElementsAre("e5"));
  page = repo->GetByFilters("a2", EventName::kTagRelease, 0, 0, "", "");
  EXPECT_THAT(Ids(page->items), ElementsAre("e5"));
  // Reader a3 had just the one event that was dropped at once, so its list is empty.
  EXPECT_THAT(
      repo->GetByFilters("a3", EventName::kUnknown, 0, 0, "", "")->items,
      IsEmpty());
  EXPECT_FALSE(repo->GetByID("e3"));
  // e4 is the oldest event still kept, so together with e3 above this marks the exact edge of the
  // bound.
  EXPECT_EQ(repo->GetByID("e4")->adapter_id, "a1");

  // The default keeps 100 000.
  EXPECT_EQ(kDefaultMaxEvents, 100000u);
  EXPECT_EQ(kDefaultMaxRuns, 20000u);
}

class BoundedJobRunRepositoryTest : public HistoryStoreTest {};
OSTREL_HISTORY_STORES(BoundedJobRunRepositoryTest);

TEST_P(BoundedJobRunRepositoryTest, KeepsTheNewestRuns) {
  auto repo = stores_.Runs(2);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(repo->Add(MakeRunAt("r" + std::to_string(i), i)));
  }
  EXPECT_THAT(Ids(*repo->GetAll()), ElementsAre("r4", "r3"));
  // The total counts what is stored now, not the five runs added.
  EXPECT_EQ(
      repo->GetByFilters("", "", JobRunStatus::kUnknown, 0, 0, "", "")->total,
      2);
  // A run dropped while it went on is no longer stored.
  EXPECT_EQ(repo->Update(MakeRunAt("r1", 1)).error().message(),
            "JobRun with id r1 not exist");
}

// The counters are derived from one number so that the sort keys can be told apart. A counter of 3
// gives 6 total runs, -3 successes and 4 errors. The negative value turns the order by
// success_runs around against the other counters.
Job MakeJob(std::string id, std::string adapter, std::string name,
            JobStatus status, int64_t counter, int second) {
  Job job;
  job.job_id = std::move(id);
  job.adapter_id = std::move(adapter);
  job.job_name = std::move(name);
  job.status = status;
  job.repeat = counter;
  job.total_runs = counter * 2;
  job.success_runs = -counter;
  job.error_runs = counter + 1;
  job.created_at = kT0 + seconds(second);
  return job;
}

class JobRepositoryTest : public HistoryStoreTest {
 protected:
  // The three jobs rank differently by name, by counter and by time, so a sort on the wrong kind
  // of key shows in the expected lists.
  void SetUp() override {
    ASSERT_TRUE(
        repo_->Add(MakeJob("j1", "a1", "beta", JobStatus::kActive, 3, 2)));
    ASSERT_TRUE(
        repo_->Add(MakeJob("j2", "a1", "Zeta", JobStatus::kPending, 1, 1)));
    ASSERT_TRUE(
        repo_->Add(MakeJob("j3", "a2", "alpha", JobStatus::kPending, 2, 3)));
  }

  // Limit and offset are 0, so the whole sorted list comes back.
  std::vector<std::string> Query(std::string_view sortdir,
                                 std::string_view sortby,
                                 const std::string& adapter = "",
                                 JobStatus status = JobStatus::kUnknown) {
    return Ids(
        repo_->GetByFilters(adapter, status, 0, 0, sortdir, sortby)->items);
  }

  std::shared_ptr<JobRepository> repo_ = stores_.Jobs();
};
OSTREL_HISTORY_STORES(JobRepositoryTest);

TEST_P(JobRepositoryTest, SortKeys) {
  // An upper-case Z sorts before any lower-case letter, so Zeta comes before alpha and beta.
  EXPECT_THAT(Query("", "name"), ElementsAre("j2", "j3", "j1"));  // byte order
  // For names and counters "desc" means the greatest first, the usual sense. For time keys it
  // works the other way, as the checks on created_at show.
  EXPECT_THAT(Query("desc", "name"), ElementsAre("j1", "j3", "j2"));
  EXPECT_THAT(Query("", "repeat"), ElementsAre("j2", "j3", "j1"));
  EXPECT_THAT(Query("desc", "repeat"), ElementsAre("j1", "j3", "j2"));
  EXPECT_THAT(Query("desc", "total_runs"), ElementsAre("j1", "j3", "j2"));
  // The values are -3 for j1, -2 for j3 and -1 for j2, so ascending order starts with j1.
  EXPECT_THAT(Query("", "success_runs"), ElementsAre("j1", "j3", "j2"));
  EXPECT_THAT(Query("", "error_runs"), ElementsAre("j2", "j3", "j1"));
  // Time: newest first by default, oldest first with "desc".
  EXPECT_THAT(Query("", "created_at"), ElementsAre("j3", "j1", "j2"));
  EXPECT_THAT(Query("desc", "created_at"), ElementsAre("j2", "j1", "j3"));
  // The key is matched with case. "Name" is not known and falls back to time, where "desc" puts
  // the oldest first.
  EXPECT_THAT(Query("desc", "Name"), ElementsAre("j2", "j1", "j3"));
  // The key is known but the direction is not, so the names stay in ascending order.
  EXPECT_THAT(Query("DESC", "name"), ElementsAre("j2", "j3", "j1"));
  EXPECT_THAT(Ids(*repo_->GetAll()), ElementsAre("j3", "j1", "j2"));
  // The oldest job of an adapter, as the job queue asks for it.
  EXPECT_THAT(Query("desc", "created_at", "a1"), ElementsAre("j2", "j1"));
  // An empty sort key means time as well, newest first.
  EXPECT_THAT(Query("", "", "a1", JobStatus::kActive), ElementsAre("j1"));
  EXPECT_THAT(Query("", "", "", JobStatus::kPending), ElementsAre("j3", "j2"));
  // By name the order is j2, j3, j1; offset 1 and limit 1 pick j3. The total still counts all
  // three.
  Result<Page<Job>> page =
      repo_->GetByFilters("", JobStatus::kUnknown, 1, 1, "", "name");
  EXPECT_EQ(page->total, 3);
  EXPECT_THAT(Ids(page->items), ElementsAre("j3"));
  // Offset 3 equals the number of matches, so nothing is dropped and the limit takes the first job
  // again, the same rule as for events.
  page = repo_->GetByFilters("", JobStatus::kUnknown, 1, 3, "", "name");
  EXPECT_THAT(Ids(page->items), ElementsAre("j2"));
}

TEST_P(JobRepositoryTest, UpdateDeleteAndCopies) {
  // The adapter differs, but the job ID alone decides.
  EXPECT_EQ(repo_->Add(MakeJob("j1", "a9", "x", JobStatus::kPending, 0, 0))
                .error()
                .message(),
            "Job with ID j1 already exist");
  Result<Job> job = repo_->GetByJobID("j2");
  ASSERT_TRUE(job);
  job->status = JobStatus::kActive;
  job->steps.push_back(JobStep{.command = Command::kGetTags, .params = {}});
  // Not stored until updated.
  EXPECT_EQ(repo_->GetByJobID("j2")->status, JobStatus::kPending);
  // Update replaces the stored job as a whole, the new status and the added step together.
  ASSERT_TRUE(repo_->Update(*job));
  EXPECT_EQ(repo_->GetByJobID("j2")->status, JobStatus::kActive);
  EXPECT_EQ(repo_->GetByJobID("j2")->steps.size(), 1u);
  // In place: insertion order is unchanged.
  EXPECT_THAT(Query("", "nothing-known-sorts-by-time"),
              ElementsAre("j3", "j1", "j2"));

  job->job_id = "j7";
  // Update does not add a job that it cannot find.
  EXPECT_EQ(repo_->Update(*job).error().message(), "Job with id j7 not exist");
  EXPECT_EQ(repo_->GetByJobID("j7").error().message(),
            "Job with id j7 not exist");
  // Unlike events, tags and adapters, deleting an unknown job by its ID is an error. Deleting by
  // adapter succeeds below even when the adapter has no jobs.
  EXPECT_EQ(repo_->DeleteByJobID("j7").error().message(),
            "Job with id j7 not exist");
  EXPECT_EQ(repo_->GetAll()->size(), 3u);
  EXPECT_TRUE(repo_->DeleteByJobID("j1"));
  EXPECT_TRUE(repo_->DeleteByAdapterID("a2"));
  EXPECT_TRUE(repo_->DeleteByAdapterID("none"));
  // j1 went by its ID and j3 with its adapter a2.
  EXPECT_THAT(Ids(*repo_->GetAll()), ElementsAre("j2"));
}

TEST_P(JobRepositoryTest, ChangesAreAppliedTogetherOrNotAtAll) {
  Job j1 = *repo_->GetByJobID("j1");
  Job j2 = *repo_->GetByJobID("j2");
  j1.status = JobStatus::kPending;
  j2.status = JobStatus::kActive;
  // One call swaps which job is active and removes a third. Going through Update twice would leave
  // a moment with both jobs active or none.
  ASSERT_TRUE(repo_->Apply({.updates = {j1, j2}, .removals = {"j3"}}));
  EXPECT_THAT(Query("", "", "", JobStatus::kActive), ElementsAre("j2"));
  EXPECT_THAT(Ids(*repo_->GetAll()), ElementsAre("j1", "j2"));

  // One unknown job refuses the whole change.
  j1.status = JobStatus::kActive;
  // The update of j1 and the removal of j2 are valid by themselves, but j9 is unknown. The refusal
  // must leave both undone.
  EXPECT_EQ(repo_->Apply({.updates = {j1}, .removals = {"j2", "j9"}})
                .error()
                .message(),
            "Job with id j9 not exist");
  // Here the unknown job comes second among the updates, so the first one must not have been
  // written when the call fails.
  Job ghost = j1;
  ghost.job_id = "j8";
  EXPECT_EQ(
      repo_->Apply({.updates = {j1, ghost}, .removals = {}}).error().message(),
      "Job with id j8 not exist");
  // j1 has been pending since the first change, and both refused calls asked for it to be active.
  // If either had been applied in part, j1 would be listed here.
  EXPECT_THAT(Query("", "", "", JobStatus::kActive), ElementsAre("j2"));
  // j2 is still there, although the first refused call named it for removal.
  EXPECT_EQ(repo_->GetAll()->size(), 2u);
}

JobRun MakeRun(std::string id, std::string adapter, std::string job,
               JobRunStatus status, int second) {
  JobRun run;
  run.run_id = std::move(id);
  run.adapter_id = std::move(adapter);
  run.job_id = std::move(job);
  run.status = status;
  run.created_at = kT0 + seconds(second);
  return run;
}

class JobRunRepositoryTest : public HistoryStoreTest {};
OSTREL_HISTORY_STORES(JobRunRepositoryTest);

TEST_P(JobRunRepositoryTest, FiltersSortUpdateAndCopies) {
  auto repo = stores_.Runs();
  ASSERT_TRUE(repo->Add(MakeRun("r1", "a1", "j1", JobRunStatus::kSuccess, 1)));
  ASSERT_TRUE(repo->Add(MakeRun("r3", "a1", "j2", JobRunStatus::kError, 3)));
  // Added after r3 but created before it, so the lists below show order by time and not by
  // arrival.
  ASSERT_TRUE(repo->Add(MakeRun("r2", "a1", "j1", JobRunStatus::kStarted, 2)));
  ASSERT_TRUE(repo->Add(MakeRun("r4", "a2", "j3", JobRunStatus::kSuccess, 4)));
  // The ID is taken even though the reader and the job differ.
  EXPECT_EQ(repo->Add(MakeRun("r4", "a1", "j1", JobRunStatus::kStarted, 9))
                .error()
                .message(),
            "Job Run with ID r4 already exist");

  // Passes "name" as the sort key in each query, and the runs still come back by time: the key has
  // no effect on them. Returning the IDs with the total lets both be compared at once.
  auto query = [&](const std::string& adapter, const std::string& job,
                   JobRunStatus status, std::string_view sortdir,
                   int64_t limit = 0, int64_t offset = 0) {
    Result<Page<JobRun>> page = repo->GetByFilters(adapter, job, status, limit,
                                                   offset, sortdir, "name");
    return std::make_pair(Ids(page->items), page->total);
  };
  EXPECT_EQ(query("", "", JobRunStatus::kUnknown, "").first,
            (std::vector<std::string>{"r4", "r3", "r2", "r1"}));
  // "desc" gives the oldest run first, as for events.
  EXPECT_EQ(query("a1", "j1", JobRunStatus::kUnknown, "desc").first,
            (std::vector<std::string>{"r1", "r2"}));
  EXPECT_EQ(query("a1", "", JobRunStatus::kSuccess, "").first,
            (std::vector<std::string>{"r1"}));
  // Reader a1 has three runs, r3, r2 and r1. Offset 3 is at the end, so the list stays whole, and
  // limit 1 keeps r3.
  EXPECT_EQ(query("a1", "", JobRunStatus::kUnknown, "", 1, 3),
            (std::make_pair(std::vector<std::string>{"r3"}, int64_t{3})));
  // "DESC" is not recognised, so the newest come first, and the negative offset drops nothing.
  EXPECT_EQ(query("", "", JobRunStatus::kUnknown, "DESC", 2, -1).first,
            (std::vector<std::string>{"r4", "r3"}));

  Result<JobRun> run = repo->GetByJobRunID("r2");
  ASSERT_TRUE(run);
  run->status = JobRunStatus::kSuccess;
  run->results.push_back(StepResult{
      .command = Command::kTransmitTag,
      .params = nullptr,
      .output = std::make_shared<TransmitTagOutput>(Bytes{0x90, 0x00}),
      .status = CommandStatus::kSuccess,
      .message = "S_COMMAND_TRANSMIT_TAG_SUCCESS"});
  // The status and the added result are so far just in the local copy.
  EXPECT_EQ(repo->GetByJobRunID("r2")->status, JobRunStatus::kStarted);
  ASSERT_TRUE(repo->Update(*run));
  EXPECT_EQ(repo->GetByJobRunID("r2")->results.size(), 1u);
  EXPECT_EQ(query("a1", "j1", JobRunStatus::kSuccess, "").first,
            (std::vector<std::string>{"r2", "r1"}));
  // A run that moves in time moves in the order too.
  run->created_at = kT0 + seconds(10);
  // r2 moves from second 2 to second 10 and so passes r4, which is at second 4. Update has to
  // re-sort the run and not just replace it where it stands.
  ASSERT_TRUE(repo->Update(*run));
  EXPECT_EQ(Ids(*repo->GetAll()),
            (std::vector<std::string>{"r2", "r4", "r3", "r1"}));

  run->run_id = "r9";
  EXPECT_EQ(repo->Update(*run).error().message(),
            "JobRun with id r9 not exist");
  EXPECT_EQ(repo->GetByJobRunID("r9").error().message(),
            "JobRun with id r9 not exist");

  // A list already returned must keep its four runs through the deletes that follow.
  std::vector<JobRun> before = *repo->GetAll();
  // Deleting an unknown run succeeds, while Update and the lookup report it as an error.
  EXPECT_TRUE(repo->DeleteByJobRunID("r9"));
  EXPECT_TRUE(repo->DeleteByJobRunID("r4"));
  // Job j2 has one run, r3; r4 is already gone, which leaves r2 and r1.
  EXPECT_TRUE(repo->DeleteByJobID("j2"));
  EXPECT_EQ(before.size(), 4u);
  EXPECT_EQ(Ids(*repo->GetAll()), (std::vector<std::string>{"r2", "r1"}));
  EXPECT_TRUE(repo->DeleteByAdapterID("a1"));
  EXPECT_THAT(*repo->GetAll(), IsEmpty());
}

// An export reads batch by batch; every matching run is met once, in
// creation order with ties in ID order, however the batches fall.
TEST_P(JobRunRepositoryTest, ScansInBatchesFromACursor) {
  auto repo = stores_.Runs();
  // r5, r3 and r2 share second 2 and are added in falling order of ID, so the expected order r2,
  // r3, r5 can come neither from the time alone nor from the order of adding.
  ASSERT_TRUE(repo->Add(MakeRun("r5", "a1", "j1", JobRunStatus::kSuccess, 2)));
  ASSERT_TRUE(repo->Add(MakeRun("r1", "a1", "j1", JobRunStatus::kSuccess, 1)));
  ASSERT_TRUE(repo->Add(MakeRun("r3", "a2", "j2", JobRunStatus::kError, 2)));
  ASSERT_TRUE(repo->Add(MakeRun("r2", "a1", "j2", JobRunStatus::kSuccess, 2)));
  ASSERT_TRUE(repo->Add(MakeRun("r4", "a1", "j1", JobRunStatus::kStarted, 3)));

  // Starts from an empty cursor, reads a batch, moves the cursor behind its last run and repeats
  // until a batch comes back empty. With a batch of 2 and no filter that gives r1 r2, r3 r5, r4
  // and an empty batch. A failed read ends the loop too and shows up as missing IDs.
  auto scan_all = [&](const JobRunScan& scan, size_t batch) {
    std::vector<std::string> ids;
    JobRunCursor cursor;
    for (;;) {
      Result<std::vector<JobRun>> runs = repo->ScanBatch(scan, cursor, batch);
      if (!runs || runs->empty()) break;
      for (const JobRun& run : *runs) ids.push_back(run.run_id);
      // The cursor can stop between runs of the same time, as between r2 and r3 with a batch of 2.
      // A position by time alone would then skip r3 and r5 or return r2 again.
      cursor = JobRunCursor::After(runs->back());
    }
    return ids;
  };
  // A batch of 1 cuts after every run, 2 cuts inside the group of equal times, and 10 takes the
  // five runs at once. The results must not differ.
  for (size_t batch : {1u, 2u, 10u}) {
    SCOPED_TRACE(batch);
    EXPECT_THAT(scan_all({}, batch), ElementsAre("r1", "r2", "r3", "r5", "r4"));
    EXPECT_THAT(scan_all({.adapter_id = "a1"}, batch),
                ElementsAre("r1", "r2", "r5", "r4"));
    EXPECT_THAT(scan_all({.adapter_id = "a1", .job_id = "j1"}, batch),
                ElementsAre("r1", "r5", "r4"));
    // Both ends of the time range are inclusive: with from and to at second 2, the three runs of
    // that second are found.
    EXPECT_THAT(
        scan_all({.from = kT0 + seconds(2), .to = kT0 + seconds(2)}, batch),
        ElementsAre("r2", "r3", "r5"));
  }
  // A batch size of 0 returns nothing, while a limit of 0 in GetByFilters returns every match.
  EXPECT_THAT(*repo->ScanBatch({}, {}, 0), IsEmpty());
}

class AdapterIdRepositoryTest : public HistoryStoreTest {};
OSTREL_HISTORY_STORES(AdapterIdRepositoryTest);

TEST_P(AdapterIdRepositoryTest, ANameKeepsItsId) {
  auto ids = stores_.AdapterIds();
  const std::string first = *ids->IdFor("Reader 1");
  // 36 characters is the length of a UUID in text form with its hyphens.
  EXPECT_EQ(first.size(), 36u);
  EXPECT_EQ(*ids->IdFor("Reader 1"), first);
  EXPECT_NE(*ids->IdFor("Reader 2"), first);
  // Names that differ just in case are different names and get different IDs.
  EXPECT_NE(*ids->IdFor("reader 1"), first);
  // Another repository knows nothing of these names.
  EXPECT_NE(*HistoryStores(GetParam()).AdapterIds()->IdFor("Reader 1"), first);
}

TEST(SnippetRepositoryTest, CatalogueAndFilters) {
  auto repo = NewSnippetRepository();
  const std::vector<Snippet> all = *repo->GetAll();
  ASSERT_EQ(all.size(), 15u);
  // The repository returns the catalogue complete and in its own order, which the checks by index
  // below build on.
  EXPECT_EQ(all, TestSnippets());

  std::vector<std::string> names;
  const std::vector<Snippet> adapters =
      *repo->GetByFilters(SnippetCategory::kAdapter, "");
  // Joins three fields into one string, so that a single matcher checks order and content.
  for (const Snippet& s : adapters) {
    names.push_back(s.name + "/" + s.usage_id + "/" + s.code);
  }
  EXPECT_THAT(names, ElementsAre("GET_DATA (UID)/acr122u/FF CA 00 00 00",
                                 "GET_FIRMWARE/acr122u/FF 00 48 00 00",
                                 "GET_DATA (UID)/acr1252u/FF CA 00 00 00",
                                 "GET_FIRMWARE/acr1252u/E0 00 00 18 00",
                                 "GET_DATA (UID)/acr1255u-j1/FF CA 00 00 00",
                                 "GET_FIRMWARE/acr1255u-j1/E0 00 00 18 00"));
  std::vector<Snippet> ntag203 =
      *repo->GetByFilters(SnippetCategory::kUnknown, "ntag203");
  ASSERT_EQ(ntag203.size(), 2u);
  // The filter keeps the order of the catalogue, and a usage ID without a category is enough to
  // select.
  EXPECT_EQ(ntag203[0], all[7]);
  EXPECT_EQ(ntag203[1], all[8]);
  EXPECT_THAT(*repo->GetByFilters(SnippetCategory::kUnknown, "ACR122U"),
              IsEmpty());
  // The usage ID exists, but its snippets are in the tag category. Both conditions have to hold.
  EXPECT_THAT(*repo->GetByFilters(SnippetCategory::kAdapter, "ntag21x"),
              IsEmpty());
  // Seven here and two for ntag203 make the nine tag snippets; the six adapter snippets above
  // complete the fifteen.
  EXPECT_EQ(repo->GetByFilters(SnippetCategory::kTag, "ntag21x")->size(), 7u);
}

TEST(SnippetCatalogueTest, EntriesExactlyAsListed) {
  // Entries are addressed by index, so inserting or moving one in the catalogue breaks these
  // checks even if its text is unchanged.
  const std::vector<Snippet>& s = TestSnippets();
  ASSERT_EQ(s.size(), 15u);
  EXPECT_EQ(s[0].name, "GET_VERSION");
  EXPECT_EQ(s[0].code, "60");
  EXPECT_EQ(s[0].usage_name, "NXP NTAG21x");
  EXPECT_EQ(s[0].description_en, "Retrieve information on the NTAG family,");
  EXPECT_EQ(s[0].description_ru, "Получить информацию о семействе NTAG,");
  EXPECT_EQ(s[2].code, "3A 00 04");
  // The texts are compared byte for byte, spacing and spelling included, so any edit to the
  // catalogue has to be repeated here.
  EXPECT_EQ(s[3].description_ru,
            "Запись в область памяти, начиная со стартовой страницы (второй "
            "байт команды),  четырех байтов данных (3-6 байты)");
  EXPECT_EQ(s[3].description_en,
            "Writing to the memory area, starting from the start page (the "
            "second byte of the command), four bytes of data (3-6 bytes)");
  EXPECT_EQ(s[5].description_ru,
            "Авторизация доступа к памяти метки с паролем из четырз байт (2-5 "
            "байты команды)");
  EXPECT_EQ(s[5].code, "1B 00 00 00 00");
  EXPECT_EQ(s[6].description_ru, "Чтение контрольной сигнатуры метки");
  // Entries 7 and 8 describe the same operations as 1 and 3 and must repeat their wording.
  EXPECT_EQ(s[7].description_en, s[1].description_en);
  EXPECT_EQ(s[8].description_ru, s[3].description_ru);
  EXPECT_EQ(s[9].description_ru, "Чтение UID метки");
  EXPECT_EQ(s[14].description_ru, "Чтение версии прошивки считывателя");
  EXPECT_EQ(s[14].usage_name, "ACS ACR1255U-J1");
  EXPECT_EQ(s[10].code, "FF 00 48 00 00");
  // The tag snippets fill indexes 0 to 8 and the adapter snippets 9 to 14.
  for (size_t i = 0; i < s.size(); ++i) {
    EXPECT_EQ(s[i].category,
              i < 9 ? SnippetCategory::kTag : SnippetCategory::kAdapter)
        << i;
  }
  // The language code selects which of the two stored descriptions the resource carries; "ru"
  // gives the Russian one.
  EXPECT_EQ(s[4].ToResource("ru").description,
            "Чтение значения счетчика с указанным номером (второй байт "
            "команды)");
}

}  // namespace
}  // namespace ostrel::service
