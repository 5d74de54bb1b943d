// The store of service events. Events are added while the service runs and
// the oldest are dropped once the store is full, so the store keeps them in
// creation-time order together with lists per adapter, per name and per
// adapter and name: a page of a filtered query costs the page, not the whole
// store.
#ifndef OSTREL_SERVICE_REPOSITORIES_EVENT_REPOSITORY_H_
#define OSTREL_SERVICE_REPOSITORIES_EVENT_REPOSITORY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "service/models/event.h"
#include "service/repositories/page.h"
#include "service/repositories/sort_order.h"

namespace ostrel::service {

// Every operation is atomic; results are the caller's own copies (an event's
// data is immutable and may be shared).
class EventRepository {
 public:
  virtual ~EventRepository() = default;

  // Stores a copy of the event, dropping the oldest stored event when the
  // store is full. Never fails.
  virtual Status Add(const Event& event) = 0;
  virtual Status DeleteByAdapterID(const std::string& adapter_id) = 0;
  // Removes every event with that ID; nothing to remove is no error.
  virtual Status DeleteByID(const std::string& event_id) = 0;
  // Every event, newest first.
  virtual Result<std::vector<Event>> GetAll() const = 0;
  // The events of the adapter (empty: any) with the name (0: any), newest
  // first, or oldest first when `direction` is descending; `key` does not
  // matter, events always sort by creation time. The page starts at
  // `offset` (ignored when not positive or at or past the end) and holds
  // at most `limit` events (no bound when not positive).
  virtual Result<Page<Event>> GetByFilters(const std::string& adapter_id,
                                           EventName event_name, int64_t limit,
                                           int64_t offset,
                                           SortDirection direction,
                                           SortKey key) const = 0;
  virtual Result<Event> GetByID(const std::string& event_id) const = 0;
  // The page GetByFilters gives, each event as a page item
  // (EventPageItem::Of). This version copies the page first; a store that
  // keeps the events' texts hands them out without the copy.
  virtual Result<Page<EventPageItem>> GetPageItems(
      const std::string& adapter_id, EventName event_name, int64_t limit,
      int64_t offset, SortDirection direction, SortKey key) const;
  // Drops at most `max_count` of the oldest events: those created before
  // `before` and those past the store's size. Returns how many went.
  virtual Result<size_t> Prune(TimePoint before, size_t max_count) = 0;
};

// How many events a store keeps unless told otherwise.
inline constexpr size_t kDefaultMaxEvents = 100000;

// An empty store that keeps at most `max_events` events (at least one).
std::shared_ptr<EventRepository> NewEventRepository(
    size_t max_events = kDefaultMaxEvents);

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_REPOSITORIES_EVENT_REPOSITORY_H_
