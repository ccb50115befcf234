/*
 * Takes helper sessions through creation, publication, read-only locking and close, with a fake
 * `claude` script or fake agents in place of a real one. Creation starts the process and registers
 * the helper in the shared application state; until publication a recovery authority owns the
 * process, and close releases what was registered. Some tests go through create and close, others
 * register an authority by hand and call a single step, to reach failures that a normal start
 * would not give. All of them look into the same AppState that the code under test changes.
 */
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "agents/app_state.hpp"
#include "agents/approval/approval_broker.hpp"
#include "core/runtime/runtime.hpp"
#include "documentation/spec_writer/spec_writer_close.hpp"
#include "documentation/spec_writer/spec_writer_create.hpp"
#include "documentation/spec_writer/spec_writer_publication.hpp"
#include "documentation/spec_writer/spec_writer_sessions.hpp"
#include "sessions/response_only_workspaces.hpp"
#include "sessions/session_core.hpp"
#include "settings/codex_session_policy.hpp"
#include "support/block_on.hpp"
#include "support/fake_agent_session.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/temporary_main_database.hpp"

namespace qz::documentation {
namespace {

namespace fs = std::filesystem;
using ::qz::testing::HasError;
using ::qz::testing::IsOk;

// The same UUID in both cases: requests carry the upper-case form, while the tables are keyed by
// the lower-case one.
constexpr const char* kUpperId = "ABCDEF01-2345-4678-9ABC-DEF012345678";
constexpr const char* kLowerId = "abcdef01-2345-4678-9abc-def012345678";

// A helper agent whose process runs (or not) and whose abort-safe stop
// settles with `stop`.
class HelperAgent : public testing::FakeAgentSession {
 public:
  HelperAgent(bool running, Result<void, agents::AgentError> stop)
      : FakeAgentSession(agents::AgentId::kClaudeCode, kLowerId), running_(running), stop_(std::move(stop)) {}
  [[nodiscard]] bool is_running() const override { return running_; }
  Result<agents::DetachedAgentTask<>, agents::AgentError> prepare_abort_safe_shutdown() override {
    return settle(stop_);
  }

 private:
  // Takes its result by value, so the coroutine keeps its own copy and `stop_` stays intact for a
  // repeated teardown.
  static agents::DetachedAgentTask<> settle(Result<void, agents::AgentError> stop) { co_return stop; }
  bool running_;
  Result<void, agents::AgentError> stop_;
};

// A helper agent that records the read-only lock it is given and answers
// it with `answer`.
class LockableHelper : public testing::FakeAgentSession {
 public:
  LockableHelper(agents::AgentId agent, std::vector<std::string>& calls, Result<void, agents::AgentError> answer)
      : FakeAgentSession(agent, kLowerId), calls_(calls), answer_(std::move(answer)) {}
  agents::AgentTask<> set_codex_policy(settings::CodexSessionPolicy policy) override {
    // Gives for example `policy ReadOnly 0 false`: the sandbox by name, the approval setting as
    // its number, then network access.
    calls_.push_back(fmt::format("policy {} {} {}", settings::debug_name(policy.sandbox),
                                 static_cast<int>(policy.approval), policy.network_access));
    co_return answer_;
  }
  agents::AgentTask<> apply_mode(agents::SessionMode mode) override {
    calls_.push_back(fmt::format("mode {}", agents::debug_name(mode)));
    co_return answer_;
  }
  Result<agents::DetachedAgentTask<>, agents::AgentError> prepare_abort_safe_shutdown() override {
    // This function is not a coroutine, so the stop is recorded when it is requested, before the
    // returned task runs.
    calls_.push_back("stopped");
    return settle();
  }

