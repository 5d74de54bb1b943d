/*
 * Serves the creation and reading of events over HTTP. A handler takes its input from the body,
 * path or query, calls the shared EventService and writes the result as JSON text, or an error in
 * the request's language. The two reading handlers translate step messages before serialising;
 * creation answers with the event as the service returned it. Handlers share ownership of the
 * service and do not depend on the controller's lifetime.
 */
#include "service/controllers/controllers.h"
#include "service/controllers/responses.h"

namespace ostrel::service {
namespace {

class EventControllerImpl final : public EventController {
 public:
  explicit EventControllerImpl(std::shared_ptr<EventService> service)
      : service_(std::move(service)) {}

  http::Handler CreateEvent() override {
    return [service = service_](http::Context& c) {
      const std::string locale = RequestLocale(c);
      auto body = ParseBody(c.Body());
      // Malformed JSON and JSON of the wrong shape end up in the same Result, so the single check
      // below answers both with 400 and the service never sees a half-read event.
      Result<NewEvent> new_event =
          body ? NewEvent::FromJson(*body) : Fail(body.error());
      if (!new_event) {
        return RespondWithError(400, new_event.error().message(),
                                kErrBindingFailed, locale, c);
      }
      auto event = service->CreateEvent(*new_event);
      if (!event) return RespondWithError(event.error(), locale, c);
      std::string text;
      event->AppendJson(text);
      RespondWithJsonText(std::move(text), c);
    };
  }

  http::Handler GetEvent() override {
    return [service = service_](http::Context& c) {
      const std::string locale = RequestLocale(c);
      auto event = service->GetEvent(c.Param("event_id"));
      if (!event) return RespondWithError(event.error(), locale, c);
      // Translation changes the event in place, so it has to come before AppendJson or the
      // untranslated messages would be sent.
      event->Translate(locale, TranslatorFor(locale));
      std::string text;
      event->AppendJson(text);
      RespondWithJsonText(std::move(text), c);
    };
  }

  http::Handler GetEventList() override {
    return [service = service_](http::Context& c) {
      const std::string locale = RequestLocale(c);
      const LimitAndOffset paging =
          LimitAndOffsetParser(c.Query("limit"), c.Query("offset"));
      auto events = service->GetEventPage(
          c.Query("adapter_id"), c.Query("name"), paging.limit, paging.offset,
          SortDirection(c.Query("sortdir")), SortKey(c.Query("sortby")));
      if (!events) return RespondWithError(events.error(), locale, c);
      const TranslateFunc translate = TranslatorFor(locale);
      // Items are taken by reference: a copy would be translated and thrown away, leaving the page
      // as it was. The translator is looked up once for the whole page.
      for (EventPageItem& event : events->items) {
        event.Translate(locale, translate);
      }
      RespondWithJsonText(events->ToJsonText(), c);
    };
  }

 private:
  const std::shared_ptr<EventService> service_;
};

}  // namespace

std::unique_ptr<EventController> NewEventController(
    std::shared_ptr<EventService> service) {
  return std::make_unique<EventControllerImpl>(std::move(service));
}

}  // namespace ostrel::service
