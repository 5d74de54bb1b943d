// The five query services: their answers and their error tables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "service/models/uuid.h"
#include "service/services/adapter_service.h"
#include "service/services/event_service.h"
#include "service/services/job_run_service.h"
#include "service/services/snippet_service.h"
#include "service/services/tag_service.h"
#include "tests/service/services/fakes.h"

namespace ostrel::service {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Services;

// The call is held as a function so that it runs inside ExpectErrors, under the trace that names
// its row. An empty optional from it means that the service call succeeded.
struct ErrorCase {
  const char* name;
  std::function<std::optional<ServiceError>()> call;
  int code;
  std::string message;
  std::string info;
};

// Reduces any result to its error alone, so that calls returning an adapter, a page or a list fit
// one table. Success becomes nullopt, which ExpectErrors reports as a failure of that row.
template <typename R>
std::optional<ServiceError> ErrorOf(const R& result) {
  if (result) return std::nullopt;
  return result.error();
}

// A row that yields no error ends the whole loop, because ASSERT_TRUE returns from this helper;
// the test that called it still goes on. A wrong code, message or info is only recorded, and the
// next row runs.
void ExpectErrors(const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto error = c.call();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->Code(), c.code);
    EXPECT_EQ(error->Message(), c.message);
    EXPECT_EQ(error->Info(), c.info);
  }
}

class QueryServicesTest : public ::testing::Test {
 protected:
  // Each of the two adapters gets one tag and one run. That lets the tests ask for an id that is
  // stored but belongs to the other reader, which is a different answer from an id that is not
  // stored at all.
  void SetUp() override {
    a_ = Add("Reader A");
    b_ = Add("Reader B");
    tag_a_.tag_id = NewUuid();
    tag_a_.type = TagType::kNfc;
    tag_a_.adapter_id = a_.adapter_id;
    tag_a_.adapter_name = a_.name;
    tag_a_.uid = {0x04, 0xA1, 0xB2, 0xC3};
    // The copy keeps the type equal, so filtering by type cannot tell the two tags apart and only
    // the adapter id can. The tag id has to be replaced after the copy, or both tags would share
    // one.
    tag_b_ = tag_a_;
    tag_b_.tag_id = NewUuid();
    tag_b_.adapter_id = b_.adapter_id;
    tag_b_.uid = {0x04, 0x01};
    ASSERT_TRUE(s_.tags->Add(tag_a_));
    ASSERT_TRUE(s_.tags->Add(tag_b_));
    run_a_.run_id = NewUuid();
    run_a_.job_id = "j1";
    run_a_.status = JobRunStatus::kSuccess;
    run_a_.adapter_id = a_.adapter_id;
    run_a_.created_at = Now();
    run_b_ = run_a_;
    run_b_.run_id = NewUuid();
    run_b_.adapter_id = b_.adapter_id;
    ASSERT_TRUE(s_.runs->Add(run_a_));
    ASSERT_TRUE(s_.runs->Add(run_b_));
  }

  // Uses EXPECT_TRUE because the ASSERT macros return without a value and so do not compile in a
  // function that returns an Adapter.
  Adapter Add(const std::string& name) {
    Adapter adapter{.adapter_id = NewUuid(),
                    .name = name,
                    .type = AdapterType::kNfc,
                    .driver = "AcsPcscDriver"};
    EXPECT_TRUE(s_.adapters->Add(adapter));
    return adapter;
  }

  // Must stay the first member: members are initialized in order of declaration, and each service
  // below is built from the repositories in it. Tests also write to those repositories directly,
  // and the services see the result.
  Services s_;
  std::shared_ptr<AdapterService> adapters_ = NewAdapterService(s_.adapters);
  std::shared_ptr<TagService> tags_ = NewTagService(s_.tags, s_.adapters);
  std::shared_ptr<JobRunService> runs_ = NewJobRunService(s_.runs, s_.adapters);
  std::shared_ptr<EventService> events_ =
      NewEventService(s_.events, s_.adapters, s_.ws);
  std::shared_ptr<SnippetService> snippets_ = NewSnippetService(s_.snippets);
  Adapter a_, b_;
  Tag tag_a_, tag_b_;
  JobRun run_a_, run_b_;
};

