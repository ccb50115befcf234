// A hunk stage or unstage killed while the core holds git's index.lock
// (between the publication of the new index and its verification), through
// the real executable. The killed core used to leave the lock: the user's
// `git add` and `git commit` failed on it, and every later hunk action
// answered that Git was busy while nothing ran. The next start on the same
// data folder removes it, unless some process holds it open.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "lib/app_process.hpp"
#include "support/bridge_test_client.hpp"
#include "support/command_output.hpp"
#include "support/git_repo.hpp"

namespace qz::lib::git_index_lock_kill_test {
namespace {

namespace fs = std::filesystem;
using lib::testing::AppProcess;
using lib::testing::AppSandbox;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kStep = "hunk_action.index_published";

qz::testing::HttpReply call(const AppProcess::Bridge& bridge, const std::string& command, const std::string& body) {
  return AppProcess::invoke(bridge, command, body, 60);
}

struct HunkCase {
  const char* command;
  const char* area;  // the side of the diff the hunk is taken from
};
void PrintTo(const HunkCase& action, std::ostream* out) { *out << action.command; }

class GitIndexLockKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_.commit_file("notes.txt", "one\ntwo\n");
    project_ = fs::canonical(repo_.path());
  }

  [[nodiscard]] fs::path lock() const { return project_ / ".git" / "index.lock"; }

  [[nodiscard]] std::string git(const std::string& args) const {
    return qz::testing::command_output("cd " + qz::testing::shell_quote(project_.string()) + " && git " + args +
                                       " 2>&1");
  }

  // The first hunk of notes.txt on `area`'s side, taken with the proof the
  // diff answered, as the interface sends it.
  static qz::testing::HttpReply act_on_first_hunk(const AppProcess::Bridge& bridge, const fs::path& project,
                                                  const HunkCase& action) {
    const std::string where = R"({"projectPath":")" + project.string() + R"(","path":"notes.txt")";
    auto diff = call(bridge, "get_git_change_diff", where + R"(,"area":")" + action.area + R"("})");
    EXPECT_EQ(diff.status, 200) << diff.body;
    auto parsed = json::parse(diff.body);
    if (!parsed.has_value() || parsed->find("hunks") == nullptr || parsed->find("hunks")->as_array()->empty()) {
      ADD_FAILURE() << diff.body;
      return {};
    }
    const std::string hunk = *parsed->find("hunks")->as_array()->front().find("id")->as_string();
    const std::string proof = json::to_string(*parsed->find("proof"));
    return call(bridge, action.command, where + R"(,"hunkId":")" + hunk + R"(","expectedProof":)" + proof + "}");
  }

  // Starts a core with the kill step and has it act on a hunk until the kill.
  void kill_inside_the_lock(const HunkCase& action) {
    sandbox_.set_env("QUILLARBOR_KILL_AT", kStep);
    AppProcess killed(sandbox_, {});
    auto bridge = killed.wait_for_bridge();
    ASSERT_TRUE(bridge);
    (void)act_on_first_hunk(*bridge, project_, action);
    ASSERT_EQ(killed.wait(), 128 + SIGKILL) << killed.stderr_text();
    sandbox_.set_env("QUILLARBOR_KILL_AT", std::nullopt);
    ASSERT_TRUE(fs::exists(lock()));
  }

  AppSandbox sandbox_;
  qz::testing::GitRepo repo_;
  fs::path project_;
};

class HunkActionKillTest : public GitIndexLockKillTest, public ::testing::WithParamInterface<HunkCase> {};

TEST_P(HunkActionKillTest, TheNextStartRemovesTheLockSoGitAndTheNextHunkWork) {
  const HunkCase& action = GetParam();
  repo_.write("notes.txt", "one\ntwo\nthree\n");
  if (std::string_view(action.area) == "staged") repo_.git("add notes.txt");
  ASSERT_NO_FATAL_FAILURE(kill_inside_the_lock(action));
  EXPECT_THAT(git("add -A"), HasSubstr("index.lock': File exists"));

  AppProcess second(sandbox_, {});
  auto bridge = second.wait_for_bridge();
  ASSERT_TRUE(bridge);
  EXPECT_FALSE(fs::exists(lock()));
  EXPECT_THAT(second.stderr_text(),
              HasSubstr("[startup] Removed Git's lock left by an interrupted change: " + lock().string() + "\n"));

  repo_.write("notes.txt", "zero\none\ntwo\nthree\n");
  auto staged = act_on_first_hunk(*bridge, project_, {"stage_git_hunk", "unstaged"});
  EXPECT_EQ(staged.status, 200) << staged.body;
  EXPECT_THAT(staged.body, HasSubstr("Staged one hunk in notes.txt."));
  EXPECT_EQ(git("add -A && git commit -qm after && echo committed"), "committed\n");
}

INSTANTIATE_TEST_SUITE_P(Actions, HunkActionKillTest,
                         ::testing::Values(HunkCase{"stage_git_hunk", "unstaged"},
                                           HunkCase{"unstage_git_hunk", "staged"}),
                         [](const auto& info) { return std::string(info.param.command); });

// A lock that some process has open is git's own at work, whatever the note
// says: it stays, and goes at a later start once nothing holds it.
TEST_F(GitIndexLockKillTest, ALockSomeProcessHasOpenStaysUntilALaterStart) {
  repo_.write("notes.txt", "one\ntwo\nthree\n");
  ASSERT_NO_FATAL_FAILURE(kill_inside_the_lock({"stage_git_hunk", "unstaged"}));
  const int holder = ::open(lock().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  {
    AppProcess second(sandbox_, {});
    auto bridge = second.wait_for_bridge();
    ASSERT_TRUE(bridge);
    EXPECT_TRUE(fs::exists(lock()));
    EXPECT_THAT(second.stderr_text(), HasSubstr("[startup] Kept " + lock().string() + " for now: process " +
                                                std::to_string(::getpid()) + " has it open\n"));
    repo_.write("notes.txt", "zero\none\ntwo\nthree\n");
    auto refused = act_on_first_hunk(*bridge, project_, {"stage_git_hunk", "unstaged"});
    EXPECT_THAT(refused.body, HasSubstr("Git is already updating the staged-file selection."));
    second.send_signal(SIGTERM);
    ASSERT_EQ(second.wait(), 0) << second.stderr_text();
  }
  ::close(holder);

  AppProcess third(sandbox_, {});
  ASSERT_TRUE(third.wait_for_bridge());
  EXPECT_FALSE(fs::exists(lock()));
  EXPECT_THAT(third.stderr_text(), HasSubstr("Removed Git's lock left by an interrupted change: " + lock().string()));
  EXPECT_THAT(third.stderr_text(), Not(HasSubstr("Kept " + lock().string())));
}

}  // namespace
}  // namespace qz::lib::git_index_lock_kill_test
