// The router and the server through real sockets.
#include "http/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "http/router.h"
#include "tests/support/http/client.h"

namespace ostrel::http {
namespace {

using testing::Headers;
using testing::HttpConnection;
using testing::RawExchange;
using testing::Request;
using testing::WebSocketClient;
using namespace std::chrono_literals;

// Runs a real Server on loopback TCP and checks it from the client side, over plain HTTP, raw
// bytes and WebSockets. A test adds routes and middlewares to router_, calls Start, which binds a
// free port and stores it in port_, and then talks to that port. Handlers run on the server's
// threads, so results come back to the test through atomics, promises and futures. The WebSocket
// tests pass the accepted WsConn out of the handler and then drive both ends of the connection
// from the test. The later tests measure timeouts, queue bounds, connection counts and what Stop
// has finished by the time it returns.
class ServerTest : public ::testing::Test {
 protected:
  // Starts serving the routes added so far.
  void Start(ServerOptions options = {}) {
    // Both thread counts are written over whatever the caller passed, so a server started here
    // runs with two of each. The other options arrive unchanged, which is how a test sets its own
    // limits and timeouts.
    options.io_threads = 2;
    options.worker_threads = 2;
    server_ = std::make_unique<Server>(router_, options);
    // Port 0 lets the system choose a free port, so test processes can run side by side without
    // agreeing on numbers. The chosen port is known only after the bind, hence the call to Port()
    // below it.
    auto started = server_->Start("127.0.0.1", 0);
    // A failed ASSERT returns from this helper alone. The test body goes on after it with port_
    // still 0, so this message is the one to look at first when a whole test fails.
    ASSERT_TRUE(started) << started.error().message();
    port_ = server_->Port();
  }

  // A handler that answers with its path parameters and the query "q".
  static Handler Echo(std::string name) {
    // The name is captured by copy because the handler lives on in the router after this function
    // has returned. It shows in the body which route was chosen, and a parameter that the route
    // lacks prints as nothing: "/about" answers "about adapter= job= q=".
    return [name](Context& c) {
      c.Write(200, name + " adapter=" + c.Param("adapter_id") +
                       " job=" + c.Param("job_id") + " q=" + c.Query("q"));
    };
  }

