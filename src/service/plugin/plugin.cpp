/*
 * Connects the manager's events to the NFC service and, on manager start, builds the services, the
 * router and the HTTP server in that order. Start publishes the services and the NFC service
 * before it lists the readers, and the router and server once listening has been tried. The mutex
 * guards those four members. Event handlers copy the service pointer under it and make their call
 * after releasing it. Until Start has published the service, reader and tag events find a null
 * pointer and are passed over.
 */
#include "service/plugin/plugin.h"

#include <cstdlib>

#include "base/print.h"
#include "nfc/core/manager.h"
#include "service/models/debug.h"
#include "service/plugin/pavix_assets.h"

namespace ostrel::service {

NfcServer::NfcServer(PavixConfig config, const lib::Updater& updater,
                     lib::Translator* translator)
    : config_(std::move(config)), updater_(updater), translator_(translator) {}

NfcServer::~NfcServer() {
  // The server is moved out under the lock but stopped after the lock is released, so a request
  // that calls ServedPort or Services during the shutdown can still take the mutex.
  std::unique_ptr<http::Server> server;
  {
    std::lock_guard lock(mutex_);
    server = std::move(server_);
  }
  if (server) server->Stop();
}

// The handlers capture `this`, so the plugin must stay alive for as long as the manager can call
// them.
void NfcServer::Register(nfc::NfcManager& manager) {
  using nfc::EventType;
  manager.On(EventType::kManagerStart, [this](nfc::Context& c) { Start(c); });
  manager.On(EventType::kManagerStop, [this](nfc::Context& c) { Stop(c); });
  manager.On(EventType::kTagDiscovery, [this](nfc::Context& c) {
    // The copied shared pointer keeps the service alive for the whole call, with the mutex already
    // free.
    if (auto nfc = Nfc()) nfc->TagDiscovery(c);
  });
  manager.On(EventType::kTargetRelease, [this](nfc::Context& c) {
    if (auto nfc = Nfc()) nfc->TargetRelease(c);
  });
  manager.On(EventType::kAdapterDiscovery, [this](nfc::Context& c) {
    if (auto nfc = Nfc()) nfc->AdapterDiscovery(c);
  });
  manager.On(EventType::kAdapterRelease, [this](nfc::Context& c) {
    if (auto nfc = Nfc()) nfc->AdapterRelease(c);
  });
}

nlohmann::json NfcServer::Settings() const { return config_.ToJson(); }

Status NfcServer::DecodeSettings(std::string_view yaml) {
  return config_.DecodeYaml(yaml);
}

lib::TResource NfcServer::TResource() const {
  lib::TResource resource;
  for (const char* name : {"ru.json", "en.json"}) {
    // Assets are looked up with their folder but stored under the bare name: "locales/ru.json"
    // becomes the key "ru.json".
    auto bytes = PavixAssets().Asset(std::string("locales/") + name);
    if (!bytes) {
      StandardLog("locales assets not found!");
      std::exit(1);
    }
    resource[name] = std::move(*bytes);
  }
  return resource;
}

uint16_t NfcServer::ServedPort() const {
  std::lock_guard lock(mutex_);
  return server_ ? server_->Port() : 0;
}

ApiServices NfcServer::Services() const {
  std::lock_guard lock(mutex_);
  return services_;
}

std::shared_ptr<NfcService> NfcServer::Nfc() const {
  std::lock_guard lock(mutex_);
  return nfc_service_;
}

void NfcServer::Start(nfc::Context& c) {
  {
    // The lock covers the check alone. NewNfcService is handed this plugin, and a call back into
    // Services or Nfc under a held std::mutex would deadlock.
    std::lock_guard lock(mutex_);
    // The API is built once; a later start finds it in place.
    if (nfc_service_) return;
  }
  DebugPrint("Build router");
  ApiServices services = NewApiServices(config_.history);
  auto nfc_service = NewNfcService(services.adapter_repo, services.tag_repo,
                                   services.event_repo, services.job_repo,
                                   services.job_run_repo, services.job_service,
                                   services.ws, *this, services.adapter_ids);
  nfc_service->SetStationSettings(config_.Station());
  // Set before the router is built and before the copy into services_, so both get the runner.
  services.tag_runner = nfc_service;
  auto engine = NewApiRouter(services, updater_, config_.origins);
  // The origins are what keeps other web pages out of the API.
  if (config_.origins.empty()) {
    StandardLog(
        "Warning: the HTTP API checks no origin (origins is empty): any web "
        "page may call it");
  } else if (config_.origins == "*") {
    StandardLog(
        "Warning: the HTTP API admits every origin (origins is \"*\"): any "
        "web page may call it");
  }
  {
    // Reader and tag events are taken from here on: those that arrive while
    // the readers are listed wait for the listing, none is dropped.
    std::lock_guard lock(mutex_);
    // Both are set under one lock, so whoever finds the NFC service also finds the services filled
    // in.
    services_ = services;
    nfc_service_ = nfc_service;
  }

  nfc::NfcManager* manager = c.event()->GetManager();
  DebugPrint("Pavix server started!");
  // Without a manager the readers are not listed, yet the API is still served.
  if (manager != nullptr) nfc_service->Start(*manager);

  http::ServerOptions server_options;
  server_options.debug = &DebugOutput();
  auto server = std::make_unique<http::Server>(engine, server_options);
  // Checked before the cast to 16 bits, which would wrap: 70000 would turn into port 4464 and
  // 65536 into 0.
  const bool port_valid = config_.port >= 0 && config_.port <= 65535;
  Status listening =
      port_valid
          ? server->Start(config_.host, static_cast<uint16_t>(config_.port))
          : Fail("listen tcp {}:{}: invalid port", config_.host, config_.port);
  if (!listening) {
    // The readers are still handled; only the API is missing.
    StandardLog(fmt::format("The HTTP API is not served: {}",
                            listening.error().message()));
    // A null server makes ServedPort return 0.
    server.reset();
  }

  std::lock_guard lock(mutex_);
  engine_ = std::move(engine);
  server_ = std::move(server);
}

void NfcServer::Stop(nfc::Context&) {
  // The server and its connections last as long as the plugin.
  DebugPrint("Pavix server stopped!");
}

std::shared_ptr<NfcServer> NewPlugin(PavixConfig config,
                                     const lib::Updater& updater,
                                     lib::Translator* translator) {
  return std::make_shared<NfcServer>(std::move(config), updater, translator);
}

}  // namespace ostrel::service
