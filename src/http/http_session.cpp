/*
 * Serves the requests of one connection as a chain of asynchronous steps, each started by the
 * completion of the one before. DoRead leads through OnHeader and ReadBody to OnBody, which has
 * Serve run on the loop or on a worker; Finish then writes a plain answer or starts a stream, and
 * OnWrite goes back to DoRead or closes. Pending handlers hold a shared pointer to the session, so
 * it lives while a step is outstanding. Steps follow one another without overlap, which lets loop
 * and worker share the request, response and piece members without a lock.
 */
#include "http/http_session.h"

#include <algorithm>
#include <array>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "http/router.h"
#include "http/server_core.h"

namespace ostrel::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace beast_http = boost::beast::http;

namespace {

// A request the parser refused (as opposed to a connection that ended).
bool IsBadRequest(beast::error_code ec) {
  // The size limit errors belong to this category too, so OnHeader tests them first; otherwise an
  // oversized request would be answered 400 instead of 413 or 431.
  return ec &&
         ec.category() ==
             beast_http::make_error_code(beast_http::error::bad_method)
                 .category() &&
         ec != beast_http::error::end_of_stream &&
         ec != beast_http::error::partial_message;
}

// Appends the status line, the fields in their order and the blank line
// that ends the head, byte for byte as Beast writes them.
void AppendHead(const BeastResponse& response, std::string& out) {
  // Beast packs the version as major times ten plus minor, so 11 becomes "1.1". The code is split
  // by digit in the same way: 404 / 100 = 4, 404 / 10 % 10 = 0 and 404 % 10 = 4.
  const unsigned version = response.version();
  const unsigned code = response.result_int();
  out += "HTTP/";
  out += static_cast<char>('0' + version / 10);
  out += '.';
  out += static_cast<char>('0' + version % 10);
  out += ' ';
  out += static_cast<char>('0' + code / 100);
  out += static_cast<char>('0' + code / 10 % 10);
  out += static_cast<char>('0' + code % 10);
  out += ' ';
  const auto reason = response.reason();
  out.append(reason.data(), reason.size());
  out += "\r\n";
  for (const auto& field : response) {
    const auto name = field.name_string();
    const auto value = field.value();
    out.append(name.data(), name.size());
    out += ": ";
    out.append(value.data(), value.size());
    out += "\r\n";
  }
  out += "\r\n";
}

}  // namespace

HttpSession::HttpSession(LoopSocket&& socket, ServerCore& core,
                         std::shared_ptr<ConnectionLimit::Slot> slot)
    : core_(core), slot_(std::move(slot)), stream_(std::move(socket)) {
  beast::error_code ec;
  const auto peer = stream_.socket().remote_endpoint(ec);
  if (!ec) remote_ip_ = peer.address().to_string();
}

void HttpSession::Run() {
  asio::dispatch(stream_.get_executor(),
                 [self = shared_from_this()] { self->DoRead(); });
}

void HttpSession::DoRead() {
  // A Beast parser reads one message, so each request gets a new one. buffer_ is kept, as it may
  // already hold the start of the client's next request.
  parser_.emplace();
  parser_->body_limit(core_.options().max_body_bytes);
  // An idle kept-alive connection ends with this limit too.
  stream_.expires_after(core_.options().head_timeout);
  beast_http::async_read_header(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code ec, size_t) {
        self->OnHeader(ec);
      });
}

void HttpSession::OnHeader(beast::error_code ec) {
  // A declared Content-Length over the limit fails here, before the body is read; a chunked body
  // shows its size only in OnBody.
  if (ec == beast_http::error::body_limit) {
    return Refuse(413, "413 Request Entity Too Large");
  }
  if (ec == beast_http::error::header_limit) {
    return Refuse(431, "431 Request Header Fields Too Large");
  }
  if (IsBadRequest(ec)) return Refuse(400, "400 Bad Request");
  if (ec) return DoClose();
  // The interim answer below and the body share one limit.
  stream_.expires_after(core_.options().body_timeout);

  const auto& head = parser_->get();
  const auto expect = head[beast_http::field::expect];
  if (beast::iequals(expect, "100-continue") && !parser_->is_done()) {
    // The client waits for this before it sends the body.
    auto proceed =
        std::make_shared<beast_http::response<beast_http::empty_body>>(
            beast_http::status::continue_, head.version());
    beast_http::async_write(
        stream_, *proceed,
        [self = shared_from_this(), proceed](beast::error_code ec, size_t) {
          if (ec) return self->DoClose();
          self->ReadBody();
        });
    return;
  }
  ReadBody();
}

