// Record resources: decoding with validation, and conversions both ways.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ndef/ndef.h"
#include "tests/ndef/test_util.h"

namespace ostrel::ndef {
namespace {

using testing::H;
using ::testing::HasSubstr;

// One JSON text and the exact message it must produce. Valid rows share the table, so a check that
// becomes too strict is noticed as well.
struct ValidationCase {
  const char* json;
  const char* error;  // "" when the resource is valid
};

// GoogleTest runs this as Messages/UnmarshalJsonTest, which keeps it apart from the plain tests
// that use the same suite name.
class UnmarshalJsonTest : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(UnmarshalJsonTest, ChecksInOrder) {
  auto resource = NdefRecordResource::UnmarshalJson(GetParam().json);
  // The string_view compares the contents; comparing the pointer with "" would not be reliable.
  if (std::string_view(GetParam().error).empty()) {
    EXPECT_TRUE(resource) << GetParam().json << ": "
                          << resource.error().message();
  } else {
    // Asserted before the next line because an error can only be read from a failed result.
    ASSERT_FALSE(resource) << GetParam().json;
    EXPECT_EQ(resource.error().message(), GetParam().error) << GetParam().json;
  }
}

// The type is checked before the data, and the first failing check decides the message: an empty
// MIME type is reported even though "HEX" is wrong too. Null data counts as an object without
// fields, so a url then lacks its url. TNF 0 needs no payload. The payload "%%" passes, since
// base64 is only decoded later, in ToNdefRecord. Unknown keys and an absent text language are
// accepted, and a last name does not make up for an empty first name.
INSTANTIATE_TEST_SUITE_P(
    Messages, UnmarshalJsonTest,
    ::testing::Values(
        ValidationCase{R"({"data":{}})",
                       "Ndef record should have 'type' field"},
        ValidationCase{R"({"type":1,"data":{}})",
                       "Ndef record should have 'type' field"},
        ValidationCase{R"({"type":null,"data":{}})",
                       "Ndef record should have 'type' field"},
        ValidationCase{R"({"Type":"url","data":{}})",
                       "Ndef record should have 'type' field"},
        ValidationCase{R"({"type":"unknown","data":{}})",
                       "Ndef record have not valid type"},
        ValidationCase{R"({"type":"URL","data":{}})",
                       "Ndef record have not valid type"},
        ValidationCase{R"({"type":"text"})",
                       "Ndef record  should have 'data' field"},
        ValidationCase{R"({"type":"raw","data":{"tnf":0}})", ""},
        ValidationCase{R"({"type":"raw","data":{"tnf":7,"payload":"AA=="}})",
                       "Tnf field of Raw type record should have value from "
                       "'0' to '6'"},
        ValidationCase{R"({"type":"raw","data":{"tnf":-1,"payload":"AA=="}})",
                       "Tnf field of Raw type record should have value from "
                       "'0' to '6'"},
        ValidationCase{R"({"type":"raw","data":{"tnf":1,"payload":""}})",
                       "Payload field of Raw type record should be not empty"},
        ValidationCase{R"({"type":"raw","data":{"tnf":6,"payload":"%%"}})", ""},
        ValidationCase{R"({"type":"url","data":null})",
                       "Url field of Url type record should be not empty"},
        ValidationCase{R"({"type":"url","data":{"url":"x","more":1}})", ""},
        ValidationCase{R"({"type":"text","data":{"lang":"English"}})",
                       "Text field of Text type record should be not empty"},
        ValidationCase{R"({"type":"text","data":{"text":"x"}})", ""},
        ValidationCase{R"({"type":"uri","data":{"uri":""}})",
                       "Uri field of Uri type record should be not empty"},
        ValidationCase{R"({"type":"vcard","data":{"last_name":"Doe"}})",
                       "First name field of Vcard type record should be not "
                       "empty"},
        ValidationCase{R"({"type":"mime","data":{"type":"","format":"HEX"}})",
                       "Type field of Mime type record should be not empty"},
        ValidationCase{
            R"({"type":"mime","data":{"type":"a/b","format":"HEX"}})",
            "Format field of Mime type record has invalid value"},
        ValidationCase{
            R"({"type":"mime","data":{"type":"a/b","format":"hex"}})", ""},
        ValidationCase{R"({"type":"phone","data":{}})",
                       "Phone number field of Phone type record should be not "
                       "empty"},
        ValidationCase{R"({"type":"geo","data":{}})",
                       "Latitude field of Geo type record should be not empty"},
        ValidationCase{R"({"type":"geo","data":{"latitude":"1"}})",
                       "Longitude field of Geo type record should be not "
                       "empty"},
        ValidationCase{R"({"type":"aar","data":{}})",
                       "Package name field of Android application type record "
                       "should be not empty"},
        ValidationCase{R"({"type":"poster","data":{"uri":"u"}})",
                       "Title name field of Smartposter type record should be "
                       "not empty"},
        ValidationCase{R"({"type":"poster","data":{"title":"t"}})",
                       "Uri name field of Smartposter type record should be "
                       "not empty"}));

TEST(UnmarshalJsonTest, ReaderErrorsPassThrough) {
  // These fail while the JSON is being read, before the checks on empty fields. They range from
  // cut-off or empty text and a top-level array to wrong value types, a number beyond the signed
  // 64-bit range and a byte that is not UTF-8.
  const char* cases[] = {
      "{",
      "[]",
      "",
      R"({"type":"url","data":{"url":5}})",
      R"({"type":"url","data":"x"})",
      R"({"type":"raw","data":{"tnf":1.5,"payload":"AA=="}})",
      R"({"type":"raw","data":{"tnf":"1","payload":"AA=="}})",
      R"({"type":"raw","data":{"tnf":18446744073709551615,"payload":"AA=="}})",
      "{\"type\":\"url\",\"data\":{\"url\":\"\xff\"}}",
  };
  for (const char* json : cases) {
    auto resource = NdefRecordResource::UnmarshalJson(json);
    ASSERT_FALSE(resource) << json;
    // Only the presence of some text is required here, so the wording for malformed JSON can
    // change without breaking this test.
    EXPECT_FALSE(resource.error().message().empty());
  }
}

TEST(UnmarshalJsonTest, FieldTypeErrorTexts) {
  struct Case {
    const char* json;
    const char* error;
  };
  // The messages name the field, the type it should have and the JSON type found. A fraction and
  // an integer that is too large are both numbers, so they share the words "not this number". The
  // second of these also lacks a payload, yet the type error comes first.
  const Case cases[] = {
      {R"({"type":"url","data":{"url":5}})",
       "Ndef record data field 'url' should be a string, not number"},
      {R"({"type":"text","data":{"text":"t","lang":false}})",
       "Ndef record data field 'lang' should be a string, not boolean"},
      {R"({"type":"raw","data":{"tnf":1.5,"payload":"AA=="}})",
       "Ndef record data field 'tnf' should be an integer, not this number"},
      {R"({"type":"raw","data":{"tnf":18446744073709551615}})",
       "Ndef record data field 'tnf' should be an integer, not this number"},
      {R"({"type":"raw","data":{"tnf":"1","payload":"AA=="}})",
       "Ndef record data field 'tnf' should be an integer, not string"},
      {R"({"type":"url","data":"x"})",
       "Ndef record data should be a JSON object, not string"},
  };
  for (const Case& c : cases) {
    auto resource = NdefRecordResource::UnmarshalJson(c.json);
    ASSERT_FALSE(resource) << c.json;
    EXPECT_EQ(resource.error().message(), c.error) << c.json;
  }
  // Errors in the outer object say "Ndef message" where those inside a record say "Ndef record",
  // so a caller can tell which level is wrong.
  const Case messages[] = {
      {R"({"read_only":"yes"})",
       "Ndef message field 'read_only' should be a boolean, not string"},
      {R"({"message":{}})",
       "Ndef message field 'message' should be an array, not object"},
  };
  for (const Case& c : messages) {
    auto resource = NdefResource::UnmarshalJson(c.json);
    ASSERT_FALSE(resource) << c.json;
    EXPECT_EQ(resource.error().message(), c.error) << c.json;
  }
}

TEST(ToNdefRecordTest, RawWithTnfZeroIsAnEmptyRecord) {
  auto resource =
      NdefRecordResource::UnmarshalJson(R"({"type":"raw","data":{"tnf":0}})");
  ASSERT_TRUE(resource);
  auto record = resource->ToNdefRecord();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->type, NdefRecordPayloadType::kRaw);
  // With TNF 0 the absent type, id and payload stay empty, giving a record equal to a default one,
  // which is also what the encoder demands for this TNF.
  EXPECT_EQ(record->ToRecord(), Record{});
}

// Collects the decode error lines in a list instead of printing them. The output setting lives
// outside the fixture, so it has to be put back after each test.
class DecodeErrorOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The callback keeps a pointer to this fixture, so it must not stay installed once the fixture
    // is gone. Each line is copied into a string, because the view need not stay valid after the
    // call.
    SetDecodeErrorOutput(
        [this](std::string_view text) { lines_.emplace_back(text); });
  }
  // Runs even when an assertion has ended the test early, so later tests do not call into a
  // destroyed fixture.
  void TearDown() override { SetDecodeErrorOutput(StandardOut); }
  std::vector<std::string> lines_;
};

