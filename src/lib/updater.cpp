#include "lib/updater.h"

#include <curl/curl.h>

#include <memory>
#include <utility>

namespace ostrel::lib {

namespace {

// libcurl wants one global initialisation before any handle exists; it is
// never undone, the process ends with it.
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

struct BodySink {
  std::string data;
  size_t limit = 0;
  bool too_large = false;
};

size_t WriteBody(char* ptr, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t n = size * count;
  if (sink->data.size() + n > sink->limit) {
    sink->too_large = true;
    return 0;  // makes libcurl stop with a write error
  }
  sink->data.append(ptr, n);
  return n;
}

}  // namespace

UpdaterImpl::UpdaterImpl(std::string url, AppVersion version, PrintFunc out,
                         UpdaterLimits limits)
    : url_(std::move(url)),
      version_(std::move(version)),
      out_(out ? std::move(out) : PrintFunc(StandardOut)),
      limits_(limits) {}

Result<std::string> UpdaterImpl::Post(const std::string& body) const {
  InitCurlOnce();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return Fail("Post \"{}\": could not create an HTTP client", url_);

  curl_slist* header_list = nullptr;
  for (const char* header : {"Content-Type: application/json",
                             // The body is small; send it without waiting.
                             "Expect:"}) {
    curl_slist* longer = curl_slist_append(header_list, header);
    if (longer == nullptr) {
      curl_slist_free_all(header_list);
      return Fail("Post \"{}\": out of memory", url_);
    }
    header_list = longer;
  }
  std::unique_ptr<curl_slist, SlistDeleter> headers(header_list);

  BodySink sink;
  sink.limit = limits_.max_body_bytes;
  char error_buffer[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                   static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(limits_.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(limits_.total_timeout.count()));
  // No signals: the check may run on any thread.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Peer and host verification stay on (libcurl's defaults).

  const CURLcode code = curl_easy_perform(c);
  if (sink.too_large) {
    return Fail("Post \"{}\": the answer is larger than {} bytes", url_,
                limits_.max_body_bytes);
  }
  if (code != CURLE_OK) {
    const char* detail =
        error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    return Fail("Post \"{}\": {}", url_, detail);
  }
  return std::move(sink.data);
}

Status UpdaterImpl::Check() {
  {
    std::lock_guard lock(mutex_);
    checked_ = false;
  }
  const std::string request =
      ToJsonText(ToJson(AppUpdateRequest{.application = version_}));
  out_(fmt::format("Send update data: {}\n", request));

  // The network call runs without the lock, so readers never wait on it.
  Result<std::string> body = Post(request);
  if (!body) return Fail(body.error());
  Result<AppUpdate> answer = ParseAppUpdate(*body);
  if (!answer) return Fail(answer.error());

  out_(fmt::format("Get update data: {}\n", ToJsonText(ToJson(*answer))));
  std::lock_guard lock(mutex_);
  checked_ = true;
  update_ = std::move(*answer);
  last_check_ = std::chrono::system_clock::now();
  return Ok();
}

bool UpdaterImpl::IsChecked() const {
  std::lock_guard lock(mutex_);
  return checked_;
}

std::chrono::system_clock::time_point UpdaterImpl::LastCheck() const {
  std::lock_guard lock(mutex_);
  return last_check_;
}

AppUpdate UpdaterImpl::Update() const {
  std::lock_guard lock(mutex_);
  return update_;
}

AppVersion UpdaterImpl::Version() const { return version_; }

std::unique_ptr<Updater> NewUpdater(std::string url, AppVersion version) {
  return NewUpdater(std::move(url), std::move(version), StandardOut);
}

std::unique_ptr<Updater> NewUpdater(std::string url, AppVersion version,
                                    PrintFunc out, UpdaterLimits limits) {
  return std::make_unique<UpdaterImpl>(std::move(url), std::move(version),
                                       std::move(out), limits);
}

}  // namespace ostrel::lib
