// The assistant's commands: for now the API-call log, its cost summary and
// clean-up, the sessions per agent, and OpenRouter's key test and model
// catalogue (kept for 900 seconds in managed state). Each command's database work runs on
// the blocking pool.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "agents/claude_code/session/app_state.hpp"
#include "assistant/api_usage.hpp"
#include "assistant/openrouter_models.hpp"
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

boost::asio::awaitable<Result<std::vector<assistant::OpenRouterModel>, std::string>> fetch_openrouter_models(
    assistant::OpenRouterModelsCache& cache, std::string api_key) {
  return assistant::fetch_openrouter_models(cache, std::move(api_key));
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
      command("test_openrouter_key", &assistant::test_openrouter_key, arg<std::string>("apiKey")),
      command("fetch_openrouter_models", &fetch_openrouter_models,
              state<assistant::OpenRouterModelsCache>("openrouterModels"), arg<std::string>("apiKey")),
  };
  subsystem.state = {ipc::managed_state<assistant::OpenRouterModelsCache>(76, "OpenRouterModelsCache")};
  return subsystem;
}

}  // namespace qz::subsystems

#pragma GCC diagnostic pop
