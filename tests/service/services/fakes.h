// Test doubles for the services: a WebSocket connection held in memory, the
// plugin that labels errors, and the stores and services wired together as
// the plugin wires them.
#ifndef OSTREL_TESTS_SERVICE_SERVICES_FAKES_H_
#define OSTREL_TESTS_SERVICE_SERVICES_FAKES_H_

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "base/ws_conn.h"
#include "nfc/core/manager.h"
#include "nfc/core/plugin.h"
#include "service/repositories/adapter_repository.h"
#include "service/repositories/event_repository.h"
#include "service/repositories/job_repository.h"
#include "service/repositories/job_run_repository.h"
#include "service/repositories/snippet_repository.h"
#include "service/repositories/tag_repository.h"
#include "service/services/job_service.h"
#include "service/services/nfc_service.h"
#include "service/services/ws_service.h"

namespace ostrel::service::testing {

// A connection whose peer is the test: Send queues a message for
// ReadMessage, Written gives what was written.
class FakeConn : public WsConn {
 public:
  Status WriteText(std::string_view message) override {
    std::lock_guard lock(mutex_);
    if (closed_) return Fail("write on a closed connection");
    written_.emplace_back(message);
    return Ok();
  }

  Result<std::string> ReadMessage() override {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return closed_ || !incoming_.empty(); });
    if (!incoming_.empty()) {
      std::string message = std::move(incoming_.front());
      incoming_.pop_front();
      return message;
    }
    return Fail("connection closed");
  }

  void Close() override {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ++closes_;
    cv_.notify_all();
  }

  // The peer sends a message.
  void Send(std::string message) {
    std::lock_guard lock(mutex_);
    incoming_.push_back(std::move(message));
    cv_.notify_all();
  }

  // Waits until every sent message has been read.
  bool WaitDrained(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (incoming_.empty()) return true;
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  std::vector<std::string> Written() const {
    std::lock_guard lock(mutex_);
    return written_;
  }
  // The written messages as JSON.
  std::vector<nlohmann::json> Events() const {
    std::vector<nlohmann::json> events;
    for (const std::string& text : Written()) {
      events.push_back(nlohmann::json::parse(text));
    }
    return events;
  }
  // The "name" of each written event, in order.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& event : Events()) names.push_back(event["name"]);
    return names;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    written_.clear();
  }
  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  int closes() const {
    std::lock_guard lock(mutex_);
    return closes_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> incoming_;
  std::vector<std::string> written_;
  bool closed_ = false;
  int closes_ = 0;
};

class FakePlugin : public nfc::NfcPlugin {
 public:
  std::string Name() const override { return "Pavix"; }
  void Register(nfc::NfcManager&) override {}
  nlohmann::json Settings() const override { return {{"port", 3011}}; }
};

// Every store and service of the plugin, and a console connected to the
// publisher.
struct Services {
  Services()
      : adapters(NewAdapterRepository()),
        tags(NewTagRepository()),
        events(NewEventRepository()),
        jobs(NewJobRepository()),
        runs(NewJobRunRepository()),
        snippets(NewSnippetRepository()),
        ws(NewWsService()),
        js(NewJobService(events, jobs, adapters, ws)),
        nfc(NewNfcService(adapters, tags, events, jobs, runs, js, ws, plugin)),
        console(std::make_shared<FakeConn>()) {
    ws->NewConn(console);
  }

  FakePlugin plugin;
  std::shared_ptr<AdapterRepository> adapters;
  std::shared_ptr<TagRepository> tags;
  std::shared_ptr<EventRepository> events;
  std::shared_ptr<JobRepository> jobs;
  std::shared_ptr<JobRunRepository> runs;
  std::shared_ptr<SnippetRepository> snippets;
  std::shared_ptr<WsService> ws;
  std::shared_ptr<JobService> js;
  std::shared_ptr<NfcServiceImpl> nfc;
  std::shared_ptr<FakeConn> console;
};

}  // namespace ostrel::service::testing

#endif  // OSTREL_TESTS_SERVICE_SERVICES_FAKES_H_
