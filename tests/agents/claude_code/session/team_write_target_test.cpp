/*
 * Checks how resolve_team_write_target turns a requested path into a path relative to the
 * workspace, or refuses it with a message. The fixture builds a real tree on disk, because the
 * answers depend on links, hard links and file types and not on the text of the path alone. One
 * test feeds it targets that must be accepted, the other targets and workspaces that must be
 * refused, both as tables of input and expected answer.
 */
#include "agents/claude_code/session/team_write_target.hpp"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::agents {
namespace team_write_target_test {

using qz::testing::HasError;
using qz::testing::HasValue;

namespace stdfs = std::filesystem;

class TeamWriteTargetTest : public ::testing::Test {
 protected:
  // The directories come first, since the files and links are placed in them. The hard link gives
  // linked.txt a second name outside the workspace, jump leads from inside the workspace out to
  // elsewhere, and ws-link leads from outside into src.
  void SetUp() override {
    stdfs::create_directories(ws() / "src" / "lib");
    stdfs::create_directories(root.path() / "elsewhere");
    qz::testing::write_text_file(ws() / "src" / "main.cpp");
    qz::testing::write_text_file(ws() / "linked.txt");
    ASSERT_EQ(::link((ws() / "linked.txt").c_str(), (root.path() / "elsewhere" / "twin.txt").c_str()), 0);
    stdfs::create_directory_symlink(root.path() / "elsewhere", ws() / "jump");
    stdfs::create_directory_symlink(ws() / "src", root.path() / "ws-link");
  }
  stdfs::path ws() const { return root.path() / "ws"; }
  // An empty argument gives the workspace path with a trailing slash, which the refusal table uses
  // as an absolute spelling of the root.
  std::string at(const std::string& relative) const { return (ws() / relative).string(); }

  qz::testing::ScopedTempDir root;
};

TEST_F(TeamWriteTargetTest, AcceptsPlacesInsideTheWorkspace) {
  struct Case {
    std::string target;
    std::string relative;
  };
  // Neither src/new nor a exists, so a target may lie below directories that are still to be
  // created. An existing directory such as src/lib is accepted too, and a backslash counts as a
  // separator.
  const Case cases[] = {
      {"src/main.cpp", "src/main.cpp"},
      {at("src/main.cpp"), "src/main.cpp"},
      {"./src//./main.cpp", "src/main.cpp"},
      {"src/new/deeper/file.rs", "src/new/deeper/file.rs"},
      {"src/lib", "src/lib"},
      {"src/lib/../main.cpp", "src/main.cpp"},
      {"a\\b.txt", "a/b.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_THAT(resolve_team_write_target(ws().string(), c.target), HasValue(c.relative));
  }
  EXPECT_EQ(to_forward_slashes("a\\b\\c"), "a/b/c");
  // A link further up is resolved; only the real place counts.
  EXPECT_THAT(resolve_team_write_target(ws().string(), (root.path() / "ws-link" / "main.cpp").string()),
              HasValue(std::string("src/main.cpp")));
}

TEST_F(TeamWriteTargetTest, RefusesEveryDoubtfulRoute) {
  struct Case {
    std::string target;
    std::string refusal;
  };
  // Refusals about a link, a hard link or a non-directory name the absolute path of the component
  // at fault: jump/new.txt is refused for jump, not for new.txt. The other refusals that quote a
  // path repeat the target as it was given.
  const Case cases[] = {
      {"", "write target is empty"},
      {"../elsewhere/x", "write target `../elsewhere/x` resolves outside the Team workspace"},
      {"/../../x", "`/../../x` escapes its filesystem root"},
      {".", "the Team workspace root cannot be a STRICT write target"},
      {"C:notes.txt", "drive-relative write target `C:notes.txt` is ambiguous"},
      {"d:", "drive-relative write target `d:` is ambiguous"},
      {at(""), "the Team workspace root cannot be a STRICT write target"},
      {"jump/new.txt", "`" + at("jump") + "` traverses a symlink or reparse point"},
      {"jump", "`" + at("jump") + "` traverses a symlink or reparse point"},
      {"linked.txt", "`" + at("linked.txt") + "` has multiple hard-link identities"},
      {"src/main.cpp/inner.txt", "`" + at("src/main.cpp/inner.txt") + "` descends through a non-directory path"},
      {(root.path() / "elsewhere" / "new.txt").string(),
       "write target `" + (root.path() / "elsewhere" / "new.txt").string() + "` resolves outside the Team workspace"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_THAT(resolve_team_write_target(ws().string(), c.target), HasError(c.refusal));
  }
  // Here the workspace argument is the problem, not the target: x is a plain relative name.
  EXPECT_THAT(resolve_team_write_target((root.path() / "missing").string(), "x"),
              HasError("Team workspace is unavailable: No such file or directory (os error 2)"));
  EXPECT_THAT(resolve_team_write_target((ws() / "src" / "main.cpp").string(), "x"),
              HasError("Team workspace is not a directory"));
}

}  // namespace team_write_target_test
}  // namespace qz::agents