  // Shared because a server takes the router as a shared_ptr, and one test hands the same router
  // to a second server. Members are destroyed in reverse order, so server_ goes before this
  // reference to the routes does.
  std::shared_ptr<Router> router_ = std::make_shared<Router>();
  std::unique_ptr<Server> server_;
  uint16_t port_ = 0;
};

// The server writes each answer's head itself: byte for byte what Beast's
// serializer writes for the same answer.
TEST_F(ServerTest, AnswersAreWrittenAsBeastWritesThem) {
  namespace beast_http = boost::beast::http;
  router_->Root().Get("/fields", [](Context& c) {
    c.SetHeader("Content-Type", "text/plain");
    c.AddHeader("X-Custom", "one");
    c.AddHeader("x-custom", "two");
    c.Write(201, "body");
  });
  router_->Root().Get("/odd", [](Context& c) { c.Write(599, ""); });
  Start();

  struct Case {
    const char* request;
    int version;
    unsigned status;
    std::vector<std::pair<const char*, const char*>> fields;
    const char* body;
  };
  const Case cases[] = {
      {"GET /fields HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       11,
       201,
       {{"Content-Type", "text/plain"},
        {"X-Custom", "one"},
        {"x-custom", "two"}},
       "body"},
      {"GET /fields HTTP/1.0\r\nHost: x\r\n\r\n",
       10,
       201,
       {{"Content-Type", "text/plain"},
        {"X-Custom", "one"},
        {"x-custom", "two"}},
       "body"},
      // A status without a reason of its own, and no body.
      {"GET /odd HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       11,
       599,
       {},
       ""},
      {"GET /none HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       11,
       404,
       {{"Content-Type", "text/plain"}},
       "404 page not found"},
  };
  for (const Case& c : cases) {
    beast_http::response<beast_http::string_body> expected(
        static_cast<beast_http::status>(c.status), c.version);
    for (const auto& [name, value] : c.fields) expected.insert(name, value);
    expected.body() = c.body;
    expected.keep_alive(false);
    expected.prepare_payload();
    std::ostringstream text;
    text << expected;
    EXPECT_EQ(RawExchange(port_, c.request), text.str()) << c.request;
  }
}

TEST_F(ServerTest, RoutesByMethodPathAndParameters) {
  router_->Root().Get("/about", Echo("about"));
  RouterGroup adapters = router_->Group("/adapters");
  adapters.Get("", Echo("list"));
  adapters.Get("/:adapter_id", Echo("one"));
  // A group made from a group joins the prefixes: "/adapters" and "/:adapter_id/jobs" give
  // "/adapters/:adapter_id/jobs". An empty path passed to Get or Delete then means the prefix
  // itself, without a trailing slash.
  RouterGroup jobs = adapters.Group("/:adapter_id/jobs");
  jobs.Get("", Echo("jobs"));
  jobs.Delete("", Echo("delete-all"));
  jobs.Get("/:job_id", Echo("job"));
  jobs.Post("/:job_id/activate", Echo("activate"));
  // Registered after "/:job_id" on purpose of order: the request for "/special" must still reach
  // this handler, so the choice between a static segment and a parameter cannot depend on which
  // was added first.
  jobs.Get("/special", Echo("special"));
  Start();

  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* body;
  };
  // Parameters are percent-decoded, so "a%201" arrives as "a 1", while "%zz" is no valid escape
  // and gives 400 instead of a lookup. With "q=x&q=y" the first value is returned. An empty
  // segment does not count as a parameter, which is why "/adapters//jobs" is 404, and a known path
  // with the wrong method is also 404, not 405.
  const Case cases[] = {
      {"GET", "/about", 200, "about adapter= job= q="},
      {"GET", "/adapters", 200, "list adapter= job= q="},
      {"GET", "/adapters/a1?q=x&q=y", 200, "one adapter=a1 job= q=x"},
      {"GET", "/adapters/a%201", 200, "one adapter=a 1 job= q="},
      {"GET", "/adapters/a1/jobs", 200, "jobs adapter=a1 job= q="},
      {"DELETE", "/adapters/a1/jobs", 200, "delete-all adapter=a1 job= q="},
      {"GET", "/adapters/a1/jobs/j2", 200, "job adapter=a1 job=j2 q="},
      // A static segment wins over a parameter.
      {"GET", "/adapters/a1/jobs/special", 200, "special adapter=a1 job= q="},
      {"POST", "/adapters/a1/jobs/j2/activate", 200,
       "activate adapter=a1 job=j2 q="},
      // Unknown paths and known paths with another method.
      {"GET", "/nothing", 404, "404 page not found"},
      {"POST", "/about", 404, "404 page not found"},
      {"PUT", "/adapters", 404, "404 page not found"},
      {"GET", "/adapters/a1/jobs/j2/activate", 404, "404 page not found"},
      {"GET", "/adapters//jobs", 404, "404 page not found"},
      {"GET", "/", 404, "404 page not found"},
      {"GET", "/adapters/%zz", 400, "400 Bad Request"},
  };
  for (const Case& test : cases) {
    auto answer = Request(port_, test.method, test.target);
    EXPECT_EQ(answer.status, test.status) << test.method << " " << test.target;
    EXPECT_EQ(answer.body, test.body) << test.method << " " << test.target;
  }
  EXPECT_EQ(Request(port_, "GET", "/nothing").Header("Content-Type"),
            "text/plain");
}

TEST_F(ServerTest, TrailingSlashRedirectsToTheRoute) {
  router_->Group("/adapters").Get("", Echo("list"));
  router_->Group("/events").Post("", Echo("create"));
  Start();

  auto get = Request(port_, "GET", "/adapters/?type=nfc");
  EXPECT_EQ(get.status, 301);
  // The query has to survive the redirect, otherwise a client that follows it would lose its
  // filter: "/adapters/?type=nfc" leads to "/adapters?type=nfc".
  EXPECT_EQ(get.Header("Location"), "/adapters?type=nfc");
  auto post = Request(port_, "POST", "/events/", {}, "{}");
  // A POST gets 307 where a GET gets 301, because 307 obliges the client to repeat the same method
  // with the same body. After a 301 many clients would follow with a GET and drop the "{}".
  EXPECT_EQ(post.status, 307);
  EXPECT_EQ(post.Header("Location"), "/events");
  EXPECT_EQ(post.body, "");
  // Only towards a route of the same method.
  EXPECT_EQ(Request(port_, "GET", "/events/").status, 404);
  // Without the slash this would be "/adapters/x", which has no route here, so there is nothing to
  // redirect to and the plain 404 stands.
  EXPECT_EQ(Request(port_, "GET", "/adapters/x/").status, 404);
}

TEST_F(ServerTest, MiddlewaresRunInOrderAroundRoutesAndUnknownPaths) {
  // Middlewares nest: what stands before Next runs on the way in, what stands after it on the way
  // out. AddHeader appends instead of replacing, and the client sees the values joined in the
  // order they were added, which makes X-Trace a record of the call order.
  router_->Use([](Context& c) {
    c.AddHeader("X-Trace", "outer-in");
    c.Next();
    // Read after Next, so it shows the status that the rest of the chain settled on. The expected
    // "outer-out 404" for an unknown path means that the 404 is already in place when control
    // comes back here, not added after the middlewares.
    c.AddHeader("X-Trace", "outer-out " + std::to_string(c.Status()));
  });
  router_->Use([](Context& c) {
    c.AddHeader("X-Trace", "inner");
    // Abort stops the chain without answering, so the route's handler does not run;
    // AbortWithStatus also fixes the status. The two are told apart below by sending the same
    // header with different values.
    if (c.Header("X-Stop") == "now") return c.Abort();
    if (c.Header("X-Stop") == "answer") return c.AbortWithStatus(204);
    c.Next();
  });
  router_->Root().Get("/ok", [](Context& c) { c.Write(200, "ok"); });
  Start();

  auto ok = Request(port_, "GET", "/ok");
  EXPECT_EQ(ok.body, "ok");
  EXPECT_EQ(ok.Header("X-Trace"), "outer-in, inner, outer-out 200");

  auto unknown = Request(port_, "GET", "/unknown");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.Header("X-Trace"), "outer-in, inner, outer-out 404");

  // Stopped without an answer: 200 and nothing for a route...
  auto stopped = Request(port_, "GET", "/ok", {{"X-Stop", "now"}});
  EXPECT_EQ(stopped.status, 200);
  EXPECT_EQ(stopped.body, "");
  // ...the 404 page for an unknown path, and a middleware's own answer
  // wherever it is given.
  EXPECT_EQ(Request(port_, "GET", "/x", {{"X-Stop", "now"}}).status, 404);
  EXPECT_EQ(Request(port_, "OPTIONS", "/x", {{"X-Stop", "answer"}}).status,
            204);
}

