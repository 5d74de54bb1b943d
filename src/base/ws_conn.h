// A WebSocket connection as a publisher of messages sees it: one
// whole text message out, one message in, close. The HTTP server implements
// it over its WebSocket streams, each with a queue of outgoing messages that
// the connection writes itself; tests use a fake.
#ifndef OSTREL_BASE_WS_CONN_H_
#define OSTREL_BASE_WS_CONN_H_

#include <string>
#include <string_view>

#include "base/result.h"

namespace ostrel {

class WsConn {
 public:
  virtual ~WsConn() = default;

  // Sends `message` as one text message, after those sent before it. It
  // never waits on the peer: it returns once the message is queued (or
  // written), and fails when the connection is closed or cannot take more,
  // in which case the connection closes. The publisher never calls it from
  // two threads at once.
  virtual Status WriteText(std::string_view message) = 0;

  // Blocks until the peer's next message (text or binary) and returns its
  // payload; fails once the peer has closed, the connection broke or Close
  // was called. Only one thread reads a connection.
  virtual Result<std::string> ReadMessage() = 0;

  // Closes the connection. It may be called from any thread, any number of
  // times, also while ReadMessage blocks on another thread, which then
  // returns with an error. The publisher never calls it during a WriteText.
  virtual void Close() = 0;
};

}  // namespace ostrel

#endif  // OSTREL_BASE_WS_CONN_H_
