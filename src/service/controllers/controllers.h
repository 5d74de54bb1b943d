// The controllers of the HTTP API: one per resource family, each an
// interface whose operations give the route handlers, implemented over one
// service. Handlers answer with the JSON of the service's result, or with
// the error body of its ServiceError in the request's language.
#ifndef OSTREL_SERVICE_CONTROLLERS_CONTROLLERS_H_
#define OSTREL_SERVICE_CONTROLLERS_CONTROLLERS_H_

#include <memory>

#include "http/context.h"
#include "lib/updater.h"
#include "service/services/adapter_service.h"
#include "service/services/event_service.h"
#include "service/services/job_run_service.h"
#include "service/services/job_service.h"
#include "service/services/snippet_service.h"
#include "service/services/tag_runner.h"
#include "service/services/tag_service.h"
#include "service/services/ws_service.h"

namespace ostrel::service {

class AdapterController {
 public:
  virtual ~AdapterController() = default;
  // GET /adapters/:adapter_id
  virtual http::Handler GetAdapter() = 0;
  // GET /adapters?type=
  virtual http::Handler GetAdapterList() = 0;
};

class EventController {
 public:
  virtual ~EventController() = default;
  // POST /events with a NewEvent body.
  virtual http::Handler CreateEvent() = 0;
  // GET /events/:event_id, step messages translated.
  virtual http::Handler GetEvent() = 0;
  // GET /events?adapter_id=&name=&limit=&offset=&sortdir=&sortby=, step
  // messages translated.
  virtual http::Handler GetEventList() = 0;
};

class JobController {
 public:
  virtual ~JobController() = default;
  // POST /adapters/:adapter_id/jobs with a NewJob body.
  virtual http::Handler CreateJob() = 0;
  // DELETE /adapters/:adapter_id/jobs; 200 with an empty body.
  virtual http::Handler DeleteAdapterJobs() = 0;
  // DELETE /adapters/:adapter_id/jobs/:job_id; 200 with an empty body.
  virtual http::Handler DeleteJob() = 0;
  // GET /adapters/:adapter_id/jobs/:job_id
  virtual http::Handler GetJob() = 0;
  // GET /adapters/:adapter_id/jobs?status=&limit=&offset=&sortdir=&sortby=
  virtual http::Handler GetJobList() = 0;
  // POST /adapters/:adapter_id/jobs/:job_id/activate; 200, empty body.
  virtual http::Handler SetJob() = 0;
};

class JobRunController {
 public:
  virtual ~JobRunController() = default;
  // GET /adapters/:adapter_id/runs/:run_id, step messages translated.
  virtual http::Handler GetJobRun() = 0;
  // GET /adapters/:adapter_id/runs?status=&job_id=&limit=&offset=&sortdir=
  // &sortby=, step messages translated.
  virtual http::Handler GetJobRunList() = 0;
  // GET /runs/export?format=csv|json&adapter_id=&job_id=&from=&to=: every
  // matching run, oldest first, as a file to download, step messages
  // translated. Streamed: the runs are read and written batch by batch.
  virtual http::Handler ExportJobRuns() = 0;
};

class TagController {
 public:
  virtual ~TagController() = default;
  // GET /adapters/:adapter_id/tags/:tag_id
  virtual http::Handler GetTag() = 0;
  // GET /adapters/:adapter_id/tags?type=
  virtual http::Handler GetTagList() = 0;
  // POST /adapters/:adapter_id/tags/:tag_id/run: the finished run, its step
  // messages translated.
  virtual http::Handler RunOnTag() = 0;
};

class SnippetController {
 public:
  virtual ~SnippetController() = default;
  // GET /snippets?category=&usage_id=, descriptions in the request's
  // language.
  virtual http::Handler GetSnippetList() = 0;
};

class WsController {
 public:
  virtual ~WsController() = default;
  // GET /ws: the connection becomes the publisher's, and a task reads the
  // console's messages until it closes.
  virtual http::Handler WsHandler() = 0;
};

class PingController {
 public:
  virtual ~PingController() = default;
  // GET /about: the application and its update state. Never fails.
  virtual http::Handler GetAppInfo() = 0;
};

std::unique_ptr<AdapterController> NewAdapterController(
    std::shared_ptr<AdapterService> service);
std::unique_ptr<EventController> NewEventController(
    std::shared_ptr<EventService> service);
std::unique_ptr<JobController> NewJobController(
    std::shared_ptr<JobService> service);
std::unique_ptr<JobRunController> NewJobRunController(
    std::shared_ptr<JobRunService> service);
// Without `runner` (a service without readers) a run answers 404
// "E_TAG_NOT_FOUND".
std::unique_ptr<TagController> NewTagController(
    std::shared_ptr<TagService> service,
    std::shared_ptr<TagRunner> runner = nullptr);
std::unique_ptr<SnippetController> NewSnippetController(
    std::shared_ptr<SnippetService> service);
std::unique_ptr<WsController> NewWsController(
    std::shared_ptr<WsService> service);
// `updater` must outlive the handlers.
std::unique_ptr<PingController> NewPingController(const lib::Updater& updater);

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_CONTROLLERS_CONTROLLERS_H_
