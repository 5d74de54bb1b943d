/*
 * Turns address text into a Url, resolves references against a base Url, and decides the request
 * that follows a redirect. NextRedirect calls ResolveUrl, which hands references that name their
 * own host to ParseUrl and merges the others into the base's target. ParseUrl normalises as it
 * goes: scheme and host in lower case, a filled-in port, a target starting with "/" and no
 * fragment. SameOrigin and ToString compare those fields directly and so rely on that form. The
 * functions share no state, and failures come back as Result errors.
 */
#include "platform/url.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "base/text.h"

namespace ostrel::platform {
namespace {

uint16_t DefaultPort(std::string_view scheme) {
  return scheme == "https" ? 443 : 80;
}

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there,
// compare below 0x20 and be taken for a control character.
bool HasControlOrSpace(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F;
  });
}

// The scheme of an absolute reference ("https:..."), else empty.
std::string_view SchemeOf(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  for (size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other =
        (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    // Digits and "+-." may not come first, and a "/" or "?" before the colon ends the search too,
    // so "/x:y" and "a/b:c" count as relative.
    if (!letter && !(i > 0 && other)) return {};
  }
  return text.substr(0, colon);
}

// Removes "." and ".." segments (RFC 3986, 5.2.4).
std::string RemoveDotSegments(std::string_view path) {
  // Each segment carries its leading slash, so joining the kept ones rebuilds the path:
  // "/a/b/../c" splits into "/a", "/b", "/..", "/c"; "/.." pops "/b" and the result is "/a/c".
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos < path.size()) {
    size_t next = path.find('/', pos + 1);
    if (next == std::string_view::npos) next = path.size();
    const std::string_view segment = path.substr(pos, next - pos);
    if (segment == "/..") {
      // At the root there is nothing left to drop, so "/../x" becomes "/x".
      if (!out.empty()) out.pop_back();
      // A final dot segment names a directory, so the closing slash is kept: "/a/b/.." gives
      // "/a/", not "/a".
      if (next == path.size()) out.push_back("/");
    } else if (segment == "/.") {
      if (next == path.size()) out.push_back("/");
    } else {
      out.push_back(segment);
    }
    pos = next;
  }
  std::string result;
  for (std::string_view s : out) result.append(s);
  return result.empty() ? "/" : result;
}

}  // namespace

std::string Url::ToString() const {
  std::string text = scheme + "://" + host;
  if (port != DefaultPort(scheme)) text += ":" + std::to_string(port);
  return text + target;
}

bool Url::SameOrigin(const Url& other) const {
  return scheme == other.scheme && host == other.host && port == other.port;
}

Result<Url> ParseUrl(std::string_view text) {
  if (text.empty()) return Fail("The address is empty");
  if (text.size() > 8192) return Fail("The address is too long");
  if (HasControlOrSpace(text)) {
    return Fail("The address holds spaces or control characters");
  }
  const std::string_view scheme_text = SchemeOf(text);
  Url url;
  url.scheme = AsciiLower(scheme_text);
  // This also catches text without any scheme, since SchemeOf then gives an empty view; the
  // message quotes the first 16 characters instead.
  if (url.scheme != "http" && url.scheme != "https") {
    return Fail("Only http and https addresses are allowed, not \"{}\"",
                scheme_text.empty() ? text.substr(0, 16) : scheme_text);
  }
  // The scheme is known to be non-empty here, so a colon follows it and the offset stays within
  // the text.
  std::string_view rest = text.substr(scheme_text.size() + 1);
  if (!rest.starts_with("//")) return Fail("The address has no host");
  rest.remove_prefix(2);
  // The authority ends at the first of these characters, so an "@" or ":" further on, in a path or
  // query, is not mistaken for user information or a port.
  const size_t end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, end);
  std::string_view tail =
      end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (authority.find('@') != std::string_view::npos) {
    return Fail("Addresses with user information are not allowed");
  }
  std::string_view host = authority;
  std::string_view port_text;
  // The colons inside an IPv6 address must not be read as a port separator. "[::1]:8080" gives the
  // host "[::1]" and the port text "8080"; anything but a colon after the bracket fails.
  if (authority.starts_with("[")) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos)
      return Fail("The address has a bad host");
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return Fail("The address has a bad host");
      port_text = after.substr(1);
    }
  } else if (const size_t colon = authority.rfind(':');
             colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
  }
  if (host.empty() || host == "[]") return Fail("The address has no host");
  url.host = AsciiLower(host);
  url.port = DefaultPort(url.scheme);
  if (!port_text.empty()) {
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(
        port_text.data(), port_text.data() + port_text.size(), value);
    // from_chars stops at the first non-digit without an error, so "80x" is caught by the pointer
    // check. The range check comes before the cast, which would otherwise wrap 65616 to 80.
    if (ec != std::errc() || ptr != port_text.data() + port_text.size() ||
        value == 0 || value > 65535) {
      return Fail("The address has a bad port \"{}\"", port_text);
    }
    url.port = static_cast<uint16_t>(value);
  }
  if (const size_t hash = tail.find('#'); hash != std::string_view::npos) {
    tail = tail.substr(0, hash);
  }
  url.target = tail.empty() || tail[0] == '?' ? "/" + std::string(tail)
                                              : std::string(tail);
  return url;
}