TEST_F(ServerTest, AFailingHandlerAnswers500AndTheServerGoesOn) {
  router_->Use([](Context& c) {
    c.SetHeader("Content-Type", "application/json; charset=utf-8");
    c.Next();
    // This line runs even when the handler threw, so the exception has to be turned into a 500
    // inside Next. If it unwound through this lambda, X-Seen-Status would be missing from the
    // answer.
    c.SetHeader("X-Seen-Status", std::to_string(c.Status()));
  });
  router_->Root().Get("/throw", [](Context& c) {
    // The answer is held until the chain has finished, so this text can still be thrown away. The
    // test expects an empty body with the 500, not half an answer under a status of 200.
    c.Write(200, "half an answer");
    throw std::runtime_error("broken");
  });
  // Nothing in this test stores a "locale" value, so MustGetString fails inside the handler. It
  // covers a failure raised by the context itself beside the one thrown by hand in "/throw".
  router_->Root().Get(
      "/key", [](Context& c) { c.Write(200, c.MustGetString("locale")); });
  router_->Root().Get("/ok", [](Context& c) { c.Write(200, "ok"); });
  Start();

  for (const char* target : {"/throw", "/key"}) {
    auto failed = Request(port_, "GET", target);
    EXPECT_EQ(failed.status, 500) << target;
    EXPECT_EQ(failed.body, "") << target;
    // The middlewares around it see the 500 and keep their headers.
    EXPECT_EQ(failed.Header("X-Seen-Status"), "500") << target;
    EXPECT_EQ(failed.Header("Content-Type"), "application/json; charset=utf-8");
  }
  EXPECT_EQ(Request(port_, "GET", "/ok").body, "ok");
}

TEST_F(ServerTest, FormFieldsFromBodyThenQuery) {
  // Query looks in the form body as well as in the address. For the first request "a" has the
  // values "body 1" and "2" in the body and "query" in the address: the body comes first and its
  // first value wins. "b" decodes to "/", "c" is found only in the address, and "missing" gives an
  // empty string, so the answer is "body 1|/|3|".
  router_->Root().Post("/form", [](Context& c) {
    c.Write(200, c.Query("a") + "|" + c.Query("b") + "|" + c.Query("c") + "|" +
                     c.Query("missing"));
  });
  Start();
  const Headers form = {{"Content-Type", "application/x-www-form-urlencoded"}};
  EXPECT_EQ(
      Request(port_, "POST", "/form?a=query&c=3", form, "a=body+1&b=%2F&a=2")
          .body,
      "body 1|/|3|");
  // Another content type: the body is not form fields.
  EXPECT_EQ(Request(port_, "POST", "/form?a=query", {}, "a=body").body,
            "query|||");
}

TEST_F(ServerTest, ClientAddressFromForwardingHeaders) {
  router_->Root().Get("/ip", [](Context& c) { c.Write(200, c.ClientIP()); });
  Start();
  struct Case {
    Headers headers;
    const char* ip;
  };
  const Case cases[] = {
      {{}, "127.0.0.1"},
      {{{"X-Forwarded-For", " 10.0.0.1, 10.0.0.2"}}, "10.0.0.1"},
      {{{"X-Real-Ip", "2001:db8::1"}}, "2001:db8::1"},
      {{{"X-Forwarded-For", "not an address"}, {"X-Real-Ip", "10.0.0.3"}},
       "10.0.0.3"},
      {{{"X-Real-Ip", "garbage"}}, "127.0.0.1"},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(Request(port_, "GET", "/ip", test.headers).body, test.ip);
  }
}

TEST_F(ServerTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  router_->Root().Get("/n", [](Context& c) { c.Write(200, c.Query("n")); });
  Start();
  // One connection object carries the three requests. The number in the query comes back in the
  // body, so an answer with a wrong length, or one left over from the request before, would show
  // as a mismatch in the next round.
  HttpConnection connection(port_);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(connection.Send("GET", "/n?n=" + std::to_string(i)).body,
              std::to_string(i));
  }
}

TEST_F(ServerTest, BodiesOverTheLimitAre413) {
  // Counts handler runs from the server's threads. It is checked at the end of the test, where one
  // run is expected for the four requests: a refused body must not reach the handler at all.
  std::atomic<int> handled = 0;
  router_->Root().Post("/body", [&](Context& c) {
    ++handled;
    c.Write(200, std::to_string(c.Body().size()));
  });
  ServerOptions options;
  // The limit is inclusive: a body of 1000 bytes is served and one of 1001 is answered with 413.
  options.max_body_bytes = 1000;
  Start(options);

  EXPECT_EQ(Request(port_, "POST", "/body", {}, std::string(1000, 'x')).body,
            "1000");
  EXPECT_EQ(Request(port_, "POST", "/body", {}, std::string(1001, 'x')).status,
            413);
  // A declared length over the limit is refused before the body is read.
  const std::string declared = RawExchange(
      port_,
      "POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 5000000\r\n\r\n");
  EXPECT_TRUE(declared.starts_with("HTTP/1.1 413")) << declared;
  // So is a chunked body that grows past it.
  const std::string chunk(600, 'y');
  // Chunk sizes are hexadecimal, so "258" announces 600 bytes. One chunk fits under the limit of
  // 1000 and two make 1200, which means the server has to add the sizes up as they arrive; no
  // header declares the total in advance.
  const std::string chunked = RawExchange(
      port_,
      "POST /body HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
      "\r\n258\r\n" +
          chunk + "\r\n258\r\n" + chunk + "\r\n0\r\n\r\n");
  EXPECT_TRUE(chunked.starts_with("HTTP/1.1 413")) << chunked;
  EXPECT_EQ(handled, 1);
}

TEST_F(ServerTest, ContinueIsSentBeforeAnAnnouncedBody) {
  router_->Root().Post("/body", [](Context& c) { c.Write(200, c.Body()); });
  Start();
  // The body "hi" is sent together with the head, without waiting, and the interim answer must
  // still come before the final one. "Connection: close" has the server end the connection after
  // the answer, so the exchange does not last until a timeout.
  const std::string answer =
      RawExchange(port_,
                  "POST /body HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                  "Content-Length: 2\r\nConnection: close\r\n\r\nhi");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200"))
      << answer;
  EXPECT_TRUE(answer.ends_with("hi")) << answer;
}

