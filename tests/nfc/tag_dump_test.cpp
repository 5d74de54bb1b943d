/*
 * Checks the helpers that render a tag's memory pages as hex, as characters and as a labelled
 * line.
 */
#include "nfc/tags/tag_dump.h"

#include <gtest/gtest.h>

namespace ostrel::nfc {
namespace {

TEST(TagDumpTest, HexDump) {
  // Without data the dump shows four placeholders, the width of one page.
  EXPECT_EQ(HexDump(Bytes{}, " "), "?? ?? ?? ??");
  EXPECT_EQ(HexDump(Bytes{0x04, 0x00, 0xAB, 0xff}, " "), "04 00 AB FF");
  EXPECT_EQ(HexDump(Bytes{0x0a, 0xb0}, ":"), "0A:B0");
  EXPECT_EQ(HexDump(Bytes{0x07}, " "), "07");
}

TEST(TagDumpTest, ChrDumpShowsPrintableBytesOnly) {
  EXPECT_EQ(ChrDump(Bytes{'a', 'b', 'c', 0x00}, ""), "abc.");
  // Printable means 32 to 126, so both neighbours, 31 and 127, become dots.
  EXPECT_EQ(ChrDump(Bytes{31, 32, 126, 127, 0xFF}, ""), ". ~..");
  EXPECT_EQ(ChrDump(Bytes{'x', 'y'}, "-"), "x-y");
  EXPECT_EQ(ChrDump(Bytes{}, ""), "");
}

TEST(TagDumpTest, PageDumpTexts) {
  // The page number is printed in hex, 41 as 29. A description takes the place of the character
  // column.
  EXPECT_EQ(
      MakePageDump(41, Bytes{0x04, 0x00, 0x00, 0xFF},
                   "MIRROR, RFU, MIRROR_PAGE, AUTH0"),
      (PageDump{"[29]", "04 00 00 FF", "(MIRROR, RFU, MIRROR_PAGE, AUTH0)"}));
  EXPECT_EQ(MakePageDump(5, Bytes{'a', 'b', 'c', 0x00}, ""),
            (PageDump{"[05]", "61 62 63 00", "|abc.|"}));
  EXPECT_EQ(MakePageDump(230, Bytes{}, ""),
            (PageDump{"[E6]", "?? ?? ?? ??", "||"}));
}

}  // namespace
}  // namespace ostrel::nfc
