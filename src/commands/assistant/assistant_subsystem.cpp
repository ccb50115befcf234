// The assistant's commands: for now the API-call log, its cost summary and
// clean-up, and the sessions per agent. Each command's database work runs on
// the blocking pool.

#include <boost/asio/awaitable.hpp>

#include <cstdint>

#include "agents/claude_code/session/app_state.hpp"
#include "assistant/api_usage.hpp"
#include "commands/main_database_job.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"

// g++ 12 misreports the frame release of some coroutines here as a
// mismatched new/delete pair once they are inlined into their callers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qz::subsystems {
namespace assistant_detail {

using commands::on_main_database;
using storage::Database;

auto get_api_logs(agents::AppState& state) {
  return on_main_database(state, [](Database& database) { return assistant::get_api_logs(database); });
}

auto get_api_cost_summary(agents::AppState& state) {
  return on_main_database(state, [](Database& database) { return assistant::get_api_cost_summary(database); });
}

auto cleanup_api_logs(agents::AppState& state, std::uint32_t max_age_days) {
  return on_main_database(state, [max_age_days](Database& database) {
    return assistant::cleanup_api_logs(database, max_age_days);
  });
}

auto agent_usage_breakdown(agents::AppState& state, std::int64_t days) {
  return on_main_database(state, [days](Database& database) { return assistant::agent_usage_breakdown(database, days); });
}

}  // namespace assistant_detail

ipc::Subsystem assistant_subsystem() {
  using ipc::arg;
  using ipc::command;
  using ipc::state;
  using namespace assistant_detail;

  const auto app_state = state<agents::AppState>("state");
  ipc::Subsystem subsystem{.name = "assistant"};
  subsystem.commands = {
      command("get_api_logs", &get_api_logs, app_state),
      command("get_api_cost_summary", &get_api_cost_summary, app_state),
      command("cleanup_api_logs", &cleanup_api_logs, app_state, arg<std::uint32_t>("maxAgeDays")),
      command("agent_usage_breakdown", &agent_usage_breakdown, app_state, arg<std::int64_t>("days")),
  };
  return subsystem;
}

}  // namespace qz::subsystems

#pragma GCC diagnostic pop