TEST_F(ServerTest, AHeadThatDoesNotArriveInTimeClosesTheConnection) {
  router_->Root().Get("/ok", [](Context& c) { c.Write(200, "ok"); });
  ServerOptions options;
  options.head_timeout = std::chrono::milliseconds(200);
  Start(options);

  // Half a request line, then nothing.
  const auto start = std::chrono::steady_clock::now();
  // An unfinished head gets no answer at all, not even an error status: the connection just
  // closes. The limit of four seconds below is far above the 200 ms timeout so that a slow machine
  // does not fail the test.
  EXPECT_EQ(RawExchange(port_, "GET /ok HTT"), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  // An idle kept-alive connection ends the same way.
  HttpConnection connection(port_);
  EXPECT_EQ(connection.Send("GET", "/ok").body, "ok");
  // After a complete answer the connection is waiting for the next head, so head_timeout also
  // limits how long a kept-alive connection may stay idle.
  EXPECT_TRUE(connection.ClosedByServer(std::chrono::seconds(4)));
}

TEST_F(ServerTest, MalformedRequestsAre400) {
  // No routes are added, so a well-formed "GET /" would be answered with 404. Getting 400
  // therefore shows that the request was refused while it was parsed, before any lookup. "Bad
  // Header" is malformed because it has no colon.
  Start();
  EXPECT_TRUE(
      RawExchange(port_, "NOT A REQUEST\r\n\r\n").starts_with("HTTP/1.1 400"));
  EXPECT_TRUE(RawExchange(port_, "GET / HTTP/1.1\r\nBad Header\r\n\r\n")
                  .starts_with("HTTP/1.1 400"));
}

TEST_F(ServerTest, WaitingHandlersDoNotHoldTheNetworkThreads) {
  std::promise<void> release;
  // A shared_future can be waited on by several handlers at once and copied into the lambda, so
  // the single set_value below lets both requests go together.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> waiting = 0;
  router_->Root().Post("/wait", [&, released](Context& c) {
    ++waiting;
    released.wait();
    c.Write(200, "done");
  });
  router_->Root().Get("/ok", [](Context& c) { c.Write(200, "ok"); });
  Start();

  // More waiting requests than there are network threads.
  std::vector<std::future<testing::HttpAnswer>> posts;
  for (int i = 0; i < 2; ++i) {
    posts.push_back(std::async(std::launch::async, [this] {
      return Request(port_, "POST", "/wait");
    }));
  }
  while (waiting < 2) std::this_thread::yield();
  // Sent while both POST handlers are known to be blocked: the loop above has seen the counter
  // reach 2 and the promise is not set yet. If waiting handlers held the threads this request
  // needs, it would hang here.
  EXPECT_EQ(Request(port_, "GET", "/ok").body, "ok");
  // Has to come before the get() calls. They wait for answers that the handlers can give only once
  // the promise is set.
  release.set_value();
  for (auto& post : posts) EXPECT_EQ(post.get().body, "done");
}

TEST_F(ServerTest, AnAddressInUseIsReportedWithTheAddress) {
  Start();
  Server second(router_);
  // The first server still holds port_, so this bind fails. Start reports the failure in its
  // return value, and the message carries the address that was tried along with the system's own
  // text, so an operator can see which setting to change.
  auto started = second.Start("127.0.0.1", port_);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(),
            "listen tcp 127.0.0.1:" + std::to_string(port_) +
                ": Address already in use");
  // The ".invalid" domain is reserved and does not resolve, so this covers a failed lookup where
  // the case above covers a failed bind.
  EXPECT_FALSE(Server(router_).Start("no-such-host.invalid", 0));
}

TEST_F(ServerTest, WebSocketTakesTheConnectionOver) {
  std::promise<std::shared_ptr<WsConn>> accepted;
  // This route is registered with Dispatch::kBlocking, while the other WebSocket tests leave that
  // argument out, so taking over a connection is tried both ways.
  router_->Root().Get(
      "/ws",
      [&](Context& c) {
        auto conn = c.UpgradeWebSocket();
        // A promise can be set once; a second set_value would throw. The plain GET below does not
        // break this, because its upgrade fails and conn is then empty.
        if (conn) accepted.set_value(*conn);
      },
      Dispatch::kBlocking);
  ServerOptions options;
  options.max_ws_message_bytes = 1024;
  Start(options);

  // Not an upgrade: answered over HTTP.
  auto plain = Request(port_, "GET", "/ws");
  // The handler writes nothing when the upgrade fails, so this 400 comes from UpgradeWebSocket
  // itself. A handler can simply return after a failed upgrade.
  EXPECT_EQ(plain.status, 400);

  WebSocketClient client(port_);
  std::shared_ptr<WsConn> conn = accepted.get_future().get();
  ASSERT_TRUE(conn->WriteText("{\"hello\": 1}"));
  EXPECT_EQ(client.Read(), "{\"hello\": 1}");
  client.WriteText("from the client");
  EXPECT_EQ(conn->ReadMessage().value_or("failed"), "from the client");

  // A message over the limit ends the connection.
  auto reading = std::async(std::launch::async,
                            [conn] { return conn->ReadMessage().has_value(); });
  // One byte over max_ws_message_bytes. The server does not cut the message or skip it: the client
  // sees the connection close, and the pending ReadMessage returns without a value.
  client.WriteText(std::string(1025, 'x'));
  EXPECT_TRUE(client.ClosedByServer(std::chrono::seconds(5)));
  EXPECT_FALSE(reading.get());
}

