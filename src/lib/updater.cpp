/*
 * Posts the application's version record as JSON to the update service and keeps the decoded
 * answer for other threads to read. One check runs from building the request through the post to
 * parsing, and an error at any of these steps ends it. The answer, its time and the checked flag
 * share one mutex, and the readers return copies taken under it. The address, version, limits and
 * print function are const and need no lock.
 */
#include "lib/updater.h"

#include <memory>
#include <utility>

#include "platform/http_client.h"

namespace ostrel::lib {

// An empty `out` is replaced by StandardOut, so Check() can call out_ without testing it.
UpdaterImpl::UpdaterImpl(std::string url, AppVersion version, PrintFunc out,
                         UpdaterLimits limits)
    : url_(std::move(url)),
      version_(std::move(version)),
      out_(out ? std::move(out) : PrintFunc(StandardOut)),
      limits_(limits) {}

Result<std::string> UpdaterImpl::Post(const std::string& body) const {
  Result<platform::HttpAnswer> answer = platform::SendPost(
      {.url = url_,
       .body = body,
       .limits = {.connect_timeout = limits_.connect_timeout,
                  .total_timeout = limits_.total_timeout,
                  .max_body_bytes = limits_.max_body_bytes}});
  if (!answer) return Fail(answer.error());
  return std::move(answer->body);
}

Status UpdaterImpl::Check() {
  {
    // Cleared before the request, so each failure return below leaves the flag false while update_
    // and last_check_ keep their earlier values.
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
  // The three fields change under one lock, so a reader that sees checked_ true finds the new
  // answer already stored.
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
