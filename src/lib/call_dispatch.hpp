#pragma once
// Connects the shell to the core: every call the shell receives goes to
// invoke_handler with this table; asynchronous commands run on `runtime`.

#include <boost/asio/any_io_executor.hpp>

#include <memory>

#include "platform/shell/shell_call.hpp"

namespace qz::ipc {
class CommandTable;
}

namespace qz::lib {

// The table must not change while the shell runs (it is fixed at start-up).
[[nodiscard]] shell::CallDispatcher make_call_dispatcher(std::shared_ptr<const ipc::CommandTable> table,
                                                         boost::asio::any_io_executor runtime);

}  // namespace qz::lib