// Waits up to `timeout` for `done`.
template <typename Predicate>
bool WaitFor(Predicate done, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the clock, so one that already holds succeeds even with a
  // timeout of zero. It runs on the calling thread about every 5 ms, so whatever it reads must be
  // fit for reading while the server's threads write it.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST_F(ServerTest, WebSocketWritesNeverWaitOnAClientThatDoesNotRead) {
  std::promise<std::shared_ptr<WsConn>> accepted;
  router_->Root().Get("/ws", [&](Context& c) {
    auto conn = c.UpgradeWebSocket();
    if (conn) accepted.set_value(*conn);
  });
  ServerOptions options;
  // Only the queue's bound can end this client.
  options.ws_write_timeout = std::chrono::hours(1);
  // With the write timeout at an hour, this bound has to end the connection. The writer below
  // offers up to 4096 messages of 64 KiB, 256 MiB in all, while 64 queued messages hold just 4
  // MiB, so the socket buffers and the queue fill long before the loop is through.
  options.ws_queue_messages = 64;
  Start(options);
  WebSocketClient client(port_);  // never reads
  std::shared_ptr<WsConn> conn = accepted.get_future().get();

  // The writes run aside, so that one that waits on the client fails the
  // test rather than hanging it.
  const std::string message(64 << 10, 'm');
  auto writing = std::async(std::launch::async, [&] {
    Status written;
    // A default Status counts as success, which lets the loop begin. It ends at the first refused
    // write and keeps that error for the checks below.
    for (int count = 0; written && count < 4096; ++count) {
      written = conn->WriteText(message);
    }
    return written;
  });
  if (writing.wait_for(20s) != std::future_status::ready) {
    // Closing is meant to release a write that is stuck. The future comes from std::async, whose
    // destructor waits for the thread, so returning from the test before the writer has ended
    // would hang it.
    conn->Close();
    writing.wait();
    FAIL() << "a write waited on the client";
  }
  const Status written = writing.get();
  ASSERT_FALSE(written) << "4096 messages of 64 KiB were all taken";
  EXPECT_EQ(written.error().message(),
            "websocket: the client fell behind by 64 messages and was closed");
  // The reason for the close stays with the connection: later writes repeat the first error
  // instead of a general one, so a caller that looks late still learns what happened.
  EXPECT_EQ(conn->WriteText("after").error().message(),
            written.error().message());
  EXPECT_FALSE(conn->ReadMessage());
  EXPECT_TRUE(client.ClosedByServer(5s));
}

TEST_F(ServerTest, AWebSocketClientThatTakesNothingWhileMessagesWaitIsClosed) {
  std::promise<std::shared_ptr<WsConn>> accepted;
  router_->Root().Get("/ws", [&](Context& c) {
    auto conn = c.UpgradeWebSocket();
    if (conn) accepted.set_value(*conn);
  });
  ServerOptions options;
  options.ws_write_timeout = 300ms;
  Start(options);
  WebSocketClient client(port_);  // never reads
  std::shared_ptr<WsConn> conn = accepted.get_future().get();

  // More than the system's buffers hold: the rest waits in the queue, and
  // every write returns at once.
  const std::string message(64 << 10, 'm');
  // 200 messages of 64 KiB are 12.5 MiB. They must be accepted even though nobody reads, because a
  // write hands the message over and returns; being behind becomes an error only when the queue's
  // bound or the write timeout is reached.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(conn->WriteText(message)) << i;
  // Nothing moves for 300 ms: the connection closes, which ends its reader.
  auto reading = std::async(std::launch::async,
                            [conn] { return conn->ReadMessage().has_value(); });
  ASSERT_EQ(reading.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(reading.get());
  // The error names the configured timeout, so this text changes together with ws_write_timeout
  // above. It also tells this close apart from the one for a full queue.
  EXPECT_EQ(conn->WriteText("after").error().message(),
            "websocket: the client took no message for 300 ms");
  EXPECT_TRUE(client.ClosedByServer(5s));
}

TEST_F(ServerTest, WebSocketMessagesArriveWholeAndInOrder) {
  std::promise<std::shared_ptr<WsConn>> accepted;
  router_->Root().Get("/ws", [&](Context& c) {
    auto conn = c.UpgradeWebSocket();
    if (conn) accepted.set_value(*conn);
  });
  Start();
  WebSocketClient client(port_);
  std::shared_ptr<WsConn> conn = accepted.get_future().get();
  auto text = [](int i) {
    // Mixes the lengths without randomness: i = 0 gives "0:" alone and i = 1 gives "1:" with 7919
    // % 5000 = 2919 letters. WebSocket frames up to 125 bytes use the short length field and
    // longer ones an extended field, so both forms occur. The leading number makes a lost or
    // swapped message visible.
    return std::to_string(i) + ":" + std::string((i * 7919) % 5000, 'x');
  };
  for (int i = 0; i < 500; ++i) ASSERT_TRUE(conn->WriteText(text(i)));
  for (int i = 0; i < 500; ++i) ASSERT_EQ(client.Read(), text(i)) << i;
}

TEST_F(ServerTest, WebSocketWritesFromSeveralThreadsKeepEachOnesOrder) {
  std::promise<std::shared_ptr<WsConn>> accepted;
  router_->Root().Get("/ws", [&](Context& c) {
    auto conn = c.UpgradeWebSocket();
    if (conn) accepted.set_value(*conn);
  });
  Start();
  WebSocketClient client(port_);
  std::shared_ptr<WsConn> conn = accepted.get_future().get();
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&conn, t] {
      for (int i = 0; i < kEach; ++i) {
        EXPECT_TRUE(
            conn->WriteText(std::to_string(t) + ":" + std::to_string(i)));
      }
    });
  }
  // The next number expected from each writer. Messages of different writers may interleave
  // freely, but those of one writer must count up: "2:17" is right only when next[2] is 17 at that
  // moment.
  std::vector<int> next(kThreads, 0);
  for (int n = 0; n < kThreads * kEach; ++n) {
    auto message = client.Read();
    ASSERT_TRUE(message) << n;
    const size_t colon = message->find(':');
    const int t = std::stoi(message->substr(0, colon));
    EXPECT_EQ(std::stoi(message->substr(colon + 1)), next[t]++) << *message;
  }
  for (std::thread& writer : writers) writer.join();
  // Closing while others write: every write either queues or fails.
  std::thread late([&conn] {
    // The results are ignored because Close runs at the same time and the outcome of a single
    // write depends on timing. What matters is that the loop finishes, which the join below waits
    // for.
    for (int i = 0; i < kEach; ++i) conn->WriteText("late");
  });
  conn->Close();
  late.join();
  EXPECT_FALSE(conn->WriteText("after"));
  EXPECT_TRUE(client.ClosedByServer(5s));
}

