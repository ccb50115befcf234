/*
 * Runs check_managed_tool_paths against real directories, since its answer depends on links and
 * existing files as well as on the path text. The fixture builds the tree, profile() describes a
 * writer in the worktree, and check() parses a tool's JSON input and asks for the verdict. A value
 * of false means the call is refused, while an error means the profile or path could not be
 * resolved at all.
 */
#include "orchestration/managed/tool_paths.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/parse.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::orchestration::managed {
namespace {

namespace fs = std::filesystem;
using ::qz::testing::HasError;
using ::qz::testing::HasValue;

// project/ with src/a.txt and a worktree wt/ with src/a.txt, src/b.txt,
// notes/ and a link inside it (src/link -> src).
class ToolPathsTest : public ::testing::Test {
 protected:
  ToolPathsTest() {
    project = dir.path() / "project";
    worktree = dir.path() / "wt";
    fs::create_directories(project / "src");
    fs::create_directories(worktree / "src");
    fs::create_directories(worktree / "notes");
    ::qz::testing::write_text_file(project / "src" / "a.txt");
    ::qz::testing::write_text_file(worktree / "src" / "a.txt");
    ::qz::testing::write_text_file(worktree / "src" / "b.txt");
    // The link points back at its own parent, so src/link/a.txt is the same file as src/a.txt and
    // a refusal can only be due to the link.
    fs::create_directory_symlink(worktree / "src", worktree / "src" / "link");
    ::qz::testing::write_text_file(dir.path() / "outside.txt");
  }

  // Without a scope, a write may go to any path in the worktree that passes the other checks; a
  // scope narrows it to the listed files.
  FrozenStepProfile profile(std::optional<std::vector<std::string>> scope = std::nullopt) const {
    FrozenStepProfile p;
    p.project_path = project.string();
    p.isolation = "worktree";
    p.access = "write";
    p.worktree_path = worktree.string();
    p.write_scope = std::move(scope);
    return p;
  }

  Result<bool, std::string> check(const FrozenStepProfile& p, std::string_view tool, std::string_view input) const {
    auto parsed = json::parse(input);
    EXPECT_TRUE(parsed.has_value()) << input;
    return check_managed_tool_paths(p, tool, &*parsed);
  }

  ::qz::testing::ScopedTempDir dir;
  fs::path project;
  fs::path worktree;
};

TEST_F(ToolPathsTest, PathsAreConfinedLexicallyAndPhysically) {
  const auto p = profile();
  const std::string outside = (dir.path() / "outside.txt").string();
  struct Case {
    std::string tool;
    std::string input;
    bool allowed;
  };
  // The project checkout is readable by absolute path but not writable. Read needs a path and Glob
  // a pattern, whereas Grep may omit its path. One bad brace alternative or location refuses the
  // entire call, and paths nested under rawInput count too.
  for (const Case& c : {
           Case{"Read", R"({"file_path":"src/a.txt"})", true},
           Case{"Read", R"({"file_path":")" + (project / "src" / "a.txt").string() + R"("})", true},
           Case{"Read", R"({"file_path":"../outside.txt"})", false},
           Case{"Read", R"({"file_path":")" + outside + R"("})", false},
           Case{"Read", R"({"file_path":"src/link/a.txt"})", false},
           Case{"Read", R"({})", false},
           Case{"Grep", R"({"pattern":"x"})", true},
           Case{"Write", R"({"file_path":"notes/new.md"})", true},
           Case{"Write", R"({"file_path":")" + (project / "src" / "a.txt").string() + R"("})", false},
           Case{"Glob", R"({"pattern":"src\\**\\*.txt"})", true},
           Case{"Glob", R"({"pattern":"{src/*.txt,/etc/*}"})", false},
           Case{"Glob", R"({"pattern":"~/x"})", false},
           Case{"Glob", R"({"path":"src"})", false},
           Case{"Read", R"({"locations":[{"path":"src/a.txt"},{"path":")" + outside + R"("}]})", false},
           Case{"Read", R"({"locations":[{"path":"src/a.txt"},{"path":"src/b.txt"}]})", true},
           Case{"Read", R"({"rawInput":{"filePath":")" + outside + R"("}})", false},
       }) {
    EXPECT_THAT(check(p, c.tool, c.input), HasValue(c.allowed)) << c.tool << " " << c.input;
  }
  // An absolute path can be traced up to the root, which exists, so it gets a plain refusal; the
  // relative one below runs out of parents and gives an error.
  EXPECT_THAT(check(p, "Write", R"({"file_path":"/nowhere-at-all/x/y"})"), HasValue(false));
  EXPECT_THAT(canonicalize_managed_tool_path("relative/never/there"),
              HasError("managed tool path has no existing ancestor"));
}

TEST_F(ToolPathsTest, AWriteScopeNamesExactFilesByTheirBytes) {
  const auto scoped = profile(std::vector<std::string>{"src/a.txt"});
  EXPECT_THAT(check(scoped, "Write", R"({"file_path":"src/a.txt"})"), HasValue(true));
  EXPECT_THAT(check(scoped, "Edit", R"({"file_path":"src/b.txt"})"), HasValue(false));
  // The parent directory of a scoped file is not covered by that file's entry.
  EXPECT_THAT(check(scoped, "Write", R"({"file_path":"src"})"), HasValue(false));
  // Another letter case is another file here: it must not pass as the scoped one.
  EXPECT_THAT(check(scoped, "Write", R"({"file_path":"SRC/A.TXT"})"), HasValue(false));

  // The requested path is free of links; the scope entry is what passes through one, and that
  // alone is an error. The root is canonicalized in the expected text because the temporary
  // directory may itself lie behind a link.
  EXPECT_THAT(check(profile(std::vector<std::string>{"src/link/a.txt"}), "Write", R"({"file_path":"src/a.txt"})"),
              HasError("managed tool path contains a symlink or reparse component at " +
                       (fs::canonical(worktree) / "src" / "link").string()));
  // A worktree writer without a checkout gets an error and does not fall back to the project
  // directory.
  auto no_checkout = profile();
  no_checkout.worktree_path.reset();
  EXPECT_THAT(check(no_checkout, "Write", R"({"file_path":"src/a.txt"})"),
              HasError("managed worktree writer has no execution checkout"));
  // The project root must exist even for a read whose worktree is intact.
  auto gone = profile();
  gone.project_path = (dir.path() / "missing").string();
  EXPECT_THAT(check(gone, "Read", R"({"file_path":"src/a.txt"})"),
              ::qz::testing::HasErrorContaining("cannot canonicalize frozen project root: "));
}

}  // namespace
}  // namespace qz::orchestration::managed
