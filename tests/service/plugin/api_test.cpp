// The HTTP API end to end: the router, middlewares, controllers and services
// over in-memory stores, through real sockets.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "http/server.h"
#include "lib/catalogue.h"
#include "service/models/app_info.h"
#include "service/models/commands.h"
#include "service/plugin/api_router.h"
#include "service/plugin/plugin.h"
#include "tests/service/plugin/fixed_updater.h"
#include "tests/support/http/client.h"

namespace ostrel::service {
namespace {

using http::testing::Headers;
using http::testing::HttpAnswer;
using http::testing::WebSocketClient;
using nlohmann::json;

// Compared as a whole, so a change of the charset part fails the tests too.
constexpr char kJsonType[] = "application/json; charset=utf-8";
// Passed as the last argument of Call to get Russian answers; the tests expect English when it is
// absent.
const Headers kRussian = {{"Accept-Language", "ru-RU,ru;q=0.9"}};

class ApiTest : public ::testing::Test {
 protected:
  // Done once for the suite, before any test runs. Without the catalogues the answers would show
  // message keys in place of texts.
  static void SetUpTestSuite() {
    // The shell loads the plugin's catalogues at start-up.
    testing::FixedUpdater updater;
    NfcServer plugin({}, updater, nullptr);
    for (const auto& [name, bytes] : plugin.TResource()) {
      ASSERT_TRUE(lib::LoadCatalogue(
          name, std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                 bytes.size())));
    }
  }

  void SetUp() override {
    // The name holds characters that HTML treats specially, so the tests can tell which answers
    // escape them and which do not.
    updater_.version.name = "Ostrel <Desktop> & co";
    updater_.version.version = "1.2.3";
    updater_.version.commit = "abc";
    updater_.version.platform = "linux";
    services_ = NewApiServices();
    // The router works on the fixture's own stores and updater, so a test can change either
    // directly and see the effect in the next answer.
    server_ =
        std::make_unique<http::Server>(NewApiRouter(services_, updater_, ""));
    // Port 0 lets the system pick a free port, so the real number can be asked for only after the
    // start.
    ASSERT_TRUE(server_->Start("127.0.0.1", 0));
    port_ = server_->Port();

    // Events and jobs that name a1 need this adapter in the store; an unknown ID is answered with
    // 404.
    adapter_ = Adapter{.adapter_id = "a1",
                       .name = "ACS <Reader> & 1",
                       .type = AdapterType::kNfc,
                       .driver = "AcsPcscDriver"};
    ASSERT_TRUE(services_.adapter_repo->Add(adapter_));
    tag_.tag_id = "t1";
    tag_.type = TagType::kNfc;
    tag_.adapter_id = "a1";
    tag_.adapter_name = adapter_.name;
    // The same four bytes show up as BKGyww== in JSON answers and as 04 A1 B2 C3 in the CSV
    // export.
    tag_.uid = {0x04, 0xA1, 0xB2, 0xC3};
    tag_.product = "NTAG213";
    tag_.vendor = "NXP";
    ASSERT_TRUE(services_.tag_repo->Add(tag_));
  }

  // Calls go to port_, so a test that replaces server_ must also update port_ before it calls
  // again.
  HttpAnswer Call(std::string_view method, std::string_view target,
                  std::string body = {}, const Headers& headers = {}) {
    return http::testing::Request(port_, method, target, headers,
                                  std::move(body));
  }

  // The body of a JSON answer with the expected status.
  json Json(const HttpAnswer& answer, int status = 200) {
    // These are EXPECT checks because a gtest ASSERT cannot be used in a function that returns a
    // value. A mismatch is recorded and the test goes on.
    EXPECT_EQ(answer.status, status) << answer.body;
    EXPECT_EQ(answer.Header("Content-Type"), kJsonType);
    // Checked first because parse throws on malformed text, which would hide the body from the
    // failure message.
    if (!json::accept(answer.body)) {
      ADD_FAILURE() << "not JSON: " << answer.body;
      return {};
    }
    return json::parse(answer.body);
  }

  // A stored run of a job on the adapter, one read step that succeeded.
  JobRun AddRun(const std::string& run_id) {
    // The run goes straight into the repository, so no job j-run has to exist and no job has to be
    // executed.
    StepResult read;
    read.command = Command::kReadNdef;
    read.status = CommandStatus::kSuccess;
    // The stored message is a key. It becomes text when a run is read, in the language of that
    // request.
    read.message = "S_COMMAND_READ_NDEF_SUCCESS";
    JobRun run;
    run.run_id = run_id;
    run.job_id = "j-run";
    run.job_name = "reader";
    run.status = JobRunStatus::kSuccess;
    run.adapter_id = "a1";
    run.adapter_name = adapter_.name;
    run.tag = tag_;
    run.results = {read};
    run.created_at = Now();
    EXPECT_TRUE(services_.job_run_repo->Add(run));
    // The copy lets a test derive further runs by changing a few fields.
    return run;
  }

