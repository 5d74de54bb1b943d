// Sends telemetry records from one background worker, so that a slow or
// unreachable telemetry service never holds up the caller.
#ifndef OSTREL_DESKTOP_TELEMETRY_SENDER_H_
#define OSTREL_DESKTOP_TELEMETRY_SENDER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace ostrel::desktop {

class TelemetrySender {
 public:
  virtual ~TelemetrySender() = default;

  // Hands one JSON record for `url` over to be posted; returns at once.
  virtual void Send(std::string url, std::string body) = 0;
};

struct TelemetryLimits {
  // Records waiting to be sent; beyond this the oldest is dropped.
  size_t queue_size = 100;
  std::chrono::milliseconds connect_timeout{5'000};
  std::chrono::milliseconds total_timeout{15'000};
};

// Posts the records one after another on a thread of its own, started with
// the first record. Every failure (network, time limit, a full queue) drops
// the record after a debug line; the answer's status is not looked at.
class TelemetryWorker : public TelemetrySender {
 public:
  explicit TelemetryWorker(TelemetryLimits limits = {});
  // Stops the worker: the request in flight is cut short and the records
  // still waiting are dropped.
  ~TelemetryWorker() override;
  TelemetryWorker(const TelemetryWorker&) = delete;
  TelemetryWorker& operator=(const TelemetryWorker&) = delete;

  void Send(std::string url, std::string body) override;

  // Waits until every record handed over so far has been sent or dropped.
  // For tests and for an orderly end.
  void Flush();

  // True once the worker is being stopped.
  bool Stopping() const { return stop_.load(); }

 private:
  struct Record {
    std::string url;
    std::string body;
  };

  void Run();
  void Post(const Record& record) const;

  const TelemetryLimits limits_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Record> queue_;
  bool busy_ = false;
  // Written under mutex_; read without it by a request in flight.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace ostrel::desktop

#endif  // OSTREL_DESKTOP_TELEMETRY_SENDER_H_
