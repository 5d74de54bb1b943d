// The browser console served beside the API: once the manager has started,
// its web server listens on the address of the settings' "app.console" and
// tells the page where the API is.
#ifndef OSTREL_DESKTOP_WEB_CONSOLE_H_
#define OSTREL_DESKTOP_WEB_CONSOLE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/print.h"
#include "console/console_server.h"
#include "desktop/service.h"
#include "desktop/settings.h"
#include "lib/assets.h"

namespace ostrel::desktop {

// The port the console takes when its settings give none.
inline constexpr uint16_t kDefaultConsolePort = 3012;

// The port written in `url` ("http://localhost:3012/" gives 3012), or
// kDefaultConsolePort when it names none that can be listened on.
uint16_t ConsoleUrlPort(std::string_view url);

// Where the console is served: the one address from which the listening
// socket, the logged and opened address and the API's default origins all
// follow.
struct ConsoleAddress {
  std::string host;
  int64_t port = 0;

  friend bool operator==(const ConsoleAddress&,
                         const ConsoleAddress&) = default;
};

// The settings' "app.console", a port of 0 replaced by the port of
// `console_url`, the build's console address.
ConsoleAddress EffectiveConsoleAddress(const ConsoleSettings& settings,
                                       std::string_view console_url);

// The address to open in a browser: "http://localhost:PORT/" for a console
// on a loopback address or on every interface, else "http://HOST:PORT/".
std::string ConsoleBrowserUrl(const ConsoleAddress& address);

// The API's default allowed origins: the console's origin in its "http://"
// and "https://" forms, joined by ", ". A console on a loopback address or
// on every interface is reached as "localhost" and as "127.0.0.1" (and as
// "[::1]" when it listens on IPv6), and each of them is admitted.
std::string ConsoleOrigins(const ConsoleAddress& address);

class WebConsole : public Console {
 public:
  // `files` and `loader` must outlive the console. `api` is asked when the
  // console starts, so it sees the API's settings as the manager's start
  // applied them. A port of 0 in the settings means the port of
  // `console_url`.
  WebConsole(const lib::AssetStore& files, const SettingsLoader& loader,
             std::function<console::ApiEndpoint()> api, std::string console_url,
             PrintFunc log = StandardLog);
  ~WebConsole() override;
  WebConsole(const WebConsole&) = delete;
  WebConsole& operator=(const WebConsole&) = delete;

  // Starts serving and logs "Console at " with its address as a browser
  // opens it (ConsoleBrowserUrl). An address that cannot be listened on is
  // logged once; the application runs on without the console.
  void Run() override;
  void Stop() override;
  // The port served on; 0 when not serving.
  uint16_t Port() const;

 private:
  const lib::AssetStore& files_;
  const SettingsLoader& loader_;
  const std::function<console::ApiEndpoint()> api_;
  const std::string console_url_;
  const PrintFunc log_;
  std::unique_ptr<console::ConsoleServer> server_;
};

}  // namespace ostrel::desktop

#endif  // OSTREL_DESKTOP_WEB_CONSOLE_H_