  // Members are destroyed in reverse order, so the server goes before the services and the updater
  // that its router was built over.
  testing::FixedUpdater updater_;
  ApiServices services_;
  std::unique_ptr<http::Server> server_;
  uint16_t port_ = 0;
  Adapter adapter_;
  Tag tag_;
};

// Waits until `check` holds, at most two seconds.
template <typename Check>
bool Eventually(Check check) {
  // The bound counts the sleeps: 200 times 10 ms. A check that itself blocks, such as one that
  // waits 100 ms for a message, makes the whole wait longer.
  for (int i = 0; i < 200; ++i) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One more look, since the condition may have come true during the last sleep.
  return check();
}

TEST_F(ApiTest, AdaptersAndTags) {
  // Keys in their order; "<" and "&" arrive as they are.
  const HttpAnswer list = Call("GET", "/adapters");
  // Json checks the status and type, while the raw body is compared below because parsing would
  // lose the order of the keys.
  EXPECT_EQ(Json(list).size(), 1u);
  EXPECT_EQ(
      list.body,
      R"([{"adapter_id":"a1","kind":"AdapterShort","href":"/adapters/a1",)"
      R"("name":"ACS <Reader> & 1","type":"nfc"}])");
  EXPECT_EQ(Json(Call("GET", "/adapters?type=nfc")).size(), 1u);
  // A valid type that matches no adapter gives JSON null, not an empty array.
  EXPECT_TRUE(Json(Call("GET", "/adapters?type=barcode")).is_null());
  EXPECT_EQ(Json(Call("GET", "/adapters/a1"))["driver"], "AcsPcscDriver");

  const json tags = Json(Call("GET", "/adapters/a1/tags"));
  ASSERT_EQ(tags.size(), 1u);
  // Base64 of the four UID bytes: 32 bits fill six digits, and two equals signs pad the group.
  EXPECT_EQ(tags[0]["uid"], "BKGyww==");
  EXPECT_EQ(Json(Call("GET", "/adapters/a1/tags/t1"))["product"], "NTAG213");
}

TEST_F(ApiTest, ServiceErrorsBecomeTranslatedErrorBodies) {
  // A null info means that the row leaves error_info unchecked.
  struct Case {
    const char* target;
    int status;
    const char* english;
    const char* info;
  };
  // An unknown ID in the path is 404, an unknown filter value 400. For the tag type the key itself
  // is expected even in English. In the last row %22 and %5C decode to a quote and a backslash,
  // which must come back escaped.
  const Case cases[] = {
      {"/adapters/none", 404, "Could not find adapter", nullptr},
      {"/adapters?type=zzz", 400, "Not valid adapter type",
       "Type 'zzz' not exist"},
      {"/events/none", 404, "Could not find event", nullptr},
      {"/events?name=nope", 400, "Not valid event name", nullptr},
      {"/adapters/a1/jobs/none", 404, "Could not find job", nullptr},
      {"/adapters/a1/jobs?status=done", 400, "Not valid job status", nullptr},
      {"/adapters/a1/runs?status=zzz", 400, "Not valid job run status",
       "Job run status 'zzz' not exist"},
      {"/adapters/a1/runs/none", 404, "Could not find job run", nullptr},
      {"/adapters/a1/tags/none", 404, "Could not find tag", nullptr},
      {"/adapters/a1/tags?type=zzz", 400, "E_NOT_VALID_TAG_TYPE", nullptr},
      {"/snippets?category=zzz", 400, "Not valid snippet category", nullptr},
      // A quote in the detail stays valid JSON.
      {"/adapters?type=a%22b%5Cc", 400, "Not valid adapter type",
       "Type 'a\"b\\c' not exist"},
  };
  for (const Case& test : cases) {
    const HttpAnswer answer = Call("GET", test.target);
    const json body = Json(answer, test.status);
    EXPECT_EQ(body["error_message"], test.english) << test.target;
    if (test.info != nullptr) {
      EXPECT_EQ(body["error_info"], test.info) << test.target;
    }
    // The raw text is checked here because parsing would hide the space after the colon and the
    // order of the two keys.
    EXPECT_TRUE(answer.body.starts_with("{\"error_message\": \""));
    EXPECT_NE(answer.body.find("\", \"error_info\": \""), std::string::npos);
  }

  // The language is chosen per request: the same path gave the English text above.
  const json russian = Json(Call("GET", "/adapters/none", {}, kRussian), 404);
  EXPECT_EQ(russian["error_message"], "Считыватель не найден");
  // The Russian catalogue has no text for this key: the key itself shows.
  const json untranslated =
      Json(Call("GET", "/adapters/a1/runs?status=zzz", {}, kRussian), 400);
  EXPECT_EQ(untranslated["error_message"], "E_NOT_VALID_JOB_RUN_STATUS");
}

TEST_F(ApiTest, CreatingEvents) {
  // The unknown key "extra" must not make the request fail.
  const json created =
      Json(Call("POST", "/events",
                R"({"name":"tag_discovery","adapter_id":"a1","extra":1,)"
                R"("data":{"z":1,"a":[true,"<&>"]}})"));
  EXPECT_EQ(created["name"], "tag_discovery");
  // The request gave just the adapter's ID; the name was filled in from the stored adapter.
  EXPECT_EQ(created["adapter_name"], "ACS <Reader> & 1");
  EXPECT_EQ(created["data"].dump(), R"({"a":[true,"<&>"],"z":1})")
      << "client data comes back with sorted keys";
  const std::string id = created["event_id"];
  // Reading the event back shows that it was stored and not merely echoed.
  EXPECT_EQ(Json(Call("GET", "/events/" + id))["event_id"], id);

  struct Case {
    const char* body;
    int status;
    const char* message;
  };
  // A missing, empty or non-string name fails as a wrong format. A well-formed but unknown name
  // has its own message, and the adapter is looked up for a valid name, with 404 when it is
  // absent.
  const Case refused[] = {
      {"", 400, "Wrong data format"},
      {"{", 400, "Wrong data format"},
      {"{}", 400, "Wrong data format"},
      {R"({"name":""})", 400, "Wrong data format"},
      {R"({"name":5})", 400, "Wrong data format"},
      {R"({"name":"nope"})", 400, "Not valid event name"},
      {R"({"name":"tag_release","adapter_id":"none"})", 404,
       "Could not find adapter"},
  };
  for (const Case& test : refused) {
    const json body = Json(Call("POST", "/events", test.body), test.status);
    EXPECT_EQ(body["error_message"], test.message) << test.body;
    EXPECT_FALSE(body["error_info"].get<std::string>().empty()) << test.body;
  }
  // Data nested deeper than the cap is refused as a binding failure.
  const std::string deep = R"({"name":"tag_release","data":)" +
                           std::string(100, '[') + std::string(100, ']') + "}";
  EXPECT_EQ(Json(Call("POST", "/events", deep), 400)["error_message"],
            "Wrong data format");
}

TEST_F(ApiTest, ClientEventDataIsBounded) {
  // A JSON string of n characters takes n + 2 bytes.
  auto event_of = [](size_t characters) {
    return R"({"name":"server_started","data":")" +
           std::string(characters, 'x') + R"("})";
  };
  // 65534 characters and two quotes make 65536 bytes, exactly the limit, which is still accepted.
  // One more character makes 65537 and is refused below.
  EXPECT_EQ(Call("POST", "/events", event_of(64 * 1024 - 2)).status, 200);
  // The message follows the language of the request, while the detail stays in English for both.
  for (const Headers& language : {Headers{}, kRussian}) {
    const HttpAnswer answer =
        Call("POST", "/events", event_of(64 * 1024 - 1), language);
    ASSERT_EQ(answer.status, 413) << answer.body.substr(0, 100);
    json refused = Json(answer, 413);
    EXPECT_EQ(refused["error_message"], language.empty()
                                            ? "Event data is too large"
                                            : "Данные события слишком велики");
    EXPECT_EQ(refused["error_info"],
              "Event data takes 65537 bytes as JSON, more than the 65536 "
              "bytes allowed");
  }
  // The one accepted event is there; the two refused ones left nothing behind.
  EXPECT_EQ(Json(Call("GET", "/events"))["Total"], 1);
}

