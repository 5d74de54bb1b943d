// Service events: every change the service makes, as stored and as sent to
// the console.
#ifndef OSTREL_SERVICE_MODELS_EVENT_H_
#define OSTREL_SERVICE_MODELS_EVENT_H_

#include <concepts>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"
#include "service/models/enums.h"
#include "service/models/job.h"
#include "service/models/job_run.h"
#include "service/models/json.h"
#include "service/models/list_resource.h"
#include "service/models/time_text.h"
#include "service/models/translate.h"

namespace ostrel::service {

// How deeply the arrays and objects of a client's event data may nest.
inline constexpr size_t kMaxEventDataDepth = kMaxClientJsonDepth;
// The most bytes a client's event data may take as JSON text.
inline constexpr size_t kMaxEventDataBytes = 64 * 1024;

template <typename T>
concept JsonResource = requires(const T& resource) {
  { resource.ToJson() } -> std::convertible_to<OrderedJson>;
};

// The data of an event: nothing (null), a resource of the service (an
// adapter, tag, job or job run resource, or a stopped job), or a JSON value
// that a client gave. It is kept as compact JSON text, immutable and shared
// by every copy, so that a stored event costs little more than its text.
class EventData {
 public:
  // What the data holds. The service's run and stopped-job data are
  // translated on output; a client's value never is, whatever its event's
  // name.
  enum class Kind { kValue, kJobRun, kJobError };

  // Null data.
  EventData() = default;

  template <JsonResource Resource>
  requires(
      !std::same_as<std::remove_cvref_t<Resource>,
                    EventData>) explicit EventData(const Resource& resource)
      : EventData(KindOf<Resource>(), resource.ToJson()) {}

  // A client's JSON value. It is written back with the keys of each object in
  // sorted order and every number as a double-precision value (integral ones
  // without a fraction, non-finite ones as null). It is copied recursively,
  // so it must not nest deeper than kMaxEventDataDepth (NewEvent::FromJson
  // refuses deeper data).
  static EventData FromClientJson(const nlohmann::json& value);
  // Data of `kind` as Text() wrote it, taken as it is: a store reads back
  // what it wrote. "null" gives null data.
  static EventData FromText(Kind kind, std::string text);

  bool IsNull() const { return value_ == nullptr; }
  OrderedJson ToJson() const;
  // The compact JSON text ("null" for null data).
  std::string_view Text() const;
  Kind kind() const { return value_ ? value_->kind : Kind::kValue; }

  // Run data with each step result's message translated, a stopped job with
  // its reason in that language; any other data as it is.
  EventData Translated(const TranslateFunc& translate) const;
  // The same, for the catalogue language `language` whose texts `translate`
  // gives. Each translation is made once per language and kept with the
  // data, which every copy of it shares.
  EventData Translated(std::string_view language,
                       const TranslateFunc& translate) const;

  // Same kind, same JSON.
  friend bool operator==(const EventData& a, const EventData& b) {
    return a.kind() == b.kind() && a.Text() == b.Text();
  }

 private:
  struct Translations;
  struct Value {
    Kind kind;
    std::string text;
    // Run and stopped-job data only: the translations made so far.
    std::unique_ptr<Translations> translations;
  };

  EventData(Kind kind, const OrderedJson& json);

  template <typename Resource>
  static constexpr Kind KindOf() {
    if constexpr (std::is_same_v<Resource, JobRunResource>) {
      return Kind::kJobRun;
    } else if constexpr (std::is_same_v<Resource, JobErrorResource>) {
      return Kind::kJobError;
    } else {
      return Kind::kValue;
    }
  }

  std::shared_ptr<const Value> value_;
};

struct EventResource;

// An event's JSON text, held by whatever copies of the event share it.
struct EventJsonText {
  std::shared_ptr<const std::string> text;

  friend bool operator==(const EventJsonText&, const EventJsonText&) {
    return true;
  }
};

struct Event {
  std::string event_id;
  EventName name = EventName::kUnknown;
  std::string adapter_id;
  std::string adapter_name;
  EventData data;
  TimePoint created_at;
  // The JSON text of ToResource(), written once by the event store and
  // shared by the copies it hands out; no part of the event's value.
  EventJsonText json = {};

  EventResource ToResource() const;
  // Makes `json` from the other fields.
  void WriteJson();

  friend bool operator==(const Event&, const Event&) = default;
};

// {"event_id", "name", "adapter_id", "adapter_name", "data", "created_at"}.
struct EventResource {
  std::string event_id;
  std::string name;
  std::string adapter_id;
  std::string adapter_name;
  EventData data;
  std::string created_at;
  // The stored event's text while the resource is as stored; translating
  // the data drops it.
  std::shared_ptr<const std::string> json = {};

  OrderedJson ToJson() const;
  // Appends the JSON text of ToJson() to `out`, built from the stored texts
  // without a JSON tree.
  void AppendJson(std::string& out) const;
  // For "run_success" and "run_error" events whose data is a job run
  // resource, translates that run's step messages, and for "job_error"
  // events whose data is a stopped job, its reason; any other event is left
  // as it is.
  void Translate(const TranslateFunc& translate);
  // The same in the catalogue language `language`, whose translation the
  // data keeps for the next time.
  void Translate(std::string_view language, const TranslateFunc& translate);
};

using EventListResource = ListResource<EventResource>;

// Whether an event of that name with that data has texts that a page
// translates: the step messages of a "run_success" or "run_error" event's
// run, the reason of a "job_error" event's stopped job.
bool HasTextsToTranslate(EventName name, const EventData& data);

// An event of a page as the list route writes it: the stored event's text,
// or, for an event whose texts are translated (see Translate), its resource.
struct EventPageItem {
  std::shared_ptr<const std::string> json;
  std::optional<EventResource> resource = {};

  // The item of `event`; only an event without a text, or with texts to
  // translate, is copied.
  static EventPageItem Of(const Event& event);

  void Translate(std::string_view language, const TranslateFunc& translate) {
    if (resource) resource->Translate(language, translate);
  }
  void AppendJson(std::string& out) const {
    if (resource) {
      resource->AppendJson(out);
    } else {
      out += *json;
    }
  }
  size_t JsonSizeHint() const { return json ? json->size() : 0; }
};

using EventPageResource = ListResource<EventPageItem>;

// The record from which every event is made: by the service itself, or from
// a client's request body.
struct NewEvent {
  std::string name;
  std::string adapter_id;
  EventData data;

  // A new event: a new ID, the name parsed (unknown names give 0), the given
  // adapter name, created now.
  Event ToEvent(const std::string& adapter_name) const;

  // Decodes a request body: "name" (required, not empty), "adapter_id",
  // "data" (any JSON value nested at most kMaxEventDataDepth deep). Unknown
  // keys are ignored.
  static Result<NewEvent> FromJson(const nlohmann::json& value);
};

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_MODELS_EVENT_H_
