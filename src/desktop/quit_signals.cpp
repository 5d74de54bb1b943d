/*
 * Carries signals to a normal thread through a pipe: the handler writes one byte, and the thread
 * blocked in read calls quit_ for it. The write end is held in one process-wide variable, so a
 * single instance at a time can receive signals.
 */
#include "desktop/quit_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <utility>

namespace ostrel::desktop {

namespace {

// The write end of the pipe; a signal handler may only write to it.
std::atomic<int> signal_fd{-1};

constexpr char kSignal = 's';
constexpr char kEnd = 'e';

extern "C" void OnQuitSignal(int) {
  // write may change errno, which the interrupted code may be about to read.
  const int saved = errno;
  const int fd = signal_fd.load();
  if (fd >= 0) {
    const char byte = kSignal;
    [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

QuitOnSignals::QuitOnSignals(std::function<void()> quit)
    : quit_(std::move(quit)) {
  if (::pipe2(pipe_, O_CLOEXEC) != 0) return;
  // The descriptor is published before the handlers are installed, so the first signal finds it.
  signal_fd.store(pipe_[1]);
  thread_ = std::thread([this] {
    char byte = 0;
    while (true) {
      const ssize_t n = ::read(pipe_[0], &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || byte == kEnd) return;
      if (quit_) quit_();
    }
  });
  struct sigaction action {};
  action.sa_handler = OnQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

QuitOnSignals::~QuitOnSignals() {
  if (pipe_[0] < 0) return;
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  signal_fd.store(-1);
  // The end byte wakes the blocked read; the join comes before the pipe is closed.
  const char byte = kEnd;
  [[maybe_unused]] ssize_t n = ::write(pipe_[1], &byte, 1);
  thread_.join();
  ::close(pipe_[0]);
  ::close(pipe_[1]);
}

}  // namespace ostrel::desktop
