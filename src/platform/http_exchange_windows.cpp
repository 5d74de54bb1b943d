// One HTTP exchange over WinHTTP, which takes the system's proxy settings
// and certificate store.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <memory>

#include "platform/http_exchange.h"
#include "platform/windows_text.h"

namespace ostrel::platform::internal {
namespace {

// Handles held this way close in reverse order of creation: in Exchange the request, then the
// connection, then the session.
struct HandleCloser {
  void operator()(void* handle) const { WinHttpCloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Call it directly after the call that failed: the error code belongs to the thread, and another
// system call may overwrite it. It is read first here for the same reason.
tl::unexpected<Error> LastError(std::string_view what) {
  const DWORD code = GetLastError();
  // WinHTTP's own code, or the socket's as Wine passes it on.
  if (code == ERROR_WINHTTP_TIMEOUT || code == ERROR_TIMEOUT ||
      code == 10060 /* WSAETIMEDOUT */) {
    return Fail("{}: timed out", what);
  }
  return Fail("{}: {}", what, WindowsErrorText(code, L"winhttp.dll"));
}

// The result is clamped to what an int holds: a deadline in the past gives 0, and one 30 days away
// (2,592,000,000 ms) gives 0x7fffffff.
int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, 0x7fffffff));
}

bool Cancelled(const ExchangeRequest& request) {
  return request.cancel != nullptr && request.cancel->load();
}

// Sends the request and reads the answer.
Result<ExchangeAnswer> Transfer(HINTERNET exchange,
                                const ExchangeRequest& request,
                                const std::wstring& headers, void* body_data,
                                DWORD body_size);

}  // namespace