// In the rows for a missing adapter the tag or run id is a stored one, so the 404 can only come
// from the adapter. The type 'NFC' is refused here while 'nfc' is accepted in the next test: type
// names are matched by case.
TEST_F(QueryServicesTest, Errors) {
  const std::string a = a_.adapter_id;
  const std::string gone = "Adapter with id x not exist";
  ExpectErrors({
      {"adapter", [&] { return ErrorOf(adapters_->GetAdapter("x")); }, 404,
       "E_ADAPTER_NOT_FOUND", gone},
      {"adapter type",
       [&] { return ErrorOf(adapters_->GetAdapterList("NFC")); }, 400,
       "E_NOT_VALID_ADAPTER_TYPE", "Type 'NFC' not exist"},
      {"tag, no adapter",
       [&] { return ErrorOf(tags_->GetTag(tag_a_.tag_id, "x")); }, 404,
       "E_ADAPTER_NOT_FOUND", gone},
      {"tag, not stored", [&] { return ErrorOf(tags_->GetTag("t", a)); }, 404,
       "E_TAG_NOT_FOUND", "Tag with id t not exist"},
      {"tag of another reader",
       [&] { return ErrorOf(tags_->GetTag(tag_b_.tag_id, a)); }, 404,
       "E_TAG_NOT_FOUND", "Adapter with ID " + a + " do not have such job tag"},
      {"tag list, no adapter",
       [&] { return ErrorOf(tags_->GetTagList("x", "")); }, 404,
       "E_ADAPTER_NOT_FOUND", gone},
      {"tag list, type", [&] { return ErrorOf(tags_->GetTagList(a, "rfid")); },
       400, "E_NOT_VALID_TAG_TYPE", "Tag type 'rfid' not exist"},
      {"run, no adapter",
       [&] { return ErrorOf(runs_->GetJobRun(run_a_.run_id, "x")); }, 404,
       "E_ADAPTER_NOT_FOUND", gone},
      {"run, not stored", [&] { return ErrorOf(runs_->GetJobRun("r", a)); },
       404, "E_JOB_RUN_NOT_FOUND", "JobRun with id r not exist"},
      {"run of another reader",
       [&] { return ErrorOf(runs_->GetJobRun(run_b_.run_id, a)); }, 404,
       "E_JOB_RUN_NOT_FOUND",
       "Adapter with ID " + a + " do not have such job run"},
      {"run list, no adapter",
       [&] { return ErrorOf(runs_->GetJobRunList("x", "", "", 0, 0, "", "")); },
       404, "E_ADAPTER_NOT_FOUND", gone},
      {"run list, status",
       [&] {
         // The adapter is a real one, so the lookup passes and the status is what gets refused.
         return ErrorOf(runs_->GetJobRunList(a, "done", "", 0, 0, "", ""));
       },
       400, "E_NOT_VALID_JOB_RUN_STATUS", "Job run status 'done' not exist"},
      {"event", [&] { return ErrorOf(events_->GetEvent("e")); }, 404,
       "E_EVENT_NOT_FOUND", "Event with id e not exist"},
      {"event list, unknown",
       [&] {
         return ErrorOf(events_->GetEventList("", "unknown", 0, 0, "", ""));
       },
       400, "E_NOT_VALID_EVENT_NAME", "Event name 'unknown' not exist"},
      {"new event, no adapter",
       [&] {
         // Here the name is valid and the adapter is not; the row after it turns this round, so
         // each check is seen on its own.
         return ErrorOf(events_->CreateEvent(
             NewEvent{.name = "tag_discovery", .adapter_id = "x", .data = {}}));
       },
       404, "E_ADAPTER_NOT_FOUND", gone},
      {"new event, name",
       [&] {
         return ErrorOf(events_->CreateEvent(
             NewEvent{.name = "tag_found", .adapter_id = a, .data = {}}));
       },
       400, "E_NOT_VALID_EVENT_NAME", "Event name 'tag_found' not exist"},
      {"snippet category",
       [&] { return ErrorOf(snippets_->GetSnippetList("tags", "", "en")); },
       400, "E_NOT_VALID_SNIPPET_CATEGORY", "Category 'tags' not exist"},
  });
  // Neither SetUp nor the rows above create an event successfully, so both must be empty: a
  // refused CreateEvent stores nothing and publishes nothing.
  EXPECT_THAT(*s_.events->GetAll(), IsEmpty());
  EXPECT_THAT(s_.console->Written(), IsEmpty());
}

