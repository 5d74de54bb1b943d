/*
 * Drives the job service through in-memory stores and checks what it leaves in three places: the
 * returned value, the stored job, and the events written to a fake console connection. Most tests
 * queue a few jobs on one adapter, drop the events of that setup, perform one transition and
 * compare the published events in order. The rule behind them is that an adapter with jobs has
 * exactly one active. The later tests probe that rule from inside the publishing of events and
 * under several threads, and reconcile run counts between stored jobs and recorded events.
 */
#include "service/services/job_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/models/job.h"
#include "service/models/uuid.h"
#include "tests/service/services/fakes.h"

namespace ostrel::service {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Services;

constexpr char kReader[] = "ACS ACR122U PICC Interface 00 00";
constexpr char kOtherReader[] = "ACS ACR1252 1S CL Reader PICC 00 00";

// Builds the request through the JSON parser, as a client's body would be. With the default repeat
// of 1 a single successful run finishes the job, and since max_errors is absent, failed runs never
// stop it.
NewJob MakeNewJob(const std::string& name, int64_t repeat = 1) {
  auto job = NewJob::FromJson(nlohmann::json{
      {"job_name", name},
      {"repeat", repeat},
      {"expire_after", 60},
      {"steps",
       {{{"command", "get_tags"}, {"params", nlohmann::json::object()}}}}});
  EXPECT_TRUE(job) << job.error().message();
  return *job;
}

// The test framework constructs a fresh fixture for each test, so stores, queues and the console's
// messages start empty. The second adapter shows whether work on one queue leaks into another.
class JobServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    adapter_ = AddAdapter(kReader);
    other_ = AddAdapter(kOtherReader);
  }

  // Writes straight to the adapter store, past the services. The returned adapter carries the
  // generated ID that later calls need.
  Adapter AddAdapter(const std::string& name) {
    Adapter adapter{.adapter_id = NewUuid(),
                    .name = name,
                    .type = AdapterType::kNfc,
                    .driver = "AcsPcscDriver"};
    EXPECT_TRUE(s_.adapters->Add(adapter));
    return adapter;
  }

  // A null adapter means adapter_. A failed creation is recorded as a test failure but does not
  // end the test; the caller then gets an empty ID.
  std::string Create(const std::string& name, int64_t repeat = 1,
                     const Adapter* adapter = nullptr) {
    auto job = s_.js->CreateJob(MakeNewJob(name, repeat),
                                (adapter ? *adapter : adapter_).adapter_id);
    EXPECT_TRUE(job) << job.error().Error();
    return job ? job->job_id : "";
  }

  // Reads the store instead of asking the service, so it shows the state after a transition. A job
  // that is no longer stored comes back as kUnknown.
  JobStatus StatusOf(const std::string& job_id) {
    auto job = s_.jobs->GetByJobID(job_id);
    return job ? job->status : JobStatus::kUnknown;
  }

  // The adapter has at most one active job, and one when it has any.
  void ExpectOneActive(const Adapter& adapter) {
    // Here kUnknown means no filter on status, and a limit of 0 does not cut the list.
    auto all = s_.jobs->GetByFilters(adapter.adapter_id, JobStatus::kUnknown, 0,
                                     0, "", "");
    auto active = s_.jobs->GetByFilters(adapter.adapter_id, JobStatus::kActive,
                                        0, 0, "", "");
    ASSERT_TRUE(all && active);
    // With three jobs queued the expected number is 1, with none it is 0, so both a second active
    // job and an idle queue fail.
    EXPECT_EQ(active->total, all->total == 0 ? 0 : 1);
  }

  // The job ID in the data of each published event, with its name.
  std::vector<std::pair<std::string, std::string>> Published() {
    // Reading also empties the console, so each call returns only the events since the last one.
    // Tests call it and ignore the result to discard the events of their setup. It needs a job_id
    // in the data of every event read.
    std::vector<std::pair<std::string, std::string>> published;
    for (const auto& event : s_.console->Events()) {
      published.emplace_back(event["name"], event["data"]["job_id"]);
    }
    s_.console->Clear();
    return published;
  }

  using P = std::pair<std::string, std::string>;

  Services s_;
  Adapter adapter_;
  Adapter other_;
};

