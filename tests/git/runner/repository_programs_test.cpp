#include "git/runner/repository_programs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qz::git
