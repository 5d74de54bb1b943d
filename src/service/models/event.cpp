#include "service/models/event.h"

#include <cmath>

#include "service/models/uuid.h"

namespace ostrel::service {
namespace {

// A client's number as a double; written without a fraction when integral.
OrderedJson NumberValue(double number) {
  if (!std::isfinite(number)) return nullptr;
  // 3.0 becomes 3; 1e19, too large for int64_t, goes through uint64_t, and 1e20 stays a double.
  // The ranges are tested first because converting a double that does not fit the integer type is
  // undefined.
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
      // Integers pass through double too, so beyond 2^53 they may be rounded: 9007199254740993
      // becomes 9007199254740992.
      return NumberValue(value.get<double>());
    case nlohmann::json::value_t::string:
      return value.get_ref<const std::string&>();
    case nlohmann::json::value_t::boolean:
      return value.get<bool>();
    default:
      return nullptr;
  }
}

}  // namespace

// The translations already made of one value, shared by the EventData copies that point to the
// same Value. It is held by pointer so that it can be filled while the Value itself stays const.
struct EventData::Translations {
  std::mutex mutex;
  // By catalogue language; there are few.
  std::vector<std::pair<std::string, EventData>> by_language;
};

// Null is stored as no value at all, which ToJson and Text answer as null.
EventData::EventData(Kind kind, const OrderedJson& json) {
  if (json.is_null()) return;
  std::unique_ptr<Translations> translations;
  if (kind != Kind::kValue) translations = std::make_unique<Translations>();
  std::string text = DumpJson(json);
  text.shrink_to_fit();
  value_ = std::make_shared<const Value>(
      Value{kind, std::move(text), std::move(translations)});
}

EventData EventData::FromClientJson(const nlohmann::json& value) {
  return EventData(Kind::kValue, NormalizeClientJson(value));
}

// The text is taken without parsing, so it must already be valid JSON: AppendJson later copies it
// straight into the event's JSON. Only the exact text "null" counts as no data.
EventData EventData::FromText(Kind kind, std::string text) {
  EventData data;
  if (text == "null") return data;
  std::unique_ptr<Translations> translations;
  if (kind != Kind::kValue) translations = std::make_unique<Translations>();
  text.shrink_to_fit();
  data.value_ = std::make_shared<const Value>(
      Value{kind, std::move(text), std::move(translations)});
  return data;
}

OrderedJson EventData::ToJson() const {
  if (!value_) return nullptr;
  // The text was written from JSON: it always parses.
  OrderedJson json = OrderedJson::parse(value_->text, nullptr, false);
  return json.is_discarded() ? OrderedJson(nullptr) : json;
}

std::string_view EventData::Text() const {
  return value_ ? std::string_view(value_->text) : std::string_view("null");
}

// Parses the text, replaces the strings and builds a new value with an empty cache of its own,
// leaving this one untouched. Data without the expected shape is returned unchanged.
EventData EventData::Translated(const TranslateFunc& translate) const {
  if (!value_ || !translate) return *this;
  switch (value_->kind) {
    case Kind::kJobRun: {
      OrderedJson json = ToJson();
      auto results = json.find("results");
      if (results == json.end() || !results->is_array()) return *this;
      for (OrderedJson& result : *results) {
        if (!result.is_object()) continue;
        auto message = result.find("message");
        if (message != result.end() && message->is_string()) {
          *message = translate(message->get_ref<const std::string&>());
        }
      }
      return EventData(Kind::kJobRun, json);
    }
    case Kind::kJobError: {
      OrderedJson json = ToJson();
      if (!json.is_object()) return *this;
      auto count = json.find("errors_in_row");
      // The reason is built anew from this count, not from the old reason; a missing or
      // non-numeric count is taken as 0.
      const int64_t failed_runs =
          count != json.end() && count->is_number() ? count->get<int64_t>() : 0;
      json["reason"] = JobErrorReason(failed_runs, translate);
      return EventData(Kind::kJobError, json);
    }
    case Kind::kValue:
      break;
  }
  return *this;
}

// The language is the cache's only key, so the same language must come with an equivalent
// translate function: the first result kept for it is returned to later callers.
EventData EventData::Translated(std::string_view language,
                                const TranslateFunc& translate) const {
  if (!value_ || !translate || !value_->translations) {
    return Translated(translate);
  }
  Translations& cache = *value_->translations;
  {
    std::lock_guard lock(cache.mutex);
    for (const auto& [cached_language, data] : cache.by_language) {
      if (cached_language == language) return data;
    }
  }
  // Made outside the lock; two requests at once may both make it, and the
  // first kept wins.
  EventData translated = Translated(translate);
  std::lock_guard lock(cache.mutex);
  // Another thread may have added the language since the first look, so it is looked up again to
  // keep one entry per language.
  for (const auto& [cached_language, data] : cache.by_language) {
    if (cached_language == language) return data;
  }
  cache.by_language.emplace_back(std::string(language), translated);
  return translated;
}

