#include "desktop/telemetry_sender.h"

#include <curl/curl.h>

#include <utility>

#include "desktop/debug.h"

namespace ostrel::desktop {

namespace {

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The answer is not read.
size_t DiscardBody(char*, size_t size, size_t count, void*) {
  return size * count;
}

// Cuts a request short once the worker is being stopped.
int Progress(void* worker, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const TelemetryWorker*>(worker)->Stopping() ? 1 : 0;
}

}  // namespace

TelemetryWorker::TelemetryWorker(TelemetryLimits limits) : limits_(limits) {}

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

void TelemetryWorker::Post(const Record& record) const {
  InitCurlOnce();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    DebugPrintError(Error(fmt::format("Send request error: {}\n",
                                      "could not create an HTTP client")));
    return;
  }
  curl_slist* list =
      curl_slist_append(nullptr, "Content-Type: application/json");
  if (list != nullptr) {
    curl_slist* longer = curl_slist_append(list, "Expect:");
    if (longer != nullptr) list = longer;
  }
  std::unique_ptr<curl_slist, SlistDeleter> headers(list);

  char error_buffer[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_URL, record.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, record.body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                   static_cast<curl_off_t>(record.body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, DiscardBody);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(limits_.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(limits_.total_timeout.count()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<TelemetryWorker*>(this));

  const CURLcode code = curl_easy_perform(c);
  if (code != CURLE_OK) {
    const char* detail =
        error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    DebugPrintError(Error(fmt::format("Send request error: Post \"{}\": {}\n",
                                      record.url, detail)));
    return;
  }
  DebugPrint("Send telemetry data: {} to url {}\n", record.body, record.url);
}

}  // namespace ostrel::desktop
