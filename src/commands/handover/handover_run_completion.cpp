#include "commands/handover/handover_run_completion.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "agents/session_tables/live_agents.hpp"
#include "core/displayed_error.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "git/handover/handover_service.hpp"
#include "git/handover/store/handover_runs.hpp"
#include "storage/database.hpp"

namespace qz::commands {

boost::asio::awaitable<Result<git::HandoverRunRecord, std::string>> complete_interactive_handover_run(
    git::HandoverService& handover, agents::LiveAgents& live_agents_table, std::string run_id) {
  storage::Database* const database = &handover.database();
  auto load = [database, run_id] { return git::load_handover_run(*database, run_id); };
  auto loaded = co_await rt::run_blocking(std::move(load));
  if (!loaded) co_return fail("Load handover run task failed: " + loaded.error().display());
  if (!loaded->has_value()) co_return fail(loaded->error().display());
  const std::optional<git::HandoverRunRecord>& run = loaded->value();
  if (!run.has_value()) co_return fail("Handover run not found: " + run_id);
  if (!run->target_session_id.has_value()) co_return fail(std::string("Interactive handover target session is missing"));

  // Registry lock first, database lock inside it: no session can register
  // for the target between the check and the write.
  auto live_agents = co_await live_agents_table.lock();
  if (live_agents->contains(*run->target_session_id)) {
    co_return fail(std::string("Interactive handover ownership cannot be released while the target process is running"));
  }
  auto complete = [database, run_id] { return git::complete_handover_run(*database, run_id); };
  auto completed = co_await rt::run_blocking(std::move(complete));
  if (!completed) co_return fail("Complete handover run task failed: " + completed.error().display());
  co_return displayed(std::move(*completed));
}

}  // namespace qz::commands
