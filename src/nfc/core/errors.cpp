/*
 * Joins an error's text with metadata and renders single errors and lists of them as JSON or plain
 * text. The kind set by the Meta factories decides in Error::JSON how the metadata is merged with
 * the text, and the JSON of a list is built from those results. Entries of a list must not be
 * null, since they are dereferenced unchecked.
 */
#include "nfc/core/errors.h"

#include <fmt/format.h>

#include "nfc/core/discoverer.h"
#include "nfc/core/plugin.h"

namespace ostrel::nfc {

Meta Meta::Map(nlohmann::json object) {
  return Meta{Kind::kMap, std::move(object)};
}
Meta Meta::Record(nlohmann::json record) {
  return Meta{Kind::kRecord, std::move(record)};
}
Meta Meta::Value(nlohmann::json value) {
  return Meta{Kind::kValue, std::move(value)};
}

Error& Error::SetMeta(Meta meta) {
  meta_ = std::move(meta);
  return *this;
}

Error& Error::SetPluginMeta(const NfcPlugin& plugin) {
  return SetMeta(
      Meta::Map({{"plugin", plugin.Name()}, {"settings", plugin.Settings()}}));
}

Error& Error::SetDiscovererMeta(const TechDiscoverer& discoverer) {
  // The inner braces make this an object with one entry; a single pair would give a two-element
  // array.
  return SetMeta(Meta::Map({{"discoverer", discoverer.Name()}}));
}

std::optional<std::pair<std::string, nlohmann::json>> Error::GetPluginMeta()
    const {
  // Only the shape is checked, so a map built by hand with a string plugin and a settings entry
  // passes too, while a discoverer's map does not.
  if (meta_.kind != Meta::Kind::kMap || !meta_.value.is_object()) {
    return std::nullopt;
  }
  auto plugin = meta_.value.find("plugin");
  auto settings = meta_.value.find("settings");
  if (plugin == meta_.value.end() || !plugin->is_string() ||
      settings == meta_.value.end()) {
    return std::nullopt;
  }
  return std::make_pair(plugin->get<std::string>(), *settings);
}

nlohmann::json Error::JSON() const {
  nlohmann::json object = nlohmann::json::object();
  switch (meta_.kind) {
    case Meta::Kind::kRecord:
      // A record is returned as it is: the message is not added to it.
      return meta_.value;
    case Meta::Kind::kMap:
      if (meta_.value.is_object()) {
        for (const auto& [key, value] : meta_.value.items()) {
          object[key] = value;
        }
      }
      break;
    case Meta::Kind::kValue:
      object["meta"] = meta_.value;
      break;
    case Meta::Kind::kNone:
      break;
  }
  // An error entry from the metadata wins over the message. A kValue of 5 with the text x gives
  // {"error":"x","meta":5}.
  if (!object.contains("error")) object["error"] = Message();
  return object;
}

std::string Error::MarshalJSON() const { return DumpJson(JSON()); }

ErrorPtr ErrorMsgs::Last() const {
  return errors_.empty() ? nullptr : errors_.back();
}

std::vector<std::string> ErrorMsgs::Errors() const {
  std::vector<std::string> texts;
  texts.reserve(errors_.size());
  for (const auto& error : errors_) texts.push_back(error->Message());
  return texts;
}

nlohmann::json ErrorMsgs::JSON() const {
  if (errors_.empty()) return nullptr;
  if (errors_.size() == 1) return errors_.front()->JSON();
  nlohmann::json array = nlohmann::json::array();
  for (const auto& error : errors_) array.push_back(error->JSON());
  return array;
}

std::string ErrorMsgs::MarshalJSON() const { return DumpJson(JSON()); }

std::string ErrorMsgs::String() const {
  std::string text;
  for (size_t i = 0; i < errors_.size(); ++i) {
    text += fmt::format("Error #{:02d}: {}", i + 1, errors_[i]->Message());
    if (!errors_[i]->GetMeta().empty()) {
      text +=
          fmt::format("     Meta: {}\n", DumpJson(errors_[i]->GetMeta().value));
    }
  }
  return text;
}

std::string DumpJson(const nlohmann::json& value) {
  // -1 keeps the output on one line, and false leaves non-ASCII characters unescaped.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ostrel::nfc
