/*
 * Stores each event once, as an immutable record, and files pointers to it in four views: all
 * events, per adapter, per name, and per adapter and name. Add writes the event's JSON text,
 * indexes the record and evicts the oldest one when the limit is passed. Queries choose one list
 * through Matches and copy a page from it under a shared lock. The views must agree on their
 * events: Index fills them, DropOldest removes from them, and RemoveIf rebuilds three of them from
 * the full list. Adapter names and IDs are shared through a table whose entries are dropped by
 * reference count.
 */
#include "service/repositories/event_repository.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#include "service/repositories/time_ordered.h"

namespace ostrel::service {

// Goes through GetByFilters, so a store that implements only that still gets page items; EventRepo
// overrides this to reuse its stored texts.
Result<Page<EventPageItem>> EventRepository::GetPageItems(
    const std::string& adapter_id, EventName event_name, int64_t limit,
    int64_t offset, SortDirection direction, SortKey key) const {
  Result<Page<Event>> events =
      GetByFilters(adapter_id, event_name, limit, offset, direction, key);
  if (!events) return Fail(events.error());
  Page<EventPageItem> page;
  page.total = events->total;
  page.items.reserve(events->items.size());
  for (const Event& event : events->items) {
    page.items.push_back(EventPageItem::Of(event));
  }
  return page;
}

namespace {

// The adapter an event names, shared by all the stored events that name it.
struct Source {
  std::string adapter_id;
  std::string adapter_name;
};

// An event as the store keeps it: what is the same for many events is
// shared, the data is compact JSON text (EventData).
struct Stored {
  std::string event_id;
  EventName name = EventName::kUnknown;
  // Must not be null: ToEvent and the indexes read through it without a check. SourceOf supplies
  // it.
  std::shared_ptr<const Source> source;
  EventData data;
  TimePoint created_at;
  EventJsonText json;

  Event ToEvent() const {
    return Event{.event_id = event_id,
                 .name = name,
                 .adapter_id = source->adapter_id,
                 .adapter_name = source->adapter_name,
                 .data = data,
                 .created_at = created_at,
                 .json = json};
  }
};

using Ptr = std::shared_ptr<const Stored>;
using List = TimeOrdered<Stored>;

Event ToEvent(const Stored& stored) { return stored.ToEvent(); }

class EventRepo final : public EventRepository {
 public:
  explicit EventRepo(size_t max_events)
      : max_events_(std::max<size_t>(max_events, 1)) {}

  Status Add(const Event& event) override {
    // Pages are joined from the events' texts, written here once.
    Event written = event;
    // Written on a copy, as the argument is constant, and before locking, so that building the
    // text holds up no other caller.
    written.WriteJson();
    Ptr dropped;
    std::unique_lock lock(mutex_);
    Index(std::make_shared<const Stored>(
        Stored{.event_id = event.event_id,
               .name = event.name,
               .source = SourceOf(event.adapter_id, event.adapter_name),
               .data = event.data,
               .created_at = event.created_at,
               .json = std::move(written.json)}));
    // One insertion exceeds the limit by one at most, so one removal is enough. The event removed
    // can be the new one: with a limit of 2 and events at times 10 and 20, adding one at time 5
    // drops that same event.
    if (all_.size() > max_events_) dropped = DropOldest();
    lock.unlock();
    // The dropped event (its data may be large) is freed outside the lock.
    dropped.reset();
    return Ok();
  }

  Status DeleteByAdapterID(const std::string& adapter_id) override {
    std::unique_lock lock(mutex_);
    RemoveIf(
        [&](const Stored& e) { return e.source->adapter_id == adapter_id; });
    return Ok();
  }

  Status DeleteByID(const std::string& event_id) override {
    std::unique_lock lock(mutex_);
    RemoveIf([&](const Stored& e) { return e.event_id == event_id; });
    return Ok();
  }

  Result<std::vector<Event>> GetAll() const override {
    std::shared_lock lock(mutex_);
    // The two zeros mean no limit and no offset.
    return CopyPageWith(all_, /*oldest_first=*/false, 0, 0, ToEvent);
  }

  Result<Page<Event>> GetByFilters(const std::string& adapter_id,
                                   EventName event_name, int64_t limit,
                                   int64_t offset, SortDirection direction,
                                   SortKey /*key*/) const override {
    std::shared_lock lock(mutex_);
    const List& matches = Matches(adapter_id, event_name);
    Page<Event> page;
    // Counts the whole matching list, not the page: 250 matches with a limit of 50 and no offset
    // give 50 items and a total of 250.
    page.total = static_cast<int64_t>(matches.size());
    page.items =
        CopyPageWith(matches, direction.IsDescending(), limit, offset, ToEvent);
    return page;
  }

  Result<Page<EventPageItem>> GetPageItems(const std::string& adapter_id,
                                           EventName event_name, int64_t limit,
                                           int64_t offset,
                                           SortDirection direction,
                                           SortKey /*key*/) const override {
    std::shared_lock lock(mutex_);
    const List& matches = Matches(adapter_id, event_name);
    Page<EventPageItem> page;
    page.total = static_cast<int64_t>(matches.size());
    page.items =
        CopyPageWith(matches, direction.IsDescending(), limit, offset,
                     [](const Stored& stored) {
                       // The stored text is shared as it stands only if the event has nothing to
                       // translate. Otherwise the item is built anew from the full event, as it
                       // also is when no text was stored.
                       if (stored.json.text &&
                           !HasTextsToTranslate(stored.name, stored.data)) {
                         return EventPageItem{.json = stored.json.text};
                       }
                       return EventPageItem::Of(stored.ToEvent());
                     });
    return page;
  }

