#pragma once
// ScheduledJobRun: one run of a scheduled job (a row of scheduled_job_runs),
// exchanged with the interface under camelCase keys. Declared once, with the
// store that reads and writes it.

#include "scheduler/store/scheduled_job_runs.hpp"

namespace qz::scheduler {

using storage::ScheduledJobRun;

}  // namespace qz::scheduler
