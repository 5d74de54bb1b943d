// The event publisher: every service event reaches the console through it,
// as one JSON text message on the console's WebSocket connection. It also
// reads the console's messages, of which "set_locale" chooses the language
// of the step messages in published run events.
#ifndef OSTREL_SERVICE_SERVICES_WS_SERVICE_H_
#define OSTREL_SERVICE_SERVICES_WS_SERVICE_H_

#include <memory>

#include "base/ws_conn.h"
#include "service/models/enums.h"
#include "service/models/event.h"

namespace ostrel::service {

class WsService {
 public:
  virtual ~WsService() = default;

  // The language of published step messages.
  virtual Locale GetLocale() const = 0;

  // Makes `conn` the current connection; the one it replaces is closed. One
  // console is served at a time: the latest to connect. The language stays.
  virtual void NewConn(std::shared_ptr<WsConn> conn) = 0;

  // Sends the event to the current connection as one text message. With
  // `translate`, the step messages of a "run_success" or "run_error" event
  // are translated into the current language first. It never waits on the
  // console: the message joins the connection's queue, which the connection
  // writes in order, and a console that falls behind is closed (see
  // WsConn::WriteText). Without a connection, or when the connection takes
  // no more, the event is only logged.
  virtual void Publish(EventResource event, bool translate) = 0;

  // Reads the messages of `conn` until reading fails; then closes `conn`
  // and returns. Call it once per connection, on a task of its own, right
  // after NewConn(conn): naming the connection keeps a reader from ever
  // reading a later console's connection.
  virtual void Read(std::shared_ptr<WsConn> conn) = 0;

  // Sets the language of published step messages; only en and ru are kept,
  // any other value is ignored.
  virtual void SetLocale(Locale locale) = 0;
};

// No connection, language en.
std::shared_ptr<WsService> NewWsService();

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_SERVICES_WS_SERVICE_H_