TEST_F(DecodeErrorOutputTest, BadBase64FailsInToPayloadWithOneLine) {
  auto raw = NdefRecordResource::UnmarshalJson(
      R"({"type":"raw","data":{"tnf":1,"type":"T","payload":"not base64"}})");
  // Reading the resource succeeds with invalid base64, since at that point the payload only has to
  // be non-empty. The failure belongs to the conversion below.
  ASSERT_TRUE(raw);
  auto record = raw->ToNdefRecord();
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error().message(),
            "Could not decode payload. It should be base64 encoded");
  // The caller gets a fixed message, and the detail goes to the output as a single line. Asserting
  // the size first makes the index below valid.
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_THAT(lines_[0], ::testing::StartsWith("decode error: "));

  // "AA=" is one padding character short of a full group of four. The content is decoded because
  // the format is hex; an ascii content would be taken as it is.
  auto mime = NdefRecordResource::UnmarshalJson(
      R"({"type":"mime","data":{"type":"a/b","format":"hex","content":"AA="}})");
  ASSERT_TRUE(mime);
  EXPECT_EQ(mime->ToNdefRecord().error().message(),
            "Could not decode content. It should be base64 encoded for hex "
            "type mime");
  // The list still holds the line from the raw record, so a total of two means that the MIME
  // failure also added exactly one.
  EXPECT_EQ(lines_.size(), 2u);
}

