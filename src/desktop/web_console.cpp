/*
 * Works out one address for the web console and runs the server on it. EffectiveConsoleAddress
 * merges the settings with the console URL; the browser address and the list of origins are both
 * built from such a ConsoleAddress. Run reads the settings, starts a ConsoleServer and keeps it in
 * server_ only once it listens. An empty server_ is therefore what Run, Stop and Port take to mean
 * "not serving".
 */
#include "desktop/web_console.h"

#include <fmt/format.h>

#include <charconv>
#include <utility>
#include <vector>

#include "base/result.h"

namespace ostrel::desktop {

namespace {

// "[::1]" for IPv6 hosts, the host as it is otherwise.
std::string UrlHost(std::string_view host) {
  // A colon occurs in IPv6 addresses but not in host names or IPv4 ones. The host must come
  // without brackets, as they would be added a second time.
  if (host.find(':') != std::string_view::npos) {
    return fmt::format("[{}]", host);
  }
  return std::string(host);
}

// Hosts under which a browser reaches the console on this machine by the
// name "localhost": loopback and every interface.
bool ReachedAsLocalhost(std::string_view host) {
  for (std::string_view local :
       {"", "localhost", "127.0.0.1", "::1", "0.0.0.0", "::"}) {
    if (host == local) return true;
  }
  return false;
}

bool ListensOnIpv6Loopback(std::string_view host) {
  return host == "::1" || host == "::" || host == "localhost";
}

}  // namespace

ConsoleAddress EffectiveConsoleAddress(const ConsoleSettings& settings,
                                       std::string_view console_url) {
  // Only 0 is replaced. Other ports pass unchanged, even those out of range, which Run turns down.
  return ConsoleAddress{
      .host = settings.host,
      .port = settings.port == 0 ? ConsoleUrlPort(console_url) : settings.port};
}

std::string ConsoleBrowserUrl(const ConsoleAddress& address) {
  const std::string host =
      ReachedAsLocalhost(address.host) ? "localhost" : UrlHost(address.host);
  return fmt::format("http://{}:{}/", host, address.port);
}

std::string ConsoleOrigins(const ConsoleAddress& address) {
  std::vector<std::string> hosts;
  if (ReachedAsLocalhost(address.host)) {
    hosts = {"localhost", "127.0.0.1"};
    if (ListensOnIpv6Loopback(address.host)) hosts.push_back("[::1]");
  } else {
    hosts = {UrlHost(address.host)};
  }
  std::vector<std::string> origins;
  for (const char* scheme : {"http", "https"}) {
    for (const std::string& host : hosts) {
      origins.push_back(fmt::format("{}://{}:{}", scheme, host, address.port));
    }
  }
  return fmt::format("{}", fmt::join(origins, ", "));
}

uint16_t ConsoleUrlPort(std::string_view url) {
  std::string_view rest = url;
  if (const size_t scheme = rest.find("://"); scheme != rest.npos) {
    rest.remove_prefix(scheme + 3);
  }
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // User information may contain a colon of its own, so it goes first: "u:p@[::1]:3012" becomes
  // "[::1]:3012".
  if (const size_t at = authority.rfind('@'); at != authority.npos) {
    authority.remove_prefix(at + 1);
  }
  // The port follows the last colon, after the brackets of an IPv6 host.
  const size_t bracket = authority.rfind(']');
  const size_t colon = authority.rfind(':');
  // In "[::1]" the last colon is at index 2, before the bracket at 4, so it belongs to the host
  // and no port is given.
  if (colon == authority.npos ||
      (bracket != authority.npos && colon < bracket)) {
    return kDefaultConsolePort;
  }
  const std::string_view digits = authority.substr(colon + 1);
  uint16_t port = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // Refuses an empty port, "80a" (stops before the end), "70000" (does not fit in uint16_t) and
  // "0".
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
  const ConsoleAddress address =
      EffectiveConsoleAddress(loader_.Get().app.console, console_url_);
  auto server = std::make_unique<console::ConsoleServer>(
      files_, api_ ? api_() : console::ApiEndpoint{});
  // The configured port is wider than 16 bits, so its range is checked before the cast; 65536
  // would otherwise wrap to 0.
  const Status listening =
      address.port > 0 && address.port <= 65535
          ? server->Start(address.host, static_cast<uint16_t>(address.port))
          : Fail("listen tcp {}:{}: invalid port", UrlHost(address.host),
                 address.port);
  if (!listening) {
    log_(fmt::format("The web console is not served: {}",
                     listening.error().message()));
    return;
  }
  log_(fmt::format("Console at {}",
                   ConsoleBrowserUrl({address.host, server->Port()})));
  server_ = std::move(server);
}

void WebConsole::Stop() {
  // Makes a second Stop harmless, such as the destructor's after an explicit one.
  if (!server_) return;
  server_->Stop();
  server_.reset();
}

uint16_t WebConsole::Port() const { return server_ ? server_->Port() : 0; }

}  // namespace ostrel::desktop
