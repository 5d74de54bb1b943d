// What the console's web server answers, apart from the serving itself: the
// content type of each file, the address of the API that the browser is
// given, and the content security policy that confines the page to it.
#ifndef OSTREL_CONSOLE_CONSOLE_FILES_H_
#define OSTREL_CONSOLE_CONSOLE_FILES_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::console {

// The content type of a file by its extension ("js/main.js" is
// "text/javascript; charset=utf-8"); unknown kinds are
// "application/octet-stream".
std::string_view ContentType(std::string_view path);

// The API's address as a browser must write it, "http://127.0.0.1:3011".
// `api_host` is the host the API listens on. When it is a wildcard ("",
// "0.0.0.0", "::"), the API answers on every address of the machine, and
// the browser reaches it under the host name it used for the console: the
// host of `request_host` (the request's "Host" header), or 127.0.0.1 when
// that is absent or not a plain host name or address.
std::string ApiAddress(std::string_view api_host, int64_t api_port,
                       std::string_view request_host);

// The policy of every answer: scripts, styles and images only from the
// console itself, no inline code, and connections only to the API at
// `api_address` (HTTP and its WebSocket).
std::string ContentSecurityPolicy(std::string_view api_address);

// The script that tells the console where the API is.
std::string ConfigScript(std::string_view api_address);

// Whether an "Accept-Encoding" header admits gzip.
bool AcceptsGzip(std::string_view accept_encoding);

}  // namespace ostrel::console

#endif  // OSTREL_CONSOLE_CONSOLE_FILES_H_
