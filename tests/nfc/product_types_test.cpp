/*
 * Pins down the lookups that identification rests on: enum values to texts, an ATR to a product by
 * its card name, and a GET_VERSION answer to a product. They are plain functions of their input,
 * so no card or connection is involved. Input outside a table gives an empty text or the unknown
 * product, never an error.
 */
#include "nfc/tags/product_types.h"

#include <gtest/gtest.h>

#include "tests/support/nfc/fake_type2_target.h"

namespace ostrel::nfc {
namespace {

using testing::StorageCardAtr;

// These texts double as the names under which technologies are attached and looked up on a tag, so
// changing one breaks the lookup by name.
TEST(ProductTypesTest, TechNamesAreTheNamesTagsCarry) {
  EXPECT_EQ(String(TechType::kNoTech), "");
  EXPECT_EQ(String(TechType::kProductTech), "Product");
  EXPECT_EQ(String(TechType::kNdefTech), "Ndef");
  EXPECT_EQ(String(TechType::kUltralightTech), "Ultralight");
  EXPECT_EQ(String(TechType::kUltralightCTech), "UltralightC");
  EXPECT_EQ(String(TechType::kUltralightEv1Tech), "UltralightEv1");
  EXPECT_EQ(String(TechType::kNtag203Tech), kNtag203TechName);
  EXPECT_EQ(String(TechType::kNtag21xTech), kNtag21xTechName);
  // A value past the table gives the same empty text as kNoTech, so the text alone cannot tell the
  // two apart.
  EXPECT_EQ(String(static_cast<TechType>(8)), "");
}

TEST(ProductTypesTest, ProductTexts) {
  // Sixteen texts cover the values 0 to 15, which makes 16, checked at the end, the first value
  // without one.
  EXPECT_EQ(ProductTypeStrings().size(), 16u);
  EXPECT_EQ(String(ProductType::kUnknownProduct), "Unknown");
  EXPECT_EQ(String(ProductType::kMifareUltralightC), "Mifare Ultralight C");
  // The two variants of each EV1 size share their text.
  EXPECT_EQ(String(ProductType::kMifareUltralightEv1_48A),
            "Mifare Ultralight EV1 48 Byte");
  EXPECT_EQ(String(ProductType::kMifareUltralightEv1_48B),
            "Mifare Ultralight EV1 48 Byte");
  EXPECT_EQ(String(ProductType::kMifareUltralightEv1_128B),
            "Mifare Ultralight EV1 128 Byte");
  EXPECT_EQ(String(ProductType::kNtag213F), "NTAG213F");
  EXPECT_EQ(String(ProductType::kNtag216F), "NTAG216F");
  EXPECT_EQ(String(static_cast<ProductType>(16)), "");
}

TEST(ProductTypesTest, VendorTableHasSixtyNineNamesByPosition) {
  const auto& vendors = VendorTypeStrings();
  // Position is meaning here: the index is the vendor code from the first UID byte, so 0x44 finds
  // entry 68. A name inserted or dropped in the middle would shift all later vendors, which the
  // samples at 9, 43, 58, 66 and 68 would reveal.
  ASSERT_EQ(vendors.size(), 69u);
  EXPECT_EQ(String(VendorType::kUnknownVendor), "Unknown");
  EXPECT_EQ(String(VendorType::kNxpSemiconductors), "NXP Semiconductors");
  EXPECT_EQ(String(static_cast<VendorType>(9)),
            "Matsushita Electronics Corporation, Semiconductor Company");
  EXPECT_EQ(String(static_cast<VendorType>(43)), "Dallas semiconductor/Maxim");
  EXPECT_EQ(String(static_cast<VendorType>(58)), "Advanced Film Device Inc.");
  EXPECT_EQ(String(static_cast<VendorType>(66)), "3Alogics Inc");
  EXPECT_EQ(String(static_cast<VendorType>(68)), "Gentag Inc");
  // The text is empty here, while discovery reports "Unknown" for a UID starting with 0x45 (69).
  // Codes out of range are thus turned into kUnknownVendor before String sees them.
  EXPECT_EQ(String(static_cast<VendorType>(69)), "");
}

TEST(ParseAtrTest, CardNameOfATwentyByteAtr) {
  struct Case {
    Bytes atr;
    ProductType want;
  };
  Bytes ultralight = StorageCardAtr(0x0003);
  // 0x0103 ends in the same byte as the Ultralight's 0x0003, so both bytes of the card name have
  // to be compared. 0x003D gives only the general EV1 type; the size and variant come from the
  // GET_VERSION answer.
  const Case cases[] = {
      {StorageCardAtr(0x0000), ProductType::kUnknownProduct},
      {ultralight, ProductType::kMifareUltralight},
      {StorageCardAtr(0x003A), ProductType::kMifareUltralightC},
      {StorageCardAtr(0x003D), ProductType::kMifareUltralightEv1},
      // A card name that is not in the table.
      {StorageCardAtr(0x0026), ProductType::kUnknownProduct},
      {StorageCardAtr(0x0103), ProductType::kUnknownProduct},
      // Only 20-byte ATRs are looked at, whatever bytes 13-14 hold.
      {Bytes(ultralight.begin(), ultralight.end() - 1),
       ProductType::kUnknownProduct},
      {[&] {
         // Makes a 21-byte ATR whose card name bytes still read 0x0003, so that only the length
         // can reject it. The row before does the same with 19 bytes.
         Bytes longer = ultralight;
         longer.push_back(0x00);
         return longer;
       }(),
       ProductType::kUnknownProduct},
      {Bytes{0x3B, 0x00}, ProductType::kUnknownProduct},
      {Bytes{}, ProductType::kUnknownProduct},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseATR(c.atr), c.want) << HexSpaced(c.atr);
  }
}

TEST(GetProductByVersionTest, EveryVersionAnswer) {
  struct Case {
    Bytes answer;
    ProductType want;
  };
  // Some products differ in a single byte, so no byte may be skipped in the comparison. Counting
  // from 0, byte 3 alone separates NTAG213 (0x02) from NTAG213F (0x04), and byte 6 alone separates
  // NTAG213 (0x0F) from NTAG215 (0x11).
  const Case cases[] = {
      {{0x00, 0x04, 0x04, 0x01, 0x01, 0x00, 0x0B, 0x03}, ProductType::kNtag210},
      {{0x00, 0x04, 0x04, 0x01, 0x01, 0x00, 0x0E, 0x03}, ProductType::kNtag212},
      {{0x00, 0x04, 0x04, 0x02, 0x01, 0x00, 0x0F, 0x03}, ProductType::kNtag213},
      {{0x00, 0x04, 0x04, 0x04, 0x01, 0x00, 0x0F, 0x03},
       ProductType::kNtag213F},
      {{0x00, 0x04, 0x04, 0x02, 0x01, 0x00, 0x11, 0x03}, ProductType::kNtag215},
      {{0x00, 0x04, 0x04, 0x02, 0x01, 0x00, 0x13, 0x03}, ProductType::kNtag216},
      {{0x00, 0x04, 0x04, 0x04, 0x01, 0x00, 0x13, 0x03},
       ProductType::kNtag216F},
      {{0x00, 0x04, 0x03, 0x01, 0x01, 0x00, 0x0B, 0x03},
       ProductType::kMifareUltralightEv1_48A},
      {{0x00, 0x04, 0x03, 0x02, 0x01, 0x00, 0x0B, 0x03},
       ProductType::kMifareUltralightEv1_48B},
      {{0x00, 0x04, 0x03, 0x01, 0x01, 0x00, 0x0E, 0x03},
       ProductType::kMifareUltralightEv1_128A},
      {{0x00, 0x04, 0x03, 0x02, 0x01, 0x00, 0x0E, 0x03},
       ProductType::kMifareUltralightEv1_128B},
      // The whole answer must match: an extra byte, a missing byte, another
      // vendor.
      {{0x00, 0x04, 0x04, 0x02, 0x01, 0x00, 0x0F, 0x03, 0x00},
       ProductType::kUnknownProduct},
      {{0x00, 0x04, 0x04, 0x02, 0x01, 0x00, 0x0F},
       ProductType::kUnknownProduct},
      {{0x00, 0x05, 0x04, 0x02, 0x01, 0x00, 0x0F, 0x03},
       ProductType::kUnknownProduct},
      {{}, ProductType::kUnknownProduct},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetProductByVersion(c.answer), c.want) << HexSpaced(c.answer);
  }
}

}  // namespace
}  // namespace ostrel::nfc
