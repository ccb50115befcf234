#include "git/runner/repository_programs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::git {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::shell_quote;

RepositoryConfigPrograms programs_of(const std::filesystem::path& folder) {
  auto read = read_repository_config_programs(folder);
  EXPECT_TRUE(read.has_value()) << read.error().text;
  return read.value_or(RepositoryConfigPrograms{});
}

TEST(RepositoryPrograms, ListingEntriesAndTheProgramsTheyName) {
  std::string listing;
  for (std::string_view field : {"local", "file:.git/config", "filter.Crypt.clean\ngit-crypt clean",  //
                                 "local", "file:.git/config", "filter.crypt.smudge\nx",                //
                                 "global", "file:/home/u/.gitconfig", "filter.lfs.process\ngit-lfs",    //
                                 "worktree", "file:.git/config.worktree", "merge.ours.driver\ntrue",    //
                                 "local", "file:.git/config", "gpg.ssh.program"}) {
    listing.append(field);
    listing.push_back('\0');
  }
  listing += std::string("local\0cut", 9);
  const auto entries = parse_config_listing(listing);
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].key, "filter.Crypt.clean");
  EXPECT_EQ(entries[0].value, "git-crypt clean");
  EXPECT_EQ(entries[4].value, "");
  const auto programs = programs_named_by(entries);
  EXPECT_THAT(programs.filters, ElementsAre("Crypt", "crypt"));
  EXPECT_THAT(programs.clean_filters, ElementsAre("Crypt"));
  EXPECT_THAT(programs.merge_drivers, ElementsAre("ours"));
  EXPECT_THAT(programs.signing_keys, ElementsAre("gpg.ssh.program"));
}

// The repository's own files count, included ones too; the user's global
// configuration does not; an edit anywhere shows on the next run.
TEST(RepositoryPrograms, ReadsTheRepositorysOwnFilesAndNoticesEveryChange) {
  testing::ScopedTempDir home;
  const auto global = home.path() / "gitconfig";
  testing::write_text_file(global, "[filter \"lfs\"]\n\tprocess = git-lfs filter-process\n");
  testing::ScopedEnv global_env("GIT_CONFIG_GLOBAL", global.string());
  testing::GitRepo repo;
  repo.commit_file("a.txt", "a\n");
  EXPECT_THAT(programs_of(repo.path()).filters, IsEmpty());

  repo.git("config filter.strip.clean 'strip it'");
  EXPECT_THAT(programs_of(repo.path()).filters, ElementsAre("strip"));
  repo.write("sub/b.txt", "b\n");
  EXPECT_THAT(programs_of(repo.path() / "sub").filters, ElementsAre("strip")) << "seen from below the top too";

  // An include, first empty, then filled in place: the included file is watched.
  const auto included = repo.path() / ".git" / "more.cfg";
  testing::write_text_file(included, "");
  repo.git("config include.path more.cfg");
  EXPECT_THAT(programs_of(repo.path()).merge_drivers, IsEmpty());
  std::ofstream(included, std::ios::app) << "[merge \"mine\"]\n\tdriver = mine %A\n";
  EXPECT_THAT(programs_of(repo.path()).merge_drivers, ElementsAre("mine"));

  // The worktree's own configuration.
  repo.git("config extensions.worktreeConfig true");
  repo.git("config --worktree gpg.program my-gpg");
  EXPECT_THAT(programs_of(repo.path()).signing_keys, ElementsAre("gpg.program"));

  repo.git("config --unset filter.strip.clean");
  EXPECT_THAT(programs_of(repo.path()).filters, IsEmpty());
}

// A folder that becomes a repository later is read again then.
TEST(RepositoryPrograms, AFolderOutsideAnyRepositoryNamesNothingUntilItIsOne) {
  testing::ScopedTempDir folder;
  EXPECT_TRUE(programs_of(folder.path()).empty());
  const std::string in = "cd " + shell_quote(folder.path().string()) + " && ";
  ASSERT_EQ(std::system((in + "git init -q && git config filter.x.smudge x").c_str()), 0);
  EXPECT_THAT(programs_of(folder.path()).filters, ElementsAre("x"));

  EXPECT_THAT(read_repository_config_programs(folder.path() / "gone"),
              testing::HasError("failed to run git: No such file or directory (os error 2)"));
}

// Whether reading the programs of `folder` started git (its trace says so).
bool read_starts_git(const std::filesystem::path& folder, const std::filesystem::path& trace) {
  std::filesystem::remove(trace);
  testing::ScopedEnv traced("GIT_TRACE2", trace.string());
  (void)programs_of(folder);
  return std::filesystem::exists(trace) && std::filesystem::file_size(trace) > 0;
}

// A committed repository whose own configuration names one clean filter,
// and a place for git's trace.
class RepositoryProgramsWithAFilter : public ::testing::Test {
 protected:
  RepositoryProgramsWithAFilter() {
    repo.commit_file("a.txt", "a\n");
    repo.git("config filter.strip.clean 'strip it'");
  }

