/*
 * Takes job steps from JSON text to a JobStepResource, on to a JobStep with typed parameters, and
 * back to JSON. Parse checks the command name and that the needed parameters are present;
 * ToJobStep decodes base64, locales and templates, and the tests fix which of the two stages
 * refuses an input. Command outputs make a similar trip through ToResource and ToOutput. Most
 * messages and all dumped JSON are compared as exact text, so wording, key order and spacing all
 * count.
 */
#include "service/models/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "service/models/job.h"
#include "service/models/json.h"

namespace ostrel::service {
namespace {

std::string Dump(const OrderedJson& json) { return DumpJson(json); }

// One row of the decoding table. A row with an error leaves params unread.
struct DecodeCase {
  const char* json;
  // Empty when the step decodes.
  const char* error;
  // The parameters as written back, when the step decodes.
  const char* params = "";
};

// Every step check in its order, with the edge of each.
const DecodeCase kDecodeCases[] = {
    {R"({"command":"read_ndef","params":{}})", "", "{}"},
    {R"({"command":"read_ndef","params":null})", "", "{}"},
    {R"({"command":"read_ndef","params":{"any":[1,2]}})", "", "{}"},
    {R"({"command":"read_ndef"})", "Job step should have 'params' field"},
    {R"({"command":"READ_NDEF","params":{}})",
     "Job step have not valid command name"},
    {R"({"command":"unknown","params":{}})",
     "Job step have not valid command name"},
    {R"({"params":{}})", "Job step should have 'command' field"},
    {R"({"command":5,"params":{}})", "Job step should have 'command' field"},
    {R"({"command":null,"params":{}})", "Job step should have 'command' field"},
    // The command is checked before the parameters are looked for.
    {R"({"command":"nope"})", "Job step have not valid command name"},
    {R"({"command":"get_tags","params":{}})", "", "{}"},
    {R"({"command":"format_default","params":{}})", "", "{}"},
    {R"({"command":"lock_permanent","params":{}})", "", "{}"},
    {R"({"command":"remove_password","params":{}})", "", "{}"},
    {R"({"command":"get_dump","params":{}})", "", "{}"},
    {R"({"command":"transmit_adapter","params":{"tx_bytes":"/wBIAAA="}})", "",
     R"({"tx_bytes":"/wBIAAA="})"},
    {R"({"command":"transmit_adapter","params":{}})",
     "Command 'transmit_adapter'should have not empty 'tx_bytes' param"},
    {R"({"command":"transmit_tag","params":{"tx_bytes":""}})",
     "Command 'transmit_tag'should have not empty 'tx_bytes' param"},
    {R"({"command":"transmit_tag","params":null})",
     "Command 'transmit_tag'should have not empty 'tx_bytes' param"},
    // Base64 is examined later, when the job is made.
    {R"({"command":"transmit_tag","params":{"tx_bytes":"not base64"}})", "",
     R"({"tx_bytes":"not base64"})"},
    {R"({"command":"set_password","params":{"password":""}})",
     "Command 'set_pasword' should have not empty 'password' param"},
    // A password is taken in but never shown back.
    {R"({"command":"set_password","params":{"password":"/////w=="}})", "",
     R"({"password":""})"},
    {R"({"command":"auth_password","params":{}})",
     "Command 'auth_password' should have not empty 'password' param"},
    {R"({"command":"set_locale","params":{"locale":""}})",
     "Command 'set_locale' should have not empty 'locale' param"},
    {R"({"command":"set_locale","params":{"locale":"de"}})", "",
     R"({"locale":"de"})"},
    {R"({"command":"write_ndef","params":{"message":[]}})", "",
     R"({"message":null})"},
    {R"({"command":"write_ndef","params":{}})", "", R"({"message":null})"},
    {R"({"command":"write_ndef","params":null})", "", R"({"message":null})"},
    {R"({"command":"write_ndef","params":{"message":[)"
     R"({"type":"url","data":{"url":"https://a.b/<&>"}},)"
     R"({"type":"raw","data":{"tnf":0}}]}})",
     "",
     R"({"message":[{"type":"url","data":{"url":"https://a.b/<&>"}},)"
     R"({"type":"raw","data":{"tnf":0,"type":"","id":"","payload":""}}]})"},
    // The first record that fails ends the decoding with its own message.
    {R"({"command":"write_ndef","params":{"message":[{"data":{}},)"
     R"({"type":"URL","data":{}}]}})",
     "Ndef record should have 'type' field"},
    {R"({"command":"write_ndef","params":{"message":[)"
     R"({"type":"url","data":{"url":"x"}},{"type":"text"}]}})",
     "Ndef record  should have 'data' field"},
    {R"({"command":"write_ndef","params":{"message":[)"
     R"({"type":"url","data":null}]}})",
     "Url field of Url type record should be not empty"},
};

// Runs each row through Parse and, when it decodes, writes it back twice: the parameters alone and
// the whole step. A row that fails must give exactly its message, which also proves the order of
// the checks, since some rows break more than one rule.
TEST(JobStepDecodeTest, ChecksInOrder) {
  for (const DecodeCase& c : kDecodeCases) {
    Result<JobStepResource> step = JobStepResource::Parse(c.json);
    // The conversion to std::string makes this a test of the text; a bare pointer to "" is not
    // null.
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(step) << c.json << ": " << step.error().message();
      // A decoded step has a parameter object even when the JSON said null: "params":null for
      // read_ndef is written back as {}.
      ASSERT_NE(step->params, nullptr) << c.json;
      EXPECT_EQ(Dump(step->params->ToJson()), c.params) << c.json;
      // The expected step is put together from the parsed command and the row, for example
      // {"command":"read_ndef","params":{}}. Unknown parameters such as "any" are gone by then.
      EXPECT_EQ(Dump(step->ToJson()), std::string(R"({"command":")") +
                                          std::string(step->command) +
                                          R"(","params":)" + c.params + "}")
          << c.json;
    } else {
      ASSERT_FALSE(step) << c.json;
      EXPECT_EQ(step.error().message(), c.error) << c.json;
    }
  }
}

