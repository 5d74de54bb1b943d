#include <pthread.h>

#include <csignal>
#include <memory>
#include <string>

#include "cmd/nfc/commands.h"
#include "nfc/core/debug.h"
#include "nfc/default_manager.h"
#include "nfc/logger.h"
#include "nfc/mock/mock_discoverer.h"
#include "nfc/mock/mock_driver.h"
#include "nfc/tags/ndef_discoverer.h"
#include "nfc/tags/product_discoverer.h"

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
  // Block the stop signals before any thread starts, so every thread
  // inherits the mask and only sigwait below receives them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto manager = BuildManager(options);
  if (!manager) {
    io.err << manager.error().message() << '\n';
    return 1;
  }
  core::SetLogPrintFunc(StandardOut);
  if (Status started = (*manager)->Start(); !started) {
    core::SetLogPrintFunc(nullptr);
    io.err << started.error().message() << '\n';
    return 1;
  }
  int received = 0;
  sigwait(&signals, &received);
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
  command
      ->add_flag("--mock", options->mock,
                 "Simulated readers and tags: the mock driver and the mock "
                 "discoverer")
      ->excludes(driver);
  command->callback(
      [options, &io, &exit_code] { exit_code = RunWatch(*options, io); });
}

}  // namespace ostrel::cmd::nfc
