// Errors raised by handlers and discoverers, with optional metadata, and the
// ordered lists of them that travel with events and handler contexts.
#ifndef OSTREL_NFC_CORE_ERRORS_H_
#define OSTREL_NFC_CORE_ERRORS_H_

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace ostrel::nfc {

class NfcPlugin;
class TechDiscoverer;

// What an error's metadata holds. A map contributes its entries to the
// error's JSON object; a record stands for the whole object; any other value
// goes under "meta".
struct Meta {
  enum class Kind { kNone, kMap, kRecord, kValue };

  static Meta Map(nlohmann::json object);
  static Meta Record(nlohmann::json record);
  static Meta Value(nlohmann::json value);

  bool empty() const { return kind == Kind::kNone; }

  Kind kind = Kind::kNone;
  nlohmann::json value;
};

class Error {
 public:
  explicit Error(ostrel::Error err) : err_(std::move(err)) {}

  const ostrel::Error& Err() const { return err_; }
  const Meta& GetMeta() const { return meta_; }

  // Each setter replaces the metadata and returns this same error.
  Error& SetMeta(Meta meta);
  // {"plugin": plugin.Name(), "settings": plugin.Settings()}
  Error& SetPluginMeta(const NfcPlugin& plugin);
  // {"discoverer": discoverer.Name()}
  Error& SetDiscovererMeta(const TechDiscoverer& discoverer);

  // The plugin name and settings when the metadata came from SetPluginMeta.
  std::optional<std::pair<std::string, nlohmann::json>> GetPluginMeta() const;

  // The text of the underlying error.
  const std::string& Message() const { return err_.message(); }

  nlohmann::json JSON() const;
  std::string MarshalJSON() const;

 private:
  ostrel::Error err_;
  Meta meta_;
};

using ErrorPtr = std::shared_ptr<Error>;

class ErrorMsgs {
 public:
  ErrorMsgs() = default;

  void Add(ErrorPtr error) { errors_.push_back(std::move(error)); }

  // The last error, or null for an empty list.
  ErrorPtr Last() const;
  // The texts of all errors, in order.
  std::vector<std::string> Errors() const;

  // null for no error, the error's object for one, an array for more.
  nlohmann::json JSON() const;
  std::string MarshalJSON() const;
  // "Error #01: <text>" per error, each followed by "     Meta: <meta>\n"
  // when it has metadata.
  std::string String() const;

  bool empty() const { return errors_.empty(); }
  size_t size() const { return errors_.size(); }
  const ErrorPtr& operator[](size_t i) const { return errors_[i]; }
  auto begin() const { return errors_.begin(); }
  auto end() const { return errors_.end(); }

 private:
  std::vector<ErrorPtr> errors_;
};

// Dumps JSON without ever throwing: invalid UTF-8 becomes U+FFFD.
std::string DumpJson(const nlohmann::json& value);

}  // namespace ostrel::nfc

#endif  // OSTREL_NFC_CORE_ERRORS_H_