TEST_F(ServerTest, ABodyThatDoesNotArriveInTimeClosesTheConnection) {
  std::atomic<int> handled = 0;
  router_->Root().Post("/body", [&](Context& c) {
    ++handled;
    c.Write(200, c.Body());
  });
  ServerOptions options;
  options.body_timeout = 200ms;
  Start(options);

  // Two bytes of the ten announced, then nothing.
  HttpConnection partial(port_);
  partial.SendRaw(
      "POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nhi");
  EXPECT_TRUE(partial.ClosedByServer(5s));
  // The same after the interim answer that the client waits for.
  HttpConnection expecting(port_);
  expecting.SendRaw(
      "POST /body HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
      "Content-Length: 10\r\n\r\n");
  bool closed = false;
  // Drain returns the number of bytes received. The interim answer has 25 bytes, so an exact match
  // rules out an error answer behind it before the close.
  EXPECT_EQ(expecting.Drain(5s, &closed),
            std::string_view("HTTP/1.1 100 Continue\r\n\r\n").size());
  EXPECT_TRUE(closed);
  // Checked before the last request, which does reach the handler and would raise the count to 1.
  EXPECT_EQ(handled, 0);
  // A body that comes in time is served.
  EXPECT_EQ(Request(port_, "POST", "/body", {}, "whole").body, "whole");
}

