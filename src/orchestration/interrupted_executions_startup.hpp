#pragma once
// The start-up close-out of the executions a stopped application left
// reserved, run on the orchestration service's database and worktree
// lifecycle gate.

#include <boost/asio/awaitable.hpp>

#include "platform/shell/application_handle.hpp"

namespace qz::orchestration {

// The start-up task, on the orchestration service's database and gate: a
// missing service or lifecycle registry leaves everything reserved (logged).
boost::asio::awaitable<void> close_interrupted_orchestration_executions(shell::ApplicationHandle app);

}  // namespace qz::orchestration