EventResource Event::ToResource() const {
  return EventResource{.event_id = event_id,
                       .name = std::string(ToString(name)),
                       .adapter_id = adapter_id,
                       .adapter_name = adapter_name,
                       .data = data,
                       .created_at = CreatedAtToString(created_at),
                       .json = json.text};
}

namespace {

// The JSON text of an event resource with these fields.
void AppendEventJson(std::string& out, std::string_view event_id,
                     std::string_view name, std::string_view adapter_id,
                     std::string_view adapter_name, const EventData& data,
                     std::string_view created_at) {
  out += "{\"event_id\":";
  AppendJsonString(out, event_id);
  out += ",\"name\":";
  AppendJsonString(out, name);
  out += ",\"adapter_id\":";
  AppendJsonString(out, adapter_id);
  out += ",\"adapter_name\":";
  AppendJsonString(out, adapter_name);
  // The data's text was written by DumpJson: it is its own JSON.
  out += ",\"data\":";
  out += data.Text();
  out += ",\"created_at\":";
  AppendJsonString(out, created_at);
  out += '}';
}

}  // namespace

void Event::WriteJson() {
  json.text = nullptr;
  auto text = std::make_shared<std::string>();
  const std::string created = CreatedAtToString(created_at);
  const std::string_view event_name = ToString(name);
  // The keys, the quotes and the separators take 86 bytes; text that needs
  // escapes grows past the room.
  text->reserve(96 + event_id.size() + event_name.size() + adapter_id.size() +
                adapter_name.size() + data.Text().size() + created.size());
  AppendEventJson(*text, event_id, event_name, adapter_id, adapter_name, data,
                  created);
  // Kept as long as the event: no room beyond the text.
  if (text->capacity() > text->size() + 32) text->shrink_to_fit();
  json.text = std::move(text);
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

void EventResource::AppendJson(std::string& out) const {
  if (json) {
    out += *json;
    return;
  }
  AppendEventJson(out, event_id, name, adapter_id, adapter_name, data,
                  created_at);
}

namespace {

// Whether an event of that name with that data has texts to translate.
bool Translatable(std::string_view name, EventData::Kind kind) {
  const bool run_end = name == ToString(EventName::kRunSuccess) ||
                       name == ToString(EventName::kRunError);
  const bool stopped = name == ToString(EventName::kJobError);
  // Name and kind must both match: a client may send an event named "run_success", but its data is
  // a plain value and stays as it is.
  return (run_end && kind == EventData::Kind::kJobRun) ||
         (stopped && kind == EventData::Kind::kJobError);
}

}  // namespace

void EventResource::Translate(const TranslateFunc& translate) {
  // The data is shared with the stored event: translate a copy.
  if (Translatable(name, data.kind())) {
    data = data.Translated(translate);
    json = nullptr;
  }
}

void EventResource::Translate(std::string_view language,
                              const TranslateFunc& translate) {
  if (Translatable(name, data.kind())) {
    data = data.Translated(language, translate);
    json = nullptr;
  }
}

bool HasTextsToTranslate(EventName name, const EventData& data) {
  return Translatable(ToString(name), data.kind());
}

// An event with a saved text and nothing to translate shares that text and needs no resource;
// otherwise json is null and the resource carries the event.
EventPageItem EventPageItem::Of(const Event& event) {
  if (event.json.text && !HasTextsToTranslate(event.name, event.data)) {
    return {.json = event.json.text};
  }
  return {.json = nullptr, .resource = event.ToResource()};
}

// A name outside the known texts becomes kUnknown, so the event goes out as "unknown". The event
// has no saved text until WriteJson is called.
Event NewEvent::ToEvent(const std::string& adapter_name) const {
  return Event{.event_id = NewUuid(),
               .name = StringToEventName(name).value_or(EventName::kUnknown),
               .adapter_id = adapter_id,
               .adapter_name = adapter_name,
               .data = data,
               .created_at = Now()};
}

// The first failure ends the decoding, and an empty name is reported last, after the data's depth.
// Absent data stays null, and the name is not compared with the known ones here.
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
