// Events that drivers and the manager emit, and their parameters.
#ifndef OSTREL_NFC_CORE_EVENT_H_
#define OSTREL_NFC_CORE_EVENT_H_

#include <any>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "nfc/core/errors.h"

namespace ostrel::nfc {

class NfcAdapter;
class NfcManager;
class NfcTarget;
class Tag;

enum class EventType : int {
  kManagerStart = 0,
  kManagerStop = 1,
  kTargetDiscovery = 2,
  kTargetRelease = 3,
  kTagDiscovery = 4,
  kAdapterDiscovery = 5,
  kAdapterRelease = 6,
};

// "manager_start", "target_discovery"...; "unknown" outside the seven types.
std::string_view ToString(EventType type);

// Parameter keys and the types stored under them.
inline constexpr char kManagerParam[] = "NfcManager";  // NfcManager*
inline constexpr char kTargetParam[] = "NfcTarget";    // shared_ptr<NfcTarget>
inline constexpr char kTagParam[] = "NfcTag";          // shared_ptr<Tag>
inline constexpr char kAdapterParam[] = "NfcAdapter";  // shared_ptr<NfcAdapter>
inline constexpr char kErrorsParam[] = "Errors";       // ErrorMsgs

using EventParams = std::map<std::string, std::any>;

class Event {
 public:
  virtual ~Event() = default;

  // A parameter counts as present when its key exists and its value is not
  // empty (a null pointer is empty).
  virtual std::optional<std::any> Get(const std::string& key) const = 0;
  virtual std::shared_ptr<NfcAdapter> GetAdapter() const = 0;
  virtual std::optional<ErrorMsgs> GetErrors() const = 0;
  virtual NfcManager* GetManager() const = 0;
  virtual std::shared_ptr<Tag> GetTag() const = 0;
  virtual std::shared_ptr<NfcTarget> GetTarget() const = 0;
  virtual EventType Name() const = 0;
  virtual const EventParams& Params() const = 0;
};

using EventPtr = std::shared_ptr<Event>;

// The one event implementation; not changed once emitted.
class EventImpl : public Event {
 public:
  EventImpl(EventType name, EventParams params)
      : name_(name), params_(std::move(params)) {}

  std::optional<std::any> Get(const std::string& key) const override;
  std::shared_ptr<NfcAdapter> GetAdapter() const override;
  std::optional<ErrorMsgs> GetErrors() const override;
  NfcManager* GetManager() const override;
  std::shared_ptr<Tag> GetTag() const override;
  std::shared_ptr<NfcTarget> GetTarget() const override;
  EventType Name() const override { return name_; }
  const EventParams& Params() const override { return params_; }

 private:
  template <typename T>
  T GetAs(const char* key) const;

  const EventType name_;
  const EventParams params_;
};

EventPtr NewEvent(EventType type, EventParams params);
EventPtr NewTargetDiscoveryEvent(std::shared_ptr<NfcTarget> target);
EventPtr NewTargetReleaseEvent(std::shared_ptr<NfcTarget> target);
EventPtr NewAdapterDiscoveryEvent(std::shared_ptr<NfcAdapter> adapter);
EventPtr NewAdapterReleaseEvent(std::shared_ptr<NfcAdapter> adapter);

}  // namespace ostrel::nfc

#endif  // OSTREL_NFC_CORE_EVENT_H_
