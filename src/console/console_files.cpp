/*
 * Works out the texts and headers that depend on a file's name or on the request: content type,
 * API address, security policy, configuration script and the choice of gzip. The functions are
 * pure and keep no state. The address from ApiAddress is meant to be handed on to
 * ContentSecurityPolicy and ConfigScript, so that the page is told to use the same address it is
 * allowed to connect to.
 */
#include "console/console_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/text.h"

namespace ostrel::console {
namespace {

// Keys are lower case and include the dot, because ContentType compares them with a lowered
// extension that starts at the dot. The array size has to grow with the list.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11>
    kContentTypes{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".txt", "text/plain; charset=utf-8"},
        {".woff2", "font/woff2"},
        {".webmanifest", "application/manifest+json"},
    }};

bool IsWildcard(std::string_view host) {
  return host.empty() || host == "0.0.0.0" || host == "::" || host == "[::]";
}

// A host name or an IPv4 address: letters, digits, dots and dashes.
bool IsPlainHost(std::string_view host) {
  // The lambda takes unsigned char because std::isalnum is undefined for negative values, which a
  // plain char can hold.
  return !host.empty() && host.size() <= 253 &&
         std::all_of(host.begin(), host.end(), [](unsigned char c) {
           return std::isalnum(c) || c == '.' || c == '-';
         });
}

bool IsIpv6Literal(std::string_view host) {
  return !host.empty() && host.size() <= 45 &&
         host.find(':') != std::string_view::npos &&
         std::all_of(host.begin(), host.end(), [](unsigned char c) {
           return std::isxdigit(c) || c == ':' || c == '.';
         });
}

// The host of a "Host" header ("example:3012", "[::1]:3012"), written as it
// goes into an address (IPv6 in brackets); empty when it is none of the
// plain forms.
std::string HostOfHeader(std::string_view header) {
  header = Trim(header);
  if (header.starts_with('[')) {
    const size_t end = header.find(']');
    if (end == std::string_view::npos) return "";
    const std::string_view inner = header.substr(1, end - 1);
    // For "[::1]:3012" the closing bracket is at 4, so inner is the 3 characters "::1" and the
    // port is dropped.
    return IsIpv6Literal(inner) ? fmt::format("[{}]", inner) : "";
  }
  // Without a colon, find gives npos and substr keeps the whole header.
  const std::string_view host = header.substr(0, header.find(':'));
  return IsPlainHost(host) ? AsciiLower(host) : "";
}

}  // namespace

std::string_view ContentType(std::string_view path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // The dot must come after the last slash: in "v1.2/readme" it belongs to the directory, and the
  // file has no extension.
  if (dot != std::string_view::npos &&
      (slash == std::string_view::npos || dot > slash)) {
    const std::string extension = AsciiLower(path.substr(dot));
    for (const auto& [known, type] : kContentTypes) {
      if (extension == known) return type;
    }
  }
  return "application/octet-stream";
}

std::string ApiAddress(std::string_view api_host, int64_t api_port,
                       std::string_view request_host) {
  std::string host;
  // Text from the request ends up in a policy header and a script, so it is used only in the forms
  // that HostOfHeader accepts.
  if (IsWildcard(api_host)) {
    host = HostOfHeader(request_host);
    if (host.empty()) host = "127.0.0.1";
  } else if (IsIpv6Literal(api_host)) {
    host = fmt::format("[{}]", api_host);
  } else {
    host = std::string(api_host);
  }
  return fmt::format("http://{}:{}", host, api_port);
}

std::string ContentSecurityPolicy(std::string_view api_address) {
  std::string socket(api_address);
  if (socket.starts_with("https://")) {
    socket.replace(0, 5, "wss");
  } else if (socket.starts_with("http://")) {
    socket.replace(0, 4, "ws");
  }
  return fmt::format(
      "default-src 'none'; script-src 'self'; style-src 'self'; "
      "img-src 'self'; connect-src {} {}; base-uri 'none'; "
      "form-action 'none'; frame-ancestors 'none'",
      api_address, socket);
}

std::string ConfigScript(std::string_view api_address) {
  // A JSON string is a valid JavaScript string literal.
  return fmt::format(
      "// Where the service's HTTP API answers, as this program serves it.\n"
      "export const apiBase = {};\n",
      nlohmann::json(std::string(api_address)).dump());
}

// The first gzip item decides. In "br, gzip;q=0.5" the item "br" is skipped, then the weight
// "q=0.5" has a 5 among its digits, so the answer is true; an empty header gives false.
bool AcceptsGzip(std::string_view accept_encoding) {
  while (!accept_encoding.empty()) {
    const size_t comma = accept_encoding.find(',');
    const std::string_view item = accept_encoding.substr(0, comma);
    accept_encoding = comma == std::string_view::npos
                          ? std::string_view()
                          : accept_encoding.substr(comma + 1);
    const size_t semicolon = item.find(';');
    if (AsciiLower(Trim(item.substr(0, semicolon))) != "gzip") continue;
    if (semicolon == std::string_view::npos) return true;
    // "q=0" (also written 0.0, 0.000) refuses the coding.
    std::string weight = AsciiLower(Trim(item.substr(semicolon + 1)));
    std::erase(weight, ' ');
    if (!weight.starts_with("q=")) return true;
    // The search starts at 2, past "q=". Finding nothing but zeros and dots means a weight of
    // zero.
    return weight.find_first_not_of("0.", 2) != std::string::npos;
  }
  return false;
}

}  // namespace ostrel::console
