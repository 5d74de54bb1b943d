// The user interface without a tray: it waits until it is stopped, by a
// quit signal or by the service.
#ifndef OSTREL_DESKTOP_HEADLESS_UI_H_
#define OSTREL_DESKTOP_HEADLESS_UI_H_

#include <condition_variable>
#include <mutex>

#include "desktop/service.h"

namespace ostrel::desktop {

class HeadlessUi : public Ui {
 public:
  // Blocks until Stop; returns at once when Stop came first.
  void ShowAndRun() override;
  void Stop() override;
  lib::TResource TResource() const override { return {}; }

 private:
  std::mutex mutex_;
  std::condition_variable stopped_cv_;
  bool stopped_ = false;
};

}  // namespace ostrel::desktop

#endif  // OSTREL_DESKTOP_HEADLESS_UI_H_
