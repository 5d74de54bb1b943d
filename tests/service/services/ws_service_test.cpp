/*
 * Publishes events through a WsService to fake connections and checks the JSON that reaches them.
 * The fixture asks for a new service for each test, while the two message catalogues are loaded
 * once for the suite. Read keeps running until its connection ends, so tests that need it give it
 * a thread of its own and join that thread after the connection has been replaced or closed. Debug
 * mode and the debug print function are shared by the whole process, so tests that capture the log
 * reset both before they check it.
 */
#include "service/services/ws_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/catalogue.h"
#include "service/models/debug.h"
#include "service/services/event_recorder.h"
#include "service/services/event_service.h"
#include "tests/service/services/fakes.h"

namespace ostrel::service {
namespace {

using ::testing::ElementsAre;
using testing::FakeConn;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr auto kWait = std::chrono::seconds(5);

// A finished run whose one step carries a message key.
JobRunResource RunWithKey(const std::string& key) {
  // The key ends up in results[0].message of the resource, which is where LastMessage looks for
  // it.
  JobRun run;
  run.run_id = "r";
  run.status = JobRunStatus::kSuccess;
  StepResult result;
  result.command = Command::kGetTags;
  result.status = CommandStatus::kSuccess;
  result.message = key;
  run.results.push_back(result);
  return run.ToResource();
}

// The event goes through no repository, so the fixed ids may repeat from call to call. The name is
// a parameter because translation depends on it: kRunSuccess and kRunError are translated,
// kRunStarted is not.
EventResource RunEvent(EventName name, const std::string& key) {
  Event event;
  event.event_id = "e";
  event.name = name;
  event.data = EventData(RunWithKey(key));
  event.created_at = Now();
  return event.ToResource();
}

class WsServiceTest : public ::testing::Test {
 protected:
  // Both catalogues hold the same single key with different texts, so the text that arrives shows
  // which language was used.
  static void SetUpTestSuite() {
    ASSERT_TRUE(lib::LoadCatalogue(
        "en.json",
        R"([{"id":"S_COMMAND_GET_TAGS_SUCCESS","translation":"Tag found"}])"));
    ASSERT_TRUE(lib::LoadCatalogue(
        "ru.json",
        R"([{"id":"S_COMMAND_GET_TAGS_SUCCESS","translation":"Метка найдена"}])"));
  }

  // The step message of the run event last written to `conn`.
  static std::string LastMessage(const FakeConn& conn) {
    // Calling back() on an empty container is undefined, so an empty connection yields a marker
    // text that makes the comparison fail readably.
    const auto events = conn.Events();
    if (events.empty()) return "<nothing written>";
    return events.back()["data"]["results"][0]["message"];
  }

  std::shared_ptr<WsService> ws_ = NewWsService();
};

TEST_F(WsServiceTest, WithoutAConsoleEventsAreOnlyStored) {
  auto events = NewEventRepository();
  auto adapters = NewAdapterRepository();
  auto service = NewEventService(events, adapters, ws_);
  std::vector<std::string> log;
  SetDebugMode(true);
  SetDebugPrintFunc([&](std::string_view text) { log.emplace_back(text); });

  auto created = service->CreateEvent(
      NewEvent{.name = "server_started", .adapter_id = "", .data = {}});

  // Both are reset before the first ASSERT, which leaves the test on failure: the lambda refers to
  // the local `log` and must not stay installed once that is gone.
  SetDebugMode(false);
  SetDebugPrintFunc(nullptr);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->adapter_id, "");
  EXPECT_EQ(created->adapter_name, "");
  EXPECT_THAT(log, ::testing::Contains(
                       "[Pavix-debug] No connection - skip publishing"));
  // Nothing was published, yet the event must be listed: storing does not depend on a connection.
  auto listed = service->GetEventList("", "", 0, 0, "", "");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->total, 1);
}

TEST_F(WsServiceTest, ALaterConsoleTakesOverTheStream) {
  auto first = std::make_shared<FakeConn>();
  auto second = std::make_shared<FakeConn>();
  ws_->NewConn(first);
  // The lambda refers to locals, so the thread has to be joined before the test returns.
  std::thread reader([&] { ws_->Read(first); });
  ws_->Publish(RunEvent(EventName::kRunSuccess, "K"), false);

  ws_->NewConn(second);
  reader.join();  // the first console's reader ends with its connection
  EXPECT_TRUE(first->closed());
  EXPECT_FALSE(second->closed());
  ws_->Publish(RunEvent(EventName::kRunSuccess, "K"), false);
  // One event each: the first console got only what came before the switch, and the second is not
  // sent the earlier event again.
  EXPECT_EQ(first->Written().size(), 1u);
  EXPECT_EQ(second->Written().size(), 1u);
}

