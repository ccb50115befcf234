#pragma once
// A live session with the fake Claude Code CLI (tests/fakes/
// fake_claude_stream.sh) as its agent, registered in AppState the way
// session creation registers a session: the started agent in the live-agent
// table, its live record "connected" (project, workspace, worktree, agent
// kind, isolation), and its row in the main database when AppState has one.
// Until create_session is used for this, tests of the session commands start
// their sessions here.
//
//   qz::testing::ScopedEnv record{"FAKE_CLAUDE_RECORD", dir};   // fake switches come from the environment
//   auto started = qz::testing::start_live_fake_session(app, *state, runtime->executor(), {id, workspace});
//   ASSERT_TRUE(started.has_value()) << started.error();

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "agents/claude_code/process/claude_session.hpp"
#include "agents/app_state.hpp"
#include "storage/connection.hpp"
#include "storage/database.hpp"
#include "support/block_on.hpp"

namespace qz::testing {

inline std::string fake_claude_cli() {
  const char* source = std::getenv("QZ_SOURCE_DIR");
  return std::string(source != nullptr ? source : ".") + "/tests/fakes/fake_claude_stream.sh";
}

struct LiveFakeSession {
  std::string session_id;
  std::string project_path;
  std::optional<std::string> worktree_path = {};
  // The tool-approval server's port; without one the CLI gets no hooks.
  std::optional<std::uint16_t> approval_port = {};
  std::string binary = fake_claude_cli();
};

// Starts the fake CLI for the session and registers it. Fails with the
// start's error text.
inline Result<void, std::string> start_live_fake_session(shell::ApplicationHandle app, agents::AppState& state,
                                                         const boost::asio::any_io_executor& executor,
                                                         const LiveFakeSession& session) {
  agents::AgentSpawnConfig config;
  config.session_id = session.session_id;
  config.workspace_path = session.worktree_path.value_or(session.project_path);
  agents::claude_code::ClaudeSpawnOptions options;
  options.monitor_timings = {std::chrono::hours(1), std::chrono::milliseconds(100)};
  options.path_value = "/usr/local/bin:/usr/bin:/bin";
  options.title_helper = "/bin/true";
  auto started = block_on(executor, agents::claude_code::spawn_claude_process(app, session.binary, session.approval_port,
                                                                            std::move(config), options));
  if (!started.has_value()) return fail(started.error().display());
  agents::LiveSessionRecord record;
  record.project_path = session.project_path;
  record.workspace_path = session.worktree_path.value_or(session.project_path);
  record.worktree_path = session.worktree_path;
  record.isolation = session.worktree_path ? "worktree" : "shared";
  record.status = agents::LiveSessionStatus::kConnected;
  state.live_sessions.lock()->insert_or_assign(session.session_id, std::move(record));
  if (state.database) {
    std::string failure;
    auto ran = state.database->with_connection([&](storage::Connection& connection) -> Result<void> {
      auto inserted = connection.execute(
          "INSERT INTO sessions (id, name, project_path, status, created_at, isolation, worktree_path, was_open) "
          "VALUES (?1, 'Live session', ?2, 'connected', '2026-01-01T00:00:00Z', ?3, ?4, 1)",
          session.session_id, session.project_path, session.worktree_path ? std::string("worktree") : std::string("shared"),
          session.worktree_path);
      if (!inserted.has_value()) failure = inserted.error().message;
      return {};
    });
    if (!ran.has_value()) return fail(ran.error().display());
    if (!failure.empty()) return fail(failure);
  }
  agents::AgentHandle handle = std::move(*started);
  block_on(executor, [&]() -> boost::asio::awaitable<void> {
    auto agents = co_await state.live_agents.lock();
    agents->insert_or_assign(session.session_id, std::move(handle));
  }());
  return {};
}

}  // namespace qz::testing
