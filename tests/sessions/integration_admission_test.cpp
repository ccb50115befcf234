/*
 * Tests the gate that decides whether a supervised integration may start while hidden helper
 * sessions could be writing to the same repository. The fixture fills two tables of the app state,
 * hidden writers by path and live agents by id, then runs the admission coroutine to its end on a
 * real runtime. A writer with a running agent blocks its own repository, while a writer whose
 * agent is stopped or absent is stale and is removed once a process absence proof succeeds.
 */
#include "sessions/integration_admission.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agents/app_state.hpp"
#include "core/runtime/runtime.hpp"
#include "support/block_on.hpp"
#include "support/fake_agent_session.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/temporary_main_database.hpp"

namespace qz::sessions {
namespace {

using qz::testing::HasError;
using qz::testing::IsOk;

// Reports a fixed running state, which is what separates an active writer from a stale one in
// these tests.
class HelperAgent : public qz::testing::FakeAgentSession {
 public:
  explicit HelperAgent(bool running) : running_(running) {}
  [[nodiscard]] bool is_running() const override { return running_; }

 private:
  bool running_;
};

class IntegrationAdmissionTest : public ::testing::Test {
 protected:
  // Shuts the runtime down while state_ and the repositories still exist, since members are
  // destroyed after this body.
  ~IntegrationAdmissionTest() override { runtime_->shutdown(); }

  // A helper registered as a hidden writer of `path`, with an agent unless
  // `agent` is nullopt (running or not).
  void add_helper(const std::string& id, const std::string& path, std::optional<bool> agent) {
    // The lambda captures by reference, which holds because block_on waits for the coroutine
    // before add_helper returns. Adding an id again overwrites its path.
    auto add = [&]() -> boost::asio::awaitable<void> {
      (*co_await state_.hidden_repository_writers.lock())[id] = path;
      // The first lock is a temporary released at the end of its statement, so the two tables are
      // not held together.
      if (agent) (*co_await state_.live_agents.lock())[id] = std::make_unique<HelperAgent>(*agent);
    };
    qz::testing::block_on(runtime_->executor(), add());
  }
  // Uses a proof that succeeds for every id unless a test passes its own.
  Result<void, std::string> admit(std::vector<std::string> candidates, ProcessAbsenceProof proof = proven) {
    return qz::testing::block_on(runtime_->executor(),
                                 admit_supervised_integration(state_.hidden_repository_writers, state_.live_agents,
                                                              std::move(candidates), std::move(proof)));
  }
  bool hidden(const std::string& id) {
    auto look = [&]() -> boost::asio::awaitable<bool> {
      co_return (co_await state_.hidden_repository_writers.lock())->contains(id);
    };
    return qz::testing::block_on(runtime_->executor(), look());
  }
  bool has_agent(const std::string& id) {
    auto look = [&]() -> boost::asio::awaitable<bool> { co_return (co_await state_.live_agents.lock())->contains(id); };
    return qz::testing::block_on(runtime_->executor(), look());
  }

  static Result<void, std::string> proven(const std::string&) { return {}; }

  // Declared before state_, so the runtime object is destroyed after it.
  std::unique_ptr<rt::Runtime> runtime_ = rt::Runtime::start(2);
  agents::AppState state_{qz::testing::temporary_main_database()};
  qz::testing::GitRepo repo_;
  qz::testing::GitRepo other_repo_;
};

// A running helper anywhere in the candidate's repository refuses the
// admission and is named with its path; an unrelated one is ignored.
TEST_F(IntegrationAdmissionTest, ARunningHelperInTheRepositoryRefuses) {
  repo_.commit_file("sub/a.txt", "a");
  // The linked worktree sits beside the repository folder, so a plain path prefix check would miss
  // it, and the test has to delete it itself.
  const auto linked = repo_.path().parent_path() / (repo_.path().filename().string() + "-linked");
  repo_.git("worktree add -q -b side " + qz::testing::shell_quote(linked.string()));
  const std::string root = repo_.path().string();
  // Root, subfolder and linked worktree all belong to one repository. Each pass reuses the id h1,
  // so one helper is registered at a time.
  for (const std::string& helper_path : {root, root + "/sub", linked.string()}) {
    SCOPED_TRACE(helper_path);
    add_helper("h1", helper_path, true);
    // The blank candidate adds no error of its own; the refusal comes from the root.
    EXPECT_THAT(admit({"  ", root}), HasError("Cannot start supervised integration while a hidden repository writer "
                                              "is active: h1 (" + helper_path + "). Close it and retry."));
    EXPECT_TRUE(hidden("h1"));
  }
  // Another repository, or a missing folder in it, does not match.
  EXPECT_THAT(admit({other_repo_.path().string(), (other_repo_.path() / "missing").string()}), IsOk());
  std::filesystem::remove_all(linked);
}

// Two active writers are both listed; stale ones are cleaned before the
// refusal, only after their absence was proven.
TEST_F(IntegrationAdmissionTest, StaleHelpersAreRemovedOnlyAfterTheirProof) {
  const std::string root = repo_.path().string();
  add_helper("a", root, true);
  add_helper("b", root + "/.", true);
  // Both stale helpers belong to a repository that is not a candidate, yet they are cleaned during
  // this refused call. One has a stopped agent, the other has none.
  add_helper("stopped", other_repo_.path().string(), false);
  add_helper("gone", other_repo_.path().string(), std::nullopt);
  auto refused = admit({root});
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error(), ::testing::HasSubstr("a (" + root + ")"));
  EXPECT_THAT(refused.error(), ::testing::HasSubstr(", "));
  EXPECT_FALSE(hidden("stopped"));
  EXPECT_FALSE(has_agent("stopped"));
  EXPECT_FALSE(hidden("gone"));
  EXPECT_TRUE(hidden("a"));

  // The candidate below is other_repo_, where neither a nor b is active, so the failing proof for
  // this stale helper is the sole reason for the refusal.
  add_helper("alive", other_repo_.path().string(), std::nullopt);
  const auto still_running = [](const std::string& id) -> Result<void, std::string> {
    return fail("session " + id + " still owns process 42 through registration r1");
  };
  EXPECT_THAT(admit({other_repo_.path().string()}, still_running),
              HasError("A stale hidden writer could not be proven absent, so integration admission remains blocked: "
                       "session alive still owns process 42 through registration r1"));
  // The entry must stay, or a later admission would overlook a process that may still be writing.
  EXPECT_TRUE(hidden("alive"));
}

TEST_F(IntegrationAdmissionTest, CandidatePathsAreResolvedFirst) {
  const auto file = repo_.path() / "file.txt";
  repo_.write("file.txt", "x");
  // The message carries the canonical path, not the spelling that was passed in.
  EXPECT_THAT(admit({file.string()}),
              HasError("Repository writer path is not a directory: " + std::filesystem::canonical(file).string()));
  EXPECT_THAT(resolve_integration_candidate_path("/no/such/place"), qz::testing::HasValue(std::string("/no/such/place")));
  // Only a missing path is kept as given; any other failure names the
  // operating system's error and its code.
  const auto under_file = (file / "inside").string();
  EXPECT_THAT(admit({under_file}), HasError("Could not resolve repository writer path " + under_file +
                                            ": Not a directory (os error 20)"));
  // With no candidates there is nothing to conflict with.
  EXPECT_THAT(admit({}), IsOk());
}

}  // namespace
}  // namespace qz::sessions
