#include "http/server.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include "http/descriptor_limit.h"
#include "http/listener.h"
#include "http/server_core.h"
#include "platform/cpu_count.h"

namespace ostrel::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// A loop that the system puts aside stalls every connection on it, since no
// other thread takes its work: the loops leave half the cores to the rest of
// the process (workers, readers) and to the clients on the same machine.
int IoThreads(const ServerOptions& options) {
  if (options.io_threads > 0) return options.io_threads;
  return std::max(2, (platform::UsableCpuCount() + 1) / 2);
}

// "[::1]:3011" for IPv6 hosts, "host:3011" for the others.
std::string HostPort(std::string_view host, uint16_t port) {
  if (host.find(':') != std::string_view::npos) {
    return fmt::format("[{}]:{}", host, port);
  }
  return fmt::format("{}:{}", host, port);
}

}  // namespace

// A limit of 1024 leaves 960 spare, a quarter of which is 240, so a maximum of 256 drops to 240. A
// limit of 64 or less leaves no spare and gives the floor of 8. The outer min comes last, so a
// smaller `max_connections` wins even over the floor.
size_t ConnectionCap(size_t max_connections, size_t descriptor_limit) {
  constexpr size_t kReserved = 64;
  constexpr size_t kShare = 4;
  constexpr size_t kFloor = 8;
  if (descriptor_limit == 0) return max_connections;
  // Compared before subtracting, as the unsigned difference would wrap around for small limits.
  const size_t spare =
      descriptor_limit > kReserved ? descriptor_limit - kReserved : 0;
  return std::min(max_connections, std::max(kFloor, spare / kShare));
}

ServerCore::ServerCore(std::shared_ptr<const Router> router,
                       ServerOptions options)
    : router_(std::move(router)),
      options_(options),
      workers_(std::max(1, options.worker_threads)),
      connections_(ConnectionLimit::New(
          ConnectionCap(options.max_connections, DescriptorLimit()))) {
  const int count = IoThreads(options);
  loops_.reserve(count);
  loop_work_.reserve(count);
  for (int i = 0; i < count; ++i) {
    // Run by one thread: the loop takes no more locks than it must.
    loops_.push_back(std::make_unique<asio::io_context>(1));
    loop_work_.push_back(asio::make_work_guard(*loops_.back()));
  }
}

ServerCore::~ServerCore() { Stop(); }

Status ServerCore::Start(std::string_view host, uint16_t port) {
  const std::string address = HostPort(host, port);
  auto failed = [&](std::string_view reason) {
    return Fail("listen tcp {}: {}", address, reason);
  };
  boost::system::error_code ec;
  std::vector<tcp::endpoint> endpoints;
  const auto ip = asio::ip::make_address(std::string(host), ec);
  if (!ec) {
    endpoints.emplace_back(ip, port);
  } else {
    // A host name: the first address it resolves to that can be listened on.
    tcp::resolver resolver(ListenerLoop());
    auto results = resolver.resolve(std::string(host), std::to_string(port),
                                    tcp::resolver::passive, ec);
    if (ec) return failed(ec.message());
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  }
  std::string reason = "no address";
  for (const tcp::endpoint& endpoint : endpoints) {
    auto listener = std::make_shared<Listener>(*this);
    if (auto listening = listener->Listen(endpoint); !listening) {
      reason = listening.error().message();
      continue;
    }
    listener_ = std::move(listener);
    loopback_ = endpoint.address().is_loopback();
    break;
  }
  if (!listener_) return failed(reason);
  port_ = listener_->Port();
  listener_->Run();
  threads_.reserve(loops_.size());
  for (const auto& loop : loops_) {
    threads_.emplace_back([loop = loop.get()] { loop->run(); });
  }
  return Ok();
}

asio::io_context& ServerCore::NextConnectionLoop() {
  asio::io_context& loop = *loops_[next_loop_];
  next_loop_ = (next_loop_ + 1) % loops_.size();
  return loop;
}

void ServerCore::Stop() {
  std::vector<std::weak_ptr<WebSocketSession>> web_sockets;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    web_sockets.swap(web_sockets_);
  }
  // Connections that end from now on no longer wake the listener.
  connections_->Detach();
  if (listener_) listener_->Close();
  for (auto& weak : web_sockets) {
    if (auto session = weak.lock()) session->Close();
  }
  // Handlers that are running finish; their answers are dropped with the
  // connections.
  workers_.join();
  loop_work_.clear();
  for (const auto& loop : loops_) loop->stop();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  // The publisher may hold a WebSocket beyond the loop's end.
  for (auto& weak : web_sockets) {
    if (auto session = weak.lock()) session->Abandon();
  }
  // Destroying the pending operations ends the sessions, whose sockets
  // close with them. Each loop's operations hold only what belongs to that
  // loop.
  listener_.reset();
  loops_.clear();
  std::list<Task> tasks;
  {
    std::lock_guard lock(mutex_);
    tasks.swap(tasks_);
  }
  for (Task& task : tasks) task.thread.join();
}

Status ServerCore::AddWebSocket(
    const std::shared_ptr<WebSocketSession>& session) {
  std::lock_guard lock(mutex_);
  // Under the same lock as Stop's swap: a session is either in the list that Stop closes or is
  // closed right here.
  if (stopping_) {
    session->Close();
    return Fail("websocket: the server is stopping");
  }
  // Drops entries of ended sessions, so the list does not grow with every WebSocket ever opened.
  std::erase_if(web_sockets_, [](const auto& weak) { return weak.expired(); });
  web_sockets_.push_back(session);
  return Ok();
}

void ServerCore::StartTask(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  // Threads whose task has ended are joined as new ones start.
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    // `done` is set as the thread's last step, so this join under the lock hardly waits.
    if (it->done->load()) {
      it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  tasks_.push_back(Task{std::thread([task = std::move(task), done] {
                          task();
                          done->store(true);
                        }),
                        done});
}

bool ServerCore::PostWork(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  // Posted while the lock is held, so Stop cannot set `stopping_` and join the pool between the
  // check and the post.
  asio::post(workers_, std::move(work));
  return true;
}

Server::Server(std::shared_ptr<const Router> router, ServerOptions options)
    : core_(std::make_unique<ServerCore>(std::move(router), options)) {}

Server::~Server() { Stop(); }

Status Server::Start(std::string_view host, uint16_t port) {
  return core_->Start(host, port);
}

uint16_t Server::Port() const { return core_->Port(); }

size_t Server::OpenConnections() const { return core_->connections().open(); }

size_t Server::MaxConnections() const { return core_->connections().max(); }

void Server::Stop() { core_->Stop(); }

}  // namespace ostrel::http