// The order of the cases matters: a scheme first, then "//host", then a bare query, then a path.
// Testing for "/" before "//" would turn another host into a path on the base's host.
Result<Url> ResolveUrl(const Url& base, std::string_view reference) {
  if (reference.empty()) return base;
  if (HasControlOrSpace(reference)) {
    return Fail("The redirect address holds spaces or control characters");
  }
  if (!SchemeOf(reference).empty()) return ParseUrl(reference);
  if (reference.starts_with("//")) {
    return ParseUrl(base.scheme + ":" + std::string(reference));
  }
  if (const size_t hash = reference.find('#'); hash != std::string_view::npos) {
    reference = reference.substr(0, hash);
  }
  Url url = base;
  if (reference.empty()) return url;
  // A bare query replaces the base's query and keeps its path: "?p=2" at "/list?p=1" gives
  // "/list?p=2".
  if (reference[0] == '?') {
    url.target =
        base.target.substr(0, base.target.find('?')) + std::string(reference);
    return url;
  }
  std::string_view path = reference;
  std::string_view query;
  if (const size_t q = reference.find('?'); q != std::string_view::npos) {
    path = reference.substr(0, q);
    query = reference.substr(q);
  }
  std::string merged;
  if (path.starts_with("/")) {
    merged = std::string(path);
  } else {
    const std::string base_path = base.target.substr(0, base.target.find('?'));
    // The base's query is cut off first, as a slash inside it would mislead rfind. With the base
    // "/a/b?x=/y" and the path "c", "/a/" is kept and the result is "/a/c".
    merged = base_path.substr(0, base_path.rfind('/') + 1) + std::string(path);
  }
  // The query is joined on after the dot segments are gone, so a "/../" inside it stays untouched.
  url.target = RemoveDotSegments(merged) + std::string(query);
  return url;
}

bool IsRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 ||
         status == 308;
}

// The status is not checked here: anything other than 307 and 308 takes the branch that drops the
// body, so callers test IsRedirectStatus first.
Result<Redirect> NextRedirect(const Url& from, std::string_view method,
                              int status, std::string_view location) {
  if (location.empty()) {
    return Fail("The redirect ({}) names no address", status);
  }
  Result<Url> to = ResolveUrl(from, location);
  if (!to) return Fail(to.error().Wrap("Bad redirect address: {}"));
  if (from.scheme == "https" && to->scheme != "https") {
    return Fail("Refused a redirect from https to {}", to->ToString());
  }
  Redirect next{.url = std::move(*to), .method = std::string(method)};
  if (status == 307 || status == 308) {
    // GET and HEAD may move to another origin, while other methods are taken to carry a body.
    if (method != "GET" && method != "HEAD" && !from.SameOrigin(next.url)) {
      return Fail(
          "Refused a redirect ({}) that would send the request body on to {}",
          status, next.url.ToString());
    }
    next.with_body = true;
  } else if (method != "HEAD") {
    // HEAD stays HEAD, because a GET in its place would bring back a body that was not asked for.
    next.method = "GET";
  }
  return next;
}

}  // namespace ostrel::platform