// The answer to a creation and the store differ on purpose here: the returned job says pending,
// while by the time the call returns the stored one is already active. A client learns of the
// activation from the second event.
TEST_F(JobServiceTest, FirstJobIsActivatedAtOnceButAnsweredPending) {
  auto job = s_.js->CreateJob(MakeNewJob("first"), adapter_.adapter_id);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->status, "pending");
  EXPECT_EQ(job->adapter_name, kReader);
  EXPECT_EQ(StatusOf(job->job_id), JobStatus::kActive);
  EXPECT_THAT(Published(), ElementsAre(P{"job_submited", job->job_id},
                                       P{"job_activated", job->job_id}));
  // The activation event shows the job as it is then.
  auto events = s_.events->GetByFilters(adapter_.adapter_id,
                                        EventName::kJobActivated, 0, 0, "", "");
  ASSERT_EQ(events->items.size(), 1u);
  EXPECT_EQ(events->items[0].data.ToJson()["status"], "active");

  // The queue already has an active job, so this one only waits and no activation is published.
  const std::string second = Create("second");
  EXPECT_EQ(StatusOf(second), JobStatus::kPending);
  EXPECT_THAT(Published(), ElementsAre(P{"job_submited", second}));
  ExpectOneActive(adapter_);
}

// The displaced job's event must come before the new activation. In the other order a client
// applying events one by one would briefly hold two active jobs.
TEST_F(JobServiceTest, SetJobActivatesAndSendsTheActiveOneBack) {
  const std::string first = Create("first");
  const std::string second = Create("second");
  Published();

  ASSERT_TRUE(s_.js->SetJob(second, adapter_.adapter_id));
  EXPECT_THAT(Published(),
              ElementsAre(P{"job_pended", first}, P{"job_activated", second}));
  EXPECT_EQ(StatusOf(first), JobStatus::kPending);

  // Setting the active job again only records its activation.
  ASSERT_TRUE(s_.js->SetJob(second, adapter_.adapter_id));
  EXPECT_THAT(Published(), ElementsAre(P{"job_activated", second}));
  ExpectOneActive(adapter_);
}

// Any deletion makes the service choose again by age, even when the deleted job was merely
// pending. Before the first deletion the queue is first pending, second pending, third active;
// removing second therefore moves the active place from third to first.
TEST_F(JobServiceTest, DeletingAJobReactivatesTheOldest) {
  const std::string first = Create("first");
  const std::string second = Create("second");
  const std::string third = Create("third");
  ASSERT_TRUE(s_.js->SetJob(third, adapter_.adapter_id));
  Published();

  // The client's choice is displaced by the oldest job.
  ASSERT_TRUE(s_.js->DeleteJob(second, adapter_.adapter_id));
  EXPECT_THAT(Published(),
              ElementsAre(P{"job_deleted", second}, P{"job_pended", third},
                          P{"job_activated", first}));
  ExpectOneActive(adapter_);

  // The deleted job was itself the active one, so there is nothing to send back and no job_pended
  // event appears.
  ASSERT_TRUE(s_.js->DeleteJob(first, adapter_.adapter_id));
  EXPECT_THAT(Published(),
              ElementsAre(P{"job_deleted", first}, P{"job_activated", third}));
  ASSERT_TRUE(s_.js->DeleteJob(third, adapter_.adapter_id));
  EXPECT_THAT(Published(), ElementsAre(P{"job_deleted", third}));
  EXPECT_THAT(Published(), IsEmpty());
}

