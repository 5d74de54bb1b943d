#include "desktop/telemetry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "nfc/core/context.h"
#include "nfc/core/errors.h"
#include "nfc/core/event.h"
#include "platform/environment.h"
#include "tests/lib/http_test_server.h"

namespace ostrel::desktop {
namespace {

using ::ostrel::testing::HttpRequest;
using ::ostrel::testing::HttpResponse;
using ::ostrel::testing::HttpTestServer;
using ::testing::ElementsAre;

const nlohmann::json kFields = {{"application", "Ostrel Desktop"},
                                {"platform", "linux"},
                                {"version", "1.3.1"}};

nfc::ErrorPtr PavixError(const std::string& text) {
  auto error = std::make_shared<nfc::Error>(Error(text));
  error->SetMeta(nfc::Meta::Map(
      {{"plugin", "Pavix"},
       {"settings", {{"port", 3011}, {"origins", "http://localhost:3012"}}}}));
  return error;
}

nfc::ErrorPtr DiscovererError(const std::string& text) {
  auto error = std::make_shared<nfc::Error>(Error(text));
  error->SetMeta(nfc::Meta::Map({{"discoverer", "NdefDiscoverer"}}));
  return error;
}

class TelemetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server is local: a proxy of the environment must not see it.
    platform::SetEnv("no_proxy", "127.0.0.1,localhost");
    platform::SetEnv("NO_PROXY", "127.0.0.1,localhost");
  }

  // A plugin posting to `server` through its own worker.
  void MakePlugin(HttpTestServer& server, TelemetryLimits limits = {}) {
    worker_ = std::make_shared<TelemetryWorker>(limits);
    plugin_ = std::make_unique<TelemetryPlugin>(
        kFields, BuildTelemetry(server.Url("/release/desktop-events")),
        worker_);
  }

  // Runs the chain of one event: telemetry first, then a stand-in for the
  // server plugin that records `plugin_errors`; waits until every record
  // has been posted.
  void Emit(nfc::EventPtr event, std::vector<nfc::ErrorPtr> plugin_errors = {},
            bool flush = true) {
    nfc::EventHandlers chain{
        {kTelemetryPlugin, event->Name(),
         [this](nfc::Context& c) { plugin_->Hook(c); }},
        {"Pavix", event->Name(), [plugin_errors](nfc::Context& c) {
           for (const auto& error : plugin_errors) c.Error(error);
         }}};
    nfc::Context context(event, nullptr, chain);
    context.Next();
    if (flush) worker_->Flush();
  }

  static std::vector<std::string> Paths(const HttpTestServer& server) {
    std::vector<std::string> paths;
    for (const HttpRequest& request : server.Requests()) {
      paths.push_back(request.target);
    }
    return paths;
  }

  std::shared_ptr<TelemetryWorker> worker_;
  std::unique_ptr<TelemetryPlugin> plugin_;
};

HttpResponse Ok() { return HttpResponse{}; }

TEST_F(TelemetryTest, StartSendsOneRecordWithTheCommonFieldsInByteOrder) {
  HttpTestServer server([](const HttpRequest&) { return Ok(); });
  MakePlugin(server);
  Emit(nfc::NewEvent(nfc::EventType::kManagerStart, {}));

  const std::vector<HttpRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/release/desktop-events/app-started");
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(
      requests[0].body,
      R"({"application":"Ostrel Desktop","manager_event":"manager_start",)"
      R"("platform":"linux","telemetry_event":"app_started",)"
      R"("version":"1.3.1"})");
}

TEST_F(TelemetryTest, TagDiscoveryReportsPluginErrorsTagAndDiscoveryErrors) {
  HttpTestServer server([](const HttpRequest&) { return Ok(); });
  MakePlugin(server);
  nfc::ErrorMsgs discovery;
  discovery.Add(DiscovererError("NDEF detection error. no CC"));
  discovery.Add(DiscovererError("Product read error"));
  Emit(nfc::NewEvent(nfc::EventType::kTagDiscovery,
                     {{nfc::kErrorsParam, discovery}}),
       {PavixError("Job run error")});

  EXPECT_THAT(Paths(server),
              ElementsAre("/release/desktop-events/plugin-error",
                          "/release/desktop-events/tag-discovered",
                          "/release/desktop-events/discovery-error"));
  const auto requests = server.Requests();
  const auto plugin_error = nlohmann::json::parse(requests[0].body);
  EXPECT_EQ(plugin_error["telemetry_event"], "plugin_error");
  EXPECT_EQ(plugin_error["manager_event"], "tag_discovery");
  EXPECT_EQ(plugin_error["plugin_errors"]["plugin"], "Pavix");
  EXPECT_EQ(plugin_error["plugin_errors"]["settings"]["port"], 3011);
  EXPECT_EQ(plugin_error["version"], "1.3.1");

  const auto tag = nlohmann::json::parse(requests[1].body);
  EXPECT_EQ(tag, nlohmann::json({{"application", "Ostrel Desktop"},
                                 {"manager_event", "tag_discovery"},
                                 {"platform", "linux"},
                                 {"telemetry_event", "tag_discovered"},
                                 {"version", "1.3.1"}}));

  const auto discovery_error = nlohmann::json::parse(requests[2].body);
  EXPECT_EQ(discovery_error["telemetry_event"], "discovery_error");
  ASSERT_TRUE(discovery_error["discovery_errors"].is_array());
  EXPECT_EQ(discovery_error["discovery_errors"].size(), 2u);
  EXPECT_EQ(discovery_error["discovery_errors"][0]["discoverer"],
            "NdefDiscoverer");
}

