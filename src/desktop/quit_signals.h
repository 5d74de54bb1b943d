// Turns SIGINT and SIGTERM into a call of a quit function on a thread of its
// own, so that the function may lock, log and wake other threads.
#ifndef OSTREL_DESKTOP_QUIT_SIGNALS_H_
#define OSTREL_DESKTOP_QUIT_SIGNALS_H_

#include <functional>
#include <thread>

namespace ostrel::desktop {

class QuitOnSignals {
 public:
  // Installs the handlers; `quit` runs once per signal received. One
  // instance at a time.
  explicit QuitOnSignals(std::function<void()> quit);
  // Restores the default handlers and ends the thread.
  ~QuitOnSignals();
  QuitOnSignals(const QuitOnSignals&) = delete;
  QuitOnSignals& operator=(const QuitOnSignals&) = delete;

 private:
  std::function<void()> quit_;
  int pipe_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace ostrel::desktop

#endif  // OSTREL_DESKTOP_QUIT_SIGNALS_H_
