/*
 * Sends command APDUs to a ReaderModel and compares the response bytes with fixed expectations, so
 * the tests pin down the framing of each reader kind. The reader works on a TagModel passed in by
 * pointer, and the two share state: a NAK from the tag leaves it idle, and later exchanges then
 * report a time-out until the tag is selected again. Tag commands therefore need PowerOn first,
 * and on the ACR1252U an open transparent session as well. LED and buzzer commands take another
 * path: they queue signals that TakeSignals hands out.
 */
#include "emulator/reader_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "emulator/vpcd_card.h"

namespace ostrel::emulator {
namespace {

using ::testing::ElementsAre;

const Bytes kUid = {0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

// Takes head by value and appends to that copy, so shared constants such as kUid can be passed
// again and again.
Bytes Cat(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Not a gtest fixture by itself; the test classes inherit it next to ::testing::Test. tag_ is
// declared before reader_, so it is built first and destroyed last, while reader_ works on its
// address.
class ReaderFixture {
 protected:
  // Dereferences the Factory result unchecked, so the product and kUid must form a valid tag.
  // PowerOn here lets a test send tag commands at once.
  explicit ReaderFixture(ReaderKind kind, TagProduct product)
      : tag_(*TagModel::Factory(product, kUid)), reader_(kind, &tag_) {
    reader_.PowerOn();
  }
  Bytes Send(const Bytes& apdu) { return reader_.Transmit(apdu); }

  TagModel tag_;
  ReaderModel reader_;
};

TEST(StorageCardAtrTest, NamesTheCardInBytes13And14) {
  EXPECT_EQ(
      StorageCardAtr(0x0003),
      (Bytes{0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
             0x03, 0x06, 0x03, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x68}));
  struct Case {
    TagProduct product;
    uint8_t name_low;
  };
  for (Case c :
       {Case{TagProduct::kNtag216, 0x03}, Case{TagProduct::kUltralight, 0x03},
        Case{TagProduct::kUltralightC, 0x3A},
        Case{TagProduct::kUltralightEv1, 0x3D}}) {
    TagModel tag = *TagModel::Factory(c.product, kUid);
    ReaderModel reader(ReaderKind::kAcr122u, &tag);
    Bytes atr = reader.Atr();
    ASSERT_EQ(atr.size(), 20u);
    EXPECT_EQ(atr[13], 0x00);
    EXPECT_EQ(atr[14], c.name_low);
    uint8_t check = 0;
    // The check byte makes the XOR of everything after the first byte zero, so the loop starts at
    // 1. For name 0x0003 the bytes from 8F up to the last 00 XOR to 68, which is the final byte.
    for (size_t i = 1; i < atr.size(); ++i) check ^= atr[i];
    EXPECT_EQ(check, 0) << "TCK";
  }
}

class Acr122uTest : public ::testing::Test, public ReaderFixture {
 protected:
  Acr122uTest() : ReaderFixture(ReaderKind::kAcr122u, TagProduct::kNtag213) {}
};

TEST_F(Acr122uTest, GetUid) {
  EXPECT_EQ(Send({0xFF, 0xCA, 0x00, 0x00, 0x00}), Cat(kUid, {0x90, 0x00}));
  // An Le of 4 is shorter than the seven UID bytes: the answer is 6C with the right length, 07,
  // and no part of the UID.
  EXPECT_THAT(Send({0xFF, 0xCA, 0x00, 0x00, 0x04}), ElementsAre(0x6C, 0x07));
  EXPECT_THAT(Send({0xFF, 0xCA, 0x01, 0x00, 0x00}), ElementsAre(0x6A, 0x81));
}

TEST_F(Acr122uTest, InCommunicateThru) {
  // Lc 03 counts D4 42 and the tag command 60. In the answer D5 43 is followed by a status byte,
  // the eight version bytes and the reader's own 90 00, which stays the same when the tag fails.
  EXPECT_EQ(Send({0xFF, 0x00, 0x00, 0x00, 0x03, 0xD4, 0x42, 0x60}),
            (Bytes{0xD5, 0x43, 0x00, 0x00, 0x04, 0x04, 0x02, 0x01, 0x00, 0x0F,
                   0x03, 0x90, 0x00}));
  // The 4-bit ACK comes back as one data byte with status 00.
  EXPECT_EQ(
      Send({0xFF, 0x00, 0x00, 0x00, 0x08, 0xD4, 0x42, 0xA2, 0x04, 1, 2, 3, 4}),
      (Bytes{0xD5, 0x43, 0x00, 0x0A, 0x90, 0x00}));
  // So does a NAK.
  EXPECT_EQ(Send({0xFF, 0x00, 0x00, 0x00, 0x04, 0xD4, 0x42, 0x30, 0x50}),
            (Bytes{0xD5, 0x43, 0x00, 0x00, 0x90, 0x00}));
  // The tag is idle after the NAK: time-out.
  EXPECT_EQ(Send({0xFF, 0x00, 0x00, 0x00, 0x04, 0xD4, 0x42, 0x30, 0x00}),
            (Bytes{0xD5, 0x43, 0x01, 0x90, 0x00}));
  // Powering on again wakes the tag that the NAK left idle. Its memory survives, so page 4 still
  // holds the 1 2 3 4 written above.
  reader_.PowerOn();
  Bytes read = Send({0xFF, 0x00, 0x00, 0x00, 0x04, 0xD4, 0x42, 0x30, 0x04});
  ASSERT_EQ(read.size(), 3u + 16 + 2);
  EXPECT_THAT(Bytes(read.begin() + 3, read.begin() + 7),
              ElementsAre(1, 2, 3, 4));
}

TEST_F(Acr122uTest, MalformedAndForeignCommands) {
  // Lc that does not match the data.
  EXPECT_THAT(Send({0xFF, 0x00, 0x00, 0x00, 0x05, 0xD4, 0x42, 0x60}),
              ElementsAre(0x67, 0x00));
  // Lc is right here, but D4 40 is not the InCommunicateThru code D4 42, so the status is 63 00
  // instead of the length error.
  EXPECT_THAT(Send({0xFF, 0x00, 0x00, 0x00, 0x02, 0xD4, 0x40}),
              ElementsAre(0x63, 0x00));
  // Transparent session commands are another reader's.
  EXPECT_THAT(Send({0xFF, 0xC2, 0x00, 0x00, 0x02, 0x81, 0x00}),
              ElementsAre(0x6A, 0x81));
  EXPECT_THAT(Send({0x00, 0xA4, 0x04, 0x00}), ElementsAre(0x6A, 0x81));
  // A single byte has no INS or parameters to look at, yet it must still get a two-byte status.
  EXPECT_THAT(Send({0xFF}), ElementsAre(0x6A, 0x81));
}

TEST_F(Acr122uTest, ReadAndUpdateBinary) {
  EXPECT_EQ(Send({0xFF, 0xD6, 0x00, 0x05, 0x04, 9, 8, 7, 6}),
            (Bytes{0x90, 0x00}));
  EXPECT_EQ(Send({0xFF, 0xB0, 0x00, 0x05, 0x04}),
            (Bytes{9, 8, 7, 6, 0x90, 0x00}));
  // One READ of the tag yields 16 bytes, hence 18 with the status. Asking for 0x11, one byte more,
  // is a length error.
  EXPECT_EQ(Send({0xFF, 0xB0, 0x00, 0x04, 0x10}).size(), 18u);
  EXPECT_THAT(Send({0xFF, 0xB0, 0x00, 0x04, 0x11}), ElementsAre(0x67, 0x00));
  EXPECT_THAT(Send({0xFF, 0xD6, 0x00, 0x00, 0x04, 1, 1, 1, 1}),
              ElementsAre(0x63, 0x00));
  // The refused write to page 0 left the tag idle. Without this power-on the next 63 00 could come
  // from the silent tag and would prove nothing about page 0x2D, the first one past the 45 pages.
  reader_.PowerOn();
  EXPECT_THAT(Send({0xFF, 0xB0, 0x00, 0x2D, 0x04}), ElementsAre(0x63, 0x00));
  EXPECT_THAT(Send({0xFF, 0xD6, 0x00, 0x05, 0x03, 1, 1, 1}),
              ElementsAre(0x67, 0x00));
}

class Acr1252uTest : public ::testing::Test, public ReaderFixture {
 protected:
  Acr1252uTest() : ReaderFixture(ReaderKind::kAcr1252u, TagProduct::kNtag215) {}

  // Opens the session (81), turns the field on (84) and selects the protocol (8F), in that order.
  // A failed ASSERT_EQ returns from this helper only, so the calling test carries on after it.
  void StartSession() {
    const Bytes ok = {0xC0, 0x03, 0x00, 0x90, 0x00, 0x90, 0x00};
    ASSERT_EQ(Send({0xFF, 0xC2, 0x00, 0x00, 0x02, 0x81, 0x00}), ok);
    ASSERT_EQ(Send({0xFF, 0xC2, 0x00, 0x00, 0x02, 0x84, 0x00}), ok);
    ASSERT_EQ(Send({0xFF, 0xC2, 0x00, 0x02, 0x04, 0x8F, 0x02, 0x00, 0x03}), ok);
  }
  // Wraps a tag command in data object 95. The 9 added to Lc covers the seven bytes of object 5F
  // 46 plus the tag and length of 95, so a one-byte command gives Lc 0A. Lc is a single byte and
  // would wrap for commands longer than 246 bytes.
  Bytes Exchange(Bytes command) {
    Bytes apdu = {0xFF,
                  0xC2,
                  0x00,
                  0x01,
                  static_cast<uint8_t>(command.size() + 9),
                  0x5F,
                  0x46,
                  0x04,
                  0x00,
                  0x80,
                  0x00,
                  0x00,
                  0x95,
                  static_cast<uint8_t>(command.size())};
    return Send(Cat(apdu, command));
  }
};

TEST_F(Acr1252uTest, ExchangePutsTheAnswerLengthInByte13) {
  StartSession();
  Bytes answer = Exchange({0x30, 0x00});
  // The 14 leading bytes are C0 (5 bytes), 92 (3), 96 (4) and the tag and length of 97. The tag's
  // data follows from index 14, with the status word after it.
  ASSERT_EQ(answer.size(), 14u + 16 + 2);
  EXPECT_THAT(Bytes(answer.begin(), answer.begin() + 14),
              ElementsAre(0xC0, 0x03, 0x00, 0x90, 0x00, 0x92, 0x01, 0x00, 0x96,
                          0x02, 0x00, 0x00, 0x97, 0x10));
  EXPECT_EQ(answer[14], 0x04);  // UID0
  EXPECT_THAT(Bytes(answer.end() - 2, answer.end()), ElementsAre(0x90, 0x00));

  Bytes version = Exchange({0x60});
  EXPECT_EQ(version[13], 8);
  // Data starts at index 14, so index 20 is the seventh version byte.
  EXPECT_EQ(version[20], 0x11);  // NTAG215 storage size
}

TEST_F(Acr1252uTest, AckNakAndSilence) {
  StartSession();
  EXPECT_EQ(Exchange({0xA2, 0x04, 1, 2, 3, 4}),
            (Bytes{0xC0, 0x03, 0x00, 0x90, 0x00, 0x92, 0x01, 0x04, 0x96, 0x02,
                   0x00, 0x00, 0x97, 0x01, 0x0A, 0x90, 0x00}));
  Bytes nak = Exchange({0xA2, 0x00, 1, 2, 3, 4});
  // Object 92 carries the number of valid bits in the last byte: 04 for a 4-bit ACK or NAK, 00 for
  // whole bytes. Only the data byte tells the two apart, 0A against 00.
  EXPECT_EQ(nak[7], 0x04);
  EXPECT_EQ(nak[14], 0x00);
  // The refused write idled the tag. The time-out shows only inside object C0, as 01 64 01, while
  // the status word remains 90 00.
  EXPECT_EQ(Exchange({0x60}),
            (Bytes{0xC0, 0x03, 0x01, 0x64, 0x01, 0x90, 0x00}));
  // Switching the protocol selects the tag again.
  ASSERT_EQ(Send({0xFF, 0xC2, 0x00, 0x02, 0x04, 0x8F, 0x02, 0x00, 0x03})[2],
            0x00);
  EXPECT_EQ(Exchange({0x60})[13], 8);
}

TEST_F(Acr1252uTest, ExchangeNeedsASession) {
  // PowerOn alone opens no session. The refusal 69 86 is again carried in C0 in front of a
  // successful status word.
  EXPECT_EQ(Exchange({0x60}),
            (Bytes{0xC0, 0x03, 0x01, 0x69, 0x86, 0x90, 0x00}));
  StartSession();
  ASSERT_EQ(Exchange({0x60})[13], 8);
  EXPECT_EQ(Send({0xFF, 0xC2, 0x00, 0x00, 0x02, 0x82, 0x00}),
            (Bytes{0xC0, 0x03, 0x00, 0x90, 0x00, 0x90, 0x00}));
  EXPECT_EQ(Exchange({0x60})[2], 0x01);
  // InCommunicateThru is the ACR122U's.
  EXPECT_THAT(Send({0xFF, 0x00, 0x00, 0x00, 0x03, 0xD4, 0x42, 0x60}),
              ElementsAre(0x6A, 0x81));
  // Truncated data objects.
  EXPECT_THAT(Send({0xFF, 0xC2, 0x00, 0x01, 0x03, 0x5F, 0x46, 0x04}),
              ElementsAre(0x67, 0x00));
}

// One-byte messages are controls: 04 asks for the ATR, 01 powers on, 00 powers off and 02 resets.
// Longer ones are passed on as APDUs. The ATR is answered even before the power-on message.
TEST(VpcdMessageTest, ControlsAndApdus) {
  TagModel tag = *TagModel::Factory(TagProduct::kNtag213, kUid);
  ReaderModel reader(ReaderKind::kAcr122u, &tag);
  EXPECT_EQ(AnswerVpcdMessage(reader, Bytes{0x04}), StorageCardAtr(0x0003));
  EXPECT_TRUE(AnswerVpcdMessage(reader, Bytes{0x01}).empty());
  EXPECT_TRUE(tag.active());
  Bytes get_version = {0xFF, 0x00, 0x00, 0x00, 0x03, 0xD4, 0x42, 0x60};
  EXPECT_EQ(AnswerVpcdMessage(reader, get_version)[2], 0x00);
  EXPECT_TRUE(AnswerVpcdMessage(reader, Bytes{0x00}).empty());
  EXPECT_FALSE(tag.active());
  // With the power off the APDU is still answered, but its status byte is 01 because the tag stays
  // silent.
  EXPECT_EQ(AnswerVpcdMessage(reader, get_version)[2], 0x01);
  EXPECT_TRUE(AnswerVpcdMessage(reader, Bytes{0x02}).empty());  // reset
  EXPECT_EQ(AnswerVpcdMessage(reader, get_version)[2], 0x00);
}

std::vector<std::string> Texts(const std::vector<ReaderSignal>& signals) {
  std::vector<std::string> texts;
  for (const ReaderSignal& signal : signals) texts.push_back(signal.Text());
  return texts;
}

TEST_F(Acr122uTest, LedAndBuzzerControl) {
  // Green blinks once with a beep and stays on; red with two beeps.
  EXPECT_THAT(Send({0xFF, 0x00, 0x40, 0xAE, 0x04, 0x01, 0x01, 0x01, 0x01}),
              ElementsAre(0x90, 0x02));
  // The low half of P2 holds the final states in bits 0 (red) and 1 (green) and their masks in
  // bits 2 and 3. AE ends in 1110: green on, red off, both updated. SW2 reports the result in the
  // same two bits, here 02.
  EXPECT_TRUE(reader_.led_green());
  EXPECT_FALSE(reader_.led_red());
  EXPECT_THAT(Texts(reader_.TakeSignals()),
              ElementsAre("led green", "buzzer 1 x 100 ms"));
  EXPECT_THAT(Send({0xFF, 0x00, 0x40, 0x5D, 0x04, 0x01, 0x01, 0x02, 0x01}),
              ElementsAre(0x90, 0x01));
  EXPECT_THAT(Texts(reader_.TakeSignals()),
              ElementsAre("led red", "buzzer 2 x 100 ms"));
  // The buzzer alone (no LED mask): the LEDs stay; T1 and T2 both sound.
  EXPECT_THAT(Send({0xFF, 0x00, 0x40, 0x00, 0x04, 0x02, 0x03, 0x01, 0x03}),
              ElementsAre(0x90, 0x01));
  // T1 is 2 and T2 is 3, in units of 100 ms; with both linked to the buzzer they merge into one
  // sound of 500 ms.
  EXPECT_THAT(Texts(reader_.TakeSignals()), ElementsAre("buzzer 1 x 500 ms"));
  // TakeSignals empties the queue, so a second call without a new command returns nothing.
  EXPECT_TRUE(reader_.TakeSignals().empty());
  // The escape commands are the other models'; a wrong length is refused.
  EXPECT_THAT(Send({0xE0, 0x00, 0x00, 0x29, 0x01, 0x02}),
              ElementsAre(0x6A, 0x81));
  EXPECT_THAT(reader_.Control(Bytes{0xE0, 0x00, 0x00, 0x29, 0x01, 0x02}),
              ElementsAre(0x6A, 0x81));
  EXPECT_THAT(Send({0xFF, 0x00, 0x40, 0xAE, 0x03, 0x01, 0x01, 0x01}),
              ElementsAre(0x67, 0x00));
  // A refused command must leave no signal behind, and it must not disturb the tag either.
  reader_.set_refuse_feedback(true);
  EXPECT_THAT(Send({0xFF, 0x00, 0x40, 0xAE, 0x04, 0x01, 0x01, 0x01, 0x01}),
              ElementsAre(0x63, 0x00));
  EXPECT_TRUE(reader_.TakeSignals().empty());
  // The tag is still there for the next command.
  EXPECT_EQ(Send({0xFF, 0x00, 0x00, 0x00, 0x03, 0xD4, 0x42, 0x60})[2], 0x00);
}

TEST(ReaderFeedbackTest, EscapeCommandsOfTheAcr1252uAndAcr1255u) {
  TagModel tag = *TagModel::Factory(TagProduct::kNtag213, kUid);
  // Lc is already 01, so exactly one data byte has to be appended before sending.
  const Bytes led = {0xE0, 0x00, 0x00, 0x29, 0x01};
  // The duration counts in steps of 10 ms: 0A is reported as 100 ms.
  const Bytes buzzer = {0xE0, 0x00, 0x00, 0x28, 0x01, 0x0A};
  // The same byte lights red on the one and green on the other.
  ReaderModel acr1252(ReaderKind::kAcr1252u, &tag);
  EXPECT_THAT(acr1252.Transmit(Cat(led, {0x02})),
              ElementsAre(0xE1, 0x00, 0x00, 0x00, 0x01, 0x02));
  EXPECT_TRUE(acr1252.led_green());
  EXPECT_THAT(acr1252.Control(buzzer),
              ElementsAre(0xE1, 0x00, 0x00, 0x00, 0x01, 0x00));
  EXPECT_THAT(Texts(acr1252.TakeSignals()),
              ElementsAre("led green", "buzzer 1 x 100 ms"));
  // The status without data changes nothing.
  EXPECT_THAT(acr1252.Transmit(Bytes{0xE0, 0x00, 0x00, 0x29, 0x00}),
              ElementsAre(0xE1, 0x00, 0x00, 0x00, 0x01, 0x02));
  EXPECT_TRUE(acr1252.TakeSignals().empty());
  // The ACR122U's pseudo-APDU is not theirs.
  EXPECT_THAT(acr1252.Transmit(
                  Bytes{0xFF, 0x00, 0x40, 0xAE, 0x04, 0x01, 0x01, 0x01, 0x01}),
              ElementsAre(0x6A, 0x81));

  // Works on the same tag as the first reader but keeps its own LED state and signals. Neither
  // reader is powered on in this test, since these commands need no tag.
  ReaderModel acr1255(ReaderKind::kAcr1255u, &tag);
  EXPECT_THAT(acr1255.Transmit(Cat(led, {0x02})),
              ElementsAre(0xE1, 0x00, 0x00, 0x00, 0x01, 0x02));
  EXPECT_TRUE(acr1255.led_red());
  EXPECT_FALSE(acr1255.led_green());
  EXPECT_THAT(acr1255.Transmit(buzzer),
              ElementsAre(0xE1, 0x00, 0x00, 0x00, 0x01, 0x00));
  EXPECT_THAT(acr1255.Transmit(buzzer),
              ElementsAre(0xE1, 0x00, 0x00, 0x00, 0x01, 0x00));
  EXPECT_THAT(Texts(acr1255.TakeSignals()),
              ElementsAre("led red", "buzzer 1 x 100 ms", "buzzer 1 x 100 ms"));
  // Lc promises two bytes and one follows, which is a length error; the unknown code 18 below gets
  // 6A 81 instead.
  EXPECT_THAT(acr1255.Transmit(Bytes{0xE0, 0x00, 0x00, 0x29, 0x02, 0x01}),
              ElementsAre(0x67, 0x00));
  EXPECT_THAT(acr1255.Transmit(Bytes{0xE0, 0x00, 0x00, 0x18, 0x00}),
              ElementsAre(0x6A, 0x81));
  acr1255.set_refuse_feedback(true);
  // Refused feedback reads 6A 81 for an escape command, where the ACR122U's pseudo-APDU answers 63
  // 00.
  EXPECT_THAT(acr1255.Transmit(buzzer), ElementsAre(0x6A, 0x81));
  EXPECT_TRUE(acr1255.TakeSignals().empty());
}

}  // namespace
}  // namespace ostrel::emulator
