// Recording a service event: the one way the service stores and publishes
// every change it makes.
#ifndef OSTREL_SERVICE_SERVICES_EVENT_RECORDER_H_
#define OSTREL_SERVICE_SERVICES_EVENT_RECORDER_H_

#include <string>

#include "service/models/enums.h"
#include "service/models/event.h"
#include "service/repositories/event_repository.h"
#include "service/services/ws_service.h"

namespace ostrel::service {

// Makes a new event of `name` for the adapter with `data`, stores it (a
// store failure does not stop the publication) and publishes its resource,
// translated when `translate` is set. Returns the stored event's resource,
// untranslated.
EventResource RecordEvent(EventRepository& events, WsService& ws,
                          EventName name, const std::string& adapter_id,
                          const std::string& adapter_name, EventData data,
                          bool translate);

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_SERVICES_EVENT_RECORDER_H_
