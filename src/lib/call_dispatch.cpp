/*
 * Wraps the command table and the runtime executor in a function the shell can call. Each call's
 * parts are moved into an IpcCall for invoke_handler, and the captured shared pointer keeps the
 * table alive as long as the dispatcher.
 */
#include "lib/call_dispatch.hpp"

#include <optional>
#include <utility>

#include "ipc/command_table.hpp"
#include "ipc/invoke_handler.hpp"

namespace qz::lib {

shell::CallDispatcher make_call_dispatcher(std::shared_ptr<const ipc::CommandTable> table,
                                           boost::asio::any_io_executor runtime) {
  return [table = std::move(table), runtime = std::move(runtime)](shell::ShellCall call, shell::CallAnswer answer) {
    ipc::IpcCall ipc_call{
        ipc::IpcMessage{std::move(call.command), std::move(call.payload), std::move(call.webview)},
        ipc::IpcReply(std::move(answer)),
        std::nullopt,
    };
    return ipc::invoke_handler(*table, runtime, std::move(ipc_call));
  };
}

}  // namespace qz::lib
