/*
 * Checks the helpers that turn request text into values and values into response text. The first
 * two tests take paging parameters through LimitAndOffsetParser and error texts through ErrorBody,
 * the third compares both escaping modes of JSONMarshal, and the last feeds ParseBody input that
 * must be accepted or refused. The tests share no state and can run in any order.
 */
#include "service/controllers/responses.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace ostrel::service {
namespace {

TEST(LimitAndOffsetParserTest, Table) {
  struct Case {
    const char* limit;
    const char* offset;
    int64_t want_limit;
    int64_t want_offset;
  };
  // The two fields fall back separately: a limit outside 1 to 50, or one that is not wholly a
  // number, becomes 20, while an unreadable offset becomes 0. So "51" with "-5" gives 20 and -5,
  // since a negative offset is kept.
  const Case cases[] = {
      {"", "", 20, 0},
      {"0", "abc", 20, 0},
      {"51", "-5", 20, -5},
      {"-1", "7", 20, 7},
      {"abc", "0", 20, 0},
      {"1", "", 1, 0},
      {"50", "100", 50, 100},
      {"+7", "+3", 7, 3},
      {" 5", "5 ", 20, 0},
      {"5x", "1e3", 20, 0},
      {"99999999999999999999", "99999999999999999999", 20, 0},
  };
  for (const Case& test : cases) {
    const LimitAndOffset paging = LimitAndOffsetParser(test.limit, test.offset);
    EXPECT_EQ(paging.limit, test.want_limit) << test.limit;
    EXPECT_EQ(paging.offset, test.want_offset) << test.offset;
  }
}

TEST(ErrorBodyTest, AlwaysValidJsonInTheFixedLayout) {
  EXPECT_EQ(ErrorBody("E_JOB_NOT_FOUND", "Job with id 1 not exist", "xx"),
            "{\"error_message\": \"E_JOB_NOT_FOUND\", "
            "\"error_info\": \"Job with id 1 not exist\"}");
  for (const std::string& info :
       {std::string("a \"quoted\" \\ back\\slash"), std::string("tab\tnl\n"),
        std::string("ctl \x01\x1f"), std::string("bad utf-8 \xff\xfe"),
        std::string("<script>&</script>")}) {
    const std::string body = ErrorBody("E_\"X", info, "en");
    ASSERT_TRUE(nlohmann::json::accept(body)) << body;
    const auto parsed = nlohmann::json::parse(body);
    EXPECT_EQ(parsed["error_message"], "E_\"X");
    // Bytes that are not UTF-8 cannot come back unchanged from valid JSON, so for that input only
    // validity and the error name are checked.
    if (info.find('\xff') == std::string::npos) {
      EXPECT_EQ(parsed["error_info"], info);
    }
  }
  // "<" and "&" stay as they are.
  EXPECT_NE(ErrorBody("E", "<&>", "en").find("<&>"), std::string::npos);
}

TEST(JSONMarshalTest, SafeEncodingLeavesHtmlCharactersAlone) {
  const OrderedJson value = {{"text", "<b>&</b>"}, {"n", 1}};
  EXPECT_EQ(JSONMarshal(value, true), "{\"text\":\"<b>&</b>\",\"n\":1}");
  EXPECT_EQ(JSONMarshal(value, false),
            "{\"text\":\"\\u003cb\\u003e\\u0026\\u003c/b\\u003e\",\"n\":1}");
}

TEST(ParseBodyTest, RefusesDeepNestingBeforeReading) {
  const auto nested = [](int depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // The limit itself is accepted; one level more is refused.
  EXPECT_TRUE(ParseBody(nested(kMaxJsonDepth)));
  auto deep = ParseBody(nested(kMaxJsonDepth + 1));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message(), "JSON nested deeper than 64 levels");
  // Very deep input is refused without being walked.
  EXPECT_FALSE(ParseBody(std::string(1 << 20, '{')));
  // Brackets inside strings do not count.
  EXPECT_TRUE(ParseBody("{\"a\": \"" + std::string(200, '[') + "\\\"\"}"));
  auto empty = ParseBody("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message().find("[json.exception"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::service
