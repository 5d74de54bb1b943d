#include "service/repositories/event_repository.h"

#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "service/repositories/time_ordered.h"

namespace ostrel::service {
namespace {

using Ptr = std::shared_ptr<const Event>;
using List = TimeOrdered<Event>;

class EventRepo final : public EventRepository {
 public:
  Status Add(const Event& event) override {
    auto stored = std::make_shared<const Event>(event);
    std::unique_lock lock(mutex_);
    Index(stored);
    return Ok();
  }

  Status DeleteByAdapterID(const std::string& adapter_id) override {
    std::unique_lock lock(mutex_);
    RemoveIf([&](const Event& e) { return e.adapter_id == adapter_id; });
    return Ok();
  }

  Status DeleteByID(const std::string& event_id) override {
    std::unique_lock lock(mutex_);
    RemoveIf([&](const Event& e) { return e.event_id == event_id; });
    return Ok();
  }

  Result<std::vector<Event>> GetAll() const override {
    std::shared_lock lock(mutex_);
    return CopyPage(all_, /*oldest_first=*/false, 0, 0);
  }

  Result<Page<Event>> GetByFilters(const std::string& adapter_id,
                                   EventName event_name, int64_t limit,
                                   int64_t offset, std::string_view sortdir,
                                   std::string_view /*sortby*/) const override {
    std::shared_lock lock(mutex_);
    const List& matches = Matches(adapter_id, event_name);
    Page<Event> page;
    page.total = static_cast<int64_t>(matches.size());
    page.items = CopyPage(matches, IsDescending(sortdir), limit, offset);
    return page;
  }

  Result<Event> GetByID(const std::string& event_id) const override {
    std::shared_lock lock(mutex_);
    // Events live as long as the process, so the scan runs from the oldest:
    // the first stored event with the ID.
    for (const Ptr& stored : all_) {
      if (stored->event_id == event_id) return *stored;
    }
    return Fail("Event with id {} not exist", event_id);
  }

 private:
  using NameKey = int;

  static NameKey KeyOf(EventName name) { return static_cast<NameKey>(name); }

  void Index(const Ptr& stored) {
    InsertByTime(all_, stored);
    InsertByTime(by_adapter_[stored->adapter_id], stored);
    InsertByTime(by_name_[KeyOf(stored->name)], stored);
    InsertByTime(by_adapter_name_[stored->adapter_id][KeyOf(stored->name)],
                 stored);
  }

  template <typename Predicate>
  void RemoveIf(Predicate predicate) {
    const size_t before = all_.size();
    std::erase_if(all_, [&](const Ptr& e) { return predicate(*e); });
    if (all_.size() == before) return;
    // Deletions are rare: rebuild the other lists from the survivors, which
    // are in order already.
    by_adapter_.clear();
    by_name_.clear();
    by_adapter_name_.clear();
    for (const Ptr& stored : all_) {
      by_adapter_[stored->adapter_id].push_back(stored);
      by_name_[KeyOf(stored->name)].push_back(stored);
      by_adapter_name_[stored->adapter_id][KeyOf(stored->name)].push_back(
          stored);
    }
  }

  const List& Matches(const std::string& adapter_id,
                      EventName event_name) const {
    static const List kNone;
    const bool by_name = event_name != EventName::kUnknown;
    if (adapter_id.empty()) {
      if (!by_name) return all_;
      auto it = by_name_.find(KeyOf(event_name));
      return it == by_name_.end() ? kNone : it->second;
    }
    if (!by_name) {
      auto it = by_adapter_.find(adapter_id);
      return it == by_adapter_.end() ? kNone : it->second;
    }
    auto adapter = by_adapter_name_.find(adapter_id);
    if (adapter == by_adapter_name_.end()) return kNone;
    auto it = adapter->second.find(KeyOf(event_name));
    return it == adapter->second.end() ? kNone : it->second;
  }

  mutable std::shared_mutex mutex_;
  // Every list is in creation-time order, oldest first; stored events are
  // never changed.
  List all_;
  std::unordered_map<std::string, List> by_adapter_;
  std::map<NameKey, List> by_name_;
  std::unordered_map<std::string, std::map<NameKey, List>> by_adapter_name_;
};

}  // namespace

std::shared_ptr<EventRepository> NewEventRepository() {
  return std::make_shared<EventRepo>();
}

}  // namespace ostrel::service