// Only successful runs count towards repeat. With repeat 2, one success and two failures give
// three runs in total and the job stays active; the fourth run is the second success and finishes
// it.
TEST_F(JobServiceTest, RunsAreCountedAndTheRepeatFinishesTheJob) {
  const std::string job = Create("twice", 2);
  const std::string next = Create("next");
  Published();

  ASSERT_TRUE(s_.js->RunFinished(job, true));
  ASSERT_TRUE(s_.js->RunFinished(job, false));
  ASSERT_TRUE(s_.js->RunFinished(job, false));
  // Counting a run is silent: events come only when the job changes state.
  EXPECT_THAT(Published(), IsEmpty());
  auto counted = s_.jobs->GetByJobID(job);
  ASSERT_TRUE(counted);
  EXPECT_EQ(counted->success_runs, 1);
  EXPECT_EQ(counted->error_runs, 2);
  EXPECT_EQ(counted->total_runs, 3);
  EXPECT_EQ(counted->status, JobStatus::kActive);

  ASSERT_TRUE(s_.js->RunFinished(job, true));
  // Events is used rather than Published because the counters inside the data matter too, and
  // Published keeps only the name and job ID.
  const auto events = s_.console->Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["name"], "job_finished");
  EXPECT_EQ(events[0]["data"]["success_runs"], 2);
  EXPECT_EQ(events[0]["data"]["total_runs"], 4);
  EXPECT_EQ(events[1]["name"], "job_activated");
  EXPECT_EQ(events[1]["data"]["job_id"], next);
  // Finishing removes the job from the store, so its final counts survive only in the event.
  EXPECT_FALSE(s_.jobs->GetByJobID(job));
  EXPECT_EQ(StatusOf(next), JobStatus::kActive);

  // A finished job cannot be counted again.
  EXPECT_FALSE(s_.js->RunFinished(job, true));
}

// A console that reads the adapter's jobs through the service whenever an
// event reaches it, as a browser does on every job event.
class ProbingConsole : public testing::FakeConn {
 public:
  // The probe runs before the message is stored, on the thread that is writing, so it sees the
  // stores in the middle of a transition. It calls back into the service: if events were published
  // under a non-recursive lock that GetJobList also takes, this would hang.
  Status WriteText(std::string_view message) override {
    if (probe) probe();
    return FakeConn::WriteText(message);
  }
  std::function<void()> probe;
};

// Neither a read of the job routes nor the events, applied in order, ever
// show an adapter with two active jobs, whatever the transition.
TEST_F(JobServiceTest, NoReadAndNoEventSequenceShowsTwoActiveJobs) {
  auto console = std::make_shared<ProbingConsole>();
  int64_t most_read = 0;
  // Looks twice, once through the status filter and once by counting in the full list, and keeps
  // the highest number seen. An ASSERT here leaves only the lambda, not the test. The probe refers
  // to locals of this test, so the console must not be written to after the test body ends.
  console->probe = [&] {
    auto active =
        s_.js->GetJobList(adapter_.adapter_id, "active", 0, 0, "", "");
    ASSERT_TRUE(active);
    most_read = std::max(most_read, active->total);
    auto all = s_.js->GetJobList(adapter_.adapter_id, "", 0, 0, "", "");
    ASSERT_TRUE(all);
    int64_t listed = 0;
    for (const JobResource& job : all->items) listed += job.status == "active";
    most_read = std::max(most_read, listed);
  };
  s_.ws->NewConn(console);

  // The calls cover creating, setting, deleting and finishing. Deleting second hands the active
  // place to first, which is why third has to be set again before its run can finish it. Since
  // first needs two successes and gets one, it is the single job left.
  const std::string first = Create("first", 2);
  const std::string second = Create("second");
  const std::string third = Create("third");
  ASSERT_TRUE(s_.js->SetJob(second, adapter_.adapter_id));
  ASSERT_TRUE(s_.js->SetJob(third, adapter_.adapter_id));
  ASSERT_TRUE(s_.js->DeleteJob(second, adapter_.adapter_id));
  ASSERT_TRUE(s_.js->SetJob(third, adapter_.adapter_id));
  ASSERT_TRUE(s_.js->RunFinished(third, true));  // finished: first is next
  ASSERT_TRUE(s_.js->RunFinished(first, true));
  // An upper bound, since a read between sending one job back and activating the next may find
  // none active.
  EXPECT_LE(most_read, 1);

  // Replays the events as a client would, keeping the last status seen for each job and counting
  // the active ones after every single event, not just at the end.
  std::map<std::string, std::string> status;
  size_t most_in_events = 0;
  for (const auto& event : console->Events()) {
    const std::string name = event["name"];
    const std::string job_id = event["data"]["job_id"];
    if (name == "job_deleted" || name == "job_finished") {
      status.erase(job_id);
    } else {
      status[job_id] = event["data"]["status"];
    }
    size_t active = 0;
    for (const auto& [id, job_status] : status)
      active += job_status == "active";
    most_in_events = std::max(most_in_events, active);
  }
  // Exactly one, unlike the bound on reads: an activation must have shown up in the events, or the
  // replay would prove nothing.
  EXPECT_EQ(most_in_events, 1u);
  EXPECT_EQ(status.size(), 1u);
  ExpectOneActive(adapter_);
}