TEST_F(QueryServicesTest, AdaptersAndTags) {
  auto all = adapters_->GetAdapterList("");
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].name, "Reader A");
  EXPECT_EQ((*all)[0].kind, "AdapterShort");
  EXPECT_EQ(adapters_->GetAdapterList("nfc")->size(), 2u);
  // A known type that no adapter has gives an empty list, not the 400 that an unknown type name
  // gives.
  EXPECT_THAT(*adapters_->GetAdapterList("barcode"), IsEmpty());
  EXPECT_EQ(adapters_->GetAdapter(b_.adapter_id)->driver, "AcsPcscDriver");

  // Both stored tags are NFC, so a size of one shows that the list is limited to the adapter.
  auto tags = tags_->GetTagList(a_.adapter_id, "nfc");
  ASSERT_TRUE(tags);
  ASSERT_EQ(tags->size(), 1u);
  // The uid is given as base64: the bytes 04 A1 B2 make "BKGy", and the single byte C3 left over
  // makes "ww" with two padding signs.
  EXPECT_EQ((*tags)[0].uid, "BKGyww==");
  EXPECT_THAT(*tags_->GetTagList(a_.adapter_id, "barcode"), IsEmpty());
  auto tag = tags_->GetTag(tag_a_.tag_id, a_.adapter_id);
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->href, "/adapters/" + a_.adapter_id + "/tags/" + tag_a_.tag_id);
}

TEST_F(QueryServicesTest, RunsAndEventsArePaged) {
  for (int i = 0; i < 3; ++i) {
    // Adapter and creation time stay those of run_a_, so the filters below rest on job id and
    // status. With equal times the order is undefined here, and only the counts are checked.
    JobRun run = run_a_;
    run.run_id = NewUuid();
    run.job_id = "j2";
    run.status = JobRunStatus::kError;
    ASSERT_TRUE(s_.runs->Add(run));
  }
  auto page =
      runs_->GetJobRunList(a_.adapter_id, "error", "j2", 2, 1, "desc", "");
  ASSERT_TRUE(page);
  // The total counts the matches before paging: three runs match, offset 1 skips one, and limit 2
  // leaves a length of 2.
  EXPECT_EQ(page->total, 3);
  EXPECT_EQ(page->length, 2);
  EXPECT_EQ(page->limit, 2);
  EXPECT_EQ(page->offset, 1);
  // Without filters the adapter has run_a_ and the three added above; run_b_ belongs to the other
  // reader. The limit of 0 does not reduce the total.
  EXPECT_EQ(runs_->GetJobRunList(a_.adapter_id, "", "", 0, 0, "", "")->total,
            4);
  auto run = runs_->GetJobRun(run_a_.run_id, a_.adapter_id);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status, "success");

  // A client's event is stored with its adapter's name and published.
  auto created = events_->CreateEvent(
      NewEvent{.name = "run_error",
               .adapter_id = a_.adapter_id,
               .data = EventData::FromClientJson({{"results", "not a run"}})});
  ASSERT_TRUE(created);
  EXPECT_EQ(created->adapter_name, "Reader A");
  EXPECT_THAT(s_.console->Names(), ElementsAre("run_error"));
  EXPECT_EQ(s_.console->Events()[0]["data"]["results"], "not a run");
  auto listed = events_->GetEventList(a_.adapter_id, "run_error", 0, 0, "", "");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->total, 1);
  EXPECT_EQ(events_->GetEvent(created->event_id)->name, "run_error");
  // The adapter of the filter is not looked up.
  auto none = events_->GetEventList("nobody", "", 0, 0, "", "");
  // Unlike the tag and run lists, which answer 404 for an unknown adapter, this one succeeds with
  // an empty page.
  ASSERT_TRUE(none);
  EXPECT_EQ(none->total, 0);
  // An empty page must still write "Items" as an array, not as null.
  EXPECT_EQ(none->ToJson()["Items"], OrderedJson::array());
}

TEST_F(QueryServicesTest, SnippetsInTheRequestedLanguage) {
  auto ru = snippets_->GetSnippetList("adapter", "", "ru");
  auto upper = snippets_->GetSnippetList("adapter", "", "RU");
  ASSERT_TRUE(ru && upper);
  // The checks below read element 0, so an empty list has to stop the test here.
  ASSERT_FALSE(ru->empty());
  ASSERT_EQ(ru->size(), upper->size());
  auto all = s_.snippets->GetByFilters(SnippetCategory::kAdapter, "");
  EXPECT_EQ((*ru)[0].description, (*all)[0].description_ru);
  // The language is matched by case: "RU" is not "ru" and gets the English description.
  EXPECT_EQ((*upper)[0].description, (*all)[0].description_en);
  // The number of all stored snippets; adding or removing one changes it.
  EXPECT_EQ(snippets_->GetSnippetList("", "", "en")->size(), 15u);
  const std::string usage = (*all)[0].usage_id;
  auto of_usage = snippets_->GetSnippetList("", usage, "en");
  ASSERT_TRUE(of_usage);
  // Without this an empty list would pass the loop below unchecked.
  EXPECT_FALSE(of_usage->empty());
  for (const auto& snippet : *of_usage) {
    EXPECT_EQ(snippet.usage_id, usage);
  }
}

}  // namespace
}  // namespace ostrel::service
