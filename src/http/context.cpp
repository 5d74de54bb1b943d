/*
 * Gives handlers their view of one request and fills in the buffered answer through the shared
 * Exchange. Next drives the chain: a single index moves through middlewares and route, and each
 * handler runs behind a guard that turns an exception into a 500. Write, Stream and WriteHeader
 * only change the exchange and mark the answer written; sending is left to the owner of the
 * exchange. The index and the abort flag are shared by nested Next calls, which is how a handler
 * can wrap the ones after it.
 */
#include "http/context.h"

#include <boost/asio/ip/address.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "base/log_text.h"
#include "base/print.h"
#include "base/text.h"
#include "http/exchange.h"

namespace ostrel::http {
namespace {

// The error code overload keeps malformed text from throwing. Text over 45 characters is refused
// unparsed.
bool IsIP(std::string_view text) {
  if (text.empty() || text.size() > 45) return false;
  boost::system::error_code ec;
  boost::asio::ip::make_address(std::string(text), ec);
  return !ec;
}

}  // namespace

// The exchange, the middlewares, the route and the query text are referred to, not copied, so they
// must outlive the context.
Context::Context(Exchange& exchange, const HandlerChain& middlewares,
                 const Handler* route, Params params, std::string path,
                 std::string_view query)
    : exchange_(exchange),
      middlewares_(middlewares),
      route_(route),
      params_(std::move(params)),
      path_(std::move(path)),
      query_(query) {}

std::string_view Context::Method() const {
  const auto method = exchange_.request.method_string();
  return {method.data(), method.size()};
}

// Names match without regard to case, and of a repeated header the first one counts. The view
// points into the request, so it must not be kept beyond it.
std::string_view Context::Header(std::string_view name) const {
  auto it = exchange_.request.find({name.data(), name.size()});
  if (it == exchange_.request.end()) return {};
  return {it->value().data(), it->value().size()};
}

uint16_t Context::ServerPort() const { return exchange_.server_port; }

bool Context::ServerOnLoopback() const { return exchange_.server_on_loopback; }

const std::string& Context::Body() const { return exchange_.request.body(); }

std::string Context::Param(std::string_view name) const {
  for (const auto& [key, value] : params_) {
    if (key == name) return value;
  }
  return {};
}

std::string Context::Query(std::string_view key) {
  // Parsed on the first call and kept, so later lookups reuse the fields.
  if (!form_) {
    form_.emplace();
    const std::string_view method = Method();
    if (method == "POST" || method == "PUT" || method == "PATCH") {
      std::string_view type = Header("Content-Type");
      // Parameters are cut off before comparing: "application/x-www-form-urlencoded;
      // charset=utf-8" still counts as a form.
      type = Trim(type.substr(0, type.find(';')));
      if (boost::beast::iequals({type.data(), type.size()},
                                "application/x-www-form-urlencoded")) {
        ParseQuery(Body(), *form_);
      }
    }
    // Parsed after the body, so with a=1 in the body and a=2 in the URL the answer is 1.
    ParseQuery(query_, *form_);
  }
  auto value = FirstValue(*form_, key);
  return value ? std::string(*value) : std::string();
}

// Text that is no IP address falls through to the next source. Of a list "a, b" only a is tried,
// never b.
std::string Context::ClientIP() const {
  std::string_view forwarded = Header("X-Forwarded-For");
  const std::string_view first = Trim(forwarded.substr(0, forwarded.find(',')));
  if (IsIP(first)) return std::string(first);
  const std::string_view real = Trim(Header("X-Real-Ip"));
  if (IsIP(real)) return std::string(real);
  return exchange_.remote_ip;
}

int Context::Status() const { return exchange_.response.result_int(); }

void Context::SetStatus(int status) {
  exchange_.response.result(static_cast<unsigned>(status));
}

void Context::SetHeader(std::string_view name, std::string_view value) {
  exchange_.response.set({name.data(), name.size()},
                         {value.data(), value.size()});
}

void Context::AddHeader(std::string_view name, std::string_view value) {
  exchange_.response.insert({name.data(), name.size()},
                            {value.data(), value.size()});
}

std::string_view Context::ResponseHeader(std::string_view name) const {
  auto it = exchange_.response.find({name.data(), name.size()});
  if (it == exchange_.response.end()) return {};
  return {it->value().data(), it->value().size()};
}

void Context::Write(int status, std::string body) {
  SetStatus(status);
  exchange_.response.body() = std::move(body);
  // A whole body replaces a stream set before.
  exchange_.stream = nullptr;
  written_ = true;
}

void Context::Stream(int status, StreamProducer producer) {
  SetStatus(status);
  // Drops a body from an earlier Write, as the producer now supplies it.
  exchange_.response.body().clear();
  exchange_.stream = std::move(producer);
  written_ = true;
}

void Context::WriteHeader(int status) {
  SetStatus(status);
  written_ = true;
}

// With two middlewares and a route, size is 3. The first call moves the index from -1 to 0 and
// runs the first middleware. If that calls Next, the inner loop runs 1 and 2 and leaves the index
// at 3; back in the outer loop it becomes 4 and nothing runs twice. A middleware that returns
// without calling Next does not stop the chain; only Abort does.
void Context::Next() {
  const auto size =
      static_cast<ptrdiff_t>(middlewares_.size()) + (route_ != nullptr ? 1 : 0);
  ++index_;
  while (index_ < size && !aborted_) {
    const auto middlewares = static_cast<ptrdiff_t>(middlewares_.size());
    RunGuarded(index_ < middlewares ? middlewares_[index_] : *route_);
    ++index_;
  }
}

void Context::RunGuarded(const Handler& handler) {
  try {
    handler(*this);
  } catch (const std::exception& e) {
    Recover(e.what());
  } catch (...) {
    Recover("unknown failure");
  }
}

// Headers set before the failure stay on the answer; only body, stream and status are replaced.
// Method, path and message are escaped because they may carry text from the client.
void Context::Recover(std::string_view what) {
  StandardLog(fmt::format("[Recovery] {} {}: request failed: {}",
                          EscapeForLog(Method()), EscapeForLog(path_),
                          EscapeForLog(what)));
  exchange_.response.body().clear();
  exchange_.stream = nullptr;
  WriteHeader(500);
  failed_ = true;
  Abort();
}

// Only the loops in Next look at this flag: the handler that calls Abort runs on to its own end.
void Context::Abort() { aborted_ = true; }

void Context::AbortWithStatus(int status) {
  WriteHeader(status);
  Abort();
}

bool Context::IsAborted() const { return aborted_; }

void Context::Set(std::string key, std::any value) {
  keys_.insert_or_assign(std::move(key), std::move(value));
}

// Returns a copy of the stored value, so changing it does not change what later handlers see.
std::optional<std::any> Context::Get(std::string_view key) const {
  auto it = keys_.find(key);
  if (it == keys_.end()) return std::nullopt;
  return it->second;
}

std::string Context::MustGetString(std::string_view key) const {
  auto it = keys_.find(key);
  if (it != keys_.end()) {
    // The type must be exactly std::string: a value stored as a string literal is a const char*
    // and fails like a missing key.
    if (const auto* text = std::any_cast<std::string>(&it->second)) {
      return *text;
    }
  }
  throw HandlerFailure(fmt::format("Key \"{}\" does not exist", key));
}

void Context::AddError(std::string text) { errors_.push_back(std::move(text)); }

std::string Context::ErrorsText() const {
  std::string text;
  for (size_t i = 0; i < errors_.size(); ++i) {
    // Numbers start at 1 and are padded to two digits: #01, then #10 for the tenth.
    text += fmt::format("Error #{:02}: {}\n", i + 1, errors_[i]);
  }
  return text;
}

Result<std::shared_ptr<WsConn>> Context::UpgradeWebSocket() {
  if (!boost::beast::websocket::is_upgrade(exchange_.request)) {
    SetHeader("Content-Type", "text/plain; charset=utf-8");
    SetHeader("Sec-WebSocket-Version", "13");
    Write(400, "Bad Request\n");
    return Fail("websocket: the request is not a WebSocket upgrade");
  }
  // The hook is empty when the request came on no connection.
  if (!exchange_.upgrade) {
    Write(500, {});
    return Fail("websocket: this connection cannot be taken over");
  }
  auto conn = exchange_.upgrade();
  // The status the request log shows; the handshake has been answered.
  SetStatus(conn ? 101 : 400);
  written_ = true;
  return conn;
}

void Context::StartTask(std::function<void()> task) {
  if (exchange_.start_task) {
    // The hook takes the task to its own thread; without one the task runs here, and the call
    // returns only when it has ended.
    exchange_.start_task(std::move(task));
  } else {
    task();
  }
}

}  // namespace ostrel::http
