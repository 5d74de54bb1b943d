/*
 * Refuses requests whose "Host" does not name this loopback server on its own port. CheckHost
 * applies IsLoopbackHost only when the server listens on loopback, and otherwise lets the chain
 * continue. A refusal is written completely here, language and content type included, so it does
 * not depend on the locale or content type middleware having run.
 */
#include "service/middlewares/host.h"

#include <array>
#include <cctype>
#include <charconv>
#include <nlohmann/json.hpp>
#include <string>

#include "lib/catalogue.h"
#include "service/middlewares/json_content_type.h"
#include "service/middlewares/locale.h"

namespace ostrel::service {
namespace {

constexpr std::array<std::string_view, 3> kLoopbackNames = {
    "localhost", "127.0.0.1", "[::1]"};

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter because std::tolower is undefined for negative char values.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The request's language: the locale middleware's when it ran, else the
// header's.
std::string RequestLanguage(const http::Context& c) {
  if (auto stored = c.Get(kLocaleKey)) {
    // The pointer form of any_cast gives null for another type instead of throwing, so the header
    // is used then.
    if (const auto* text = std::any_cast<std::string>(&*stored)) return *text;
  }
  return MatchLocale(c.Header("Accept-Language"));
}

std::string Translate(std::string_view locale, std::string_view key) {
  auto translate = lib::CatalogueTranslateFunc(locale);
  return translate ? (*translate)(key) : std::string(key);
}

std::string JsonString(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false,
                                   nlohmann::json::error_handler_t::replace);
}

}  // namespace

// With port 8080, "LOCALHOST:8080" splits into a name and a matching port and passes. "[::1]" has
// its last colon inside the brackets, so it counts as having no port and is refused unless the
// port is 80.
bool IsLoopbackHost(std::string_view host, uint16_t port) {
  std::string_view name = host;
  std::string_view port_text;
  // The port follows the last colon, unless that colon is inside "[...]".
  const size_t colon = host.rfind(':');
  if (colon != std::string_view::npos &&
      host.find(']', colon) == std::string_view::npos) {
    name = host.substr(0, colon);
    port_text = host.substr(colon + 1);
    uint16_t value = 0;
    auto [end, ec] = std::from_chars(
        port_text.data(), port_text.data() + port_text.size(), value);
    // The whole text must be a number that fits uint16_t: "localhost:", "localhost:80x" and
    // "localhost:65536" all fail.
    if (port_text.empty() || ec != std::errc() ||
        end != port_text.data() + port_text.size() || value != port) {
      return false;
    }
  } else if (port != 80) {
    // A missing port stands for 80, the HTTP default, so it cannot match a server on another port.
    return false;
  }
  for (std::string_view allowed : kLoopbackNames) {
    if (EqualsIgnoringCase(name, allowed)) return true;
  }
  return false;
}

http::Handler CheckHost() {
  return [](http::Context& c) {
    if (!c.ServerOnLoopback() ||
        IsLoopbackHost(c.Header("Host"), c.ServerPort())) {
      return c.Next();
    }
    const std::string locale = RequestLanguage(c);
    const std::string info = fmt::format(
        "Only localhost:{0}, 127.0.0.1:{0} and [::1]:{0} are served",
        c.ServerPort());
    std::string body =
        "{\"error_message\": " +
        JsonString(Translate(locale, kHostNotServedKey)) +
        ", \"error_info\": " + JsonString(Translate(locale, info)) + "}";
    // The body is recorded before Write moves it.
    c.AddError(body);
    c.SetHeader("Content-Type", kJsonContentType);
    c.Write(421, std::move(body));
    c.Abort();
  };
}

}  // namespace ostrel::service
