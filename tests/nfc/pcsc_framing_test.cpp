/*
 * Pins the byte layouts of the reader framing helpers as literal hex: a tag command is wrapped for
 * a reader, the reader's answer is unwrapped or turned into an error, and bytes bound for the log
 * are masked when they carry a password. Most tests are tables whose rows hold an input and either
 * the expected bytes or the exact error message, so rewording a message breaks them. The last
 * tests cover the LED and buzzer commands of each reader model and which answers count as a
 * refusal. No state is shared between tests.
 */
#include "nfc/pcsc/pcsc_framing.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace ostrel::nfc {
namespace {

// For literals in this file only: value() throws on text that does not parse, so a mistyped
// literal fails the test instead of comparing wrong bytes.
Bytes Hex(std::string_view text) { return ParseHex(text).value(); }

TEST(PcscFramingTest, GetUidAnswerDropsTheStatusWord) {
  EXPECT_EQ(UidFromAnswer(Hex("04 a1 b2 c3 d4 e5 f6 90 00")).value(),
            Hex("04 a1 b2 c3 d4 e5 f6"));
  // The status word is not examined.
  EXPECT_EQ(UidFromAnswer(Hex("01 02 63 00")).value(), Hex("01 02"));
  // Two bytes are the least accepted. An answer that is all status word yields an empty UID, not
  // an error, so callers have to handle that case.
  EXPECT_EQ(UidFromAnswer(Hex("90 00")).value(), Bytes());
  EXPECT_EQ(UidFromAnswer(Hex("90")).error().message(),
            "Reader answer too short: 90");
  EXPECT_FALSE(UidFromAnswer({}));
}

// The fifth byte counts D4 42 plus the command: two command bytes give 04, an empty command 02. It
// is a single byte, so 253 + 2 = 255 is the longest that fits and 254 must be refused.
TEST(PcscFramingTest, Acr122WrapsInCommunicateThru) {
  EXPECT_EQ(Acr122Frame(Hex("30 00")).value(),
            Hex("FF 00 00 00 04 D4 42 30 00"));
  EXPECT_EQ(Acr122Frame({}).value(), Hex("FF 00 00 00 02 D4 42"));
  EXPECT_TRUE(Acr122Frame(Bytes(253, 0)));
  EXPECT_EQ(Acr122Frame(Bytes(254, 0)).error().message(),
            "Tag command too long: 254 bytes");
}

// After D5 43 comes a status byte, then the data, then the two-byte status word, so five bytes is
// the minimum. Status 00, 02 and 03 still deliver data, 01 is reported as a timeout, and the other
// values tried here are a general error.
TEST(PcscFramingTest, Acr122Answers) {
  struct Case {
    const char* answer;
    const char* result;  // null: fails with `error`
    const char* error;
  } cases[] = {
      {"D5 43 00 90 00", "", nullptr},
      {"D5 43 00 04 A1 B2 C3 90 00", "04 A1 B2 C3", nullptr},
      {"D5 43 02 0A 90 00", "0A", nullptr},
      {"D5 43 03 0A 90 00", "0A", nullptr},
      {"D5 43 01 90 00", nullptr, "Tag communication timeout"},
      {"D5 43 04 90 00", nullptr, "Tag communication error"},
      {"D5 43 7F 00 90 00", nullptr, "Tag communication error"},
      {"D5 43 00 90", nullptr, "Reader answer too short: d5 43 00 90"},
      {"63 00", nullptr, "Reader answer too short: 63 00"},
      {"", nullptr, "Reader answer too short: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    auto result = Acr122Unframe(Hex(c.answer));
    // Tests the pointer, not the text: "" is a success with no data, while null means an error is
    // expected.
    if (c.result) {
      ASSERT_TRUE(result) << result.error().message();
      EXPECT_EQ(*result, Hex(c.result));
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), c.error);
    }
  }
}

// The fifth byte is the command length plus the nine bytes from 5F to the inner length: 9 + 2 =
// 0B. The byte after 95 is the command length alone. The limit is therefore 255 - 9 = 246.
TEST(PcscFramingTest, TransparentExchangeFrame) {
  EXPECT_EQ(TransparentFrame(Hex("30 00")).value(),
            Hex("FF C2 00 01 0B 5F 46 04 00 80 00 00 95 02 30 00"));
  EXPECT_EQ(TransparentFrame(Hex("60")).value(),
            Hex("FF C2 00 01 0A 5F 46 04 00 80 00 00 95 01 60"));
  EXPECT_TRUE(TransparentFrame(Bytes(246, 0)));
  EXPECT_FALSE(TransparentFrame(Bytes(247, 0)));
}

