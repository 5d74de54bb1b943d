#include "service/services/ws_service.h"

#include <atomic>
#include <mutex>
#include <string>
#include <utility>

#include "lib/catalogue.h"
#include "service/models/commands.h"
#include "service/models/debug.h"
#include "service/models/job.h"
#include "service/models/json.h"

namespace ostrel::service {
namespace {

// A key without a text translates to itself; so does every key of a
// language that has no catalogue.
TranslateFunc StepMessageTranslator(Locale locale) {
  auto translate = lib::CatalogueTranslateFunc(ToString(locale));
  if (translate) return std::move(*translate);
  return [](std::string_view key) { return std::string(key); };
}

class WsServiceImpl final : public WsService {
 public:
  Locale GetLocale() const override { return locale_.load(); }

  void NewConn(std::shared_ptr<WsConn> conn) override {
    std::lock_guard lock(mutex_);
    if (current_ != nullptr) current_->Close();
    current_ = std::move(conn);
  }

  void Publish(EventResource event, bool translate) override {
    if (!Connected()) {
      DebugPrint("No connection - skip publishing");
      return;
    }
    if (translate) event.Translate(StepMessageTranslator(GetLocale()));
    std::string message;
    event.AppendJson(message);
    std::lock_guard lock(mutex_);
    if (current_ == nullptr) {
      DebugPrint("No connection - skip publishing");
      return;
    }
    if (auto written = current_->WriteText(message); !written) {
      DebugPrintError(
          written.error().Wrap("Could not publish event. Error: {}"));
      return;
    }
    DebugPrint("Socket event published: {}", message);
  }

  bool Connected() {
    std::lock_guard lock(mutex_);
    return current_ != nullptr;
  }

  void Read(std::shared_ptr<WsConn> conn) override {
    if (conn == nullptr) return;
    for (;;) {
      auto message = conn->ReadMessage();
      if (!message) break;
      DebugPrint("New socket message: {}\n", *message);
      HandleMessage(*message);
    }
    // Closed under the lock, so that it never meets a write.
    std::lock_guard lock(mutex_);
    conn->Close();
  }

  void SetLocale(Locale locale) override {
    if (locale != Locale::kEn && locale != Locale::kRu) return;
    locale_.store(locale);
  }

 private:
  void HandleMessage(const std::string& message) {
    auto resource = JobStepResource::Parse(message);
    if (!resource) return;
    DebugPrint("Job step resource {}\n", DumpJson(resource->ToJson()));
    auto step = resource->ToJobStep();
    if (!step || step->command != Command::kSetLocale) return;
    const auto* params = step->ParamsAs<SetLocaleParams>();
    if (params == nullptr) return;
    SetLocale(params->locale);
    DebugPrint("Set new locale: {}\n", ToString(GetLocale()));
  }

  std::atomic<Locale> locale_{Locale::kEn};
  // Orders connection replacement and the messages handed to the
  // connection; held only for as long as a message takes to be queued.
  std::mutex mutex_;
  std::shared_ptr<WsConn> current_;
};

}  // namespace

std::shared_ptr<WsService> NewWsService() {
  return std::make_shared<WsServiceImpl>();
}

}  // namespace ostrel::service
