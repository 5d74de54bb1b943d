// The cost of publishing an event while the console does not read: the
// event publisher with a real server and a WebSocket client that stops
// reading once it has connected, its system buffers already full. Beside
// it, the same publish without a console (translation and encoding only)
// and with a console that reads, and the longest publish of large events
// while a console stalls.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "http/router.h"
#include "http/server.h"
#include "lib/catalogue.h"
#include "service/models/event.h"
#include "service/models/job_run.h"
#include "service/models/uuid.h"
#include "service/plugin/pavix_assets.h"
#include "service/services/ws_service.h"

namespace ostrel::service {
namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

// Small events the console takes between the pauses of the benchmark; the
// queue holds 1024 beside the filler below.
constexpr int kEventsPerConsole = 900;

// A "run_success" of a three-step job, as the runner publishes it.
EventResource RunEvent() {
  JobRun run;
  run.run_id = NewUuid();
  run.job_id = NewUuid();
  run.job_name = "Write the shop's address";
  run.status = JobRunStatus::kSuccess;
  run.adapter_id = NewUuid();
  run.adapter_name = "ACS ACR122U PICC Interface 00 00";
  run.tag.tag_id = NewUuid();
  run.tag.type = TagType::kNfc;
  run.tag.uid = {0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0x5E, 0x80};
  run.tag.product = "NTAG215";
  for (Command command :
       {Command::kGetTags, Command::kWriteNdef, Command::kReadNdef}) {
    StepResult step;
    step.command = command;
    step.status = CommandStatus::kSuccess;
    step.message = command == Command::kGetTags ? "S_COMMAND_GET_TAGS_SUCCESS"
                   : command == Command::kWriteNdef
                       ? "S_COMMAND_WRITE_NDEF_SUCCESS"
                       : "S_COMMAND_READ_NDEF_SUCCESS";
    run.results.push_back(std::move(step));
  }
  run.created_at = Now();
  NewEvent event{.name = "run_success",
                 .adapter_id = run.adapter_id,
                 .data = EventData(run.ToResource())};
  return event.ToEvent(run.adapter_name).ToResource();
}

// A client event of 64 KiB, to fill the console's system buffers.
EventResource FillerEvent() {
  NewEvent event{.name = "tag_discovery",
                 .adapter_id = "",
                 .data = EventData::FromClientJson(
                     nlohmann::json(std::string(64 << 10, 'f')))};
  return event.ToEvent("").ToResource();
}

void LoadCatalogues() {
  for (const char* name : {"en.json", "ru.json"}) {
    auto bytes = PavixAssets().Asset(std::string("locales/") + name);
    if (!bytes ||
        !lib::LoadCatalogue(name, std::string(bytes->begin(), bytes->end()))) {
      std::abort();
    }
  }
}

// The API's publisher behind a real server whose "/ws" hands each console
// to it, as the plugin does.
class Stream {
 public:
  Stream() {
    auto router = std::make_shared<http::Router>();
    router->Root().Get(
        "/ws",
        [ws = ws_](http::Context& c) {
          auto conn = c.UpgradeWebSocket();
          if (!conn) return;
          ws->NewConn(*conn);
          c.StartTask([ws, conn = *conn] { ws->Read(conn); });
        },
        http::Dispatch::kBlocking);
    server_ = std::make_unique<http::Server>(router);
    if (!server_->Start("127.0.0.1", 0)) std::abort();
  }

  WsService& ws() { return *ws_; }
  uint16_t port() const { return server_->Port(); }

 private:
  std::shared_ptr<WsService> ws_ = NewWsService();
  std::unique_ptr<http::Server> server_;
};

// A console's connection that reads only when asked to.
class Console {
 public:
  explicit Console(uint16_t port) : ws_(ioc_) {
    ws_.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/ws");
  }

  // Reads messages until `stop` is set, on a thread of its own.
  void ReadUntil(const std::atomic<bool>& stop) {
    reader_ = std::thread([this, &stop] {
      boost::beast::flat_buffer buffer;
      boost::beast::error_code ec;
      while (!stop && !ec) {
        ws_.read(buffer, ec);
        buffer.consume(buffer.size());
      }
    });
  }

  ~Console() {
    boost::beast::error_code ec;
    ws_.next_layer().shutdown(tcp::socket::shutdown_both, ec);
    if (reader_.joinable()) reader_.join();
    ws_.next_layer().close(ec);
  }

 private:
  asio::io_context ioc_;
  websocket::stream<tcp::socket> ws_;
  std::thread reader_;
};

// Connects a console that does not read, and fills its system buffers so
// that what is published next waits in its queue.
std::unique_ptr<Console> StalledConsole(Stream& stream) {
  auto console = std::make_unique<Console>(stream.port());
  // The publisher knows the console once the upgrade has been handed over.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const EventResource filler = FillerEvent();
  for (int i = 0; i < 100; ++i) stream.ws().Publish(filler, false);
  // The console's thread takes what the system takes.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return console;
}

void BM_PublishWithoutConsole(benchmark::State& state) {
  LoadCatalogues();
  Stream stream;
  const EventResource event = RunEvent();
  for (auto _ : state) stream.ws().Publish(event, true);
}
BENCHMARK(BM_PublishWithoutConsole)->UseRealTime();

void BM_PublishToAReadingConsole(benchmark::State& state) {
  LoadCatalogues();
  Stream stream;
  Console console(stream.port());
  std::atomic<bool> stop = false;
  console.ReadUntil(stop);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const EventResource event = RunEvent();
  for (auto _ : state) stream.ws().Publish(event, true);
  stop = true;
}
BENCHMARK(BM_PublishToAReadingConsole)->UseRealTime();

void BM_PublishToAConsoleThatDoesNotRead(benchmark::State& state) {
  LoadCatalogues();
  Stream stream;
  const EventResource event = RunEvent();
  std::unique_ptr<Console> console = StalledConsole(stream);
  int published = 0;
  for (auto _ : state) {
    stream.ws().Publish(event, true);
    // A new console before the queue of this one overflows.
    if (++published == kEventsPerConsole) {
      state.PauseTiming();
      console = StalledConsole(stream);
      published = 0;
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_PublishToAConsoleThatDoesNotRead)->UseRealTime();

// 200 events of 64 KiB, one after the other, to a console that has just
// stopped reading: the system's buffers fill after about 4 MiB, and the
// rest waits. "longest" is the longest single publish.
void BM_PublishLargeEventsWhileTheConsoleStalls(benchmark::State& state) {
  LoadCatalogues();
  Stream stream;
  const EventResource filler = FillerEvent();
  double longest = 0;
  std::unique_ptr<Console> console;
  int published = 0;
  for (auto _ : state) {
    if (published++ % 200 == 0) {
      state.PauseTiming();
      console = std::make_unique<Console>(stream.port());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      state.ResumeTiming();
    }
    const auto start = std::chrono::steady_clock::now();
    stream.ws().Publish(filler, false);
    longest = std::max(longest, std::chrono::duration<double>(
                                    std::chrono::steady_clock::now() - start)
                                    .count());
  }
  state.counters["longest"] = longest;
}
BENCHMARK(BM_PublishLargeEventsWhileTheConsoleStalls)
    ->UseRealTime()
    ->Iterations(200);

}  // namespace
}  // namespace ostrel::service

BENCHMARK_MAIN();
