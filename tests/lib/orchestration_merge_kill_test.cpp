// A writer merge killed with SIGKILL at each named step of its saga, while
// git writes the merged files, and just after git's merge commit, then the
// application started again on the same data folder: the durable intent is
// completed through the bridge and the checkout is one the user's own git
// can commit in (no index.lock, no merge state, nothing half-written).

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "core/json/json.hpp"
#include "lib/writer_merge_run.hpp"
#include "support/git_repo.hpp"

namespace qz::lib::testing {
namespace orchestration_merge_kill_test {

constexpr int kWriterFiles = 300;

// How the core is cut off during the merge: at one of its kill points, or
// by the test's git (a hook or filter that SIGKILLs the core and git).
struct KillCase {
  const char* name;
  std::optional<const char*> kill_at;  // QUILLARBOR_KILL_AT
  const char* git_trap = "";           // "", "mid-checkout", "after-commit"
};
void PrintTo(const KillCase& kill, std::ostream* out) { *out << kill.name; }

class WriterMergeKillTest : public WriterMergeRun, public ::testing::WithParamInterface<KillCase> {
 protected:
  WriterMergeKillTest() : WriterMergeRun(kWriterFiles) {}
  void SetUp() override {
    WriterMergeRun::SetUp();
    install_git_traps();
  }

