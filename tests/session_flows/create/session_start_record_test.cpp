// The settling of the records killed worktree-session starts leave, at the
// next start, in a project no session row names: the start's worktree and
// branch go once nothing holds work there; until then the record stays and
// its reason is reported once.

#include "session_flows/create/session_start_record.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "git/runner/git_wrappers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/session_database.hpp"
#include "support/text_file.hpp"
#include "worktree/removal/removal_fixture.hpp"

namespace qz::session_flows {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSessionId = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
constexpr const char* kBranch = "qz/0a1b2c3d-session-1";

class SessionStartRecordTest : public worktree::testing::RemovalRepoTest {
 protected:
  void SetUp() override {
    RemovalRepoTest::SetUp();
    const SessionStartRecord start{.session_id = kSessionId, .project_path = project().string(), .branch = kBranch};
    ASSERT_TRUE(record_session_start(data_.path(), start).has_value());
  }

  // One start's settling; what it reported.
  std::string settle() {
    std::FILE* err = std::tmpfile();
    settle_interrupted_session_starts(*database_.database(), data_.path(), err);
    std::string text;
    std::rewind(err);
    for (int c = std::fgetc(err); c != EOF; c = std::fgetc(err)) text.push_back(static_cast<char>(c));
    std::fclose(err);
    return text;
  }

  [[nodiscard]] fs::path record() const { return data_.path() / "session-starts" / (std::string(kSessionId) + ".json"); }
  [[nodiscard]] bool branch_exists() const {
    return git::git_stdout_trimmed(project(), {"rev-parse", "--verify", "--quiet", std::string("refs/heads/") + kBranch})
        .has_value();
  }

  qz::testing::ScopedTempDir data_;
  qz::testing::ScopedEnv data_env_{"QUILLARBOR_APP_DATA_DIR", data_.path().string()};
  qz::testing::SessionDatabase database_;
};

// A start killed inside its add: the add is finished, then the checkout and
// the branch go.
TEST_F(SessionStartRecordTest, AnInterruptedAddGoesWithItsBranch) {
  const fs::path checkout = add_interrupted_worktree(kBranch);
  ASSERT_TRUE(registered(checkout));
  const std::string reports = settle();
  EXPECT_NE(reports.find("Removed worktree " + checkout.string() + " of interrupted session start " + kSessionId),
            std::string::npos)
      << reports;
  EXPECT_FALSE(registered(checkout));
  EXPECT_FALSE(fs::exists(checkout));
  EXPECT_FALSE(branch_exists());
  EXPECT_FALSE(fs::exists(record()));
}

// Work in the worktree keeps it, its branch and the record, reported once,
// until the work is gone.
TEST_F(SessionStartRecordTest, AWorktreeThatMayHoldWorkWaitsForALaterStart) {
  const fs::path checkout = add_worktree(kBranch);
  qz::testing::write_text_file(checkout / "notes.txt", "work\n");
  const std::string reports = settle() + settle();
  const std::string kept = "Kept worktree " + checkout.string() + " of interrupted session start " + kSessionId +
                           " (KeptDirty); it may hold work. The next start looks at it again.";
  EXPECT_NE(reports.find(kept), std::string::npos) << reports;
  EXPECT_EQ(reports.find(kept), reports.rfind("Kept worktree")) << reports;
  EXPECT_TRUE(registered(checkout));
  EXPECT_TRUE(branch_exists());
  EXPECT_NE(qz::testing::read_text_file(record()).find(R"("keptBecause":"KeptDirty")"), std::string::npos);

  fs::remove(checkout / "notes.txt");
  EXPECT_NE(settle().find("Removed worktree " + checkout.string()), std::string::npos);
  EXPECT_FALSE(registered(checkout));
  EXPECT_FALSE(branch_exists());
  EXPECT_FALSE(fs::exists(record()));
  EXPECT_EQ(settle(), "");
}

}  // namespace
}  // namespace qz::session_flows