// Opens the session, the connection and the request, each from the one before, sets the limits and
// leaves the sending and reading to Transfer. The session is synchronous, so each step blocks and
// cancellation is noticed only between steps.
Result<ExchangeAnswer> Exchange(const ExchangeRequest& request) {
  const Url& url = *request.url;
  Handle session(
      WinHttpOpen(L"Ostrel Desktop", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) {
    // Before Windows 8.1: the proxy of the WinHTTP settings.
    session.reset(
        WinHttpOpen(L"Ostrel Desktop", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  }
  if (!session) return LastError("could not create an HTTP client");

  const int left = MillisecondsLeft(request.deadline);
  // WinHttpSetTimeouts takes zero as no limit at all, so an expired deadline has to end here.
  if (left <= 0) return Fail("timed out");
  // The inner minimum is taken as long long, so a very large connect_timeout is cut down before it
  // becomes an int.
  const int connect =
      std::min<int>(left, static_cast<int>(std::min<long long>(
                              request.connect_timeout.count(), 0x7fffffff)));
  // In order: resolving, connecting, sending, receiving. Each limit covers single operations and
  // not their sum, which is why Transfer checks the deadline as well.
  if (!WinHttpSetTimeouts(session.get(), connect, connect, left, left)) {
    return LastError("could not set the time limits");
  }

  std::string host = url.host;
  // An IPv6 address loses its brackets: "[::1]" has 5 characters, and the 3 from index 1 give
  // "::1".
  if (host.size() > 2 && host.front() == '[')
    host = host.substr(1, host.size() - 2);
  Handle connection(
      WinHttpConnect(session.get(), Widen(host).c_str(), url.port, 0));
  if (!connection) return LastError("could not connect");

  const std::wstring method = Widen(request.method);
  const std::wstring target = Widen(url.target);
  Handle exchange(WinHttpOpenRequest(
      connection.get(), method.c_str(), target.c_str(), nullptr,
      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
      url.scheme == "https" ? WINHTTP_FLAG_SECURE : 0));
  if (!exchange) return LastError("could not open the request");
  // Redirects are followed by the caller, by its own rules.
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  const bool no_redirects = WinHttpSetOption(
      exchange.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof(policy));
  DWORD features = WINHTTP_DISABLE_REDIRECTS;
  const bool disabled =
      WinHttpSetOption(exchange.get(), WINHTTP_OPTION_DISABLE_FEATURE,
                       &features, sizeof(features));
  // Either option is enough, so only the failure of both is an error. With neither, WinHTTP would
  // follow redirects itself and the caller's rules would be passed over.
  if (!no_redirects && !disabled) {
    return LastError("could not turn off redirects");
  }
  // The wait for the answer's head has a limit of its own.
  DWORD wait = static_cast<DWORD>(left);
  WinHttpSetOption(exchange.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT,
                   &wait, sizeof(wait));

  std::wstring headers;
  if (request.body != nullptr) {
    headers = L"Content-Type: " + Widen(request.content_type) + L"\r\n";
  }
  const DWORD body_size =
      request.body != nullptr ? static_cast<DWORD>(request.body->size()) : 0;
  // An empty body is sent as no data, yet it keeps its Content-Type, since `headers` depends only
  // on the pointer. The cast is there because WinHTTP's parameter is not const.
  void* body_data = request.body != nullptr && !request.body->empty()
                        ? const_cast<char*>(request.body->data())
                        : WINHTTP_NO_REQUEST_DATA;
  // Sending and waiting for the answer's head do not look at the flag; the next check is in
  // Transfer's read loop.
  if (Cancelled(request)) return Fail("cancelled");
  return Transfer(exchange.get(), request, headers, body_data, body_size);
}

namespace {

// `body_data` points into request.body, which must stay unchanged until WinHttpReceiveResponse has
// returned.
Result<ExchangeAnswer> Transfer(HINTERNET exchange,
                                const ExchangeRequest& request,
                                const std::wstring& headers, void* body_data,
                                DWORD body_size) {
  // A header length of -1 lets WinHTTP measure the terminated string. Data size and total size are
  // equal because the whole body goes out with this call.
  if (!WinHttpSendRequest(
          exchange,
          headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
          headers.empty() ? 0 : static_cast<DWORD>(-1L), body_data, body_size,
          body_size, 0)) {
    return LastError("could not send the request");
  }
  if (!WinHttpReceiveResponse(exchange, nullptr)) {
    return LastError("no answer");
  }

  ExchangeAnswer answer;
  DWORD status = 0;
  DWORD size = sizeof(status);
  if (!WinHttpQueryHeaders(
          exchange, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
          WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
          WINHTTP_NO_HEADER_INDEX)) {
    return LastError("could not read the answer's status");
  }
  answer.status = static_cast<int>(status);

  // Asked without a buffer, WinHTTP fails and reports the size needed in bytes. If there is no
  // Location header the error is a different one, and `location` stays empty.
  size = 0;
  WinHttpQueryHeaders(exchange, WINHTTP_QUERY_LOCATION,
                      WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                      &size, WINHTTP_NO_HEADER_INDEX);
  // A header of 64 KiB or more is treated as if it were absent.
  if (GetLastError() == ERROR_INSUFFICIENT_BUFFER && size > 0 && size < 65536) {
    // For 10 characters the first call reports 22 bytes, terminator included, and 12 wchar_t are
    // reserved. The second call sets `size` to 20, without the terminator, so the resize leaves
    // 10.
    std::wstring location(size / sizeof(wchar_t) + 1, L'\0');
    if (WinHttpQueryHeaders(exchange, WINHTTP_QUERY_LOCATION,
                            WINHTTP_HEADER_NAME_BY_INDEX, location.data(),
                            &size, WINHTTP_NO_HEADER_INDEX)) {
      location.resize(size / sizeof(wchar_t));
      answer.location = Narrow(location);
    }
  }

  size_t received = 0;
  char buffer[8192];
  while (true) {
    // Checked before each read of at most 8 KiB, so an answer that trickles in still meets the
    // deadline. A read already waiting is not interrupted.
    if (Cancelled(request)) return Fail("cancelled");
    if (MillisecondsLeft(request.deadline) <= 0) return Fail("timed out");
    DWORD read = 0;
    if (!WinHttpReadData(exchange, buffer, sizeof(buffer), &read)) {
      return LastError("could not read the answer");
    }
    // A successful read of zero bytes marks the end of the answer.
    if (read == 0) break;
    if (received + read > request.max_body_bytes) {
      return Fail("the answer is larger than {} bytes", request.max_body_bytes);
    }
    // Dropped bytes count too, so the limit does not depend on keep_body.
    received += read;
    if (request.keep_body) answer.body.append(buffer, read);
  }
  return answer;
}

}  // namespace
}  // namespace ostrel::platform::internal
