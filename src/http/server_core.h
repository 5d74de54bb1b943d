// What the listener and the sessions of one server share.
#ifndef OSTREL_HTTP_SERVER_CORE_H_
#define OSTREL_HTTP_SERVER_CORE_H_

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "http/connection_limit.h"
#include "http/router.h"
#include "http/server.h"
#include "http/websocket_session.h"

namespace ostrel::http {

class Listener;

class ServerCore {
 public:
  ServerCore(std::shared_ptr<const Router> router, ServerOptions options);
  ~ServerCore();

  const Router& router() const { return *router_; }
  const ServerOptions& options() const { return options_; }
  // The loop of the listener.
  boost::asio::io_context& ListenerLoop() { return *loops_.front(); }
  // The loop of the next accepted connection: the loops take turns. Only on
  // the listener's loop.
  boost::asio::io_context& NextConnectionLoop();
  boost::asio::thread_pool& workers() { return workers_; }

  Status Start(std::string_view host, uint16_t port);
  uint16_t Port() const { return port_; }
  // Whether the address listened on is a loopback one. Set by Start.
  bool OnLoopback() const { return loopback_; }
  // The open connections and their cap.
  ConnectionLimit& connections() const { return *connections_; }
  void Stop();

  // Closed when the server stops. Fails once it is stopping.
  Status AddWebSocket(const std::shared_ptr<WebSocketSession>& session);
  // Runs `task` on a thread of its own, joined when the server stops.
  void StartTask(std::function<void()> task);
  // Queues `work` on the worker threads; false, and nothing queued, once the
  // server is stopping, so nothing is left queued after the workers ended.
  bool PostWork(std::function<void()> work);

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  using LoopWork =
      boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

  const std::shared_ptr<const Router> router_;
  const ServerOptions options_;
  // One loop per network thread, run by that thread alone, so a
  // connection's handlers, which all run on its loop, never run at once and
  // need no strand. Destroyed at Stop, which closes the connections still
  // open.
  std::vector<std::unique_ptr<boost::asio::io_context>> loops_;
  // Keeps a loop running while it has no connection yet.
  std::vector<LoopWork> loop_work_;
  size_t next_loop_ = 0;
  boost::asio::thread_pool workers_;
  std::shared_ptr<Listener> listener_;
  std::vector<std::thread> threads_;
  uint16_t port_ = 0;
  bool loopback_ = false;
  std::shared_ptr<ConnectionLimit> connections_;

  std::mutex mutex_;
  bool stopping_ = false;
  std::vector<std::weak_ptr<WebSocketSession>> web_sockets_;
  std::list<Task> tasks_;
};

}  // namespace ostrel::http

#endif  // OSTREL_HTTP_SERVER_CORE_H_
