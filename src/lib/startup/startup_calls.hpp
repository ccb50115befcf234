#pragma once
// The calls the shell bridge answers while the application is still being
// built: those that read only what the start-up knows before the database
// opens. The interface asks whether the previous run ended cleanly as soon
// as its page loads, so the answer need not wait for the database, the
// retention sweeps and the setup hook.

#include <boost/asio/any_io_executor.hpp>

#include "lifecycle/clean_shutdown.hpp"
#include "platform/shell/bridge/shell_bridge.hpp"

namespace qz::lib {

// The start-up calls, reading `flags` (a copy of what the application will
// hold). Their commands are synchronous; `loop` runs any that is not.
[[nodiscard]] shell::StartupCalls make_startup_calls(const lifecycle::StartupFlags& flags,
                                                     boost::asio::any_io_executor loop);

}  // namespace qz::lib
