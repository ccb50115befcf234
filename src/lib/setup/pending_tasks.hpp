#pragma once
// The long-lived start-up tasks whose subsystems are not built yet. Each
// starts under its own name like the real task will, then ends at once (the
// tasks that run once) or idles until the process ends (the serving and
// looping ones), holding no thread. A subsystem that is built replaces its
// entry here with its real task.

#include <boost/asio/awaitable.hpp>

#include <vector>

#include "ipc/subsystem.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::lib {

// The pending steps of the setup hook, named as the tasks they stand for
// (the approval server); setup_steps.hpp places them.
[[nodiscard]] std::vector<ipc::SetupStep> pending_setup_steps();

boost::asio::awaitable<void> start_approval_server(shell::ApplicationHandle app);

}  // namespace qz::lib