 private:
  static agents::DetachedAgentTask<> settle() { co_return Result<void, agents::AgentError>{}; }
  // Owned by the test, which reads it after a teardown may have destroyed this agent; it must
  // outlive the agent.
  std::vector<std::string>& calls_;
  Result<void, agents::AgentError> answer_;
};

// Gives each test its own home, data and runtime folders, a two-thread runtime and one AppState
// shared by the application handle, the session core and the assertions.
class SpecWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_.path() / ".local" / "bin");
    // The script is installed below the test's HOME because PATH is narrowed to the system
    // folders. Without QZ_SOURCE_DIR the tests must be started from the source root.
    const char* source = std::getenv("QZ_SOURCE_DIR");
    fs::copy_file(std::string(source != nullptr ? source : ".") + "/tests/fakes/fake_claude_stream.sh",
                  root_.path() / ".local" / "bin" / "claude");
    fs::create_directories(root_.path() / "runtime");
    fs::create_directories(project());
    state_.approval_broker = std::make_shared<agents::ApprovalBroker>();
    // The application handle gets the same state object that `core_` holds, so creation and close
    // work on one set of tables.
    app_.state().manage(shared_state_);
  }
  // `runtime_` is declared before the state and tables and would be destroyed after them; shutting
  // it down here ends its work while they still exist.
  ~SpecWriterTest() override { runtime_->shutdown(); }

  [[nodiscard]] fs::path project() const { return root_.path() / "project"; }

  // Blocks the test thread until the creation has finished on the runtime, so the assertions that
  // follow see its final state.
  Result<std::string, std::string> create(SpecWriterRequest request) {
    return qz::testing::block_on(runtime_->executor(),
                                 create_rorarazivo_session(app_, core_, workspaces_, helpers_, std::move(request)));
  }
  Result<void, std::string> close(const std::string& id) {
    return qz::testing::block_on(runtime_->executor(), close_rorarazivo_session(core_, workspaces_, helpers_, id));
  }
  // The defaults ask for a helper that works in the project itself. The blank model and the
  // upper-case id leave creation to choose a model and to normalize the id.
  SpecWriterRequest request(bool response_only = false, bool isolated = false) const {
    return SpecWriterRequest{.project_path = project().string(),
                             .model = "   ",
                             .system_prompt = "Write an outline of the feature.",
                             .agent_id = std::nullopt,
                             .effort = std::nullopt,
                             .requested_session_id = kUpperId,
                             .isolated_workspace = isolated,
                             .response_only = response_only};
  }
  // Takes the lock without waiting for it, so call this only while no create or close is in
  // progress.
  bool agent_registered(const std::string& id) { return (*state_.live_agents.try_lock())->contains(id); }
  // The path is copied out while the table is locked; nullopt means that the id has no private
  // folder.
  std::optional<fs::path> response_only_folder(const std::string& id) {
    auto table = workspaces_.table.try_lock();
    auto found = (*table)->find(id);
    if (found == (*table)->end()) return std::nullopt;
    return found->second.path();
  }

  // Declared first because the overrides below read its path; being destroyed last, the folder
  // outlives everything that uses it.
  qz::testing::ScopedTempDir root_;
  qz::testing::ScopedEnv home_{"HOME", root_.path().string()};
  // Helper folders go below the system temporary folder: one of this test's own.
  qz::testing::ScopedEnv tmpdir_{"TMPDIR", root_.path().string()};
  qz::testing::ScopedEnv path_{"PATH", "/usr/bin:/bin"};
  qz::testing::ScopedEnv data_{"QUILLARBOR_APP_DATA_DIR", (root_.path() / "data").string()};
  qz::testing::ScopedEnv quillarbor_home_{"QUILLARBOR_HOME", (root_.path() / "qhome").string()};
  qz::testing::ScopedEnv runtime_dir_{"XDG_RUNTIME_DIR", (root_.path() / "runtime").string()};
  // Comes after the environment overrides, so the worker threads start with them in place.
  std::unique_ptr<rt::Runtime> runtime_ = rt::Runtime::start(2);
  shell::ApplicationHandle app_;
  std::shared_ptr<agents::AppState> shared_state_ = std::make_shared<agents::AppState>(qz::testing::temporary_main_database());
  // Refers into `shared_state_` and so has to be declared after it.
  agents::AppState& state_ = *shared_state_;
  sessions::SessionCore core_{shared_state_};
  sessions::ResponseOnlyWorkspaces workspaces_;
  documentation::SpecWriterSessions helpers_;
};