TEST(JobStepDecodeTest, ReaderErrorsPassThrough) {
  // Malformed JSON, a value that is not an object, and parameters of the
  // wrong JSON type fail with the reader's own text.
  for (const char* json :
       {R"({"command":"read_ndef","params":{})", R"([1])", R"("x")",
        R"({"command":"read_ndef","params":[]})",
        R"({"command":"transmit_tag","params":{"tx_bytes":5}})",
        R"({"command":"set_locale","params":"en"})"}) {
    // The first text lacks its closing brace; the others are well-formed but have a wrong type at
    // the top level, in params or in a field.
    Result<JobStepResource> step = JobStepResource::Parse(json);
    ASSERT_FALSE(step) << json;
    // The prefix "Job step" belongs to the decoder's own checks. Only its absence is tested, so
    // the reader's wording is free to change.
    EXPECT_THAT(step.error().message(),
                ::testing::Not(::testing::StartsWith("Job step")))
        << json;
    EXPECT_FALSE(step.error().message().empty());
  }
}

// Every row here passes Parse, because the needed fields are present and not empty, and only
// ToJobStep looks at what they hold. "MAA" and "/////w=" fail because their base64 padding is
// incomplete, "a b=" because of the space. "EN" fails because the locale is matched by case.
TEST(ToParamsTest, ConversionsAndMessages) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {R"({"command":"transmit_adapter","params":{"tx_bytes":"!!"}})",
       "Could not decode tx_bytes. It should be base64 encoded"},
      {R"({"command":"transmit_tag","params":{"tx_bytes":"MAA"}})",
       "Could not decode tx_bytes. It should be base64 encoded"},
      {R"({"command":"set_password","params":{"password":"/////w="}})",
       "Could not decode password. It should be base64 encoded"},
      {R"({"command":"auth_password","params":{"password":"a b="}})",
       "Could not decode password. It should be base64 encoded"},
      {R"({"command":"set_locale","params":{"locale":"de"}})",
       "Not valid locale. Should be 'en' or 'ru'"},
      {R"({"command":"set_locale","params":{"locale":"EN"}})",
       "Not valid locale. Should be 'en' or 'ru'"},
      {R"({"command":"get_dump","params":{"x":1}})", ""},
  };
  for (const Case& c : cases) {
    Result<JobStepResource> step = JobStepResource::Parse(c.json);
    // A row refused this early would not reach the conversion under test, and step-> below needs a
    // value.
    ASSERT_TRUE(step) << c.json;
    Result<JobStep> converted = step->ToJobStep();
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(converted) << c.json;
    } else {
      ASSERT_FALSE(converted) << c.json;
      EXPECT_EQ(converted.error().message(), c.error) << c.json;
    }
  }

  // The parsed resource is a temporary that is gone after this statement, so the JobStep must not
  // refer back to it.
  Result<JobStep> locale =
      JobStepResource::Parse(
          R"({"command":"set_locale","params":{"locale":"ru"}})")
          ->ToJobStep();
  ASSERT_TRUE(locale);
  EXPECT_EQ(locale->command, Command::kSetLocale);
  // A cast to a reference throws std::bad_cast on the wrong type, so this line also checks which
  // parameter class was made.
  EXPECT_EQ(dynamic_cast<const SetLocaleParams&>(*locale->params).locale,
            Locale::kRu);

  // "AQIDBA==" is base64 for the bytes 01 02 03 04.
  Result<JobStep> password =
      JobStepResource::Parse(
          R"({"command":"auth_password","params":{"password":"AQIDBA=="}})")
          ->ToJobStep();
  ASSERT_TRUE(password);
  EXPECT_EQ(dynamic_cast<const AuthPasswordParams&>(*password->params).password,
            (Bytes{1, 2, 3, 4}));

  // A step resource without parameters converts to a step without them.
  JobStepResource bare{.command = "read_ndef", .params = nullptr};
  EXPECT_EQ(bare.ToJobStep()->params, nullptr);
  // A missing parameter object is written as null, unlike the {} of a step that came through
  // Parse.
  EXPECT_EQ(Dump(bare.ToJson()), R"({"command":"read_ndef","params":null})");
}

