// The console's lists of events and runs as it gets them: a page of 20 from
// the API, newest first and at deep offsets, over a loopback server built
// as the plugin builds it, one request after the other on one kept-alive
// connection. The stores are those of the history file at 10^6 events and
// 10^6 runs (bench/history_samples.h; filled on the first run and kept in
// $OSTREL_BENCH_DIR) and the in-memory ones at 10^4.
//
// The time is the mean per request, its real time (the server's threads
// do the work); "p50_us" and "p99_us" are percentiles of the requests, and
// "new_connections" counts the connections the measured requests opened
// (0: the first one was kept).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/history_samples.h"
#include "http/server.h"
#include "lib/translator.h"
#include "lib/updater.h"
#include "service/models/adapter.h"
#include "service/plugin/api_router.h"
#include "service/plugin/pavix_config.h"
#include "service/plugin/plugin.h"

namespace ostrel::service {
namespace {

using bench::AdapterIds;
using bench::AddSamples;
using bench::FileAdapter;
using bench::FilledFile;
using bench::kRows;

constexpr int64_t kMemoryRows = 10000;
constexpr int64_t kPageSize = 20;
// The console's origin, which the API's default origins admit, and the
// language of its browser.
constexpr char kConsoleOrigin[] = "http://localhost:3012";
constexpr char kConsoleLanguage[] = "en-US,en;q=0.9";

// Only "/about" reads it, and the pages never ask.
const lib::Updater& Updater() {
  static const lib::UpdaterImpl updater("", {}, [](std::string_view) {}, {});
  return updater;
}

// The plugin's catalogues, loaded as the shell loads them at start-up: the
// pages translate their messages.
void LoadMessages() {
  static const bool loaded = [] {
    lib::TranslatorImpl translator("en");
    return static_cast<bool>(
        translator.LoadResource(NfcServer({}, Updater(), nullptr).TResource()));
  }();
  if (!loaded) std::abort();
}

// The API over the stores that `history` makes, with the plugin's router
// and the console's origins, served on a free loopback port.
struct Api {
  explicit Api(const PavixHistory& history)
      : services(NewApiServices(history)) {
    LoadMessages();
    server = std::make_unique<http::Server>(
        NewApiRouter(services, Updater(), kConsoleOrigin));
    if (!server->Start("127.0.0.1", 0)) std::abort();
  }

  // Plugs in the reader whose lists are asked for: the runs route answers
  // 404 for a reader the adapter store does not hold.
  void PlugIn(std::string id) {
    adapter = std::move(id);
    if (!services.adapter_repo->Add({.adapter_id = adapter,
                                     .name = bench::kAdapterName,
                                     .type = AdapterType::kNfc,
                                     .driver = "AcsPcscDriver"})) {
      std::abort();
    }
  }

