/*
 * Checks client input, calls the event repository and turns its errors into service errors. A
 * created event is stored first and then published through ws_; the reads publish nothing. The two
 * list calls share NameFilter and differ in what they ask of the repository: GetEventList gets
 * events and converts each to a resource, while GetEventPage gets page items that go out as they
 * are.
 */
#include "service/services/event_service.h"

#include <fmt/format.h>

#include <utility>

#include "service/models/enums.h"

namespace ostrel::service {
namespace {

class EventServiceImpl final : public EventService {
 public:
  EventServiceImpl(std::shared_ptr<EventRepository> event_repo,
                   std::shared_ptr<AdapterRepository> adapter_repo,
                   std::shared_ptr<WsService> ws)
      : event_repo_(std::move(event_repo)),
        adapter_repo_(std::move(adapter_repo)),
        ws_(std::move(ws)) {}

  // The checks run in the order size, adapter, name, and the first to fail decides the answer:
  // oversized data with an unknown adapter is reported as too large. Nothing is stored until all
  // three pass.
  ServiceResult<EventResource> CreateEvent(const NewEvent& new_event) override {
    // Stored events are kept in memory: bound what one of them may hold.
    if (const size_t size = new_event.data.Text().size();
        size > kMaxEventDataBytes) {
      // Data of exactly kMaxEventDataBytes passes; one byte more is refused.
      return ServiceFail(ErrorKind::kTooLarge, kErrEventTooLarge,
                         fmt::format("Event data takes {} bytes as JSON, more "
                                     "than the {} bytes allowed",
                                     size, kMaxEventDataBytes));
    }
    // Stays empty for an event without an adapter, which skips the lookup.
    std::string adapter_name;
    if (!new_event.adapter_id.empty()) {
      auto adapter = adapter_repo_->GetByID(new_event.adapter_id);
      if (!adapter) {
        return ServiceFail(ErrorKind::kNotFound, kErrAdapterNotFound,
                           adapter.error().message());
      }
      adapter_name = adapter->name;
    }
    // The parsed value is only tested; the event is built from the client's own text.
    if (!StringToEventName(new_event.name)) {
      return ServiceFail(ErrorKind::kWrongFormat, kErrNotValidEventName,
                         "Event name '" + new_event.name + "' not exist");
    }
    const Event event = new_event.ToEvent(adapter_name);
    // Unlike in RecordEvent, a failed store ends the call here, so the event is not published.
    if (auto added = event_repo_->Add(event); !added) {
      return ServiceFail(ErrorKind::kNotFound, kErrEventSaveFailed,
                         added.error().message());
    }
    EventResource resource = event.ToResource();
    // The flag asks for a translated publication; the caller still gets the untranslated resource.
    ws_->Publish(resource, true);
    return resource;
  }

  ServiceResult<EventResource> GetEvent(const std::string& event_id) override {
    auto event = event_repo_->GetByID(event_id);
    if (!event) {
      return ServiceFail(ErrorKind::kNotFound, kErrEventNotFound,
                         event.error().message());
    }
    return event->ToResource();
  }

  ServiceResult<EventListResource> GetEventList(
      const std::string& adapter_id_filter,
      const std::string& event_name_filter, int64_t limit, int64_t offset,
      SortDirection direction, SortKey key) override {
    auto name = NameFilter(event_name_filter);
    // The error is wrapped anew because the filter's result and this method's result hold
    // different value types.
    if (!name) return tl::unexpected(std::move(name.error()));
    auto page = event_repo_->GetByFilters(adapter_id_filter, *name, limit,
                                          offset, direction, key);
    if (!page) {
      return ServiceFail(ErrorKind::kInternal, kErrEventLoadFailed,
                         page.error().message());
    }
    // The total comes from the repository and is passed on beside the items, since a page may hold
    // fewer events than match the filters.
    return EventListResource::Of(
        page->total, limit, offset, std::move(page->items),
        [](const Event& event) { return event.ToResource(); });
  }

  ServiceResult<EventPageResource> GetEventPage(
      const std::string& adapter_id_filter,
      const std::string& event_name_filter, int64_t limit, int64_t offset,
      SortDirection direction, SortKey key) override {
    auto name = NameFilter(event_name_filter);
    if (!name) return tl::unexpected(std::move(name.error()));
    auto page = event_repo_->GetPageItems(adapter_id_filter, *name, limit,
                                          offset, direction, key);
    if (!page) {
      return ServiceFail(ErrorKind::kInternal, kErrEventLoadFailed,
                         page.error().message());
    }
    return EventPageResource::Of(page->total, limit, offset,
                                 std::move(page->items),
                                 [](EventPageItem item) { return item; });
  }

 private:
  // The event name of a list's filter; empty is any name.
  static ServiceResult<EventName> NameFilter(const std::string& filter) {
    // kUnknown stands for "no name filter" in the repository query. A non-empty text that does not
    // parse is an error, so a misspelt name does not end up listing every event.
    if (filter.empty()) return EventName::kUnknown;
    auto parsed = StringToEventName(filter);
    if (!parsed) {
      return ServiceFail(ErrorKind::kWrongFormat, kErrNotValidEventName,
                         "Event name '" + filter + "' not exist");
    }
    return *parsed;
  }

  const std::shared_ptr<EventRepository> event_repo_;
  const std::shared_ptr<AdapterRepository> adapter_repo_;
  const std::shared_ptr<WsService> ws_;
};

}  // namespace

std::shared_ptr<EventService> NewEventService(
    std::shared_ptr<EventRepository> event_repo,
    std::shared_ptr<AdapterRepository> adapter_repo,
    std::shared_ptr<WsService> ws) {
  return std::make_shared<EventServiceImpl>(
      std::move(event_repo), std::move(adapter_repo), std::move(ws));
}

}  // namespace ostrel::service
