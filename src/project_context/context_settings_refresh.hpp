#pragma once
// Bringing the running project-context manager in line with new settings
// after they were saved.
//
// Switched off: every background task is told to stop and waited for until
// one common deadline (then aborted), every scope's store gets a truncating
// checkpoint and is closed, and each scope's status is published, in scope
// order. Switched on: the scopes are brought up by the engine (nothing to do
// while the engine has no activation of its own). During shutdown nothing
// happens. Refreshes are serialised on the manager's refresh mutex.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <string>

#include "project_context/context_manager.hpp"

namespace qz::project_context {

// Announces one scope's status to the interface.
using ScopeStatusPublisher = std::function<void(const std::string& scope_key)>;

boost::asio::awaitable<void> apply_project_context_settings(
    ContextManager& manager, bool enabled, ScopeStatusPublisher publish,
    std::chrono::milliseconds stop_deadline = kContextTaskShutdownDeadline);

}  // namespace qz::project_context
