/*
 * Stores an event's parameters as std::any values in a map and reads them back by exact type. The
 * factory functions for targets and adapters put the pointer under its key in the type that the
 * matching getter asks for, while callers of NewEvent must see to that themselves. The pointer
 * getters give null when the key is missing, the type differs or the stored pointer is null.
 */
#include "nfc/core/event.h"

#include <array>

#include "nfc/core/adapter.h"
#include "nfc/core/manager.h"
#include "nfc/core/tag.h"
#include "nfc/core/target.h"

namespace ostrel::nfc {
namespace {

// Indexed by the EventType value, so the order must follow the enum: kTagDiscovery is 4 and finds
// "tag_discovery".
constexpr std::array<std::string_view, 7> kEventTypeTexts = {
    "manager_start", "manager_stop",      "target_discovery", "target_release",
    "tag_discovery", "adapter_discovery", "adapter_release"};

template <typename T>
bool IsNullPointer(const std::any& value) {
  const T* pointer = std::any_cast<T>(&value);
  return pointer != nullptr && *pointer == nullptr;
}

// An empty value: no value at all, or a null pointer of a parameter type.
bool IsEmpty(const std::any& value) {
  // A null pointer wrapped in std::any still has a value, so the parameter pointer types are
  // tested one by one; a null of another type counts as present.
  return !value.has_value() ||
         IsNullPointer<std::shared_ptr<NfcTarget>>(value) ||
         IsNullPointer<std::shared_ptr<NfcAdapter>>(value) ||
         IsNullPointer<std::shared_ptr<Tag>>(value) ||
         IsNullPointer<NfcManager*>(value);
}

}  // namespace

std::string_view ToString(EventType type) {
  // A negative value becomes a huge index here and so ends as "unknown" too.
  auto index = static_cast<size_t>(type);
  return index < kEventTypeTexts.size() ? kEventTypeTexts[index] : "unknown";
}

std::optional<std::any> EventImpl::Get(const std::string& key) const {
  auto it = params_.find(key);
  if (it == params_.end() || IsEmpty(it->second)) return std::nullopt;
  return it->second;
}

template <typename T>
T EventImpl::GetAs(const char* key) const {
  auto it = params_.find(key);
  if (it == params_.end()) return T();
  const T* value = std::any_cast<T>(&it->second);
  return value ? *value : T();
}

std::shared_ptr<NfcAdapter> EventImpl::GetAdapter() const {
  return GetAs<std::shared_ptr<NfcAdapter>>(kAdapterParam);
}

// Unlike the pointer getters, this one keeps a missing list apart from an empty one.
std::optional<ErrorMsgs> EventImpl::GetErrors() const {
  auto it = params_.find(kErrorsParam);
  if (it == params_.end()) return std::nullopt;
  const ErrorMsgs* errors = std::any_cast<ErrorMsgs>(&it->second);
  if (errors == nullptr) return std::nullopt;
  return *errors;
}

NfcManager* EventImpl::GetManager() const {
  return GetAs<NfcManager*>(kManagerParam);
}

std::shared_ptr<Tag> EventImpl::GetTag() const {
  return GetAs<std::shared_ptr<Tag>>(kTagParam);
}

std::shared_ptr<NfcTarget> EventImpl::GetTarget() const {
  return GetAs<std::shared_ptr<NfcTarget>>(kTargetParam);
}

EventPtr NewEvent(EventType type, EventParams params) {
  return std::make_shared<EventImpl>(type, std::move(params));
}

EventPtr NewTargetDiscoveryEvent(std::shared_ptr<NfcTarget> target) {
  // A pointer to a derived target has been converted to shared_ptr<NfcTarget> by the parameter;
  // stored under its derived type, GetTarget would not find it.
  return NewEvent(EventType::kTargetDiscovery,
                  {{kTargetParam, std::move(target)}});
}

EventPtr NewTargetReleaseEvent(std::shared_ptr<NfcTarget> target) {
  return NewEvent(EventType::kTargetRelease,
                  {{kTargetParam, std::move(target)}});
}

EventPtr NewAdapterDiscoveryEvent(std::shared_ptr<NfcAdapter> adapter) {
  return NewEvent(EventType::kAdapterDiscovery,
                  {{kAdapterParam, std::move(adapter)}});
}

EventPtr NewAdapterReleaseEvent(std::shared_ptr<NfcAdapter> adapter) {
  return NewEvent(EventType::kAdapterRelease,
                  {{kAdapterParam, std::move(adapter)}});
}

}  // namespace ostrel::nfc
