/*
 * Turns jobs and runs into the bodies the history keeps and back into records. Step parameters and
 * outputs go through one set of JSON encoders and decoders: a job nests their values in its JSON,
 * a run puts their text between its binary fields. The inner decoders throw on a value they cannot
 * read, and the two public decoders turn that into a failed Result. Texts decoded for runs are
 * shared through process-wide caches, each guarded by its own mutex. Passwords are dropped on
 * writing, so a password step comes back empty in a run, while a job that holds one fails to
 * decode.
 */
#include "service/repositories/history_codec.h"

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "base/json.h"
#include "service/models/commands.h"

namespace ostrel::service {
namespace {

using Json = OrderedJson;

// JSON strings must be UTF-8, which raw bytes such as a UID need not be, so bytes inside JSON go
// as Base64.
Json EncodeBytes(const Bytes& bytes) { return Base64Encode(bytes); }

// Throws on text that is not Base64, so that one bad field fails the whole record rather than
// leaving it half filled.
Bytes DecodeBytes(const Json& json) {
  Result<Bytes> bytes = Base64Decode(json.get<std::string>());
  if (!bytes) throw std::runtime_error(bytes.error().message());
  return std::move(*bytes);
}

// Goes by the type of the parameters, not by a command number. Null parameters give false, since a
// dynamic_cast of null is null.
bool IsPasswordCommand(const CommandParamsPtr& params) {
  return dynamic_cast<const SetPasswordParams*>(params.get()) ||
         dynamic_cast<const AuthPasswordParams*>(params.get());
}

// Bridges the two ways of reporting errors: a failed Result becomes an exception, which passes
// through the nested decoders up to Decoding or DecodeJobRun, where it becomes a Result again.
template <typename T>
T Unwrap(Result<T> result) {
  if (!result) throw std::runtime_error(result.error().message());
  return std::move(*result);
}

// Used for the tags listed in an output; the tag of a run itself goes through PutTag. The type is
// stored as its number, so the numbers of TagType are part of the file format.
Json EncodeTag(const Tag& tag) {
  return Json{{"tag_id", tag.tag_id},
              {"type", static_cast<int>(tag.type)},
              {"adapter_id", tag.adapter_id},
              {"adapter_name", tag.adapter_name},
              {"uid", EncodeBytes(tag.uid)},
              {"atr", EncodeBytes(tag.atr)},
              {"product", tag.product},
              {"vendor", tag.vendor},
              {"ndef", tag.ndef}};
}

// Needs every key EncodeTag writes: at() throws on a missing one, and get() on a value of the
// wrong type.
Tag DecodeTag(const Json& json) {
  return Tag{.tag_id = json.at("tag_id").get<std::string>(),
             .type = static_cast<TagType>(json.at("type").get<int>()),
             .adapter_id = json.at("adapter_id").get<std::string>(),
             .adapter_name = json.at("adapter_name").get<std::string>(),
             .uid = DecodeBytes(json.at("uid")),
             .atr = DecodeBytes(json.at("atr")),
             .product = json.at("product").get<std::string>(),
             .vendor = json.at("vendor").get<std::string>(),
             .ndef = json.at("ndef")};
}

// Parameters go as their resource, which is how a request gives them too.
// Tag passwords are never written to the file: the resources leave them out
// already, and the key goes too, so that nothing stands in for them.
Json EncodeParams(const CommandParamsPtr& params) {
  // A step without parameters is stored as null, and DecodeParams gives a null pointer back for
  // it.
  if (!params) return nullptr;
  Json json = params->ToResource()->ToJson();
  if (IsPasswordCommand(params)) json.erase("password");
  return json;
}

// What a stored step whose tag password was not kept becomes.
enum class WithoutPassword {
  // A run's step, kept for the record: its password reads as empty, and
  // the run's resource hides it in any case.
  kEmpty,
  // A queued step, which cannot run without it: the job is left out.
  kRefuse,
};

// Takes the way a request takes: text to resource to parameters. A stored text that the resource
// no longer accepts therefore fails here. The text is parsed as plain nlohmann::json because
// DecodeCommandParams is given that type, not the ordered one used for writing.
CommandParamsPtr DecodeParamsText(Command command, std::string_view text) {
  const nlohmann::json plain = nlohmann::json::parse(text);
  CommandParamsResourcePtr resource =
      Unwrap(DecodeCommandParams(command, plain));
  return Unwrap(resource->ToParams());
}

// Null is tested first, so a password step stored without any parameters stays null under both
// policies. The two password commands never reach DecodeParamsText, as their stored resource lacks
// the password key.
CommandParamsPtr DecodeParams(Command command, const Json& json,
                              WithoutPassword without_password) {
  if (json.is_null()) return nullptr;
  if (command == Command::kSetPassword || command == Command::kAuthPassword) {
    if (without_password == WithoutPassword::kRefuse) {
      throw std::runtime_error(
          "its tag passwords are not kept on disk; post the job again");
    }
    if (command == Command::kSetPassword) {
      return std::make_shared<const SetPasswordParams>(Bytes{});
    }
    return std::make_shared<const AuthPasswordParams>(Bytes{});
  }
  // The ordered value goes back to text so that it can be parsed again as the plain JSON type.
  return DecodeParamsText(command, json.dump());
}

// EmptyOutput is a separate type for each command, so one test covers one command only.
template <Command kCommand>
bool IsEmptyOutput(const CommandOutput& output) {
  return dynamic_cast<const EmptyOutput<kCommand>*>(&output) != nullptr;
}

template <Command kCommand>
CommandOutputPtr MakeEmptyOutput() {
  return std::make_shared<const EmptyOutput<kCommand>>();
}

// Outputs are written field by field: {"kind", ...}.
Json EncodeOutput(const CommandOutputPtr& output) {
  // The output's own type chooses the kind, not the step's command. A new output type needs a
  // branch here and a matching one in DecodeOutput, which throws on a kind it does not know.
  if (!output) return nullptr;
  const CommandOutput& o = *output;
  if (auto* tags = dynamic_cast<const GetTagsOutput*>(&o)) {
    Json list = Json::array();
    for (const Tag& tag : tags->tags) list.push_back(EncodeTag(tag));
    return Json{{"kind", "tags"}, {"tags", std::move(list)}};
  }
  if (auto* read = dynamic_cast<const ReadNdefOutput*>(&o)) {
    return Json{{"kind", "ndef"}, {"ndef", read->ndef.ToResource().ToJson()}};
  }
  if (auto* rx = dynamic_cast<const TransmitAdapterOutput*>(&o)) {
    return Json{{"kind", "adapter_rx"}, {"bytes", EncodeBytes(rx->rx_bytes)}};
  }
  if (auto* rx = dynamic_cast<const TransmitTagOutput*>(&o)) {
    return Json{{"kind", "tag_rx"}, {"bytes", EncodeBytes(rx->rx_bytes)}};
  }
  if (auto* auth = dynamic_cast<const AuthPasswordOutput*>(&o)) {
    return Json{{"kind", "ack"}, {"bytes", EncodeBytes(auth->ack)}};
  }
  if (auto* dump = dynamic_cast<const GetDumpOutput*>(&o)) {
    Json pages = Json::array();
    // Each page is a three-element array, read back by position: page, data, info.
    for (const PageDump& page : dump->memory_dump) {
      pages.push_back(Json::array({page.page, page.data, page.info}));
    }
    return Json{{"kind", "dump"}, {"pages", std::move(pages)}};
  }
  if (auto* check = dynamic_cast<const CheckSignatureOutput*>(&o)) {
    return Json{{"kind", "signature"},
                {"valid", check->valid},
                {"bytes", EncodeBytes(check->signature)}};
  }
  // The command behind an empty output is not written. DecodeOutput takes it from the step, which
  // stores it anyway.
  if (IsEmptyOutput<Command::kWriteNdef>(o) ||
      IsEmptyOutput<Command::kFormatDefault>(o) ||
      IsEmptyOutput<Command::kLockPermanent>(o) ||
      IsEmptyOutput<Command::kSetPassword>(o) ||
      IsEmptyOutput<Command::kRemovePassword>(o)) {
    return Json{{"kind", "empty"}};
  }
  // Any other output is kept as its resource's JSON only.
  return Json{{"kind", "unknown"}, {"json", o.ToResource()->ToJson()}};
}

// The kind picks the type to build; the command matters only for kind "empty", where
// {"kind":"empty"} alone does not tell which EmptyOutput it was.
CommandOutputPtr DecodeOutput(Command command, const Json& json) {
  if (json.is_null()) return nullptr;
  const std::string kind = json.at("kind").get<std::string>();
  if (kind == "tags") {
    std::vector<Tag> tags;
    for (const Json& tag : json.at("tags")) tags.push_back(DecodeTag(tag));
    return std::make_shared<const GetTagsOutput>(std::move(tags));
  }
  if (kind == "ndef") {
    ndef::NdefResource resource =
        Unwrap(ndef::NdefResource::FromJson(json.at("ndef")));
    return std::make_shared<const ReadNdefOutput>(
        Unwrap(resource.ToNdefRecord()));
  }
  if (kind == "adapter_rx") {
    return std::make_shared<const TransmitAdapterOutput>(
        DecodeBytes(json.at("bytes")));
  }
  if (kind == "tag_rx") {
    return std::make_shared<const TransmitTagOutput>(
        DecodeBytes(json.at("bytes")));
  }
  if (kind == "ack") {
    return std::make_shared<const AuthPasswordOutput>(
        DecodeBytes(json.at("bytes")));
  }
  if (kind == "dump") {
    std::vector<PageDump> pages;
    for (const Json& page : json.at("pages")) {
      pages.push_back(PageDump{.page = page.at(0).get<std::string>(),
                               .data = page.at(1).get<std::string>(),
                               .info = page.at(2).get<std::string>()});
    }
    return std::make_shared<const GetDumpOutput>(std::move(pages));
  }
  if (kind == "signature") {
    return std::make_shared<const CheckSignatureOutput>(
        json.at("valid").get<bool>(), DecodeBytes(json.at("bytes")));
  }
  // A command without an empty output leaves the switch and ends at the throw below, like an
  // unknown kind.
  if (kind == "empty") {
    switch (command) {
      case Command::kWriteNdef:
        return MakeEmptyOutput<Command::kWriteNdef>();
      case Command::kFormatDefault:
        return MakeEmptyOutput<Command::kFormatDefault>();
      case Command::kLockPermanent:
        return MakeEmptyOutput<Command::kLockPermanent>();
      case Command::kSetPassword:
        return MakeEmptyOutput<Command::kSetPassword>();
      case Command::kRemovePassword:
        return MakeEmptyOutput<Command::kRemovePassword>();
      default:
        break;
    }
  }
  throw std::runtime_error("output of kind " + kind + " is not known");
}

// Commands are stored as numbers, so renumbering Command would change the meaning of the steps
// already stored.
Json EncodeSteps(const std::vector<JobStep>& steps) {
  Json list = Json::array();
  for (const JobStep& step : steps) {
    list.push_back(Json{{"command", static_cast<int>(step.command)},
                        {"params", EncodeParams(step.params)}});
  }
  return list;
}

// These are the steps of a queued job, so a single password step makes the whole job fail to
// decode.
std::vector<JobStep> DecodeSteps(const Json& json) {
  std::vector<JobStep> steps;
  for (const Json& step : json) {
    const auto command = static_cast<Command>(step.at("command").get<int>());
    steps.push_back(JobStep{.command = command,
                            .params = DecodeParams(command, step.at("params"),
                                                   WithoutPassword::kRefuse)});
  }
  return steps;
}

// Runs `decode` on the parsed body and gives its value or a failed Result. Parsing happens inside
// the try as well, so an empty body or broken JSON fails in the same way as a missing key.
template <typename Decode>
auto Decoding(std::string_view what, std::string_view body, Decode decode)
    -> Result<decltype(decode(std::declval<const Json&>()))> {
  try {
    return decode(Json::parse(body));
  } catch (const std::exception& e) {
    return Fail("Stored {} cannot be read: {}", what, e.what());
  }
}

}  // namespace

// The number counts ticks of TimePoint's own duration. Another clock or duration would give the
// stored times a different meaning.
int64_t TimeToColumn(TimePoint time) {
  return static_cast<int64_t>(time.time_since_epoch().count());
}

TimePoint TimeFromColumn(int64_t ticks) {
  return TimePoint(TimePoint::duration(ticks));
}

// DecodeJob reads every key written here with at(), so a key added on both sides makes the jobs
// stored before it unreadable unless the reader allows for its absence.
std::string EncodeJob(const Job& job) {
  Json json{{"job_id", job.job_id},
            {"job_name", job.job_name},
            {"status", static_cast<int>(job.status)},
            {"adapter_id", job.adapter_id},
            {"adapter_name", job.adapter_name},
            {"repeat", job.repeat},
            {"total_runs", job.total_runs},
            {"success_runs", job.success_runs},
            {"error_runs", job.error_runs},
            {"expire_after", job.expire_after},
            {"max_errors", job.max_errors},
            {"errors_in_row", job.errors_in_row},
            {"steps", EncodeSteps(job.steps)},
            {"created_at", TimeToColumn(job.created_at)},
            {"feedback", job.feedback},
            // The rows keep their own text: they are plain JSON values.
            {"rows", job.rows ? Json(DumpJson(nlohmann::json(*job.rows)))
                              : Json(nullptr)}};
  return DumpJson(json);
}

// Builds the job field by field; the first field that throws drops the whole job, and Decoding
// gives the reason.
Result<Job> DecodeJob(std::string_view body) {
  return Decoding("job", body, [](const Json& json) {
    Job job;
    job.job_id = json.at("job_id").get<std::string>();
    job.job_name = json.at("job_name").get<std::string>();
    job.status = static_cast<JobStatus>(json.at("status").get<int>());
    job.adapter_id = json.at("adapter_id").get<std::string>();
    job.adapter_name = json.at("adapter_name").get<std::string>();
    job.repeat = json.at("repeat").get<int64_t>();
    job.total_runs = json.at("total_runs").get<int64_t>();
    job.success_runs = json.at("success_runs").get<int64_t>();
    job.error_runs = json.at("error_runs").get<int64_t>();
    job.expire_after = json.at("expire_after").get<int64_t>();
    job.max_errors = json.at("max_errors").get<int64_t>();
    job.errors_in_row = json.at("errors_in_row").get<int64_t>();
    job.steps = DecodeSteps(json.at("steps"));
    job.created_at = TimeFromColumn(json.at("created_at").get<int64_t>());
    job.feedback = json.at("feedback").get<bool>();
    // The rows are JSON text inside a JSON string, hence the second parse. Null leaves job.rows a
    // null pointer, while a job with an empty list stored "[]" and gets an empty list back.
    if (const Json& rows = json.at("rows"); !rows.is_null()) {
      job.rows = std::make_shared<const std::vector<nlohmann::json>>(
          nlohmann::json::parse(rows.get<std::string>())
              .get<std::vector<nlohmann::json>>());
    }
    return job;
  });
}

// A run's body is binary: a format byte, then each field in a fixed order,
// numbers as variable-length integers and texts and bytes after their
// length. Parameters, outputs and the tag's NDEF go as their JSON text, which
// the runs of one job share: each text is decoded once while many runs use
// it. Files of earlier versions hold JSON bodies, which start with "{".
namespace {

// No JSON text can start with this byte, so DecodeJobRun tells the two forms apart by the first
// byte. Binary fields carry no names, so another set or order of fields needs another format byte.
constexpr char kBinaryRun = '\x01';

// Writes seven bits a byte, lowest first, with the high bit set on all but the last. 300 becomes
// AC 02: 300 & 0x7f is 2C, plus the high bit AC, and 300 >> 7 is 2. Values below 128 take one
// byte.
void PutNumber(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7f) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

// The shift by 63 gives all ones for a negative value and zero otherwise, so 0, -1, 1, -2 become
// 0, 1, 2, 3. Without this step -1 would take ten bytes.
void PutSigned(std::string& out, int64_t value) {
  // Zigzag: small negative numbers stay short.
  PutNumber(out, (static_cast<uint64_t>(value) << 1) ^
                     static_cast<uint64_t>(value >> 63));
}

// The length counts bytes, not characters, so a text may hold any byte, zeros included, without an
// end mark.
void PutText(std::string& out, std::string_view text) {
  PutNumber(out, text.size());
  out += text;
}

void PutBytes(std::string& out, const Bytes& bytes) {
  PutNumber(out, bytes.size());
  out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A JSON value, or nothing: a text after a marker.
void PutJson(std::string& out, const Json& json) {
  // The marker keeps "no value" apart from a text. BodyReader::Json reads it back.
  if (json.is_null()) {
    out += '\0';
    return;
  }
  out += '\1';
  PutText(out, DumpJson(json));
}

// Reads a body PutNumber and the others wrote; a body cut short or too long
// fails.
class BodyReader {
 public:
  // The body is viewed, not copied: it must outlive the reader and every view that Text and Json
  // return.
  explicit BodyReader(std::string_view body) : body_(body) {}

  uint64_t Number() {
    uint64_t value = 0;
    // Ten bytes at most, with shifts 0 to 63, which is enough for 64 bits. A tenth byte that still
    // has its high bit set is refused, so damaged input cannot run the shift past the width of the
    // type.
    for (int shift = 0; shift < 64; shift += 7) {
      const auto byte = static_cast<uint8_t>(Take(1)[0]);
      value |= static_cast<uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) return value;
    }
    throw std::runtime_error("a number is too long");
  }
  int64_t Signed() {
    // Undoes the zigzag: 3 gives 1 ^ -1 = -2, and 2 gives 1 ^ 0 = 1.
    const uint64_t value = Number();
    return static_cast<int64_t>(value >> 1) ^ -static_cast<int64_t>(value & 1);
  }
  std::string_view Text() { return Take(Number()); }
  Bytes ReadBytes() {
    const std::string_view bytes = Text();
    return Bytes(bytes.begin(), bytes.end());
  }
  // The text of a JSON value, or none.
  std::optional<std::string_view> Json() {
    // The text is returned undecoded so that the caller can look it up in a cache before parsing
    // it.
    if (Take(1)[0] == '\0') return std::nullopt;
    return Text();
  }
  // Called after the last field: bytes left over mean that the fields were not read as they were
  // written.
  void End() const {
    if (!body_.empty()) throw std::runtime_error("bytes after the run");
  }

 private:
  // Each read passes through here. The size is checked before anything is cut, so a damaged length
  // throws instead of reaching past the body.
  std::string_view Take(uint64_t size) {
    if (size > body_.size()) throw std::runtime_error("the body is cut short");
    const std::string_view taken = body_.substr(0, size);
    body_.remove_prefix(size);
    return taken;
  }

  std::string_view body_;
};

// Values decoded from their text, kept while there are few: the runs of a
// batch share their steps' parameters, outputs and often the tag's NDEF.
template <typename T>
class DecodedTexts {
 public:
  // Returns the value kept for `kind` and `text`, or decodes and keeps it. The kind is part of the
  // key because equal texts can decode differently: {"kind":"empty"} is another type for each
  // command. T is a shared pointer to a const value here, so runs may share what they get.
  template <typename Decode>
  T Get(char kind, std::string_view text, Decode decode) {
    std::string key;
    key.reserve(text.size() + 1);
    key += kind;
    key += text;
    {
      std::lock_guard lock(mutex_);
      if (auto it = values_.find(key); it != values_.end()) return it->second;
    }
    // Decodes without the lock, so a slow text does not hold up other readers. Two threads may
    // then decode the same text: emplace keeps the first value, and each thread returns its own
    // equal one. A decode that throws stores nothing.
    T value = decode();
    std::lock_guard lock(mutex_);
    // Past the bound, the texts of older batches go.
    if (values_.size() >= kMaxValues) values_.clear();
    values_.emplace(std::move(key), value);
    return value;
  }

