/*
 * Assembles the HTTP API in two steps. NewApiServices picks the stores, in memory or over one
 * shared history database, and builds the services on them; NewApiRouter wraps those services in
 * controllers and binds their handlers to paths behind a chain of middlewares. Objects are passed
 * along as they are made, so stores come before services and services before controllers. The tag
 * runner is not made here: a caller that wants one sets it in ApiServices before building the
 * router.
 */
#include "service/plugin/api_router.h"

#include <algorithm>

#include "service/controllers/controllers.h"
#include "service/middlewares/host.h"
#include "service/middlewares/json_content_type.h"
#include "service/middlewares/locale.h"
#include "service/middlewares/logger.h"
#include "service/middlewares/origins.h"
#include "service/repositories/sqlite_repositories.h"

namespace ostrel::service {

ApiServices NewApiServices(const PavixHistory& history) {
  ApiServices s;
  // Limits below 1 are raised to 1 before the cast; a negative number cast to size_t would turn
  // into a huge limit.
  const auto max_events =
      static_cast<size_t>(std::max<int64_t>(history.max_events, 1));
  const auto max_runs =
      static_cast<size_t>(std::max<int64_t>(history.max_runs, 1));
  // DiskHistory leaves the path empty when it finds no data folder, so that case also ends up with
  // the in-memory stores.
  if (history.path.empty()) {
    s.adapter_ids = NewAdapterIdRepository();
    s.event_repo = NewEventRepository(max_events);
    s.job_repo = NewJobRepository();
    s.job_run_repo = NewJobRunRepository(max_runs);
  } else {
    // One open database is shared by the four stores below.
    s.history = HistoryDb::Open({.path = history.path});
    s.adapter_ids = NewSqliteAdapterIdRepository(s.history);
    s.event_repo = NewSqliteEventRepository(s.history, max_events);
    s.job_repo = NewSqliteJobRepository(s.history);
    s.job_run_repo = NewSqliteJobRunRepository(s.history, max_runs);
    // The callback holds a weak pointer so that it does not keep the database open; once the
    // services are gone it returns no info.
    SetHistoryInfoSource([weak = std::weak_ptr<HistoryDb>(
                              s.history)]() -> std::optional<HistoryInfo> {
      if (auto db = weak.lock()) return db->Info();
      return std::nullopt;
    });
  }
  // A history file gets a pruner even when max_days is 0, while in-memory stores get one only for
  // an age limit. With an empty path and max_days 0 it stays null.
  if (s.history || history.max_days > 0) {
    s.pruner = std::make_shared<HistoryPruner>(s.event_repo, s.job_run_repo,
                                               history.max_days);
  }
  // These three stores are made the same way whatever the history settings say. The order from
  // here on matters: the event and job services take the publisher, so it has to exist before
  // them.
  s.adapter_repo = NewAdapterRepository();
  s.snippet_repo = NewSnippetRepository();
  s.tag_repo = NewTagRepository();
  s.ws = NewWsService();
  s.adapter_service = NewAdapterService(s.adapter_repo);
  s.event_service = NewEventService(s.event_repo, s.adapter_repo, s.ws);
  s.snippet_service = NewSnippetService(s.snippet_repo);
  s.job_service = NewJobService(s.event_repo, s.job_repo, s.adapter_repo, s.ws);
  s.job_run_service = NewJobRunService(s.job_run_repo, s.adapter_repo);
  s.tag_service = NewTagService(s.tag_repo, s.adapter_repo);
  return s;
}

std::shared_ptr<http::Router> NewApiRouter(const ApiServices& services,
                                           const lib::Updater& updater,
                                           const std::string& origins) {
  auto router = std::make_shared<http::Router>();
  router->Use(Logger(kTimeFormatRfc3339, true));
  router->Use(JSONContentTypeMiddleware());
  router->Use(SetLocaleMiddleware());
  router->Use(CheckHost());
  // Both layers get the same list, so they have to agree on its format; with an empty list neither
  // is added.
  if (!origins.empty()) {
    router->Use(Cors(origins));
    router->Use(CheckOrigins(origins));
  }

  auto ws = NewWsController(services.ws);
  auto adapters = NewAdapterController(services.adapter_service);
  auto events = NewEventController(services.event_service);
  auto snippets = NewSnippetController(services.snippet_service);
  auto jobs = NewJobController(services.job_service);
  auto runs = NewJobRunController(services.job_run_service);
  // The runner is passed as the services hold it at this point, which is null unless the caller
  // has set it.
  auto tags = NewTagController(services.tag_service, services.tag_runner);
  auto ping = NewPingController(updater);

  const http::RouterGroup root = router->Root();
  // The upgrade answers the handshake on the handler's thread.
  root.Get("/ws", ws->WsHandler(), http::Dispatch::kBlocking);
  root.Get("/about", ping->GetAppInfo());

  // An empty path stands for the group's own prefix, so this group serves "/adapters" and
  // "/adapters/:adapter_id".
  const http::RouterGroup adapter_group = router->Group("/adapters");
  adapter_group.Get("", adapters->GetAdapterList());
  adapter_group.Get("/:adapter_id", adapters->GetAdapter());

  const http::RouterGroup event_group = router->Group("/events");
  event_group.Get("", events->GetEventList());
  // Storing an event takes the store's lock for an insert and queues the
  // message to the console: nothing that waits, so it runs inline.
  event_group.Handle("POST", "", events->CreateEvent(),
                     http::Dispatch::kInline);
  event_group.Get("/:event_id", events->GetEvent());

  router->Group("/snippets").Get("", snippets->GetSnippetList());

  const http::RouterGroup job_group =
      router->Group("/adapters/:adapter_id/jobs");
  job_group.Get("", jobs->GetJobList());
  job_group.Post("", jobs->CreateJob());
  // DELETE without a job ID goes to DeleteAdapterJobs, with one to DeleteJob.
  job_group.Delete("", jobs->DeleteAdapterJobs());
  job_group.Get("/:job_id", jobs->GetJob());
  job_group.Delete("/:job_id", jobs->DeleteJob());
  job_group.Post("/:job_id/activate", jobs->SetJob());

  // These routes name an adapter; the export below has its own path without an adapter ID.
  const http::RouterGroup run_group =
      router->Group("/adapters/:adapter_id/runs");
  run_group.Get("", runs->GetJobRunList());
  run_group.Get("/:run_id", runs->GetJobRun());
  // The handler only checks the query; the runs are read on the worker
  // threads, a batch at a time, as the client takes them.
  router->Group("/runs").Get("/export", runs->ExportJobRuns());

  // TagHref in tag.cpp writes this same path into the tag resources, so the two have to change
  // together.
  const http::RouterGroup tag_group =
      router->Group("/adapters/:adapter_id/tags");
  tag_group.Get("", tags->GetTagList());
  tag_group.Get("/:tag_id", tags->GetTag());
  tag_group.Post("/:tag_id/run", tags->RunOnTag());
  return router;
}

}  // namespace ostrel::service
