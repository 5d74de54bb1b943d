// One HTTP request on its way through the middleware chain to its route
// handler, and the answer being built for it.
//
// A context lives for one request and is used by one thread at a time. The
// answer is buffered: nothing reaches the client before the whole chain has
// run, so a later handler may still change what an earlier one set. A
// streamed answer (Stream) keeps only its body for later: its status and
// headers are those the chain leaves.
#ifndef OSTREL_HTTP_CONTEXT_H_
#define OSTREL_HTTP_CONTEXT_H_

#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/ws_conn.h"
#include "http/url.h"

namespace ostrel::http {

class Context;
struct Exchange;

// A middleware or a route handler.
using Handler = std::function<void(Context&)>;
using HandlerChain = std::vector<Handler>;

// Thrown by a handler that cannot go on; the chain turns it, like any other
// failure inside a handler, into status 500 with an empty body.
class HandlerFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the producer of a streamed answer says after each call: more is to
// come, the body is complete, or it failed midway (the client then sees the
// body cut short: the connection closes without the body's end).
enum class StreamStatus { kMore, kDone, kFailed };

// Appends the next piece of a streamed body to `out` (empty when called).
// Called again only once the piece before has been written to the client,
// on a worker thread, never on two threads at once; never called again after
// it returned kDone or kFailed, nor once the client has gone. A piece should
// stay small (tens of kilobytes): the server holds one piece at a time.
using StreamProducer = std::function<StreamStatus(std::string& out)>;

class Context {
 public:
  // The chain is `middlewares` followed by `route` when there is one.
  // `path` is the decoded path, `query` the raw query text.
  Context(Exchange& exchange, const HandlerChain& middlewares,
          const Handler* route, Params params, std::string path,
          std::string_view query);
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // The request.
  std::string_view Method() const;
  // The path without the query, percent-decoded.
  const std::string& Path() const { return path_; }
  // A request header; empty when absent.
  std::string_view Header(std::string_view name) const;
  const std::string& Body() const;
  // A path parameter (":adapter_id" is read as "adapter_id"); empty when the
  // route has none of that name.
  std::string Param(std::string_view name) const;
  // The first value of a form field: the fields of a form-encoded POST, PUT
  // or PATCH body come first, then those of the URL query. Empty when absent.
  std::string Query(std::string_view key);
  // The client's address: the first address of "X-Forwarded-For", else
  // "X-Real-Ip", else the connection's peer. Good for logs only: any client
  // can send these headers.
  std::string ClientIP() const;
  // The port of the server that took the request, and whether it listens on
  // a loopback address (0 and false for a request that came on no server).
  uint16_t ServerPort() const;
  bool ServerOnLoopback() const;

  // The answer. The status starts as 200.
  int Status() const;
  void SetStatus(int status);
  // Sets a header, replacing the values it had.
  void SetHeader(std::string_view name, std::string_view value);
  // Adds a value to a header.
  void AddHeader(std::string_view name, std::string_view value);
  std::string_view ResponseHeader(std::string_view name) const;
  // Sets status and body; the answer counts as written.
  void Write(int status, std::string body);
  // Sets the status and counts the answer as written, without a body.
  void WriteHeader(int status);
  // Answers `status` with a body that `producer` gives piece by piece, after
  // the chain has run: the answer counts as written, and a handler after
  // this one may still set headers. The server sends it chunked (to an
  // HTTP/1.0 client: until the connection closes). A request that came on
  // no connection keeps the producer in its exchange.
  void Stream(int status, StreamProducer producer);
  // Whether a handler has written the answer.
  bool Written() const { return written_; }

  // Runs the rest of the chain and returns when it has run. A failure
  // inside a later handler ends the chain there: the answer becomes status
  // 500 with an empty body and the handlers before it go on as usual.
  void Next();
  // Keeps every later handler from running.
  void Abort();
  void AbortWithStatus(int status);
  bool IsAborted() const;
  // True when a handler failed and the answer is the 500 that replaced it.
  bool Failed() const { return failed_; }

  // Values that handlers pass along the chain.
  void Set(std::string key, std::any value);
  std::optional<std::any> Get(std::string_view key) const;
  // The text stored under `key`; a missing key or a value that is not text
  // fails the handler with "Key \"<key>\" does not exist".
  std::string MustGetString(std::string_view key) const;

  // Errors recorded for the request log.
  void AddError(std::string text);
  const std::vector<std::string>& Errors() const { return errors_; }
  // "Error #01: <text>\n" for each error, in order.
  std::string ErrorsText() const;

  // Takes the connection over as a WebSocket: answers the upgrade and gives
  // the connection. A request that is not a valid upgrade is answered here
  // with an HTTP error status, and the error is returned.
  Result<std::shared_ptr<WsConn>> UpgradeWebSocket();
  // Runs `task` on a thread of its own that the server waits for when it
  // stops; the task must end once its connections are closed.
  void StartTask(std::function<void()> task);

 private:
  void RunGuarded(const Handler& handler);
  void Recover(std::string_view what);

  Exchange& exchange_;
  const HandlerChain& middlewares_;
  const Handler* route_;
  Params params_;
  std::string path_;
  std::string_view query_;
  std::optional<Values> form_;
  std::map<std::string, std::any, std::less<>> keys_;
  std::vector<std::string> errors_;
  // The handler running now; -1 before the chain starts.
  ptrdiff_t index_ = -1;
  bool aborted_ = false;
  bool written_ = false;
  bool failed_ = false;
};

}  // namespace ostrel::http

#endif  // OSTREL_HTTP_CONTEXT_H_
