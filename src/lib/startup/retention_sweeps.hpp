#pragma once
// The retention sweeps of the start-up: the session and monitor stores'
// clean-ups, run on the start-up thread before any state object or task
// exists. Each sweep is its own step; a failure fails only that step.

#include <cstdio>

#include "core/result.hpp"
#include "lib/startup/startup_settings.hpp"

namespace qz::storage {
class Database;
}

namespace qz::lib {

// Runs the sweeps in their start-up order and writes one "[startup] ..." line
// to `err` per non-zero count and per failure. The session-message sweep runs
// only when `settings` loaded, session logs are on and the retention is not 0.
void run_startup_sweeps(storage::Database& db, const Result<StartupSettings, std::string>& settings,
                        std::FILE* err);

}  // namespace qz::lib
