/*
 * Checks how bytes are written as hex and read back, and how errors are built from a format text
 * and a cause.
 */
#include "base/bytes.h"

#include <gtest/gtest.h>

#include <utility>

namespace ostrel {
namespace {

TEST(BytesTest, HexForms) {
  const Bytes bytes = {0x04, 0xa1, 0xff};
  EXPECT_EQ(HexSpaced(bytes), "04 a1 ff");
  EXPECT_EQ(HexSpacedUpper(bytes), "04 A1 FF");
  EXPECT_EQ(Hex(bytes), "04a1ff");
  EXPECT_EQ(HexSpaced(Bytes{}), "");
}

TEST(BytesTest, ParseHex) {
  for (const char* text : {"04a1ff", "04 A1 ff", "04:a1:FF", "04-a1-ff"}) {
    auto parsed = ParseHex(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, (Bytes{0x04, 0xa1, 0xff})) << text;
  }
  // An odd digit count fails, and so does a separator inside a byte, as in "0 4".
  for (const char* text : {"4", "04 a", "0 4", "zz", "04a1f"}) {
    EXPECT_FALSE(ParseHex(text)) << text;
  }
  // Empty text is valid and gives no bytes, not an error.
  EXPECT_TRUE(ParseHex("")->empty());
}

TEST(ErrorTest, WrapPrefixesTheCause) {
  Error cause("Card was removed");
  EXPECT_EQ(cause.Wrap("Target transmit error. {}").message(),
            "Target transmit error. Card was removed");
  Result<int> failed = Fail("Wrong transmit mode {}", 0);
  EXPECT_EQ(failed.error().message(), "Wrong transmit mode 0");
}

}  // namespace
}  // namespace ostrel
