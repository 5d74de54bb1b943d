#include "service/models/event.h"

#include <cmath>

#include "service/models/uuid.h"

namespace ostrel::service {
namespace {

// A client's number as a double; written without a fraction when integral.
OrderedJson NumberValue(double number) {
  if (!std::isfinite(number)) return nullptr;
  if (number == std::trunc(number)) {
    // 2^63 and 2^64 are exact doubles, so these bounds are exact.
    if (number >= -9223372036854775808.0 && number < 9223372036854775808.0) {
      return static_cast<int64_t>(number);
    }
    if (number > 0 && number < 18446744073709551616.0) {
      return static_cast<uint64_t>(number);
    }
  }
  return number;
}

OrderedJson NormalizeClientJson(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      // nlohmann::json keeps object keys sorted byte-wise.
      OrderedJson object = OrderedJson::object();
      for (const auto& [key, item] : value.items()) {
        object[key] = NormalizeClientJson(item);
      }
      return object;
    }
    case nlohmann::json::value_t::array: {
      OrderedJson array = OrderedJson::array();
      for (const nlohmann::json& item : value) {
        array.push_back(NormalizeClientJson(item));
      }
      return array;
    }
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return NumberValue(value.get<double>());
    case nlohmann::json::value_t::string:
      return value.get_ref<const std::string&>();
    case nlohmann::json::value_t::boolean:
      return value.get<bool>();
    default:
      return nullptr;
  }
}

struct ClientJson {
  OrderedJson json;
  OrderedJson ToJson() const { return json; }
};

}  // namespace

EventData EventData::FromClientJson(const nlohmann::json& value) {
  if (value.is_null()) return EventData();
  return EventData(ClientJson{NormalizeClientJson(value)});
}

OrderedJson EventData::ToJson() const {
  if (!value_) return nullptr;
  return value_->ToJson();
}

const JobRunResource* EventData::AsJobRun() const {
  return value_ ? value_->AsJobRun() : nullptr;
}

EventResource Event::ToResource() const {
  return EventResource{.event_id = event_id,
                       .name = std::string(ToString(name)),
                       .adapter_id = adapter_id,
                       .adapter_name = adapter_name,
                       .data = data,
                       .created_at = CreatedAtToString(created_at)};
}

OrderedJson EventResource::ToJson() const {
  OrderedJson json = OrderedJson::object();
  json["event_id"] = event_id;
  json["name"] = name;
  json["adapter_id"] = adapter_id;
  json["adapter_name"] = adapter_name;
  json["data"] = data.ToJson();
  json["created_at"] = created_at;
  return json;
}

void EventResource::Translate(const TranslateFunc& translate) {
  if (name != ToString(EventName::kRunSuccess) &&
      name != ToString(EventName::kRunError)) {
    return;
  }
  const JobRunResource* run = data.AsJobRun();
  if (run == nullptr) return;
  // The data is shared with the stored event: translate a copy.
  JobRunResource translated = *run;
  translated.Translate(translate);
  data = EventData(std::move(translated));
}

Event NewEvent::ToEvent(const std::string& adapter_name) const {
  return Event{.event_id = NewUuid(),
               .name = StringToEventName(name).value_or(EventName::kUnknown),
               .adapter_id = adapter_id,
               .adapter_name = adapter_name,
               .data = data,
               .created_at = Now()};
}

Result<NewEvent> NewEvent::FromJson(const nlohmann::json& value) {
  if (!value.is_object()) {
    return Fail("json: cannot unmarshal {} into an event object",
                JsonTypeName(value));
  }
  JsonFieldReader fields(value, kRequestFieldStyle);
  NewEvent event;
  if (Status s = fields.String("name", event.name); !s) {
    return Fail(s.error());
  }
  if (Status s = fields.String("adapter_id", event.adapter_id); !s) {
    return Fail(s.error());
  }
  if (auto it = value.find("data"); it != value.end()) {
    // The data is copied and written back recursively: bound its depth.
    if (NestsDeeperThan(*it, kMaxEventDataDepth)) {
      return Fail("Field 'data' is nested deeper than {} levels",
                  kMaxEventDataDepth);
    }
    event.data = EventData::FromClientJson(*it);
  }
  if (event.name.empty()) return Fail(fields.Required("name"));
  return event;
}

}  // namespace ostrel::service
