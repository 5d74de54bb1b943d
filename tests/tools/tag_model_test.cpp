/*
 * Feeds raw command frames to a TagModel and checks both the kind of answer (data, ACK, NAK or
 * silence) and the memory left behind. A tag answers only while active: a NAK, an unknown command
 * or a halt idles it, which is why so many tests call Activate between two frames. Activation also
 * ends a password authentication, whereas memory, lock bits and the count of failed passwords
 * carry over. Page looks at the stored bytes directly, so a test can tell what is kept from what a
 * READ reveals.
 */
#include "nfc/emulator/tag_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ostrel::emulator {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

const Bytes kUid = {0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

// Returns the tag already activated. The error text is evaluated only if the expectation fails, so
// a successful result is never asked for its error.
TagModel MakeTag(TagProduct product) {
  auto tag = TagModel::Factory(product, kUid);
  EXPECT_TRUE(tag) << tag.error().message();
  tag->Activate();
  return std::move(*tag);
}

// Copies the four bytes of a page out of the memory without going through READ, so the password
// shows up here although the tag hides it. The page number is not range-checked.
Bytes Page(const TagModel& tag, int page) {
  return Bytes(tag.memory().begin() + page * 4,
               tag.memory().begin() + page * 4 + 4);
}

TagAnswer Send(TagModel& tag, Bytes frame) { return tag.Transceive(frame); }

bool Acked(const TagAnswer& answer) {
  return answer.kind == TagAnswer::Kind::kAck;
}
bool Naked(const TagAnswer& answer) {
  return answer.kind == TagAnswer::Kind::kNak;
}

struct LayoutCase {
  TagProduct product;
  int pages;
  // Size byte of the capability container, in units of 8 bytes: 0x12 stands for 144 bytes of data
  // area.
  uint8_t cc_size;
  // First of four consecutive pages: two of configuration, then the password, then the PACK.
  int cfg0_page;      // -1: none
  int dyn_lock_page;  // -1: none
  Bytes version;      // empty: silent
};

class FactoryLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(FactoryLayoutTest, MatchesTheDatasheet) {
  const LayoutCase& c = GetParam();
  TagModel tag = MakeTag(c.product);
  // Fatal on purpose of order: Page indexes the memory unchecked, so the size must hold before any
  // page is looked at.
  ASSERT_EQ(tag.memory().size(), static_cast<size_t>(c.pages) * 4);
  // UID with BCC0 (cascade tag 88 included) and BCC1, internal byte 48,
  // static lock bytes 00 00.
  EXPECT_THAT(Page(tag, 0),
              ElementsAre(0x04, 0x11, 0x22, 0x88 ^ 0x04 ^ 0x11 ^ 0x22));
  EXPECT_THAT(Page(tag, 1), ElementsAre(0x33, 0x44, 0x55, 0x66));
  EXPECT_THAT(Page(tag, 2),
              ElementsAre(0x33 ^ 0x44 ^ 0x55 ^ 0x66, 0x48, 0x00, 0x00));
  EXPECT_THAT(Page(tag, 3), ElementsAre(0xE1, 0x10, c.cc_size, 0x00));
  // Uid has to leave out BCC0, which sits at byte 3 of page 0 between the third and fourth UID
  // bytes.
  EXPECT_EQ(tag.Uid(), kUid);
  if (c.cfg0_page >= 0) {
    // FF lies past the last page of every product listed here (the largest ends at 230), so a
    // factory tag protects nothing by password.
    EXPECT_EQ(Page(tag, c.cfg0_page)[3], 0xFF) << "AUTH0";
    EXPECT_EQ(Page(tag, c.cfg0_page + 1)[0], 0x00) << "ACCESS";
    EXPECT_THAT(Page(tag, c.cfg0_page + 2),
                ElementsAre(0xFF, 0xFF, 0xFF, 0xFF));
    EXPECT_THAT(Page(tag, c.cfg0_page + 3),
                ElementsAre(0x00, 0x00, 0x00, 0x00));
  }
  if (c.dyn_lock_page >= 0) {
    EXPECT_EQ(Page(tag, c.dyn_lock_page)[0], 0x00);
    EXPECT_EQ(Page(tag, c.dyn_lock_page)[1], 0x00);
  }
  TagAnswer version = Send(tag, {0x60});
  if (c.version.empty()) {
    EXPECT_EQ(version.kind, TagAnswer::Kind::kSilent);
  } else {
    EXPECT_EQ(version.data, c.version);
  }
}

// Where there are configuration pages they are the last four, for example 45 - 4 = 0x29 on the
// NTAG213. On those products a dynamic lock page, if present, comes directly before them.
INSTANTIATE_TEST_SUITE_P(
    Products, FactoryLayoutTest,
    ::testing::Values(
        LayoutCase{TagProduct::kNtag203, 42, 0x12, -1, 0x28, {}},
        LayoutCase{TagProduct::kNtag210,
                   20,
                   0x06,
                   16,
                   -1,
                   {0x00, 0x04, 0x04, 0x01, 0x01, 0x00, 0x0B, 0x03}},
        LayoutCase{TagProduct::kNtag212,
                   41,
                   0x10,
                   37,
                   36,
                   {0x00, 0x04, 0x04, 0x01, 0x01, 0x00, 0x0E, 0x03}},
        LayoutCase{TagProduct::kNtag213,
                   45,
                   0x12,
                   0x29,
                   0x28,
                   {0x00, 0x04, 0x04, 0x02, 0x01, 0x00, 0x0F, 0x03}},
        LayoutCase{TagProduct::kNtag215,
                   135,
                   0x3E,
                   131,
                   130,
                   {0x00, 0x04, 0x04, 0x02, 0x01, 0x00, 0x11, 0x03}},
        LayoutCase{TagProduct::kNtag216,
                   231,
                   0x6D,
                   227,
                   226,
                   {0x00, 0x04, 0x04, 0x02, 0x01, 0x00, 0x13, 0x03}},
        LayoutCase{TagProduct::kUltralight, 16, 0x06, -1, -1, {}},
        LayoutCase{TagProduct::kUltralightC, 48, 0x12, -1, 0x28, {}},
        LayoutCase{TagProduct::kUltralightEv1,
                   20,
                   0x06,
                   16,
                   -1,
                   {0x00, 0x04, 0x03, 0x01, 0x01, 0x00, 0x0B, 0x03}}));

TEST(TagModelTest, FactoryDataAreaHoldsAnEmptyNdefMessage) {
  TagModel ntag213 = MakeTag(TagProduct::kNtag213);
  // An NDEF TLV of length 0 followed by the terminator FE.
  EXPECT_THAT(Page(ntag213, 4), ElementsAre(0x03, 0x00, 0xFE, 0x00));
  EXPECT_THAT(Page(ntag213, 0x28), ElementsAre(0x00, 0x00, 0x00, 0xBD));
  EXPECT_THAT(Page(ntag213, 0x29), ElementsAre(0x04, 0x00, 0x00, 0xFF));
  TagModel ntag203 = MakeTag(TagProduct::kNtag203);
  EXPECT_THAT(Page(ntag203, 4), ElementsAre(0x01, 0x03, 0xA0, 0x10));
  // On the NTAG203 a five-byte lock control TLV comes first, so the empty NDEF TLV starts at the
  // second byte of page 5.
  EXPECT_THAT(Page(ntag203, 5), ElementsAre(0x44, 0x03, 0x00, 0xFE));
}

TEST(TagModelTest, ImageMustHoldEveryPage) {
  // All zeros is accepted although the UID check byte BCC0 would have to be 88, so the size
  // decides here, not the content.
  Bytes image(45 * 4, 0x00);
  EXPECT_TRUE(TagModel::FromImage(TagProduct::kNtag213, image));
  image.pop_back();
  auto short_image = TagModel::FromImage(TagProduct::kNtag213, image);
  ASSERT_FALSE(short_image);
  EXPECT_EQ(short_image.error().message(),
            "Memory image has 179 bytes, but ntag213 has 45 pages (180 bytes)");
  EXPECT_FALSE(TagModel::Factory(TagProduct::kNtag213, Bytes{0x04, 0x01}));
}

TEST(TagModelTest, ReadRollsOverAtTheEndOfMemory) {
  TagModel ntag213 = MakeTag(TagProduct::kNtag213);
  // READ returns four pages from the one given. 0x2C is the last of 45, so the answer is that page
  // followed by pages 0, 1 and 2.
  TagAnswer last = Send(ntag213, {0x30, 0x2C});
  ASSERT_EQ(last.data.size(), 16u);
  Bytes expected = {0, 0, 0, 0};  // the PACK page reads as zeros
  for (int page : {0, 1, 2}) {
    Bytes bytes = Page(ntag213, page);
    expected.insert(expected.end(), bytes.begin(), bytes.end());
  }
  EXPECT_EQ(last.data, expected);

  TagModel ultralight = MakeTag(TagProduct::kUltralight);
  TagAnswer wrapped = Send(ultralight, {0x30, 0x0F});
  ASSERT_EQ(wrapped.data.size(), 16u);
  EXPECT_THAT(Bytes(wrapped.data.begin() + 4, wrapped.data.begin() + 8),
              ElementsAreArray(Page(ultralight, 0)));
}

TEST(TagModelTest, PasswordAndPackReadAsZeros) {
  TagModel tag = MakeTag(TagProduct::kNtag213);
  ASSERT_TRUE(Acked(Send(tag, {0xA2, 0x2B, 1, 2, 3, 4})));
  ASSERT_TRUE(Acked(Send(tag, {0xA2, 0x2C, 0xAB, 0xCD, 0, 0})));
  // Covers pages 0x29 to 0x2C, so bytes 8 to 15 are the password and the PACK.
  TagAnswer read = Send(tag, {0x30, 0x29});
  EXPECT_THAT(Bytes(read.data.begin() + 8, read.data.end()),
              ElementsAre(0, 0, 0, 0, 0, 0, 0, 0));
  EXPECT_THAT(Page(tag, 0x2B), ElementsAre(1, 2, 3, 4));  // kept inside
  // FAST_READ includes both ends: two pages, eight bytes. It must mask the password just as READ
  // does.
  TagAnswer fast = Send(tag, {0x3A, 0x2B, 0x2C});
  EXPECT_EQ(fast.data, Bytes(8, 0x00));
}

TEST(TagModelTest, ReadBeyondMemoryIsRefused) {
  struct Case {
    TagProduct product;
    // Lowest page that READ refuses. On the Ultralight C it is 0x2C (44) although the memory has
    // 48 pages, because the last four hold the key.
    uint8_t first_missing;
  };
  for (Case c :
       {Case{TagProduct::kNtag213, 0x2D}, Case{TagProduct::kNtag210, 0x14},
        Case{TagProduct::kUltralight, 0x10},
        Case{TagProduct::kUltralightC, 0x2C},  // key pages
        Case{TagProduct::kNtag203, 0x2A}}) {
    TagModel tag = MakeTag(c.product);
    // The page before it still yields a full 16 bytes thanks to the roll-over. It is read first
    // because the NAK below idles the tag. The cast is needed since the subtraction gives an int,
    // which a braced byte list does not accept.
    EXPECT_EQ(Send(tag, {0x30, static_cast<uint8_t>(c.first_missing - 1)})
                  .data.size(),
              16u);
    TagAnswer answer = Send(tag, {0x30, c.first_missing});
    EXPECT_TRUE(Naked(answer)) << static_cast<int>(c.product);
    EXPECT_EQ(answer.nak, kNakInvalidArgument);
  }
}

TEST(TagModelTest, TagFallsIdleAfterNakUntilActivatedAgain) {
  TagModel tag = MakeTag(TagProduct::kNtag210);
  EXPECT_TRUE(Naked(Send(tag, {0x30, 0x24})));
  EXPECT_EQ(Send(tag, {0x60}).kind, TagAnswer::Kind::kSilent);
  tag.Activate();
  EXPECT_EQ(Send(tag, {0x60}).data.size(), 8u);

  // Unknown commands go unanswered and idle the tag too.
  EXPECT_EQ(Send(tag, {0x99}).kind, TagAnswer::Kind::kSilent);
  // READ of page 0 is valid in itself; the silence shows that the unknown command idled the tag.
  EXPECT_EQ(Send(tag, {0x30, 0x00}).kind, TagAnswer::Kind::kSilent);

  tag.Activate();
  // With this switched off a NAK leaves the tag active, and the next command is answered without a
  // new activation.
  tag.set_halt_after_nak(false);
  EXPECT_TRUE(Naked(Send(tag, {0x30, 0x24})));
  EXPECT_EQ(Send(tag, {0x60}).data.size(), 8u);
}

TEST(TagModelTest, WriteRules) {
  TagModel tag = MakeTag(TagProduct::kNtag213);
  EXPECT_TRUE(Acked(Send(tag, {0xA2, 0x04, 1, 2, 3, 4})));
  EXPECT_THAT(Page(tag, 4), ElementsAre(1, 2, 3, 4));
  // UID pages are read-only; beyond the memory nothing is written.
  for (uint8_t page : {0x00, 0x01, 0x2D, 0xFF}) {
    tag.Activate();
    EXPECT_TRUE(Naked(Send(tag, {0xA2, page, 9, 9, 9, 9}))) << int{page};
  }
  tag.Activate();
  // Page 3 is one-time programmable: bits are OR-ed.
  EXPECT_TRUE(Acked(Send(tag, {0xA2, 0x03, 0x00, 0x01, 0x00, 0x0F})));
  // The factory bytes E1 10 12 00 OR-ed with 00 01 00 0F.
  EXPECT_THAT(Page(tag, 3), ElementsAre(0xE1, 0x11, 0x12, 0x0F));
  // Page 2 only takes lock bits, which never go back to 0.
  EXPECT_TRUE(Acked(Send(tag, {0xA2, 0x02, 0xAA, 0xBB, 0x10, 0x00})));
  EXPECT_TRUE(Acked(Send(tag, {0xA2, 0x02, 0x00, 0x00, 0x00, 0x80})));
  // AA BB was ignored because these two bytes hold BCC1 and the internal byte. The second write
  // carried 00 for the first lock byte, yet its 10 remains.
  Bytes page2 = Page(tag, 2);
  EXPECT_EQ(page2[0], 0x33 ^ 0x44 ^ 0x55 ^ 0x66);
  EXPECT_EQ(page2[1], 0x48);
  EXPECT_EQ(page2[2], 0x10);
  EXPECT_EQ(page2[3], 0x80);
  // L4 locks page 4, L15 page 15; page 5 stays writable.
  EXPECT_TRUE(Naked(Send(tag, {0xA2, 0x04, 5, 5, 5, 5})));
  tag.Activate();
  EXPECT_TRUE(Naked(Send(tag, {0xA2, 0x0F, 5, 5, 5, 5})));
  tag.Activate();
  EXPECT_TRUE(Acked(Send(tag, {0xA2, 0x05, 5, 5, 5, 5})));
  EXPECT_THAT(Page(tag, 4), ElementsAre(1, 2, 3, 4));
  // L-OTP locks the capability container.
  EXPECT_TRUE(Acked(Send(tag, {0xA2, 0x02, 0, 0, 0x08, 0x00})));
  // The tag was active up to here, so this NAK comes from the lock: 08 sets bit 3 of the first
  // lock byte.
  EXPECT_TRUE(Naked(Send(tag, {0xA2, 0x03, 0, 0, 0, 0xF0})));
}

TEST(TagModelTest, BlockLockBitsFreezeStaticLockBits) {
  TagModel tag = MakeTag(TagProduct::kUltralight);
  // BL 9-4 set: L4-L9 can no longer be set, L10-L15 still can.
  ASSERT_TRUE(Acked(Send(tag, {0xA2, 0x02, 0, 0, 0x02, 0x00})));
  ASSERT_TRUE(Acked(Send(tag, {0xA2, 0x02, 0, 0, 0xF0, 0xFF})));
  // The second write is acknowledged, but the frozen bits are dropped. F0 would have set L4 to L7,
  // so nothing is added to the 02; of FF only the bits for L8 and L9 are lost, which leaves FC.
  EXPECT_EQ(Page(tag, 2)[2], 0x02);
  EXPECT_EQ(Page(tag, 2)[3], 0xFC);
  // L4 was never set and can no longer be, so page 4 stays writable.
  EXPECT_TRUE(Acked(Send(tag, {0xA2, 0x04, 1, 1, 1, 1})));
}

TEST(TagModelTest, DynamicLockBitsLockTheirPages) {
  struct Case {
    TagProduct product;
    Bytes lock_write;  // WRITE of the dynamic lock page
    int locked;        // a page now locked
    int free;          // a page still writable
  };
  // On the NTAG21x tags the first page locked is 16 plus the bit's index times the group size,
  // which is 2 pages on the NTAG212 and NTAG213 and 16 on the NTAG215 and NTAG216. Byte 1 bit 3 of
  // the NTAG213 has index 11: 16 + 11 * 2 = 38.
  const Case cases[] = {
      // NTAG213: byte 0 bit 0 locks pages 16-17.
      {TagProduct::kNtag213, {0xA2, 0x28, 0x01, 0x00, 0x00, 0x00}, 17, 18},
      // NTAG213: byte 1 bit 3 locks pages 38-39.
      {TagProduct::kNtag213, {0xA2, 0x28, 0x00, 0x08, 0x00, 0x00}, 39, 37},
      // NTAG215: byte 0 bit 7 locks pages 128-129.
      {TagProduct::kNtag215, {0xA2, 0x82, 0x80, 0x00, 0x00, 0x00}, 129, 127},
      // NTAG216: byte 1 bit 5 locks pages 224-225.
      {TagProduct::kNtag216, {0xA2, 0xE2, 0x00, 0x20, 0x00, 0x00}, 224, 223},
      // NTAG212: byte 1 bit 1 locks pages 34-35.
      {TagProduct::kNtag212, {0xA2, 0x24, 0x00, 0x02, 0x00, 0x00}, 35, 33},
      // NTAG203: LOCK2 bit 1 locks pages 16-19, bit 0 is a block-lock bit.
      {TagProduct::kNtag203, {0xA2, 0x28, 0x03, 0x00, 0x00, 0x00}, 19, 20},
  };
  for (const Case& c : cases) {
    // Each case needs a new tag, since lock bits cannot be cleared again.
    TagModel tag = MakeTag(c.product);
    ASSERT_TRUE(Acked(tag.Transceive(c.lock_write)));
    const uint8_t page = static_cast<uint8_t>(c.locked);
    EXPECT_TRUE(Naked(Send(tag, {0xA2, page, 1, 1, 1, 1}))) << c.locked;
    tag.Activate();
    const uint8_t free = static_cast<uint8_t>(c.free);
    EXPECT_TRUE(Acked(Send(tag, {0xA2, free, 1, 1, 1, 1}))) << c.free;
  }
  // Lock bytes are OR-ed; the NTAG21x RFUI byte keeps its value.
  TagModel tag = MakeTag(TagProduct::kNtag213);
  ASSERT_TRUE(Acked(Send(tag, {0xA2, 0x28, 0xFF, 0x0F, 0x00, 0xBD})));
  ASSERT_TRUE(Acked(Send(tag, {0xA2, 0x28, 0x00, 0x00, 0x00, 0x00})));
  EXPECT_THAT(Page(tag, 0x28), ElementsAre(0xFF, 0x0F, 0x00, 0xBD));
}

TEST(TagModelTest, OneWayCounterOfNtag203) {
  TagModel tag = MakeTag(TagProduct::kNtag203);
  // The counter is stored low byte first. While it is zero the first write may set a large value,
  // here 256.
  EXPECT_TRUE(Acked(Send(tag, {0xA2, 0x29, 0x00, 0x01, 0, 0})));  // 0x0100
  EXPECT_TRUE(Acked(Send(tag, {0xA2, 0x29, 0x05, 0x00, 0, 0})));
  // Later writes add instead of replacing: 0x0100 + 5 = 0x0105, stored as 05 01. The step of 0x10
  // tried next is too large and is refused.
  EXPECT_THAT(Page(tag, 0x29), ElementsAre(0x05, 0x01, 0x00, 0x00));
  EXPECT_TRUE(Naked(Send(tag, {0xA2, 0x29, 0x10, 0x00, 0, 0})));
}

TEST(TagModelTest, CompatibilityWriteTakesTheFirstFourOfSixteenBytes) {
  TagModel tag = MakeTag(TagProduct::kNtag215);
  // The command comes in two frames: A0 with the page, then 16 data bytes. The tag must remember
  // the page between the two calls and take the second frame as data, whatever its first byte is.
  ASSERT_TRUE(Acked(Send(tag, {0xA0, 0x06})));
  Bytes data(16, 0x77);
  data[0] = 0x11;
  EXPECT_TRUE(Acked(tag.Transceive(data)));
  EXPECT_THAT(Page(tag, 6), ElementsAre(0x11, 0x77, 0x77, 0x77));
  EXPECT_THAT(Page(tag, 7), ElementsAre(0, 0, 0, 0));
  // 0x87 is 135, one past the last page; the refusal comes at the first frame, before any data is
  // sent.
  EXPECT_TRUE(Naked(Send(tag, {0xA0, 0x87})));  // beyond the 135 pages
}

class PasswordTest : public ::testing::Test {
 protected:
  // PWD 11 22 33 44, PACK AB CD, AUTH0 = page 0x10.
  void SetUp() override {
    // AUTH0 is written last because protection from page 0x10 upwards also covers the
    // configuration, password and PACK pages themselves.
    ASSERT_TRUE(Acked(Send(tag_, {0xA2, 0x2B, 0x11, 0x22, 0x33, 0x44})));
    ASSERT_TRUE(Acked(Send(tag_, {0xA2, 0x2C, 0xAB, 0xCD, 0x00, 0x00})));
    ASSERT_TRUE(Acked(Send(tag_, {0xA2, 0x29, 0x04, 0x00, 0x00, 0x10})));
  }
  // Page 0x2A lies above AUTH0, so the write needs the password first. The closing Activate drops
  // that authentication, and the test starts out unauthenticated.
  void SetAccess(uint8_t access) {
    tag_.Activate();
    ASSERT_EQ(Send(tag_, {0x1B, 0x11, 0x22, 0x33, 0x44}).data.size(), 2u);
    ASSERT_TRUE(Acked(Send(tag_, {0xA2, 0x2A, access, 0x05, 0x00, 0x00})));
    tag_.Activate();
  }
  TagModel tag_ = MakeTag(TagProduct::kNtag213);
};

TEST_F(PasswordTest, WritesToProtectedPagesNeedTheRightPassword) {
  tag_.Activate();
  // 0x0F is the last page below AUTH0 and needs no password; 0x10 is the first that does.
  EXPECT_TRUE(Acked(Send(tag_, {0xA2, 0x0F, 1, 1, 1, 1})));
  EXPECT_TRUE(Naked(Send(tag_, {0xA2, 0x10, 1, 1, 1, 1})));
  tag_.Activate();
  EXPECT_EQ(Send(tag_, {0x30, 0x10}).data.size(), 16u);  // PROT off: readable
  TagAnswer wrong = Send(tag_, {0x1B, 0x11, 0x22, 0x33, 0x45});
  EXPECT_TRUE(Naked(wrong));
  tag_.Activate();
  TagAnswer pack = Send(tag_, {0x1B, 0x11, 0x22, 0x33, 0x44});
  EXPECT_THAT(pack.data, ElementsAre(0xAB, 0xCD));
  EXPECT_TRUE(Acked(Send(tag_, {0xA2, 0x10, 1, 1, 1, 1})));
  // Authentication ends with the session.
  tag_.Activate();
  EXPECT_TRUE(Naked(Send(tag_, {0xA2, 0x10, 2, 2, 2, 2})));
  // Still the value written while authenticated; the refused write of 2s changed nothing.
  EXPECT_THAT(Page(tag_, 0x10), ElementsAre(1, 1, 1, 1));
}

TEST_F(PasswordTest, ProtReadProtectsAndRollsOverAtAuth0) {
  // Bit 7 of ACCESS is PROT, which extends the password protection from writing to reading.
  SetAccess(0x80);
  EXPECT_TRUE(Naked(Send(tag_, {0x30, 0x10})));
  tag_.Activate();
  // FAST_READ refuses a range that touches a protected page, while the READ from 0x0E below
  // succeeds by rolling over: it returns pages 0x0E, 0x0F, 0 and 1, so page 0 appears at byte 8.
  EXPECT_TRUE(Naked(Send(tag_, {0x3A, 0x0E, 0x10})));
  tag_.Activate();
  TagAnswer border = Send(tag_, {0x30, 0x0E});
  ASSERT_EQ(border.data.size(), 16u);
  EXPECT_THAT(Bytes(border.data.begin() + 8, border.data.begin() + 12),
              ElementsAreArray(Page(tag_, 0)));
  ASSERT_EQ(Send(tag_, {0x1B, 0x11, 0x22, 0x33, 0x44}).data.size(), 2u);
  EXPECT_EQ(Send(tag_, {0x30, 0x10}).data.size(), 16u);
}

TEST_F(PasswordTest, AuthLimitBlocksPasswordAfterFailures) {
  SetAccess(0x02);  // AUTHLIM 2
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Send(tag_, {0x1B, 0, 0, 0, 0}).nak, kNakInvalidArgument);
    // The failure count must survive a new activation; otherwise the limit would never be reached,
    // because each wrong password idles the tag.
    tag_.Activate();
  }
  // The right password is refused too once the limit of 2 is used up, and with a NAK code of its
  // own.
  TagAnswer blocked = Send(tag_, {0x1B, 0x11, 0x22, 0x33, 0x44});
  EXPECT_TRUE(Naked(blocked));
  EXPECT_EQ(blocked.nak, kNakAuthLimit);
}

