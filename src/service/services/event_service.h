// The service events as the API lists them, and the events a client
// adds of its own.
#ifndef OSTREL_SERVICE_SERVICES_EVENT_SERVICE_H_
#define OSTREL_SERVICE_SERVICES_EVENT_SERVICE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "service/models/event.h"
#include "service/repositories/adapter_repository.h"
#include "service/repositories/event_repository.h"
#include "service/services/service_result.h"
#include "service/services/ws_service.h"

namespace ostrel::service {

// The resources answered are not translated.
class EventService {
 public:
  virtual ~EventService() = default;

  // Stores and publishes a client's event. Its data may take at most
  // kMaxEventDataBytes as JSON text (too large "E_EVENT_TOO_LARGE"); a
  // non-empty adapter ID must name a stored adapter (not found
  // "E_ADAPTER_NOT_FOUND"); the name must be an event name (wrong format
  // "E_NOT_VALID_EVENT_NAME").
  virtual ServiceResult<EventResource> CreateEvent(
      const NewEvent& new_event) = 0;
  // Not found "E_EVENT_NOT_FOUND" when no event has that ID.
  virtual ServiceResult<EventResource> GetEvent(
      const std::string& event_id) = 0;
  // A page of the events of an adapter (empty: any; the adapter is not
  // looked up) and name (empty: any; else an event name, or wrong format
  // "E_NOT_VALID_EVENT_NAME"), newest first, or oldest first when `direction`
  // is descending.
  virtual ServiceResult<EventListResource> GetEventList(
      const std::string& adapter_id_filter,
      const std::string& event_name_filter, int64_t limit, int64_t offset,
      SortDirection direction, SortKey key) = 0;
  // The same page as the list route writes it: the stored events' texts,
  // with resources only for the events that a page translates.
  virtual ServiceResult<EventPageResource> GetEventPage(
      const std::string& adapter_id_filter,
      const std::string& event_name_filter, int64_t limit, int64_t offset,
      SortDirection direction, SortKey key) = 0;
};

std::shared_ptr<EventService> NewEventService(
    std::shared_ptr<EventRepository> event_repo,
    std::shared_ptr<AdapterRepository> adapter_repo,
    std::shared_ptr<WsService> ws);

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_SERVICES_EVENT_SERVICE_H_
