/*
 * Messages are encoded to NDEF bytes and decoded again, with both directions checked against bytes
 * written out in hex. Encoding tests cover the header flags, the switch from short to long payload
 * lengths and the records that must be refused. Decoding runs through a table of inputs in which
 * chunks are joined into one record or a broken message yields an error. The last tests cut a
 * valid message at each possible length and check the offset given in an error. The tests share no
 * state and can run in any order.
 */
#include "ndef/record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/ndef/test_util.h"

namespace ostrel::ndef {
namespace {

using testing::B;
using testing::Cat;
using testing::H;

TEST(RecordEncodeTest, ShortRecordWithIdHasIlAndBothMessageFlags) {
  auto bytes = EncodeMessage(Message{{NewRecord(4, "a:b", "x", {0x01, 0x0a})}});
  ASSERT_TRUE(bytes);
  // The three lengths follow the header in the order type, payload, id, and then the data in the
  // order type, id, payload. The id length byte is there only because the header has its 08 bit
  // set.
  EXPECT_EQ(*bytes, H("DC 03 02 01 61 3A 62 78 01 0A"));
}

// The short form stores the payload length in one byte, so 255 is its limit. At 256 the 10 bit is
// cleared, turning D2 into C2, and the length takes four bytes: 00 00 01 00.
TEST(RecordEncodeTest, PayloadOf255BytesIsShortAnd256IsLong) {
  Bytes p255(255, 0xab);
  Bytes p256(256, 0xab);
  auto short_form = EncodeMessage(Message{{NewRecord(2, "a", "", p255)}});
  auto long_form = EncodeMessage(Message{{NewRecord(2, "a", "", p256)}});
  ASSERT_TRUE(short_form);
  ASSERT_TRUE(long_form);
  EXPECT_EQ(*short_form, Cat({H("D2 01 FF 61"), p255}));
  EXPECT_EQ(*long_form, Cat({H("C2 01 00 00 01 00 61"), p256}));
  EXPECT_EQ(DecodeMessage(*short_form)->records[0].payload, p255);
  EXPECT_EQ(DecodeMessage(*long_form)->records[0].payload, p256);
}

TEST(RecordEncodeTest, FlagsOfAThreeRecordMessage) {
  Message message{{NewRecord(1, "T", "", {0x00}), NewRecord(3, "u:", "", {}),
                   NewRecord(5, "", "", {0x07})}};
  auto bytes = EncodeMessage(message);
  ASSERT_TRUE(bytes);
  // Only the first record has the begin bit and only the last the end bit: 91 is 80 + 10 + 1, 13
  // is 10 + 3, and 55 is 40 + 10 + 5. An empty payload still writes its length of 00.
  EXPECT_EQ(*bytes, H("91 01 01 54 00"
                      "13 02 00 75 3A"
                      "55 00 01 07"));
  EXPECT_EQ(*DecodeMessage(*bytes), message);
}

TEST(RecordEncodeTest, EmptyMessageIsOneEmptyRecord) {
  EXPECT_EQ(*EncodeMessage(NewEmptyMessage()), H("D0 00 00"));
  EXPECT_EQ(*DecodeMessage(H("D0 00 00")), NewEmptyMessage());
}

TEST(RecordEncodeTest, RefusesWhatTheFormatCannotCarry) {
  // The TNF field has three bits, so 8 and -1 do not fit, and 6 is reserved for later chunks. An
  // empty record may have no type, id or payload, and TNF 5 may have no type. Type and id lengths
  // are one byte each, which rules out 256.
  const Record bad[] = {
      NewRecord(8, "", "", {}),
      NewRecord(-1, "", "", {}),
      NewRecord(6, "", "", {0x01}),
      NewRecord(0, "", "", {0x01}),
      NewRecord(0, "T", "", {}),
      NewRecord(0, "", "i", {}),
      NewRecord(5, "T", "", {0x01}),
      NewRecord(2, std::string(256, 'a'), "", {}),
      NewRecord(2, "a", std::string(256, 'i'), {}),
  };
  for (const auto& record : bad) {
    EXPECT_FALSE(EncodeMessage(Message{{record}}))
        << record.tnf << " " << record.type.size();
  }
  // With no record there is nothing to hold the begin and end flags. An empty tag is instead
  // written as one record with TNF 0.
  EXPECT_FALSE(EncodeMessage(Message{}));
  EXPECT_TRUE(EncodeMessage(Message{
      {NewRecord(2, std::string(255, 'a'), std::string(255, 'i'), {})}}));
}

// One input and its expected result. The hex may hold extra spaces, which only set the records
// apart for the reader.
struct DecodeCase {
  const char* name;
  const char* hex;
  // Expected records, or empty with `ok` false for an error.
  bool ok;
  // Compared only when decoding should succeed; the test returns before reaching it for a failing
  // row.
  std::vector<Record> records;
};

class RecordDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(RecordDecodeTest, Decodes) {
  const auto& c = GetParam();
  auto message = DecodeMessage(H(c.hex));
  if (!c.ok) {
    EXPECT_FALSE(message) << c.name;
    return;
  }
  // Stops here on an error, so that the comparison below never reads a message that does not
  // exist.
  ASSERT_TRUE(message) << c.name << ": " << message.error().message();
  EXPECT_EQ(message->records, c.records) << c.name;
}

// In the first row B2 is 80 + 20 + 10 + 2, where 20 says that more chunks follow. 36 continues
// with TNF 6 and 56 ends both the chunk run and the message, so the payloads join to "1234" under
// the first chunk's type. Later chunks may not bring a type or id, and the message may not end
// while one is still due. A length of FFFFFFFF must be refused without the sum of lengths wrapping
// around.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordDecodeTest,
    ::testing::Values(
        DecodeCase{"three chunks joined",
                   "B2 01 02 61 31 32  36 00 01 33  56 00 01 34",
                   true,
                   {NewRecord(2, "a", "", B("1234"))}},
        DecodeCase{"chunks keep the first chunk's id",
                   "BA 01 02 01 61 69 31 32  56 00 01 33",
                   true,
                   {NewRecord(2, "a", "i", B("123"))}},
        DecodeCase{"empty chunks",
                   "B2 01 00 61  56 00 00",
                   true,
                   {NewRecord(2, "a", "", {})}},
        DecodeCase{
            "chunked record then a plain one",
            "B2 01 01 61 31  16 00 01 32  51 01 01 54 00",
            true,
            {NewRecord(2, "a", "", B("12")), NewRecord(1, "T", "", {0x00})}},
        DecodeCase{"IL with an id length of 0",
                   "D9 01 01 00 54 00",
                   true,
                   {NewRecord(1, "T", "", {0x00})}},
        DecodeCase{"long form of a small payload",
                   "C1 01 00 00 00 01 54 00",
                   true,
                   {NewRecord(1, "T", "", {0x00})}},
        DecodeCase{"reserved TNF without type",
                   "D7 00 01 05",
                   true,
                   {NewRecord(7, "", "", {0x05})}},
        DecodeCase{"empty input", "", false, {}},
        DecodeCase{"no message begin", "51 01 01 54 00", false, {}},
        DecodeCase{
            "message begin twice", "91 01 01 54 00  D1 01 01 54 00", false, {}},
        DecodeCase{"no message end", "91 01 01 54 00", false, {}},
        DecodeCase{"bytes after message end", "D1 01 01 54 00 00", false, {}},
        DecodeCase{"record after message end",
                   "D1 01 01 54 00  51 01 01 54 00",
                   false,
                   {}},
        DecodeCase{
            "chunk never finished", "B2 01 01 61 31  36 00 01 32", false, {}},
        DecodeCase{"message end on a chunk that continues",
                   "F2 01 01 61 31",
                   false,
                   {}},
        DecodeCase{"middle chunk with a TNF other than 6",
                   "B2 01 01 61 31  52 00 01 32",
                   false,
                   {}},
        DecodeCase{"middle chunk with a type",
                   "B2 01 01 61 31  56 01 01 61 32",
                   false,
                   {}},
        DecodeCase{"middle chunk with an id",
                   "B2 01 01 61 31  5E 00 01 01 69 32",
                   false,
                   {}},
        DecodeCase{"TNF 6 outside a chunk", "D6 00 01 01", false, {}},
        DecodeCase{"chunked empty record", "B0 00 00  56 00 01 01", false, {}},
        DecodeCase{"empty record with a payload", "D0 00 01 01", false, {}},
        DecodeCase{"empty record with a type", "D0 01 00 54", false, {}},
        DecodeCase{"unknown TNF with a type", "D5 01 01 54 00", false, {}},
        DecodeCase{"type longer than the input", "D1 05 00 54", false, {}},
        DecodeCase{"id longer than the input", "D9 01 00 04 54 69", false, {}},
        DecodeCase{
            "payload length FFFFFFFF", "C1 01 FF FF FF FF 54 00", false, {}},
        DecodeCase{"payload one byte short", "D1 01 03 54 00 01", false, {}}),
    [](const auto& info) {
      std::string name;
      for (char c : std::string(info.param.name)) {
        // Spaces and other punctuation become underscores to satisfy GoogleTest, so the row names
        // must stay distinct after this change.
        name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
      }
      return name;
    });

TEST(RecordDecodeTest, EveryTruncationFailsAndNeverReadsPastTheEnd) {
  // Chunks, an id, a long record and a short one.
  Bytes message = Cat({H("BA 01 02 01 61 69 31 32  36 00 01 33  16 00 01 34"),
                       H("01 01 00 00 01 00 62"), Bytes(256, 0x55),
                       H("59 01 01 02 54 6A 6B 00")});
  auto full = DecodeMessage(message);
  ASSERT_TRUE(full) << full.error().message();
  // The first three headers are chunks of one record, so five headers give three records. The size
  // is asserted first because the lines below index into the list.
  ASSERT_EQ(full->records.size(), 3u);
  EXPECT_EQ(full->records[0], NewRecord(2, "a", "i", B("1234")));
  EXPECT_EQ(full->records[1].payload.size(), 256u);
  EXPECT_EQ(full->records[2].id, "jk");
  // The whole message has 287 bytes and the loop stops at 286. Cuts that fall between records,
  // such as 16 or 279, must fail too, because the message end flag has not been seen yet.
  for (size_t n = 0; n < message.size(); ++n) {
    // A copy of exactly n bytes, so AddressSanitizer sees any overread.
    Bytes prefix(message.begin(), message.begin() + n);
    EXPECT_FALSE(DecodeMessage(prefix)) << "prefix of " << n << " bytes";
  }
}

TEST(RecordDecodeTest, ErrorsNameTheOffset) {
  auto message = DecodeMessage(H("91 01 01 54 00  51 01 05 54 00"));
  ASSERT_FALSE(message);
  // The first record takes five bytes, so the second starts at 5. It announces five payload bytes
  // but only one is left. The offset is that of the record's header, not of the place where the
  // input ran out.
  EXPECT_EQ(message.error().message(), "NDEF record at offset 5 is truncated");
}

}  // namespace
}  // namespace ostrel::ndef
