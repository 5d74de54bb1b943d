// Stores used from many tasks at once. Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "service/repositories/adapter_repository.h"
#include "service/repositories/event_repository.h"
#include "service/repositories/job_repository.h"
#include "service/repositories/job_run_repository.h"
#include "service/repositories/tag_repository.h"

namespace ostrel::service {
namespace {

constexpr int kThreads = 4;
constexpr int kRounds = 300;

TEST(RepositoriesConcurrencyTest, EventsAddQueryAndDelete) {
  auto repo = NewEventRepository();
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
        event.data = EventData::FromClientJson(nlohmann::json{{"i", i}});
        ASSERT_TRUE(repo->Add(event));
        Result<Page<Event>> page =
            repo->GetByFilters(adapter, EventName::kUnknown, 5, 1, "", "");
        ASSERT_TRUE(page);
        ASSERT_LE(page->items.size(), 5u);
        for (const Event& e : page->items) ASSERT_EQ(e.adapter_id, adapter);
        if (i % 50 == 49) {
          ASSERT_TRUE(repo->DeleteByID(event.event_id));
          ASSERT_FALSE(repo->GetByID(event.event_id));
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const size_t expected = kThreads * (kRounds - kRounds / 50);
  ASSERT_EQ(repo->GetAll()->size(), expected);
  // Newest first, whatever order the threads added in.
  std::vector<Event> all = *repo->GetAll();
  for (size_t i = 1; i < all.size(); ++i) {
    ASSERT_GE(all[i - 1].created_at, all[i].created_at);
  }
  Result<Page<Event>> page =
      repo->GetByFilters("a0", EventName::kUnknown, 0, 0, "desc", "");
  EXPECT_EQ(page->total, static_cast<int64_t>(expected / 2));
}

TEST(RepositoriesConcurrencyTest, JobCountersUpdateUnderOneLockPerStore) {
  auto jobs = NewJobRepository();
  auto runs = NewJobRunRepository();
  auto adapters = NewAdapterRepository();
  auto tags = NewTagRepository();
  Job job;
  job.job_id = "j";
  job.adapter_id = "a";
  job.status = JobStatus::kActive;
  job.created_at = Now();
  ASSERT_TRUE(jobs->Add(job));
  std::atomic<int> adapter_wins{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Only one of the threads may add the same reader.
      if (adapters->Add(Adapter{.adapter_id = std::to_string(t),
                                .name = "Reader",
                                .type = AdapterType::kNfc,
                                .driver = "d"})) {
        ++adapter_wins;
      }
      for (int i = 0; i < kRounds; ++i) {
        const std::string id = std::to_string(t) + "-" + std::to_string(i);
        JobRun run = jobs->GetByJobID("j")->ToJobRun();
        run.run_id = id;
        ASSERT_TRUE(runs->Add(run));
        run.status = JobRunStatus::kSuccess;
        ASSERT_TRUE(runs->Update(run));
        Tag tag;
        tag.tag_id = id;
        tag.uid = {static_cast<uint8_t>(t), static_cast<uint8_t>(i % 7)};
        if (tags->Add(tag)) {
          ASSERT_TRUE(tags->DeleteByID(id));
        }
        ASSERT_TRUE(jobs->GetByFilters("a", JobStatus::kActive, 1, 0, "desc",
                                       "created_at"));
        ASSERT_TRUE(runs->GetByFilters("a", "j", JobRunStatus::kUnknown, 20, 0,
                                       "", ""));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(adapter_wins.load(), 1);
  EXPECT_EQ(runs->GetAll()->size(), static_cast<size_t>(kThreads * kRounds));
  Result<Page<JobRun>> done =
      runs->GetByFilters("", "", JobRunStatus::kSuccess, 0, 0, "", "");
  EXPECT_EQ(done->total, kThreads * kRounds);
  EXPECT_TRUE(tags->GetAll()->empty());
}

}  // namespace
}  // namespace ostrel::service
