/*
 * Posts records one at a time from a background thread, so Send does not wait for the network. The
 * queue and the stop_ and busy_ flags are shared under one mutex, which Run releases while it
 * posts; wake_ announces work or the stop, idle_ tells Flush that nothing is pending.
 */
#include "desktop/telemetry_sender.h"

#include <utility>

#include "desktop/debug.h"
#include "platform/http_client.h"

namespace ostrel::desktop {

TelemetryWorker::TelemetryWorker(TelemetryLimits limits) : limits_(limits) {}

// Drops what is queued instead of sending it. stop_ also cancels a running request, so the join
// need not wait for its full time limit.
TelemetryWorker::~TelemetryWorker() {
  size_t dropped = 0;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    dropped = queue_.size();
    queue_.clear();
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (dropped > 0) {
    DebugPrint("Telemetry stopped, {} records not sent\n", dropped);
  }
}

void TelemetryWorker::Send(std::string url, std::string body) {
  std::string dropped_url;
  {
    std::lock_guard lock(mutex_);
    if (stop_) return;
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    if (limits_.queue_size == 0) return;
    // The oldest record gives way: with room for 2 and A and B waiting, adding C leaves B and C.
    if (queue_.size() >= limits_.queue_size) {
      dropped_url = std::move(queue_.front().url);
      queue_.pop_front();
    }
    queue_.push_back({std::move(url), std::move(body)});
  }
  wake_.notify_one();
  if (!dropped_url.empty()) {
    DebugPrint("Telemetry queue full, dropped a record to url {}\n",
               dropped_url);
  }
}

void TelemetryWorker::Flush() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return stop_ || (queue_.empty() && !busy_); });
}

void TelemetryWorker::Run() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (stop_) break;
    Record record = std::move(queue_.front());
    queue_.pop_front();
    // Set before the lock is released: the record has left the queue, and Flush would otherwise
    // return while it is still being posted.
    busy_ = true;
    lock.unlock();
    Post(record);
    lock.lock();
    busy_ = false;
    if (queue_.empty()) idle_.notify_all();
  }
  busy_ = false;
  idle_.notify_all();
}

// A record that fails is reported and not queued again.
void TelemetryWorker::Post(const Record& record) const {
  // The answer is not read; the request stops when the worker does.
  Result<platform::HttpAnswer> answer =
      platform::SendPost({.url = record.url,
                          .body = record.body,
                          .limits = {.connect_timeout = limits_.connect_timeout,
                                     .total_timeout = limits_.total_timeout},
                          .keep_body = false,
                          .cancel = &stop_});
  if (!answer) {
    DebugPrintError(Error(
        fmt::format("Send request error: {}\n", answer.error().message())));
    return;
  }
  DebugPrint("Send telemetry data: {} to url {}\n", record.body, record.url);
}

}  // namespace ostrel::desktop
