#pragma once
// What follows once a managed turn's terminal is recorded, run under the
// owning run's effect fence held shared (no run state change that takes the
// fence exclusively runs in between): the terminal is published (again: the
// store accepts the identical replay), usage that cannot be attested is
// terminalized against the step attempt, and, when asked, a published
// terminal brings the accounting of a version 2 run up to date for steps a
// run fence already ended. Answers the run events the store appended, in
// order. A session the registry no longer holds, or that is not an agent
// turn, has nothing to settle.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "orchestration/managed/session_registry.hpp"
#include "orchestration/records/run_events.hpp"

namespace qz::storage {
class Database;
}

namespace qz::orchestration {
class RunLifecycleRegistry;
}

namespace qz::orchestration::managed {

struct NativeTerminalContext {
  ManagedSessionRegistry& registry;
  RunLifecycleRegistry& lifecycle;
  std::shared_ptr<storage::Database> database;
};

boost::asio::awaitable<Result<std::vector<OrchestrationEvent>, std::string>> settle_native_terminal(
    NativeTerminalContext context, std::string session_id, bool reconcile_accounting);

}  // namespace qz::orchestration::managed
