// Counts the open connections of one server against its cap. The listener
// accepts a connection only while there is room, and takes a slot for it;
// the connection gives it back when it ends, whether it ended as HTTP or as
// a WebSocket.
#ifndef OSTREL_HTTP_CONNECTION_LIMIT_H_
#define OSTREL_HTTP_CONNECTION_LIMIT_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace ostrel::http {

class ConnectionLimit : public std::enable_shared_from_this<ConnectionLimit> {
 public:
  // Held for as long as a connection is open; giving it back frees the
  // slot. It may outlive the server and be given back on any thread.
  class Slot {
   public:
    explicit Slot(std::shared_ptr<ConnectionLimit> limit)
        : limit_(std::move(limit)) {}
    ~Slot() { limit_->GiveBack(); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

   private:
    std::shared_ptr<ConnectionLimit> limit_;
  };

  static std::shared_ptr<ConnectionLimit> New(size_t max);

  // Whether a slot is free. When none is, `on_free` runs once, on the
  // thread that gives the next slot back and while this object's lock is
  // held, so it must only post work elsewhere.
  bool HasRoom(std::function<void()> on_free);
  // Takes a slot, even beyond the cap: only the one caller that asks
  // HasRoom first may take them.
  std::unique_ptr<Slot> Take();
  // Drops a waiting `on_free`; none runs once this has returned.
  void Detach();

  size_t max() const { return max_; }
  size_t open() const;

 private:
  explicit ConnectionLimit(size_t max) : max_(max) {}
  void GiveBack();

  const size_t max_;
  mutable std::mutex mutex_;
  size_t open_ = 0;
  std::function<void()> waiting_;
  bool detached_ = false;
};

}  // namespace ostrel::http

#endif  // OSTREL_HTTP_CONNECTION_LIMIT_H_
