/*
 * Checks how a context runs its chain of event handlers, records errors and stores values by key.
 * Handlers share the context, and each may call Next to run the rest of the chain before doing its
 * own work, or Abort to keep later handlers from starting. The chain tests log into a local vector
 * so that the order of execution can be compared. The remaining tests use a context without
 * handlers.
 */
#include "nfc/core/context.h"

#include <gtest/gtest.h>

namespace ostrel::nfc {
namespace {

// The manager is null, so handlers in these tests must not reach for it.
Context MakeContext(EventHandlers handlers = {}) {
  return Context(NewEvent(EventType::kManagerStart, {}), nullptr,
                 std::move(handlers));
}

EventHandler Step(std::string plugin, std::function<void(Context&)> body) {
  return EventHandler{std::move(plugin), EventType::kManagerStart,
                      std::move(body)};
}

TEST(ContextChainTest, NextBeforeActingRunsLaterHandlersFirst) {
  std::vector<std::string> order;
  Context context = MakeContext({
      Step("logger",
           [&](Context& c) {
             c.Next();
             order.push_back("logger");
           }),
      Step("telemetry",
           [&](Context& c) {
             c.Next();
             order.push_back("telemetry");
           }),
      Step("pavix", [&](Context&) { order.push_back("pavix"); }),
      Step("", [&](Context&) { order.push_back("outside"); }),
  });
  context.Next();
  // "pavix" does not call Next, yet "outside" still runs, because the Next call made by
  // "telemetry" goes through all remaining handlers. Only then do the outer calls return,
  // innermost first: "telemetry", then "logger".
  EXPECT_EQ(order, (std::vector<std::string>{"pavix", "outside", "telemetry",
                                             "logger"}));
  EXPECT_EQ(context.HandlerNames(),
            (std::vector<std::string>{"logger", "telemetry", "pavix", ""}));
}

TEST(ContextChainTest, AbortStopsLaterHandlersButEarlierOnesFinish) {
  std::vector<std::string> order;
  Context context = MakeContext({
      Step("a",
           [&](Context& c) {
             c.Next();
             order.push_back("a after next");
           }),
      Step("b",
           [&](Context& c) {
             order.push_back("b");
             // Abort does not unwind the calls already under way: "c" never starts, but "a"
             // resumes after its own Next.
             c.Abort();
           }),
      Step("c", [&](Context&) { order.push_back("c"); }),
  });
  context.Next();
  EXPECT_TRUE(context.IsAborted());
  EXPECT_EQ(order, (std::vector<std::string>{"b", "a after next"}));
}

TEST(ContextChainTest, ChainIsCutTo63Handlers) {
  int runs = 0;
  // All 70 handlers are copies that count into the same variable. The last 7 are dropped, not
  // postponed, as the name list shows too.
  EventHandlers handlers(70, Step("", [&](Context&) { ++runs; }));
  Context context = MakeContext(std::move(handlers));
  context.Next();
  EXPECT_EQ(runs, 63);
  EXPECT_EQ(context.HandlerNames().size(), 63u);
}

TEST(ContextErrorTest, RecordsTheSameErrorOrWrapsAPlainOne) {
  Context context = MakeContext();
  auto own = std::make_shared<Error>(ostrel::Error("own"));
  // Comparing the pointers proves that the same object is returned, not an equal copy.
  EXPECT_EQ(context.Error(own), own);
  ErrorPtr wrapped = context.Error(ostrel::Error("plain"));
  // Metadata set after recording must show up in the list, because the caller and the context
  // share one object.
  wrapped->SetMeta(Meta::Value("later"));
  // A null pointer is recorded as an error of its own, which is why the count below is three.
  ErrorPtr nil = context.Error(ErrorPtr());
  ASSERT_EQ(context.errors().size(), 3u);
  EXPECT_EQ(context.errors()[1], wrapped);
  EXPECT_EQ(context.errors()[1]->GetMeta().value, "later");
  EXPECT_EQ(nil->Message(), "err is nil");
}

TEST(ContextKeysTest, TypedGettersNeedTheExactType) {
  Context context = MakeContext();
  EXPECT_FALSE(context.Get("missing").has_value());
  context.Set("text", std::string("hello"));
  context.Set("int", 7);
  // The value does not fit in 32 bits, so a detour through a narrower integer would show.
  context.Set("int64", int64_t{1} << 40);
  context.Set("double", 2.5);
  context.Set("flag", true);
  context.Set("list", std::vector<std::string>{"a", "b"});
  context.Set("map", std::map<std::string, std::string>{{"k", "v"}});
  context.Set("span", std::chrono::nanoseconds(5));

  EXPECT_EQ(context.GetString("text"), "hello");
  EXPECT_EQ(context.GetInt("int"), 7);
  EXPECT_EQ(context.GetInt64("int64"), int64_t{1} << 40);
  EXPECT_EQ(context.GetFloat64("double"), 2.5);
  EXPECT_TRUE(context.GetBool("flag"));
  EXPECT_EQ(context.GetStringSlice("list").size(), 2u);
  EXPECT_EQ(context.GetStringMapString("map").at("k"), "v");
  EXPECT_EQ(context.GetDuration("span"), std::chrono::nanoseconds(5));
  // Present but of another type: the empty value.
  EXPECT_EQ(context.GetString("int"), "");
  // There is no numeric conversion, not even the lossless one from int to int64_t.
  EXPECT_EQ(context.GetInt64("int"), 0);
  EXPECT_EQ(context.GetInt("double"), 0);
  EXPECT_FALSE(context.GetBool("missing"));
  EXPECT_TRUE(context.GetStringMap("map").empty());
  EXPECT_TRUE(context.GetStringMapStringSlice("map").empty());
  // The empty value for a time is the clock's epoch.
  EXPECT_EQ(context.GetTime("text"), std::chrono::system_clock::time_point());
}

}  // namespace
}  // namespace ostrel::nfc
