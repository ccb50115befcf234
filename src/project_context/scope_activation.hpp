#pragma once
// Starting and stopping the runtime task of a registered scope (see
// scope_task.hpp): it runs until its stop signal, the scope's cancellation
// or the manager's shutdown.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <string>

#include "project_context/context_manager.hpp"

namespace qz::project_context {

// Starts the scope's task (on the manager's task executor, else on
// `executor`) unless the manager is shutting
// down, project context is off, the scope is not registered or being torn
// down, or its task still runs. True when this call started it. Blocking for
// the configuration read.
bool activate_scope_engine(const std::shared_ptr<ContextManager>& manager, const ContextScope& scope,
                           const boost::asio::any_io_executor& executor);

// Removes the task record of `registry_key`, signals its stop and waits for
// it until `deadline`, aborting it then.
boost::asio::awaitable<void> stop_scope_task(ContextManager& manager, std::string registry_key,
                                             std::chrono::milliseconds deadline = kContextTaskShutdownDeadline);

}  // namespace qz::project_context