void HttpSession::ReadBody() {
  // Most requests have no body: the head was all of them.
  if (parser_->is_done()) return OnBody({});
  beast_http::async_read(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code ec, size_t) {
        self->OnBody(ec);
      });
}

void HttpSession::OnBody(beast::error_code ec) {
  if (ec == beast_http::error::body_limit) {
    return Refuse(413, "413 Request Entity Too Large");
  }
  if (IsBadRequest(ec)) return Refuse(400, "400 Bad Request");
  if (ec) return DoClose();
  // The handler's own time is not the client's.
  stream_.expires_never();

  request_ = parser_->release();
  response_ = {};
  response_.version(request_.version());
  if (core_.router().Blocking(
          {request_.method_string().data(), request_.method_string().size()},
          {request_.target().data(), request_.target().size()})) {
    // Finish is posted back because the stream belongs to the loop. Nothing is pending there for
    // this session meanwhile, so Serve has the members to itself.
    asio::post(core_.workers(), [self = shared_from_this()] {
      self->Serve();
      asio::post(self->stream_.get_executor(), [self] { self->Finish(); });
    });
    return;
  }
  Serve();
  Finish();
}

void HttpSession::Serve() {
  Exchange exchange{
      .request = request_,
      .response = response_,
      .remote_ip = remote_ip_,
      .server_port = core_.Port(),
      .server_on_loopback = core_.OnLoopback(),
      .upgrade = [this] { return TakeOver(); },
      .start_task =
          [this](std::function<void()> task) {
            core_.StartTask(std::move(task));
          },
  };
  try {
    core_.router().Serve(exchange);
    producer_ = std::move(exchange.stream);
  } catch (const std::exception&) {
    // The chain catches failures of handlers; this is the last guard for
    // the router itself.
    response_ = BeastResponse(beast_http::status::internal_server_error,
                              request_.version());
    producer_ = nullptr;
  }
}

Result<std::shared_ptr<WsConn>> HttpSession::TakeOver() {
  // Finish tests this flag first: once the socket has been released, the stream has nothing left
  // to write to.
  taken_over_ = true;
  stream_.expires_never();
  const ServerOptions& options = core_.options();
  auto session = WebSocketSession::Accept(
      stream_.release_socket(), request_,
      {.max_message_bytes = options.max_ws_message_bytes,
       .write_timeout = options.ws_write_timeout,
       .queue_messages = options.ws_queue_messages,
       .queue_bytes = options.ws_queue_bytes},
      std::move(slot_));
  if (!session) return Fail(session.error());
  if (auto added = core_.AddWebSocket(*session); !added) {
    return Fail(added.error());
  }
  return std::shared_ptr<WsConn>(std::move(*session));
}

void HttpSession::Finish() {
  if (taken_over_) return;
  if (producer_) return StartStream();
  response_.keep_alive(request_.keep_alive());
  response_.prepare_payload();
  stream_.expires_after(core_.options().write_timeout);
  // The head as Beast's serializer writes it, then the body, in one write.
  // A body of known size is never chunked: prepare_payload set its length.
  head_.clear();
  AppendHead(response_, head_);
  const std::array<asio::const_buffer, 2> answer = {
      asio::buffer(head_), asio::buffer(response_.body())};
  // Both buffers point into members, which stay unchanged until OnWrite. need_eof is true when the
  // answer does not keep the connection alive, so the connection ends after it.
  asio::async_write(
      stream_, answer,
      [self = shared_from_this(), close = response_.need_eof()](
          beast::error_code ec, size_t) { self->OnWrite(close, ec); });
}

void HttpSession::Refuse(unsigned status, std::string body) {
  // The version is a fixed 11 since request_ still holds the previous request, or none: the parser
  // has not released this one.
  response_ = BeastResponse(static_cast<beast_http::status>(status), 11);
  response_.set(beast_http::field::content_type, "text/plain; charset=utf-8");
  response_.body() = std::move(body);
  // The unread rest of the request may still be on the connection, where it would be taken for the
  // next head.
  response_.keep_alive(false);
  response_.prepare_payload();
  stream_.expires_after(core_.options().write_timeout);
  beast_http::async_write(
      stream_, response_,
      [self = shared_from_this()](beast::error_code ec, size_t) {
        self->OnWrite(true, ec);
      });
}