TEST_F(PasswordTest, CfgLockFreezesTheConfigurationPages) {
  // Bit 6 of ACCESS locks the configuration pages. Both writes below are made after
  // authentication, so the refusal comes from this lock and not from AUTH0.
  SetAccess(0x40);
  ASSERT_EQ(Send(tag_, {0x1B, 0x11, 0x22, 0x33, 0x44}).data.size(), 2u);
  EXPECT_TRUE(Naked(Send(tag_, {0xA2, 0x29, 0x04, 0x00, 0x00, 0xFF})));
  tag_.Activate();
  ASSERT_EQ(Send(tag_, {0x1B, 0x11, 0x22, 0x33, 0x44}).data.size(), 2u);
  EXPECT_TRUE(Acked(Send(tag_, {0xA2, 0x2B, 9, 9, 9, 9})));  // PWD still
}

TEST(TagModelTest, NtagCommands) {
  TagModel tag = MakeTag(TagProduct::kNtag216);
  TagAnswer fast = Send(tag, {0x3A, 0x00, 0xE1});
  // The end page is included: 0x00 to 0xE1 makes 0xE2 pages.
  EXPECT_EQ(fast.data.size(), 0xE2u * 4);
  EXPECT_TRUE(Naked(Send(tag, {0x3A, 0x05, 0x04})));
  tag.Activate();
  // 0xE7 is 231, the first page past the memory; the case before it fails because its start lies
  // after its end.
  EXPECT_TRUE(Naked(Send(tag, {0x3A, 0x00, 0xE7})));
  tag.Activate();
  TagAnswer signature = Send(tag, {0x3C, 0x00});
  EXPECT_EQ(signature.data.size(), 32u);
  tag.set_signature(Bytes(32, 0xC5));
  EXPECT_EQ(Send(tag, {0x3C, 0x00}).data, Bytes(32, 0xC5));
  // Single-sector tag: SECTOR SELECT refused.
  TagAnswer sector = Send(tag, {0xC2, 0xFF});
  EXPECT_TRUE(Naked(sector));
  // NFC counter: off by default; once enabled, counts a session's reads.
  tag.Activate();
  EXPECT_TRUE(Naked(Send(tag, {0x39, 0x02})));
  tag.Activate();
  // 0xE4 is the second configuration page (227 + 1), and bit 4 of its first byte enables the
  // counter.
  ASSERT_TRUE(Acked(Send(tag, {0xA2, 0xE4, 0x10, 0x05, 0x00, 0x00})));
  tag.Activate();
  Send(tag, {0x30, 0x04});
  Send(tag, {0x30, 0x08});
  // Two READs in one activation count once. The value comes back as three bytes, low byte first.
  EXPECT_THAT(Send(tag, {0x39, 0x02}).data, ElementsAre(1, 0, 0));
}

