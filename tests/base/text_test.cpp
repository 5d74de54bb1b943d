#include "base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace ostrel {
namespace {

TEST(TextTest, TrimRemovesSpacesAndTabsAtBothEnds) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"gzip", "gzip"},
      {" \t q=0.5 \t", "q=0.5"},
      {"a b\tc", "a b\tc"},
      {" \t ", ""},
      {"", ""},
      // Line ends and other white space are not blanks of a header value.
      {"\r\nx\n", "\r\nx\n"},
      {"\v x \f", "\v x \f"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Trim(c.in), c.out) << c.in;
  }
}

TEST(TextTest, AsciiLowerChangesOnlyAsciiLetters) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"HTTPS://Example.COM", "https://example.com"},
      {"az09-_@[`{", "az09-_@[`{"},
      {"", ""},
      // UTF-8 and single bytes above 0x7f stay, "É" and Latin-1 "\xc9" too.
      {"\xc3\x89T\xc3\xa9", "\xc3\x89t\xc3\xa9"},
      {"\xc9\xff", "\xc9\xff"},
      {std::string("A\0B", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AsciiLower(c.in), c.out) << c.in;
  }
}

TEST(TextTest, HexDigit) {
  const std::pair<char, int> cases[] = {
      {'0', 0},  {'9', 9},  {'a', 10}, {'f', 15},  {'A', 10},
      {'F', 15}, {'g', -1}, {'G', -1}, {'/', -1},  {':', -1},
      {'@', -1}, {'`', -1}, {' ', -1}, {'\0', -1}, {'\xb0', -1}};
  for (const auto& [c, value] : cases) {
    EXPECT_EQ(HexDigit(c), value) << static_cast<int>(c);
  }
}

}  // namespace
}  // namespace ostrel
