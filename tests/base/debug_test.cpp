/*
 * Drives a DebugChannel through its switch, its print function and its default output. The tests
 * put in a print function that collects or counts the text, so what the channel hands on, prefix
 * included, can be compared exactly.
 */
#include "base/debug.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace ostrel {
namespace {

TEST(DebugChannelTest, PrintsWithPrefixOnlyWhileOn) {
  DebugChannel channel("[Test-debug] ");
  std::vector<std::string> lines;
  channel.SetPrintFunc(
      [&](std::string_view text) { lines.emplace_back(text); });
  channel.Print("hidden {}\n", 1);
  channel.PrintError(Error("hidden"));
  EXPECT_TRUE(lines.empty());
  EXPECT_FALSE(channel.On());

  channel.SetOn(true);
  channel.Print("value {} of {}\n", 1, "two");
  channel.PrintError(Error("Card was removed"));
  channel.Write("as it is");
  EXPECT_EQ(lines, (std::vector<std::string>{"[Test-debug] value 1 of two\n",
                                             "[Test-debug] [ERROR] Card was "
                                             "removed\n",
                                             "as it is"}));
}

TEST(DebugChannelTest, StartsOnWhenAskedAndRestoresTheStandardLogger) {
  DebugChannel log("[Test-log] ", /*on=*/true);
  std::string out;
  log.SetPrintFunc([&](std::string_view text) { out += text; });
  log.Print("line\n");
  EXPECT_EQ(out, "[Test-log] line\n");
  // A null print function brings back standard error, where a missing line end is added; the
  // function set before gets nothing more.
  log.SetPrintFunc(nullptr);
  testing::internal::CaptureStderr();
  log.Print("to stderr");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Test-log] to stderr\n");
  EXPECT_EQ(out, "[Test-log] line\n");
}

// Print functions may be replaced while other threads print; a print
// function may itself print through the channel.
TEST(DebugChannelTest, ReplacingThePrintFunctionWhilePrinting) {
  DebugChannel channel("[T] ", true);
  std::atomic<int> printed{0};
  channel.SetPrintFunc([&](std::string_view) { ++printed; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) channel.Print("{}", i);
    });
  }
  for (int i = 0; i < 50; ++i) {
    channel.SetPrintFunc([&](std::string_view) { ++printed; });
  }
  for (std::thread& thread : threads) thread.join();
  // Three threads print 200 times each. Every function counts into the same variable, so 600 means
  // no print was lost or doubled during a replacement.
  EXPECT_EQ(printed.load(), 600);
  channel.SetPrintFunc([&](std::string_view text) {
    // The check on the text ends the recursion: "outer" prints "inner" once, which adds two to
    // 600.
    if (text != "[T] inner") channel.Print("inner");
    ++printed;
  });
  channel.Print("outer");
  EXPECT_EQ(printed.load(), 602);
}

}  // namespace
}  // namespace ostrel