TEST_F(ApiTest, EventPagesAndTranslation) {
  for (int i = 0; i < 3; ++i) {
    // The result is dropped, but Json still checks that the event was accepted.
    Json(Call("POST", "/events", R"({"name":"tag_discovery"})"));
  }
  struct Case {
    const char* query;
    int64_t limit;
    int64_t offset;
    size_t length;
  };
  // A limit of 0 or 51 falls back to 20 and is not clamped to a bound. An offset that is not a
  // number becomes 0. Offsets of -5 and 9 are echoed as given, yet the three events still come
  // back.
  const Case pages[] = {
      {"", 20, 0, 3},
      {"?limit=0", 20, 0, 3},
      {"?limit=2", 2, 0, 2},
      {"?limit=51&offset=abc", 20, 0, 3},
      {"?offset=-5", 20, -5, 3},
      {"?offset=2", 20, 2, 1},
      // An offset past the end drops nothing.
      {"?offset=9", 20, 9, 3},
  };
  for (const Case& test : pages) {
    const json page = Json(Call("GET", std::string("/events") + test.query));
    // Total counts the matching events, not those on the page: it stays 3 when a limit of 2
    // shortens the list.
    EXPECT_EQ(page["Total"], 3) << test.query;
    EXPECT_EQ(page["Limit"], test.limit) << test.query;
    EXPECT_EQ(page["Offset"], test.offset) << test.query;
    EXPECT_EQ(page["Length"], test.length) << test.query;
    EXPECT_TRUE(page["Items"].is_array()) << test.query;
  }

  // A run event's step messages are translated into the request's language.
  JobRun run = AddRun("r-event");
  // The event is put into the store directly with the run's untranslated keys as its data. Reading
  // it first in English and then in Russian shows that translation works on the answer and leaves
  // the stored event as it was.
  Event event{.event_id = "e-run",
              .name = EventName::kRunSuccess,
              .adapter_id = "a1",
              .adapter_name = adapter_.name,
              .data = EventData(run.ToResource()),
              .created_at = Now()};
  ASSERT_TRUE(services_.event_repo->Add(event));
  EXPECT_EQ(Json(Call("GET", "/events/e-run"))["data"]["results"][0]["message"],
            "NDEF read success");
  // The list translates its items just as the single read does.
  const json russian =
      Json(Call("GET", "/events?name=run_success", {}, kRussian));
  EXPECT_EQ(russian["Items"][0]["data"]["results"][0]["message"],
            "Чтение NDEF: успешно");
}

TEST_F(ApiTest, JobLifecycle) {
  // Required keys.
  for (
      const char* body :
      {R"({"job_name":"j","expire_after":0,"steps":[]})",
       R"({"job_name":"","expire_after":5,"steps":[]})",
       R"({"job_name":"j","expire_after":5})",
       R"({"job_name":"j","expire_after":5,"steps":null})",
       R"({"job_name":"j","expire_after":5,"steps":[{"command":"nope","params":{}}]})"}) {
    // Each body breaks one rule: a zero expire_after, an empty name, steps missing, steps null, an
    // unknown command. An empty steps array is accepted, as the later jobs show.
    EXPECT_EQ(
        Json(Call("POST", "/adapters/a1/jobs", body), 400)["error_message"],
        "Wrong data format")
        << body;
  }
  // The command is known here, so the body binds. The bad tx_bytes is found in a later step, which
  // has a different message.
  EXPECT_EQ(
      Json(Call("POST", "/adapters/a1/jobs",
                R"({"job_name":"j","expire_after":5,"steps":[)"
                R"({"command":"transmit_tag","params":{"tx_bytes":"!"}}]})"),
           400)["error_message"],
      "Job resource have wrong format");
  EXPECT_EQ(Json(Call("POST", "/adapters/none/jobs",
                      R"({"job_name":"j","expire_after":5,"steps":[]})"),
                 404)["error_message"],
            "Could not find adapter");

  const json first = Json(Call("POST", "/adapters/a1/jobs",
                               R"({"job_name":"first <&>","repeat":2,)"
                               R"("expire_after":60,"steps":[]})"));
  // The answer to the creation says pending, although the job is active when it is read below.
  EXPECT_EQ(first["status"], "pending");
  EXPECT_EQ(first["job_name"], "first <&>");
  const json second = Json(Call(
      "POST", "/adapters/a1/jobs",
      R"({"job_name":"second","expire_after":60,"steps":[{"command":"read_ndef","params":{}}]})"));
  const std::string first_id = first["job_id"];
  const std::string second_id = second["job_id"];

  const json list = Json(Call("GET", "/adapters/a1/jobs"));
  EXPECT_EQ(list["Total"], 2);
  // The first job became active without a call to activate and the second waits behind it, so one
  // of the two matches.
  EXPECT_EQ(Json(Call("GET", "/adapters/a1/jobs?status=active"))["Total"], 1);
  EXPECT_EQ(Json(Call("GET", "/adapters/a1/jobs/" + first_id))["status"],
            "active");

  // Activate, delete one, delete all: 200 with an empty body, JSON type.
  for (const auto& [method, target] :
       {std::pair{"POST", "/adapters/a1/jobs/" + second_id + "/activate"},
        std::pair{"DELETE", "/adapters/a1/jobs/" + first_id},
        std::pair{"DELETE", std::string("/adapters/a1/jobs")}}) {
    // The order of the three calls matters: the second job must still be stored to be activated,
    // and it is what remains for the last call to delete.
    const HttpAnswer answer = Call(method, target);
    EXPECT_EQ(answer.status, 200) << target << " " << answer.body;
    // An empty body is not JSON, so the Json helper cannot be used and the type is checked by
    // hand.
    EXPECT_EQ(answer.body, "") << target;
    EXPECT_EQ(answer.Header("Content-Type"), kJsonType) << target;
  }
  EXPECT_EQ(Json(Call("GET", "/adapters/a1/jobs"))["Total"], 0);
  // Activating a deleted job must report it as missing and not bring it back.
  EXPECT_EQ(Json(Call("POST", "/adapters/a1/jobs/" + first_id + "/activate"),
                 404)["error_message"],
            "Could not find job");
}

