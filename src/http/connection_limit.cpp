/*
 * Keeps one count under one mutex: each slot taken raises it, and a slot's destructor lowers it
 * and wakes the waiting callback.
 */
#include "http/connection_limit.h"

#include <algorithm>

namespace ostrel::http {

// A cap of 0 becomes 1, so a server can accept at least one connection.
std::shared_ptr<ConnectionLimit> ConnectionLimit::New(size_t max) {
  return std::shared_ptr<ConnectionLimit>(
      new ConnectionLimit(std::max<size_t>(1, max)));
}

bool ConnectionLimit::HasRoom(std::function<void()> on_free) {
  std::lock_guard lock(mutex_);
  if (open_ < max_) return true;
  // A later refusal replaces the callback stored before.
  if (!detached_) waiting_ = std::move(on_free);
  return false;
}

std::unique_ptr<ConnectionLimit::Slot> ConnectionLimit::Take() {
  std::lock_guard lock(mutex_);
  ++open_;
  return std::make_unique<Slot>(shared_from_this());
}

void ConnectionLimit::Detach() {
  std::lock_guard lock(mutex_);
  detached_ = true;
  waiting_ = nullptr;
}

size_t ConnectionLimit::open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

void ConnectionLimit::GiveBack() {
  std::lock_guard lock(mutex_);
  --open_;
  if (waiting_) {
    // Emptied before the call, so one refusal leads to one wake-up.
    auto on_free = std::move(waiting_);
    waiting_ = nullptr;
    on_free();
  }
}

}  // namespace ostrel::http
