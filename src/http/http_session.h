// One HTTP connection: reads requests one after the other, runs each through
// the router, writes the answers, until the client closes, a limit is hit, or
// a WebSocket takes the connection over. Every step that waits on the client
// has a time limit: the head, the body, and the answer's write.
//
// The session's handlers run on its connection's loop, which one network
// thread runs. A streamed answer goes out piece by piece: the producer runs on
// the worker threads for one piece, the piece is written on the loop, and
// only then is the next one asked for, so a client that reads slowly
// holds back the producer and the server holds one piece at a time.
#ifndef OSTREL_HTTP_HTTP_SESSION_H_
#define OSTREL_HTTP_HTTP_SESSION_H_

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "http/connection_limit.h"
#include "http/exchange.h"

namespace ostrel::http {

class ServerCore;

// A connection's socket, bound to the loop it was accepted on.
using LoopSocket =
    boost::asio::basic_stream_socket<boost::asio::ip::tcp,
                                     boost::asio::io_context::executor_type>;

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  // `slot` counts the connection against the server's cap; a WebSocket that
  // takes the connection over takes it along.
  HttpSession(LoopSocket&& socket, ServerCore& core,
              std::shared_ptr<ConnectionLimit::Slot> slot);

  void Run();

 private:
  void DoRead();
  void OnHeader(boost::beast::error_code ec);
  void ReadBody();
  void OnBody(boost::beast::error_code ec);
  // Answers a request that cannot be read on, then closes.
  void Refuse(unsigned status, std::string body);
  void Serve();
  void Finish();
  void OnWrite(bool close, boost::beast::error_code ec);
  void DoClose();

  // The streamed answer: its head, then pieces until the producer is done.
  void StartStream();
  void ProduceNext();
  // On a worker thread.
  void Produce();
  void OnProduced(StreamStatus status);
  void EndStream();
  // Ends the connection with the body cut short.
  void AbortStream();
  // The time limit of the next write of a stream.
  void ExpireStreamWrite();

  Result<std::shared_ptr<WsConn>> TakeOver();

  ServerCore& core_;
  std::shared_ptr<ConnectionLimit::Slot> slot_;
  boost::beast::basic_stream<boost::asio::ip::tcp,
                             boost::asio::io_context::executor_type>
      stream_;
  boost::beast::flat_buffer buffer_;
  std::string remote_ip_;
  std::optional<
      boost::beast::http::request_parser<boost::beast::http::string_body>>
      parser_;
  BeastRequest request_;
  BeastResponse response_;
  // The head of the answer being written; its room serves the next answers.
  std::string head_;
  bool taken_over_ = false;

  StreamProducer producer_;
  std::string piece_;
  // HTTP/1.0 has no chunks: the body ends with the connection.
  bool stream_to_close_ = false;
  std::chrono::steady_clock::time_point stream_deadline_;
  std::optional<boost::beast::http::response<boost::beast::http::empty_body>>
      stream_head_;
  std::optional<
      boost::beast::http::response_serializer<boost::beast::http::empty_body>>
      stream_head_writer_;
};

}  // namespace ostrel::http

#endif  // OSTREL_HTTP_HTTP_SESSION_H_