// Bytes 2 to 4 are checked first and quoted in the error. Counting from 0, byte 13 is the data
// length, data starts at 14 and two status bytes follow. The first row has length 04, so 14 + 4 +
// 2 = 20 bytes; the row promising 09 would need 25 but has 18.
TEST(PcscFramingTest, TransparentExchangeAnswers) {
  struct Case {
    const char* answer;
    const char* result;
    const char* error;
  } cases[] = {
      {"C0 03 00 90 00 92 01 00 96 02 00 00 97 04 AA BB CC DD 90 00",
       "AA BB CC DD", nullptr},
      {"C0 03 00 90 00 92 01 00 96 02 00 00 97 00 90 00", "", nullptr},
      {"C0 03 01 64 01 90 00", nullptr,
       "Transceive bytes to tag error code 01 64 01"},
      // Bytes the reader did not send count as 00.
      {"C0 03 01", nullptr, "Transceive bytes to tag error code 01 00 00"},
      {"C0", nullptr, "Transceive bytes to tag error code 00 00 00"},
      {"", nullptr, "Transceive bytes to tag error code 00 00 00"},
      {"C0 03 00 90 00 92 01 00 96 02 00 00 97 02 AA BB 63 00", nullptr,
       "Transceive bytes to tag response error code 63 00"},
      {"C0 03 00 90 00", nullptr,
       "Transceive bytes to tag response not enough bytes"},
      {"C0 03 00 90 00 90 00", nullptr,
       "Transceive bytes to tag response not enough bytes"},
      // Byte 13 promises more bytes than came.
      {"C0 03 00 90 00 92 01 00 96 02 00 00 97 09 AA BB 90 00", nullptr,
       "Transceive bytes to tag response not enough bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    auto result = TransparentUnframe(Hex(c.answer));
    if (c.result) {
      ASSERT_TRUE(result) << result.error().message();
      EXPECT_EQ(*result, Hex(c.result));
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), c.error);
    }
  }
}

// Only the first five bytes decide, so trailing bytes are tolerated. A short answer is padded with
// 00 and still refused: a zero in byte 2 is not enough without the 90 00 after it.
TEST(PcscFramingTest, SessionAnswerCheck) {
  EXPECT_TRUE(CheckTransparentAnswer(Hex("C0 03 00 90 00")));
  EXPECT_TRUE(CheckTransparentAnswer(Hex("C0 03 00 90 00 FF")));
  EXPECT_EQ(CheckTransparentAnswer(Hex("C0 03 02 6A 81")).error().message(),
            "Transceive bytes to tag error code 02 6a 81");
  EXPECT_EQ(CheckTransparentAnswer(Hex("6A 81")).error().message(),
            "Transceive bytes to tag error code 00 00 00");
}

}  // namespace
}  // namespace ostrel::nfc

