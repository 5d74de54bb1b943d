// Raw bytes as an HTTP request: parsed with the server's limits, then run
// through the API router, its middlewares and the route handler over empty
// stores. Nothing may crash, whatever the request line, headers or body
// hold; answers are checked for the status range and for the error body
// being JSON.
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "http/exchange.h"
#include "lib/updater.h"
#include "service/plugin/api_router.h"

namespace {

namespace beast_http = boost::beast::http;
using namespace ostrel;

class FixedUpdater : public lib::Updater {
 public:
  Status Check() override { return Ok(); }
  bool IsChecked() const override { return false; }
  std::chrono::system_clock::time_point LastCheck() const override {
    return {};
  }
  lib::AppUpdate Update() const override { return {}; }
  lib::AppVersion Version() const override {
    return {.name = "Ostrel <Desktop> & co", .version = "1.0.0"};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FixedUpdater updater;
  beast_http::request_parser<beast_http::string_body> parser;
  parser.body_limit(1 << 20);
  parser.eager(true);
  boost::beast::error_code ec;
  const char* bytes = reinterpret_cast<const char*>(data);
  size_t used = 0;
  while (used < size && !parser.is_done()) {
    const size_t n =
        parser.put(boost::asio::buffer(bytes + used, size - used), ec);
    if (ec == beast_http::error::need_more) break;
    if (ec || n == 0) return 0;
    used += n;
  }
  if (!parser.is_done()) {
    // The end of the input ends a body that runs to the end of the stream.
    if (!parser.got_some()) return 0;
    parser.put_eof(ec);
    if (ec || !parser.is_done()) return 0;
  }
  http::BeastRequest request = parser.release();
  http::BeastResponse response;

  // The origin check runs for inputs whose size is odd.
  const service::ApiServices services = service::NewApiServices();
  auto router = service::NewApiRouter(
      services, updater,
      size % 2 == 1 ? "http://a.example, https://a.example" : "");
  http::Exchange exchange{
      .request = request, .response = response, .remote_ip = "127.0.0.1"};
  router->Serve(exchange);

  const unsigned status = response.result_int();
  if (status < 100 || status > 599) std::abort();
  const std::string& body = response.body();
  if (body.starts_with("{\"error_message\": ") &&
      !nlohmann::json::accept(body)) {
    std::abort();
  }
  return 0;
}