// A response-only helper: started with the canonical id, published with its
// restraints (plan mode, tools refused, a private folder); its close stops
// the process and only then releases all of it; a second close is refused.
TEST_F(SpecWriterTest, ResponseOnlyHelperIsCreatedAndClosed) {
  auto created = create(request(true));
  ASSERT_THAT(created, IsOk());
  EXPECT_EQ(*created, kLowerId);
  EXPECT_TRUE(agent_registered(kLowerId));
  EXPECT_TRUE(helpers_.contains(kLowerId));
  EXPECT_EQ(state_.session_modes.lock()->at(kLowerId), agents::PermissionMode::kPlan);
  EXPECT_TRUE(state_.approval_broker->is_response_only(kLowerId));
  // A helper is kept out of the table of ordinary sessions, and publication has ended the recovery
  // authority's ownership.
  EXPECT_FALSE(state_.live_sessions.lock()->contains(kLowerId));
  EXPECT_FALSE(state_.process_recovery_authorities.owned_by(kLowerId));
  // Fetched before the close, since the path is needed afterwards to check that the folder is gone
  // from the disk.
  const auto folder = response_only_folder(kLowerId);
  ASSERT_TRUE(folder.has_value());
  EXPECT_TRUE(fs::is_empty(*folder));

  ASSERT_THAT(close(kLowerId), IsOk());
  EXPECT_FALSE(agent_registered(kLowerId));
  EXPECT_FALSE(helpers_.contains(kLowerId));
  EXPECT_FALSE(state_.session_modes.lock()->contains(kLowerId));
  EXPECT_FALSE(state_.approval_broker->is_response_only(kLowerId));
  EXPECT_FALSE(fs::exists(*folder));
  EXPECT_THAT(close(kLowerId), HasError(std::string("Session ") + kLowerId + " is not positively owned by RoraRazivo"));

  // The id can be used again once the helper is gone.
  ASSERT_THAT(create(request(true)), IsOk());
  ASSERT_THAT(close(kLowerId), IsOk());
}

// A helper working in the project itself is recorded as a hidden writer of
// the project's canonical path until it closes.
TEST_F(SpecWriterTest, ProjectHelperIsAHiddenRepositoryWriter) {
  ASSERT_THAT(create(request()), IsOk());
  // The request holds the path as given, but the record holds the canonical one, so different
  // spellings of a project lead to the same writer path.
  EXPECT_EQ((*state_.hidden_repository_writers.try_lock())->at(kLowerId), fs::canonical(project()).string());
  ASSERT_THAT(close(kLowerId), IsOk());
  EXPECT_TRUE((*state_.hidden_repository_writers.try_lock())->empty());
}

// Refusals before anything is created.
TEST_F(SpecWriterTest, Refusals) {
  auto bad_id = request();
  bad_id.requested_session_id = "not-a-uuid";
  EXPECT_THAT(create(bad_id), HasError("requestedSessionId must be a valid UUID"));

  // The record is keyed in lower case while the request asks in upper case, so the refusal shows
  // that the id is normalized before the lookup.
  state_.live_sessions.lock()->emplace(kLowerId, agents::LiveSessionRecord{});
  EXPECT_THAT(create(request()), HasError("A session with the requested id already exists"));
  // Close refuses the same record: an ordinary session cannot be ended through the helper's route.
  EXPECT_THAT(close(kLowerId),
              HasError(std::string("Session ") + kLowerId + " is an ordinary application session, not a RoraRazivo "
                                                            "session"));
  // Otherwise the existing session would be refused first and hide the failures checked below.
  state_.live_sessions.lock()->clear();

  auto missing_project = request();
  missing_project.project_path = (root_.path() / "missing").string();
  EXPECT_THAT(create(missing_project),
              HasError("Could not resolve repository writer path " + missing_project.project_path +
                       ": No such file or directory (os error 2)"));
  // An isolated helper never resolves the project.
  missing_project.isolated_workspace = true;
  ASSERT_THAT(create(missing_project), IsOk());
  ASSERT_THAT(close(kLowerId), IsOk());

  // PATH holds only the system folders, so without this script no agent binary is expected to be
  // found.
  fs::remove(root_.path() / ".local" / "bin" / "claude");
  auto refused = create(request());
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("Agent binary not found: ")) << refused.error();
  // The failed start must leave no id behind in the registry.
  EXPECT_FALSE(helpers_.contains(kLowerId));
}