  // The file stores read their index in on threads of their own, and until
  // then read deep pages from the file, which walks the rows it skips: the
  // index is in once such a page takes less than a millisecond.
  void WaitForTheIndex() const {
    using Clock = std::chrono::steady_clock;
    for (int tries = 0; tries < 600; ++tries) {
      const Clock::time_point start = Clock::now();
      (void)services.event_repo->GetByFilters("", EventName::kUnknown, 20,
                                              kRows / 2, "", "");
      (void)services.job_run_repo->GetByFilters(
          adapter, "", JobRunStatus::kUnknown, 20, kRows / 8, "", "");
      if (Clock::now() - start < std::chrono::milliseconds(1)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::abort();
  }

  ApiServices services;
  std::unique_ptr<http::Server> server;
  std::string adapter;
};

Api& MemoryApi() {
  static Api api = [] {
    Api a(PavixHistory{.max_events = kMemoryRows, .max_runs = kMemoryRows});
    AddSamples(*a.services.event_repo, *a.services.job_run_repo, kMemoryRows);
    a.PlugIn(AdapterIds()[1]);
    return a;
  }();
  return api;
}

// The stores' bounds are the file's rows: the pruner drops none of them.
Api& FileApi() {
  static Api api = [] {
    Api a(PavixHistory{
        .path = FilledFile().string(), .max_events = kRows, .max_runs = kRows});
    a.PlugIn(FileAdapter(*a.services.history));
    a.WaitForTheIndex();
    return a;
  }();
  return api;
}

// A client connection, kept open across its requests as the browser keeps
// one, that GETs one target again and again; each answer's body replaces
// the last in one buffer.
class Client {
 public:
  Client(uint16_t port, const std::string& target)
      : curl_(curl_easy_init()),
        url_("http://127.0.0.1:" + std::to_string(port) + target) {
    if (curl_ == nullptr) std::abort();
    for (const std::string& header :
         {std::string("Origin: ") + kConsoleOrigin,
          std::string("Accept-Language: ") + kConsoleLanguage}) {
      headers_ = curl_slist_append(headers_, header.c_str());
    }
    curl_easy_setopt(curl_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Client::Append);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body_);
    curl_easy_setopt(curl_, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl_, CURLOPT_TCP_NODELAY, 1L);
  }
  ~Client() {
    curl_easy_cleanup(curl_);
    curl_slist_free_all(headers_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The answer's status; 0 when none came.
  long Get() {
    body_.clear();
    if (curl_easy_perform(curl_) != CURLE_OK) return 0;
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

  // The connections the last request opened.
  long NewConnections() const {
    long count = 0;
    curl_easy_getinfo(curl_, CURLINFO_NUM_CONNECTS, &count);
    return count;
  }

  const std::string& body() const { return body_; }
  const std::string& url() const { return url_; }

 private:
  static size_t Append(char* data, size_t size, size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
  }

  CURL* const curl_;
  const std::string url_;
  curl_slist* headers_ = nullptr;
  std::string body_;
};

[[noreturn]] void Refuse(const Client& client, long status,
                         std::string_view why) {
  std::fprintf(stderr, "GET %s: %.*s (status %ld): %.300s\n",
               client.url().c_str(), static_cast<int>(why.size()), why.data(),
               status, client.body().c_str());
  std::abort();
}

// Asks once, and stops the program unless the answer is a full page at
// `offset`, of `adapter`'s records only when one is given: a setup that
// the API refuses, or a filter it does not apply, is never measured.
void CheckPage(Client& client, int64_t offset, const std::string& adapter) {
  const long status = client.Get();
  if (status != 200) Refuse(client, status, "not 200");
  auto page = nlohmann::json::parse(client.body(), nullptr, false);
  if (!page.is_object() || page.value("Length", -1) != kPageSize ||
      page.value("Offset", -1) != offset || !page["Items"].is_array() ||
      std::ssize(page["Items"]) != kPageSize) {
    Refuse(client, status, "not a full page at the offset");
  }
  for (const auto& item : page["Items"]) {
    if (!adapter.empty() && item.value("adapter_id", "") != adapter) {
      Refuse(client, status, "a record of another reader");
    }
  }
}

double Percentile(std::vector<double>& values, double rank) {
  if (values.empty()) return 0;
  const auto at =
      values.begin() + static_cast<std::ptrdiff_t>(
                           rank * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), at, values.end());
  return *at;
}

// GETs `target` once per iteration; `adapter` is the reader the target
// filters on, if any.
void MeasurePage(benchmark::State& state, const Api& api,
                 const std::string& target, const std::string& adapter) {
  Client client(api.server->Port(), target);
  CheckPage(client, state.range(0), adapter);
  std::vector<double> latencies_us;
  long new_connections = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const long status = client.Get();
    const auto end = std::chrono::steady_clock::now();
    if (status != 200) Refuse(client, status, "not 200");
    latencies_us.push_back(
        std::chrono::duration<double, std::micro>(end - start).count());
    new_connections += client.NewConnections();
  }
  state.counters["p50_us"] = Percentile(latencies_us, 0.50);
  state.counters["p99_us"] = Percentile(latencies_us, 0.99);
  state.counters["new_connections"] = static_cast<double>(new_connections);
}

// Requests take their time on the server's threads.
void PerRequest(benchmark::internal::Benchmark* b) {
  b->UseRealTime()->Unit(benchmark::kMicrosecond);
}

std::string Paging(int64_t offset) {
  return "limit=" + std::to_string(kPageSize) +
         "&offset=" + std::to_string(offset);
}

// "/events", of every reader or (`one_reader`) of the API's reader.
void BM_EventPage(benchmark::State& state, Api& (*stores)(), bool one_reader) {
  Api& api = stores();
  const std::string adapter = one_reader ? api.adapter : "";
  std::string target = "/events?" + Paging(state.range(0));
  if (one_reader) target += "&adapter_id=" + adapter;
  MeasurePage(state, api, target, adapter);
}
BENCHMARK_CAPTURE(BM_EventPage, memory_one_reader, &MemoryApi, true)
    ->Apply(PerRequest)
    ->Arg(0)
    ->Arg(2400);
BENCHMARK_CAPTURE(BM_EventPage, memory_all, &MemoryApi, false)
    ->Apply(PerRequest)
    ->Arg(0)
    ->Arg(5000);
BENCHMARK_CAPTURE(BM_EventPage, file_one_reader, &FileApi, true)
    ->Apply(PerRequest)
    ->Arg(0)
    ->Arg(100000)
    ->Arg(240000);
BENCHMARK_CAPTURE(BM_EventPage, file_all, &FileApi, false)
    ->Apply(PerRequest)
    ->Arg(0)
    ->Arg(100000)
    ->Arg(500000);

// "/adapters/:adapter_id/runs": a reader's runs.
void BM_RunPage(benchmark::State& state, Api& (*stores)()) {
  Api& api = stores();
  MeasurePage(state, api,
              "/adapters/" + api.adapter + "/runs?" + Paging(state.range(0)),
              api.adapter);
}
BENCHMARK_CAPTURE(BM_RunPage, memory, &MemoryApi)
    ->Apply(PerRequest)
    ->Arg(0)
    ->Arg(2400);
BENCHMARK_CAPTURE(BM_RunPage, file, &FileApi)
    ->Apply(PerRequest)
    ->Arg(0)
    ->Arg(100000)
    ->Arg(240000);

}  // namespace
}  // namespace ostrel::service

BENCHMARK_MAIN();
