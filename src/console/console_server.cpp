/*
 * Serves the console's files over HTTP from an asset store. The router gets one GET route for each
 * asset name plus "/" for the index page, behind a host check. Each request works out the API
 * address anew from its Host header, since the policy and the configuration script both have to
 * name the address that this browser can reach.
 */
#include "console/console_server.h"

#include <string>
#include <utility>

#include "console/console_files.h"
#include "console/web_assets.h"
#include "http/router.h"
#include "http/server.h"
#include "service/middlewares/host.h"

namespace ostrel::console {
namespace {

using http::Context;

constexpr std::string_view kIndex = "index.html";
// The store has to list this name for it to get a route; ServeFile then answers with generated
// text in place of the stored content.
constexpr std::string_view kConfigScript = "js/config.js";

void SetCommonHeaders(Context& c, std::string_view api_address) {
  c.SetHeader("Content-Security-Policy", ContentSecurityPolicy(api_address));
  c.SetHeader("X-Content-Type-Options", "nosniff");
  c.SetHeader("Referrer-Policy", "no-referrer");
  // The files change with the program; the browser asks again each time.
  c.SetHeader("Cache-Control", "no-cache");
}

void ServeFile(Context& c, const lib::AssetStore& files,
               const std::string& path, const ApiEndpoint& api) {
  const std::string api_address =
      ApiAddress(api.host, api.port, c.Header("Host"));
  SetCommonHeaders(c, api_address);
  c.SetHeader("Content-Type", ContentType(path));
  if (path == kConfigScript) {
    c.Write(200, ConfigScript(api_address));
    return;
  }
  // Set before the choice below, so that the gzip and the plain answer both tell caches that the
  // encoding matters.
  c.SetHeader("Vary", "Accept-Encoding");
  if (AcceptsGzip(c.Header("Accept-Encoding"))) {
    auto gzip = files.AssetGzip(path);
    // An asset without a gzip form falls through to the plain content.
    if (gzip) {
      c.SetHeader("Content-Encoding", "gzip");
      c.Write(200, std::string(gzip->begin(), gzip->end()));
      return;
    }
  }
  auto content = files.Asset(path);
  if (!content) {
    // Routes come from the store's own names, so absent content is a failure of the server, not an
    // unknown path.
    c.Write(500, "");
    return;
  }
  c.Write(200, std::string(content->begin(), content->end()));
}

std::shared_ptr<http::Router> BuildRouter(const lib::AssetStore& files,
                                          const ApiEndpoint& api) {
  auto router = std::make_shared<http::Router>();
  router->Use(service::CheckHost());
  auto root = router->Root();
  for (const std::string& path : files.AssetNames()) {
    // The path and the endpoint are copied because the handler outlives this loop and call. The
    // store is captured by reference and must outlive the router.
    root.Get("/" + path, [&files, path, api](Context& c) {
      ServeFile(c, files, path, api);
    });
  }
  root.Get("/", [&files, api](Context& c) {
    ServeFile(c, files, std::string(kIndex), api);
  });
  return router;
}

}  // namespace

const lib::AssetStore& ConsoleFiles() { return WebAssets(); }

ConsoleServer::ConsoleServer(const lib::AssetStore& files, ApiEndpoint api) {
  http::ServerOptions options;
  options.io_threads = 1;
  options.worker_threads = 1;
  server_ = std::make_unique<http::Server>(BuildRouter(files, api), options);
}

// Stop also runs here after an explicit Stop, so the server's Stop has to accept a repeated call.
ConsoleServer::~ConsoleServer() { Stop(); }

Status ConsoleServer::Start(std::string_view host, uint16_t port) {
  return server_->Start(host, port);
}

uint16_t ConsoleServer::Port() const { return server_->Port(); }

void ConsoleServer::Stop() { server_->Stop(); }

}  // namespace ostrel::console