  testing::ScopedTempDir scratch;
  std::filesystem::path trace = scratch.path() / "trace";
  testing::GitRepo repo;
};

// Deleting a branch makes git write its config file anew with the same
// bytes: the answer is kept without asking git. Other bytes of the same size
// under a new inode are read again, and so is an edit in place.
TEST_F(RepositoryProgramsWithAFilter, AConfigFileWrittenAnewWithTheSameBytesKeepsItsAnswer) {
  EXPECT_THAT(programs_of(repo.path()).filters, ElementsAre("strip"));
  const auto config = repo.path() / ".git" / "config";
  const auto inode = [&config] {
    struct stat info {};
    return ::stat(config.c_str(), &info) == 0 ? info.st_ino : 0;
  };
  const auto before = inode();

  repo.git("branch gone");
  repo.git("branch -q -D gone");
  ASSERT_NE(inode(), before) << "git wrote its config file anew";
  EXPECT_FALSE(read_starts_git(repo.path(), trace));
  EXPECT_THAT(programs_of(repo.path()).filters, ElementsAre("strip"));

  auto text = testing::read_text_file(config);
  text.replace(text.find("strip"), 5, "strop");
  testing::write_text_file(scratch.path() / "config.new", text);
  std::filesystem::rename(scratch.path() / "config.new", config);
  EXPECT_TRUE(read_starts_git(repo.path(), trace));
  EXPECT_THAT(programs_of(repo.path()).filters, ElementsAre("strop"));

  std::ofstream(config, std::ios::app) << "[merge \"mine\"]\n\tdriver = mine %A\n";
  EXPECT_THAT(programs_of(repo.path()).merge_drivers, ElementsAre("mine"));
}

// A moved work tree keeps what was read before the move while its ".git"
// file is the one that moved and the configuration is unchanged.
TEST_F(RepositoryProgramsWithAFilter, AMovedWorkTreeKeepsItsAnswerOnlyWhileNothingItRestsOnChanged) {
  const auto first = scratch.path() / "w1";
  const auto second = scratch.path() / "w2";
  const auto third = scratch.path() / "w3";
  repo.git("worktree add -q " + shell_quote(first.string()));
  EXPECT_THAT(programs_of(first).filters, ElementsAre("strip"));

  repo.git("worktree move " + shell_quote(first.string()) + " " + shell_quote(second.string()));
  carry_repository_programs(first, second);
  EXPECT_FALSE(read_starts_git(second, trace));
  EXPECT_THAT(programs_of(second).filters, ElementsAre("strip"));

  // A ".git" file written anew after the move is read again.
  repo.git("worktree move " + shell_quote(second.string()) + " " + shell_quote(third.string()));
  const auto link = testing::read_text_file(third / ".git");
  std::filesystem::remove(third / ".git");
  testing::write_text_file(third / ".git", link);
  carry_repository_programs(second, third);
  EXPECT_TRUE(read_starts_git(third, trace));

  // So is a configuration changed after the carry.
  repo.git("worktree move " + shell_quote(third.string()) + " " + shell_quote(second.string()));
  carry_repository_programs(third, second);
  repo.git("config --unset filter.strip.clean");
  EXPECT_THAT(programs_of(second).filters, IsEmpty());
  repo.git("worktree remove --force " + shell_quote(second.string()));
}

// A worktree just added from the project takes the project's answer when
// both read the same shared config file alone; a conditional include that
// may match the new git folder only, or a config.worktree, is read anew.
TEST_F(RepositoryProgramsWithAFilter, ANewWorktreeSharesTheProjectsAnswerOnlyWhenNothingCanDiffer) {
  const auto add = [&](const std::string& name) {
    const auto path = scratch.path() / name;
    EXPECT_THAT(programs_of(repo.path()).filters, ElementsAre("strip"));
    repo.git("worktree add -q -b " + name + " " + shell_quote(path.string()));
    share_repository_programs_with_new_worktree(repo.path(), path);
    return path;
  };

  const auto plain = add("plain");
  EXPECT_FALSE(read_starts_git(plain, trace));
  EXPECT_THAT(programs_of(plain).filters, ElementsAre("strip"));

  const auto extra = repo.path() / ".git" / "linked.cfg";
  testing::write_text_file(extra, "[merge \"mine\"]\n\tdriver = mine %A\n");
  repo.git("config includeIf.gitdir:**/worktrees/**.path " + shell_quote(extra.string()));
  const auto conditional = add("conditional");
  EXPECT_THAT(programs_of(repo.path()).merge_drivers, IsEmpty());
  EXPECT_TRUE(read_starts_git(conditional, trace));
  EXPECT_THAT(programs_of(conditional).merge_drivers, ElementsAre("mine"));
  repo.git("config --unset includeIf.gitdir:**/worktrees/**.path");

  repo.git("config extensions.worktreeConfig true");
  repo.git("config --worktree gpg.program my-gpg");
  const auto own = add("own");
  EXPECT_TRUE(read_starts_git(own, trace));
}

}  // namespace
}  // namespace qz::git