TEST_F(WsServiceTest, SetLocaleChangesTheLanguageOfStepMessages) {
  auto conn = std::make_shared<FakeConn>();
  ws_->NewConn(conn);
  std::thread reader([&] { ws_->Read(conn); });

  ws_->Publish(RunEvent(EventName::kRunSuccess, "S_COMMAND_GET_TAGS_SUCCESS"),
               true);
  // Read without waiting: the test counts on Publish having written the event by the time it
  // returns.
  EXPECT_EQ(LastMessage(*conn), "Tag found");

  // Messages that change nothing.
  for (const char* message :
       {"not json", R"({"command":"read_ndef","params":{}})",
        R"({"command":"set_locale","params":{"locale":"de"}})",
        R"({"command":"set_locale","params":{"locale":"RU"}})",
        R"({"command":"set_locale"})", R"([1,2])"}) {
    conn->Send(message);
  }
  // Publishing before the reader has taken all six messages would prove nothing about them.
  ASSERT_TRUE(conn->WaitDrained(kWait));
  ws_->Publish(RunEvent(EventName::kRunError, "S_COMMAND_GET_TAGS_SUCCESS"),
               true);
  EXPECT_EQ(LastMessage(*conn), "Tag found");

  conn->Send(R"({"command":"set_locale","params":{"locale":"ru"}})");
  ASSERT_TRUE(conn->WaitDrained(kWait));
  // The message is handled right after it is taken from the queue.
  for (int i = 0; i < 1000 && ws_->GetLocale() != Locale::kRu; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The loop ends on success and also after 1000 tries, so the locale is checked once more here.
  EXPECT_EQ(ws_->GetLocale(), Locale::kRu);
  ws_->Publish(RunEvent(EventName::kRunError, "S_COMMAND_GET_TAGS_SUCCESS"),
               true);
  EXPECT_EQ(LastMessage(*conn), "Метка найдена");
  // Without translation, or on another event, keys stay.
  ws_->Publish(RunEvent(EventName::kRunSuccess, "S_COMMAND_GET_TAGS_SUCCESS"),
               false);
  EXPECT_EQ(LastMessage(*conn), "S_COMMAND_GET_TAGS_SUCCESS");
  ws_->Publish(RunEvent(EventName::kRunStarted, "S_COMMAND_GET_TAGS_SUCCESS"),
               true);
  EXPECT_EQ(LastMessage(*conn), "S_COMMAND_GET_TAGS_SUCCESS");

  // The peer goes: the reader closes the connection and ends.
  conn->Close();
  reader.join();
  // The test's own Close counts as one, so a second is needed to show that the reader closed the
  // connection too.
  EXPECT_GE(conn->closes(), 2);

  // The language outlives the connection.
  auto next = std::make_shared<FakeConn>();
  // No reader is started here: publishing needs only NewConn, and the locale is kept by the
  // service.
  ws_->NewConn(next);
  ws_->Publish(RunEvent(EventName::kRunSuccess, "S_COMMAND_GET_TAGS_SUCCESS"),
               true);
  EXPECT_EQ(LastMessage(*next), "Метка найдена");
}

TEST_F(WsServiceTest, EventsAreWrittenAsTheirResource) {
  auto conn = std::make_shared<FakeConn>();
  ws_->NewConn(conn);
  auto events = NewEventRepository();
  const EventResource recorded = RecordEvent(
      *events, *ws_, EventName::kAdapterDiscovery, "a1", "Reader <1> & co",
      EventData(Adapter{.adapter_id = "a1",
                        .name = "Reader <1> & co",
                        .type = AdapterType::kNfc,
                        .driver = "d"}
                    .ToResource()),
      false);
  ASSERT_THAT(conn->Written(), ::testing::SizeIs(1));
  const std::string text = conn->Written()[0];
  EXPECT_THAT(text, HasSubstr(R"("adapter_name":"Reader <1> & co")"));
  // Finding the text at position 0 also fixes the order of the first three fields.
  EXPECT_EQ(
      text.find("{\"event_id\":\"" + recorded.event_id +
                "\",\"name\":\"adapter_discovery\",\"adapter_id\":\"a1\""),
      0u);
  EXPECT_TRUE(events->GetByID(recorded.event_id));
}

TEST_F(WsServiceTest, AFailedWriteIsOnlyLogged) {
  auto conn = std::make_shared<FakeConn>();
  ws_->NewConn(conn);
  // Closed by the test and not replaced, so the service still holds this connection when it
  // publishes.
  conn->Close();
  std::vector<std::string> log;
  SetDebugMode(true);
  SetDebugPrintFunc([&](std::string_view text) { log.emplace_back(text); });
  ws_->Publish(RunEvent(EventName::kRunSuccess, "K"), true);
  SetDebugMode(false);
  SetDebugPrintFunc(nullptr);
  // ElementsAre asks for exactly this one line, so the failure must be logged once and nothing
  // else with it.
  EXPECT_THAT(log, ElementsAre("[Pavix-debug] [ERROR] Could not publish "
                               "event. Error: write on a closed connection\n"));
  EXPECT_THAT(conn->Written(), IsEmpty());
}

}  // namespace
}  // namespace ostrel::service