namespace ostrel::nfc {
namespace {

TEST(HexForLogTest, PasswordsNeverReachTheDebugOutput) {
  const Bytes auth = {0x1B, 0x11, 0x22, 0x33, 0x44};
  const Bytes write_pwd = {0xA2, 0x85, 0x11, 0x22, 0x33, 0x44};
  const Bytes write_data = {0xA2, 0x04, 0x03, 0x00, 0xFE, 0x00};
  // The first argument decides whether to mask, the second is what would be printed. The five-byte
  // command grows to 5 + 2 + 5 = 12 bytes in its frame, and the mask gives that length.
  EXPECT_EQ(HexForLog(auth, *Acr122Frame(auth)), "<secret, 12 bytes>");
  EXPECT_EQ(HexForLog(write_pwd, write_pwd), "<secret, 6 bytes>");
  EXPECT_EQ(HexForLog(write_data, write_data), "a2 04 03 00 fe 00");
}

// Here the tag command has to be found inside whatever wrapping the APDU uses. For A2 the page
// decides: E5 is masked, E4 is not. A wrapped 1B is masked even if its length byte promises more
// than is there (09 with one byte following), so a malformed frame cannot leak a password.
TEST(HexForLogTest, ApdusThatCarryAPasswordAreMasked) {
  const struct {
    const char* apdu;
    bool secret;
  } cases[] = {
      {"1B 11 22 33 44", true},                             // bare command
      {"FF 00 00 00 05 1B 11 22 33 44", true},              // direct transmit
      {"FF 00 00 00 07 D4 42 1B 11 22 33 44", true},        // InCommunicateThru
      {"FF 00 00 00 08 D4 40 01 A2 E5 11 22 33 44", true},  // InDataExchange
      {"FF 00 00 00 08 D4 40 01 A2 E4 11 22 33 44", false},  // a data page
      {"FF C2 00 01 0F 5F 46 04 00 80 00 00 95 05 1B 11 22 33 44", true},
      {"FF C2 00 01 0B 5F 46 04 00 80 00 00 95 02 30 00", false},
      {"FF C2 00 01 09 5F 46 04 00 80 00 00 95", false},  // cut short
      {"FF C2 00 01 0A 5F 46 04 00 80 00 00 95 09 1B", true},
      {"FF CA 00 00 00", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.apdu);
    Bytes apdu = ParseHex(c.apdu).value();
    // The mask counts the whole APDU, wrapping included.
    EXPECT_EQ(HexForLogApdu(apdu),
              c.secret ? fmt::format("<secret, {} bytes>", apdu.size())
                       : HexSpaced(apdu));
  }
}

TEST(ReaderFeedbackTest, EachModelGetsTheCommandsItDocuments) {
  using std::chrono::milliseconds;
  const auto apdu = ReaderCommandChannel::kApdu;
  const auto escape = ReaderCommandChannel::kEscape;
  struct Case {
    AcsReaderModel model;
    FeedbackOutcome outcome;
    std::vector<ReaderCommand> commands;
  };
  // Rows compare whole command lists, so order matters: on the two escape-driven models the LED
  // command precedes the buzzer. Their failure rows send the buzzer command twice, with 200 ms
  // attached to the first. The same LED value means opposite outcomes on these two models.
  const std::vector<Case> cases = {
      // Green blinks once with the buzzer and stays; red twice.
      {AcsReaderModel::kAcr122,
       FeedbackOutcome::kSuccess,
       {{apdu, Hex("FF 00 40 AE 04 01 01 01 01")}}},
      {AcsReaderModel::kAcr122,
       FeedbackOutcome::kFailure,
       {{apdu, Hex("FF 00 40 5D 04 01 01 02 01")}}},
      // ACR1252: red is bit 0, green bit 1.
      {AcsReaderModel::kAcr1252,
       FeedbackOutcome::kSuccess,
       {{escape, Hex("E0 00 00 29 01 02")},
        {escape, Hex("E0 00 00 28 01 0A")}}},
      {AcsReaderModel::kAcr1252,
       FeedbackOutcome::kFailure,
       {{escape, Hex("E0 00 00 29 01 01")},
        {escape, Hex("E0 00 00 28 01 0A"), milliseconds(200)},
        {escape, Hex("E0 00 00 28 01 0A")}}},
      // ACR1255U-J1: green is bit 0, red bit 1.
      {AcsReaderModel::kAcr1255,
       FeedbackOutcome::kSuccess,
       {{escape, Hex("E0 00 00 29 01 01")},
        {escape, Hex("E0 00 00 28 01 0A")}}},
      {AcsReaderModel::kAcr1255,
       FeedbackOutcome::kFailure,
       {{escape, Hex("E0 00 00 29 01 02")},
        {escape, Hex("E0 00 00 28 01 0A"), milliseconds(200)},
        {escape, Hex("E0 00 00 28 01 0A")}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FeedbackCommands(c.model, c.outcome), c.commands)
        << static_cast<int>(c.model) << " " << static_cast<int>(c.outcome);
  }
}

TEST(ReaderFeedbackTest, AnswersThatAreRefusals) {
  const ReaderCommand led =
      FeedbackCommands(AcsReaderModel::kAcr122, FeedbackOutcome::kSuccess)[0];
  // The first command of the list is the LED one, whose bytes appear in the messages checked
  // below.
  const ReaderCommand escape =
      FeedbackCommands(AcsReaderModel::kAcr1255, FeedbackOutcome::kSuccess)[0];
  // An APDU answer needs exactly two bytes starting with 90; the second may be nonzero, so
  // comparing with 90 00 would reject good answers.
  EXPECT_TRUE(CheckFeedbackAnswer(led, Hex("90 02")));
  EXPECT_TRUE(CheckFeedbackAnswer(escape, Hex("E1 00 00 00 01 01")));
  for (const Bytes& refusal :
       {Hex("63 00"), Hex("6A 81"), Hex("90"), Hex("90 02 00"), Bytes{}}) {
    EXPECT_FALSE(CheckFeedbackAnswer(led, refusal)) << HexSpaced(refusal);
  }
  // The channel decides what success looks like: 90 00 is refused here. So are a nonzero fourth
  // byte and an answer that ends before the one byte its length announces.
  for (const Bytes& refusal : {Hex("E1 00 00 00 01"), Hex("6A 81"),
                               Hex("E1 00 00 01 01 00"), Hex("90 00")}) {
    EXPECT_FALSE(CheckFeedbackAnswer(escape, refusal)) << HexSpaced(refusal);
  }
  EXPECT_EQ(CheckFeedbackAnswer(led, Hex("63 00")).error().message(),
            "Reader refused LED and buzzer control: FF 00 40 AE 04 01 01 01 "
            "01 answered 63 00");
  // An empty answer is worded as "nothing", so the message does not end in a blank.
  EXPECT_EQ(CheckFeedbackAnswer(escape, {}).error().message(),
            "Reader refused LED and buzzer control: E0 00 00 29 01 01 "
            "answered nothing");
}

}  // namespace
}  // namespace ostrel::nfc
