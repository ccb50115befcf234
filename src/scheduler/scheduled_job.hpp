#pragma once
// ScheduledJob: one scheduled agent job (a row of scheduled_jobs), exchanged
// with the interface under camelCase keys. Declared once, with the store that
// reads and writes it.

#include "scheduler/store/scheduled_jobs.hpp"

namespace qz::scheduler {

using storage::ScheduledJob;

}  // namespace qz::scheduler
