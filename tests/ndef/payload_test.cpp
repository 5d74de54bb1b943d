// Payload kinds to NDEF bytes and back.
#include "ndef/payload.h"

#include <gtest/gtest.h>

#include "ndef/ndef.h"
#include "ndef/record_to_ndef_record.h"
#include "ndef/rtd.h"
#include "tests/ndef/test_util.h"

namespace ostrel::ndef {
namespace {

using testing::B;
using testing::Cat;
using testing::H;

// The message of one record, as it goes to a tag.
Bytes Encoded(const NdefRecordPayload& payload) {
  // A record the encoder refuses yields no bytes here, so a test using this helper fails on the
  // byte comparison instead of reading a result that holds no value.
  auto bytes = EncodeMessage(Message{{payload.ToRecord()}});
  return bytes ? *bytes : Bytes{};
}

// The resource JSON of what a record reads back as.
std::string ReadBack(const Record& record) {
  // Comparing the JSON text checks the kind, the field values, the key names and their order in
  // one step. Binary payloads appear in it as base64.
  return DumpJson(RecordToNdefRecord(record).ToResource().ToJson());
}

// The fields all get different values, so two fields swapped while writing or reading change the
// result. Both the text order test and the full round trip rely on that.
NdefRecordPayloadVcard Contact() {
  NdefRecordPayloadVcard vcard;
  vcard.first_name = "Jane";
  vcard.last_name = "Doe";
  vcard.title = "CTO";
  vcard.organization = "Acme";
  vcard.address_street = "1 Main St";
  vcard.address_city = "Springfield";
  vcard.address_region = "IL";
  vcard.address_postal_code = "62701";
  vcard.address_country = "USA";
  vcard.phone_home = "+1 111";
  vcard.phone_work = "+1 222";
  vcard.phone_cell = "+1 333";
  vcard.email = "jane@acme.test";
  vcard.site = "https://acme.test";
  return vcard;
}

// Each kind's message bytes, computed by hand from the NDEF format.
TEST(ToRecordTest, CanonicalBytesOfEveryKind) {
  NdefRecordPayloadRaw raw;
  raw.tnf = 4;
  raw.type = "a:b";
  raw.id = "x";
  raw.payload = {0x01, 0x0a};
  // The first byte adds up to DC: 80 for message begin, 40 for message end, 10 for a one-byte
  // payload length, 08 for a present id and 4 for the TNF. A lone record both begins and ends its
  // message, so the other outer headers in this test also start with D.
  EXPECT_EQ(Encoded(raw), H("DC 03 02 01 61 3A 62 78 01 0A"));

  NdefRecordPayloadUrl url;
  url.url = "https://www.example.com";
  EXPECT_EQ(Encoded(url), H("D1 01 0C 55 02 65 78 61 6D 70 6C 65 2E 63 6F 6D"));

  NdefRecordPayloadText text;
  text.text = "Hi\nyou";
  text.lang = "Russian";
  // The 02 is the length of the language code "ru". The line feed goes out as 0D 0A, so the six
  // characters take seven bytes and the payload is 1 + 2 + 7 = 10, or 0A.
  EXPECT_EQ(Encoded(text), H("D1 01 0A 54 02 72 75 48 69 0D 0A 79 6F 75"));

  NdefRecordPayloadUri uri;
  uri.uri = "wss://sockets";
  EXPECT_EQ(Encoded(uri),
            H("D1 01 0E 55 00 77 73 73 3A 2F 2F 73 6F 63 6B 65 74 73"));

  NdefRecordPayloadVcard vcard;
  vcard.first_name = "Al";
  // With no last name the N line keeps its semicolon, which holds the first name in second place.
  // The five lines add up to 12 + 12 + 6 + 6 + 9 = 45 bytes, or 2D, with no line break after the
  // last.
  EXPECT_EQ(Encoded(vcard),
            Cat({H("D2 0A 2D"), B("text/vcard"),
                 B("BEGIN:VCARD\nVERSION:3.0\nN:;Al\nFN:Al\nEND:VCARD")}));

  NdefRecordPayloadMime mime;
  mime.type = "text/plain";
  mime.format = MimeFormat::kAscii;
  mime.content_ascii = "a\nb";
  EXPECT_EQ(Encoded(mime),
            Cat({H("D2 0A 04"), B("text/plain"), H("61 0D 0A 62")}));
  // The format decides which content field is written. The ASCII content set above is still there
  // but no longer reaches the payload, and hex content goes out without line break conversion.
  mime.format = MimeFormat::kHex;
  mime.content_hex = {0x00, 0xff};
  EXPECT_EQ(Encoded(mime), Cat({H("D2 0A 02"), B("text/plain"), H("00 FF")}));
  // Neither content field is used for an unknown format, although both are filled by now. The
  // record stays encodable with a payload length of 0.
  mime.format = MimeFormat::kUnknown;
  EXPECT_EQ(Encoded(mime), Cat({H("D2 0A 00"), B("text/plain")}));

  NdefRecordPayloadPhone phone;
  phone.phone_number = "+123";
  EXPECT_EQ(Encoded(phone), H("D1 01 05 55 05 2B 31 32 33"));

  NdefRecordPayloadGeo geo;
  geo.latitude = "35.65";
  geo.longitude = "-124.43";
  // The coordinates are copied as the strings they came in, so no digits change. "geo:" has no
  // prefix code, which makes the payload 1 + 17 = 18 bytes, or 12.
  EXPECT_EQ(Encoded(geo), Cat({H("D1 01 12 55 00"), B("geo:35.65,-124.43")}));

  NdefRecordPayloadAar aar;
  aar.package_name = "me.app.mobile";
  EXPECT_EQ(Encoded(aar),
            Cat({H("D4 0F 0D"), B("android.com:pkg"), B("me.app.mobile")}));

  NdefRecordPayloadPoster poster;
  poster.title = "Hi";
  poster.uri = "http://a.b";
  // The payload is itself a message with its own begin and end flags, so the title record starts
  // with 91 and the URI record with 51. Their sizes of 9 and 8 bytes give the outer length 11,
  // which is 17. The title is written as English text because a poster has no language field here.
  EXPECT_EQ(Encoded(poster), H("D1 02 11 53 70"
                               "91 01 05 54 02 65 6E 48 69"
                               "51 01 04 55 03 61 2E 62"));
}

TEST(ToRecordTest, TextLanguageFallsBackToEnglish) {
  NdefRecordPayloadText text;
  text.text = "x";
  // The language is looked up by its exact name, so "russian" misses "Russian" and ends up as "en"
  // just like an empty or unlisted name. The record is still written rather than refused.
  for (const char* lang : {"", "Klingon", "russian"}) {
    text.lang = lang;
    EXPECT_EQ(text.ToRecord().payload, H("02 65 6E 78")) << lang;
  }
}

TEST(VcardTextTest, NameAndAddressLines) {
  NdefRecordPayloadVcard vcard;
  vcard.last_name = "Doe";
  // Without a first name the N line has no semicolon and FN has no stray space. No ADR line
  // appears as long as the address fields are empty.
  EXPECT_EQ(vcard.VcardText(),
            "BEGIN:VCARD\nVERSION:3.0\nN:Doe\nFN:Doe\nEND:VCARD");
  vcard.first_name = "Jane";
  vcard.address_city = "Paris";
  vcard.address_country = "France";
  // One filled address field is enough to write all the positions of the ADR line. The empty ones
  // keep their semicolons, because a reader tells city from country only by position: two unused
  // places, then street, city, region, postal code and country.
  EXPECT_EQ(vcard.VcardText(),
            "BEGIN:VCARD\nVERSION:3.0\nN:Doe;Jane\nFN:Jane Doe\n"
            "ADR:;;;Paris;;;France;\nEND:VCARD");
}

// This order is not that of the JSON keys, where the address comes first and the cell phone
// precedes the home phone. Changing one order must not drag the other along.
TEST(VcardTextTest, EveryFieldInItsOrder) {
  EXPECT_EQ(Contact().VcardText(),
            "BEGIN:VCARD\nVERSION:3.0\nN:Doe;Jane\nFN:Jane Doe\nTITLE:CTO\n"
            "ORG:Acme\nADR:;;1 Main St;Springfield;IL;62701;USA;\n"
            "TEL;TYPE=HOME,VOICE:+1 111\nTEL;TYPE=WORK,VOICE:+1 222\n"
            "TEL;TYPE=CELL:+1 333\nEMAIL:jane@acme.test\n"
            "URL:https://acme.test\nEND:VCARD");
}

// One row of the table: the record to classify and the exact compact JSON expected for it. The
// name ends up in both the test name and the failure text.
struct ClassifyCase {
  const char* name;
  Record record;
  const char* json;
};

// The instantiated suite runs under the name Table/RecordToNdefRecordTest, so the plain tests
// further down can use the same suite name without clashing with this fixture.
class RecordToNdefRecordTest : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(RecordToNdefRecordTest, Classifies) {
  EXPECT_EQ(ReadBack(GetParam().record), GetParam().json) << GetParam().name;
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them unique.
// "https www" becomes "https_www", so two row names that differ only in punctuation would collide.
std::string Name(const ::testing::TestParamInfo<ClassifyCase>& info) {
  std::string name;
  for (char c : std::string(info.param.name)) {
    // The cast is needed because std::isalnum is undefined for negative values, which a plain char
    // can hold.
    name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RecordToNdefRecordTest,
    ::testing::Values(
        ClassifyCase{"https www",
                     NewRecord(1, "U", "", Cat({H("02"), B("a.b/c")})),
                     R"({"type":"url","data":{"url":"https://www.a.b/c"}})"},
        ClassifyCase{"http", NewUriRecord("http://a.b"),
                     R"({"type":"url","data":{"url":"http://a.b"}})"},
        ClassifyCase{"tel", NewUriRecord("tel:+7 495"),
                     R"({"type":"phone","data":{"phone_number":"+7 495"}})"},
        ClassifyCase{
            "geo", NewUriRecord("geo:35.65,-124.43"),
            R"({"type":"geo","data":{"latitude":"35.65","longitude":"-124.43"}})"},
        ClassifyCase{
            "geo with parameters", NewUriRecord("geo:1,2,3;u=9"),
            R"({"type":"geo","data":{"latitude":"1","longitude":"2,3;u=9"}})"},
        ClassifyCase{
            "geo without comma", NewUriRecord("geo:35.65"),
            R"({"type":"geo","data":{"latitude":"35.65","longitude":""}})"},
        ClassifyCase{"capital scheme", NewUriRecord("HTTP://A.B"),
                     R"({"type":"uri","data":{"uri":"HTTP://A.B"}})"},
        ClassifyCase{"other uri", NewUriRecord("mailto:a@b"),
                     R"({"type":"uri","data":{"uri":"mailto:a@b"}})"},
        ClassifyCase{"empty uri payload", NewRecord(1, "U", "", {}),
                     R"({"type":"uri","data":{"uri":""}})"},
        ClassifyCase{
            "text ru", NewTextRecord("a\r\nb", "ru"),
            R"({"type":"text","data":{"text":"a\nb","lang":"Russian"}})"},
        ClassifyCase{"text en GB", NewTextRecord("x", "en-GB"),
                     R"({"type":"text","data":{"text":"x","lang":"English"}})"},
        ClassifyCase{"text utf16", NewRecord(1, "T", "", H("82 72 75 04 1F")),
                     R"({"type":"text","data":{"text":"П","lang":"Russian"}})"},
        ClassifyCase{"broken text", NewRecord(1, "T", "", H("09 65")),
                     R"({"type":"text","data":{"text":"","lang":"English"}})"},
        ClassifyCase{
            "poster with two uris",
            *NewSmartPosterRecord({NewUriRecord("http://a"),
                                   NewTextRecord("T1\r\n", "de"),
                                   NewUriRecord("tel:1")}),
            R"({"type":"poster","data":{"title":"T1\r\n","uri":"tel:1"}})"},
        ClassifyCase{
            "poster without title",
            *NewSmartPosterRecord({NewRecord(2, "T", "", H("02 65 6E 41")),
                                   NewUriRecord("http://a")}),
            R"({"type":"poster","data":{"title":"","uri":"http://a"}})"},
        ClassifyCase{"broken poster", NewRecord(1, "Sp", "", H("01 02")),
                     R"({"type":"poster","data":{"title":"","uri":""}})"},
        ClassifyCase{
            "other well-known type", NewRecord(1, "Tx", "i", H("01")),
            R"({"type":"raw","data":{"tnf":1,"type":"Tx","id":"i","payload":"AQ=="}})"},
        ClassifyCase{
            "media", NewRecord(2, "text/html", "i", B("<p>")),
            R"({"type":"mime","data":{"type":"text/html","format":"hex","content":"PHA+"}})"},
        ClassifyCase{
            "vcard type in capitals", NewRecord(2, "text/VCARD", "", B("x")),
            R"({"type":"mime","data":{"type":"text/VCARD","format":"hex","content":"eA=="}})"},
        ClassifyCase{
            "broken vcard", NewRecord(2, "text/vcard", "", B("hello")),
            R"({"type":"vcard","data":{"address_city":"","address_country":"","address_postal_code":"","address_region":"","address_street":"","email":"","first_name":"","last_name":"","organization":"","phone_cell":"","phone_home":"","phone_work":"","title":"","site":""}})"},
        ClassifyCase{"aar", NewRecord(4, "android.com:pkg", "", B("me.app")),
                     R"({"type":"aar","data":{"package_name":"me.app"}})"},
        ClassifyCase{
            "other external", NewRecord(4, "a.b:c", "i", H("00")),
            R"({"type":"raw","data":{"tnf":4,"type":"a.b:c","id":"i","payload":"AA=="}})"},
        ClassifyCase{
            "empty", Record{},
            R"({"type":"raw","data":{"tnf":0,"type":"","id":"","payload":""}})"},
        ClassifyCase{
            "absolute uri", NewRecord(3, "http://x", "", {}),
            R"({"type":"raw","data":{"tnf":3,"type":"http://x","id":"","payload":""}})"},
        ClassifyCase{"invalid utf8 text", NewTextRecord("\xff", "en"),
                     "{\"type\":\"text\",\"data\":{\"text\":\"\xef\xbf\xbd\","
                     "\"lang\":\"English\"}}"}),
    Name);

TEST(RecordToNdefRecordTest, VcardRoundTripsEveryField) {
  NdefRecord read = RecordToNdefRecord(Contact().ToRecord());
  ASSERT_EQ(read.type, NdefRecordPayloadType::kVcard);
  // The expected side is built from the same contact without passing through bytes, so a field
  // lost or altered in the vCard text shows up as a difference.
  EXPECT_EQ(DumpJson(read.ToResource().ToJson()),
            DumpJson(NdefRecord::Of(Contact()).ToResource().ToJson()));
}

TEST(RecordToNdefRecordTest, VcardWithOnlyAFirstNameKeepsIt) {
  NdefRecordPayloadVcard vcard;
  vcard.first_name = "Al";
  NdefRecord read = RecordToNdefRecord(vcard.ToRecord());
  // The cast relies on the record having type text/vcard, which is read back as the vcard kind.
  // The reference points into the record's data, so that record must outlive it.
  const auto& back = static_cast<const NdefRecordPayloadVcard&>(*read.data);
  EXPECT_EQ(back.first_name, "Al");
  EXPECT_EQ(back.last_name, "");
}

TEST(RecordToNdefRecordTest, VcardLineBreaksAreEscapedAndComeBack) {
  NdefRecordPayloadVcard vcard;
  vcard.first_name = "Jane";
  vcard.organization = "Acme\nLabs";
  vcard.address_street = "1 Main St\r\nFlat 2";
  // A raw line break would end the property and turn the rest into a new line of the card. LF and
  // CR LF are therefore both written as a backslash and the letter n.
  EXPECT_EQ(vcard.VcardText(),
            "BEGIN:VCARD\nVERSION:3.0\nN:;Jane\nFN:Jane\nORG:Acme\\nLabs\n"
            "ADR:;;1 Main St\\nFlat 2;;;;;\nEND:VCARD");
  NdefRecord read = RecordToNdefRecord(vcard.ToRecord());
  const auto& back = static_cast<const NdefRecordPayloadVcard&>(*read.data);
  EXPECT_EQ(back.first_name, "Jane");
  EXPECT_EQ(back.organization, "Acme\nLabs");
  // The CR does not come back: the escape no longer tells which line break it was, so "\r\n"
  // returns as "\n".
  EXPECT_EQ(back.address_street, "1 Main St\nFlat 2");
}

TEST(RecordToNdefRecordTest, WrittenKindsComeBackAsTheSystemReadsThem) {
  NdefRecordPayloadUri uri;
  uri.uri = "https://www.x.y";
  Record written = uri.ToRecord();
  EXPECT_EQ(written.payload, Cat({H("02"), B("x.y")}));
  NdefRecord read = RecordToNdefRecord(written);
  // The bytes do not say which kind wrote them, so a uri with a web address returns as a url. The
  // change costs nothing on the tag, since writing the url again gives an equal record.
  EXPECT_EQ(read.type, NdefRecordPayloadType::kUrl);
  EXPECT_EQ(read.ToRecord(), written);

  NdefRecordPayloadMime mime;
  mime.type = "text/plain";
  mime.format = MimeFormat::kAscii;
  mime.content_ascii = "a\nb";
  // The ASCII format is not stored either, so the content returns as hex. The base64 text stands
  // for 61 0D 0A 62, with the line break already converted.
  EXPECT_EQ(
      ReadBack(mime.ToRecord()),
      R"({"type":"mime","data":{"type":"text/plain","format":"hex","content":"YQ0KYg=="}})");
}

TEST(StringTest, TextFormsOfTheKinds) {
  NdefRecordPayloadRaw raw;
  raw.tnf = 4;
  raw.type = "a:b";
  raw.id = "hidden";
  raw.payload = {0x01, 0x0a};
  // The id is left out of this text form, as its value "hidden" shows by not appearing.
  EXPECT_EQ(raw.String(), "External, a:b, 01 0a");
  raw.tnf = 9;
  raw.payload = {};
  // A TNF without a name and an empty payload leave their places blank, but the separators stay,
  // so the type is still the second item.
  EXPECT_EQ(raw.String(), ", a:b, ");

  NdefRecordPayloadVcard vcard;
  vcard.last_name = "Doe";
  EXPECT_EQ(vcard.String(), "Doe");
  vcard.first_name = "Jane";
  EXPECT_EQ(vcard.String(), "Jane Doe");

  NdefRecordPayloadMime mime;
  mime.content_ascii = "text";
  mime.content_hex = {0xab, 0x01};
  // Until a format is set, neither content is shown, even though both are filled. The format then
  // selects one of them.
  EXPECT_EQ(mime.String(), "");
  mime.format = MimeFormat::kHex;
  EXPECT_EQ(mime.String(), "ab 01");
  mime.format = MimeFormat::kAscii;
  EXPECT_EQ(mime.String(), "text");

  NdefRecordPayloadGeo geo;
  geo.latitude = "1";
  geo.longitude = "2";
  NdefRecordPayloadPoster poster;
  poster.title = "t";
  poster.uri = "u";
  NdefRecordPayloadText text;
  text.text = "hello";
  text.lang = "German";
  Ndef ndef;
  ndef.message = {NdefRecord::Of(geo), NdefRecord::Of(poster),
                  NdefRecord::Of(text)};
  // The records are joined by line breaks with none at the end. The text record shows only its
  // text, not its language.
  EXPECT_EQ(ndef.String(), "1, 2\nt, u\nhello");
  EXPECT_EQ(Ndef{}.String(), "");
}

TEST(TablesTest, NamesAndCodes) {
  EXPECT_EQ(TnfToString(0), "Empty");
  EXPECT_EQ(TnfToString(2), "MIME media-type");
  EXPECT_EQ(TnfToString(7), "Reserved");
  // Value 7 still has a name because it fits the three bits of the field. Values outside 0 to 7
  // give an empty string rather than an error.
  EXPECT_EQ(TnfToString(8), "");
  EXPECT_EQ(TnfToString(-1), "");
  EXPECT_EQ(LangToCode("Japanese"), "ja");
  EXPECT_EQ(LangToCode("Hebrew"), "he");
  EXPECT_EQ(LangToCode("japanese"), "en");
  EXPECT_EQ(CodeToLang("ga"), "Irish");
  // The code is compared whole, without cutting off the region, so "ru-RU" is not found and falls
  // back to English.
  EXPECT_EQ(CodeToLang("ru-RU"), "English");
  EXPECT_EQ(CodeToLang(""), "English");
  EXPECT_EQ(ToString(NdefRecordPayloadType::kPoster), "poster");
  EXPECT_EQ(ToString(static_cast<NdefRecordPayloadType>(11)), "unknown");
  EXPECT_EQ(StringToNdefRecordPayloadType("aar"), NdefRecordPayloadType::kAar);
  // "unknown" is a word the conversion to text can produce but the conversion back refuses. A name
  // that matches no kind gives no value, whereas an unmatched MIME format below gives kUnknown.
  EXPECT_FALSE(StringToNdefRecordPayloadType("unknown"));
  EXPECT_FALSE(StringToNdefRecordPayloadType("Raw"));
  EXPECT_EQ(StringToMimeFormat("hex"), MimeFormat::kHex);
  EXPECT_EQ(StringToMimeFormat("HEX"), MimeFormat::kUnknown);
  EXPECT_EQ(ToString(static_cast<MimeFormat>(3)), "unknown");
}

}  // namespace
}  // namespace ostrel::ndef