TEST_F(TelemetryTest, OtherEventsReportOnlyTheirChainsErrors) {
  HttpTestServer server([](const HttpRequest&) { return Ok(); });
  MakePlugin(server);
  Emit(nfc::NewEvent(nfc::EventType::kManagerStop, {}));
  Emit(nfc::NewEvent(nfc::EventType::kTargetRelease, {}));
  Emit(nfc::NewEvent(nfc::EventType::kAdapterDiscovery, {}));
  EXPECT_TRUE(server.Requests().empty());

  Emit(nfc::NewEvent(nfc::EventType::kTargetRelease, {}),
       {PavixError("Tag remove error")});
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/release/desktop-events/plugin-error");
  EXPECT_EQ(nlohmann::json::parse(requests[0].body)["manager_event"],
            "target_release");
}

TEST_F(TelemetryTest, AddressesDecideWhatIsSent) {
  HttpTestServer server([](const HttpRequest&) { return Ok(); });
  TelemetryCollection collection =
      BuildTelemetry(server.Url("/release/desktop-events"));
  collection[TelemetryEvent::kTagDiscovered] = "";
  worker_ = std::make_shared<TelemetryWorker>();
  plugin_ = std::make_unique<TelemetryPlugin>(kFields, collection, worker_);
  nfc::ErrorMsgs discovery;
  discovery.Add(DiscovererError("NDEF detection error"));
  Emit(nfc::NewEvent(nfc::EventType::kTagDiscovery,
                     {{nfc::kErrorsParam, discovery}}));
  EXPECT_THAT(Paths(server),
              ElementsAre("/release/desktop-events/discovery-error"));

  // An empty base address, as a build without a telemetry service has it,
  // sends nothing at all.
  for (const auto& [event, url] : BuildTelemetry("")) EXPECT_EQ(url, "");
  plugin_ =
      std::make_unique<TelemetryPlugin>(kFields, BuildTelemetry(""), worker_);
  Emit(nfc::NewEvent(nfc::EventType::kManagerStart, {}));
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(TelemetryTest, AFailingServiceChangesNothing) {
  HttpTestServer server([](const HttpRequest&) {
    HttpResponse response;
    response.status = 500;
    response.body = "{\"error\":true}";
    return response;
  });
  MakePlugin(server);
  bool later_ran = false;
  nfc::EventHandlers chain{{kTelemetryPlugin, nfc::EventType::kManagerStart,
                            [this](nfc::Context& c) { plugin_->Hook(c); }},
                           {"Pavix", nfc::EventType::kManagerStart,
                            [&](nfc::Context&) { later_ran = true; }}};
  nfc::Context context(nfc::NewEvent(nfc::EventType::kManagerStart, {}),
                       nullptr, chain);
  context.Next();
  worker_->Flush();
  EXPECT_TRUE(later_ran);
  EXPECT_TRUE(context.errors().empty());
  Emit(nfc::NewEvent(nfc::EventType::kManagerStart, {}));
  EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(TelemetryTest, AnUnansweredRecordDoesNotHoldUpTheChain) {
  // The service accepts the connection and never answers: the chain ends
  // while the record is still in flight, and stopping the worker cuts it
  // short instead of waiting for the time limit.
  HttpTestServer server([](const HttpRequest&) {
    HttpResponse response;
    response.hang = true;
    return response;
  });
  MakePlugin(server, {.connect_timeout = std::chrono::minutes(5),
                      .total_timeout = std::chrono::minutes(5)});
  Emit(nfc::NewEvent(nfc::EventType::kManagerStart, {}), {}, false);
  Emit(nfc::NewEvent(nfc::EventType::kTagDiscovery, {}), {}, false);
  while (server.Requests().empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(server.Requests().size(), 1u);
  plugin_.reset();
  worker_.reset();
}

TEST_F(TelemetryTest, AFullQueueDropsTheOldestRecords) {
  HttpTestServer server([](const HttpRequest& request) {
    HttpResponse response;
    response.hang = request.body == "first";
    return response;
  });
  TelemetryWorker worker({.queue_size = 3,
                          .connect_timeout = std::chrono::seconds(5),
                          .total_timeout = std::chrono::milliseconds(500)});
  worker.Send(server.Url("/r"), "first");
  while (server.Requests().empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (int i = 1; i <= 6; ++i) {
    worker.Send(server.Url("/r"), std::to_string(i));
  }
  worker.Flush();
  std::vector<std::string> bodies;
  for (const HttpRequest& request : server.Requests()) {
    bodies.push_back(request.body);
  }
  EXPECT_THAT(bodies, ElementsAre("first", "4", "5", "6"));
}

}  // namespace
}  // namespace ostrel::desktop
