#pragma once
// The run start: a compiled plan the core derives again from its embedded
// definition becomes a durable run in "queued", with attempt 1 of every plan
// node in "pending" and its "run.created" event, in one immediate
// transaction. A client that repeats a start it already made (same run id,
// same request hash, same request) gets that run back as it is now, with its
// first "run.created" event, and nothing is written.
//
// Everything that needs no database (the plan resolution, the request hash,
// the node list, the stored JSON texts, the project folder's canonical key)
// is done before the database lock is taken; the lock is held across SQLite
// work only and released before the run is read back.

#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "orchestration/records/run_events.hpp"
#include "orchestration/records/run_with_steps.hpp"
#include "orchestration/start/start_request_checks.hpp"

namespace qz::storage {
class Database;
}

namespace qz::orchestration {

struct StartedOrchestrationRun {
  OrchestrationRunWithSteps detail;  // read after the commit
  OrchestrationEvent created_event;  // the new one, or on a replay the stored one
};

// Failures are orchestration errors: the resolution's and the request
// checks' refusals unchanged; "projectPath must not be empty", "objective
// must not be empty"; the project lease; "definition {id} does not exist";
// "V2 definitionSnapshot does not match the referenced durable definition";
// on a replay "run {id} already exists and this request has no idempotency
// hash", "run {id} predates idempotent start and cannot be replayed" and
// "run id {id} was already used by a different start request"; and the
// storage failures under their own contexts. A failure after the
// transaction began leaves nothing behind.
Result<StartedOrchestrationRun> start_orchestration_run(storage::Database& database,
                                                        const StartOrchestrationRunInput& request,
                                                        const time::Clock& clock = time::system_clock());

}  // namespace qz::orchestration
