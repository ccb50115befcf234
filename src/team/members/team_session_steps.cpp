/*
 * Carries out the single steps from which the Team flows build a reopening or a restore: an agent
 * is taken out of the live table, then stopped, then started again through the session core, and
 * its conversation id is read back. Table locks are let go before any slow wait, and database work
 * goes to the blocking pool. Apart from the stop, which just logs, failures come back as display
 * text.
 */
#include "team/members/team_session_steps_internal.hpp"

#include "agents/session_tables/cli_session_ids.hpp"
#include "core/app_error.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/white_space.hpp"
#include "sessions/abort_safe_teardown.hpp"
#include "sessions/session_core.hpp"
#include "storage/database.hpp"
#include "storage/records/session_writes.hpp"

namespace qz::team::team_steps {

namespace {
constexpr const char* kTeamStepsLogTarget = "quillarbor_lib::commands::session";
}  // namespace

boost::asio::awaitable<agents::AgentHandle> take_agent_handle(agents::LiveAgents& live_agents, std::string session_id) {
  auto agents_table = co_await live_agents.lock();
  auto found = agents_table->find(session_id);
  if (found == agents_table->end()) co_return agents::AgentHandle{};
  // The handle is moved out and its entry erased under one lock, so no other reader of the table
  // meets an entry whose handle is gone. From here the caller owns the agent.
  agents::AgentHandle handle = std::move(found->second);
  agents_table->erase(found);
  co_return handle;
}

boost::asio::awaitable<void> stop_team_agent(std::string session_id, agents::AgentHandle handle,
                                             TeamAgentRole role) {
  // take_agent_handle gives a null handle for a session without an agent, so callers can pass its
  // result on untested.
  if (!handle) co_return;
  auto teardown = sessions::spawn_agent_teardown_task(session_id, std::move(handle));
  auto stopped = co_await std::move(teardown);
  // The failure is not returned: the handle is already out of the table, and the caller's flow
  // goes on.
  if (!stopped.has_value()) {
    QZ_LOG_WARN(kTeamStepsLogTarget, "[team] {} {} teardown did not settle cleanly: {}",
                role == TeamAgentRole::kLead ? "lead" : "worker", session_id, stopped.error());
  }
}

boost::asio::awaitable<Result<void, std::string>> restart_team_session(shell::ApplicationHandle app,
                                                                       sessions::SessionCore& core,
                                                                       TeamRestart restart) {
  sessions::SessionRestartRequest request{.session_id = std::move(restart.session_id),
                                          .cli_session_id = std::move(restart.conversation),
                                          .additional_instructions = std::move(restart.contract),
                                          .handover_restore = false,
                                          .look_up_cli_session_id = restart.look_up_conversation,
                                          .exact_resume = restart.exact_resume};
  auto restarted = core.restart_session_agent(std::move(app), std::move(request));
  co_return co_await std::move(restarted);
}

boost::asio::awaitable<Result<std::optional<std::string>, std::string>> durable_conversation_id(
    sessions::SessionCore& core, std::string session_id) {
  using Found = Result<std::optional<std::string>, std::string>;
  {
    // The braces end this lock before the database read is awaited, so the table is not held
    // across the suspension.
    auto ids = core.cli_session_ids().lock();
    if (auto found = ids->find(session_id); found != ids->end() && !is_blank(found->second)) {
      co_return Found(found->second);
    }
  }
  // The job owns its database pointer and a copy of the id, so it does not lean on this frame
  // while it runs on the pool.
  auto read = [database = core.database(), session_id] { return storage::get_cli_session_id(*database, session_id); };
  auto joined = co_await rt::run_blocking(std::move(read));
  // There are two layers of failure: the outer one is the pool task itself, the inner one the
  // database read.
  if (!joined.has_value()) co_return fail(joined.error().display());
  if (!joined->has_value()) co_return fail(joined->error().display());
  auto stored = std::move(**joined);
  // A blank stored id becomes no id, so callers need not test for empty text.
  if (stored && is_blank(*stored)) stored.reset();
  co_return Found(std::move(stored));
}

boost::asio::awaitable<Result<void, std::string>> run_database_step(storage::Database& database, DatabaseStep step) {
  // The database is captured by reference and must outlive this awaitable; the step is moved into
  // the job.
  auto job = [&database, step = std::move(step)] { return step(database); };
  auto joined = co_await rt::run_blocking(std::move(job));
  if (!joined.has_value()) co_return fail(joined.error().display());
  if (!joined->has_value()) co_return fail(joined->error().display());
  co_return Result<void, std::string>{};
}

}  // namespace qz::team::team_steps
