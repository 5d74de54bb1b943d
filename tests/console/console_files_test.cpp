/*
 * Tests the functions behind the console's web answers: content types, the API address the browser
 * is told, the security policy and script built around that address, and the reading of
 * Accept-Encoding. They are called with plain strings, so no server runs here.
 */
#include "console/console_files.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrel::console {
namespace {

TEST(ConsoleFilesTest, ContentTypeByExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  // The extension is what follows the last dot of the last path part, in any letter case. So
  // "dir.js/file" has none, and "archive.tar.gz" counts as "gz", which has no type of its own
  // here.
  for (const Case& c : {
           Case{"index.html", "text/html; charset=utf-8"},
           Case{"js/main.js", "text/javascript; charset=utf-8"},
           Case{"css/console.css", "text/css; charset=utf-8"},
           Case{"favicon.svg", "image/svg+xml"},
           Case{"IMG/LOGO.PNG", "image/png"},
           Case{"README", "application/octet-stream"},
           Case{"dir.js/file", "application/octet-stream"},
           Case{"archive.tar.gz", "application/octet-stream"},
       }) {
    EXPECT_EQ(ContentType(c.path), c.type) << c.path;
  }
}

TEST(ConsoleFilesTest, ApiAddressForTheBrowser) {
  struct Case {
    const char* api_host;
    const char* request_host;
    const char* address;
  };
  for (const Case& c : {
           Case{"127.0.0.1", "localhost:3012", "http://127.0.0.1:3011"},
           Case{"localhost", "", "http://localhost:3011"},
           Case{"::1", "", "http://[::1]:3011"},
           // On every interface the browser uses the name it knows.
           Case{"0.0.0.0", "Desk.example:3012", "http://desk.example:3011"},
           Case{"::", "192.168.1.5:3012", "http://192.168.1.5:3011"},
           Case{"", "[fe80::1]:3012", "http://[fe80::1]:3011"},
           Case{"0.0.0.0", "", "http://127.0.0.1:3011"},
           // Nothing but a plain host name or address gets into the page.
           Case{"0.0.0.0", "x' y:3012", "http://127.0.0.1:3011"},
           Case{"0.0.0.0", "a\"b", "http://127.0.0.1:3011"},
           Case{"0.0.0.0", "[::1 x]:1", "http://127.0.0.1:3011"},
       }) {
    EXPECT_EQ(ApiAddress(c.api_host, 3011, c.request_host), c.address)
        << c.api_host << " / " << c.request_host;
  }
}

TEST(ConsoleFilesTest, PolicyAllowsOnlyTheApiForConnections) {
  EXPECT_EQ(ContentSecurityPolicy("http://127.0.0.1:3011"),
            "default-src 'none'; script-src 'self'; style-src 'self'; "
            "img-src 'self'; connect-src http://127.0.0.1:3011 "
            "ws://127.0.0.1:3011; base-uri 'none'; form-action 'none'; "
            "frame-ancestors 'none'");
  // The WebSocket source follows the scheme of the API address: http gives ws and https gives wss.
  EXPECT_NE(ContentSecurityPolicy("https://h:1")
                .find("connect-src https://h:1 "
                      "wss://h:1;"),
            std::string::npos);
}

TEST(ConsoleFilesTest, ConfigScriptNamesTheApi) {
  EXPECT_EQ(ConfigScript("http://[::1]:3011"),
            "// Where the service's HTTP API answers, as this program serves "
            "it.\nexport const apiBase = \"http://[::1]:3011\";\n");
}

TEST(ConsoleFilesTest, AcceptsGzip) {
  for (const char* header : {"gzip", "gzip, deflate, br", "br, GZIP",
                             "deflate, gzip;q=0.5", "gzip ; q=1"}) {
    EXPECT_TRUE(AcceptsGzip(header)) << header;
  }
  // A weight of zero refuses gzip, however many decimals it has, and a weight without a number
  // counts as a refusal too. The name must match whole, so "xgzip" is another coding.
  for (const char* header : {"", "identity", "deflate, br", "gzip;q=0",
                             "gzip; q=0.000", "xgzip", "gzip;q="}) {
    EXPECT_FALSE(AcceptsGzip(header)) << header;
  }
}

}  // namespace
}  // namespace ostrel::console