// A helper whose process is gone by its publication is torn down by its
// recovery authority; one that cannot be torn down stays recoverable.
TEST_F(SpecWriterTest, PublicationOfAnExitedHelper) {
  // Built by hand to enter publication directly: the authority owns an agent that reports itself
  // as not running but stops without error.
  const StartedSpecWriter helper{.session_id = kLowerId,
                                 .recovery_token = state_.process_recovery_authorities.register_authority(
                                     kLowerId, std::make_unique<HelperAgent>(false, Result<void, agents::AgentError>{})),
                                 .agent_id = agents::AgentId::kClaudeCode,
                                 .isolated = false,
                                 .repository_writer_path = std::nullopt};
  EXPECT_THAT(qz::testing::block_on(runtime_->executor(), publish_spec_writer(core_, helper)),
              HasError("RoraRazivo process exited during startup"));
  EXPECT_FALSE(state_.process_recovery_authorities.owned_by(kLowerId));
  EXPECT_FALSE(agent_registered(kLowerId));

  // The same helper, except that its stop fails, so the authority must keep the agent instead of
  // releasing it.
  const StartedSpecWriter stuck{
      .session_id = kLowerId,
      .recovery_token = state_.process_recovery_authorities.register_authority(
          kLowerId, std::make_unique<HelperAgent>(false, fail(agents::AgentError::send_failed("group alive")))),
      .agent_id = agents::AgentId::kClaudeCode,
      .isolated = false,
      .repository_writer_path = std::nullopt};
  // The message joins both failures: the early exit first, then the reason why the teardown did
  // not settle.
  EXPECT_THAT(qz::testing::block_on(runtime_->executor(), publish_spec_writer(core_, stuck)),
              HasError(std::string("RoraRazivo process exited during startup; exact RoraRazivo teardown remains "
                                   "recoverable: Abort-safe recovery teardown for session ") +
                       kLowerId + " did not settle: Send failed: group alive"));
  EXPECT_TRUE(state_.process_recovery_authorities.owned_by(kLowerId));
  // Such a stranded helper is positively owned and its close retries the teardown.
  EXPECT_THAT(close(kLowerId), HasError(std::string("Abort-safe recovery teardown for session ") + kLowerId +
                                        " did not settle: Send failed: group alive"));
}

// An isolated Codex helper is locked read-only (sandbox, no approvals, no
// network), an OpenCode one put in plan mode, a Claude Code one left alone;
// a refused lock tears the helper down before its sidecars may go.
TEST_F(SpecWriterTest, IsolatedHelpersAreLockedReadOnlyBeforePublication) {
  // `calls` lists what the agent must see, in order; an empty `failure` means that the lock must
  // succeed.
  struct Case {
    agents::AgentId agent;
    bool refuse;
    std::vector<std::string> calls;
    std::optional<std::string> failure;
  } cases[] = {
      {agents::AgentId::kCodex, false, {"policy ReadOnly 0 false"}, std::nullopt},
      {agents::AgentId::kOpenCode, false, {"mode Plan"}, std::nullopt},
      {agents::AgentId::kClaudeCode, false, {}, std::nullopt},
      {agents::AgentId::kCodex,
       true,
       {"policy ReadOnly 0 false", "stopped"},
       "Could not lock the Codex helper read-only: Send failed: refused"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(agents::debug_name(c.agent));
    std::vector<std::string> calls;
    // A default-constructed Result<void> is a success, so only the refusing case has to set an
    // error.
    Result<void, agents::AgentError> answer;
    if (c.refuse) answer = fail(agents::AgentError::send_failed("refused"));
    const StartedSpecWriter helper{.session_id = kLowerId,
                                   .recovery_token = state_.process_recovery_authorities.register_authority(
                                       kLowerId, std::make_unique<LockableHelper>(c.agent, calls, answer)),
                                   .agent_id = c.agent,
                                   .isolated = true,
                                   .repository_writer_path = std::nullopt};
    auto locked = qz::testing::block_on(runtime_->executor(), lock_isolated_helper_read_only(core_, helper));
    // For the refusing case this also checks the order: the policy is tried first and the stop
    // follows its failure.
    EXPECT_EQ(calls, c.calls);
    if (c.failure) {
      ASSERT_FALSE(locked.has_value());
      EXPECT_EQ(locked.error().text, *c.failure);
      // The stop settled, so the process no longer needs its sidecars and its authority is gone;
      // after a successful lock the authority stays, as publication is still to come.
      EXPECT_TRUE(locked.error().sidecars_releasable);
      EXPECT_FALSE(state_.process_recovery_authorities.owned_by(kLowerId));
    } else {
      EXPECT_TRUE(locked.has_value());
      EXPECT_TRUE(state_.process_recovery_authorities.owned_by(kLowerId));
    }
    // Each case reuses the same id, so a remaining authority must go first. Clearing also destroys
    // the agent while the `calls` it refers to still exists.
    state_.process_recovery_authorities.lock()->clear();
  }
}

}  // namespace
}  // namespace qz::documentation