TEST(WriteNdefTest, RecordsThroughTheNdefResources) {
  Result<JobStepResource> step = JobStepResource::Parse(
      R"({"command":"write_ndef","params":{"message":[)"
      R"({"type":"text","data":{"text":"hi","lang":"English"}},)"
      R"({"type":"raw","data":{"tnf":1,"type":"U","payload":"AWE="}}]}})");
  ASSERT_TRUE(step) << step.error().message();
  Result<JobStep> converted = step->ToJobStep();
  ASSERT_TRUE(converted) << converted.error().message();
  const auto& params = dynamic_cast<const WriteNdefParams&>(*converted->params);
  // Both records arrive, and the checks below rely on their keeping the order of the JSON.
  ASSERT_EQ(params.message.size(), 2u);
  EXPECT_EQ(params.message[0].type, ndef::NdefRecordPayloadType::kText);
  EXPECT_EQ(params.message[1].type, ndef::NdefRecordPayloadType::kRaw);
  // Back to the resource it came from.
  EXPECT_EQ(Dump(params.ToResource()->ToJson()), Dump(step->params->ToJson()));

  Result<JobStepResource> bad_payload = JobStepResource::Parse(
      R"({"command":"write_ndef","params":{"message":[)"
      R"({"type":"url","data":{"url":"x"}},)"
      R"({"type":"raw","data":{"tnf":1,"type":"U","payload":"***"}}]}})");
  // The broken payload passes Parse, as base64 is not examined there. On conversion the second
  // record fails the whole step, though the first one is good.
  ASSERT_TRUE(bad_payload);
  EXPECT_EQ(bad_payload->ToJobStep().error().message(),
            "Could not decode payload. It should be base64 encoded");

  // A write_ndef step without "message" is no error: it converts to an empty list of records.
  EXPECT_TRUE(
      dynamic_cast<const WriteNdefParams&>(
          *JobStepResource::Parse(R"({"command":"write_ndef","params":{}})")
               ->ToJobStep()
               ->params)
          .message.empty());
}

