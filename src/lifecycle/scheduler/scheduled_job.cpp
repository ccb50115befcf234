#include "lifecycle/scheduler/scheduled_job.hpp"
