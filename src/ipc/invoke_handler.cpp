#include "ipc/invoke_handler.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <source_location>

#include "core/panic/panic_hook.hpp"
#include "core/runtime/pool_first_start.hpp"
#include "core/runtime/task_strand.hpp"
#include "ipc/echoed_arguments.hpp"

namespace qz::ipc {

namespace {

// The task, then one pass through its own strand, which runs in place on the
// thread already inside it. co_spawn posts the answer of a task that never
// suspended, so that it cannot run inside its own spawn; for a command that
// answers in its first slice, that post only wakes another runtime thread to
// hand the answer on. After the pass the answer is given where the task ended.
CommandTask answering_where_it_ends(CommandTask task) {
  CommandOutcome outcome = co_await std::move(task);
  co_await boost::asio::dispatch(boost::asio::use_awaitable);
  co_return outcome;
}

}  // namespace

bool invoke_handler(const CommandTable& table, const boost::asio::any_io_executor& runtime, IpcCall call) {
  const CommandDescriptor* row = table.find(call.message.command);
  if (row == nullptr) return false;
  call.reply = cutting_echoed_arguments(call.message.payload, std::move(call.reply));

  if (row->mode == CommandMode::kSynchronous) {
    row->run_sync(std::move(call));
    return true;
  }
  // The task owns the message (and with it the payload); the access entries
  // are not read by any command and are released here.
  CommandTask task = row->make_task(std::move(call.message));
  spawn_command_task(runtime, std::move(call.reply), std::move(task), row->task_start);
  return true;
}

// Each command task on a strand of its own, as every task of the runtime: a
// task that races two operations (`a || b`) would otherwise have their
// completions, and the cancellation of the loser, run on two threads at once.
void spawn_command_task(const boost::asio::any_io_executor& runtime, IpcReply reply, CommandTask task,
                        TaskStart start) {
  auto answer = [reply = std::move(reply)](std::exception_ptr error, CommandOutcome outcome) {
    if (error) {
      // The task panicked: the panic is recorded; the promise is still
      // settled so the interface does not wait for ever.
      std::string message = report_escaped_exception(error, std::source_location::current());
      reply.reject(json::Value("command task panicked: " + message));
      return;
    }
    reply.answer(std::move(outcome));
  };
  task = answering_where_it_ends(std::move(task));
  auto spawn_on = [task = std::move(task), answer = std::move(answer)](const boost::asio::any_io_executor& strand) mutable {
    boost::asio::co_spawn(strand, std::move(task), std::move(answer));
  };
  switch (start) {
    case TaskStart::kOnBlockingPool:
      rt::start_on_blocking_pool(runtime, std::move(spawn_on));
      return;
    case TaskStart::kInPlace:
      rt::start_in_place(runtime, std::move(spawn_on));
      return;
    case TaskStart::kOnRuntime:
      spawn_on(rt::make_task_strand(runtime));
      return;
  }
}

}  // namespace qz::ipc