  // A git on the search path that, while a trap is armed, runs the merge
  // with a post-merge hook (run after git's merge commit, before git ends
  // its merge state) or a smudge filter (run for each file git writes, the
  // index lock held) that kills the core and git at that moment.
  void install_git_traps() {
    const auto tools = sandbox_.root() / "tools";
    const auto hooks = sandbox_.root() / "hooks";
    std::filesystem::create_directories(tools);
    std::filesystem::create_directories(hooks);
    const std::string root = sandbox_.root().string();
    const std::string kill_both = "kill -KILL \"$(cat " + root + "/core.pid)\" $PPID; sleep 1; exit 1";
    write_script(hooks / "post-merge",
                 "#!/bin/sh\nif [ -e " + root + "/after-commit ]; then rm -f " + root + "/after-commit; " + kill_both +
                     "; fi\nexit 0\n");
    write_script(tools / "smudge",
                 "#!/bin/sh\nn=$(cat " + root + "/smudged 2>/dev/null || echo 0); n=$((n + 1)); echo $n > " + root +
                     "/smudged\nif [ $n -ge 40 ] && [ -e " + root + "/mid-checkout ]; then rm -f " + root +
                     "/mid-checkout; " + kill_both + "; fi\nexec cat\n");
    write_text_file(sandbox_.root() / "attributes", "* filter=qzkill\n");
    write_script(tools / "git", "#!/bin/sh\n"
                                "case \" $* \" in *\" merge --no-ff \"*)\n"
                                "  if [ -e " + root + "/after-commit ] || [ -e " + root + "/mid-checkout ]; then\n"
                                "    n=${GIT_CONFIG_COUNT:-0}\n"
                                "    export GIT_CONFIG_KEY_$n=core.hooksPath GIT_CONFIG_VALUE_$n=" + hooks.string() +
                                "\n    n=$((n + 1))\n"
                                "    export GIT_CONFIG_KEY_$n=filter.qzkill.smudge GIT_CONFIG_VALUE_$n=" +
                                (tools / "smudge").string() +
                                "\n    n=$((n + 1))\n"
                                "    export GIT_CONFIG_KEY_$n=core.attributesFile GIT_CONFIG_VALUE_$n=" + root +
                                "/attributes\n    export GIT_CONFIG_COUNT=$((n + 1))\n"
                                "  fi;;\nesac\nexec " + qz::testing::GitRepo::which_git() + " \"$@\"\n");
    sandbox_.set_env("PATH", tools.string() + ":/usr/bin:/bin");
  }
};

TEST_P(WriterMergeKillTest, TheNextStartCompletesTheIntentAndLeavesAUsableCheckout) {
  const KillCase& kill = GetParam();
  if (*kill.git_trap != '\0') write_text_file(sandbox_.root() / kill.git_trap, "armed\n");
  start(kill.kill_at ? std::optional<std::string>(*kill.kill_at) : std::nullopt);
  // A start finds the run interrupted; the user resumes it.
  const auto resumed = call("orchestration_transition_run", R"({"input":{"runId":"r1","status":"running"}})");
  ASSERT_EQ(resumed.status, 200) << resumed.body;
  const auto cut = call("orchestration_merge_step", merge_input());
  EXPECT_EQ(cut.status, 0) << "the merge answered: " << cut.body;
  EXPECT_EQ(app_->wait(), 128 + SIGKILL);
  killed_ = true;
  if (std::string(kill.git_trap) == "mid-checkout") {
    // What a git killed while writing the merge leaves.
    EXPECT_TRUE(in_git_dir("index.lock"));
    EXPECT_EQ(tip("HEAD"), target_);
    int written = 0;
    for (int i = 0; i < kWriterFiles; ++i) written += std::filesystem::exists(repo_.path() / writer_file(i)) ? 1 : 0;
    EXPECT_GT(written, 0);
    EXPECT_LT(written, kWriterFiles);
  }
  if (std::string(kill.git_trap) == "after-commit") {
    EXPECT_TRUE(in_git_dir("MERGE_HEAD"));
    EXPECT_NE(tip("HEAD"), target_);
  }

  start(std::nullopt);
  killed_ = false;
  const auto pending = call("orchestration_list_pending_merge_intents", R"({"runId":"r1"})");
  ASSERT_EQ(pending.status, 200) << pending.body;
  const auto intents = json::parse(pending.body);
  ASSERT_TRUE(intents.has_value() && intents->is_array()) << pending.body;
  ASSERT_EQ(intents->as_array()->size(), 1u) << pending.body;
  const std::string key = *intents->as_array()->front().find("operationKey")->as_string();
  const auto reconciled = call("orchestration_reconcile_merge_intent", R"({"operationKey":")" + key + R"("})");
  ASSERT_EQ(reconciled.status, 200) << reconciled.body;
  const auto run = json::parse(call("orchestration_get_run", R"({"runId":"r1"})").body);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(*run->find("steps")->as_array()->front().find("status")->as_string(), "succeeded");
  // The writer's change is in main once, as the merge of the frozen parents.
  EXPECT_EQ(tip("HEAD^1"), target_);
  EXPECT_EQ(tip("HEAD^2"), source_);

  EXPECT_FALSE(in_git_dir("index.lock"));
  EXPECT_FALSE(in_git_dir("MERGE_HEAD"));
  EXPECT_EQ(repo_.git_output("status --porcelain --untracked-files=all"), "");
  repo_.write("user-note", "mine\n");
  EXPECT_EQ(std::system(("cd '" + repo_.path().string() + "' && git add user-note && git commit -q -m mine").c_str()),
            0);
}

// A writer whose branch main already contains: the intent is recovered
// without a commit, as the merge that had nothing to do.
class ContainedWriterMergeKillTest : public WriterMergeKillTest {
 protected:
  void SetUp() override {
    WriterMergeKillTest::SetUp();
    repo_.git("branch -f agent/w main~1");
    source_ = tip("agent/w");
  }
};

TEST_F(ContainedWriterMergeKillTest, TheRecoveredIntentReportsTheSourceAlreadyContained) {
  start("writer_merge.intent_committed");
  ASSERT_EQ(call("orchestration_transition_run", R"({"input":{"runId":"r1","status":"running"}})").status, 200);
  EXPECT_EQ(call("orchestration_merge_step", merge_input()).status, 0);
  EXPECT_EQ(app_->wait(), 128 + SIGKILL);

  start(std::nullopt);
  const auto pending = json::parse(call("orchestration_list_pending_merge_intents", R"({"runId":"r1"})").body);
  ASSERT_TRUE(pending.has_value() && pending->is_array() && pending->as_array()->size() == 1u);
  const std::string key = *pending->as_array()->front().find("operationKey")->as_string();
  const auto reconciled = call("orchestration_reconcile_merge_intent", R"({"operationKey":")" + key + R"("})");
  ASSERT_EQ(reconciled.status, 200) << reconciled.body;
  EXPECT_EQ(reconciled.body,
            R"({"message":"Branch \"agent/w\" was already contained in \"main\".","undo":null,"newSha":null,)"
            R"("branch":"main"})");
  const auto run = json::parse(call("orchestration_get_run", R"({"runId":"r1"})").body);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(*run->find("steps")->as_array()->front().find("status")->as_string(), "succeeded");
  EXPECT_EQ(tip("main"), target_);
}

INSTANTIATE_TEST_SUITE_P(
    KillSteps, WriterMergeKillTest,
    ::testing::Values(KillCase{"intent_committed", "writer_merge.intent_committed"},
                      KillCase{"git_merge_running", "writer_merge.git_merge_running"},
                      KillCase{"git_merge_committed", "writer_merge.git_merge_committed"},
                      KillCase{"outcome_recording", "writer_merge.outcome_recording"},
                      KillCase{"git_killed_mid_checkout", std::nullopt, "mid-checkout"},
                      KillCase{"git_killed_after_its_commit", std::nullopt, "after-commit"}),
    [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

}  // namespace orchestration_merge_kill_test
}  // namespace qz::lib::testing
