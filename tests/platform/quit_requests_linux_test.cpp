/*
 * Raises SIGINT and SIGTERM while a QuitRequests object lives, waits until its callback has run
 * twice on another thread, and checks that SIGTERM has its default handling after the object is
 * gone.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include "platform/quit_requests.h"

namespace ostrel::platform {
namespace {

TEST(QuitRequestsTest, SigintAndSigtermCallQuitOnItsOwnThread) {
  std::mutex mutex;
  std::condition_variable cv;
  int calls = 0;
  std::thread::id caller;
  {
    QuitRequests quit([&] {
      std::lock_guard lock(mutex);
      ++calls;
      caller = std::this_thread::get_id();
      cv.notify_all();
    });
    for (int signal : {SIGINT, SIGTERM}) {
      // Outside the lifetime of quit, the default action of these signals would end the test
      // process.
      std::raise(signal);
    }
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10),
                            [&] { return calls == 2; }));
    EXPECT_TRUE(caller != std::this_thread::get_id());
  }
  // Afterwards the default handlers are back.
  struct sigaction now {};
  ::sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

}  // namespace
}  // namespace ostrel::platform
