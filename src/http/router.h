// The router of the HTTP API: routes by method and path with ":name"
// parameters, route groups, and one middleware chain that runs ahead of every
// route handler and of the answer to unknown paths.
//
// Unknown paths, and known paths asked with another method, are answered
// 404 "404 page not found" after the middlewares have run; a path that
// differs from a route of its method only by a trailing slash is redirected
// there (301 for GET, 307 otherwise). Routes and middlewares are added
// before serving starts; serving only reads them, from many threads.
#ifndef OSTREL_HTTP_ROUTER_H_
#define OSTREL_HTTP_ROUTER_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/context.h"

namespace ostrel::http {

struct Exchange;
class Router;

// Where a route's handler runs: on the server's network threads, or on its
// worker threads, for handlers that may wait (on a store lock, on a
// WebSocket write).
enum class Dispatch { kDefault, kInline, kBlocking };

class RouterGroup {
 public:
  // A group below this one: its path is this group's path followed by
  // `path`.
  RouterGroup Group(std::string_view path) const;

  // The route at the group's path followed by `path` (which may be empty).
  // GET routes run inline by default, the others on the worker threads.
  void Handle(std::string_view method, std::string_view path, Handler handler,
              Dispatch dispatch = Dispatch::kDefault) const;
  void Get(std::string_view path, Handler handler,
           Dispatch dispatch = Dispatch::kDefault) const;
  void Post(std::string_view path, Handler handler) const;
  void Put(std::string_view path, Handler handler) const;
  void Delete(std::string_view path, Handler handler) const;

 private:
  friend class Router;
  RouterGroup(Router& router, std::string prefix)
      : router_(&router), prefix_(std::move(prefix)) {}

  Router* router_;
  std::string prefix_;
};

class Router {
 public:
  Router() = default;
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Appends a middleware to the chain; the chain runs in the order of Use.
  void Use(Handler middleware);
  RouterGroup Group(std::string_view path);
  // Routes outside any group.
  RouterGroup Root() { return Group(""); }

  // Whether the request's route wants the worker threads.
  bool Blocking(std::string_view method, std::string_view target) const;
  // Runs the request through the router into exchange.response (status,
  // headers and body; the server adds the framing).
  void Serve(Exchange& exchange) const;

  // Every route as "METHOD path", in the order they were added.
  std::vector<std::string> Routes() const;

 private:
  friend class RouterGroup;

  struct Segment {
    std::string text;  // a parameter's name without the colon
    bool param = false;
  };
  struct Route {
    std::string method;
    std::string path;
    std::vector<Segment> segments;
    Handler handler;
    bool blocking = false;
  };

  void Add(std::string_view method, std::string path, Handler handler,
           Dispatch dispatch);
  // The route of the method whose pattern matches `path`, static segments
  // before parameters; fills `params`.
  const Route* Find(std::string_view method, std::string_view path,
                    Params* params) const;

  HandlerChain middlewares_;
  std::vector<Route> routes_;
};

}  // namespace ostrel::http

#endif  // OSTREL_HTTP_ROUTER_H_
