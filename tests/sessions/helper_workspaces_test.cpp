/*
 * Exercises two kinds of temporary helper folder made under TMPDIR. One belongs to the returned
 * object and disappears with it; the other is named after a session id and stays until it is
 * cleaned by a call with that id. Both must have mode 0700.
 */
#include "sessions/helper_workspaces.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::sessions {
namespace {

using testing::HasError;
using testing::IsOk;

class HelperWorkspaces : public ::testing::Test {
 protected:
  // Must be declared before tmpdir_, whose initializer reads this path.
  testing::ScopedTempDir temp_;
  testing::ScopedEnv tmpdir_{"TMPDIR", temp_.path().string()};
};

// lstat reports on a link itself instead of its target. The mask drops the file type bits, so a
// folder's 040700 becomes 0700.
mode_t folder_mode(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

TEST_F(HelperWorkspaces, ResponseOnlyFolderIsPrivateAndGoneWhenDropped) {
  // Declared outside the block so the path can still be checked once its owner is destroyed.
  std::filesystem::path kept;
  {
    auto opencode = create_response_only_workspace(agents::AgentId::kOpenCode);
    ASSERT_THAT(opencode, IsOk());
    kept = opencode->path();
    EXPECT_EQ(kept.parent_path(), temp_.path());
    EXPECT_TRUE(kept.filename().string().starts_with("quillarbor-response-only-"));
    // The prefix has 25 characters, so the whole name has 31.
    EXPECT_EQ(kept.filename().string().size(), std::string("quillarbor-response-only-").size() + 6);
    EXPECT_EQ(folder_mode(kept), 0700U);
    EXPECT_EQ(testing::read_text_file(kept / "opencode.json"), "{\n  \"permission\": \"deny\"\n}");

    auto claude = create_response_only_workspace(agents::AgentId::kClaudeCode);
    ASSERT_THAT(claude, IsOk());
    EXPECT_TRUE(std::filesystem::is_empty(claude->path()));
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST_F(HelperWorkspaces, SpecWriterFolderIsMadeOnceAndCleanedWithoutFollowingLinks) {
  // Upper case on purpose: the folder name is expected in lower case, so creation and clean-up
  // must normalise the id alike.
  const std::string id = "3F2B8C1E-9D4A-4B7E-8F00-1C2D3E4F5A6B";
  auto created = create_isolated_rorarazivo_workspace(id);
  ASSERT_THAT(created, IsOk());
  EXPECT_EQ(*created, temp_.path() / "quillarbor-isolated-rorarazivo" / "3f2b8c1e-9d4a-4b7e-8f00-1c2d3e4f5a6b");
  EXPECT_EQ(folder_mode(created->parent_path()), 0700U);
  EXPECT_EQ(folder_mode(*created), 0700U);
  // A second creation fails with EEXIST (17) instead of reusing a folder that may hold earlier
  // content.
  auto again = create_isolated_rorarazivo_workspace(id);
  ASSERT_FALSE(again.has_value());
  EXPECT_THAT(again, HasError("Could not create isolated helper workspace: File exists (os error 17)"));
  EXPECT_THAT(create_isolated_rorarazivo_workspace("not-a-uuid"),
              HasError("isolated RoraRazivo session id must be a valid UUID"));

  // A link inside points at a folder that must survive the clean-up.
  const auto outside = temp_.path() / "outside";
  std::filesystem::create_directories(outside);
  std::ofstream(outside / "keep.txt") << "keep";
  std::filesystem::create_directory_symlink(outside, *created / "link");
  std::ofstream(*created / "notes.md") << "x";
  clean_isolated_rorarazivo_workspace(id);
  EXPECT_FALSE(std::filesystem::exists(*created));
  EXPECT_TRUE(std::filesystem::exists(outside / "keep.txt"));
  clean_isolated_rorarazivo_workspace(id);  // already gone: nothing to do
}

}  // namespace
}  // namespace qz::sessions
