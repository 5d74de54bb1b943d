// The web server of the browser console: serves the console's files, which
// are compiled into the program, on an address of its own, and tells the
// page where the API is. Only GET is answered; every answer carries a
// content security policy that lets the page talk to the API alone. On a
// loopback address only the loopback host names are served (see
// service::CheckHost).
#ifndef OSTREL_CONSOLE_CONSOLE_SERVER_H_
#define OSTREL_CONSOLE_CONSOLE_SERVER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "lib/assets.h"

namespace ostrel::http {
class Server;
}

namespace ostrel::console {

// Where the API listens, as configured for it.
struct ApiEndpoint {
  std::string host;
  int64_t port = 0;
};

class ConsoleServer {
 public:
  // `files` must outlive the server; "index.html" answers "/".
  ConsoleServer(const lib::AssetStore& files, ApiEndpoint api);
  ~ConsoleServer();
  ConsoleServer(const ConsoleServer&) = delete;
  ConsoleServer& operator=(const ConsoleServer&) = delete;

  // Listens on `host` and `port` (0: a free port) and serves. Fails with
  // "listen tcp <host>:<port>: <reason>" when the address cannot be used.
  Status Start(std::string_view host, uint16_t port);
  // The port listened on; 0 before Start.
  uint16_t Port() const;
  // Stops serving and waits for the server's threads. Idempotent.
  void Stop();

 private:
  std::unique_ptr<http::Server> server_;
};

// The console's files, as built into the program.
const lib::AssetStore& ConsoleFiles();

}  // namespace ostrel::console

#endif  // OSTREL_CONSOLE_CONSOLE_SERVER_H_
