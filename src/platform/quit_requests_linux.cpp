/*
 * Turns SIGINT and SIGTERM into calls of the quit function by way of a pipe: the signal handler
 * writes one byte, and a thread blocked on the read end wakes and makes the call. The handler
 * finds the pipe through a file-wide descriptor, which serves one instance at a time. The
 * destructor ends the thread with a different byte through the same pipe.
 */
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>
#include <utility>

#include "platform/quit_requests.h"

namespace ostrel::platform {

struct QuitRequests::State {
  std::function<void()> quit;
  int pipe[2] = {-1, -1};
  std::thread thread;
};

namespace {

// The write end of the pipe; a signal handler may only write to it.
std::atomic<int> signal_fd{-1};

constexpr char kSignal = 's';
constexpr char kEnd = 'e';

extern "C" void OnQuitSignal(int) {
  // The signal may interrupt code that is about to read errno, and the write could change it.
  const int saved = errno;
  const int fd = signal_fd.load();
  if (fd >= 0) {
    const char byte = kSignal;
    [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

QuitRequests::QuitRequests(std::function<void()> quit)
    : state_(std::make_unique<State>()) {
  state_->quit = std::move(quit);
  if (::pipe2(state_->pipe, O_CLOEXEC) != 0) return;
  signal_fd.store(state_->pipe[1]);
  state_->thread = std::thread([state = state_.get()] {
    char byte = 0;
    while (true) {
      const ssize_t n = ::read(state->pipe[0], &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || byte == kEnd) return;
      if (state->quit) state->quit();
    }
  });
  struct sigaction action {};
  action.sa_handler = OnQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

QuitRequests::~QuitRequests() {
  // Without a pipe the constructor started no thread and installed no handlers.
  if (state_->pipe[0] < 0) return;
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  signal_fd.store(-1);
  const char byte = kEnd;
  [[maybe_unused]] ssize_t n = ::write(state_->pipe[1], &byte, 1);
  // The thread reads from the pipe, so it must be gone before the ends are closed.
  state_->thread.join();
  ::close(state_->pipe[0]);
  ::close(state_->pipe[1]);
}

}  // namespace ostrel::platform
