#pragma once
// The graceful clean-up of an exit request: runs as one detached task on the
// async runtime while the main thread waits for it (at most 5 s), so it never
// needs the main thread and performs no window operation.
//
// The exit steps of the subsystems in the order of lib/exit/cleanup_steps,
// each only for components that are registered: the agents of live
// sessions, then those of recovery-held sessions (one at a time, no time
// limit), the sessions' stop signals, the project-context tool
// bridge, the project-context manager (its tasks get one common 250 ms
// deadline), the language servers, the integrated terminals. Then it fulfils
// `done`. A panic inside ends the task without fulfilling it, which the
// waiting exit sequence sees at once as a broken promise.

#include <boost/asio/awaitable.hpp>

#include <future>
#include <string_view>
#include <vector>

#include "platform/shell/application_handle.hpp"

namespace qz::lib {

boost::asio::awaitable<void> graceful_exit_cleanup(shell::ApplicationHandle app, std::promise<void> done);

// The names of the exit steps in the order the clean-up runs them.
[[nodiscard]] std::vector<std::string_view> exit_step_names();

}  // namespace qz::lib
