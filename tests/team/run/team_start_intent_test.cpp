// The settling of the records killed Team starts leave, at the next start,
// for a Team worktree that cannot go yet: a process still works in it, or
// it may hold work. The record stays for the starts that follow, each
// reason is reported once, and the record goes with the worktree or once a
// row names it.

#include "team/run/team_start_intent.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/scoped_temp_dir.hpp"
#include "support/session_database.hpp"
#include "support/text_file.hpp"
#include "worktree/removal/removal_fixture.hpp"

namespace qz::team {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBranch = "qz/team-0123abcd";

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class TeamStartIntentTest : public worktree::testing::RemovalRepoTest {
 protected:
  void SetUp() override {
    RemovalRepoTest::SetUp();
    database_.insert_session("lead", project().string());
    const TeamStartIntent intent{
        .run_id = "tr-1", .lead_session_id = "lead", .branch = kBranch, .pre_team_lead = {.isolation = "shared"}};
    ASSERT_TRUE(record_team_start_intent(data_.path(), intent).has_value());
  }

  // One start's settling; what it reported.
  std::string settle() {
    std::FILE* err = std::tmpfile();
    settle_interrupted_team_starts(*database_.database(), data_.path(), err);
    std::string text;
    std::rewind(err);
    for (int c = std::fgetc(err); c != EOF; c = std::fgetc(err)) text.push_back(static_cast<char>(c));
    std::fclose(err);
    return text;
  }

  [[nodiscard]] fs::path record() const { return data_.path() / "team-starts/tr-1.json"; }

  qz::testing::ScopedTempDir data_;
  qz::testing::ScopedEnv data_env_{"QUILLARBOR_APP_DATA_DIR", data_.path().string()};
  qz::testing::SessionDatabase database_;
};

// A killed add, with a process still in it for two starts; the lead meanwhile
// leads another run, which the waiting record leaves alone.
TEST_F(TeamStartIntentTest, AWorktreeInUseWaitsForTheStartAfterItsUserEnded) {
  const fs::path checkout = add_interrupted_worktree(kBranch);
  const pid_t user = ::fork();
  if (user == 0) {
    if (::chdir(checkout.c_str()) == 0) ::pause();
    ::_exit(1);
  }
  std::string reports = settle();
  database_.sql("UPDATE sessions SET team_role = 'lead' WHERE id = 'lead'");
  reports += settle();
  EXPECT_EQ(occurrences(reports, "writer absence was not proven"), 1u) << reports;
  EXPECT_EQ(occurrences(reports, "The next start looks at it again."), 1u) << reports;
  EXPECT_TRUE(registered(checkout));
  EXPECT_NE(qz::testing::read_text_file(record()).find("\"waitingInProject\""), std::string::npos);

  ::kill(user, SIGKILL);
  ::waitpid(user, nullptr, 0);
  reports = settle();
  EXPECT_NE(reports.find("Removed Team worktree " + checkout.string() + " of interrupted start tr-1"),
            std::string::npos)
      << reports;
  EXPECT_FALSE(registered(checkout));
  EXPECT_FALSE(fs::exists(record()));
  EXPECT_EQ(settle(), "");
}

// Work in the worktree keeps it, and the record, until a session takes it.
TEST_F(TeamStartIntentTest, AWorktreeThatMayHoldWorkWaitsUntilARowNamesIt) {
  const fs::path checkout = add_worktree(kBranch);
  qz::testing::write_text_file(checkout / "notes.txt", "work\n");
  std::string reports = settle();
  reports += settle();
  EXPECT_EQ(occurrences(reports, "(KeptDirty); it may hold work. The next start looks at it again."), 1u) << reports;
  EXPECT_TRUE(fs::exists(record()));

  database_.sql("INSERT INTO sessions (id, name, project_path, status, created_at, isolation, worktree_path) VALUES "
                "('taker', 'Session', '" + project().string() + "', 'connected', '2026-01-01T00:00:00Z', 'worktree', '" +
                checkout.string() + "')");
  reports = settle();
  EXPECT_NE(reports.find("session taker uses it"), std::string::npos) << reports;
  EXPECT_FALSE(fs::exists(record()));
  EXPECT_TRUE(registered(checkout));
}

}  // namespace
}  // namespace qz::team
