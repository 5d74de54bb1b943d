#include <gtest/gtest.h>
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/quit_requests.h"

namespace ostrel::platform {
namespace {

// This process's window of the class: the tests run side by side, and other
// test programs have windows of their own.
HWND OwnWindow() {
  HWND window = nullptr;
  while ((window = FindWindowExW(nullptr, window, L"OstrelQuitRequests",
                                 nullptr)) != nullptr) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId()) return window;
  }
  return nullptr;
}

TEST(QuitRequestsTest, CloseRequestsAndTheSessionEndCallQuit) {
  std::mutex mutex;
  std::condition_variable cv;
  int calls = 0;
  std::thread::id caller;
  std::thread session_end;
  {
    QuitRequests quit([&] {
      std::lock_guard lock(mutex);
      ++calls;
      caller = std::this_thread::get_id();
      cv.notify_all();
    });
    const HWND window = OwnWindow();
    ASSERT_NE(window, nullptr);
    // Another program's close request (taskkill without /F) asks to quit;
    // the window stays for what comes next.
    PostMessageW(window, WM_CLOSE, 0, 0);
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10),
                              [&] { return calls == 1; }));
      EXPECT_TRUE(caller != std::this_thread::get_id());
    }
    EXPECT_EQ(OwnWindow(), window);
    // The session asks first, then ends; the window holds the end until
    // the program has finished (the destructor below).
    EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, 0), TRUE);
    session_end =
        std::thread([window] { SendMessageW(window, WM_ENDSESSION, TRUE, 0); });
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10),
                            [&] { return calls == 2; }));
  }
  session_end.join();
  EXPECT_EQ(OwnWindow(), nullptr);
}

}  // namespace
}  // namespace ostrel::platform