// Repeat is 0, so successes never finish the job and only the error limit can stop it. A negative
// limit passes the parser here; it is CreateJob that refuses it.
NewJob WithMaxErrors(const std::string& name, int64_t max_errors) {
  auto job =
      NewJob::FromJson(nlohmann::json{{"job_name", name},
                                      {"repeat", 0},
                                      {"expire_after", 60},
                                      {"max_errors", max_errors},
                                      {"steps", nlohmann::json::array()}});
  EXPECT_TRUE(job) << job.error().message();
  return *job;
}

// A job stops as an error after max_errors failed runs in a row, and the
// queue goes on with the oldest job left.
TEST_F(JobServiceTest, FailedRunsInARowStopTheJob) {
  auto created =
      s_.js->CreateJob(WithMaxErrors("flaky", 3), adapter_.adapter_id);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->ToJson()["max_errors"], 3);
  EXPECT_EQ(created->ToJson()["errors_in_row"], 0);
  const std::string job = created->job_id;
  const std::string next = Create("next");
  Published();

  // A success resets the count.
  for (bool success : {false, false, true, false, false}) {
    ASSERT_TRUE(s_.js->RunFinished(job, success));
  }
  auto counted = s_.js->GetJob(job, adapter_.adapter_id);
  ASSERT_TRUE(counted);
  // The five runs take the row through 1, 2, 0, 1, 2. It never reaches the limit of 3, although
  // four runs failed altogether.
  EXPECT_EQ(counted->ToJson()["errors_in_row"], 2);
  EXPECT_EQ(counted->error_runs, 4);
  EXPECT_THAT(Published(), IsEmpty());

  // The third failure in a row, and the fifth overall. The job leaves the store as a finished one
  // does, but under job_error, and the next job takes over.
  ASSERT_TRUE(s_.js->RunFinished(job, false));
  EXPECT_FALSE(s_.jobs->GetByJobID(job));
  EXPECT_EQ(StatusOf(next), JobStatus::kActive);
  const auto events = s_.console->Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["name"], "job_error");
  EXPECT_EQ(events[0]["data"]["job_id"], job);
  EXPECT_EQ(events[0]["data"]["errors_in_row"], 3);
  EXPECT_EQ(events[0]["data"]["error_runs"], 5);
  EXPECT_EQ(events[0]["data"]["reason"],
            "Stopped after 3 failed runs in a row");
  EXPECT_EQ(events[1]["name"], "job_activated");
  EXPECT_EQ(events[1]["data"]["job_id"], next);
  // The reason has to be in the stored event as well as the published one, because the job can no
  // longer be looked up.
  auto stored = s_.events->GetByFilters(adapter_.adapter_id,
                                        EventName::kJobError, 0, 0, "", "");
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->total, 1);
  EXPECT_EQ(stored->items[0].data.ToJson()["reason"],
            "Stopped after 3 failed runs in a row");

  // With max_errors 0, or without it, failed runs never stop a job.
  NewJob without = MakeNewJob("steady", 0);
  for (const NewJob& unlimited : {WithMaxErrors("steady", 0), without}) {
    // The other adapter's queue is empty, so the job becomes active at once. On adapter_ it would
    // wait behind the job already active there. Deleting it at the end of each pass gives the next
    // one the same start.
    auto steady = s_.js->CreateJob(unlimited, other_.adapter_id);
    ASSERT_TRUE(steady);
    for (int i = 0; i < 20; ++i) {
      ASSERT_TRUE(s_.js->RunFinished(steady->job_id, false));
    }
    EXPECT_EQ(StatusOf(steady->job_id), JobStatus::kActive);
    ASSERT_TRUE(s_.js->DeleteJob(steady->job_id, other_.adapter_id));
  }

  // A negative limit is refused as a wrong format.
  auto negative =
      s_.js->CreateJob(WithMaxErrors("bad", -1), adapter_.adapter_id);
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().Code(), 400);
  EXPECT_EQ(negative.error().Message(), "E_JOB_WRONG_FORMAT");
}

