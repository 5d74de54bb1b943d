// The context of one event's handler chain.
#ifndef OSTREL_NFC_CORE_CONTEXT_H_
#define OSTREL_NFC_CORE_CONTEXT_H_

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "nfc/core/errors.h"
#include "nfc/core/event.h"

namespace ostrel::nfc {

class Context;
class NfcManager;

using Handler = std::function<void(Context&)>;

// A handler attached with NfcManager::On.
struct EventHandler {
  std::string plugin;  // the registering plugin; empty outside registrations
  EventType name;      // the event it handles
  Handler handler;
};

using EventHandlers = std::vector<EventHandler>;

class Context {
 public:
  // A chain holds at most this many handlers; Abort moves the index here.
  static constexpr int8_t kAbortIndex = 63;

  Context(EventPtr event, NfcManager* manager, EventHandlers handlers);

  const EventPtr& event() const { return event_; }
  NfcManager* manager() const { return manager_; }
  const ErrorMsgs& errors() const { return errors_; }

  // Runs the rest of the chain and returns when it has run.
  void Next();
  // Keeps every later handler of the chain from running.
  void Abort() { index_ = kAbortIndex; }
  bool IsAborted() const { return index_ >= kAbortIndex; }

  // Records the error and returns the recorded one, so that the caller can
  // attach metadata. An nfc::Error is recorded as it is; a plain error is
  // wrapped in a new one without metadata.
  ErrorPtr Error(ErrorPtr err);
  ErrorPtr Error(const ostrel::Error& err);

  void Set(const std::string& key, std::any value);
  std::optional<std::any> Get(const std::string& key) const;

  // The stored value when the key is present and holds exactly that type,
  // else the type's empty value.
  std::string GetString(const std::string& key) const;
  bool GetBool(const std::string& key) const;
  int GetInt(const std::string& key) const;
  int64_t GetInt64(const std::string& key) const;
  double GetFloat64(const std::string& key) const;
  std::chrono::system_clock::time_point GetTime(const std::string& key) const;
  std::chrono::nanoseconds GetDuration(const std::string& key) const;
  std::vector<std::string> GetStringSlice(const std::string& key) const;
  std::map<std::string, std::any> GetStringMap(const std::string& key) const;
  std::map<std::string, std::string> GetStringMapString(
      const std::string& key) const;
  std::map<std::string, std::vector<std::string>> GetStringMapStringSlice(
      const std::string& key) const;

  // The plugin name of every handler in the chain, in chain order.
  std::vector<std::string> HandlerNames() const;

 private:
  template <typename T>
  T GetAs(const std::string& key) const;

  EventPtr event_;
  ErrorMsgs errors_;
  std::map<std::string, std::any> keys_;
  NfcManager* manager_;
  EventHandlers handlers_;
  int8_t index_ = -1;
};

}  // namespace ostrel::nfc

#endif  // OSTREL_NFC_CORE_CONTEXT_H_