  Result<size_t> Prune(TimePoint before, size_t max_count) override {
    // Prune does not lock here but passes the mutex on. The callback changes all the views, so it
    // has to run with the mutex held exclusively.
    return DropOlderThan(all_, mutex_, before, max_count,
                         [&] { return DropOldest(); });
  }

  Result<Event> GetByID(const std::string& event_id) const override {
    // There is no index by ID, so this scan grows with the number of stored events.
    std::shared_lock lock(mutex_);
    // The first stored event with the ID, from the oldest.
    for (const Ptr& stored : all_) {
      if (stored->event_id == event_id) return stored->ToEvent();
    }
    return Fail("Event with id {} not exist", event_id);
  }

 private:
  using NameKey = int;
  using SourceKey = std::pair<std::string, std::string>;

  static NameKey KeyOf(EventName name) { return static_cast<NameKey>(name); }

  std::shared_ptr<const Source> SourceOf(const std::string& adapter_id,
                                         const std::string& adapter_name) {
    // A pair met for the first time inserts a null pointer, which is filled just below. The key
    // holds both ID and name, so one ID seen under two names gets two sources. The caller must
    // hold the exclusive lock.
    auto& source = sources_[SourceKey(adapter_id, adapter_name)];
    if (!source)
      source = std::make_shared<const Source>(adapter_id, adapter_name);
    return source;
  }

  // Forgets the adapters that no stored event names any more.
  void ForgetUnusedSources() {
    std::erase_if(sources_, [](const auto& entry) {
      // A count of 1 is the table's own reference.
      return entry.second.use_count() == 1;
    });
  }

  // Needs the exclusive lock. The subscripts create a list the first time an adapter or name
  // appears.
  void Index(const Ptr& stored) {
    const std::string& adapter_id = stored->source->adapter_id;
    InsertByTime(all_, stored);
    InsertByTime(by_adapter_[adapter_id], stored);
    InsertByTime(by_name_[KeyOf(stored->name)], stored);
    InsertByTime(by_adapter_name_[adapter_id][KeyOf(stored->name)], stored);
  }

  // Removes the oldest event from every list; it is the first of each.
  Ptr DropOldest() {
    // Needs a non-empty store. This copy keeps the event alive after it leaves the lists, which
    // the adapter_id reference below relies on.
    Ptr oldest = all_.front();
    all_.pop_front();
    const std::string& adapter_id = oldest->source->adapter_id;
    auto adapter = by_adapter_.find(adapter_id);
    if (adapter != by_adapter_.end()) {
      RemoveRecord(adapter->second, oldest);
      // Emptied lists are erased so that the maps do not fill up with adapters and names that have
      // no events left.
      if (adapter->second.empty()) by_adapter_.erase(adapter);
    }
    auto name = by_name_.find(KeyOf(oldest->name));
    if (name != by_name_.end()) {
      RemoveRecord(name->second, oldest);
      if (name->second.empty()) by_name_.erase(name);
    }
    auto both = by_adapter_name_.find(adapter_id);
    if (both != by_adapter_name_.end()) {
      auto it = both->second.find(KeyOf(oldest->name));
      if (it != both->second.end()) {
        RemoveRecord(it->second, oldest);
        if (it->second.empty()) both->second.erase(it);
      }
      // The inner map goes as well once its last name is gone.
      if (both->second.empty()) by_adapter_name_.erase(both);
    }
    // Held by the table and by this event only: no other event names it.
    if (oldest->source.use_count() == 2) {
      sources_.erase(
          SourceKey(oldest->source->adapter_id, oldest->source->adapter_name));
    }
    return oldest;
  }

  template <typename Predicate>
  void RemoveIf(Predicate predicate) {
    const size_t before = all_.size();
    std::erase_if(all_, [&](const Ptr& e) { return predicate(*e); });
    // If nothing matched, the other lists are still right and the rebuild is skipped.
    if (all_.size() == before) return;
    // Deletions are rare: rebuild the other lists from the survivors, which
    // are in order already.
    by_adapter_.clear();
    by_name_.clear();
    by_adapter_name_.clear();
    for (const Ptr& stored : all_) {
      const std::string& adapter_id = stored->source->adapter_id;
      by_adapter_[adapter_id].push_back(stored);
      by_name_[KeyOf(stored->name)].push_back(stored);
      by_adapter_name_[adapter_id][KeyOf(stored->name)].push_back(stored);
    }
    // Has to follow the clearing above: until then the old lists still hold the removed events,
    // and through them their sources, so the counts would stay above 1.
    ForgetUnusedSources();
  }

  // Returns a reference into the store, so the caller must keep the lock until it has finished
  // with the list. An empty ID and kUnknown each mean no filter: with no ID but a name given, the
  // list comes from by_name_.
  const List& Matches(const std::string& adapter_id,
                      EventName event_name) const {
    // Lets a miss return a reference without inserting an empty list, which a shared lock would
    // not permit.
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

  const size_t max_events_;
  mutable std::shared_mutex mutex_;
  // Every list is in creation-time order, oldest first; stored events are
  // never changed.
  List all_;
  std::unordered_map<std::string, List> by_adapter_;
  std::map<NameKey, List> by_name_;
  std::unordered_map<std::string, std::map<NameKey, List>> by_adapter_name_;
  // The adapters the stored events name.
  std::map<SourceKey, std::shared_ptr<const Source>> sources_;
};

}  // namespace

std::shared_ptr<EventRepository> NewEventRepository(size_t max_events) {
  return std::make_shared<EventRepo>(max_events);
}

}  // namespace ostrel::service