// A repeat of 0 means no limit, not a job that is finished before its first run.
TEST_F(JobServiceTest, RepeatZeroRunsUntilDeleted) {
  const std::string job = Create("forever", 0);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(s_.js->RunFinished(job, true));
  auto counted = s_.jobs->GetByJobID(job);
  ASSERT_TRUE(counted);
  EXPECT_EQ(counted->success_runs, 5);
  EXPECT_EQ(counted->status, JobStatus::kActive);
}

// Deleting jobs one at a time with DeleteJob would activate the next after each removal. Here the
// two deletions must be the only events, and the other adapter's job must keep its place.
TEST_F(JobServiceTest, DeleteAdapterJobsLeavesNoJobAndActivatesNone) {
  // Nothing to delete: nothing recorded.
  ASSERT_TRUE(s_.js->DeleteAdapterJobs(adapter_.adapter_id));
  EXPECT_THAT(Published(), IsEmpty());

  Create("first");
  Create("second");
  const std::string elsewhere = Create("elsewhere", 1, &other_);
  Published();
  ASSERT_TRUE(s_.js->DeleteAdapterJobs(adapter_.adapter_id));
  EXPECT_THAT(s_.console->Names(), ElementsAre("job_deleted", "job_deleted"));
  auto left = s_.jobs->GetAll();
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].job_id, elsewhere);
  EXPECT_EQ((*left)[0].status, JobStatus::kActive);
}

TEST_F(JobServiceTest, JobListFiltersByStatus) {
  Create("first");
  Create("second");
  Create("elsewhere", 1, &other_);
  auto all = s_.js->GetJobList(adapter_.adapter_id, "", 0, 0, "", "");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->total, 2);
  EXPECT_EQ(all->length, 2);
  // The first job was activated on creation, so only the second matches. The total counts the
  // matches, while the limit repeats the requested 5.
  auto pending =
      s_.js->GetJobList(adapter_.adapter_id, "pending", 5, 0, "", "name");
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->total, 1);
  EXPECT_EQ(pending->limit, 5);
  ASSERT_EQ(pending->items.size(), 1u);
  EXPECT_EQ(pending->items[0].job_name, "second");
}

