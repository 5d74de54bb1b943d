/*
 * Covers the JSON helpers in three parts: parsing with an optional nesting cap, dumping text that
 * may hold invalid UTF-8, and reading typed fields from an object. The field tests share one
 * style, whose templates supply the wording of the errors, so they compare whole messages.
 */
#include "base/json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/json_fields.h"

namespace ostrel {
namespace {

using ::testing::HasSubstr;

// Repeats `open` and `close` `depth` times around a 1. An `open` of "{\"k\":[" adds two levels
// each time, an object and an array, so 32 rounds make 64 levels and 33 make 66.
std::string Nested(size_t depth, std::string_view open = "[",
                   std::string_view close = "]") {
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += open;
  text += "1";
  for (size_t i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(ParseJsonTest, ParsesOrFailsWithTheParsersText) {
  Result<nlohmann::json> value = ParseJson(R"({"b":1,"a":[true,null]})");
  ASSERT_TRUE(value) << value.error().message();
  EXPECT_EQ((*value)["a"][0], true);
  Result<nlohmann::ordered_json> ordered =
      ParseJson<nlohmann::ordered_json>(R"({"b":1,"a":2})");
  ASSERT_TRUE(ordered);
  // An ordered_json keeps the order of the text, while nlohmann::json would sort "a" to the front.
  EXPECT_EQ(ordered->begin().key(), "b");
  for (const char* text : {"", "{", "[1,]", "{\"a\" 1}", "nul", "1 2"}) {
    Result<nlohmann::json> bad = ParseJson(text);
    ASSERT_FALSE(bad) << text;
    EXPECT_THAT(bad.error().message(), HasSubstr("parse error")) << text;
  }
}

TEST(ParseJsonTest, RefusesNestingBeyondTheCap) {
  EXPECT_TRUE(ParseJson(Nested(64), 64));
  EXPECT_TRUE(ParseJson(Nested(32, "{\"k\":[", "]}"), 64));
  Result<nlohmann::json> deep = ParseJson(Nested(65), 64);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message(),
            "JSON value is nested deeper than 64 levels");
  EXPECT_FALSE(ParseJson(Nested(33, "{\"k\":[", "]}"), 64));
  // Brackets inside strings, escaped quotes included, do not nest.
  std::string in_string =
      "[\"" + std::string(100, '[') + "\\\"" + std::string(100, '{') + "\"]";
  // Only the outer array nests here. If the escaped quote were taken for the end of the string,
  // the 100 braces after it would count and break the cap of 2.
  EXPECT_TRUE(ParseJson(in_string, 2)) << in_string;
  // Here the backslash itself is escaped, so the quote after it does end the string, and [1] is
  // the second level, just within the cap.
  EXPECT_TRUE(ParseJson(R"(["\\", [1]])", 2));
  // Hostile input is refused in one pass, whatever its depth.
  EXPECT_FALSE(ParseJson(std::string(1 << 20, '['), 64));
  EXPECT_FALSE(ParseJson<nlohmann::ordered_json>(Nested(100000), 64));
  // Without a cap the parser takes any depth without recursing.
  EXPECT_TRUE(ParseJson(Nested(10000)));
}

TEST(ParseJsonTest, NestsDeeperThanWalksBuiltValues) {
  // A plain value has depth 0; each pass of the loop wraps it in one more array, which gives 64.
  nlohmann::json value = 1;
  EXPECT_FALSE(NestsDeeperThan(value, 0));
  for (int i = 0; i < 64; ++i) value = nlohmann::json::array({value});
  EXPECT_FALSE(NestsDeeperThan(value, 64));
  EXPECT_TRUE(NestsDeeperThan(value, 63));
  // The deepest branch counts, not the first one.
  nlohmann::ordered_json object = {{"flat", 1}, {"deep", {{"a", {1, {2}}}}}};
  // The levels are the outer object, the object under "deep", the array under "a" and the array
  // around 2: four in all.
  EXPECT_FALSE(NestsDeeperThan(object, 4));
  EXPECT_TRUE(NestsDeeperThan(object, 3));
}

TEST(DumpJsonTest, ReplacesInvalidUtf8AndNeverThrows) {
  nlohmann::json value = {{"name", "Reader\xff\xfe"}};
  // Each invalid byte gets a replacement character (EF BF BD) of its own, so two bad bytes give
  // two.
  EXPECT_EQ(DumpJson(value), "{\"name\":\"Reader\xEF\xBF\xBD\xEF\xBF\xBD\"}");
  nlohmann::ordered_json ordered = {{"z", "<a & b>"}, {"a", "\xc3"}};
  EXPECT_EQ(DumpJson(ordered), "{\"z\":\"<a & b>\",\"a\":\"\xEF\xBF\xBD\"}");
  EXPECT_EQ(DumpJson(nlohmann::json::array({1}), 2), "[\n  1\n]");
}

const JsonFieldStyle kStyle = {
    .type_name = JsonTypeName,
    .wrong_type = "{key}: want {want}, got {got}",
    .not_integer = "{key}: {number} is not {want}",
    .out_of_range = "{key}: {number} is too large",
    .required = "{key} is required",
    .string_name = "string",
    .int_name = "int",
    .bool_name = "bool",
    .array_name = "array",
};

TEST(JsonFieldReaderTest, ReadsTypedFieldsWithTheStylesWording) {
  // "u" is the largest int64_t and "big" is one more. "f" and "e" have whole values but are
  // written as floating point numbers, which Int refuses.
  nlohmann::json object = nlohmann::json::parse(R"({
    "s": "x", "i": -5, "u": 9223372036854775807, "b": true, "a": [1],
    "n": null, "f": 5.0, "e": 5e3, "big": 9223372036854775808,
    "o": {}})");
  JsonFieldReader fields(object, kStyle);
  std::string text = "kept";
  int64_t number = 7;
  bool flag = false;
  EXPECT_TRUE(fields.String("s", text));
  EXPECT_EQ(text, "x");
  EXPECT_TRUE(fields.Int("i", number));
  EXPECT_EQ(number, -5);
  EXPECT_TRUE(fields.Int("u", number));
  EXPECT_EQ(number, INT64_MAX);
  EXPECT_TRUE(fields.Bool("b", flag));
  EXPECT_TRUE(flag);
  EXPECT_EQ((*fields.Array("a"))->size(), 1u);
  // Missing and null keys leave the output alone.
  text = "kept";
  number = 7;
  EXPECT_TRUE(fields.String("missing", text));
  EXPECT_TRUE(fields.String("n", text));
  EXPECT_TRUE(fields.Int("n", number));
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(number, 7);
  // Array answers in two layers: an error for a wrong type, and a null pointer in a successful
  // result for a null key. Callers must check both before they use the array.
  EXPECT_EQ(*fields.Array("n"), nullptr);
  EXPECT_EQ(fields.Find("missing"), nullptr);

  struct Case {
    Status status;
    const char* error;
  };
  const Case cases[] = {
      {fields.String("i", text), "i: want string, got number"},
      {fields.Int("s", number), "s: want int, got string"},
      {fields.Int("b", number), "b: want int, got bool"},
      {fields.Int("f", number), "f: 5.0 is not int"},
      {fields.Int("e", number), "e: 5000.0 is not int"},
      {fields.Int("big", number), "big: 9223372036854775808 is too large"},
      {fields.Bool("s", flag), "s: want bool, got string"},
      {fields.Array("o").has_value() ? Ok() : Fail(fields.Array("o").error()),
       "o: want array, got object"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.status) << c.error;
    EXPECT_EQ(c.status.error().message(), c.error);
  }
  EXPECT_EQ(fields.Required("name").message(), "name is required");
}

TEST(JsonFieldReaderTest, ANonObjectHasNoFields) {
  // A value that is no object reads like an object without the key: the call succeeds and the
  // output stays.
  for (const char* text : {"null", "[1]", "\"s\"", "3"}) {
    nlohmann::ordered_json value = nlohmann::ordered_json::parse(text);
    JsonFieldReader fields(value, kStyle);
    std::string out = "kept";
    EXPECT_TRUE(fields.String("s", out)) << text;
    EXPECT_EQ(out, "kept");
  }
  nlohmann::ordered_json value = {{"flag", "yes"}};
  bool flag = false;
  Status status = JsonFieldReader(value, kStyle).Bool("flag", flag);
  EXPECT_EQ(status.error().message(), "flag: want bool, got string");
}

}  // namespace
}  // namespace ostrel
