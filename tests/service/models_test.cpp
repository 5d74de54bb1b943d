/*
 * Checks the service's model types by turning them into resources and comparing the JSON text, key
 * order included, with fixed strings. Random ids and creation times are overwritten with fixed
 * values where a whole text is compared, and checked only by length or bound elsewhere. The same
 * models are also driven backwards, from client JSON through FromJson to ToJob or ToEvent, with
 * the exact error texts. A last strand compares two ways of writing one resource, the JSON tree
 * and the directly appended or stored text, before and after translation. The sample builders and
 * the marking translator Upper are shared by many tests, so a change to one of them moves several
 * expected strings at once.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>

#include "lib/catalogue.h"
#include "nfc/core/adapter.h"
#include "nfc/core/tag.h"
#include "nfc/core/target.h"
#include "nfc/tags/ndef_tag.h"
#include "nfc/tags/product_tag.h"
#include "nfc/tags/product_types.h"
#include "service/models/adapter.h"
#include "service/models/app_info.h"
#include "service/models/commands.h"
#include "service/models/event.h"
#include "service/models/job.h"
#include "service/models/job_run.h"
#include "service/models/json.h"
#include "service/models/service_error.h"
#include "service/models/snippet.h"
#include "service/models/tag.h"
#include "service/models/time_text.h"
#include "service/models/uuid.h"
#include "tests/support/nfc/fake_type2_target.h"

namespace ostrel::service {
namespace {

using std::chrono::milliseconds;
using ::testing::HasSubstr;

// 2019-03-05T14:22:01.123Z
TimePoint March5() {
  using namespace std::chrono;
  // sys_days is midnight UTC, so the sum does not depend on the machine's time zone. The 123 ms
  // make a lost fraction show up in the expected texts.
  return sys_days{year{2019} / 3 / 5} + hours{14} + minutes{22} + seconds{1} +
         milliseconds{123};
}

std::string Dump(const OrderedJson& json) { return DumpJson(json); }

// The byte lengths exercise base64 padding: four UID bytes leave one over after a group of three
// and give "BKGyww==", two ATR bytes give "O48=". The ndef member is left unset, so the text made
// from this tag has no "ndef" key.
Tag SampleTag() {
  Tag tag;
  tag.tag_id = "t1";
  tag.type = TagType::kNfc;
  tag.adapter_id = "a1";
  tag.adapter_name = "ACR122U";
  tag.uid = {0x04, 0xA1, 0xB2, 0xC3};
  tag.atr = {0x3B, 0x8F};
  tag.product = "NTAG213";
  tag.vendor = "NXP";
  return tag;
}

// Must stay in step with SampleTag(). It is compared alone and also embedded whole in the expected
// text of a job run.
constexpr char kSampleTagJson[] =
    R"({"tag_id":"t1","kind":"Tag","href":"/adapters/a1/tags/t1","type":"nfc",)"
    R"("adapter_id":"a1","adapter_name":"ACR122U","uid":"BKGyww==","atr":"O48=",)"
    R"("product":"NTAG213","vendor":"NXP"})";

TEST(EnumsTest, TextsAndParsing) {
  EXPECT_EQ(ToString(AdapterType::kBluetooth), "bluetooth");
  EXPECT_EQ(ToString(AdapterType::kUnknown), "unknown");
  // Neither 7 nor -1 below names an enumerator. ToString has to answer such casts with the
  // fallback text rather than index past its names.
  EXPECT_EQ(ToString(static_cast<JobStatus>(7)), "unknown");
  EXPECT_EQ(ToString(static_cast<Command>(-1)), "unknown");
  EXPECT_EQ(ToString(Command::kSetLocale), "set_locale");
  EXPECT_EQ(ToString(EventName::kJobSubmited), "job_submited");
  EXPECT_EQ(ToString(EventName::kServerStopped), "server_stopped");
  EXPECT_EQ(ToString(EventName::kJobError), "job_error");
  EXPECT_EQ(StringToEventName("job_error"), EventName::kJobError);
  EXPECT_EQ(ToString(JobRunStatus::kError), "error");
  EXPECT_EQ(ToString(SnippetCategory::kAdapter), "adapter");

  EXPECT_EQ(StringToCommand("get_dump"), Command::kGetDump);
  EXPECT_EQ(StringToEventName("run_error"), EventName::kRunError);
  EXPECT_EQ(StringToJobRunStatus("started"), JobRunStatus::kStarted);
  EXPECT_EQ(StringToLocale("ru"), Locale::kRu);
  // Exact and case-sensitive; "unknown" is no value.
  EXPECT_EQ(StringToCommand("READ_NDEF"), std::nullopt);
  // "unknown" can be written but not read: ToString produces it for kUnknown, while parsing it
  // gives nullopt. Code that reads a resource back must supply kUnknown itself.
  EXPECT_EQ(StringToAdapterType("unknown"), std::nullopt);
  EXPECT_EQ(StringToTagType(""), std::nullopt);
  EXPECT_EQ(StringToEventName("job_submitted"), std::nullopt);
  EXPECT_EQ(StringToSnippetCategory("Tag"), std::nullopt);
}

TEST(TimeTextTest, UtcWithMilliseconds) {
  // All three digits of the fraction are written even when they are zero, as the cases below show
  // with ".000".
  EXPECT_EQ(CreatedAtToString(March5()), "2019-03-05T14:22:01.123Z");
  using namespace std::chrono;
  const TimePoint nine = sys_days{year{2019} / 3 / 5} + hours{9} + minutes{5};
  // Hour 9 and minute 5 need a leading zero to keep the text at its fixed width.
  EXPECT_EQ(CreatedAtToString(nine), "2019-03-05T09:05:00.000Z");
  // Sub-millisecond parts are cut, not rounded.
  EXPECT_EQ(CreatedAtToString(nine + microseconds{999}),
            "2019-03-05T09:05:00.000Z");
  // This instant is 1 ms before the epoch, so its count is -1. The split into seconds and
  // milliseconds has to round down, giving second 59 and 999 ms; rounding toward zero would land
  // in 1970.
  EXPECT_EQ(CreatedAtToString(sys_days{year{1969} / 12 / 31} + hours{23} +
                              minutes{59} + seconds{59} + milliseconds{999}),
            "1969-12-31T23:59:59.999Z");
}

TEST(UuidTest, RandomVersion4Text) {
  // The fixed 4 is the version digit and [89ab] holds the variant bits. The groups add up to
  // 8+4+4+4+12 = 32 digits plus 4 hyphens, which is the length of 36 that other tests check for
  // generated ids.
  const std::regex pattern(
      "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  const std::string a = NewUuid();
  EXPECT_TRUE(std::regex_match(a, pattern)) << a;
  // A second call must not repeat the first, which a constant or a generator reseeded with the
  // same value would do.
  EXPECT_NE(a, NewUuid());
}

TEST(JsonTest, InvalidUtf8IsReplacedNotThrown) {
  OrderedJson json = OrderedJson::object();
  json["name"] = std::string("Reader\xff\xfe");
  // Neither 0xFF nor 0xFE can occur in UTF-8, so each one becomes its own U+FFFD (EF BF BD) and
  // the valid text before them stays. A strict dump in nlohmann::json would throw here instead.
  EXPECT_EQ(DumpJson(json), "{\"name\":\"Reader\xEF\xBF\xBD\xEF\xBF\xBD\"}");
  json["name"] = "<a & b>";
  EXPECT_EQ(DumpJson(json), R"({"name":"<a & b>"})");
}

TEST(AdapterTest, Resources) {
  Adapter adapter{.adapter_id = "a1",
                  .name = "ACS ACR122U PICC Interface 00 00",
                  .type = AdapterType::kNfc,
                  .driver = "acs"};
  EXPECT_EQ(Dump(adapter.ToResource().ToJson()),
            R"({"adapter_id":"a1","kind":"Adapter","href":"/adapters/a1",)"
            R"("name":"ACS ACR122U PICC Interface 00 00","type":"nfc",)"
            R"("driver":"acs"})");
  // An unknown type is still written, as "unknown"; the key is not dropped.
  adapter.type = AdapterType::kUnknown;
  adapter.driver = "";
  EXPECT_EQ(Dump(adapter.ToShortResource().ToJson()),
            R"({"adapter_id":"a1","kind":"AdapterShort","href":"/adapters/a1",)"
            R"("name":"ACS ACR122U PICC Interface 00 00","type":"unknown"})");
  // An empty bare list becomes null, not []. The paged lists with an "Items" key behave
  // differently and write an empty array.
  EXPECT_EQ(Dump(ToJson(AdapterListResource{})), "null");
  EXPECT_EQ(Dump(ToJson(AdapterListResource{adapter.ToShortResource()})),
            "[" + Dump(adapter.ToShortResource().ToJson()) + "]");
}

TEST(TagTest, ResourcesAndBackAgain) {
  const Tag tag = SampleTag();
  EXPECT_EQ(Dump(tag.ToResource().ToJson()), kSampleTagJson);
  // The short form leaves out the ATR, product and vendor, though the sample tag has all three.
  EXPECT_EQ(Dump(tag.ToShortResource().ToJson()),
            R"({"tag_id":"t1","kind":"TagShort","href":"/adapters/a1/tags/t1",)"
            R"("type":"nfc","adapter_id":"a1","adapter_name":"ACR122U",)"
            R"("uid":"BKGyww=="})");
  EXPECT_EQ(Dump(ToJson(TagListResource{})), "null");

  // The way back decodes both base64 fields and parses the type text, so it can fail and returns a
  // Result. Comparing whole tags then proves that no field of the sample is lost on the round
  // trip.
  Result<Tag> back = tag.ToResource().ToTag();
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, tag);

  TagResource bad_uid = tag.ToResource();
  // One padding character is missing, leaving 7 characters where base64 needs a multiple of 4.
  bad_uid.uid = "BKGyww=";
  EXPECT_EQ(bad_uid.ToTag().error().message(),
            "Could not decode Uid. It should be base64 encoded");
  TagResource bad_atr = tag.ToResource();
  // The length of 4 is right here, so it is the '*' outside the base64 alphabet that must cause
  // the error.
  bad_atr.atr = "O4*=";
  EXPECT_EQ(bad_atr.ToTag().error().message(),
            "Could not decode Atr. It should be base64 encoded");
  TagResource unknown_type = tag.ToResource();
  // Type texts match by exact case. A text that does not match turns into kUnknown and does not
  // fail the conversion, unlike undecodable bytes.
  unknown_type.type = "NFC";
  EXPECT_EQ(unknown_type.ToTag()->type, TagType::kUnknown);
}

// Gives the core-to-service conversions an adapter without hardware. Name() and Driver() return
// the values the tests look for; the other methods do nothing or return empty results.
class FakeAdapter : public nfc::NfcAdapter {
 public:
  void Close() override {}
  std::string Driver() const override { return "acs"; }
  std::any GetDriverData() const override { return {}; }
  std::shared_ptr<nfc::NfcTarget> GetTarget() const override { return {}; }
  Status Initialize(nfc::TransmitMode) override { return Ok(); }
  std::string Name() const override { return "ACR1252 1S CL Reader PICC 0"; }
  void SetDriverData(std::any) override {}
  void SetTarget(std::shared_ptr<nfc::NfcTarget>) override {}
  Result<Bytes> Transmit(ByteView) override { return Bytes{}; }
};

// The id is made during the conversion and not derived from the core adapter. Converting the same
// adapter twice gives two identities, so a caller who needs a stable id must keep the first
// result.
TEST(CoreConversionTest, AdapterGetsNewIdEachTime) {
  FakeAdapter core;
  const Adapter a = NfcAdapterToAdapter(core);
  const Adapter b = NfcAdapterToAdapter(core);
  EXPECT_EQ(a.name, "ACR1252 1S CL Reader PICC 0");
  EXPECT_EQ(a.driver, "acs");
  EXPECT_EQ(a.type, AdapterType::kNfc);
  EXPECT_EQ(a.adapter_id.size(), 36u);
  EXPECT_NE(a.adapter_id, b.adapter_id);
}

TEST(CoreConversionTest, TagTakesUidAndByteAtrOnly) {
  auto adapter = std::make_shared<FakeAdapter>();
  // The ATR travels as an "atr" entry among the target's extras, here with the type Bytes, which
  // the conversion requires.
  auto with_atr =
      std::make_shared<nfc::Target>(Bytes{0x04, 0xA1, 0xB2, 0xC3}, adapter,
                                    nfc::Extras{{"atr", Bytes{0x3B, 0x8F}}});
  // The empty technology list means there is nothing to name the product, so product and vendor
  // stay empty below. The adapter's id and name come from the arguments, not from the core
  // adapter.
  const Tag tag = NfcTagToTag(nfc::TagImpl(with_atr, {}), "a1", "Reader");
  EXPECT_EQ(tag.tag_id.size(), 36u);
  EXPECT_EQ(tag.type, TagType::kNfc);
  EXPECT_EQ(tag.adapter_id, "a1");
  EXPECT_EQ(tag.adapter_name, "Reader");
  EXPECT_EQ(tag.uid, (Bytes{0x04, 0xA1, 0xB2, 0xC3}));
  EXPECT_EQ(tag.atr, (Bytes{0x3B, 0x8F}));
  EXPECT_EQ(tag.product, "");
  EXPECT_EQ(tag.vendor, "");

  // The entry has the right key but holds a string. It is passed over rather than converted or
  // reported, and the ATR is written as "".
  auto text_atr = std::make_shared<nfc::Target>(
      Bytes{0x01}, adapter, nfc::Extras{{"atr", std::string("3B8F")}});
  const Tag other = NfcTagToTag(nfc::TagImpl(text_atr, {}), "a1", "Reader");
  EXPECT_THAT(Dump(other.ToResource().ToJson()), HasSubstr(R"("atr":"")"));
  // A target without any extras must give the same empty ATR as one with an entry of the wrong
  // type.
  auto no_atr = std::make_shared<nfc::Target>(Bytes{0x01}, adapter);
  EXPECT_TRUE(NfcTagToTag(nfc::TagImpl(no_atr, {}), "a1", "R").atr.empty());
}

TEST(CoreConversionTest, ProductAndVendorFromTheProductTechnology) {
  auto adapter = std::make_shared<FakeAdapter>();
  auto target = std::make_shared<nfc::Target>(Bytes{0x04, 0x01}, adapter);
  auto product = std::make_shared<nfc::ProductTagImpl>(
      target, nfc::ProductType::kNtag213, nfc::VendorType::kNxpSemiconductors);
  // The product goes in as a pointer to the ProductTag interface, not to its implementation. The
  // same parameter takes a plain string further down, so the type of the value is what tells a
  // real product from other content.
  nfc::TagImpl identified(
      target, {nfc::NewTagTech(nfc::kProductTechName,
                               std::shared_ptr<nfc::ProductTag>(product))});
  const Tag tag = NfcTagToTag(identified, "a1", "R");
  EXPECT_EQ(tag.product, "NTAG213");
  EXPECT_EQ(tag.vendor, nfc::String(nfc::VendorType::kNxpSemiconductors));
  // Without this check the comparison above would also pass if both vendor texts were empty.
  EXPECT_FALSE(tag.vendor.empty());
  // A "Product" technology holding something else gives no names.
  nfc::TagImpl odd(target,
                   {nfc::NewTagTech(nfc::kProductTechName, std::string("x"))});
  EXPECT_EQ(NfcTagToTag(odd, "a1", "R").product, "");
}

TEST(CoreConversionTest, NdefMessageWithItsSizeAndTheTagsRoom) {
  // An NTAG213's data area (144 bytes) holding the URI record of
  // "https://example.com" in the NDEF TLV at byte 16.
  const Bytes record = {0xD1, 0x01, 0x0C, 0x55, 0x04, 'e', 'x', 'a',
                        'm',  'p',  'l',  'e',  '.',  'c', 'o', 'm'};
  Bytes data = {0x03, static_cast<uint8_t>(record.size())};
  data.insert(data.end(), record.begin(), record.end());
  data.push_back(0xFE);
  // The third capability byte, 0x12, gives the size of the data area in units of 8 bytes: 18 * 8 =
  // 144.
  auto target = nfc::testing::FakeType2Target::WithData(
      45, {0xE1, 0x10, 0x12, 0x00}, data);
  auto ndef = nfc::NewNdefTag(target);
  // The tag pointer is dereferenced when the technology is built below, so a failed creation has
  // to stop the test here.
  ASSERT_TRUE(ndef);
  nfc::TagImpl with_ndef(
      target,
      {nfc::NewTagTech(nfc::kNdefTech, std::shared_ptr<nfc::NdefTag>(*ndef))});
  const Tag tag = NfcTagToTag(with_ndef, "a1", "R");
  // The size counts the message alone, 16 bytes. The capacity is the 144-byte area less the 2
  // bytes of TLV type and length, which leaves 142.
  EXPECT_EQ(Dump(tag.ndef),
            R"({"read_only":false,"message":[{"type":"url","data":)"
            R"({"url":"https://example.com"}}],"size":16,"capacity":142})");
  // The NDEF content is already JSON inside the tag, so it passes through the resource unchanged
  // in both directions.
  EXPECT_EQ(tag.ToResource().ToJson()["ndef"], tag.ndef);
  EXPECT_EQ(tag.ToResource().ToTag()->ndef, tag.ndef);
  // Without the technology the key is not written.
  EXPECT_TRUE(NfcTagToTag(nfc::TagImpl(target, {}), "a1", "R").ndef.is_null());
  EXPECT_EQ(Dump(SampleTag().ToResource().ToJson()), kSampleTagJson);
}

// The three counters agree with each other (2 + 3 = 5). The error limit, the errors in a row and
// the steps are left at their defaults, which the expected texts show as 0, 0 and null; tests that
// need them set them on their own copy.
Job SampleJob() {
  Job job;
  job.job_id = "j1";
  job.job_name = "Write <url> & lock";
  job.status = JobStatus::kActive;
  job.adapter_id = "a1";
  job.adapter_name = "Reader";
  job.repeat = 3;
  job.total_runs = 5;
  job.success_runs = 2;
  job.error_runs = 3;
  job.expire_after = -1;
  job.created_at = March5();
  return job;
}

// A job with no steps writes "steps":null, not an empty array, so a reader of the JSON must accept
// null there.
TEST(JobTest, ResourceWithoutStepsWritesNull) {
  Job job = SampleJob();
  EXPECT_EQ(Dump(job.ToResource().ToJson()),
            R"({"job_id":"j1","kind":"Job","href":"/adapters/a1/jobs/j1",)"
            R"("job_name":"Write <url> & lock","status":"active",)"
            R"("adapter_id":"a1","adapter_name":"Reader","repeat":3,)"
            R"("total_runs":5,"success_runs":2,"error_runs":3,)"
            R"("expire_after":-1,"max_errors":0,"errors_in_row":0,)"
            R"("steps":null,"created_at":"2019-03-05T14:22:01.123Z",)"
            R"("feedback":false,"row_count":0})");
  // 9 names no job status; the resource still has to be written, with "unknown" in its place.
  job.status = static_cast<JobStatus>(9);
  EXPECT_THAT(Dump(job.ToResource().ToJson()),
              HasSubstr(R"("status":"unknown")"));
}

TEST(JobTest, StepsWithAndWithoutParams) {
  Job job = SampleJob();
  // The password is not revealed in the output. Four 0xFF bytes would be "/////w==" in base64, but
  // the resource writes "", so this step cannot be rebuilt from the job's JSON.
  job.steps.push_back(
      JobStep{.command = Command::kSetPassword,
              .params = std::make_shared<SetPasswordParams>(Bytes(4, 0xFF))});
  // Missing parameters and parameters without fields are told apart: a null pointer is written as
  // null, while the GetDumpParams object below is written as {}.
  job.steps.push_back(JobStep{.command = Command::kReadNdef, .params = {}});
  job.steps.push_back(JobStep{.command = Command::kGetDump,
                              .params = std::make_shared<GetDumpParams>()});
  EXPECT_THAT(Dump(job.ToResource().ToJson()),
              HasSubstr(R"("steps":[{"command":"set_password",)"
                        R"("params":{"password":""}},)"
                        R"({"command":"read_ndef","params":null},)"
                        R"({"command":"get_dump","params":{}}],)"));
}

TEST(JobTest, NewJobToJob) {
  // Covers three leniencies at once: the key "unknown" is ignored, "repeat" is taken when given,
  // and null parameters are accepted for a command that needs none.
  Result<nlohmann::json> body = ParseJson(
      R"({"job_name":"n","repeat":2,"expire_after":60,"unknown":1,)"
      R"("steps":[{"command":"transmit_tag","params":{"tx_bytes":"MAA="}},)"
      R"({"command":"read_ndef","params":null}]})");
  ASSERT_TRUE(body);
  Result<NewJob> new_job = NewJob::FromJson(*body);
  ASSERT_TRUE(new_job) << new_job.error().message();
  // Taken before the conversion so that it is a lower bound for created_at, which cannot be
  // compared with an exact time.
  const TimePoint before = Now();
  Result<Job> job = new_job->ToJob("a1", "Reader");
  ASSERT_TRUE(job) << job.error().message();
  EXPECT_EQ(job->job_name, "n");
  EXPECT_EQ(job->repeat, 2);
  EXPECT_EQ(job->expire_after, 60);
  EXPECT_EQ(job->status, JobStatus::kPending);
  EXPECT_EQ(job->adapter_id, "a1");
  EXPECT_EQ(job->adapter_name, "Reader");
  // A new job starts with no runs, whatever "repeat" asks for.
  EXPECT_EQ(job->total_runs + job->success_runs + job->error_runs, 0);
  EXPECT_EQ(job->job_id.size(), 36u);
  EXPECT_GE(job->created_at, before);
  ASSERT_EQ(job->steps.size(), 2u);
  // Steps hold their parameters through a base pointer, so the cast checks that the command text
  // chose the right class. A null result means the wrong one was built.
  auto* transmit =
      dynamic_cast<const TransmitTagParams*>(job->steps[0].params.get());
  ASSERT_NE(transmit, nullptr);
  // "MAA=" decodes to the two bytes 30 00; the padding character adds none.
  EXPECT_EQ(transmit->tx_bytes, (Bytes{0x30, 0x00}));
  // The "params":null of read_ndef still becomes a ReadNdefParams object. After the conversion
  // this step has a real pointer, unlike a step built by hand with empty params.
  EXPECT_NE(dynamic_cast<const ReadNdefParams*>(job->steps[1].params.get()),
            nullptr);
}

TEST(JobTest, ErrorLimit) {
  Result<nlohmann::json> body = ParseJson(
      R"({"job_name":"n","expire_after":60,"max_errors":3,"steps":[]})");
  Result<NewJob> new_job = NewJob::FromJson(*body);
  ASSERT_TRUE(new_job) << new_job.error().message();
  Result<Job> job = new_job->ToJob("a1", "Reader");
  ASSERT_TRUE(job);
  EXPECT_EQ(job->max_errors, 3);
  // The limit comes from the client, but the running count of consecutive failures starts at zero
  // for a new job.
  EXPECT_EQ(job->errors_in_row, 0);
  // Absent: no limit.
  body = ParseJson(R"({"job_name":"n","expire_after":60,"steps":[]})");
  // The chained dereferences rely on both results holding a value, which this body is complete
  // enough to give.
  EXPECT_EQ(NewJob::FromJson(*body)->ToJob("a", "b")->max_errors, 0);
  // Negative: decoded, then refused by the conversion.
  body = ParseJson(
      R"({"job_name":"n","expire_after":60,"max_errors":-2,"steps":[]})");
  new_job = NewJob::FromJson(*body);
  // Decoding checks only the JSON type, so -2 gets through. The range rule belongs to ToJob, and
  // code that uses a NewJob without converting it must not assume the value is in range.
  ASSERT_TRUE(new_job);
  EXPECT_EQ(new_job->ToJob("a", "b").error().message(),
            "Field 'max_errors' should be 0 or more, not -2");
  body = ParseJson(
      R"({"job_name":"n","expire_after":60,"max_errors":"3","steps":[]})");
  // A number inside quotes is not converted; the type error comes from decoding, before ToJob is
  // reached.
  EXPECT_EQ(
      NewJob::FromJson(*body).error().message(),
      R"(json: cannot unmarshal string into field "max_errors" of type int)");
}

// Marks each key it translates: "T(KEY)".
std::string Upper(std::string_view key);

// The data of "job_error": the job's keys, then the reason, in English until
// translated into the reader's language.
TEST(JobTest, StoppedJobCarriesItsReason) {
  // The limit and the run of failures are both 3, as for a job that has just used up its limit.
  // The number in the reason is the count of errors in a row.
  Job job = SampleJob();
  job.max_errors = 3;
  job.errors_in_row = 3;
  // The reason is composed in the constructor from the job resource, so the counters must be set
  // before this point.
  JobErrorResource stopped(job.ToResource());
  EXPECT_THAT(Dump(stopped.ToJson()),
              HasSubstr(R"("errors_in_row":3,"steps":null,)"
                        R"("created_at":"2019-03-05T14:22:01.123Z",)"
                        R"("feedback":false,"row_count":0,)"
                        R"("reason":"Stopped after 3 failed runs in a row"})"));
  // The translator gives a template with two placeholders for this one key and returns other keys
  // unchanged. Only the first {count} is filled in, so the result is "3 x {count}".
  stopped.Translate([](std::string_view key) {
    return key == "S_JOB_STOPPED_AFTER_ERRORS"
               ? std::string("{count} x {count}")
               : std::string(key);
  });
  EXPECT_EQ(stopped.reason, "3 x {count}");

  // A single failure has its own sentence without a number, and its own translation key,
  // S_JOB_STOPPED_AFTER_ERROR, which the event below shows.
  job.errors_in_row = 1;
  EXPECT_EQ(JobErrorResource(job.ToResource()).reason,
            "Stopped after a failed run");

  // Through the event: translated on output, the stored event untouched.
  Event event{.event_id = "e1",
              .name = EventName::kJobError,
              .adapter_id = "a1",
              .adapter_name = "R",
              .data = EventData(JobErrorResource(job.ToResource())),
              .created_at = March5()};
  // The resource is a separate copy made for one reader. Translating it must not reach back into
  // the event, which may be read in another language next.
  EventResource resource = event.ToResource();
  resource.Translate(Upper);
  EXPECT_EQ(resource.data.ToJson()["reason"], "T(S_JOB_STOPPED_AFTER_ERROR)");
  EXPECT_EQ(event.data.ToJson()["reason"], "Stopped after a failed run");
  // Client data under that name is left as it is.
  event.data = EventData::FromClientJson(nlohmann::json{{"reason", "x"}});
  // The event is still named kJobError, so the name alone does not decide. Data that came from a
  // client is not translated even when it has a "reason" key.
  resource = event.ToResource();
  resource.Translate(Upper);
  EXPECT_EQ(resource.data.ToJson()["reason"], "x");
}

TEST(JobTest, NewJobFirstBadStepFailsConversion) {
  // Built directly, without FromJson, so that only the conversion of the steps can fail.
  NewJob new_job{.job_name = "n", .repeat = 0, .expire_after = 1, .steps = {}};
  // Parsing a step checks its form but not its values: the locale "de" is accepted here and
  // refused only in ToJob.
  new_job.steps.push_back(*JobStepResource::Parse(
      R"({"command":"set_locale","params":{"locale":"de"}})"));
  // This step is bad as well, with "%%" not being base64. Since the locale error is the one
  // reported, steps are converted in order and the first failure ends the conversion.
  new_job.steps.push_back(*JobStepResource::Parse(
      R"({"command":"transmit_tag","params":{"tx_bytes":"%%"}})"));
  EXPECT_EQ(new_job.ToJob("a", "b").error().message(),
            "Not valid locale. Should be 'en' or 'ru'");
}

TEST(JobTest, NewJobRequiredKeys) {
  struct Case {
    const char* body;
    bool ok;
  };
  // Presence alone is not enough. An empty name, an expire_after of 0 and null steps all count as
  // missing, while an expire_after of -1 and an empty array of steps are accepted. Numbers must be
  // whole and unquoted.
  const Case cases[] = {
      {R"({"job_name":"n","expire_after":1,"steps":[]})", true},
      {R"({"job_name":"n","expire_after":-1,"steps":[]})", true},
      {R"({"job_name":"","expire_after":1,"steps":[]})", false},
      {R"({"expire_after":1,"steps":[]})", false},
      {R"({"job_name":"n","expire_after":0,"steps":[]})", false},
      {R"({"job_name":"n","steps":[]})", false},
      {R"({"job_name":"n","expire_after":1})", false},
      {R"({"job_name":"n","expire_after":1,"steps":null})", false},
      {R"({"job_name":"n","expire_after":"1","steps":[]})", false},
      {R"({"job_name":"n","expire_after":1.5,"steps":[]})", false},
      {R"({"job_name":"n","expire_after":1,"steps":{}})", false},
      {R"({"job_name":"n","expire_after":1,"steps":[{"params":{}}]})", false},
      {R"([])", false},
  };
  for (const Case& c : cases) {
    Result<nlohmann::json> body = ParseJson(c.body);
    // The body has to be valid JSON, otherwise a refusal would say nothing about FromJson.
    ASSERT_TRUE(body) << c.body;
    EXPECT_EQ(NewJob::FromJson(*body).has_value(), c.ok) << c.body;
  }
  // A command of the wrong type, here the number 5, gets the same message as a step without a
  // command.
  Result<nlohmann::json> bad_step = ParseJson(
      R"({"job_name":"n","expire_after":1,"steps":[{"command":5,"params":{}}]})");
  EXPECT_EQ(NewJob::FromJson(*bad_step).error().message(),
            "Job step should have 'command' field");
}

TEST(JobTest, NewJobDecodingErrorTexts) {
  struct Case {
    const char* body;
    const char* error;
  };
  // Several bodies have two problems, and the row fixes which one is reported. {"job_name":1} also
  // lacks expire_after and steps, and the bad "repeat" also comes without expire_after, yet the
  // type error wins both times. 9223372036854775808 is 2^63, one more than a signed 64-bit integer
  // holds, so it is reported as out of range rather than as a wrong type.
  const Case cases[] = {
      {R"({"expire_after":1,"steps":[]})", "Field 'job_name' is required"},
      {R"({"job_name":"n","steps":[]})", "Field 'expire_after' is required"},
      {R"({"job_name":"n","expire_after":1,"steps":null})",
       "Field 'steps' is required"},
      {R"({"job_name":1})",
       R"(json: cannot unmarshal number into field "job_name" of type string)"},
      {R"({"job_name":"n","repeat":true})",
       R"(json: cannot unmarshal bool into field "repeat" of type int)"},
      {R"({"job_name":"n","expire_after":1.5})",
       R"(json: cannot unmarshal number 1.5 into field "expire_after" of type int)"},
      {R"({"job_name":"n","repeat":9223372036854775808})",
       R"(json: number 9223372036854775808 in field "repeat" is out of range)"},
      {R"({"job_name":"n","expire_after":1,"steps":{}})",
       R"(json: cannot unmarshal object into field "steps" of type array)"},
      {"[]", "json: cannot unmarshal array into a job object"},
  };
  for (const Case& c : cases) {
    Result<nlohmann::json> body = ParseJson(c.body);
    ASSERT_TRUE(body) << c.body;
    Result<NewJob> job = NewJob::FromJson(*body);
    // Reading error() below needs a failed result, so a body that is accepted by mistake stops the
    // test here.
    ASSERT_FALSE(job) << c.body;
    EXPECT_EQ(job.error().message(), c.error) << c.body;
  }
}

TEST(JobRunTest, ToJobRunAndResource) {
  Job job = SampleJob();
  job.steps.push_back(
      JobStep{.command = Command::kTransmitTag,
              .params = std::make_shared<TransmitTagParams>(Bytes{0x60})});
  job.steps.push_back(JobStep{.command = Command::kGetTags, .params = {}});
  // A run begins as a copy of the job's names and steps: a new id, the status kStarted, an empty
  // tag and one result for each step, in the same order. Output and status of a result are filled
  // in later.
  JobRun run = job.ToJobRun();
  EXPECT_EQ(run.run_id.size(), 36u);
  EXPECT_EQ(run.job_id, "j1");
  EXPECT_EQ(run.job_name, job.job_name);
  EXPECT_EQ(run.status, JobRunStatus::kStarted);
  EXPECT_EQ(run.tag, Tag{});
  ASSERT_EQ(run.results.size(), 2u);
  // Compares the pointers, so the run shares the parameter object with the job instead of copying
  // it. Changing that object through one would change it in the other.
  EXPECT_EQ(run.results[0].params, job.steps[0].params);
  EXPECT_EQ(run.results[0].output, nullptr);
  EXPECT_EQ(run.results[0].status, CommandStatus::kUnknown);
  EXPECT_EQ(run.results[1], job.steps[1].ToStepResult());

  // The random id and the current time are replaced so that the whole text can be compared.
  run.run_id = "r1";
  run.created_at = March5();
  run.tag = SampleTag();
  run.results[0].output =
      std::make_shared<TransmitTagOutput>(Bytes{0x00, 0x04});
  run.results[0].status = CommandStatus::kSuccess;
  run.results[0].message = "S_COMMAND_TRANSMIT_TAG_SUCCESS";
  // The link is built from the adapter and the run, not from the job. The first result shows
  // filled params and output ("YA==" is the byte 60, "AAQ=" the bytes 00 04); the second shows
  // both as null for a command that has neither.
  EXPECT_EQ(
      Dump(run.ToResource().ToJson()),
      std::string(
          R"({"run_id":"r1","kind":"JobRun","href":"/adapters/a1/runs/r1",)"
          R"("job_id":"j1","job_name":"Write <url> & lock",)"
          R"("status":"started","adapter_id":"a1","adapter_name":"Reader",)"
          R"("tag":)") +
          kSampleTagJson +
          R"(,"results":[{"command":"transmit_tag","params":{"tx_bytes":"YA=="},)"
          R"("output":{"rx_bytes":"AAQ="},"status":"success",)"
          R"("message":"S_COMMAND_TRANSMIT_TAG_SUCCESS"},)"
          R"({"command":"get_tags","params":null,"output":null,)"
          R"("status":"unknown","message":""}],)"
          R"("created_at":"2019-03-05T14:22:01.123Z"})");

  // As with a job's steps, an empty list of results is written as null.
  run.results.clear();
  EXPECT_THAT(Dump(run.ToResource().ToJson()), HasSubstr(R"("results":null)"));
}

TEST(JobRunTest, StepResultResourceBack) {
  StepResult result{
      .command = Command::kAuthPassword,
      .params = std::make_shared<AuthPasswordParams>(Bytes{1, 2, 3, 4}),
      .output = std::make_shared<AuthPasswordOutput>(Bytes{0xAB, 0xCD}),
      .status = CommandStatus::kError,
      .message = "S_COMMAND_AUTH_PASSWORD_ERROR"};
  Result<StepResult> back = result.ToResource().ToStepResult();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->command, Command::kAuthPassword);
  EXPECT_EQ(back->status, CommandStatus::kError);
  // The message does not survive the way back, so a result restored from its resource is not equal
  // to the one it came from.
  EXPECT_EQ(back->message, "");
  // The cast to a reference throws if the output has another type, so a wrong class fails the test
  // instead of being read.
  EXPECT_EQ(dynamic_cast<const AuthPasswordOutput&>(*back->output).ack,
            (Bytes{0xAB, 0xCD}));

  // Neither text matches: "nope" is no command, and "Success" differs from "success" in case. Both
  // become kUnknown without failing, and null params and output are accepted.
  StepResultResource odd{.command = "nope",
                         .params = nullptr,
                         .output = nullptr,
                         .status = "Success",
                         .message = "x"};
  back = odd.ToStepResult();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->command, Command::kUnknown);
  EXPECT_EQ(back->status, CommandStatus::kUnknown);

  // Parameters are converted before the output: their error wins.
  StepResultResource both_bad{
      .command = "auth_password",
      .params = std::make_shared<AuthPasswordParamsResource>("!"),
      .output = std::make_shared<AuthPasswordOutputResource>("!"),
      .status = "error",
      .message = ""};
  EXPECT_EQ(both_bad.ToStepResult().error().message(),
            "Could not decode password. It should be base64 encoded");
  // With the bad parameters taken away, the conversion gets as far as the output, so its own error
  // can be seen.
  StepResultResource bad_output = both_bad;
  bad_output.params = nullptr;
  EXPECT_EQ(bad_output.ToStepResult().error().message(),
            "Could not decode ack. It should be base64 encoded");
}

// The message is a translation key, as stored results carry, and it is the only one in the run.
// Tests that count translator calls depend on there being exactly one.
JobRunResource TranslatableRun() {
  JobRun run;
  run.run_id = "r1";
  run.adapter_id = "a1";
  run.status = JobRunStatus::kSuccess;
  run.results.push_back(StepResult{.command = Command::kReadNdef,
                                   .params = {},
                                   .output = {},
                                   .status = CommandStatus::kSuccess,
                                   .message = "S_COMMAND_READ_NDEF_SUCCESS"});
  return run.ToResource();
}

// The sample keys are in capitals already, so they only gain the wrapper: "S_X" becomes "T(S_X)".
// The wrapper also shows a text translated twice, which would read "T(T(S_X))". Plain texts show
// the change of case too.
std::string Upper(std::string_view key) {
  std::string text(key);
  for (char& c : text) c = static_cast<char>(std::toupper(c));
  return "T(" + text + ")";
}

// Resources translate with the functions that the process-wide catalogue
// hands out.
static_assert(std::is_same_v<TranslateFunc, lib::TranslateFunc>);

TEST(TranslateTest, RunAndRunEventsOnly) {
  JobRunResource run = TranslatableRun();
  run.Translate(Upper);
  EXPECT_EQ(run.results[0].message, "T(S_COMMAND_READ_NDEF_SUCCESS)");

  Event stored{.event_id = "e1",
               .name = EventName::kRunSuccess,
               .adapter_id = "a1",
               .adapter_name = "R",
               .data = EventData(TranslatableRun()),
               .created_at = March5()};
  // The run inside the event is reached through the event's data, so translating the event has to
  // find and translate the messages of its results.
  EventResource resource = stored.ToResource();
  resource.Translate(Upper);
  EXPECT_EQ(resource.data.ToJson()["results"][0]["message"],
            "T(S_COMMAND_READ_NDEF_SUCCESS)");
  // The stored event shares no state with the translated resource.
  EXPECT_EQ(stored.data.ToJson()["results"][0]["message"],
            "S_COMMAND_READ_NDEF_SUCCESS");

  // A run_started event, or a run_error event whose data a client gave, is
  // left as it is.
  Event started = stored;
  // Only the name changes; the data is the same run as before. That the message now stays a key
  // shows that the event's name takes part in the decision.
  started.name = EventName::kRunStarted;
  EventResource started_resource = started.ToResource();
  started_resource.Translate(Upper);
  EXPECT_EQ(started_resource.data.ToJson()["results"][0]["message"],
            "S_COMMAND_READ_NDEF_SUCCESS");

  Event client = stored;
  client.name = EventName::kRunError;
  // Has the shape of a run, with a message inside results, under a name whose service data would
  // be translated. Only its origin sets it apart.
  client.data = EventData::FromClientJson(
      nlohmann::json::parse(R"({"results":[{"message":"S_X"}]})"));
  EventResource client_resource = client.ToResource();
  // The whole text is kept, so a change anywhere in the event would be noticed, not just one in
  // the message.
  const std::string before = Dump(client_resource.ToJson());
  client_resource.Translate(Upper);
  EXPECT_EQ(Dump(client_resource.ToJson()), before);

  EventListResource list;
  // One item that is translated and one that is not: the list must decide for each item
  // separately.
  list.items = {stored.ToResource(), started.ToResource()};
  list.Translate(Upper);
  EXPECT_EQ(list.items[0].data.ToJson()["results"][0]["message"],
            "T(S_COMMAND_READ_NDEF_SUCCESS)");
  EXPECT_EQ(list.items[1].data.ToJson()["results"][0]["message"],
            "S_COMMAND_READ_NDEF_SUCCESS");
}

// Pages are joined from the stored texts; each text must be the bytes that
// the JSON tree of the same resource dumps to, whatever its strings hold.
TEST(JsonTextTest, PagesJoinTheSameBytesAsTheirJsonTrees) {
  // Each text aims at one branch of string escaping: nothing to write, nothing to escape, quotes
  // and backslashes, control characters, valid sequences of two and three bytes, invalid bytes,
  // and characters special to HTML. In the invalid one, 0xC3 starts a two-byte sequence that the
  // following space does not continue.
  const std::string texts[] = {"",
                               "plain",
                               "quote \" and \\ backslash",
                               "\n\t\x01\x7f",
                               "\xd0\xaf\xe2\x82\xac",
                               "bad \xff\xc3 utf-8",
                               "<tag> & it"};
  for (const std::string& text : texts) {
    // Names the text in any failure message, since the checks below are the same for each round.
    SCOPED_TRACE(text);
    // The text goes into the event's own fields and into its client data, which may be written by
    // different code. The 1.5 adds a number that is not whole.
    Event event{.event_id = "e1",
                .name = EventName::kTagDiscovery,
                .adapter_id = text,
                .adapter_name = text,
                .data = EventData::FromClientJson(
                    nlohmann::json{{"uid", text}, {"n", 1.5}}),
                .created_at = March5()};
    JobRun run;
    run.run_id = "r1";
    run.adapter_id = "a1";
    run.job_name = text;
    run.tag = SampleTag();
    run.created_at = March5();
    run.results.push_back(
        StepResult{.command = Command::kTransmitTag,
                   .params = std::make_shared<TransmitTagParams>(Bytes{0x60}),
                   .output = std::make_shared<TransmitTagOutput>(Bytes{0x00}),
                   .status = CommandStatus::kError,
                   .message = text,
                   .error = text});
    // A result with neither params nor output, so that the null branches are written in the same
    // run as the filled ones.
    run.results.push_back(StepResult{.command = Command::kGetTags,
                                     .params = {},
                                     .output = {},
                                     .status = CommandStatus::kUnknown,
                                     .message = "S_X"});
    // Copied before any text is made for the run, and emptied so that "results":null is covered
    // too.
    JobRun no_results = run;
    no_results.results.clear();

    EventListResource events;
    events.total = 3;
    events.length = 2;
    events.limit = 20;
    // The page numbers are written as given, so a negative offset has to come out the same in both
    // texts.
    events.offset = -1;
    // A default event, with null data and empty fields, sits next to a filled one.
    events.items = {event.ToResource(), Event{}.ToResource()};
    EXPECT_EQ(events.ToJsonText(), Dump(events.ToJson()));

    JobRunListResource runs;
    runs.items = {run.ToResource(), no_results.ToResource()};
    EXPECT_EQ(runs.ToJsonText(), Dump(runs.ToJson()));

    // The list routes write pages of shared stored records: the same bytes,
    // translated the same way.
    Event stored_event = event;
    // Writes the event's text into the event itself, where the page item made from it below can
    // use it.
    stored_event.WriteJson();
    Event run_event{.event_id = "e2",
                    .name = EventName::kRunError,
                    .adapter_id = "a1",
                    .adapter_name = text,
                    .data = EventData(run.ToResource()),
                    .created_at = March5()};
    run_event.WriteJson();
    EventPageResource event_page;
    // Mixes two events whose text was written beforehand with one that never had WriteJson called.
    // The page must give the right bytes for both kinds.
    event_page.items = {EventPageItem::Of(stored_event),
                        EventPageItem::Of(run_event),
                        EventPageItem::Of(Event{})};
    EventListResource event_list;
    event_list.items = {stored_event.ToResource(), run_event.ToResource(),
                        Event{}.ToResource()};
    // The page items are translated under a language name and the list items without one. Both
    // ways have to end in the same bytes.
    for (size_t i = 0; i < 3; ++i) {
      event_page.items[i].Translate("xx", Upper);
      event_list.items[i].Translate(Upper);
    }
    EXPECT_EQ(event_page.ToJsonText(), Dump(event_list.ToJson()));

    JobRun stored_run = run;
    // This run gets a text of its own, while no_results is used without one, so the page joins
    // both kinds.
    stored_run.NewText();
    JobRunPageResource run_page;
    run_page.items = {
        JobRunPageItem::Of(std::make_shared<const JobRun>(stored_run)),
        JobRunPageItem::Of(std::make_shared<const JobRun>(no_results))};
    run_page.Translate(Upper);
    // Changes the list that was compared untranslated above, so it must stay after that
    // comparison.
    runs.Translate(Upper);
    EXPECT_EQ(run_page.ToJsonText(), Dump(runs.ToJson()));
    EXPECT_EQ(JobRunListResource{}.ToJsonText(),
              Dump(JobRunListResource{}.ToJson()));

    // The function appends to the string it is given, which lets a page be built up in one buffer;
    // here that buffer starts empty.
    std::string quoted;
    AppendJsonString(quoted, text);
    EXPECT_EQ(quoted, Dump(OrderedJson(text)));
  }
}

// A stored run's text is made once and serves every language; the store
// gives a changed run a new one.
TEST(JsonTextTest, AStoredRunsTextServesEveryLanguageUntilItChanges) {
  JobRun run;
  run.run_id = "r1";
  run.adapter_id = "a1";
  run.results.push_back(StepResult{.command = Command::kReadNdef,
                                   .params = {},
                                   .output = {},
                                   .status = CommandStatus::kSuccess,
                                   .message = "S_COMMAND_READ_NDEF_SUCCESS"});
  run.NewText();
  // Kept so that it can be compared with the cache of the changed run below.
  const auto cache = run.text.cache;
  // Two translators run over the same stored text. If the first one's messages were kept in it,
  // the second round would show them and fail. The second one also puts characters outside ASCII
  // around the key.
  for (const TranslateFunc& translate :
       {TranslateFunc(Upper), TranslateFunc([](std::string_view key) {
          return "«" + std::string(key) + "»";
        })}) {
    JobRunResource resource = run.ToResource();
    resource.Translate(translate);
    std::string text;
    resource.AppendJson(text);
    EXPECT_EQ(text, Dump(resource.ToJson()));
  }

  // The copy takes over the text made for the old content. After changing a field, NewText() has
  // to be called again, or the text and the fields would disagree.
  JobRun changed = run;
  changed.job_name = "changed";
  changed.NewText();
  EXPECT_NE(changed.text.cache, cache);
  std::string text;
  changed.ToResource().AppendJson(text);
  EXPECT_THAT(text, HasSubstr(R"("job_name":"changed")"));
  // The text is no part of the run's value.
  EXPECT_EQ(JobRun(changed), [&] {
    JobRun copy = changed;
    copy.text = {};
    return copy;
  }());
}

// A run event's translation is made once per language and kept with the
// stored data; the stored data itself stays untranslated.
TEST(JsonTextTest, RunEventTranslationsAreKeptPerLanguage) {
  Event stored{.event_id = "e1",
               .name = EventName::kRunSuccess,
               .adapter_id = "a1",
               .adapter_name = "R",
               .data = EventData(TranslatableRun()),
               .created_at = March5()};
  // The store writes each event's text once.
  stored.WriteJson();
  // The pointer is dereferenced next, so a missing text must stop the test.
  ASSERT_NE(stored.json.text, nullptr);
  EXPECT_EQ(*stored.json.text, Dump(stored.ToResource().ToJson()));
  int calls = 0;
  const TranslateFunc counting = [&](std::string_view key) {
    ++calls;
    return Upper(key);
  };
  // Each round starts from a fresh resource of the same event, so a translation can be reused only
  // if it is kept with the stored data.
  for (int i = 0; i < 3; ++i) {
    EventResource resource = stored.ToResource();
    resource.Translate("xx", counting);
    EXPECT_EQ(resource.data.ToJson()["results"][0]["message"],
              "T(S_COMMAND_READ_NDEF_SUCCESS)");
    std::string text;
    resource.AppendJson(text);
    // Once translated, the appended text must follow the translated data and not repeat the text
    // written earlier for the untranslated event.
    EXPECT_EQ(text, Dump(resource.ToJson()));
    EXPECT_THAT(text, HasSubstr("T(S_COMMAND_READ_NDEF_SUCCESS)"));
  }
  // The run has one message, and three readers of the language "xx" need it, so one call means
  // that rounds two and three reused the first result.
  EXPECT_EQ(calls, 1);
  EventResource other = stored.ToResource();
  // A second language must get its own translation; keeping a single one for the event would
  // return the "xx" text here.
  other.Translate("yy", [](std::string_view key) { return std::string(key); });
  EXPECT_EQ(other.data.ToJson()["results"][0]["message"],
            "S_COMMAND_READ_NDEF_SUCCESS");
  EXPECT_EQ(stored.data.ToJson()["results"][0]["message"],
            "S_COMMAND_READ_NDEF_SUCCESS");
}

// A stored run's page text is made once per language and kept with the run;
// a page of runs not translated shows the stored messages.
TEST(JsonTextTest, RunPageTextsAreKeptPerLanguage) {
  JobRun run;
  run.run_id = "r1";
  run.adapter_id = "a1";
  // Two results with different messages, so that a mix-up in the order of the kept translations
  // would show in the text.
  for (const char* message :
       {"S_COMMAND_WRITE_NDEF_SUCCESS", "S_COMMAND_READ_NDEF_SUCCESS"}) {
    run.results.push_back(StepResult{.command = Command::kReadNdef,
                                     .params = {},
                                     .output = {},
                                     .status = CommandStatus::kSuccess,
                                     .message = message});
  }
  run.NewText();
  const auto stored = std::make_shared<const JobRun>(run);
  // Builds a new page on each call from the same shared run, so anything reused between calls has
  // to be kept with the run and not with the page.
  auto page_text = [&](const std::function<void(JobRunPageItem&)>& translate) {
    JobRunPageResource page;
    page.items = {JobRunPageItem::Of(stored)};
    for (JobRunPageItem& item : page.items) translate(item);
    return page.ToJsonText();
  };
  // The reference text, made through the JSON tree from a fresh resource and without a language
  // name.
  auto list_text = [&](const TranslateFunc& translate) {
    JobRunListResource list;
    list.items = {run.ToResource()};
    // An empty function, which the nullptr below turns into, means that the list is left
    // untranslated.
    if (translate) list.Translate(translate);
    return Dump(list.ToJson());
  };

  int calls = 0;
  const TranslateFunc counting = [&](std::string_view key) {
    ++calls;
    return Upper(key);
  };
  for (int i = 0; i < 3; ++i) {
    // The reference uses Upper directly, not the counting wrapper, so the counter sees only the
    // calls made for pages.
    EXPECT_EQ(page_text([&](JobRunPageItem& item) {
                item.Translate("xx", counting);
              }),
              list_text(Upper));
  }
  // Two messages translated once for "xx" make 2 calls; translating for each of the three pages
  // would make 6.
  EXPECT_EQ(calls, 2);
  const TranslateFunc same = [](std::string_view key) {
    return std::string(key);
  };
  EXPECT_EQ(
      page_text([&](JobRunPageItem& item) { item.Translate("yy", same); }),
      list_text(same));
  EXPECT_EQ(page_text([](JobRunPageItem&) {}), list_text(nullptr));
  // Translated without a language, the messages are translated each time.
  EXPECT_EQ(page_text([&](JobRunPageItem& item) { item.Translate(counting); }),
            list_text(Upper));
  // The call without a language translated both messages again, 2 + 2 = 4, even though the same
  // texts were already kept for "xx".
  EXPECT_EQ(calls, 4);
}

TEST(EventTest, ResourceWithServiceData) {
  Adapter adapter{.adapter_id = "a1",
                  .name = "R",
                  .type = AdapterType::kNfc,
                  .driver = "d"};
  NewEvent new_event{.name = "adapter_discovery",
                     .adapter_id = "a1",
                     .data = EventData(adapter.ToResource())};
  // The conversion parses the name, makes the id and takes the adapter's name as an argument,
  // because a NewEvent holds only the adapter's id.
  Event event = new_event.ToEvent("R");
  EXPECT_EQ(event.name, EventName::kAdapterDiscovery);
  EXPECT_EQ(event.event_id.size(), 36u);
  event.event_id = "e1";
  event.created_at = March5();
  EXPECT_EQ(Dump(event.ToResource().ToJson()),
            R"({"event_id":"e1","name":"adapter_discovery","adapter_id":"a1",)"
            R"("adapter_name":"R","data":{"adapter_id":"a1","kind":"Adapter",)"
            R"("href":"/adapters/a1","name":"R","type":"nfc","driver":"d"},)"
            R"("created_at":"2019-03-05T14:22:01.123Z"})");
  // A name that matches no event gives kUnknown and not an error. A caller who wants to refuse
  // such events has to check for it.
  EXPECT_EQ(
      (NewEvent{.name = "nope", .adapter_id = "", .data = {}}).ToEvent("").name,
      EventName::kUnknown);
}

TEST(EventTest, ClientDataSortedKeysAndDoubles) {
  Result<nlohmann::json> body =
      ParseJson(R"({"name":"server_started","adapter_id":"","extra":true,)"
                R"("data":{"z":1,"a":[2.50,3.0,-0,1e2,12345678901234567890],)"
                R"("m":{"y":null,"b":"\u00e9<&>"},"big":1e300}})");
  ASSERT_TRUE(body);
  Result<NewEvent> new_event = NewEvent::FromJson(*body);
  ASSERT_TRUE(new_event) << new_event.error().message();
  // Client data is written with sorted keys and with each number as a double: 2.50 becomes 2.5,
  // 3.0 becomes 3, -0 becomes 0 and 1e2 becomes 100. The 20-digit integer moves to the nearest
  // double, since doubles of that size lie 2048 apart. The unknown key "extra" does not stop the
  // decoding.
  EXPECT_EQ(Dump(new_event->data.ToJson()),
            "{\"a\":[2.5,3,0,100,12345678901234567168],\"big\":1e+300,"
            "\"m\":{\"b\":\"\xC3\xA9<&>\",\"y\":null},\"z\":1}");
  // Client data need not be an object; a bare number or string is kept as such.
  EXPECT_EQ(Dump(EventData::FromClientJson(nlohmann::json(7)).ToJson()), "7");
  EXPECT_EQ(Dump(EventData::FromClientJson(nlohmann::json("s")).ToJson()),
            R"("s")");
  EXPECT_EQ(Dump(EventData().ToJson()), "null");
  // Precision beyond a double is lost, as for any double-precision value.
  EXPECT_EQ(
      Dump(EventData::FromClientJson(nlohmann::json::parse("9007199254740993"))
               .ToJson()),
      "9007199254740992");
}

TEST(EventTest, NewEventRequiredName) {
  // The name must be a non-empty string. The other bodies are a bare null and an adapter id of the
  // wrong type, which is refused even though the name is present.
  for (const char* body :
       {R"({"adapter_id":"a"})", R"({"name":""})", R"({"name":5})", "null",
        R"({"name":"x","adapter_id":1})"}) {
    Result<nlohmann::json> json = ParseJson(body);
    ASSERT_TRUE(json) << body;
    EXPECT_FALSE(NewEvent::FromJson(*json)) << body;
  }
  Result<NewEvent> no_data =
      NewEvent::FromJson(nlohmann::json::parse(R"({"name":"x"})"));
  ASSERT_TRUE(no_data);
  // Leaving out "data" is allowed and gives null data, as does a default EventData.
  EXPECT_TRUE(no_data->data.IsNull());
}

// A depth of 1 gives "[]", so the number of opening brackets is the number of levels.
std::string NestedArrays(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(EventTest, ClientDataDepthIsCapped) {
  // 64 levels of data are taken and written back as they came.
  std::string data = NestedArrays(64);
  // The limit covers the whole body here: the outer object is one level, so 63 arrays inside it
  // reach exactly 64.
  Result<nlohmann::json> body =
      ParseJson(R"({"name":"x","data":)" + NestedArrays(63) + "}");
  ASSERT_TRUE(body) << body.error().message();
  // Built without ParseJson, because 64 levels of data inside an object would be 65 levels for the
  // body. This way the decoder's own limit, which counts the data alone, can be tried at its edge.
  nlohmann::json value = {{"name", "x"}, {"data", nlohmann::json::parse(data)}};
  Result<NewEvent> event = NewEvent::FromJson(value);
  ASSERT_TRUE(event) << event.error().message();
  EXPECT_EQ(Dump(event->data.ToJson()), data);

  // A body nested deeper is refused before it is built, however deep.
  for (int depth : {65, 100000}) {
    Result<nlohmann::json> deep =
        ParseJson(R"({"name":"x","data":)" + NestedArrays(depth) + "}");
    ASSERT_FALSE(deep) << depth;
    EXPECT_EQ(deep.error().message(),
              "JSON value is nested deeper than 64 levels");
  }
  // Data built some other way is checked by the decoder.
  value["data"] = nlohmann::json::array({value["data"]});
  // The added array brings the data to 65 levels, one over the limit. The message names the field,
  // unlike the one from ParseJson.
  Result<NewEvent> deep_event = NewEvent::FromJson(value);
  ASSERT_FALSE(deep_event);
  EXPECT_EQ(deep_event.error().message(),
            "Field 'data' is nested deeper than 64 levels");
}

TEST(ListResourceTest, EmptyItemsIsArray) {
  EventListResource list;
  list.limit = 20;
  // The paged lists write [] for no items, in contrast to the bare lists, which write null.
  EXPECT_EQ(Dump(list.ToJson()),
            R"({"Total":0,"Length":0,"Limit":20,"Offset":0,"Items":[]})");
  JobListResource jobs;
  // The counts are set apart from the items and are not worked out from them: 7 in total with one
  // item on the page.
  jobs.total = 7;
  jobs.length = 1;
  jobs.offset = -5;
  jobs.items.push_back(SampleJob().ToResource());
  EXPECT_EQ(Dump(jobs.ToJson()),
            R"({"Total":7,"Length":1,"Limit":0,"Offset":-5,"Items":[)" +
                Dump(SampleJob().ToResource().ToJson()) + "]}");
}

TEST(SnippetTest, DescriptionByExactLocale) {
  const Snippet snippet{.name = "READ",
                        .category = SnippetCategory::kTag,
                        .usage_id = "ntag203",
                        .usage_name = "NXP NTAG203",
                        .description_ru = "ru text",
                        .description_en = "en text",
                        .code = "30 00"};
  EXPECT_EQ(Dump(snippet.ToResource("ru").ToJson()),
            R"({"name":"READ","category":"tag","usage_id":"ntag203",)"
            R"("usage_name":"NXP NTAG203","description":"ru text",)"
            R"("code":"30 00"})");
  // Only the exact text "ru" selects the Russian description. Another case, an empty locale and a
  // regional form such as "ru-RU" all fall back to English.
  for (const char* locale : {"en", "RU", "", "ru-RU"}) {
    EXPECT_EQ(snippet.ToResource(locale).description, "en text") << locale;
  }
  EXPECT_EQ(Dump(ToJson(SnippetListResource{})), "null");
}

TEST(AppInfoTest, KeysInOrder) {
  // started_at is given as empty on purpose of a fixed text; left out, it would take the start
  // time of the process and differ on each run.
  AppInfo info{.name = "Ostrel",
               .version = "1.2.3",
               .commit = "abc",
               .sdk_info = "g++",
               .platform = "linux",
               .build_time = "now",
               .check_success = true,
               .supported = true,
               .have_update = false,
               .update_version = "",
               .update_download = "",
               .started_at = ""};
  EXPECT_EQ(Dump(info.ToJson()),
            R"({"name":"Ostrel","version":"1.2.3","commit":"abc",)"
            R"("sdk_info":"g++","platform":"linux","build_time":"now",)"
            R"("check_success":true,"suported":true,"have_update":false,)"
            R"("update_version":"","update_download":"","started_at":""})");
}

TEST(AppInfoTest, StartedAtIsTheProcessStartUnlessGiven) {
  AppInfo info;
  info.name = "Ostrel";
  // The default comes from one value for the whole process and not from the moment the object is
  // made, so two objects made at different times agree.
  EXPECT_EQ(info.started_at, ServiceStartedAt());
  EXPECT_TRUE(std::regex_match(
      info.started_at,
      std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
  EXPECT_EQ(AppInfo().started_at, info.started_at);
}

TEST(ServiceErrorTest, TextsAndTable) {
  ServiceError error = NewServiceError(404, kErrJobNotFound, "x");
  EXPECT_EQ(error.Code(), 404);
  EXPECT_EQ(error.Message(), "E_JOB_NOT_FOUND");
  EXPECT_EQ(error.Info(), "x");
  // The full error text joins the message key and the extra information with " : ".
  EXPECT_EQ(error.Error(), "E_JOB_NOT_FOUND : x");

  auto table = ServiceErrorTable();
  // The size is fixed, so adding or removing an entry in the table means changing this number too.
  EXPECT_EQ(table.size(), 25u);
  EXPECT_EQ(table.front().message, "E_BINDING_FAILED");
  EXPECT_EQ(table.front().english, "Wrong data format");
  for (const ServiceErrorEntry& entry : table) {
    EXPECT_TRUE(entry.message.starts_with("E_")) << entry.message;
    // An entry with a status outside these five fails here, so a new status has to be added to the
    // condition.
    EXPECT_TRUE(entry.status == 400 || entry.status == 404 ||
                entry.status == 409 || entry.status == 413 ||
                entry.status == 500)
        << entry.message;
  }
}

}  // namespace
}  // namespace ostrel::service
