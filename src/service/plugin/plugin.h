// The service plugin: on the manager's start it builds the stores, services
// and HTTP API and serves them; while the manager runs it hands reader and
// tag events to the NFC service.
#ifndef OSTREL_SERVICE_PLUGIN_PLUGIN_H_
#define OSTREL_SERVICE_PLUGIN_PLUGIN_H_

#include <memory>
#include <mutex>
#include <string>

#include "http/router.h"
#include "http/server.h"
#include "lib/settings_decoder.h"
#include "lib/translator.h"
#include "lib/tresourcer.h"
#include "lib/updater.h"
#include "nfc/core/context.h"
#include "nfc/core/plugin.h"
#include "service/plugin/api_router.h"
#include "service/plugin/pavix_config.h"
#include "service/services/nfc_service.h"

namespace ostrel::service {

// The name the plugin is registered under.
inline constexpr char kPluginName[] = "Pavix";

class NfcServer final : public nfc::NfcPlugin,
                        public lib::TResourcer,
                        public lib::SettingsDecoder {
 public:
  // `updater` (read by "/about") and `translator` must outlive the plugin.
  NfcServer(PavixConfig config, const lib::Updater& updater,
            lib::Translator* translator);
  // Stops the HTTP server and closes its connections.
  ~NfcServer() override;

  std::string Name() const override { return kPluginName; }
  // Attaches, in order: manager start, manager stop, tag discovery, target
  // release, adapter discovery, adapter release. Target discovery has no
  // handler: the tag discovery that follows it is the one acted on.
  void Register(nfc::NfcManager& manager) override;
  // The settings as JSON: {"port", "origins", "host", "history"}.
  nlohmann::json Settings() const override;

  // The live settings; changes before the manager starts take effect.
  PavixConfig& Config() { return config_; }
  Status DecodeSettings(std::string_view yaml) override;

  // {"ru.json", "en.json"}: the plugin's catalogues. Ends the program with
  // "locales assets not found!" when they cannot be read, which a correct
  // build never sees.
  lib::TResource TResource() const override;

  // The port the API is served on; 0 before start or when listening failed.
  uint16_t ServedPort() const;
  // The services behind the API; empty before start.
  ApiServices Services() const;

 private:
  void Start(nfc::Context& c);
  void Stop(nfc::Context& c);
  // The NFC service once started, else null.
  std::shared_ptr<NfcService> Nfc() const;

  PavixConfig config_;
  const lib::Updater& updater_;
  // Given by the entry for the shell's use; the plugin translates through
  // the process-wide catalogue.
  [[maybe_unused]] lib::Translator* const translator_;

  // Written by the start handler, read by event tasks and HTTP tasks.
  mutable std::mutex mutex_;
  ApiServices services_;
  std::shared_ptr<http::Router> engine_;
  std::shared_ptr<NfcService> nfc_service_;
  std::unique_ptr<http::Server> server_;
};

std::shared_ptr<NfcServer> NewPlugin(PavixConfig config,
                                     const lib::Updater& updater,
                                     lib::Translator* translator);

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_PLUGIN_PLUGIN_H_