TEST(NdefResourceTest, JsonKeysInTheirOrder) {
  NdefRecordPayloadRaw raw;
  raw.tnf = 2;
  raw.type = "a/b";
  raw.id = "i";
  raw.payload = {0x01, 0x02, 0x03};
  NdefRecordPayloadMime mime;
  mime.type = "a/b";
  mime.format = MimeFormat::kHex;
  mime.content_hex = {0xff};
  NdefRecordPayloadVcard vcard;
  vcard.first_name = "F";
  Ndef ndef;
  ndef.read_only = true;
  ndef.message = {NdefRecord::Of(raw), NdefRecord::Of(mime),
                  NdefRecord::Of(vcard)};
  // The comparison is on the text, so key order counts. The vcard keys run alphabetically up to
  // phone_work, followed by title and site, and empty fields are written too. Bytes become base64:
  // 01 02 03 gives "AQID" and FF gives "/w==".
  EXPECT_EQ(
      DumpJson(ndef.ToResource().ToJson()),
      R"({"read_only":true,"message":[)"
      R"({"type":"raw","data":{"tnf":2,"type":"a/b","id":"i","payload":"AQID"}},)"
      R"({"type":"mime","data":{"type":"a/b","format":"hex","content":"/w=="}},)"
      R"({"type":"vcard","data":{"address_city":"","address_country":"",)"
      R"("address_postal_code":"","address_region":"","address_street":"",)"
      R"("email":"","first_name":"F","last_name":"","organization":"",)"
      R"("phone_cell":"","phone_home":"","phone_work":"","title":"","site":""}}]})");
  // A message without records is written as null and not as an empty array. Reading accepts null
  // in return.
  EXPECT_EQ(DumpJson(Ndef{}.ToResource().ToJson()),
            R"({"read_only":false,"message":null})");
}

