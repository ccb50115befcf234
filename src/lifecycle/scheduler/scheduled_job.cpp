#include "lifecycle/scheduler/scheduled_job.hpp"

#include "lifecycle/scheduler/scheduled_job_run.hpp"
