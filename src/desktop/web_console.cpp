#include "desktop/web_console.h"

#include <charconv>
#include <utility>

#include "base/result.h"

namespace ostrel::desktop {

namespace {

// "[::1]" for IPv6 hosts, the host as it is otherwise.
std::string UrlHost(std::string_view host) {
  if (host.find(':') != std::string_view::npos) {
    return fmt::format("[{}]", host);
  }
  return std::string(host);
}

}  // namespace

uint16_t ConsoleUrlPort(std::string_view url) {
  std::string_view rest = url;
  if (const size_t scheme = rest.find("://"); scheme != rest.npos) {
    rest.remove_prefix(scheme + 3);
  }
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != authority.npos) {
    authority.remove_prefix(at + 1);
  }
  // The port follows the last colon, after the brackets of an IPv6 host.
  const size_t bracket = authority.rfind(']');
  const size_t colon = authority.rfind(':');
  if (colon == authority.npos ||
      (bracket != authority.npos && colon < bracket)) {
    return kDefaultConsolePort;
  }
  const std::string_view digits = authority.substr(colon + 1);
  uint16_t port = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (error != std::errc() || end != digits.data() + digits.size() ||
      port == 0) {
    return kDefaultConsolePort;
  }
  return port;
}

WebConsole::WebConsole(const lib::AssetStore& files,
                       const SettingsLoader& loader,
                       std::function<console::ApiEndpoint()> api,
                       std::string console_url, PrintFunc log)
    : files_(files),
      loader_(loader),
      api_(std::move(api)),
      console_url_(std::move(console_url)),
      log_(log ? std::move(log) : StandardLog) {}

WebConsole::~WebConsole() { Stop(); }

void WebConsole::Run() {
  if (server_) return;
  const ConsoleSettings settings = loader_.Get().app.console;
  const int64_t port =
      settings.port == 0 ? ConsoleUrlPort(console_url_) : settings.port;
  auto server = std::make_unique<console::ConsoleServer>(
      files_, api_ ? api_() : console::ApiEndpoint{});
  const Status listening =
      port > 0 && port <= 65535
          ? server->Start(settings.host, static_cast<uint16_t>(port))
          : Fail("listen tcp {}:{}: invalid port", UrlHost(settings.host),
                 port);
  if (!listening) {
    log_(fmt::format("The web console is not served: {}",
                     listening.error().message()));
    return;
  }
  log_(fmt::format("Console at http://{}:{}/", UrlHost(settings.host),
                   server->Port()));
  server_ = std::move(server);
}

void WebConsole::Stop() {
  if (!server_) return;
  server_->Stop();
  server_.reset();
}

uint16_t WebConsole::Port() const { return server_ ? server_->Port() : 0; }

}  // namespace ostrel::desktop