 private:
  // At 256 values the next new text empties the map and becomes its only entry. Values already
  // handed out live on through their shared pointers.
  static constexpr size_t kMaxValues = 256;
  std::mutex mutex_;
  std::unordered_map<std::string, T> values_;
};

// One cache for the whole process, built at the first call; C++ makes that first call thread-safe.
DecodedTexts<CommandParamsPtr>& ParamsTexts() {
  static DecodedTexts<CommandParamsPtr> texts;
  return texts;
}

DecodedTexts<CommandOutputPtr>& OutputTexts() {
  static DecodedTexts<CommandOutputPtr> texts;
  return texts;
}

DecodedTexts<std::shared_ptr<const Json>>& NdefTexts() {
  static DecodedTexts<std::shared_ptr<const Json>> texts;
  return texts;
}

// ReadTag must read these fields in exactly this order. Unlike EncodeTag, the UID and ATR go as
// raw bytes, without the third that Base64 would add.
void PutTag(std::string& out, const Tag& tag) {
  PutText(out, tag.tag_id);
  PutSigned(out, static_cast<int64_t>(tag.type));
  PutText(out, tag.adapter_id);
  PutText(out, tag.adapter_name);
  PutBytes(out, tag.uid);
  PutBytes(out, tag.atr);
  PutText(out, tag.product);
  PutText(out, tag.vendor);
  PutJson(out, tag.ndef);
}

Tag ReadTag(BodyReader& in) {
  Tag tag;
  tag.tag_id = in.Text();
  tag.type = static_cast<TagType>(in.Signed());
  tag.adapter_id = in.Text();
  tag.adapter_name = in.Text();
  tag.uid = in.ReadBytes();
  tag.atr = in.ReadBytes();
  tag.product = in.Text();
  tag.vendor = in.Text();
  // The kind is 0 because NDEF text decodes the same way for any command. The tag gets its own
  // copy of the cached value; without a stored text, its ndef keeps its default.
  if (std::optional<std::string_view> ndef = in.Json()) {
    tag.ndef = *NdefTexts().Get(0, *ndef, [&] {
      return std::make_shared<const Json>(Json::parse(*ndef));
    });
  }
  return tag;
}

// The order of the writes is the format: DecodeBinaryRun repeats it field by field, so the two
// change together.
std::string EncodeBinaryRun(const JobRun& run) {
  std::string out(1, kBinaryRun);
  PutText(out, run.run_id);
  PutText(out, run.job_id);
  PutText(out, run.job_name);
  PutSigned(out, static_cast<int64_t>(run.status));
  PutText(out, run.adapter_id);
  PutText(out, run.adapter_name);
  PutTag(out, run.tag);
  // The count goes first, as nothing marks the end of the results.
  PutNumber(out, run.results.size());
  for (const StepResult& result : run.results) {
    PutSigned(out, static_cast<int64_t>(result.command));
    PutJson(out, EncodeParams(result.params));
    PutJson(out, EncodeOutput(result.output));
    PutSigned(out, static_cast<int64_t>(result.status));
    PutText(out, result.message);
    PutText(out, result.error);
  }
  PutSigned(out, TimeToColumn(run.created_at));
  return out;
}

// Expects a body whose first byte is kBinaryRun, which DecodeJobRun has checked, and skips that
// byte. Any throw drops the whole run.
JobRun DecodeBinaryRun(std::string_view body) {
  BodyReader in(body.substr(1));
  JobRun run;
  run.run_id = in.Text();
  run.job_id = in.Text();
  run.job_name = in.Text();
  run.status = static_cast<JobRunStatus>(in.Signed());
  run.adapter_id = in.Text();
  run.adapter_name = in.Text();
  run.tag = ReadTag(in);
  const uint64_t count = in.Number();
  // Each result takes a few bytes at least.
  if (count > body.size()) throw std::runtime_error("too many results");
  // The check above comes before this so that a damaged count cannot ask for a huge block of
  // memory. The shortest result takes six bytes: command, two markers, status and two zero
  // lengths.
  run.results.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    StepResult result;
    result.command = static_cast<Command>(in.Signed());
    // Makes the command part of the cache key for this step's parameters and output.
    const char kind = static_cast<char>(result.command);
    // Without a stored value the pointer stays null, just as it was when written. Password steps
    // go round the cache, since nothing of their stored text is used.
    if (std::optional<std::string_view> params = in.Json()) {
      if (result.command == Command::kSetPassword ||
          result.command == Command::kAuthPassword) {
        // Kept without their password (see EncodeParams).
        result.params = DecodeParams(result.command, Json::parse(*params),
                                     WithoutPassword::kEmpty);
      } else {
        result.params = ParamsTexts().Get(kind, *params, [&] {
          return DecodeParamsText(result.command, *params);
        });
      }
    }
    if (std::optional<std::string_view> output = in.Json()) {
      result.output = OutputTexts().Get(kind, *output, [&] {
        return DecodeOutput(result.command, Json::parse(*output));
      });
    }
    result.status = static_cast<CommandStatus>(in.Signed());
    result.message = in.Text();
    result.error = in.Text();
    run.results.push_back(std::move(result));
  }
  run.created_at = TimeFromColumn(in.Signed());
  // Comes after created_at, the last field written, and refuses a body with more bytes than the
  // run needs.
  in.End();
  return run;
}

// The JSON body of files of earlier versions.
JobRun DecodeJsonRun(const Json& json) {
  JobRun run;
  run.run_id = json.at("run_id").get<std::string>();
  run.job_id = json.at("job_id").get<std::string>();
  run.job_name = json.at("job_name").get<std::string>();
  run.status = static_cast<JobRunStatus>(json.at("status").get<int>());
  run.adapter_id = json.at("adapter_id").get<std::string>();
  run.adapter_name = json.at("adapter_name").get<std::string>();
  run.tag = DecodeTag(json.at("tag"));
  // Follows the same rules as the binary form: passwords read as empty and null parameters or
  // outputs stay null. The values are decoded afresh for each run, without the caches.
  for (const Json& result : json.at("results")) {
    const auto command = static_cast<Command>(result.at("command").get<int>());
    run.results.push_back(StepResult{
        .command = command,
        .params =
            DecodeParams(command, result.at("params"), WithoutPassword::kEmpty),
        .output = DecodeOutput(command, result.at("output")),
        .status = static_cast<CommandStatus>(result.at("status").get<int>()),
        .message = result.at("message").get<std::string>(),
        .error = result.at("error").get<std::string>()});
  }
  run.created_at = TimeFromColumn(json.at("created_at").get<int64_t>());
  return run;
}

}  // namespace

std::string EncodeJobRun(const JobRun& run) { return EncodeBinaryRun(run); }

// An empty body has no format byte and goes to the JSON side, where the parser refuses it, so it
// ends as a failed Result too.
Result<JobRun> DecodeJobRun(std::string_view body) {
  if (!body.empty() && body.front() == kBinaryRun) {
    try {
      return DecodeBinaryRun(body);
    } catch (const std::exception& e) {
      return Fail("Stored job run cannot be read: {}", e.what());
    }
  }
  return Decoding("job run", body, DecodeJsonRun);
}

}  // namespace ostrel::service