// The contract of max_errors: kept on the job, shown with the failed runs in
// a row; a negative count is a wrong format, a count of another type a
// binding failure.
TEST_F(ApiTest, JobsCarryTheirErrorLimit) {
  const HttpAnswer created =
      Call("POST", "/adapters/a1/jobs",
           R"({"job_name":"j","expire_after":5,"max_errors":3,"steps":[]})");
  json job = Json(created);
  // The raw body shows the order of the keys and that an empty steps array is written as null.
  EXPECT_NE(created.body.find(R"("expire_after":5,"max_errors":3,)"
                              R"("errors_in_row":0,"steps":null,)"),
            std::string::npos)
      << created.body;
  const std::string id = job["job_id"];
  json read = Json(Call("GET", "/adapters/a1/jobs/" + id));
  EXPECT_EQ(read["max_errors"], 3);
  EXPECT_EQ(read["errors_in_row"], 0);
  // A job created without max_errors gets 0.
  EXPECT_EQ(
      Json(Call(
          "POST", "/adapters/a1/jobs",
          R"({"job_name":"j","expire_after":5,"steps":[]})"))["max_errors"],
      0);

  EXPECT_EQ(Json(Call("POST", "/adapters/a1/jobs",
                      R"({"job_name":"j","expire_after":5,"max_errors":-1,)"
                      R"("steps":[]})"),
                 400)["error_message"],
            "Job resource have wrong format");
  EXPECT_EQ(Json(Call("POST", "/adapters/a1/jobs",
                      R"({"job_name":"j","expire_after":5,"max_errors":"3",)"
                      R"("steps":[]})"),
                 400)["error_message"],
            "Wrong data format");
  // "job_error" is an event name like the others.
  EXPECT_EQ(Json(Call("GET", "/events?name=job_error"))["Total"], 0);
  EXPECT_EQ(Json(Call("POST", "/events", R"({"name":"job_error"})"))["name"],
            "job_error");
}

