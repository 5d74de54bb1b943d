// Requests from outside to end the program, turned into a call of a quit
// function on a thread of its own (so that the function may lock, log and
// wake other threads): SIGINT and SIGTERM on Linux; console control events
// (Ctrl+C, Ctrl+Break, the console closing), the end of the user's session
// and a close request from another program (WM_CLOSE, as `taskkill` sends
// it) on Windows.
#ifndef OSTREL_PLATFORM_QUIT_REQUESTS_H_
#define OSTREL_PLATFORM_QUIT_REQUESTS_H_

#include <functional>
#include <memory>

namespace ostrel::platform {

class QuitRequests {
 public:
  // Starts listening; `quit` runs once per request received. One instance
  // at a time.
  explicit QuitRequests(std::function<void()> quit);
  // Stops listening and ends the thread. On Windows a session that is
  // ending waits for this before the process is ended.
  ~QuitRequests();
  QuitRequests(const QuitRequests&) = delete;
  QuitRequests& operator=(const QuitRequests&) = delete;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace ostrel::platform

#endif  // OSTREL_PLATFORM_QUIT_REQUESTS_H_
