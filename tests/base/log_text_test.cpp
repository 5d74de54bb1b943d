#include "base/log_text.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrel {
namespace {

TEST(EscapeForLogTest, ControlsAreWrittenOutAndTextStays) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"https://example.com/a b", "https://example.com/a b"},
      {"", ""},
      // A forged line: the line end and the terminal's escape sequence.
      {"x\r\n[NFC-log] Adapter 0: \x1b[2Jevil",
       "x\\r\\n[NFC-log] Adapter 0: \\x1b[2Jevil"},
      {"a\tb", "a\\tb"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x07\x08\x0b\x0c\x1f", "\\x07\\x08\\x0b\\x0c\\x1f"},
      {"del\x7f", "del\\x7f"},
      // C1 controls in UTF-8 (NEL, CSI) and as single bytes.
      {"\xc2\x85\xc2\x9b", "\\u0085\\u009b"},
      {"\x85\x9b", "\\x85\\x9b"},
      // Printable text outside ASCII stays.
      {"Привет \xc2\xa0\xe2\x82\xac \xf0\x9f\x98\x80",
       "Привет \xc2\xa0\xe2\x82\xac \xf0\x9f\x98\x80"},
      // Broken UTF-8: a lone continuation byte, a cut sequence, an overlong
      // form, a surrogate, a value beyond U+10FFFF.
      {"\x80", "\\x80"},
      {"\xe2\x82", "\\xe2\\x82"},
      {"\xc0\x8a", "\\xc0\\x8a"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      // Backslashes are text like any other.
      {"C:\\tags", "C:\\tags"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeForLog(c.in), c.out) << c.in;
  }
}

TEST(EscapeForLogTest, OneOwnLineEndStays) {
  EXPECT_EQ(EscapeLineForLog("Card was removed\n"), "Card was removed\n");
  EXPECT_EQ(EscapeLineForLog("a\nb\n"), "a\\nb\n");
  EXPECT_EQ(EscapeLineForLog("a\n\n"), "a\\n\n");
  EXPECT_EQ(EscapeLineForLog("no end\r"), "no end\\r");
}

}  // namespace
}  // namespace ostrel