// While a client moves the active job back and forth, no job list and no
// sequence of events on the stream shows two active jobs.
TEST_F(ApiTest, JobSwitchesAreSeenWhole) {
  // The IDs keep the order of creation. The first job is the active one at the start, which the
  // replay of the events relies on.
  std::vector<std::string> ids;
  for (const char* name : {"one", "two", "three"}) {
    ids.push_back(
        Json(Call("POST", "/adapters/a1/jobs",
                  std::string(R"({"job_name":")") + name +
                      R"(","expire_after":5,"steps":[]})"))["job_id"]);
  }
  // Connected after the jobs were made, so that the stream mainly carries the switches.
  WebSocketClient console(port_);
  // The stream is the console's once an event reaches it.
  ASSERT_TRUE(Eventually([&] {
    // An event sent before the server has taken the connection over is missed, so each attempt
    // sends a new one.
    Json(Call("POST", "/events", R"({"name":"server_started"})"));
    return console.Read(std::chrono::milliseconds(100)).has_value();
  }));
  // Drains what is left of the probing events until 100 ms pass in silence. Their data has no
  // job_id, so they would upset the replay below.
  while (console.Read(std::chrono::milliseconds(100))) {
  }

  // Shared between the two threads, hence atomic. While the reader runs, it alone writes
  // most_listed, so its compare and store need no lock.
  std::atomic<bool> done{false};
  std::atomic<int64_t> most_listed{0};
  std::thread reader([&] {
    while (!done) {
      const HttpAnswer answer = Call("GET", "/adapters/a1/jobs?status=active");
      // An error body has no Total. Reading it would throw, and an exception that leaves the
      // thread ends the process.
      if (answer.status != 200) continue;
      const int64_t total = json::parse(answer.body)["Total"];
      if (total > most_listed) most_listed = total;
    }
  });
  constexpr int kSwitches = 60;
  for (int i = 0; i < kSwitches; ++i) {
    // Goes round the three jobs from the first. That one is already active, yet its activation
    // must publish an event too, or the count of 60 would not be reached.
    const std::string& id = ids[static_cast<size_t>(i) % ids.size()];
    EXPECT_EQ(Call("POST", "/adapters/a1/jobs/" + id + "/activate").status,
              200);
  }
  done = true;
  // Joined before the maximum is read, so the last poll is counted, and before the variables that
  // the thread refers to go away.
  reader.join();
  EXPECT_LE(most_listed.load(), 1);

  // The state before the first switch, on which the events are replayed one by one.
  std::map<std::string, std::string> status = {
      {ids[0], "active"}, {ids[1], "pending"}, {ids[2], "pending"}};
  int switches = 0;
  // Ends after 500 ms without a message, so a lost event fails the count below and does not hang
  // the test.
  while (auto message = console.Read(std::chrono::milliseconds(500))) {
    json event = json::parse(*message);
    // Each event carries the state of one job, and the check follows every event. The old job's
    // change to pending must therefore arrive before the new job's change to active.
    status[event["data"]["job_id"]] = event["data"]["status"];
    int active = 0;
    for (const auto& [id, job_status] : status)
      active += job_status == "active";
    EXPECT_LE(active, 1) << *message;
    switches += event["name"] == "job_activated";
    if (switches == kSwitches) break;
  }
  EXPECT_EQ(switches, kSwitches);
  // The last index is 59, and 59 % 3 is 2, so the third job ends up active.
  EXPECT_EQ(status[ids[(kSwitches - 1) % ids.size()]], "active");
}

TEST_F(ApiTest, JobRunsAreTranslated) {
  AddRun("r1");
  // AddRun stored the key; the text is produced as the run is read, here for one run and below for
  // a list in Russian.
  EXPECT_EQ(Json(Call("GET", "/adapters/a1/runs/r1"))["results"][0]["message"],
            "NDEF read success");
  const json page =
      Json(Call("GET", "/adapters/a1/runs?job_id=j-run", {}, kRussian));
  EXPECT_EQ(page["Total"], 1);
  EXPECT_EQ(page["Items"][0]["results"][0]["message"], "Чтение NDEF: успешно");
  // The tag inside a run uses the same Base64 form as the tag's own route.
  EXPECT_EQ(page["Items"][0]["tag"]["uid"], "BKGyww==");
}

TEST_F(ApiTest, SnippetsInTheRequestLanguage) {
  const json english = Json(Call("GET", "/snippets?category=tag"));
  const json russian =
      Json(Call("GET", "/snippets?category=tag", {}, kRussian));
  ASSERT_TRUE(english.is_array());
  ASSERT_EQ(english.size(), russian.size());
  // Compares the same position in both lists, so this relies on the order not depending on the
  // language. The category is an identifier and stays untranslated.
  EXPECT_NE(english[0]["description"], russian[0]["description"]);
  EXPECT_EQ(english[0]["category"], "tag");
}

TEST_F(ApiTest, AboutReportsTheUpdaterWithHtmlEscaping) {
  const HttpAnswer answer = Call("GET", "/about");
  // After parsing, the name is the plain one again: the escapes change the bytes sent, not the
  // value.
  EXPECT_EQ(Json(answer)["name"], "Ostrel <Desktop> & co");
  EXPECT_EQ(
      answer.body,
      R"({"name":"Ostrel \u003cDesktop\u003e \u0026 co","version":"1.2.3",)"
      R"("commit":"abc","sdk_info":"","platform":"linux",)"
      R"("build_time":"","check_success":false,"suported":false,)"
      R"("have_update":false,"update_version":"","update_download":"",)"
      R"("started_at":")" +
          ServiceStartedAt() + R"("})");
  // Changed after the router was built: the answer must reflect the updater's state at the time of
  // the request.
  updater_.checked = true;
  updater_.update.supported = true;
  updater_.update.have_update = true;
  updater_.update.version = "2.0.0";
  updater_.update.download = "https://x/d";
  const json checked = Json(Call("GET", "/about"));
  EXPECT_EQ(checked["check_success"], true);
  EXPECT_EQ(checked["suported"], true);
  EXPECT_EQ(checked["update_version"], "2.0.0");
  EXPECT_EQ(checked["update_download"], "https://x/d");
}

TEST_F(ApiTest, UnknownPathsAndRedirects) {
  const HttpAnswer unknown = Call("GET", "/nothing");
  EXPECT_EQ(unknown.status, 404);
  // The body is plain text, so it is compared directly and not passed through Json.
  EXPECT_EQ(unknown.body, "404 page not found");
  // A known path with a method it lacks is answered like an unknown path, with 404 and not 405.
  EXPECT_EQ(Call("PUT", "/adapters").status, 404);
  const HttpAnswer slash = Call("GET", "/adapters/");
  EXPECT_EQ(slash.status, 301);
  EXPECT_EQ(slash.Header("Location"), "/adapters");
  // A 307 makes the client repeat the method and body at the new address, whereas a 301 may turn a
  // POST into a GET.
  EXPECT_EQ(Call("POST", "/events/", R"({"name":"tag_release"})").status, 307);
}

TEST_F(ApiTest, WebSocketStreamTakeoverAndLocale) {
  // The server takes a connection over just after the upgrade's answer, so
  // an event may still miss a console that has only just connected.
  WebSocketClient first(port_);
  std::optional<std::string> message;
  ASSERT_TRUE(Eventually([&] {
    // The probes are identical, so it does not matter which of them is the first to arrive.
    Json(Call("POST", "/events", R"({"name":"tag_discovery","data":"<&>"})"));
    message = first.Read(std::chrono::milliseconds(100));
    return message.has_value();
  }));
  const json event = json::parse(*message);
  EXPECT_EQ(event["name"], "tag_discovery");
  // Looks at the raw message, since after parsing an escaped and an unescaped text would be equal.
  EXPECT_NE(message->find("\"<&>\""), std::string::npos) << *message;

  // The newest console takes the stream over; the older one is closed.
  WebSocketClient second(port_);
  // Once the second console receives an event, the takeover has happened and the first can be
  // expected to close.
  ASSERT_TRUE(Eventually([&] {
    Json(Call("POST", "/events", R"({"name":"tag_release"})"));
    return second.Read(std::chrono::milliseconds(100)).has_value();
  }));
  EXPECT_TRUE(first.ClosedByServer(std::chrono::seconds(5)));

  // set_locale changes the language of published step messages; anything
  // else is ignored.
  EXPECT_EQ(services_.ws->GetLocale(), Locale::kEn);
  // The two messages to be ignored go first. If either ended the connection, the valid one after
  // them would have no effect and the wait would fail.
  second.WriteText("not json");
  second.WriteText(R"({"command":"set_locale","params":{"locale":"de"}})");
  second.WriteText(R"({"command":"set_locale","params":{"locale":"ru"}})");
  // Writing returns before the server has handled the message, so the result is polled.
  EXPECT_TRUE(
      Eventually([&] { return services_.ws->GetLocale() == Locale::kRu; }));
}

