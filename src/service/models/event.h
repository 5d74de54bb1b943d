// Service events: every change the service makes, as stored and as sent to
// the console.
#ifndef OSTREL_SERVICE_MODELS_EVENT_H_
#define OSTREL_SERVICE_MODELS_EVENT_H_

#include <concepts>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>
#include <utility>

#include "base/result.h"
#include "service/models/enums.h"
#include "service/models/job_run.h"
#include "service/models/json.h"
#include "service/models/list_resource.h"
#include "service/models/time_text.h"
#include "service/models/translate.h"

namespace ostrel::service {

// How deeply the arrays and objects of a client's event data may nest.
inline constexpr size_t kMaxEventDataDepth = kMaxClientJsonDepth;

template <typename T>
concept JsonResource = requires(const T& resource) {
  { resource.ToJson() } -> std::convertible_to<OrderedJson>;
};

// The data of an event: nothing (null), a resource of the service (an
// adapter, tag, job or job run resource), or a JSON value that a client gave.
// The value is immutable and shared by every copy.
class EventData {
 public:
  // Null data.
  EventData() = default;

  template <JsonResource Resource>
  requires(!std::same_as<std::remove_cvref_t<Resource>,
                         EventData>) explicit EventData(Resource resource)
      : value_(std::make_shared<const Holder<Resource>>(std::move(resource))) {}

  // A client's JSON value. It is written back with the keys of each object in
  // sorted order and every number as a double-precision value (integral ones
  // without a fraction, non-finite ones as null). It is copied recursively,
  // so it must not nest deeper than kMaxEventDataDepth (NewEvent::FromJson
  // refuses deeper data).
  static EventData FromClientJson(const nlohmann::json& value);

  bool IsNull() const { return value_ == nullptr; }
  OrderedJson ToJson() const;
  // The job run resource this data holds, or null.
  const JobRunResource* AsJobRun() const;

  // Same JSON.
  friend bool operator==(const EventData& a, const EventData& b) {
    return a.ToJson() == b.ToJson();
  }

 private:
  struct Value {
    virtual ~Value() = default;
    virtual OrderedJson ToJson() const = 0;
    virtual const JobRunResource* AsJobRun() const { return nullptr; }
  };

  template <typename Resource>
  struct Holder final : Value {
    explicit Holder(Resource value) : resource(std::move(value)) {}
    OrderedJson ToJson() const override { return resource.ToJson(); }
    const JobRunResource* AsJobRun() const override {
      if constexpr (std::is_same_v<Resource, JobRunResource>) {
        return &resource;
      } else {
        return nullptr;
      }
    }
    const Resource resource;
  };

  std::shared_ptr<const Value> value_;
};

struct EventResource;

struct Event {
  std::string event_id;
  EventName name = EventName::kUnknown;
  std::string adapter_id;
  std::string adapter_name;
  EventData data;
  TimePoint created_at;

  EventResource ToResource() const;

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

  OrderedJson ToJson() const;
  // For "run_success" and "run_error" events whose data is a job run
  // resource, translates that run's step messages; any other event is left
  // as it is.
  void Translate(const TranslateFunc& translate);
};

using EventListResource = ListResource<EventResource>;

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