// Runs each refusal from a table and compares code, message and info. The adapter is checked
// before the job: asking for an existing job under adapter x reports the adapter. A job of another
// adapter gets the same code and message as a missing one, and only the info differs.
TEST_F(JobServiceTest, ApiErrors) {
  const std::string mine = Create("mine");
  const std::string theirs = Create("theirs", 1, &other_);
  const std::string a = adapter_.adapter_id;
  Published();

  // The step parses as a resource but fails when CreateJob converts it, since the locale must be
  // en or ru. This reaches an error that malformed JSON would never get to.
  NewJob bad_step = MakeNewJob("bad");
  bad_step.steps = {*JobStepResource::Parse(
      R"({"command":"set_locale","params":{"locale":"de"}})")};

  struct Case {
    const char* name;
    std::function<std::optional<ServiceError>()> call;
    int code;
    std::string message;
    std::string info;
  };
  // The service calls return results of different types. This reduces them to an optional error,
  // empty on success, so that they fit one table.
  auto error_of = [](const auto& result) -> std::optional<ServiceError> {
    if (result) return std::nullopt;
    return result.error();
  };
  const std::vector<Case> cases = {
      {"get, no adapter", [&] { return error_of(s_.js->GetJob(mine, "x")); },
       404, "E_ADAPTER_NOT_FOUND", "Adapter with id x not exist"},
      {"get, no job", [&] { return error_of(s_.js->GetJob("j", a)); }, 404,
       "E_JOB_NOT_FOUND", "Job with id j not exist"},
      {"get, another adapter's job",
       [&] { return error_of(s_.js->GetJob(theirs, a)); }, 404,
       "E_JOB_NOT_FOUND", "Adapter with ID " + a + " do not have such job"},
      {"delete, no adapter",
       [&] { return error_of(s_.js->DeleteJob(mine, "x")); }, 404,
       "E_ADAPTER_NOT_FOUND", "Adapter with id x not exist"},
      {"delete, another adapter's job",
       [&] { return error_of(s_.js->DeleteJob(theirs, a)); }, 404,
       "E_JOB_NOT_FOUND", "Adapter with ID " + a + " do not have such job"},
      {"set, no job", [&] { return error_of(s_.js->SetJob("j", a)); }, 404,
       "E_JOB_NOT_FOUND", "Job with id j not exist"},
      {"set, another adapter's job",
       [&] { return error_of(s_.js->SetJob(theirs, a)); }, 404,
       "E_JOB_NOT_FOUND", "Adapter with ID " + a + " do not have such job"},
      {"list, no adapter",
       [&] { return error_of(s_.js->GetJobList("x", "", 0, 0, "", "")); }, 404,
       "E_ADAPTER_NOT_FOUND", "Adapter with id x not exist"},
      {"list, status finished",
       [&] { return error_of(s_.js->GetJobList(a, "finished", 0, 0, "", "")); },
       400, "E_NOT_VALID_JOB_STATUS", "Job status 'finished' not exist"},
      {"create, no adapter",
       [&] { return error_of(s_.js->CreateJob(MakeNewJob("n"), "x")); }, 404,
       "E_ADAPTER_NOT_FOUND", "Adapter with id x not exist"},
      {"create, step that does not convert",
       [&] { return error_of(s_.js->CreateJob(bad_step, a)); }, 400,
       "E_JOB_WRONG_FORMAT", "Not valid locale. Should be 'en' or 'ru'"},
      {"delete all, no adapter",
       [&] { return error_of(s_.js->DeleteAdapterJobs("x")); }, 404,
       "E_ADAPTER_NOT_FOUND", "Adapter with id x not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto error = c.call();
    // Stops here if the call succeeded, as the checks below read the error.
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->Code(), c.code);
    EXPECT_EQ(error->Message(), c.message);
    EXPECT_EQ(error->Info(), c.info);
  }
  // No failed request changed anything.
  EXPECT_THAT(Published(), IsEmpty());
  // The table tried to delete and set theirs through the wrong adapter, so its status shows that
  // the refusals came before any change.
  EXPECT_EQ(StatusOf(mine), JobStatus::kActive);
  EXPECT_EQ(StatusOf(theirs), JobStatus::kActive);
}

// An idle adapter is not an error: the call succeeds with an empty job ID. Callers must test the
// ID as well as the result, as the run threads below do.
TEST_F(JobServiceTest, ActiveJobOfAnAdapterWithoutJobsIsEmpty) {
  auto job = s_.js->GetActiveJob(adapter_.adapter_id);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->job_id, "");
}