TEST_F(ApiTest, OriginsGuardTheRoutes) {
  // A new server over the same services, this time with a list of origins. It gets another port,
  // so port_ has to follow.
  server_ = std::make_unique<http::Server>(NewApiRouter(
      services_, updater_, "http://console.example, https://console.example"));
  ASSERT_TRUE(server_->Start("127.0.0.1", 0));
  port_ = server_->Port();
  // Matches the second entry of the list, so both the comma and the space after it are handled.
  // The answer names the origin that asked, not the whole list.
  const HttpAnswer allowed =
      Call("GET", "/adapters", {}, {{"Origin", "https://console.example"}});
  EXPECT_EQ(Json(allowed).size(), 1u);
  EXPECT_EQ(allowed.Header("Access-Control-Allow-Origin"),
            "https://console.example");
  // Writes from elsewhere are refused without being made.
  const HttpAnswer refused =
      Call("POST", "/events", R"({"name":"tag_release"})",
           {{"Origin", "http://evil.example"}});
  // The refusal shows in the empty body and not in the status, which is still 200.
  EXPECT_EQ(refused.status, 200);
  EXPECT_EQ(refused.body, "");
  // With a list of origins set, a write without any Origin header is refused as well.
  EXPECT_EQ(Call("POST", "/events", R"({"name":"tag_release"})").body, "");
  // Zero events prove that the refused writes stopped before the service and not just lost their
  // answers.
  EXPECT_EQ(Json(Call("GET", "/events", {},
                      {{"Origin", "http://console.example"}}))["Total"],
            0);
}

// The lines of a CSV text whose fields hold no line ends.
std::vector<std::string> CsvLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    // A last line without a line end runs to the end of the text. A closing line end adds no empty
    // line: "a\r\nb\r\n" gives two.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

TEST_F(ApiTest, RunsExportAsCsvOrJsonWithFilters) {
  JobRun first = AddRun("r1");
  // The copies keep what they do not change: r2 stays on a1, and r3 keeps the job j-run, which the
  // filter cases depend on.
  JobRun other = first;
  other.run_id = "r2";
  other.job_id = "j-other";
  other.job_name = "=cmd|' /C calc'!A0";
  // Each run is a second later than the one before, so the order of the export is fixed and the
  // time bounds can separate them.
  other.created_at = first.created_at + std::chrono::seconds(1);
  ASSERT_TRUE(services_.job_run_repo->Add(other));
  JobRun elsewhere = first;
  elsewhere.run_id = "r3";
  // No adapter with this ID is stored. The export must still contain the run, with the name kept
  // in the run itself.
  elsewhere.adapter_id = "a-gone";
  elsewhere.adapter_name = "Detached reader";
  elsewhere.created_at = first.created_at + std::chrono::seconds(2);
  ASSERT_TRUE(services_.job_run_repo->Add(elsewhere));

  const HttpAnswer csv = Call("GET", "/runs/export?format=csv", {}, kRussian);
  EXPECT_EQ(csv.status, 200);
  EXPECT_EQ(csv.Header("Content-Type"), "text/csv; charset=utf-8");
  // Chunked, because the answer is sent without its length being known beforehand.
  EXPECT_EQ(csv.Header("Transfer-Encoding"), "chunked");
  // The name contains a date, so its shape is matched and not its value.
  EXPECT_TRUE(std::regex_match(
      csv.Header("Content-Disposition"),
      std::regex(R"(attachment; filename="runs-\d{4}-\d\d-\d\d\.csv")")))
      << csv.Header("Content-Disposition");
  const std::vector<std::string> lines = CsvLines(csv.body);
  // One header line and three runs.
  ASSERT_EQ(lines.size(), 4u) << csv.body;
  // The header starts with the UTF-8 byte order mark, by which spreadsheets recognise the
  // encoding. The column names stay in English for a Russian request.
  EXPECT_EQ(lines[0],
            "\xEF\xBB\xBFtime,reader,job,tag_uid,product,status,steps,ndef");
  // The step is written as its command, its status and the translated message. The trailing comma
  // belongs to the ndef column, which is empty for this run.
  EXPECT_EQ(lines[1], CreatedAtToString(first.created_at) +
                          ",ACS <Reader> & 1,reader,04 A1 B2 C3,NTAG213,"
                          "success,read_ndef (success): Чтение NDEF: успешно,");
  // A job name that a spreadsheet would run stays text.
  EXPECT_NE(lines[2].find(",'=cmd|' /C calc'!A0,"), std::string::npos)
      << lines[2];
  EXPECT_NE(lines[3].find("Detached reader"), std::string::npos);

  // The JSON holds the objects the run list gives, oldest first.
  const HttpAnswer exported =
      Call("GET", "/runs/export?format=json&adapter_id=a1", {}, kRussian);
  EXPECT_TRUE(
      std::regex_match(exported.Header("Content-Disposition"),
                       std::regex(R"(attachment; filename="runs-.*\.json")")));
  const json runs = Json(exported);
  const json page = Json(Call("GET", "/adapters/a1/runs", {}, kRussian));
  ASSERT_EQ(runs.size(), 2u);
  // The export is oldest first and the run list newest first, so the indices are crossed.
  EXPECT_EQ(runs[0], page["Items"][1]);
  EXPECT_EQ(runs[1], page["Items"][0]);

  struct Case {
    std::string query;
    std::vector<std::string> ids;
  };
  const std::string t1 = CreatedAtToString(first.created_at);
  const std::string t2 = CreatedAtToString(other.created_at);
  // Both bounds are inclusive: from t2 keeps r2, to t2 keeps it too, and t1 as both bounds finds
  // r1. A job_id alone reaches across adapters, hence r1 and r3.
  const Case cases[] = {
      {"", {"r1", "r2", "r3"}},
      {"&adapter_id=a-gone", {"r3"}},
      {"&adapter_id=a1&job_id=j-run", {"r1"}},
      {"&job_id=j-run", {"r1", "r3"}},
      {"&adapter_id=nobody", {}},
      {"&from=" + t2, {"r2", "r3"}},
      {"&to=" + t2, {"r1", "r2"}},
      {"&from=" + t1 + "&to=" + t1, {"r1"}},
  };
  for (const Case& c : cases) {
    const json found = Json(Call("GET", "/runs/export?format=json" + c.query));
    std::vector<std::string> ids;
    // For the adapter without runs the loop has nothing to visit, and the IDs stay empty as
    // expected.
    for (const json& run : found) ids.push_back(run["run_id"]);
    EXPECT_EQ(ids, c.ids) << c.query;
  }
}

