// ostrel-desktop: watches the readers and serves the local API and event
// stream for the web console. This build runs headless only: it serves until
// SIGINT or SIGTERM, then stops the readers.
#include <pthread.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <iostream>
#include <memory>
#include <string>

#include "base/print.h"
#include "lib/translator.h"
#include "lib/updater.h"
#include "nfc/core/debug.h"
#include "nfc/default_manager.h"
#include "nfc/logger.h"
#include "nfc/mock/mock_discoverer.h"
#include "nfc/mock/mock_driver.h"
#include "service/plugin/plugin.h"

namespace {

using namespace ostrel;

struct Options {
  bool headless = false;
  bool mock = false;
  service::PavixConfig api;
};

std::unique_ptr<nfc::NfcManager> BuildManager(bool mock) {
  if (!mock) return nfc::Default();
  auto manager = nfc::NewManager({nfc::NewMockDriver()},
                                 {std::make_shared<nfc::MockDiscoverer>()});
  manager->Register(nfc::kLoggerName, nfc::NewLogPlugin());
  return manager;
}

int Run(const Options& options) {
  // The stop signals are blocked before any thread starts, so that only the
  // sigwait below receives them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  lib::AppVersion version;
  version.name = "Ostrel Desktop";
  version.version = OSTREL_VERSION;
  version.platform = "linux";
  // No update check is made in this build; "/about" reports none.
  std::unique_ptr<lib::Updater> updater = lib::NewUpdater("", version);
  std::unique_ptr<lib::Translator> translator = lib::NewTranslator("en");

  std::unique_ptr<nfc::NfcManager> manager = BuildManager(options.mock);
  if (!manager) {
    StandardLog("Could not build the NFC manager");
    return 1;
  }
  auto plugin = service::NewPlugin(options.api, *updater, translator.get());
  if (Status loaded = translator->LoadResource(plugin->TResource()); !loaded) {
    StandardLog(loaded.error().message());
    return 1;
  }
  if (Status registered = manager->Register(service::kPluginName, plugin);
      !registered) {
    StandardLog(registered.error().message());
    return 1;
  }
  nfc::SetLogPrintFunc(StandardOut);
  manager->Start();
  StandardLog(fmt::format("Serving the API on {}:{}", options.api.host,
                          plugin->ServedPort()));
  int received = 0;
  sigwait(&signals, &received);
  manager->Stop();
  nfc::SetLogPrintFunc(nullptr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("Ostrel Desktop: NFC readers and tags for the web console");
  Options options;
  // The web console's address, in its two forms.
  options.api.origins = "http://localhost:3012, https://localhost:3012";
  app.add_flag("--headless", options.headless,
               "Run without a tray until SIGINT or SIGTERM");
  app.add_flag("--mock", options.mock,
               "Simulated readers and tags instead of PC/SC");
  app.add_option("--host", options.api.host,
                 "Address the API listens on (default 127.0.0.1)");
  app.add_option("--port", options.api.port, "Port of the API (default 3011)")
      ->check(CLI::Range(0, 65535));
  app.add_option("--origins", options.api.origins,
                 "Browser origins allowed to use the API, separated by \", \"; "
                 "\"*\" allows all, \"\" checks none");
  CLI11_PARSE(app, argc, argv);
  if (!options.headless) {
    std::cerr << "This build runs headless only: use --headless\n";
    return 2;
  }
  return Run(options);
}