TEST(TagModelTest, Ev1Counters) {
  TagModel tag = MakeTag(TagProduct::kUltralightEv1);
  // The increment is three bytes, low byte first, plus a filler: 0x000102. The other counters stay
  // at zero.
  EXPECT_TRUE(Acked(Send(tag, {0xA5, 0x01, 0x02, 0x01, 0x00, 0x00})));
  EXPECT_THAT(Send(tag, {0x39, 0x01}).data, ElementsAre(0x02, 0x01, 0x00));
  EXPECT_THAT(Send(tag, {0x39, 0x00}).data, ElementsAre(0, 0, 0));
  EXPECT_TRUE(Naked(Send(tag, {0x39, 0x03})));
  tag.Activate();
  // Counter 1 already holds 0x000102, so adding 0xFFFFFF would exceed its 24 bits and is refused.
  EXPECT_TRUE(Naked(Send(tag, {0xA5, 0x01, 0xFF, 0xFF, 0xFF, 0x00})));
  tag.Activate();
  EXPECT_THAT(Send(tag, {0x3E, 0x00}).data, ElementsAre(0xBD));
}

TEST(TagModelTest, SilentWhenNotActivatedOrHalted) {
  // MakeTag is not used here because it activates the tag, and the first check needs one fresh
  // from Factory.
  auto tag = TagModel::Factory(TagProduct::kNtag213, kUid);
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->Transceive(Bytes{0x30, 0x00}).kind, TagAnswer::Kind::kSilent);
  tag->Activate();
  // A halt is never acknowledged, so its silence proves little; the unanswered READ after it shows
  // that the tag has stopped.
  EXPECT_EQ(tag->Transceive(Bytes{0x50, 0x00}).kind, TagAnswer::Kind::kSilent);
  EXPECT_EQ(tag->Transceive(Bytes{0x30, 0x00}).kind, TagAnswer::Kind::kSilent);
}

}  // namespace
}  // namespace ostrel::emulator
