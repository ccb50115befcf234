/*
 * Covers the checks that decide whether session clean-up may go ahead: start-up recovery must be
 * done, a low-disk session id must have no owner, and a support session must be usable. The
 * fixture builds one application state and hands its registries to the checks as sources. Each
 * test changes that state first, then runs the coroutine check on a runtime and compares the exact
 * refusal or the normalised id.
 */
#include "worktree/disk/session_ownership.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "agents/app_state.hpp"
#include "core/runtime/runtime.hpp"
#include "support/block_on.hpp"
#include "support/fake_agent_session.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/temporary_main_database.hpp"

namespace qz::worktree {
namespace {

namespace fs = std::filesystem;

// Clean-up is refused until start-up recovery is reported done.
TEST(SessionOwnershipTest, CleanupWaitsForStartupRecovery) {
  agents::StartupRecovery recovery;
  const std::string refused = "Session recovery is still in progress; cleanup is not yet safe";
  EXPECT_THAT(ensure_session_recovery_complete(recovery), qz::testing::HasError(refused));
  // Nothing but this flag changes between the two calls, so the refusal hangs on it alone.
  recovery.done.store(true);
  EXPECT_THAT(ensure_session_recovery_complete(recovery), qz::testing::IsOk());
}


class LowDiskSessionChecksTest : public ::testing::Test {
 protected:
  void SetUp() override { runtime_ = rt::Runtime::start(2); }
  void TearDown() override { runtime_->shutdown(); }

  // Lets a plain test body wait for a coroutine check and use its result directly. It needs the
  // runtime that SetUp starts, since runtime_ is null until then.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return qz::testing::block_on(runtime_->executor(), std::move(task));
  }

  agents::AppState app_{qz::testing::temporary_main_database()};
  // Must be declared after app_, whose members its initialiser uses. The tests change app_ later
  // and expect the checks to see those changes through this object.
  CleanupSessionSources sessions_{*app_.database, app_.live_sessions, app_.live_agents,
                                  app_.process_recovery_authorities, app_.lifecycle_transitions,
                                  app_.hidden_repository_writers};
  std::unique_ptr<rt::Runtime> runtime_;
};

// A session in a lifecycle transition owns its id; a lifecycle registry left
// poisoned refuses every id, even a fresh one.
TEST_F(LowDiskSessionChecksTest, LifecycleTransitionsOwnTheirIds) {
  const std::string id = "6f1e0c2a-3b4d-4e5f-9a8b-7c6d5e4f3a2b";
  // The claim is kept in a named variable so that it is still held when the check below runs.
  auto claim = agents::begin_session_lifecycle_transition(app_.lifecycle_transitions, id);
  ASSERT_TRUE(claim.has_value());
  // The claimed id is given in upper case with spaces around it, so it has to be normalised before
  // the owners are searched.
  EXPECT_THAT(run(ensure_low_disk_session_unowned(sessions_, " 6F1E0C2A-3B4D-4E5F-9A8B-7C6D5E4F3A2B ")),
              qz::testing::HasError(std::string("debugSessionOwned: the low-disk session id is already owned by "
                                                "backend state")));
  EXPECT_THAT(run(ensure_low_disk_session_unowned(sessions_, "{0f1e0c2a-3b4d-4e5f-9a8b-7c6d5e4f3a2b}")),
              qz::testing::HasValue(std::string("0f1e0c2a-3b4d-4e5f-9a8b-7c6d5e4f3a2b")));
  try {
    // The exception unwinds through the scope of this guard, which is what leaves the registry
    // poisoned. It is caught below so that the test can go on.
    auto held = app_.lifecycle_transitions.table().lock();
    throw std::runtime_error("a holder fails");
  } catch (const std::runtime_error&) {
  }
  // The same id was accepted a moment ago, so the new answer comes from the poisoned registry
  // alone.
  EXPECT_THAT(run(ensure_low_disk_session_unowned(sessions_, "0f1e0c2a-3b4d-4e5f-9a8b-7c6d5e4f3a2b")),
              qz::testing::HasError(std::string("Session lifecycle registry is unavailable")));
}

// The support session must be live, connected or idle, of the same project,
// with a live agent; the refusals come in that order.
TEST_F(LowDiskSessionChecksTest, SupportSessionMustBeALiveSessionOfTheProject) {
  qz::testing::ScopedTempDir project;
  qz::testing::ScopedTempDir other;
  const auto live = [&](const std::string& id, agents::LiveSessionStatus status, const fs::path& path) {
    agents::LiveSessionRecord record;
    record.project_path = path.string();
    record.status = status;
    app_.live_sessions.lock()->emplace(id, record);
  };
  // Only "idle" gets an agent below. The two with a refused status and the one of another project
  // lack an agent too, so their expected messages also prove that status and project are checked
  // before the agent.
  live("idle", agents::LiveSessionStatus::kIdle, project.path());
  live("starting", agents::LiveSessionStatus::kStarting, project.path());
  live("handing-over", agents::LiveSessionStatus::kHandoverSource, project.path());
  live("elsewhere", agents::LiveSessionStatus::kConnected, other.path());
  live("agentless", agents::LiveSessionStatus::kConnected, project.path());
  (*app_.live_agents.try_lock())->emplace("idle", std::make_unique<qz::testing::FakeAgentSession>());

  const std::string unavailable = "supportSessionUnavailable: the support session ";
  // A leading '=' marks a case that must succeed, and the rest is the id that comes back. "=none"
  // stands for a successful check without a support session, which an absent or blank id gives.
  const struct {
    std::optional<std::string> given;
    std::string expected;  // "=id", "=none" or the refusal
  } cases[] = {
      {std::nullopt, "=none"},
      {"   ", "=none"},
      {" idle ", "=idle"},
      {"gone", unavailable + "is no longer registered"},
      {"starting", unavailable + "is not connected or idle"},
      {"handing-over", unavailable + "is not connected or idle"},
      {"elsewhere", "supportSessionProjectMismatch: the support session belongs to a different project"},
      {"agentless", unavailable + "no longer has a live agent process"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given.value_or("<absent>"));
    auto checked = run(check_support_session(sessions_, project.path().string(), c.given));
    if (c.expected.starts_with('=')) {
      ASSERT_TRUE(checked.has_value()) << checked.error();
      // The result holds an optional id: " idle " yields "idle", matching "=idle" without its
      // first character, and an empty optional is read as "none".
      EXPECT_EQ(checked->value_or("none"), c.expected.substr(1));
    } else {
      EXPECT_THAT(checked, qz::testing::HasError(c.expected));
    }
  }
}

}  // namespace
}  // namespace qz::worktree
