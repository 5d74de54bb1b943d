// One HTTP exchange over libcurl.
#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "platform/http_exchange.h"

namespace ostrel::platform::internal {
namespace {

// libcurl wants one global initialisation before any handle exists; it is
// never undone, the process ends with it.
void InitCurlOnce() {
  // Requests may arrive from several threads together: one runs the initialisation and the others
  // wait until it is done.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What WriteBody gathers over one transfer. `received` counts dropped bytes too, so the limit also
// holds when `keep` is false.
struct BodySink {
  std::string data;
  size_t received = 0;
  size_t limit = 0;
  bool keep = true;
  bool too_large = false;
};

size_t WriteBody(char* ptr, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t n = size * count;
  // With a limit of 100 and 90 bytes received, a chunk of 10 still fits; one of 11 is refused
  // whole.
  if (sink->received + n > sink->limit) {
    sink->too_large = true;
    return 0;  // makes libcurl stop with a write error
  }
  sink->received += n;
  if (sink->keep) sink->data.append(ptr, n);
  return n;
}

// libcurl calls this during the transfer; a non-zero return makes it abort.
int Progress(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* flag = static_cast<const std::atomic<bool>*>(cancel);
  return flag != nullptr && flag->load() ? 1 : 0;
}

}  // namespace

// Blocks until the answer is complete or an error, a limit or cancellation ends it. libcurl keeps
// only pointers to the body, the header list, the sink and the error buffer, so they must all live
// until the transfer is over.
Result<ExchangeAnswer> Exchange(const ExchangeRequest& request) {
  InitCurlOnce();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return Fail("could not create an HTTP client");

  curl_slist* header_list = nullptr;
  const std::string content_type = "Content-Type: " + request.content_type;
  // A name with nothing after its colon removes the header that libcurl would add by itself.
  for (const char* header : {content_type.c_str(),
                             // The body is small; send it without waiting.
                             "Expect:"}) {
    // Compares pointers, not text: `header` is the very pointer that c_str() gave. Without a body
    // no Content-Type is sent.
    if (request.body == nullptr && header == content_type.c_str()) continue;
    curl_slist* longer = curl_slist_append(header_list, header);
    // A failed append leaves the old list as it was, so it is freed here; the unique_ptr takes
    // over only the finished list.
    if (longer == nullptr) {
      curl_slist_free_all(header_list);
      return Fail("out of memory");
    }
    header_list = longer;
  }
  std::unique_ptr<curl_slist, SlistDeleter> headers(header_list);

  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      request.deadline - std::chrono::steady_clock::now());
  // Zero must not reach CURLOPT_TIMEOUT_MS, where it means no limit. The cast rounds toward zero,
  // so less than a millisecond counts as none.
  if (left.count() <= 0) return Fail("timed out");

  BodySink sink;
  sink.limit = request.max_body_bytes;
  sink.keep = request.keep_body;
  const std::string url = request.url->ToString();
  char error_buffer[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed by the caller, by its own rules.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    const bool has_body = request.body != nullptr;
    curl_easy_setopt(c, CURLOPT_POSTFIELDS,
                     has_body ? request.body->data() : "");
    // With the size given, libcurl does not look for a terminator, and a body containing zero
    // bytes is sent whole.
    curl_easy_setopt(
        c, CURLOPT_POSTFIELDSIZE_LARGE,
        static_cast<curl_off_t>(has_body ? request.body->size() : 0));
  } else if (request.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  // Connecting may not outlast the whole: with a connect limit of 10 seconds and 4 left, both
  // limits are 4.
  curl_easy_setopt(
      c, CURLOPT_CONNECTTIMEOUT_MS,
      static_cast<long>(std::min(request.connect_timeout, left).count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  // No signals: requests run on any thread.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  if (request.cancel != nullptr) {
    // Progress callbacks are off by default; without this line Progress would not be called.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA,
                     const_cast<std::atomic<bool>*>(request.cancel));
  }
  // Peer and host verification stay on (libcurl's defaults).

  const CURLcode code = curl_easy_perform(c);
  // Comes before the check of `code`: the refused write also ends in a libcurl error, which would
  // hide the real reason.
  if (sink.too_large) {
    return Fail("the answer is larger than {} bytes", request.max_body_bytes);
  }
  if (code != CURLE_OK) {
    return Fail("{}", error_buffer[0] != '\0' ? error_buffer
                                              : curl_easy_strerror(code));
  }
  ExchangeAnswer answer;
  // libcurl writes a long here, so the int field cannot be passed directly.
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  answer.status = static_cast<int>(status);
  curl_header* location = nullptr;
  // Index 0 is the first such header and -1 the last request made. The value belongs to the
  // handle, so it is copied; without the header `location` stays empty.
  if (curl_easy_header(c, "Location", 0, CURLH_HEADER, -1, &location) ==
          CURLHE_OK &&
      location != nullptr && location->value != nullptr) {
    answer.location = location->value;
  }
  answer.body = std::move(sink.data);
  return answer;
}

}  // namespace ostrel::platform::internal