// A template keeps its records with their placeholders, checked when the
// step is converted; "template" and "verify" are written only when set, so
// the steps of existing jobs read as before.
TEST(WriteNdefTest, TemplateAndVerifyFlags) {
  Result<JobStepResource> step = JobStepResource::Parse(
      R"({"command":"write_ndef","params":{"message":[)"
      R"({"type":"url","data":{"url":"https://x.test/{row.sku}/{counter:04}"}}],)"
      R"("template":true,"verify":true}})");
  ASSERT_TRUE(step) << step.error().message();
  Result<JobStep> converted = step->ToJobStep();
  ASSERT_TRUE(converted) << converted.error().message();
  const auto& params = dynamic_cast<const WriteNdefParams&>(*converted->params);
  EXPECT_TRUE(params.is_template);
  EXPECT_TRUE(params.verify);
  // With the flag set the records go to templates and message stays empty, so code that uses these
  // parameters has to look at is_template first.
  EXPECT_TRUE(params.message.empty());
  ASSERT_EQ(params.templates.size(), 1u);
  // Placeholders are written back unchanged, including the format in "{counter:04}".
  EXPECT_EQ(Dump(params.ToResource()->ToJson()),
            R"({"message":[{"type":"url","data":{"url":)"
            R"("https://x.test/{row.sku}/{counter:04}"}}],)"
            R"("template":true,"verify":true})");

  // An unknown placeholder fails the conversion, naming it.
  auto bad = JobStepResource::Parse(
      R"({"command":"write_ndef","params":{"message":[)"
      R"({"type":"text","data":{"text":"{nope}","lang":"en"}}],)"
      R"("template":true}})");
  ASSERT_TRUE(bad);
  EXPECT_THAT(bad->ToJobStep().error().message(), ::testing::HasSubstr("nope"));
  // Without "template" braces are text.
  auto literal = JobStepResource::Parse(
      R"({"command":"write_ndef","params":{"message":[)"
      R"({"type":"text","data":{"text":"{nope}","lang":"en"}}]}})");
  ASSERT_TRUE(literal);
  EXPECT_TRUE(literal->ToJobStep());
  // A flag that is off leaves no trace in the JSON; it is not written as false.
  EXPECT_EQ(Dump(literal->params->ToJson()).find("template"),
            std::string::npos);

  for (const auto& [json, dumped] :
       std::vector<std::pair<std::string, std::string>>{
           {R"({"command":"format_default","params":{}})", "{}"},
           {R"({"command":"format_default","params":{"verify":true}})",
            R"({"verify":true})"},
           {R"({"command":"check_signature","params":null})", "{}"}}) {
    // Each row goes from JSON to a resource, to a JobStep and back to a resource, so a flag lost
    // at any stage shows in the dump. Null parameters come back as {}.
    auto parsed = JobStepResource::Parse(json);
    ASSERT_TRUE(parsed) << json;
    EXPECT_EQ(Dump(parsed->ToJobStep()->params->ToResource()->ToJson()),
              dumped);
  }
  // "verify" must be a JSON boolean; the text "yes" is refused by Parse and not converted.
  EXPECT_FALSE(JobStepResource::Parse(
      R"({"command":"format_default","params":{"verify":"yes"}})"));
}

TEST(CheckSignatureTest, OutputValidAndSignature) {
  // Three bytes of 0x55 are four groups of the bits 010101, each written as "V", so no padding is
  // needed.
  CheckSignatureOutput output(false, Bytes{0x55, 0x55, 0x55});
  EXPECT_EQ(Dump(output.ToResource()->ToJson()),
            R"({"valid":false,"signature":"VVVV"})");
  auto back = output.ToResource()->ToOutput();
  ASSERT_TRUE(back);
  // The first star opens the Result and the second follows the pointer to the output object.
  EXPECT_EQ(dynamic_cast<const CheckSignatureOutput&>(**back).signature,
            (Bytes{0x55, 0x55, 0x55}));
}

