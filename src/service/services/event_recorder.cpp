/*
 * Builds one Event and uses it for both storing and publishing, so the record stored, the resource
 * published and the one returned describe the same event. The store is tried first, and publishing
 * follows whether or not it succeeded.
 */
#include "service/services/event_recorder.h"

#include <utility>

namespace ostrel::service {

EventResource RecordEvent(EventRepository& events, WsService& ws,
                          EventName name, const std::string& adapter_id,
                          const std::string& adapter_name, EventData data,
                          bool translate) {
  const NewEvent new_event{.name = std::string(ToString(name)),
                           .adapter_id = adapter_id,
                           .data = std::move(data)};
  const Event event = new_event.ToEvent(adapter_name);
  // An event that could not be stored still reaches the console.
  (void)events.Add(event);
  EventResource resource = event.ToResource();
  ws.Publish(resource, translate);
  return resource;
}

}  // namespace ostrel::service
