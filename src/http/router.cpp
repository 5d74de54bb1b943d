/*
 * Matches requests to routes and fills in the answer. Groups only build up a path prefix and pass
 * each route to Router::Add, which cuts the path into segments once; Find compares these with the
 * segments of the decoded request path. Serve answers with the route's handler, a slash redirect,
 * or the middlewares followed by the 404 page, in that order of preference. Blocking does the same
 * lookup without running anything. Routes are read without a lock, so none may be added while
 * requests are served.
 */
#include "http/router.h"

#include <boost/beast/http/field.hpp>

#include "http/exchange.h"

namespace ostrel::http {
namespace {

// "/a/b" → {"a", "b"}; "/" → {""}; "/a/" → {"a", ""}.
std::vector<std::string_view> SplitPath(std::string_view path) {
  // The segments are views into `path` and live no longer than its text. A path without a leading
  // slash gives no segments, which Find treats as matching nothing.
  std::vector<std::string_view> segments;
  if (path.empty() || path.front() != '/') return segments;
  path.remove_prefix(1);
  while (true) {
    const size_t slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

// The path with its trailing slash removed, or with one added.
std::string ToggleSlash(std::string_view path) {
  // "/a/" gives "/a" and "/a" gives "/a/". The size check keeps "/" from becoming an empty path.
  if (path.size() > 1 && path.back() == '/') {
    return std::string(path.substr(0, path.size() - 1));
  }
  return std::string(path) + "/";
}

// Goes through the text once, byte by byte, so the '&' of an entity it has just written is not
// escaped again.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// An absolute-form target ("http://host/a?b") is served by its path.
std::string_view OriginForm(std::string_view target) {
  const size_t scheme = target.find("://");
  if (scheme == std::string_view::npos || target.front() == '/') return target;
  const size_t path = target.find('/', scheme + 3);
  if (path == std::string_view::npos) return "/";
  return target.substr(path);
}

}  // namespace

// The prefix is joined as plain text: no slash is added or removed between the parts. The group
// keeps a pointer to the router, which must outlive it.
RouterGroup RouterGroup::Group(std::string_view path) const {
  return RouterGroup(*router_, prefix_ + std::string(path));
}

void RouterGroup::Handle(std::string_view method, std::string_view path,
                         Handler handler, Dispatch dispatch) const {
  router_->Add(method, prefix_ + std::string(path), std::move(handler),
               dispatch);
}

void RouterGroup::Get(std::string_view path, Handler handler,
                      Dispatch dispatch) const {
  Handle("GET", path, std::move(handler), dispatch);
}

void RouterGroup::Post(std::string_view path, Handler handler) const {
  Handle("POST", path, std::move(handler));
}

void RouterGroup::Put(std::string_view path, Handler handler) const {
  Handle("PUT", path, std::move(handler));
}

void RouterGroup::Delete(std::string_view path, Handler handler) const {
  Handle("DELETE", path, std::move(handler));
}

void Router::Use(Handler middleware) {
  middlewares_.push_back(std::move(middleware));
}

RouterGroup Router::Group(std::string_view path) {
  return RouterGroup(*this, std::string(path));
}

void Router::Add(std::string_view method, std::string path, Handler handler,
                 Dispatch dispatch) {
  Route route;
  route.method = std::string(method);
  for (std::string_view segment : SplitPath(path)) {
    // ":id" is stored as the name "id" with `param` set; any other segment is stored as the
    // literal text to match.
    if (!segment.empty() && segment.front() == ':') {
      route.segments.push_back({std::string(segment.substr(1)), true});
    } else {
      route.segments.push_back({std::string(segment), false});
    }
  }
  // Moved only after the loop, whose segments are views into `path`.
  route.path = std::move(path);
  route.handler = std::move(handler);
  // An explicit kInline or kBlocking decides by itself; by default everything but GET goes to the
  // worker threads, HEAD included.
  route.blocking = dispatch == Dispatch::kBlocking ||
                   (dispatch == Dispatch::kDefault && method != "GET");
  routes_.push_back(std::move(route));
}

// Looks at every route, since a later one may be more specific. The returned pointer leads into
// `routes_` and would dangle if a route were added. `params` may be null when only the match
// matters, and is left untouched when nothing matches.
const Router::Route* Router::Find(std::string_view method,
                                  std::string_view path, Params* params) const {
  const std::vector<std::string_view> segments = SplitPath(path);
  if (segments.empty()) return nullptr;
  const Route* best = nullptr;
  for (const Route& route : routes_) {
    if (route.method != method || route.segments.size() != segments.size()) {
      continue;
    }
    bool matches = true;
    for (size_t i = 0; i < segments.size() && matches; ++i) {
      const Segment& pattern = route.segments[i];
      // A parameter takes any text but the empty one, so "/users/:id" does not match "/users/".
      matches =
          pattern.param ? !segments[i].empty() : pattern.text == segments[i];
    }
    if (!matches) continue;
    // At the first segment where the two differ, a static segment wins.
    if (best != nullptr) {
      bool better = false;
      // For "/a/b", "/a/:x" beats "/:y/b" because they first differ at segment 0, where "a" is
      // static. If the two patterns have parameters in the same places, neither is better and the
      // route added first stays.
      for (size_t i = 0; i < segments.size(); ++i) {
        if (route.segments[i].param != best->segments[i].param) {
          better = !route.segments[i].param;
          break;
        }
      }
      if (!better) continue;
    }
    best = &route;
  }
  // Filled only once the winner is known, so no values of a losing route get in.
  if (best != nullptr && params != nullptr) {
    params->clear();
    for (size_t i = 0; i < segments.size(); ++i) {
      if (best->segments[i].param) {
        params->emplace_back(best->segments[i].text, segments[i]);
      }
    }
  }
  return best;
}

// Must find the path the same way as Serve, or a handler that waits could run on a network thread.
// Requests that no route takes give false: Serve answers them without a route handler.
bool Router::Blocking(std::string_view method, std::string_view target) const {
  auto [raw_path, query] = SplitTarget(OriginForm(target));
  auto path = PercentDecode(raw_path, false);
  if (!path) return false;
  const Route* route = Find(method, *path, nullptr);
  return route != nullptr && route->blocking;
}

void Router::Serve(Exchange& exchange) const {
  namespace beast_http = boost::beast::http;
  BeastResponse& response = exchange.response;
  // The status a handler leaves in place if it sets none.
  response.result(beast_http::status::ok);
  const auto method_text = exchange.request.method_string();
  const std::string_view method(method_text.data(), method_text.size());
  const auto target_text = exchange.request.target();
  const std::string_view target =
      OriginForm({target_text.data(), target_text.size()});
  // Split before decoding, so an encoded "%3F" stays part of the path instead of starting the
  // query.
  auto [raw_path, query] = SplitTarget(target);
  auto path = PercentDecode(raw_path, false);
  // Answered before any middleware runs, as there is no usable path to give them.
  if (!path || path->empty() || path->front() != '/') {
    response.result(beast_http::status::bad_request);
    response.set(beast_http::field::content_type, "text/plain; charset=utf-8");
    response.body() = "400 Bad Request";
    return;
  }

  Params params;
  if (const Route* route = Find(method, *path, &params)) {
    Context context(exchange, middlewares_, &route->handler, std::move(params),
                    std::move(*path), query);
    context.Next();
    return;
  }

  // "/" is left out because its toggled form would be "//". The redirect returns without a
  // Context, so the middlewares do not run for it.
  if (method != "CONNECT" && *path != "/") {
    const std::string other = ToggleSlash(*path);
    if (Find(method, other, nullptr) != nullptr) {
      const bool get = method == "GET";
      // Built from the raw path, so the header keeps the client's percent-encoding; the decoded
      // form served only for the lookup. The query was cut off by SplitTarget and is put back
      // here.
      std::string location = ToggleSlash(raw_path);
      if (!query.empty()) {
        location += '?';
        location += query;
      }
      // 307 makes the client repeat the same method and body, which a 301 does not ensure for
      // methods such as POST.
      response.result(get ? beast_http::status::moved_permanently
                          : beast_http::status::temporary_redirect);
      response.set(beast_http::field::location, location);
      if (get) {
        response.set(beast_http::field::content_type,
                     "text/html; charset=utf-8");
        std::string& body = response.body();
        body = "<a href=\"";
        body += HtmlEscape(location);
        body += "\">Moved Permanently</a>.\n\n";
      }
      return;
    }
  }

  // Unknown: the middlewares still run (they may answer a preflight); an
  // answer nobody wrote becomes the 404 page.
  response.result(beast_http::status::not_found);
  // No route handler: the chain consists of the middlewares alone.
  Context context(exchange, middlewares_, nullptr, {}, std::move(*path), query);
  context.Next();
  // If a middleware wrote an answer or set another status, that answer stands.
  if (!context.Written() && context.Status() == 404) {
    response.set(beast_http::field::content_type, "text/plain");
    response.body() = "404 page not found";
  }
}

std::vector<std::string> Router::Routes() const {
  std::vector<std::string> routes;
  for (const Route& route : routes_) {
    routes.push_back(route.method + " " + route.path);
  }
  return routes;
}

}  // namespace ostrel::http