TEST_F(ApiTest, RunsExportRefusesBadParametersWithErrorBodies) {
  struct Case {
    const char* query;
    const char* message;
    const char* info;
  };
  // Covers an unknown format, text that is no time, a month 13 and a range whose start is after
  // its end. The error body is JSON even when CSV was asked for.
  const Case cases[] = {
      {"format=xml", "Wrong data format", "Format 'xml' not exist"},
      {"format=csv&from=yesterday", "Wrong data format",
       "Time 'yesterday' is not an RFC 3339 date and time"},
      {"to=2026-13-01T00:00:00Z", "Wrong data format",
       "Time '2026-13-01T00:00:00Z' is not an RFC 3339 date and time"},
      {"from=2026-01-02T00:00:00Z&to=2026-01-01T00:00:00Z", "Wrong data format",
       "Time '2026-01-02T00:00:00Z' is after '2026-01-01T00:00:00Z'"},
  };
  for (const Case& c : cases) {
    const json body =
        Json(Call("GET", std::string("/runs/export?") + c.query), 400);
    EXPECT_EQ(body["error_message"], c.message) << c.query;
    EXPECT_EQ(body["error_info"], c.info) << c.query;
  }
  // The message is translated as on the other routes.
  EXPECT_EQ(Json(Call("GET", "/runs/export?format=pdf", {}, kRussian),
                 400)["error_message"],
            "Неверный формат данных");

  // The origin check guards the export as any route.
  server_ = std::make_unique<http::Server>(
      NewApiRouter(services_, updater_, "http://console.example"));
  ASSERT_TRUE(server_->Start("127.0.0.1", 0));
  port_ = server_->Port();
  // Stored after the server was replaced, which works because the new router uses the same stores.
  AddRun("r1");
  const HttpAnswer allowed =
      Call("GET", "/runs/export", {}, {{"Origin", "http://console.example"}});
  EXPECT_EQ(allowed.Header("Access-Control-Allow-Origin"),
            "http://console.example");
  // A header and one run. No format is given, so CSV is the default.
  EXPECT_EQ(CsvLines(allowed.body).size(), 2u);
  const HttpAnswer refused =
      Call("GET", "/runs/export", {}, {{"Origin", "http://evil.example"}});
  EXPECT_EQ(refused.status, 200);
  EXPECT_EQ(refused.body, "");
}

// Counts the runs that scans hand out.
class CountingRunRepository final : public JobRunRepository {
 public:
  // Shares ownership of the wrapped store. Calls are passed on unchanged, so results and errors
  // are those of that store.
  explicit CountingRunRepository(std::shared_ptr<JobRunRepository> repo)
      : repo_(std::move(repo)) {}

  Status Add(const JobRun& run) override { return repo_->Add(run); }
  Status DeleteByAdapterID(const std::string& id) override {
    return repo_->DeleteByAdapterID(id);
  }
  Status DeleteByJobID(const std::string& id) override {
    return repo_->DeleteByJobID(id);
  }
  Status DeleteByJobRunID(const std::string& id) override {
    return repo_->DeleteByJobRunID(id);
  }
  Result<std::vector<JobRun>> GetAll() const override {
    return repo_->GetAll();
  }
  Result<Page<JobRun>> GetByFilters(const std::string& adapter_id,
                                    const std::string& job_id,
                                    JobRunStatus status, int64_t limit,
                                    int64_t offset, SortDirection direction,
                                    SortKey key) const override {
    return repo_->GetByFilters(adapter_id, job_id, status, limit, offset,
                               direction, key);
  }
  Result<JobRun> GetByJobRunID(const std::string& id) const override {
    return repo_->GetByJobRunID(id);
  }
  Status Update(const JobRun& run) override { return repo_->Update(run); }
  Result<size_t> Prune(TimePoint before, size_t max_count) override {
    return repo_->Prune(before, max_count);
  }
  Result<std::vector<JobRun>> ScanBatch(const JobRunScan& scan,
                                        const JobRunCursor& after,
                                        size_t max_count) const override {
    // Counts the runs in the batch, not the calls. A failed scan adds nothing.
    auto runs = repo_->ScanBatch(scan, after, max_count);
    if (runs) scanned += runs->size();
    return runs;
  }

  // Mutable because scanning is const, and atomic because the server scans while the test thread
  // reads the count.
  mutable std::atomic<size_t> scanned = 0;

 private:
  const std::shared_ptr<JobRunRepository> repo_;
};

// The chunked body of an answer read whole; empty when it is cut short.
std::optional<std::string> Dechunk(const std::string& raw) {
  // The blank line ends the headers, and the first chunk starts four bytes after its beginning.
  size_t at = raw.find("\r\n\r\n");
  if (at == std::string::npos) return std::nullopt;
  at += 4;
  std::string body;
  for (;;) {
    const size_t line = raw.find("\r\n", at);
    if (line == std::string::npos) return std::nullopt;
    // A chunk starts with its size in hexadecimal on a line of its own.
    const size_t size = std::stoul(raw.substr(at, line - at), nullptr, 16);
    at = line + 2;
    // The chunk of size zero marks a complete body, so text that stops before it is treated as cut
    // short.
    if (size == 0) return body;
    // The data and its line end must both be there. For "5\r\nhello\r\n" the data starts at 3 and
    // 3 + 5 + 2 is 10, the full length.
    if (at + size + 2 > raw.size()) return std::nullopt;
    body.append(raw, at, size);
    at += size + 2;
  }
}

