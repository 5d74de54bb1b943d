/*
 * Runs one event's handlers in order and carries what they share: the event, the recorded errors
 * and a key-value store. The position index_ is a member, so a handler that calls Next itself runs
 * the later handlers before the rest of its own code, and Abort works by moving the index past the
 * end. Nothing here locks, so a context belongs to the thread that runs its chain.
 */
#include "nfc/core/context.h"

#include <utility>

#include "nfc/core/debug.h"

namespace ostrel::nfc {

Context::Context(EventPtr event, NfcManager* manager, EventHandlers handlers)
    : event_(std::move(event)),
      manager_(manager),
      handlers_(std::move(handlers)) {
  // The cap keeps positions within 0 to 62, so that 63, the index Abort sets, lies past the last
  // handler.
  if (handlers_.size() > static_cast<size_t>(kAbortIndex)) {
    DebugPrintError(ostrel::Error(
        fmt::format("Handler chain of {} handlers is cut to {}",
                    handlers_.size(), static_cast<int>(kAbortIndex))));
    handlers_.resize(kAbortIndex);
  }
}

void Context::Next() {
  // The index starts at -1. With two handlers of which the first calls Next, the inner call runs
  // handler 1 and leaves the index at 2; the outer loop steps to 3 and ends.
  ++index_;
  while (index_ < static_cast<int>(handlers_.size())) {
    handlers_[static_cast<size_t>(index_)].handler(*this);
    ++index_;
  }
}

ErrorPtr Context::Error(ErrorPtr err) {
  // ErrorMsgs dereferences its entries unchecked, so a null is replaced before it is stored.
  // Inside this class Error names the method, hence nfc::Error.
  if (!err) err = std::make_shared<nfc::Error>(ostrel::Error("err is nil"));
  errors_.Add(err);
  return err;
}

ErrorPtr Context::Error(const ostrel::Error& err) {
  return Error(std::make_shared<nfc::Error>(err));
}

void Context::Set(const std::string& key, std::any value) {
  keys_[key] = std::move(value);
}

std::optional<std::any> Context::Get(const std::string& key) const {
  auto it = keys_.find(key);
  if (it == keys_.end()) return std::nullopt;
  return it->second;
}

template <typename T>
T Context::GetAs(const std::string& key) const {
  auto it = keys_.find(key);
  if (it == keys_.end()) return T();
  // The pointer form yields null on a type mismatch instead of throwing. Nothing is converted: an
  // int 5 read through GetInt64 gives 0.
  const T* value = std::any_cast<T>(&it->second);
  return value ? *value : T();
}

std::string Context::GetString(const std::string& key) const {
  return GetAs<std::string>(key);
}
bool Context::GetBool(const std::string& key) const { return GetAs<bool>(key); }
int Context::GetInt(const std::string& key) const { return GetAs<int>(key); }
int64_t Context::GetInt64(const std::string& key) const {
  return GetAs<int64_t>(key);
}
double Context::GetFloat64(const std::string& key) const {
  return GetAs<double>(key);
}
std::chrono::system_clock::time_point Context::GetTime(
    const std::string& key) const {
  return GetAs<std::chrono::system_clock::time_point>(key);
}
std::chrono::nanoseconds Context::GetDuration(const std::string& key) const {
  return GetAs<std::chrono::nanoseconds>(key);
}
std::vector<std::string> Context::GetStringSlice(const std::string& key) const {
  return GetAs<std::vector<std::string>>(key);
}
std::map<std::string, std::any> Context::GetStringMap(
    const std::string& key) const {
  return GetAs<std::map<std::string, std::any>>(key);
}
std::map<std::string, std::string> Context::GetStringMapString(
    const std::string& key) const {
  return GetAs<std::map<std::string, std::string>>(key);
}
std::map<std::string, std::vector<std::string>>
Context::GetStringMapStringSlice(const std::string& key) const {
  return GetAs<std::map<std::string, std::vector<std::string>>>(key);
}

std::vector<std::string> Context::HandlerNames() const {
  std::vector<std::string> names;
  names.reserve(handlers_.size());
  for (const auto& handler : handlers_) names.push_back(handler.plugin);
  return names;
}

}  // namespace ostrel::nfc
