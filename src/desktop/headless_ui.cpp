/*
 * Parks the calling thread on a condition variable until Stop sets a flag, which stays set.
 */
#include "desktop/headless_ui.h"

namespace ostrel::desktop {

void HeadlessUi::ShowAndRun() {
  std::unique_lock lock(mutex_);
  stopped_cv_.wait(lock, [this] { return stopped_; });
}

void HeadlessUi::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  stopped_cv_.notify_all();
}

}  // namespace ostrel::desktop
