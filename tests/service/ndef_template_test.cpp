/*
 * Runs templates through a check, which takes only the text and perhaps the known columns, and a
 * rendering, which also takes the tag's values and a row. Good texts must pass both and give an
 * exact result; bad ones must give an exact message. The same pair is then tried on whole NDEF
 * records, where errors gain a record number and a rendered record must still be valid.
 */
#include "service/models/ndef_template.h"

#include <gtest/gtest.h>

namespace ostrel::service {
namespace {

// The row is held by pointer, so the JSON object must outlive the values. Null stands for a job
// without rows, and a row placeholder then fails to render.
TemplateValues Values(const nlohmann::json* row = nullptr) {
  return TemplateValues{
      .uid = {0x04, 0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6},
      .counter = 42,
      .date = "2026-12-16",
      .row = row,
  };
}

TEST(NdefTemplateTest, FillsEveryPlaceholder) {
  // One column for each JSON kind that renders: text loses its quotes, numbers and booleans print
  // as in JSON, and null becomes empty text.
  const nlohmann::json row = {{"sku", "A-17"},
                              {"price", 9.5},
                              {"qty", 3},
                              {"gift", true},
                              {"note", nullptr}};
  struct Case {
    std::string text;
    std::string rendered;
  };
  // The width after counter is a minimum: 42 becomes 000042 with 06 but stays 42 with 1 or 02.
  const std::vector<Case> cases = {
      {"https://example.com/t/{uid}", "https://example.com/t/04A1B2C3D4E5F6"},
      {"{counter}|{counter:06}|{counter:1}|{counter:02}", "42|000042|42|42"},
      {"{date}", "2026-12-16"},
      {"{row.sku} x{row.qty} at {row.price} {row.gift}[{row.note}]",
       "A-17 x3 at 9.5 true[]"},
      {"{{literal}} and }} and } alone", "{literal} and } and } alone"},
      {"no placeholders", "no placeholders"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // Without a list of columns the check accepts any column name, so the row placeholders pass
    // here.
    EXPECT_TRUE(CheckTemplate(c.text)) << c.text;
    auto rendered = RenderTemplate(c.text, Values(&row));
    ASSERT_TRUE(rendered.has_value()) << rendered.error().message();
    EXPECT_EQ(*rendered, c.rendered);
  }
  // A column used twice is listed once, and uid is not a column.
  EXPECT_EQ(TemplateColumns("{row.a}{row.b}{uid}{row.a}"),
            (std::vector<std::string>{"a", "b"}));
}

TEST(NdefTemplateTest, BadTemplatesNameWhatIsWrong) {
  const std::vector<std::string> columns = {"sku"};
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"{name}",
       "Unknown placeholder {name}: uid, counter, counter:06, date or "
       "row.NAME"},
      {"{UID}",
       "Unknown placeholder {UID}: uid, counter, counter:06, date or "
       "row.NAME"},
      {"https://x/{uid", "Placeholder left open at character 11"},
      {"{a{uid}}", "Placeholder left open at character 1"},
      {"{counter:0}",
       "Placeholder {counter:0}: the counter's width is 1 to "
       "18 digits"},
      {"{counter:x6}",
       "Placeholder {counter:x6}: the counter's width is 1 "
       "to 18 digits"},
      {"{counter:19}",
       "Placeholder {counter:19}: the counter's width is 1 "
       "to 18 digits"},
      {"{row.}", "Placeholder {row.} names no column"},
      {"{row.price}",
       "Placeholder {row.price}: the rows have no column "
       "\"price\""},
  };
  for (const Case& c : cases) {
    auto checked = CheckTemplate(c.text, &columns);
    ASSERT_FALSE(checked.has_value()) << c.text;
    EXPECT_EQ(checked.error().message(), c.error);
  }

  // The inner list becomes a JSON array, a kind of value that cannot be rendered.
  const nlohmann::json row = {{"sku", "A-17"}, {"tags", {"a", "b"}}};
  EXPECT_EQ(RenderTemplate("{row.size}", Values(&row)).error().message(),
            "The row has no column \"size\"");
  EXPECT_EQ(RenderTemplate("{row.tags}", Values(&row)).error().message(),
            "Column \"tags\" holds no text");
  EXPECT_EQ(RenderTemplate("{row.sku}", Values()).error().message(),
            "Placeholder {row.sku}: the job has no rows");
}

ndef::NdefRecordResource Record(const std::string& json) {
  return ndef::NdefRecordResource::UnmarshalJson(json).value();
}

TEST(NdefTemplateTest, RecordsAreRenderedAndDecodedAgain) {
  const std::vector<ndef::NdefRecordResource> records = {
      Record(
          R"({"type":"url","data":{"url":"https://example.com/{counter:04}"}})"),
      Record(
          R"({"type":"text","data":{"text":"{row.name} {{ok}}","lang":"en"}})"),
  };
  const nlohmann::json row = {{"name", "Ann"}};
  EXPECT_TRUE(CheckRecordTemplates(records));
  EXPECT_EQ(RecordColumns(records), (std::vector<std::string>{"name"}));
  auto rendered = RenderRecords(records, Values(&row));
  ASSERT_TRUE(rendered.has_value()) << rendered.error().message();
  ASSERT_EQ(rendered->size(), 2u);
  EXPECT_EQ((*rendered)[0].String(), "https://example.com/0042");
  EXPECT_EQ((*rendered)[1].String(), "Ann {ok}");

  // The second record names a column that the rows lack.
  const std::vector<std::string> columns = {"sku"};
  // Record numbers count from 1. The first record uses just the counter, so a missing column
  // cannot fail it.
  EXPECT_EQ(CheckRecordTemplates(records, &columns).error().message(),
            "Record 2: Placeholder {row.name}: the rows have no column "
            "\"name\"");
  // A rendering that leaves a record invalid fails like a bad record.
  const nlohmann::json empty = {{"name", ""}};
  // The template is itself a non-empty URL, so the record parses; it turns invalid when the empty
  // name replaces the placeholder.
  const std::vector<ndef::NdefRecordResource> url_only = {
      Record(R"({"type":"url","data":{"url":"{row.name}"}})")};
  auto invalid = RenderRecords(url_only, Values(&empty));
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().message(),
            "Record 1: Url field of Url type record should be not empty");
}

}  // namespace
}  // namespace ostrel::service
