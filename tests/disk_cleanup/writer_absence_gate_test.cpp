/*
 * Sets up three kinds of writer, an integrated terminal, a hidden helper and a registered process,
 * and asks ensure_no_repository_writers about different pairs of session and checkout. The prefix
 * of the error tells which kind answered. All writers exist before the first question, so each
 * answer depends only on the pair asked about.
 */
#include "disk_cleanup/writer_absence_gate.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "agents/process/ownership_claim.hpp"
#include "agents/session_tables/hidden_repository_writers.hpp"
#include "agents/session_tables/live_agents.hpp"
#include "core/runtime/runtime.hpp"
#include "support/block_on.hpp"
#include "support/fake_agent_session.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "terminal/terminal_pool.hpp"

namespace qz::disk_cleanup {
namespace {

namespace fs = std::filesystem;

// The first writer found answers, with the prefix of its kind; the others
// are not asked.
TEST(WriterAbsenceGateTest, TheFirstWriterFoundAnswers) {
  qz::testing::ScopedTempDir data;
  // Must be in place before the claim is registered below. Declared after data, it is destroyed
  // first, while the directory still exists.
  qz::testing::ScopedEnv data_env{"QUILLARBOR_APP_DATA_DIR", data.path().string()};
  qz::testing::ScopedTempDir checkouts;
  const auto free_checkout = checkouts.path() / "free";
  const auto busy_checkout = checkouts.path() / "busy";
  fs::create_directories(free_checkout);
  fs::create_directories(busy_checkout);
  // This test's own process stands for a build still running in the busy checkout.
  ASSERT_TRUE(agents::register_process_ownership(static_cast<std::uint32_t>(::getpid()),
                                                 agents::OwnedProcessKind::kBuildProcess, "s-busy",
                                                 busy_checkout.string())
                  .has_value());

  // Nothing else uses these tables yet, so try_lock gets the lock. The temporary guard lets go at
  // the end of the statement, before the gate needs the table.
  terminal::TerminalPool terminals;
  (*terminals.session_terminals.try_lock())->emplace("s-term", std::vector<std::string>{"t-9", "t-2"});
  // A spec-writer helper still running in a repository whose linked
  // checkout is asked for.
  qz::testing::GitRepo repo;
  // The new branch of the worktree needs a commit to start from.
  repo.commit_file("a.txt", "a");
  const auto linked = checkouts.path() / "linked";
  repo.git("worktree add -q -b side " + qz::testing::shell_quote(linked.string()));
  agents::HiddenRepositoryWriters hidden_writers;
  agents::LiveAgents live_agents;
  (*hidden_writers.try_lock())->emplace("h1", repo.path().string());
  (*live_agents.try_lock())->emplace("h1", std::make_unique<qz::testing::FakeAgentSession>());
  auto runtime = rt::Runtime::start(2);
  const auto gate = [&](const std::string& session, const fs::path& checkout) {
    return qz::testing::block_on(
        runtime->executor(),
        ensure_no_repository_writers(terminals, {hidden_writers, live_agents}, session, checkout.string()));
  };

  // Passes although the other writers are active: none belongs to this session or checkout.
  EXPECT_THAT(gate("s-free", free_checkout), qz::testing::IsOk());
  // The busy checkout also has a process claim, yet the terminals answer, so they are asked first.
  // The ids went in as t-9, t-2 and are listed sorted.
  EXPECT_THAT(gate("s-term", busy_checkout),
              qz::testing::HasError(std::string(
                  "Integrated terminal writer is still active: Cannot start supervised integration while a terminal "
                  "can still write this repository: t-2 (<cwd unavailable>), t-9 (<cwd unavailable>). Stop the "
                  "terminal, wait for confirmed shutdown, and retry.")));
  // Gives a plain text either way, so a gate that wrongly passes shows up as "no writer" in the
  // failure message.
  const auto reason = [&](const std::string& session, const fs::path& checkout) {
    auto answer = gate(session, checkout);
    return answer.has_value() ? std::string("no writer") : answer.error();
  };
  // The helper is recorded under the main repository's path, while the linked checkout lies
  // outside that directory. The match must come from the shared repository, not from comparing
  // paths.
  EXPECT_EQ(reason("s-linked", linked),
            "Hidden repository writer is still active: Cannot start supervised integration while a hidden repository "
            "writer is active: h1 (" + repo.path().string() + "). Close it and retry.");
  // The claim was registered for session s-busy, so it is the checkout that matches here, not the
  // session.
  EXPECT_THAT(reason("s-other", busy_checkout),
              ::testing::StartsWith("A durable workspace writer can still access this checkout: "));
  runtime->shutdown();
}

}  // namespace
}  // namespace qz::disk_cleanup
