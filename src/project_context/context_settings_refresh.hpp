#pragma once
// Bringing the running project-context manager in line with newly saved
// settings. Every cached copy of the settings is dropped first, so each later
// reader sees the new values; then the one switch that changes what runs is
// acted on:
// - on: every registered scope gets its runtime task (a running one keeps it);
// - off: every scope task is stopped (one common deadline, then aborted), the
//   job queue emptied, each scope's store checkpointed and released, and each
//   scope marked off (status events with its real keys). Registrations stay,
//   ready for the switch to come back on.
// During shutdown only the caches are dropped. Refreshes are serialised on
// the manager's refresh mutex. Never fails.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/shell/application_handle.hpp"
#include "project_context/context_manager.hpp"

namespace qz::project_context {

struct SettingsHandOff {
  // Offered to the manager as its event handle (the first one stays).
  std::optional<shell::ApplicationHandle> app;
  // Drops the process-wide cached "enabled" switch of the tool-approval side.
  std::function<void()> drop_switch_cache;
  std::chrono::milliseconds stop_deadline = kContextTaskShutdownDeadline;
};

boost::asio::awaitable<void> reconcile_context_settings(std::shared_ptr<ContextManager> manager,
                                                        SettingsHandOff hand_off);

}  // namespace qz::project_context