TEST_F(ServerTest, AnAnswerTheClientDoesNotTakeInTimeClosesTheConnection) {
  // 32 MiB, meant to be more than the socket buffers on both sides take in, so that the server is
  // left with unsent bytes and its write timeout can run out.
  const size_t size = 32 << 20;
  router_->Root().Get(
      "/big", [&](Context& c) { c.Write(200, std::string(size, 'b')); });
  ServerOptions options;
  options.write_timeout = 300ms;
  Start(options);

  HttpConnection connection(port_);
  connection.SendRaw("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  // The client reads nothing: the server gives the connection up.
  ASSERT_TRUE(WaitFor([&] { return server_->OpenConnections() == 1; }));
  // The wait for one open connection comes first because the count is also 0 before the server has
  // accepted the client. Without it this check could pass before anything happened.
  EXPECT_TRUE(WaitFor([&] { return server_->OpenConnections() == 0; }));
  bool closed = false;
  // Fewer bytes than the body alone, although the head is counted too, so the answer was cut off
  // and not delivered late.
  EXPECT_LT(connection.Drain(10s, &closed), size);
  EXPECT_TRUE(closed);
}

TEST_F(ServerTest, ConnectionsBeyondTheCapWaitForOneToEnd) {
  router_->Root().Get("/ok", [](Context& c) { c.Write(200, "ok"); });
  router_->Root().Get("/ws", [](Context& c) {
    auto conn = c.UpgradeWebSocket();
    if (!conn) return;
    // The handler returns at once and the task keeps the WebSocket going, with its own copy of the
    // shared_ptr. Messages are read and dropped until ReadMessage fails, which is how the task
    // notices that the client has left.
    c.StartTask([conn = *conn] {
      while (conn->ReadMessage()) {
      }
      conn->Close();
    });
  });
  ServerOptions options;
  options.max_connections = 3;
  Start(options);
  EXPECT_EQ(server_->MaxConnections(), 3u);

  // Three open connections, one of them a WebSocket.
  auto first = std::make_unique<HttpConnection>(port_);
  // A full request before the next client is opened makes sure that this connection has been
  // accepted and occupies a place; a bare connect could still be waiting in the system's queue.
  EXPECT_EQ(first->Send("GET", "/ok").body, "ok");
  HttpConnection second(port_);
  EXPECT_EQ(second.Send("GET", "/ok").body, "ok");
  auto socket = std::make_unique<WebSocketClient>(port_);
  ASSERT_TRUE(WaitFor([&] { return server_->OpenConnections() == 3; }));

  // A fourth client waits to be accepted...
  auto fourth = std::async(std::launch::async,
                           [this] { return Request(port_, "GET", "/ok"); });
  // Half a second without an answer stands for waiting. The client is not refused, since the same
  // request succeeds once a place is free, and the count stays at the cap meanwhile.
  EXPECT_EQ(fourth.wait_for(500ms), std::future_status::timeout);
  EXPECT_EQ(server_->OpenConnections(), 3u);
  // ...until one of the three ends.
  first.reset();
  EXPECT_EQ(fourth.get().body, "ok");

  // A WebSocket gives its place back when it ends.
  socket.reset();
  // Of the connections opened above, the second one is left: the first and the WebSocket were
  // reset, and the fourth client was done after its answer.
  EXPECT_TRUE(WaitFor([&] { return server_->OpenConnections() == 1; }));
}

TEST(ConnectionCapTest, LeavesDescriptorsForTheRestOfTheProcess) {
  struct Case {
    size_t max;
    size_t descriptors;
    size_t cap;
  };
  // With 0 descriptors the requested maximum is left alone. Otherwise a small number lowers it:
  // 1024 descriptors turn 256 into 240, and 128 turn it into 16. The result stops falling at 8,
  // even for 10 descriptors, and it does not rise above the request, so a maximum of 4 stays 4.
  for (const Case& test : std::vector<Case>{{256, 0, 256},
                                            {256, 1024, 240},
                                            {256, 4096, 256},
                                            {256, 128, 16},
                                            {256, 64, 8},
                                            {256, 10, 8},
                                            {4, 128, 4},
                                            {4, 10, 4}}) {
    EXPECT_EQ(ConnectionCap(test.max, test.descriptors), test.cap)
        << test.max << " " << test.descriptors;
  }
}

TEST_F(ServerTest, ClosingAWebSocketEndsItsReader) {
  std::promise<std::shared_ptr<WsConn>> accepted;
  router_->Root().Get("/ws", [&](Context& c) {
    auto conn = c.UpgradeWebSocket();
    if (conn) accepted.set_value(*conn);
  });
  Start();
  WebSocketClient client(port_);
  std::shared_ptr<WsConn> conn = accepted.get_future().get();
  auto reading = std::async(std::launch::async,
                            [conn] { return conn->ReadMessage().has_value(); });
  conn->Close();
  // The second Close is deliberate: closing a closed connection must have no effect. The reader
  // may be inside ReadMessage or not have reached it yet when the first Close comes, and in both
  // cases it must end without a message.
  conn->Close();
  EXPECT_FALSE(reading.get());
  EXPECT_FALSE(conn->WriteText("late"));
  EXPECT_TRUE(client.ClosedByServer(std::chrono::seconds(5)));
}

TEST_F(ServerTest, StoppingClosesConnectionsAndEndsTasks) {
  std::promise<std::shared_ptr<WsConn>> accepted;
  std::atomic<bool> task_ended = false;
  router_->Root().Get("/ws", [&](Context& c) {
    auto conn = c.UpgradeWebSocket();
    if (!conn) return;
    c.StartTask([conn = *conn, &task_ended] {
      while (conn->ReadMessage()) {
      }
      // Reached only when ReadMessage has failed. The flag is tested right after Stop without
      // waiting, so Stop has to end the connections and then wait for their tasks before it
      // returns.
      task_ended = true;
    });
    // Only now is the task sure to have started before the stop.
    accepted.set_value(*conn);
  });
  router_->Root().Get("/ok", [](Context& c) { c.Write(200, "ok"); });
  Start();
  WebSocketClient client(port_);
  accepted.get_future().wait();
  HttpConnection idle(port_);
  EXPECT_EQ(idle.Send("GET", "/ok").body, "ok");

  server_->Stop();
  EXPECT_TRUE(task_ended);
  EXPECT_TRUE(idle.ClosedByServer(std::chrono::seconds(2)));
  EXPECT_TRUE(client.ClosedByServer(std::chrono::seconds(5)));
}

// A producer of `count` pieces "<i>:" followed by `size` - 1 - digits bytes
// of 'x' and a line end, which counts its calls and holds `token` while the
// server keeps it.
StreamProducer Pieces(int count, size_t size, std::atomic<int>& calls,
                      std::shared_ptr<int> token = nullptr) {
  // The counter i belongs to the lambda, so each call continues where the last one ended; that is
  // what mutable is for. The reference to calls must stay valid for as long as the server may ask
  // for more, while token is copied and so lives exactly as long as the producer and its copies.
  return [count, size, &calls, token, i = 0](std::string& out) mutable {
    ++calls;
    std::string head = std::to_string(i) + ":";
    out += head;
    // A piece has exactly `size` bytes: for size 10 and i = 0 that is "0:", seven letters and the
    // line end. The size must exceed the length of the head, because the subtraction is unsigned
    // and would wrap around.
    out.append(size - head.size() - 1, 'x');
    out += '\n';
    // The last piece is returned together with kDone, so output from the final call still counts.
    // With count 3 the third call returns kDone; count must be at least 1, as the test for
    // equality comes after the increment.
    return ++i == count ? StreamStatus::kDone : StreamStatus::kMore;
  };
}

TEST_F(ServerTest, AStreamedAnswerComesInChunksAfterTheChainRan) {
  std::atomic<int> calls = 0;
  router_->Use([](Context& c) {
    c.SetHeader("Content-Type", "application/json");
    c.Next();
    // Headers set after the handler still go out: the head is sent once
    // the chain has run.
    c.SetHeader("X-After", "yes");
  });
  router_->Root().Get("/stream", [&](Context& c) {
    // Set inside the chain after the middleware chose "application/json", and SetHeader replaces,
    // so the client sees "text/csv".
    c.SetHeader("Content-Type", "text/csv");
    c.Stream(201, Pieces(3, 10, calls));
  });
  router_->Root().Get("/empty", [&](Context& c) {
    // Finishing without a byte is allowed. The body must still be ended properly, since the next
    // request goes over the same connection.
    c.Stream(200, [](std::string&) { return StreamStatus::kDone; });
  });
  router_->Root().Get("/ok", [](Context& c) { c.Write(200, "ok"); });
  // A later Write replaces a stream.
  router_->Root().Get("/replaced", [&](Context& c) {
    c.Stream(200, Pieces(3, 10, calls));
    c.Write(404, "gone");
  });
  Start();

  HttpConnection connection(port_);
  auto answer = connection.Send("GET", "/stream");
  EXPECT_EQ(answer.status, 201);
  EXPECT_EQ(answer.Header("Transfer-Encoding"), "chunked");
  EXPECT_FALSE(answer.HasHeader("Content-Length"));
  EXPECT_EQ(answer.Header("Content-Type"), "text/csv");
  EXPECT_EQ(answer.Header("X-After"), "yes");
  EXPECT_EQ(answer.body, "0:xxxxxxx\n1:xxxxxxx\n2:xxxxxxx\n");
  // Three pieces in three calls: after kDone the producer is not asked again.
  EXPECT_EQ(calls, 3);
  // The connection goes on.
  EXPECT_EQ(connection.Send("GET", "/empty").body, "");
  EXPECT_EQ(connection.Send("GET", "/ok").body, "ok");
  auto replaced = connection.Send("GET", "/replaced");
  EXPECT_EQ(replaced.status, 404);
  EXPECT_EQ(replaced.body, "gone");

  // HTTP/1.0 has no chunks: the body ends with the connection.
  const std::string old =
      RawExchange(port_, "GET /stream HTTP/1.0\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(old.starts_with("HTTP/1.0 201")) << old;
  EXPECT_EQ(old.find("chunked"), std::string::npos) << old;
  EXPECT_TRUE(old.ends_with("\r\n\r\n0:xxxxxxx\n1:xxxxxxx\n2:xxxxxxx\n"))
      << old;
}

TEST_F(ServerTest, AStreamGoesAtTheClientsPaceAndEndsWhenTheClientGoes) {
  // A gigabyte the client never takes: the producer may run ahead only by
  // what the sockets hold.
  constexpr int kPieces = 16384;
  // 16384 pieces of 64 KiB make one gibibyte, far beyond what socket buffers hold. A server that
  // collected the stream in memory would run through the whole count and fail the limits below.
  constexpr size_t kPiece = 64 << 10;
  std::atomic<int> calls = 0;
  std::weak_ptr<int> held;
  router_->Root().Get("/stream", [&](Context& c) {
    auto token = std::make_shared<int>(0);
    // The weak_ptr tells the test whether the server still keeps the producer, whose copy of the
    // token is the last one after this handler returns. It is set before Stream is called, so once
    // calls is above 0 the test can read it.
    held = token;
    c.Stream(200, Pieces(kPieces, kPiece, calls, token));
  });
  router_->Root().Post("/echo", [](Context& c) { c.Write(200, c.Body()); });
  ServerOptions options;
  options.worker_threads = 1;
  Start(options);

  {
    HttpConnection connection(port_);
    connection.SendRaw("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(WaitFor([&] { return calls > 0; }));
    // Until the producer stops being asked for more.
    int seen = -1;
    // The count has no fixed end value because buffer sizes differ between systems. The producer
    // is taken to have stalled when 200 ms pass without another call.
    while (seen != calls) {
      seen = calls;
      std::this_thread::sleep_for(200ms);
    }
    // A sixteenth is 1024 pieces or 64 MiB, a generous allowance for buffers that still lies far
    // below the whole stream.
    EXPECT_LT(calls, kPieces / 16);
    // The stalled stream holds no worker: requests that need one are served.
    EXPECT_EQ(Request(port_, "POST", "/echo", {}, "hi").body, "hi");
    EXPECT_FALSE(held.expired());
  }
  // The client has gone: the producer is let go without being asked more.
  EXPECT_TRUE(WaitFor([&] { return held.expired(); }));
  // The same limit as before the client left: the rest of the stream must not be produced just to
  // be thrown away.
  EXPECT_LT(calls, kPieces / 16);
  EXPECT_TRUE(WaitFor([&] { return server_->OpenConnections() == 0; }));
}

TEST_F(ServerTest, AStreamThatFailsOrOutlivesTheServerIsCutShort) {
  std::atomic<int> calls = 0;
  router_->Root().Get("/fails", [&](Context& c) {
    c.Stream(200, [&](std::string& out) {
      out += "part";
      // The first call gives "part" and asks to go on, the second fails. The count of 2 checked
      // below shows that a producer is not called again after kFailed.
      return ++calls == 2 ? StreamStatus::kFailed : StreamStatus::kMore;
    });
  });
  router_->Root().Get("/throws", [](Context& c) {
    // The return type is written out because the body only throws; it would otherwise be deduced
    // as void and not fit a producer.
    c.Stream(200, [](std::string&) -> StreamStatus {
      throw std::runtime_error("store gone");
    });
  });
  std::weak_ptr<int> held;
  std::atomic<int> endless_calls = 0;
  router_->Root().Get("/endless", [&](Context& c) {
    auto token = std::make_shared<int>(0);
    held = token;
    c.Stream(200, Pieces(1 << 30, 64 << 10, endless_calls, token));
  });
  Start();

  // The client sees the chunks given so far and no end of the body.
  for (const char* target : {"/fails", "/throws"}) {
    const std::string raw = RawExchange(
        port_, std::string("GET ") + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(raw.starts_with("HTTP/1.1 200")) << target;
    // A chunked body ends with a chunk of size zero. Its absence is the one sign of failure the
    // client can get, because the status 200 has already been sent when the producer fails.
    EXPECT_EQ(raw.find("\r\n0\r\n\r\n"), std::string::npos) << raw;
  }
  EXPECT_EQ(calls, 2);

  HttpConnection connection(port_);
  connection.SendRaw("GET /endless HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(WaitFor([&] { return endless_calls > 0; }));
  server_->Stop();
  // Tested without waiting: Stop has to let go of running producers before it returns. The amount
  // received afterwards is ignored, since it depends on what was in the buffers.
  EXPECT_TRUE(held.expired());
  bool closed = false;
  connection.Drain(10s, &closed);
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace ostrel::http
