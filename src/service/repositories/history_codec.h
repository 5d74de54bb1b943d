// The bodies of the jobs and runs that the history database keeps, holding
// every field, step parameters and outputs included, that decode back to an
// equal record: JSON text for jobs, which are few and read once; a compact
// binary form for runs, which pages read many at a time. The JSON bodies of
// runs that earlier versions wrote are read too.
#ifndef OSTREL_SERVICE_REPOSITORIES_HISTORY_CODEC_H_
#define OSTREL_SERVICE_REPOSITORIES_HISTORY_CODEC_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "service/models/job.h"
#include "service/models/job_run.h"
#include "service/models/time_text.h"

namespace ostrel::service {

// A creation time as the database keeps it: ticks of the clock since its
// epoch, so that the order of the column is the order of the times.
int64_t TimeToColumn(TimePoint time);
TimePoint TimeFromColumn(int64_t ticks);

std::string EncodeJob(const Job& job);
Result<Job> DecodeJob(std::string_view body);

// Bytes, not text: the database keeps them as a BLOB.
std::string EncodeJobRun(const JobRun& run);
Result<JobRun> DecodeJobRun(std::string_view body);

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_REPOSITORIES_HISTORY_CODEC_H_