void HttpSession::OnWrite(bool close, beast::error_code ec) {
  if (ec) return;
  if (close) return DoClose();
  DoRead();
}

void HttpSession::StartStream() {
  stream_to_close_ = request_.version() < 11;
  stream_head_.emplace(response_.result(), request_.version());
  // insert, unlike set, keeps repeated fields such as several Set-Cookie lines.
  for (const auto& field : response_) {
    stream_head_->insert(field.name_string(), field.value());
  }
  // The length is not known ahead. Both fields go before chunked(true) below, which writes
  // Transfer-Encoding anew.
  stream_head_->erase(beast_http::field::content_length);
  stream_head_->erase(beast_http::field::transfer_encoding);
  stream_head_->keep_alive(!stream_to_close_ && request_.keep_alive());
  if (!stream_to_close_) stream_head_->chunked(true);
  response_ = {};
  stream_deadline_ =
      std::chrono::steady_clock::now() + core_.options().stream_timeout;
  // The serializer refers to stream_head_, so both are members that outlast the write.
  stream_head_writer_.emplace(*stream_head_);
  ExpireStreamWrite();
  beast_http::async_write_header(
      stream_, *stream_head_writer_,
      [self = shared_from_this()](beast::error_code ec, size_t) {
        if (ec) return self->AbortStream();
        self->ProduceNext();
      });
}

void HttpSession::ProduceNext() {
  // The stream's timer acts only on pending socket operations, so time spent in the producer, or
  // on pieces that come back empty, is checked here.
  if (std::chrono::steady_clock::now() >= stream_deadline_) {
    return AbortStream();
  }
  if (!core_.PostWork([self = shared_from_this()] { self->Produce(); })) {
    AbortStream();
  }
}

void HttpSession::Produce() {
  piece_.clear();
  StreamStatus status = StreamStatus::kFailed;
  try {
    status = producer_(piece_);
  } catch (const std::exception&) {
    status = StreamStatus::kFailed;
  }
  asio::post(stream_.get_executor(),
             [self = shared_from_this(), status] { self->OnProduced(status); });
}

void HttpSession::OnProduced(StreamStatus status) {
  if (status == StreamStatus::kFailed) return AbortStream();
  if (piece_.empty()) {
    // An empty chunk would end the body.
    if (status == StreamStatus::kDone) return EndStream();
    return ProduceNext();
  }
  // The last piece may come together with kDone, so the status travels with the write and the body
  // ends only once that piece is out.
  auto written = [self = shared_from_this(), status](beast::error_code ec,
                                                     size_t) {
    if (ec) return self->AbortStream();
    if (status == StreamStatus::kDone) return self->EndStream();
    self->ProduceNext();
  };
  ExpireStreamWrite();
  if (stream_to_close_) {
    asio::async_write(stream_, asio::buffer(piece_), std::move(written));
  } else {
    // The chunk is framed by its size in hex: a piece of 16 bytes goes out as "10\r\n", the bytes,
    // then "\r\n".
    asio::async_write(stream_, beast_http::make_chunk(asio::buffer(piece_)),
                      std::move(written));
  }
}

void HttpSession::EndStream() {
  producer_ = nullptr;
  piece_ = {};
  if (stream_to_close_) return DoClose();
  const bool close = !stream_head_->keep_alive();
  ExpireStreamWrite();
  // The zero-size chunk marks the end of the body, so the connection can serve another request.
  asio::async_write(
      stream_, beast_http::make_chunk_last(),
      [self = shared_from_this(), close](beast::error_code ec, size_t) {
        self->OnWrite(close, ec);
      });
}

void HttpSession::AbortStream() {
  // The producer's resources go now, not with the last reference.
  producer_ = nullptr;
  // With no last chunk written, an HTTP/1.1 client can tell that the body is incomplete.
  piece_ = {};
  DoClose();
}

void HttpSession::ExpireStreamWrite() {
  // With the default limits, a write begun 590 s into a stream gets 10 s, not 30: min(590 + 30,
  // 600) = 600.
  stream_.expires_at(
      std::min(std::chrono::steady_clock::now() + core_.options().write_timeout,
               stream_deadline_));
}

void HttpSession::DoClose() {
  beast::error_code ec;
  // Only the sending side is shut, after what was written; the socket itself closes with the
  // session. An error is ignored, as the peer may be gone already.
  stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
}

}  // namespace ostrel::http
