// The HTTP API as one router: the stores, publisher and services behind it,
// the controllers, the middleware chain and the eighteen routes.
#ifndef OSTREL_SERVICE_PLUGIN_API_ROUTER_H_
#define OSTREL_SERVICE_PLUGIN_API_ROUTER_H_

#include <memory>
#include <string>

#include "http/router.h"
#include "lib/updater.h"
#include "service/plugin/pavix_config.h"
#include "service/repositories/adapter_ids.h"
#include "service/repositories/adapter_repository.h"
#include "service/repositories/event_repository.h"
#include "service/repositories/history_db.h"
#include "service/repositories/history_pruner.h"
#include "service/repositories/job_repository.h"
#include "service/repositories/job_run_repository.h"
#include "service/repositories/snippet_repository.h"
#include "service/repositories/tag_repository.h"
#include "service/services/adapter_service.h"
#include "service/services/event_service.h"
#include "service/services/job_run_service.h"
#include "service/services/job_service.h"
#include "service/services/snippet_service.h"
#include "service/services/tag_runner.h"
#include "service/services/tag_service.h"
#include "service/services/ws_service.h"

namespace ostrel::service {

// Everything the API reads and changes.
struct ApiServices {
  std::shared_ptr<AdapterIdRepository> adapter_ids;
  std::shared_ptr<AdapterRepository> adapter_repo;
  std::shared_ptr<EventRepository> event_repo;
  std::shared_ptr<SnippetRepository> snippet_repo;
  std::shared_ptr<JobRepository> job_repo;
  std::shared_ptr<JobRunRepository> job_run_repo;
  std::shared_ptr<TagRepository> tag_repo;
  std::shared_ptr<WsService> ws;
  std::shared_ptr<AdapterService> adapter_service;
  std::shared_ptr<EventService> event_service;
  std::shared_ptr<SnippetService> snippet_service;
  std::shared_ptr<JobService> job_service;
  std::shared_ptr<JobRunService> job_run_service;
  std::shared_ptr<TagService> tag_service;
  // Acts on tags in the field; null until the readers are served.
  std::shared_ptr<TagRunner> tag_runner;
  // The history file; null when the history is kept in memory only.
  std::shared_ptr<HistoryDb> history;
  // Keeps the history within its limits; null when the sizes of the
  // in-memory stores are all there is to keep.
  std::shared_ptr<HistoryPruner> pruner;
};

// The stores, keeping as much history as `history` says: in the history
// file when it names one (what the file holds comes back: events, runs,
// jobs and reader IDs), else in memory, empty; the snippet store holds its
// catalogue. A publisher in English without a connection, and the services
// over them. When there is a history file, "/about" tells where the history
// goes.
ApiServices NewApiServices(const PavixHistory& history = {});

// The router with its middleware chain (request log, JSON content type,
// request locale, the "Host" check of a loopback server, and the CORS layer
// and origin check when `origins` is not empty) and the routes of the API.
// `updater` must outlive the router.
std::shared_ptr<http::Router> NewApiRouter(const ApiServices& services,
                                           const lib::Updater& updater,
                                           const std::string& origins);

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_PLUGIN_API_ROUTER_H_
