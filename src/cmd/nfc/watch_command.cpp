/*
 * Runs an NFC manager until a quit request arrives, with a print function installed for the log in
 * the meantime. The options decide which drivers and discoverers the manager is built from. The
 * calling thread then sleeps on a condition variable, and the quit callback wakes it so that it
 * can stop the manager and return.
 */
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "cmd/nfc/commands.h"
#include "nfc/core/debug.h"
#include "nfc/default_manager.h"
#include "nfc/logger.h"
#include "nfc/mock/mock_discoverer.h"
#include "nfc/mock/mock_driver.h"
#include "nfc/tags/ndef_discoverer.h"
#include "nfc/tags/product_discoverer.h"
#include "platform/quit_requests.h"

namespace ostrel::cmd::nfc {
namespace {

namespace core = ostrel::nfc;

struct WatchOptions {
  std::string driver;
  bool mock = false;
};

// The manager that Default() builds, over another driver when one is named,
// or over the mock driver and the mock discoverer.
Result<std::unique_ptr<core::NfcManager>> BuildManager(
    const WatchOptions& options) {
  if (options.mock) {
    auto manager = core::NewManager({core::NewMockDriver()},
                                    {std::make_shared<core::MockDiscoverer>()});
    manager->Register(core::kLoggerName, core::NewLogPlugin());
    return manager;
  }
  if (options.driver.empty()) {
    auto manager = core::Default();
    // A null manager carries no reason with it, so the message is a fixed one, unlike the errors
    // passed on below.
    if (!manager) return Fail("Could not build the default NFC manager");
    return manager;
  }
  auto driver = core::NewDriver(options.driver);
  if (!driver) return Fail(driver.error());
  auto product = core::NewDiscoverer(core::kProductDiscovererName);
  auto ndef = core::NewDiscoverer(core::kNdefDiscovererName);
  if (!product) return Fail(product.error());
  if (!ndef) return Fail(ndef.error());
  auto manager = core::NewManager({*driver}, {*product, *ndef});
  manager->Register(core::kLoggerName, core::NewLogPlugin());
  return manager;
}

int RunWatch(const WatchOptions& options, const Output& io) {
  // SIGINT and SIGTERM (on Windows Ctrl+C and the like) end the watch.
  std::mutex mutex;
  std::condition_variable quit_cv;
  bool quit = false;
  // Declared after the mutex, the condition variable and the flag that its callback captures by
  // reference, so it is destroyed before them. It also exists before the manager is built: a
  // request that comes during start-up stays recorded in the flag.
  platform::QuitRequests quit_requests([&] {
    std::lock_guard lock(mutex);
    quit = true;
    quit_cv.notify_all();
  });

  auto manager = BuildManager(options);
  if (!manager) {
    io.err << manager.error().message() << '\n';
    return 1;
  }
  // Set before Start so that output from the first moment on has somewhere to go; a failed start
  // clears it again.
  core::SetLogPrintFunc(StandardOut);
  if (Status started = (*manager)->Start(); !started) {
    core::SetLogPrintFunc(nullptr);
    io.err << started.error().message() << '\n';
    return 1;
  }
  {
    std::unique_lock lock(mutex);
    // The predicate is tested before sleeping, so a request that came earlier ends the wait at
    // once, and a spurious wake-up does not end it.
    quit_cv.wait(lock, [&] { return quit; });
  }
  (*manager)->Stop();
  core::SetLogPrintFunc(nullptr);
  return 0;
}

}  // namespace

void AddWatchCommand(CLI::App& app, const Output& io, int& exit_code) {
  auto options = std::make_shared<WatchOptions>();
  CLI::App* command = app.add_subcommand(
      "watch",
      "Watch the readers and print every event until SIGINT or SIGTERM");
  CLI::Option* driver =
      command->add_option("--driver", options->driver,
                          "Watch with this driver instead of AcsPcscDriver");
  // Giving both options is a parse error. BuildManager looks at mock first and would otherwise
  // ignore the named driver.
  command
      ->add_flag("--mock", options->mock,
                 "Simulated readers and tags: the mock driver and the mock "
                 "discoverer")
      ->excludes(driver);
  command->callback(
      [options, &io, &exit_code] { exit_code = RunWatch(*options, io); });
}

}  // namespace ostrel::cmd::nfc
