// The run export: CSV fields and rows, times of the query, and the export
// read over a store in batches.
#include "service/services/run_export.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "service/models/commands.h"
#include "service/models/time_text.h"
#include "service/repositories/adapter_repository.h"
#include "service/services/job_run_service.h"

namespace ostrel::service {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

std::string Field(std::string_view text) {
  std::string out;
  AppendCsvField(out, text);
  return out;
}

// Two rules meet here: an apostrophe goes before a leading formula sign, and quotes go round a
// field holding a comma, quote, CR or LF. The last case needs both, and shows the apostrophe
// inside the quotes. In "a=b+c-d@e" the signs are not at the start, so the field stays as it is.
TEST(CsvFieldTest, QuotesAsRfc4180AndKeepsFormulasText) {
  struct Case {
    std::string_view field;
    std::string_view written;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"Привет, мир", "\"Привет, мир\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
      {"a=b+c-d@e", "a=b+c-d@e"},
      // A spreadsheet would run these.
      {"=1+2", "'=1+2"},
      {"+7", "'+7"},
      {"-2", "'-2"},
      {"@SUM(A1:A2)", "'@SUM(A1:A2)"},
      {"\tx", "'\tx"},
      {"=HYPERLINK(\"http://x\",\"y\")",
       "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Field(c.field), c.written) << c.field;
  }
  // The empty middle field leaves two commas side by side, and the record closes with CRLF, the
  // last one included.
  std::string record;
  const std::vector<std::string> fields = {"a", "", "b,c"};
  AppendCsvRecord(record, fields);
  EXPECT_EQ(record, "a,,\"b,c\"\r\n");
}

// Params and output default to null, which is how a step without NDEF data, or a write without
// parameters, is made below.
StepResult Step(Command command, CommandStatus status, std::string message,
                CommandParamsPtr params = nullptr,
                CommandOutputPtr output = nullptr) {
  return StepResult{.command = command,
                    .params = std::move(params),
                    .output = std::move(output),
                    .status = status,
                    .message = std::move(message)};
}

ndef::NdefRecord UrlRecord(std::string url) {
  ndef::NdefRecordPayloadUrl payload;
  payload.url = std::move(url);
  return ndef::NdefRecord::Of(payload);
}

ndef::NdefRecord TextRecord(std::string text) {
  ndef::NdefRecordPayloadText payload;
  payload.text = std::move(text);
  payload.lang = "English";
  return ndef::NdefRecord::Of(payload);
}

// The optional is dereferenced unchecked, so this text must stay one that ParseTimeText accepts.
const TimePoint kT0 = *ParseTimeText("2026-12-16T10:20:30.456Z");

// The job name holds a comma on purpose of the checks below: it stays bare in RunCsvFields and is
// quoted once a record is written. The uid bytes come out in the CSV as "04 A1 B2 C3".
JobRun MakeRun(std::string id, std::vector<StepResult> results,
               TimePoint at = kT0) {
  JobRun run;
  run.run_id = std::move(id);
  run.job_id = "j1";
  run.job_name = "Write, then lock";
  run.status = JobRunStatus::kSuccess;
  run.adapter_id = "a1";
  run.adapter_name = "ACS ACR122U PICC Interface 00 00";
  run.tag.uid = {0x04, 0xA1, 0xB2, 0xC3};
  run.tag.product = "NTAG213";
  run.results = std::move(results);
  run.created_at = at;
  return run;
}

// The expected fields are plain values, before any quoting or apostrophe; those are added by
// AppendCsvRecord.
TEST(RunCsvTest, RowsOfRuns) {
  // The transparent comparator std::less<> lets find take the string_view key without building a
  // string.
  const std::map<std::string, std::string, std::less<>> texts = {
      {"S_COMMAND_WRITE_NDEF_SUCCESS", "Запись NDEF: успешно"},
      {"S_COMMAND_LOCK_PERMANENT_ERROR", "Ошибка блокировки"}};
  // A key without a text comes back unchanged, which is why S_X, S_Y and S_Z appear as they are in
  // the expected steps.
  const TranslateFunc translate = [&](std::string_view key) {
    auto it = texts.find(key);
    return it == texts.end() ? std::string(key) : it->second;
  };
  // A record that still holds a placeholder. The export must show "Tag {uid}" as written, since it
  // has only the job's parameters to go by and not a filled-in value.
  ndef::NdefRecordResource text_template;
  text_template.type = "text";
  auto template_payload =
      std::make_unique<ndef::NdefRecordPayloadTextResource>();
  template_payload->text = "Tag {uid}";
  template_payload->lang = "English";
  text_template.data = std::move(template_payload);

  struct Case {
    const char* name;
    JobRun run;
    std::vector<std::string> fields;
  };
  // Steps are joined by " | ", each as command, status in brackets, and message; an empty message
  // leaves the space after its colon. The last field shows one record only: the URL in the first
  // case, without the text "b" that follows it. Steps that carry no NDEF are passed over, and if
  // no step has a record the field is empty.
  const std::vector<Case> cases = {
      {"a URL written, then a failed lock",
       MakeRun("r1",
               {Step(Command::kWriteNdef, CommandStatus::kSuccess,
                     "S_COMMAND_WRITE_NDEF_SUCCESS",
                     std::make_shared<WriteNdefParams>(std::vector{
                         UrlRecord("https://example.com/a"), TextRecord("b")})),
                Step(Command::kLockPermanent, CommandStatus::kError,
                     "S_COMMAND_LOCK_PERMANENT_ERROR")}),
       {"2026-12-16T10:20:30.456Z", "ACS ACR122U PICC Interface 00 00",
        "Write, then lock", "04 A1 B2 C3", "NTAG213", "success",
        "write_ndef (success): Запись NDEF: успешно | "
        "lock_permanent (error): Ошибка блокировки",
        "https://example.com/a"}},
      {"a text read, after a step without NDEF",
       MakeRun(
           "r2",
           {Step(Command::kGetTags, CommandStatus::kSuccess, "S_X"),
            Step(Command::kReadNdef, CommandStatus::kSuccess, "S_Y", nullptr,
                 std::make_shared<ReadNdefOutput>(ndef::Ndef{
                     .read_only = false, .message = {TextRecord("=1+1")}}))}),
       {"2026-12-16T10:20:30.456Z", "ACS ACR122U PICC Interface 00 00",
        "Write, then lock", "04 A1 B2 C3", "NTAG213", "success",
        "get_tags (success): S_X | read_ndef (success): S_Y", "=1+1"}},
      {"a template, as the job gave it",
       MakeRun("r3", {Step(Command::kWriteNdef, CommandStatus::kError, "S_Z",
                           std::make_shared<WriteNdefParams>(
                               std::vector{text_template}, false))}),
       {"2026-12-16T10:20:30.456Z", "ACS ACR122U PICC Interface 00 00",
        "Write, then lock", "04 A1 B2 C3", "NTAG213", "success",
        "write_ndef (error): S_Z", "Tag {uid}"}},
      {"a read of an empty tag, and a write without parameters",
       MakeRun("r4",
               {Step(Command::kReadNdef, CommandStatus::kSuccess, "", nullptr,
                     std::make_shared<ReadNdefOutput>(ndef::Ndef{})),
                Step(Command::kWriteNdef, CommandStatus::kSuccess, "")}),
       {"2026-12-16T10:20:30.456Z", "ACS ACR122U PICC Interface 00 00",
        "Write, then lock", "04 A1 B2 C3", "NTAG213", "success",
        "read_ndef (success):  | write_ndef (success): ", ""}},
      {"no steps",
       MakeRun("r5", {}),
       {"2026-12-16T10:20:30.456Z", "ACS ACR122U PICC Interface 00 00",
        "Write, then lock", "04 A1 B2 C3", "NTAG213", "success", "", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunCsvFields(c.run, translate), c.fields) << c.name;
  }
  // The header and the rows are built by separate functions, so a column added to just one of them
  // would shift the values under the wrong names.
  EXPECT_EQ(RunCsvColumns().size(), cases[0].fields.size());
  // The text read from the tag is kept from running as a formula.
  std::string row;
  // Uses the second case because its last field is "=1+1", a value that comes from the tag.
  AppendCsvRecord(row, cases[1].fields);
  EXPECT_TRUE(row.ends_with(",'=1+1\r\n")) << row;
}

TEST(TimeTextTest, ReadsRfc3339Times) {
  using std::chrono::sys_days;
  // Midnight UTC of the day; the expected times are offsets from it.
  const TimePoint day = sys_days(std::chrono::year(2026) / 12 / 16);
  struct Case {
    const char* text;
    std::optional<TimePoint> time;
  };
  // An offset is subtracted to get UTC: 13:20:30+03:00 is 10:20:30, and 00:20:30-01:30 is
  // 01:50:30. Up to nine fraction digits are read and those past the microsecond are cut, so
  // .123456789 gives 123456us; a tenth digit is refused. Second 60 is taken as 59. A time without
  // a zone, a day the month lacks, hour 24 and a trailing space give no value.
  const Case cases[] = {
      {"2026-12-16T10:20:30.456Z", day + 10h + 20min + 30s + 456ms},
      {"2026-12-16T10:20:30Z", day + 10h + 20min + 30s},
      {"2026-12-16t10:20:30z", day + 10h + 20min + 30s},
      {"2026-12-16 10:20:30.5Z", day + 10h + 20min + 30s + 500ms},
      {"2026-12-16T10:20:30.123456789Z", day + 10h + 20min + 30s + 123456us},
      {"2026-12-16T13:20:30+03:00", day + 10h + 20min + 30s},
      {"2026-12-16T00:20:30-01:30", day + 1h + 50min + 30s},
      {"2026-12-31T23:59:60Z", day + 15 * 24h + 23h + 59min + 59s},
      {"", std::nullopt},
      {"2026-12-16", std::nullopt},
      {"2026-12-16T10:20:30", std::nullopt},
      {"2026-12-16T10:20:30.Z", std::nullopt},
      {"2026-12-16T10:20:30.1234567890Z", std::nullopt},
      {"2026-02-30T10:20:30Z", std::nullopt},
      {"2026-12-16T24:00:00Z", std::nullopt},
      {"2026-12-16T10:20:30+3:00", std::nullopt},
      {"2026-12-16T10:20:30Z ", std::nullopt},
      {"yesterday at noon, UTC", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseTimeText(c.text), c.time) << c.text;
  }
  // Reading and writing are inverse for a time with three fraction digits, the form the export
  // prints.
  EXPECT_EQ(CreatedAtToString(*ParseTimeText("2026-12-16T10:20:30.456Z")),
            "2026-12-16T10:20:30.456Z");
}

class RunExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The five runs are one millisecond apart, r0 at .456 up to r4 at .460, and the URL of each
    // ends in its number. Time ranges and order can then be read off the rows.
    for (int i = 0; i < 5; ++i) {
      JobRun run =
          MakeRun("r" + std::to_string(i),
                  {Step(Command::kWriteNdef, CommandStatus::kSuccess,
                        "S_COMMAND_WRITE_NDEF_SUCCESS",
                        std::make_shared<WriteNdefParams>(std::vector{
                            UrlRecord("https://e.x/" + std::to_string(i))}))},
                  kT0 + std::chrono::milliseconds(i));
      // Only r3 belongs to "a2", so a filter on "a1" has to skip a run in the middle, not at an
      // end.
      if (i == 3) run.adapter_id = "a2";
      ASSERT_TRUE(repo_->Add(run));
    }
  }

  // The whole text of an export, and the number of its parts.
  std::pair<std::string, int> ReadAll(RunExport& runs) {
    // The same string goes into every call, as Next appends its part. The call that answers false
    // is counted too, so parts is one more than the number of answers of true. An error also ends
    // the loop, after EXPECT_TRUE has recorded it.
    std::string text;
    int parts = 0;
    for (;;) {
      ++parts;
      Result<bool> more = runs.Next(text);
      EXPECT_TRUE(more);
      if (!more || !*more) break;
    }
    return {text, parts};
  }

  std::string Export(const std::string& format, const std::string& adapter,
                     const std::string& from, const std::string& to) {
    auto runs =
        service_->ExportJobRuns(format, adapter, "", from, to, translate_);
    EXPECT_TRUE(runs);
    // Dereferencing a failed result is avoided here; the caller gets an empty text, and the
    // failure is already recorded.
    if (!runs) return {};
    return ReadAll(**runs).first;
  }

  // Declared before the service, which is built from it. The service's adapter repository is given
  // no adapters by these tests, so an export filtered by adapter works without that adapter being
  // stored.
  std::shared_ptr<JobRunRepository> repo_ = NewJobRunRepository();
  std::shared_ptr<JobRunService> service_ =
      NewJobRunService(repo_, NewAdapterRepository());
  TranslateFunc translate_ = [](std::string_view key) {
    return key == "S_COMMAND_WRITE_NDEF_SUCCESS" ? std::string("written")
                                                 : std::string(key);
  };
};

// Every record must end in CRLF and no field may contain one, since the split ignores quotes and
// steps two characters past each match. An empty text gives no lines.
std::vector<std::string> Lines(const std::string& csv) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < csv.size()) {
    const size_t end = csv.find("\r\n", at);
    lines.push_back(csv.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

TEST_F(RunExportTest, CsvAndJsonBatchByBatch) {
  // With a batch size of 2 the five runs come as 2, 2 and 1, so a partly filled batch is covered
  // as well.
  auto csv = NewRunExport(repo_, {}, RunExportFormat::kCsv, translate_, 2);
  auto [text, parts] = ReadAll(*csv);
  // Three batches of runs, then the call that finds no more.
  EXPECT_EQ(parts, 4);
  const std::vector<std::string> lines = Lines(text);
  // The header and five runs. A header repeated for each batch would raise this number.
  ASSERT_EQ(lines.size(), 6u);
  // The text starts with the UTF-8 byte order mark, ahead of the first column name. In the
  // literal, the escape \xBF ends there because "t" is not a hexadecimal digit.
  EXPECT_EQ(lines[0],
            "\xEF\xBB\xBFtime,reader,job,tag_uid,product,status,steps,ndef");
  EXPECT_EQ(lines[1],
            "2026-12-16T10:20:30.456Z,ACS ACR122U PICC Interface 00 00,"
            "\"Write, then lock\",04 A1 B2 C3,NTAG213,success,"
            "write_ndef (success): written,https://e.x/0");
  EXPECT_TRUE(lines[5].ends_with("https://e.x/4"));
  // Calling Next again after the end is allowed: it answers false once more and appends nothing.
  std::string after;
  EXPECT_FALSE(*csv->Next(after));
  EXPECT_EQ(after, "");

  // The JSON objects are those of the run list, messages translated.
  auto json = NewRunExport(repo_, {.adapter_id = "a1"}, RunExportFormat::kJson,
                           translate_, 3);
  // The filter leaves r0, r1, r2 and r4, which a batch size of 3 splits into 3 and 1. Parsing the
  // joined parts therefore also checks the comma and brackets across a batch boundary.
  const nlohmann::json array = nlohmann::json::parse(ReadAll(*json).first);
  ASSERT_EQ(array.size(), 4u);
  JobRunResource first = repo_->GetByJobRunID("r0")->ToResource();
  first.Translate(translate_);
  // The expected object is dumped and parsed again so that both sides are the same JSON type and
  // the order of keys does not matter.
  EXPECT_EQ(array[0], nlohmann::json::parse(DumpJson(first.ToJson())));
  // Index 3 is r4, as r3 belongs to the other adapter.
  EXPECT_EQ(array[3]["run_id"], "r4");

  auto none = NewRunExport(repo_, {.adapter_id = "a9"}, RunExportFormat::kJson,
                           translate_);
  // With no matching run the text must still be a complete JSON array, not an empty string.
  EXPECT_EQ(ReadAll(*none).first, "[]");
}

// From .457 to .459 are r1, r2 and r3, which with the header make 4 lines. The empty format there
// gives CSV.
TEST_F(RunExportTest, TheServiceChecksFormatAndTimes) {
  // Times compare to the millisecond "created_at" shows; both ends count.
  EXPECT_EQ(Lines(Export("", "", "2026-12-16T10:20:30.457Z",
                         "2026-12-16T10:20:30.459Z"))
                .size(),
            4u);
  // The header and r3, the one run of that adapter. Empty times leave the range open at both ends.
  EXPECT_EQ(Lines(Export("csv", "a2", "", "")).size(), 2u);
  // 11:20:30.458+01:00 is 10:20:30.458Z, so r2, r3 and r4 remain. JSON has no header to count.
  EXPECT_EQ(nlohmann::json::parse(
                Export("json", "", "2026-12-16T11:20:30.458+01:00", ""))
                .size(),
            3u);

  struct Case {
    const char* format;
    const char* from;
    const char* to;
    const char* message;
    const char* info;
  };
  // Format names are matched by case, so "CSV" is refused like an unknown one. The info quotes the
  // time as the caller wrote it, and in the last case both times are valid but in the wrong order.
  const Case cases[] = {
      {"xml", "", "", "E_BINDING_FAILED", "Format 'xml' not exist"},
      {"CSV", "", "", "E_BINDING_FAILED", "Format 'CSV' not exist"},
      {"csv", "today", "", "E_BINDING_FAILED",
       "Time 'today' is not an RFC 3339 date and time"},
      {"json", "", "2026-12-16", "E_BINDING_FAILED",
       "Time '2026-12-16' is not an RFC 3339 date and time"},
      {"csv", "2026-12-16T10:00:01Z", "2026-12-16T10:00:00Z",
       "E_BINDING_FAILED",
       "Time '2026-12-16T10:00:01Z' is after '2026-12-16T10:00:00Z'"},
  };
  for (const Case& c : cases) {
    auto runs =
        service_->ExportJobRuns(c.format, "", "", c.from, c.to, translate_);
    // Stops here if an export was returned, because error() below may only be read from a failed
    // result.
    ASSERT_FALSE(runs) << c.format << " " << c.from << " " << c.to;
    EXPECT_EQ(runs.error().Code(), 400);
    EXPECT_EQ(runs.error().Message(), c.message);
    EXPECT_EQ(runs.error().Info(), c.info);
  }
}

}  // namespace
}  // namespace ostrel::service
