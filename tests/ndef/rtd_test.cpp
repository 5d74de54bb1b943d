/*
 * Checks that URI, text and smart poster records are built to exact payload bytes and that those
 * payloads decode back to the same values. The URI and text cases run from tables, where each row
 * pairs a payload or URI with its expected parts. The poster test nests both record kinds in one
 * message, and the last test covers the dispatch on TNF and type that chooses a decoder or leaves
 * the payload as bytes.
 */
#include "ndef/rtd.h"

#include <gtest/gtest.h>

#include "tests/ndef/test_util.h"

namespace ostrel::ndef {
namespace {

using testing::B;
using testing::Cat;
using testing::H;

TEST(UriRecordTest, PicksTheLowestCodeWhosePrefixBeginsTheUri) {
  struct Case {
    const char* uri;
    uint8_t code;
    const char* rest;
  };
  const Case cases[] = {
      {"http://www.a.b", 0x01, "a.b"},
      {"https://www.a.b", 0x02, "a.b"},
      {"http://a.b", 0x03, "a.b"},
      {"https://a.b", 0x04, "a.b"},
      {"tel:+1", 0x05, "+1"},
      {"mailto:x@y", 0x06, "x@y"},
      {"ftp://anonymous:anonymous@h", 0x07, "h"},
      {"ftp://ftp.h", 0x08, "h"},
      {"ftp://h", 0x0d, "h"},
      {"urn:nfc:sn", 0x13, "nfc:sn"},  // "urn:" (13h) comes before "urn:nfc:"
      {"file:///x", 0x1d, "/x"},
      {"HTTP://a.b", 0x00, "HTTP://a.b"},
      {"wss://sockets", 0x00, "wss://sockets"},
      {"", 0x00, ""},
  };
  for (const auto& c : cases) {
    Record record = NewUriRecord(c.uri);
    EXPECT_EQ(record.tnf, kTnfWellKnown);
    EXPECT_EQ(record.type, "U");
    EXPECT_EQ(record.payload, Cat({Bytes{c.code}, B(c.rest)})) << c.uri;
    auto decoded = DecodeUriPayload(record.payload);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->uri, c.uri);
  }
}

TEST(UriRecordTest, ExpandsEveryCodeAndReadsReservedCodesWithoutPrefix) {
  EXPECT_EQ(UriPrefix(0x23), "urn:nfc:");
  EXPECT_EQ(UriPrefix(0x22), "urn:epc:");
  EXPECT_EQ(UriPrefix(0x24), "");
  // 1E expands to "urn:epc:id:" and 78 is the letter x.
  EXPECT_EQ(DecodeUriPayload(H("1E 78"))->uri, "urn:epc:id:x");
  EXPECT_EQ(DecodeUriPayload(H("24 78"))->uri, "x");
  // A code byte with nothing after it is valid, while an empty payload fails because it has no
  // code to read.
  EXPECT_EQ(DecodeUriPayload(H("FF"))->uri, "");
  EXPECT_FALSE(DecodeUriPayload({}));
}

TEST(TextRecordTest, BuildsStatusByteCodeAndUtf8Text) {
  Record record = NewTextRecord("Привет!", "ru");
  EXPECT_EQ(record.tnf, kTnfWellKnown);
  EXPECT_EQ(record.type, "T");
  // The status byte 02 is the length of "ru" (72 75), and the text follows without a length of its
  // own.
  EXPECT_EQ(record.payload, Cat({H("02 72 75"), B("Привет!")}));
}

TEST(TextRecordTest, DecodesUtf8AndUtf16Payloads) {
  struct Case {
    const char* hex;
    const char* code;
    const char* text;
  };
  const Case cases[] = {
      {"02 65 6E 48 69", "en", "Hi"},
      {"00 48 69", "", "Hi"},
      {"02 65 6E", "en", ""},
      // UTF-16 without a byte order mark is big-endian.
      {"82 65 6E 00 48 04 1F", "en", "HП"},
      {"82 65 6E FE FF 00 48", "en", "H"},
      {"82 65 6E FF FE 48 00 1F 04", "en", "HП"},
      // A surrogate pair, and a lone surrogate that becomes U+FFFD.
      {"82 65 6E D8 3D DE 00", "en", "\U0001F600"},
      {"82 65 6E D8 3D 00 41", "en", "\uFFFDA"},
      // Bit 6 is reserved and ignored.
      {"42 65 6E 48", "en", "H"},
  };
  for (const auto& c : cases) {
    auto text = DecodeTextPayload(H(c.hex));
    ASSERT_TRUE(text) << c.hex;
    EXPECT_EQ(text->language_code, c.code) << c.hex;
    EXPECT_EQ(text->text, c.text) << c.hex;
  }
  EXPECT_FALSE(DecodeTextPayload({}));
  // The status byte announces a five-byte language code, but only two bytes follow.
  EXPECT_FALSE(DecodeTextPayload(H("05 65 6E")));
  // Bit 7 selects UTF-16, and the three bytes after the code leave half a code unit at the end.
  EXPECT_FALSE(DecodeTextPayload(H("82 65 6E 00 48 00")));
}

TEST(SmartPosterRecordTest, NestsAMessageAndDecodesIt) {
  auto poster = NewSmartPosterRecord(
      {NewTextRecord("Hi", "en"), NewUriRecord("http://a.b")});
  ASSERT_TRUE(poster);
  EXPECT_EQ(poster->type, "Sp");
  // 91 opens the message and 51 closes it. Each header is followed by type length 1, the payload
  // length (5, then 4) and the type letter, 54 for T or 55 for U.
  EXPECT_EQ(poster->payload, H("91 01 05 54 02 65 6E 48 69"
                               "51 01 04 55 03 61 2E 62"));
  auto decoded = DecodePayload(*poster);
  ASSERT_TRUE(decoded);
  const auto* nested = std::get_if<Message>(&*decoded);
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(nested->records.size(), 2u);
  EXPECT_EQ(PayloadBytes(*decoded), poster->payload);
  // A poster needs at least one nested record.
  EXPECT_FALSE(NewSmartPosterRecord({}));
}

TEST(DecodePayloadTest, ParsesOnlyWellKnownTextUriAndPoster) {
  EXPECT_TRUE(std::holds_alternative<TextPayload>(
      *DecodePayload(NewRecord(1, "T", "", H("00")))));
  EXPECT_TRUE(std::holds_alternative<UriPayload>(
      *DecodePayload(NewRecord(1, "U", "", H("00")))));
  // The same types under another TNF stay bytes.
  auto media = DecodePayload(NewRecord(2, "T", "", H("00")));
  ASSERT_TRUE(std::holds_alternative<Bytes>(*media));
  EXPECT_EQ(PayloadBytes(*media), H("00"));
  // A payload that fails to parse as its well-known type is an error and does not fall back to
  // plain bytes.
  EXPECT_FALSE(DecodePayload(NewRecord(1, "T", "", {})));
  EXPECT_FALSE(DecodePayload(NewRecord(1, "Sp", "", H("00"))));
}

}  // namespace
}  // namespace ostrel::ndef
