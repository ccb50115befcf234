#pragma once
// A scripted ACP agent on a pipe pair behind a real connection, with the
// application state, a recording event sink and a real owned child process
// standing for the agent's process (a sleeping /bin/sleep).

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "agents/acp/acp_agent_session.hpp"
#include "agents/acp/acp_connection.hpp"
#include "agents/app_state.hpp"
#include "core/json/writer.hpp"
#include "core/runtime/runtime.hpp"
#include "storage/query/query.hpp"
#include "support/acp_pipe_peer.hpp"
#include "support/block_on.hpp"
#include "support/recorded_events.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/temporary_main_database.hpp"

namespace qz::agents::acp::testing {

// Answers each request by its method from `replies` (a JSON text; "error:"
// followed by an error object answers with an error); a method without a
// reply is left unanswered. Requests are recorded by method with their ids.
class ScriptedAcpAgent {
 public:
  void reply(const std::string& method, std::string answer) {
    std::lock_guard lock(mutex_);
    replies_[method] = std::move(answer);
  }
  // The ids of the requests of `method` received so far.
  std::vector<std::int64_t> ids_of(const std::string& method) {
    std::lock_guard lock(mutex_);
    return ids_[method];
  }
  qz::testing::AcpPipePeer::Script script() {
    return [this](qz::testing::AcpPipePeer& peer, const json::Value& message) {
      const json::Value* method = message.find("method");
      const json::Value* id = message.find("id");
      if (method == nullptr || id == nullptr || !id->is_number()) return;
      std::string answer;
      {
        std::lock_guard lock(mutex_);
        ids_[*method->as_string()].push_back(*id->as_i64());
        auto found = replies_.find(*method->as_string());
        if (found == replies_.end()) return;
        answer = found->second;
      }
      const std::string member = answer.starts_with("error:") ? "error" : "result";
      if (member == "error") answer = answer.substr(6);
      peer.send(fmt::format("{{\"jsonrpc\":\"2.0\",\"id\":{},\"{}\":{}}}\n", *id->as_i64(), member, answer));
    };
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> replies_;
  std::map<std::string, std::vector<std::int64_t>> ids_;
};

class AcpSessionFixture : public ::testing::Test {
 protected:
  static constexpr const char* kSession = "sess-acp-1";

  AcpSessionFixture() {
    app.set_event_sink(events);
    app.state().manage(app_state);
    // The session's row, which takes the agent's conversation id.
    auto inserted = app_state->database->with_connection([](storage::Connection& c) {
      return storage::with_context(
          storage::execute_sql_with_params(c,
                                           "INSERT INTO sessions (id, name, project_path, status, created_at) "
                                           "VALUES (?1, 'ACP', '/work/p', 'starting', '2026-01-01T00:00:00Z')",
                                           std::string_view(kSession)),
          "Insert the session row: ");
    });
    if (!inserted) ADD_FAILURE() << inserted.error().display();
    connection = AcpConnection::start(runtime->executor(), peer.take_client_streams(), AcpConnectionOptions{kSession, {}}, {}, {});
  }
  ~AcpSessionFixture() override { runtime->shutdown(); }

  template <class T>
  T block_on(boost::asio::awaitable<T> task) {
    return qz::testing::block_on(runtime->executor(), std::move(task));
  }

  // A contained, recorded child that sleeps until ended.
  AcpProcessHandle start_sleeping_child() {
    process::ContainedSpawnOptions options;
    options.argv = {"/bin/sleep", "60"};
    options.stdout_mode = process::StdioMode::kNull;
    options.stderr_mode = process::StdioMode::kNull;
    auto owned = start_owned_child(options, OwnedProcessKind::kOpenCodeSession, kSession, root.path().string());
    if (!owned) ADD_FAILURE() << owned.error();
    return AcpProcessHandle{
        std::make_shared<sync::AsyncGuarded<std::optional<process::ChildProcess>>>(std::move(owned->child)),
        std::make_shared<const PersistedProcessRecord>(std::move(owned->registration)),
        std::make_shared<const ProcessJob>(owned->job)};
  }

  std::unique_ptr<AcpAgentSession> make_session(AgentId agent, AcpProcessHandle process,
                                                std::shared_ptr<AcpPermissionHandler> bridge = nullptr) {
    AcpAgentSessionParts parts;
    parts.app = app;
    parts.executor = runtime->executor();
    parts.agent = agent;
    parts.session_id = kSession;
    parts.connection = connection;
    parts.process = std::move(process);
    parts.state = state;
    parts.bridge = std::move(bridge);
    parts.process_record_text = "pid 1";
    parts.teardown_timings.turn_wait = std::chrono::milliseconds(300);
    parts.teardown_timings.turn_poll = std::chrono::milliseconds(10);
    parts.request_limit = std::chrono::seconds(30);  // the peer answers; only a hang waits it out
    return std::make_unique<AcpAgentSession>(std::move(parts));
  }

  // The client lines that hold `needle`.
  std::vector<std::string> lines_with(std::string_view needle) {
    std::vector<std::string> found;
    for (const auto& line : peer.lines()) {
      if (line.find(needle) != std::string::npos) found.push_back(line);
    }
    return found;
  }

  qz::testing::ScopedTempDir root;
  qz::testing::ScopedEnv home{"HOME", root.path().string()};
  qz::testing::ScopedEnv data{"QUILLARBOR_APP_DATA_DIR", (root.path() / "data").string()};
  qz::testing::ScopedEnv runtime_env{"XDG_RUNTIME_DIR", (root.path() / "runtime").string()};
  std::unique_ptr<rt::Runtime> runtime = rt::Runtime::start(2);
  shell::ApplicationHandle app;
  std::shared_ptr<qz::testing::RecordedEvents> events = std::make_shared<qz::testing::RecordedEvents>();
  std::shared_ptr<AppState> app_state = std::make_shared<AppState>(qz::testing::temporary_main_database());
  ScriptedAcpAgent agent;
  qz::testing::AcpPipePeer peer{agent.script()};
  std::shared_ptr<AcpConnection> connection;
  AcpSharedState state = make_acp_session_state();
};

}  // namespace qz::agents::acp::testing
