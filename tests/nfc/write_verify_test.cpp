#include "nfc/tags/write_verify.h"

#include <gtest/gtest.h>

#include "nfc/tags/ndef_discoverer.h"
#include "nfc/tags/product_discoverer.h"
#include "tests/support/nfc/fake_type2_target.h"

namespace ostrel::nfc {
namespace {

using testing::FakeNtagTarget;

// A message that encodes to exactly `size` bytes: one TNF 5 record.
ndef::Message MessageOfSize(size_t size) {
  size_t header = size - 3 < 256 ? 3 : 6;
  Bytes payload(size - header);
  for (size_t i = 0; i < payload.size(); ++i) {
    payload[i] = static_cast<uint8_t>(i + 1);
  }
  ndef::Message message;
  message.records.push_back(
      ndef::NewRecord(ndef::kTnfUnknown, "", "", std::move(payload)));
  return message;
}

std::shared_ptr<FakeNtagTarget> Ntag216() {
  auto card = std::make_shared<FakeNtagTarget>(
      231, Bytes{0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66},
      testing::StorageCardAtr(0x0003));
  card->version = {0x00, 0x04, 0x04, 0x02, 0x01, 0x00, 0x13, 0x03};
  card->SetPage(3, {0xE1, 0x10, 0x6D, 0x00});
  card->SetPage(4, {0x03, 0x00, 0xFE, 0x00});
  return card;
}

// The tag as discovery leaves it: product, NTAG object, NDEF.
std::shared_ptr<Tag> Discover(const std::shared_ptr<FakeNtagTarget>& card) {
  TagTechs techs;
  EXPECT_TRUE(ProductDiscoverer().TechDiscover(card, techs));
  EXPECT_TRUE(NdefDiscoverer().TechDiscover(card, techs));
  return std::make_shared<TagImpl>(card, techs);
}

TEST(WriteVerifyTest, ReadsTheWrittenPagesBackFromTheTagItself) {
  auto card = FakeNtagTarget::Ntag213();
  auto tag = Discover(card);
  auto ndef = GetNdef(*tag);
  ASSERT_TRUE(ndef->WriteNdefMessage(MessageOfSize(20)));
  card->log.clear();

  // The TLV from byte 16: 03 14, 20 bytes, FE: pages 4 to 9, one FAST_READ,
  // although the page cache holds every one of them.
  ASSERT_TRUE(VerifyNdefMessage(*tag));
  EXPECT_EQ(card->log, (std::vector<Bytes>{{0x3A, 0x04, 0x09}}));

  // A page the tag acknowledged but does not hold (torn, or a weak tag):
  // the first differing page is named.
  const Bytes page7 = card->Page(7);
  card->SetPage(7, {page7[0], 0xEE, page7[2], page7[3]});
  card->SetPage(8, {0xEE, 0xEE, 0xEE, 0xEE});
  auto status = VerifyNdefMessage(*tag);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(
      status.error().message(),
      fmt::format("Verify error. Page 7 reads {}, but {} was written",
                  HexSpacedUpper(Bytes{page7[0], 0xEE, page7[2], page7[3]}),
                  HexSpacedUpper(page7)));

  card->fail_after = static_cast<int>(card->log.size());
  EXPECT_EQ(VerifyNdefMessage(*tag).error().message(),
            "Verify read error. Card was removed");
}

TEST(WriteVerifyTest, ReadWhereTheTagHasNoFastRead) {
  // An NTAG203: READ of four pages at a time, the last one taking only the
  // pages asked for.
  auto card = std::make_shared<FakeNtagTarget>(
      42, Bytes{0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66},
      testing::StorageCardAtr(0x0003));
  card->SetPage(3, {0xE1, 0x10, 0x12, 0x00});
  card->SetPage(4, {0x01, 0x03, 0xA0, 0x10});
  card->SetPage(5, {0x44, 0x03, 0x00, 0xFE});
  auto tag = Discover(card);
  ASSERT_EQ(GetProduct(*tag)->Product(), ProductType::kNtag203);
  ASSERT_TRUE(GetNdef(*tag)->WriteNdefMessage(MessageOfSize(30)));
  card->log.clear();
  // TLV at byte 21: 03 1E, 30 bytes, FE end at byte 53, page 13.
  ASSERT_TRUE(VerifyNdefMessage(*tag));
  EXPECT_EQ(card->log,
            (std::vector<Bytes>{{0x30, 0x05}, {0x30, 0x09}, {0x30, 0x0D}}));
}

TEST(WriteVerifyTest, LongMessagesTakeFastReadsOfSixtyPages) {
  auto card = Ntag216();
  auto tag = Discover(card);
  const auto message = MessageOfSize(300);
  ASSERT_TRUE(GetNdef(*tag)->WriteNdefMessage(message));
  card->log.clear();
  // 03 FF 01 2C, 300 bytes, FE: bytes 16 to 320, pages 4 to 80.
  ASSERT_TRUE(VerifyNdefMessage(*tag));
  EXPECT_EQ(card->log, (std::vector<Bytes>{{0x3A, 4, 63}, {0x3A, 64, 80}}));
  EXPECT_EQ(ExpectedNdefTlv(
                NdefTagState{.memory_capacity = 872, .ndef_tlv_offset = 16},
                *ndef::EncodeMessage(message))
                .size(),
            305u);
}

TEST(WriteVerifyTest, FormatIsVerifiedToo) {
  auto card = FakeNtagTarget::Ntag213();
  auto tag = Discover(card);
  ASSERT_TRUE(GetNdef(*tag)->WriteNdefMessage(MessageOfSize(20)));
  ASSERT_TRUE(GetNdef(*tag)->Format());
  card->log.clear();
  ASSERT_TRUE(VerifyFormat(*tag));
  EXPECT_EQ(card->log, (std::vector<Bytes>{{0x3A, 0x04, 0x04}}));
  card->SetPage(4, {0x03, 0x14, 0x01, 0x02});
  EXPECT_EQ(VerifyFormat(*tag).error().message(),
            "Verify error. Page 4 reads 03 14 01 02, but 03 00 FE 02 was "
            "written");
}

TEST(WriteVerifyTest, FirstMismatchNamesThePageAndOverlaysTheWrittenBytes) {
  const Bytes expected = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5};  // bytes 18 to 22
  const Bytes pages = {0x10, 0x11, 0xA1, 0xA2,            // page 4
                       0xA3, 0xA4, 0xB5, 0x17};           // page 5
  auto mismatch = FirstMismatch(18, expected, pages);
  ASSERT_TRUE(mismatch.has_value());
  EXPECT_EQ(mismatch->page, 5);
  EXPECT_EQ(mismatch->read, (Bytes{0xA3, 0xA4, 0xB5, 0x17}));
  EXPECT_EQ(mismatch->written, (Bytes{0xA3, 0xA4, 0xA5, 0x17}));

  EXPECT_FALSE(FirstMismatch(18, Bytes{0xA1, 0xA2}, pages).has_value());
  // Fewer bytes read than written: the missing page differs.
  auto short_read = FirstMismatch(18, expected, ByteView(pages).first(4));
  ASSERT_TRUE(short_read.has_value());
  EXPECT_EQ(short_read->page, 5);
  EXPECT_TRUE(short_read->read.empty());
  EXPECT_EQ(short_read->written, (Bytes{0xA3, 0xA4, 0xA5, 0x00}));
}

TEST(WriteVerifyTest, TagsWithoutType2NdefCannotBeVerified) {
  auto card = FakeNtagTarget::Ntag213();
  TagImpl bare(card, {});
  EXPECT_EQ(VerifyNdefMessage(bare).error().message(),
            "Verify error. Tag has no Type 2 NDEF memory to read back");
  EXPECT_TRUE(HasFastRead(ProductType::kMifareUltralightEv1));
  EXPECT_FALSE(HasFastRead(ProductType::kMifareUltralightC));
  EXPECT_FALSE(HasFastRead(ProductType::kUnknownProduct));
}

}  // namespace
}  // namespace ostrel::nfc