// Sends a message with one URL record through the resource and back, and checks that the read-only
// flag and the address survive.
TEST(ReadNdefTest, OutputResourceAndBack) {
  ndef::Ndef message;
  message.read_only = true;
  ndef::NdefRecordPayloadUrl url;
  url.url = "https://example.com";
  message.message.push_back(ndef::NdefRecord::Of(url));
  ReadNdefOutput output(message);
  CommandOutputResourcePtr resource = output.ToResource();
  EXPECT_EQ(Dump(resource->ToJson()),
            R"({"ndef":{"read_only":true,"message":[{"type":"url",)"
            R"("data":{"url":"https://example.com"}}]}})");
  Result<CommandOutputPtr> back = resource->ToOutput();
  ASSERT_TRUE(back);
  const auto& read = dynamic_cast<const ReadNdefOutput&>(**back);
  EXPECT_TRUE(read.ndef.read_only);
  EXPECT_EQ(read.ndef.String(), "https://example.com");

  // A message without records is written as null and not as [], just like the parameters of
  // write_ndef.
  EXPECT_EQ(Dump(ReadNdefOutput(ndef::Ndef{}).ToResource()->ToJson()),
            R"({"ndef":{"read_only":false,"message":null}})");
}

// Turns typed parameters back into resources: bytes become base64, and a locale becomes its text.
TEST(ParamsToResourceTest, BytesAsBase64AndLocaleText) {
  const auto password =
      std::dynamic_pointer_cast<const SetPasswordParamsResource>(
          SetPasswordParams(Bytes(4, 0xFF)).ToResource());
  ASSERT_NE(password, nullptr);
  // Four bytes of 0xFF are 32 set bits: five groups of six give "/", and the last two bits, filled
  // up with zeros, give "w".
  EXPECT_EQ(password->password, "/////w==");
  // The resource holds the real password, and only ToJson blanks it. A password step written as
  // JSON can therefore not be read back, since Parse refuses an empty password.
  EXPECT_EQ(Dump(password->ToJson()), R"({"password":""})");
  EXPECT_EQ(Dump(AuthPasswordParams(Bytes(4, 1)).ToResource()->ToJson()),
            R"({"password":""})");
  EXPECT_EQ(Dump(TransmitAdapterParams({}).ToResource()->ToJson()),
            R"({"tx_bytes":""})");
  EXPECT_EQ(Dump(SetLocaleParams(Locale::kUnknown).ToResource()->ToJson()),
            R"({"locale":"unknown"})");
  EXPECT_EQ(Dump(SetLocaleParams(Locale::kEn).ToResource()->ToJson()),
            R"({"locale":"en"})");
  EXPECT_EQ(Dump(GetTagsParams().ToResource()->ToJson()), "{}");
}

TEST(OutputsTest, ResourcesAndBack) {
  // Empty lists are written as null, while an output that carries no data is written as {}.
  EXPECT_EQ(Dump(GetDumpOutput({}).ToResource()->ToJson()),
            R"({"memory_dump":null})");
  EXPECT_EQ(Dump(WriteNdefOutput().ToResource()->ToJson()), "{}");
  EXPECT_EQ(Dump(GetTagsOutput({}).ToResource()->ToJson()), R"({"tags":null})");
  // The bytes 90 00 fill two of the three places in a base64 group, hence the single "=".
  EXPECT_EQ(Dump(TransmitTagOutput({0x90, 0x00}).ToResource()->ToJson()),
            R"({"rx_bytes":"kAA="})");

  // The second page has no data and no info; both fields are still written, as empty strings.
  GetDumpOutput dump(
      {PageDump{.page = "00", .data = "04 A1 B2 8F", .info = "UID"},
       PageDump{.page = "01", .data = "", .info = ""}});
  CommandOutputResourcePtr dump_resource = dump.ToResource();
  EXPECT_EQ(
      Dump(dump_resource->ToJson()),
      R"({"memory_dump":[{"page":"00","data":"04 A1 B2 8F","info":"UID"},)"
      R"({"page":"01","data":"","info":""}]})");
  Result<CommandOutputPtr> dump_back = dump_resource->ToOutput();
  ASSERT_TRUE(dump_back);
  // The whole list is compared, so the order and all compared fields of the pages must survive the
  // trip.
  EXPECT_EQ(dynamic_cast<const GetDumpOutput&>(**dump_back).memory_dump,
            dump.memory_dump);

  Tag tag;
  tag.tag_id = "t";
  tag.type = TagType::kNfc;
  tag.uid = {1, 2};
  GetTagsOutput tags({tag});
  Result<CommandOutputPtr> tags_back = tags.ToResource()->ToOutput();
  ASSERT_TRUE(tags_back);
  EXPECT_EQ(dynamic_cast<const GetTagsOutput&>(**tags_back).tags, tags.tags);

  struct Case {
    CommandOutputResourcePtr resource;
    const char* error;
  };
  // A copy of the good tag with only the uid spoiled, so that nothing else can cause the failure.
  TagResource bad_tag = tag.ToResource();
  bad_tag.uid = "?";
  // "*" is outside the base64 alphabet, "AAA" lacks its padding and "====" is nothing but padding.
  // In the last row the good tag comes first, which shows that later tags are checked too and that
  // one bad tag fails the whole output.
  const Case cases[] = {
      {std::make_shared<TransmitAdapterOutputResource>("*"),
       "Could not decode rx_bytes. It should be base64 encoded"},
      {std::make_shared<TransmitTagOutputResource>("AAA"),
       "Could not decode rx_bytes. It should be base64 encoded"},
      {std::make_shared<AuthPasswordOutputResource>("===="),
       "Could not decode ack. It should be base64 encoded"},
      {std::make_shared<GetTagsOutputResource>(
           std::vector<TagResource>{tag.ToResource(), bad_tag}),
       "Could not decode Uid. It should be base64 encoded"},
  };
  for (const Case& c : cases) {
    Result<CommandOutputPtr> output = c.resource->ToOutput();
    ASSERT_FALSE(output) << c.error;
    // The message names the field that failed, so each resource must pass on its own name:
    // rx_bytes, ack or Uid.
    EXPECT_EQ(output.error().message(), c.error);
  }
  // The counterpart of the failing rows: "q80=" is valid base64 for the bytes AB CD.
  Result<CommandOutputPtr> ack = AuthPasswordOutputResource("q80=").ToOutput();
  ASSERT_TRUE(ack);
  EXPECT_EQ(dynamic_cast<const AuthPasswordOutput&>(**ack).ack,
            (Bytes{0xAB, 0xCD}));
}

}  // namespace
}  // namespace ostrel::service