TEST(NdefResourceTest, EveryKindSurvivesJsonBothWays) {
  // The text must be compact and use the writer's key order, because it is compared with the
  // output character by character. The raw record has TNF 5 and an empty type, since the encoding
  // at the end would refuse any type there. The ascii content "z" is not valid base64 and shows
  // that this format skips decoding.
  const char* json =
      R"({"read_only":false,"message":[)"
      R"({"type":"raw","data":{"tnf":5,"type":"","id":"x","payload":"AQ=="}},)"
      R"({"type":"url","data":{"url":"http://a"}},)"
      R"({"type":"text","data":{"text":"a\nb","lang":"Greek"}},)"
      R"({"type":"uri","data":{"uri":"urn:x"}},)"
      R"({"type":"vcard","data":{"address_city":"c","address_country":"d",)"
      R"("address_postal_code":"e","address_region":"f","address_street":"g",)"
      R"("email":"h","first_name":"i","last_name":"j","organization":"k",)"
      R"("phone_cell":"l","phone_home":"m","phone_work":"n","title":"o","site":"p"}},)"
      R"({"type":"mime","data":{"type":"a/b","format":"ascii","content":"z"}},)"
      R"({"type":"phone","data":{"phone_number":"1"}},)"
      R"({"type":"geo","data":{"latitude":"1","longitude":"2"}},)"
      R"({"type":"aar","data":{"package_name":"p"}},)"
      R"({"type":"poster","data":{"title":"t","uri":"u"}}]})";
  auto resource = NdefResource::UnmarshalJson(json);
  ASSERT_TRUE(resource) << resource.error().message();
  auto ndef = resource->ToNdefRecord();
  ASSERT_TRUE(ndef) << ndef.error().message();
  ASSERT_EQ(ndef->message.size(), 10u);
  for (size_t i = 0; i < 10; ++i) {
    // The records are listed in the order of the enum, whose values start at 1, so the index gives
    // the expected kind. Adding a kind in the middle of the enum breaks this.
    EXPECT_EQ(static_cast<size_t>(ndef->message[i].type), i + 1);
  }
  Ndef copy = *ndef;  // deep copy
  // Emptying the original before the copy is used shows that the copy owns its payloads. If the
  // two shared data, the comparison below would read records that are gone.
  ndef->message.clear();
  EXPECT_EQ(DumpJson(copy.ToResource().ToJson()), json);
  auto encoded = EncodeMessage(copy.ToMessage());
  ASSERT_TRUE(encoded) << encoded.error().message();
  // Only success is checked here, as some kinds change when read from bytes: the ascii content,
  // for instance, would return as hex.
  EXPECT_TRUE(DecodeMessage(*encoded));
}

TEST(NdefResourceTest, FirstFailingRecordEndsTheMessage) {
  // The first record is valid, yet the result is the geo error alone. No partial message is
  // returned, and the text does not say which record failed.
  auto bad = NdefResource::UnmarshalJson(
      R"({"read_only":false,"message":[{"type":"url","data":{"url":"a"}},{"type":"geo","data":{}}]})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "Latitude field of Geo type record should be not empty");
  // Null is accepted for the message and gives an empty list, matching what the writer produces
  // for a message without records.
  auto empty =
      NdefResource::UnmarshalJson(R"({"read_only":true,"message":null})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->read_only);
  EXPECT_TRUE(empty->message.empty());
  EXPECT_FALSE(NdefResource::UnmarshalJson(R"({"read_only":"yes"})"));
  EXPECT_FALSE(NdefResource::UnmarshalJson(R"({"message":{}})"));
}

TEST(NdefResourceTest, ToNdefRecordStopsAtAPayloadError) {
  SetDecodeErrorOutput(nullptr);
  // The payload "A" is non-empty, so it passes the checks on reading, but a single character
  // cannot form a base64 group. The valid url in front of it does not save the conversion.
  auto resource = NdefResource::UnmarshalJson(
      R"({"read_only":false,"message":[{"type":"url","data":{"url":"a"}},)"
      R"({"type":"raw","data":{"tnf":2,"payload":"A"}}]})");
  ASSERT_TRUE(resource);
  auto ndef = resource->ToNdefRecord();
  // Put back after the conversion, which is what reports decode errors, and before the assertion.
  // A failing ASSERT returns from the test at once and would leave the changed output in place for
  // the tests that follow.
  SetDecodeErrorOutput(StandardOut);
  ASSERT_FALSE(ndef);
  EXPECT_THAT(ndef.error().message(), HasSubstr("Could not decode payload"));
}

}  // namespace
}  // namespace ostrel::ndef
