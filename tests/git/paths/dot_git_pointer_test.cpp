#include "git/paths/dot_git_pointer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/command_output.hpp"
#include "support/git_repo.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::git {
namespace {

using testing::shell_quote;

struct SpellingCase {
  std::string_view text;
  std::optional<std::string_view> exact;
  std::optional<std::string_view> lenient;
};

TEST(DotGitPointer, ReadsThePathAfterGitdirInEachSpelling) {
  const SpellingCase cases[] = {
      {"gitdir: /r/.git/worktrees/w\n", "/r/.git/worktrees/w", "/r/.git/worktrees/w"},
      {"gitdir: /r/.git/worktrees/w\r\n", "/r/.git/worktrees/w", "/r/.git/worktrees/w"},
      {"gitdir: ../r/.git/worktrees/w", "../r/.git/worktrees/w", "../r/.git/worktrees/w"},
      {"  gitdir: /r/w  \n\n", "/r/w", "/r/w"},
      {"gitdir: /a folder/w\n", "/a folder/w", "/a folder/w"},
      // Only git's own spelling keeps what follows "gitdir: " as the path.
      {"gitdir:  /r/w\n", " /r/w", "/r/w"},
      {"gitdir:/r/w\n", std::nullopt, "/r/w"},
      {"gitdir:\t/r/w\n", std::nullopt, "/r/w"},
      {"gitdir:\n", std::nullopt, ""},
      // No pointer at all.
      {"", std::nullopt, std::nullopt},
      {"/r/.git/worktrees/w\n", std::nullopt, std::nullopt},
      {"GITDIR: /r/w\n", std::nullopt, std::nullopt},
      {"git dir: /r/w\n", std::nullopt, std::nullopt},
      {"ref: refs/heads/main\n", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gitdir_pointer_path(c.text, GitdirSpelling::kExact), c.exact) << c.text;
    EXPECT_EQ(gitdir_pointer_path(c.text, GitdirSpelling::kLenient), c.lenient) << c.text;
  }
}

// What git itself names as the checkout's git folder (empty when it names none).
std::filesystem::path git_dir_git_names(const std::filesystem::path& checkout) {
  std::string out = testing::command_output("cd " + shell_quote(checkout.string()) +
                                            " && git rev-parse --absolute-git-dir 2>/dev/null");
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error;
  return std::filesystem::equivalent(a, b, error) && !error;
}

// A repository with one commit and a linked checkout "linked" beside it, as
// `git worktree add` makes them.
class LinkedCheckoutPointer : public ::testing::Test {
 protected:
  LinkedCheckoutPointer() {
    repo_.commit_file("a.txt", "a\n");
    repo_.git("worktree add -q " + shell_quote(checkout_.string()));
    admin_ = git_dir_git_names(checkout_);
  }

  void write_pointer(const std::string& text) const { testing::write_text_file(checkout_ / ".git", text); }

  testing::GitRepo repo_;
  testing::ScopedTempDir scratch_;
  std::filesystem::path checkout_ = scratch_.path() / "linked";
  std::filesystem::path admin_;
};

TEST_F(LinkedCheckoutPointer, FindsTheGitFolderAndTheSharedFolderGitUses) {
  ASSERT_FALSE(admin_.empty());
  const auto pointer = read_dot_git_pointer(checkout_, GitdirSpelling::kExact);
  ASSERT_TRUE(pointer.has_value());
  EXPECT_TRUE(pointer->named.is_absolute());
  EXPECT_TRUE(same_folder(pointer->git_dir, admin_));
  const auto common = read_commondir(pointer->git_dir);
  ASSERT_TRUE(common.has_value());
  EXPECT_TRUE(same_folder(*common, repo_.path() / ".git"));

  // The repository's own checkout has a ".git" folder, which is no pointer,
  // and its git folder names no shared folder.
  EXPECT_FALSE(read_dot_git_pointer(repo_.path(), GitdirSpelling::kLenient).has_value());
  EXPECT_FALSE(read_commondir(repo_.path() / ".git").has_value());
}

// Pointers git accepts, rewritten by hand: the reader lands where git does.
TEST_F(LinkedCheckoutPointer, ResolvesEveryPointerGitAcceptsToGitsFolder) {
  const std::string relative = std::filesystem::relative(admin_, checkout_).string();
  const std::string cases[] = {
      "gitdir: " + admin_.string() + "\n",
      "gitdir: " + admin_.string() + "\r\n",
      "gitdir: " + admin_.string(),
      "gitdir: " + relative + "\n",
  };
  for (const std::string& text : cases) {
    write_pointer(text);
    ASSERT_TRUE(same_folder(git_dir_git_names(checkout_), admin_)) << text;
    const auto pointer = read_dot_git_pointer(checkout_, GitdirSpelling::kExact);
    ASSERT_TRUE(pointer.has_value()) << text;
    EXPECT_TRUE(same_folder(pointer->git_dir, admin_)) << text;
  }
  // A relative path is taken from the checkout, never from the working folder.
  const auto pointer = read_dot_git_pointer(checkout_, GitdirSpelling::kExact);
  EXPECT_EQ(pointer->named, relative);
  EXPECT_EQ(pointer->git_dir, checkout_ / relative);
}

TEST_F(LinkedCheckoutPointer, GivesNothingForAFileItCannotReadOrThatIsNoPointer) {
  const std::string cases[] = {"", "\n", "gitdir:" + admin_.string() + "\n", "# " + admin_.string() + "\n"};
  for (const std::string& text : cases) {
    write_pointer(text);
    EXPECT_FALSE(read_dot_git_pointer(checkout_, GitdirSpelling::kExact).has_value()) << text;
  }
  // The read options hold: a ".git" link is refused when asked, as is a file
  // longer than allowed.
  const auto real = scratch_.path() / "real.git";
  testing::write_text_file(real, "gitdir: " + admin_.string() + "\n");
  std::filesystem::remove(checkout_ / ".git");
  std::filesystem::create_symlink(real, checkout_ / ".git");
  EXPECT_TRUE(read_dot_git_pointer(checkout_, GitdirSpelling::kExact).has_value());
  EXPECT_FALSE(read_dot_git_pointer(checkout_, GitdirSpelling::kExact, {.no_follow = true}).has_value());
  EXPECT_FALSE(read_dot_git_pointer(checkout_, GitdirSpelling::kExact, {.max_bytes = 8}).has_value());
  std::filesystem::remove(checkout_ / ".git");
  EXPECT_FALSE(read_dot_git_pointer(checkout_, GitdirSpelling::kLenient).has_value());
}

TEST_F(LinkedCheckoutPointer, TakesTheSharedFolderFromTheGitFolder) {
  const auto common_file = admin_ / "commondir";
  const auto shared = repo_.path() / ".git";
  const struct {
    std::string text;
    std::filesystem::path expected;
  } cases[] = {
      {"../..\n", admin_ / "../.."},
      {"  ../..\r\n", admin_ / "../.."},
      {shared.string() + "\n", shared},
      // Nothing named: "" below the git folder is the git folder itself.
      {"\n", admin_ / ""},
  };
  for (const auto& c : cases) {
    testing::write_text_file(common_file, c.text);
    EXPECT_EQ(read_commondir(admin_), c.expected) << c.text;
  }
  std::filesystem::remove(common_file);
  EXPECT_FALSE(read_commondir(admin_).has_value());
}

}  // namespace
}  // namespace qz::git