// HTTP-like callers create, activate and delete jobs on one adapter while
// runs finish on it. No count may be lost, and the adapter keeps exactly one
// active job whenever it has any.
TEST_F(JobServiceTest, ConcurrencyOfRequestsAndRuns) {
  constexpr int kRounds = 60;
  std::atomic<int> counted{0};

  // Each thread touches only jobs it created, and the seed shifts its steps: seed 0 sets at rounds
  // 0, 3, 6 and deletes at 0, 4, 8, while seed 1 sets at 2, 5, 8 and deletes at 3, 7, 11. Results
  // of setting and deleting are ignored because a run may have finished the job first.
  auto requests = [&](int seed) {
    std::vector<std::string> mine;
    for (int i = 0; i < kRounds; ++i) {
      auto job = s_.js->CreateJob(MakeNewJob("job", 3), adapter_.adapter_id);
      if (job) mine.push_back(job->job_id);
      if (!mine.empty() && (i + seed) % 3 == 0) {
        (void)s_.js->SetJob(mine[static_cast<size_t>(i) % mine.size()],
                            adapter_.adapter_id);
      }
      if (!mine.empty() && (i + seed) % 4 == 0) {
        (void)s_.js->DeleteJob(mine.front(), adapter_.adapter_id);
        // Forgotten even when the deletion failed, since the job is then already gone.
        mine.erase(mine.begin());
      }
    }
  };
  // Two runs in three succeed. The shared counter rises only when the service accepted the run,
  // which makes it the reference for the sum below.
  auto runs = [&](int seed) {
    for (int i = 0; i < kRounds * 2; ++i) {
      auto job = s_.js->GetActiveJob(adapter_.adapter_id);
      if (!job || job->job_id.empty()) continue;
      // The job may be finished or deleted meanwhile: then nothing counts.
      if (s_.js->RunFinished(job->job_id, (i + seed) % 3 != 0)) ++counted;
    }
  };
  // A long job is active from the start, so the runs have something to
  // count however the threads are scheduled.
  ASSERT_TRUE(s_.js->CreateJob(MakeNewJob("long", 1000), adapter_.adapter_id));
  // The two run threads make at most 240 attempts together, so the long job's 1000 successes are
  // out of reach and it cannot finish.
  std::vector<std::thread> threads;
  threads.emplace_back(requests, 0);
  threads.emplace_back(requests, 1);
  threads.emplace_back(runs, 0);
  threads.emplace_back(runs, 1);
  // All threads must end before the sums are taken, or a run could fall between reading the jobs
  // and reading the events.
  for (auto& thread : threads) thread.join();

  ExpectOneActive(adapter_);
  // Every counted run is on a job still stored, or in the record of the job
  // when it was finished or deleted.
  int64_t total = 0;
  auto left = s_.jobs->GetAll();
  ASSERT_TRUE(left);
  for (const Job& job : *left) {
    EXPECT_EQ(job.total_runs, job.success_runs + job.error_runs);
    // Picks out the jobs of the request threads and skips the long one. A third success removes
    // such a job, so a stored one has two at most.
    if (job.repeat == 3) {
      EXPECT_LT(job.success_runs, 3);
    }
    total += job.total_runs;
  }
  // These two records are enough: no job here has an error limit, so none can end as job_error.
  for (EventName name : {EventName::kJobFinished, EventName::kJobDeleted}) {
    auto events =
        s_.events->GetByFilters(adapter_.adapter_id, name, 0, 0, "", "");
    ASSERT_TRUE(events);
    for (const Event& event : events->items) {
      const auto data = event.data.ToJson();
      EXPECT_EQ(data["total_runs"], data["success_runs"].get<int64_t>() +
                                        data["error_runs"].get<int64_t>());
      if (name == EventName::kJobFinished) {
        // Exactly 3, so two threads finishing runs at once must not push the count past the
        // repeat.
        EXPECT_EQ(data["success_runs"], 3);
      }
      total += data["total_runs"].get<int64_t>();
    }
  }
  // A smaller total means a run was lost, for example between a deletion's record and a concurrent
  // count; a larger one means a run was counted twice.
  EXPECT_EQ(total, counted.load());
  // Without this the equality would also hold at 0 and 0, with no run ever counted.
  EXPECT_GT(counted.load(), 0);
}

}  // namespace
}  // namespace ostrel::service