// A large export goes out while the client reads it: the server reads the
// store only as far ahead as the sockets hold, whatever the count, and runs
// stored meanwhile are met in their place. (The in-memory store checks each
// added run's ID against every stored one, which makes filling it with 10^5
// runs take minutes in this build: the test takes 2 * 10^4 runs of 16
// steps, some 20 MB of CSV; bench/run_export_bench.cpp goes to 10^5.)
TEST_F(ApiTest, ALargeExportStreamsAtTheClientsPace) {
  constexpr size_t kRuns = 20000;
  // The limit leaves room for one run more than the loop adds, for the one stored during the
  // export. The new stores lack the fixture's adapter, which the export does not need.
  services_ = NewApiServices(
      {.max_events = 10, .max_runs = static_cast<int64_t>(kRuns) + 1});
  auto counting =
      std::make_shared<CountingRunRepository>(services_.job_run_repo);
  // The service has to be replaced before the router is built from these services, or the scans
  // would go past the counter.
  services_.job_run_service =
      NewJobRunService(counting, services_.adapter_repo);
  server_ =
      std::make_unique<http::Server>(NewApiRouter(services_, updater_, ""));
  // port_ still holds the earlier server's port, so this test asks the server itself and does not
  // use Call.
  ASSERT_TRUE(server_->Start("127.0.0.1", 0));

  StepResult write;
  write.command = Command::kWriteNdef;
  write.status = CommandStatus::kSuccess;
  write.message = "S_COMMAND_WRITE_NDEF_SUCCESS";
  ndef::NdefRecordPayloadUrl url;
  url.url = "https://ostrel.example/a/rather/long/address/for/every/tag";
  write.params =
      std::make_shared<WriteNdefParams>(std::vector{ndef::NdefRecord::Of(url)});
  StepResult lock = write;
  lock.command = Command::kLockPermanent;
  // The copy took over the URL parameters, which belong to the write step alone.
  lock.params = nullptr;
  lock.message = "S_COMMAND_LOCK_PERMANENT_SUCCESS";
  JobRun run;
  run.job_id = "j1";
  run.job_name = "Station batch of the week";
  run.status = JobRunStatus::kSuccess;
  run.adapter_id = "a1";
  run.adapter_name = adapter_.name;
  run.tag = tag_;
  run.results = {write};
  // Fills up with lock steps: one write and 15 locks, 16 in total.
  run.results.resize(16, lock);
  const TimePoint start = Now() - std::chrono::hours(1);
  for (size_t i = 0; i < kRuns; ++i) {
    run.run_id = "run-" + std::to_string(i);
    // One microsecond apart, so the runs span 20 ms an hour ago. Their order is fixed and they all
    // precede the late run.
    run.created_at = start + std::chrono::microseconds(i);
    ASSERT_TRUE(services_.job_run_repo->Add(run));
  }

  namespace asio = boost::asio;
  // A plain socket, because the test must decide when to read and when to stall.
  asio::io_context ioc;
  asio::ip::tcp::socket socket(ioc);
  // Opened separately from connecting so that the buffer size can be set first; TCP settles the
  // scale of its window during the handshake.
  socket.open(asio::ip::tcp::v4());
  // A small window, so that what the sockets hold is small too.
  socket.set_option(asio::socket_base::receive_buffer_size(16 << 10));
  socket.connect({asio::ip::make_address("127.0.0.1"), server_->Port()});
  // With Connection: close the server ends the connection after the answer, which lets the last
  // loop read to the end of file.
  const std::string request =
      "GET /runs/export?format=csv HTTP/1.1\r\nHost: 127.0.0.1:" +
      std::to_string(server_->Port()) + "\r\nConnection: close\r\n\r\n";
  asio::write(socket, asio::buffer(request));
  std::string raw;
  char buffer[64 << 10];
  // Waits until the headers are in, so the export is known to have begun. Body bytes that came
  // along are kept in raw.
  while (raw.find("\r\n\r\n") == std::string::npos) {
    raw.append(buffer, socket.read_some(asio::buffer(buffer)));
  }
  // The client stops reading: the server stops reading the store.
  size_t seen = 0;
  // The server counts as stalled once the number has not moved for 300 ms.
  do {
    seen = counting->scanned;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  } while (seen != counting->scanned);
  // Fewer than 10000 runs read means that the server waits for the client and does not read the
  // whole store ahead.
  EXPECT_LT(seen, kRuns / 2);
  run.run_id = "late";
  run.job_name = "Stored during the export";
  // Later than the other runs, so its place is at the end, which the stalled scan has not reached.
  run.created_at = Now();
  ASSERT_TRUE(services_.job_run_repo->Add(run));

  boost::system::error_code ec;
  while (!ec) {
    // With an error code the read does not throw. The last one brings no bytes and sets end of
    // file, which stops the loop.
    raw.append(buffer, socket.read_some(asio::buffer(buffer), ec));
  }
  // An orderly close; a reset connection would leave another error here.
  EXPECT_EQ(ec, asio::error::eof);
  const std::optional<std::string> body = Dechunk(raw);
  ASSERT_TRUE(body) << "the body was cut short";
  const std::vector<std::string> lines = CsvLines(*body);
  // A header, the 20000 runs and the late one: 20002 lines.
  ASSERT_EQ(lines.size(), kRuns + 2);
  EXPECT_NE(lines[1].find("https://ostrel.example/a/rather"),
            std::string::npos);
  EXPECT_NE(lines.back().find("Stored during the export"), std::string::npos);
  // Each run was handed out once: the scan went on after the stall without repeating a batch, and
  // it met the late run.
  EXPECT_EQ(counting->scanned, kRuns + 1);
}

}  // namespace
}  // namespace ostrel::service
