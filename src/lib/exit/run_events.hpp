#pragma once
// The run-event handler of the application: called on the main thread for the
// two run events it acts on. It never vetoes an exit.
//
// Exit requested: saves the main window's bounds, writes the clean-shutdown
// marker ("1") when StartupFlags is
// registered, then starts graceful_exit_cleanup on the async runtime and
// blocks the main thread until it completes, at most `cleanup_wait`.
// Final exit: ends the owned child processes this run still lists.
// Everything is reported only to the log, target quillarbor_lib, tag [exit].

#include <boost/asio/any_io_executor.hpp>

#include <chrono>

#include "platform/shell/application_handle.hpp"

namespace qz::lib {

enum class RunEvent { kExitRequested, kExit };

struct ExitTimings {
  std::chrono::milliseconds cleanup_wait{5'000};
};

void handle_run_event(const shell::ApplicationHandle& app, const boost::asio::any_io_executor& runtime,
                      RunEvent event, ExitTimings timings = {});

}  // namespace qz::lib
