/*
 * Checks the four steps that prepare a git run: shaping its arguments, choosing its configuration
 * overrides, deciding on a refusal, and building its environment. Each test calls one of the
 * functions directly with hand-written input and compares what comes back, so no repository is set
 * up here. The configuration and refusal tests describe the repository through a
 * RepositoryConfigPrograms value and the run through a GitCommand. The key and value pairs of the
 * second step have the form the last step turns into numbered GIT_CONFIG_KEY and GIT_CONFIG_VALUE
 * variables.
 */
#include "git/runner/git_invocation.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "support/scoped_temp_dir.hpp"

namespace qz::git {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::IsSupersetOf;
using ::testing::Not;
using ::testing::StartsWith;

// The switches that stop an external diff or a text converter land right
// after the subcommand, past the caller's own global options.
TEST(GitInvocation, DiffFamilyGetsItsSwitchesAfterTheSubcommand) {
  struct Case {
    // What the caller asks for, never empty, because the failure message prints its first word.
    std::vector<std::string> args;
    // What must follow the leading switches, which the loop adds so that the rows need not repeat
    // them.
    std::vector<std::string> shaped;
  };
  // The subcommand is the first word that is neither a global option nor its value. In {"-c",
  // "diff"} the word diff is the value of -c, so nothing is inserted. The name must match whole,
  // which leaves diff-tree as it is, and stash counts only together with show. The switches also
  // go before "--", since git reads what follows it as paths.
  const Case cases[] = {
      {{"status", "--porcelain"}, {"status", "--porcelain"}},
      {{"diff", "--cached", "--", "a"}, {"diff", "--no-ext-diff", "--no-textconv", "--cached", "--", "a"}},
      {{"--literal-pathspecs", "diff", "--", "-x"},
       {"--literal-pathspecs", "diff", "--no-ext-diff", "--no-textconv", "--", "-x"}},
      {{"-c", "core.quotePath=false", "log", "-1"},
       {"-c", "core.quotePath=false", "log", "--no-ext-diff", "--no-textconv", "-1"}},
      {{"show", "HEAD:a"}, {"show", "--no-ext-diff", "--no-textconv", "HEAD:a"}},
      {{"stash", "show", "-p"}, {"stash", "show", "--no-ext-diff", "--no-textconv", "-p"}},
      {{"stash", "list"}, {"stash", "list"}},
      {{"diff-tree", "-r", "HEAD"}, {"diff-tree", "-r", "HEAD"}},
      {{"-c", "diff"}, {"-c", "diff"}},
  };
  for (const auto& c : cases) {
    // Both are global options, which git accepts only before the subcommand.
    std::vector<std::string> expected = {"--no-pager", "--no-optional-locks"};
    expected.insert(expected.end(), c.shaped.begin(), c.shaped.end());
    EXPECT_EQ(git_invocation_args(c.args), expected) << c.args.front();
    // A run that may refresh the index drops only the lock switch.
    expected.erase(expected.begin() + 1);
    // Index 1 was --no-optional-locks, so the status row now expects --no-pager status
    // --porcelain. With that switch present, git status would not write a refreshed index back.
    EXPECT_EQ(git_invocation_args(c.args, true), expected) << c.args.front();
  }
}

// Only the user's own writes keep the repository's hooks, and they and the
// writes of a user's checkout its filters; only remote runs
// may use a transport; drivers are neutralised by their exact names.
TEST(GitInvocation, ConfigurationFollowsWhoseWorkTheRunIs) {
  // The names hold spaces and an equals sign on purpose: git splits a -c argument at its first
  // "=", so "odd = name" would be cut in the wrong place there. It is also missing from
  // clean_filters, yet its clean key must still be overridden.
  const RepositoryConfigPrograms programs{.filters = {"crypt", "odd = name"},
                                          .clean_filters = {"crypt"},
                                          .merge_drivers = {"union it"},
                                          .signing_keys = {"gpg.program", "gpg.ssh.defaultkeycommand"}};
  // Returns single-quoted in the merge driver's command line, because git hands that line to a
  // shell.
  const std::filesystem::path git = "/usr/bin/git";

  const auto own = git_run_config({.folder = "/r", .args = {"status"}}, programs, git);
  // A superset match ignores order and allows further entries, so the list names just what must
  // not go missing.
  EXPECT_THAT(own, IsSupersetOf(std::vector<GitConfigEntry>{
                       {"core.fsmonitor", "false"},
                       {"core.hooksPath", "/dev/null"},
                       {"gc.auto", "0"},
                       {"protocol.allow", "never"},
                       {"credential.helper", ""},
                       {"log.showSignature", "false"},
                       {"filter.odd = name.clean", ""},
                       {"filter.odd = name.smudge", ""},
                       {"filter.odd = name.process", ""},
                       {"filter.odd = name.required", "false"},
                       {"filter.crypt.clean", ""},
                       {"merge.union it.driver", "'/usr/bin/git' merge-file --marker-size=%L %A %O %B"},
                       {"gpg.program", "gpg"},
                       {"commit.gpgSign", "false"},
                   }));

  // Reaching a remote lifts the transport and credential overrides but leaves the hooks one in
  // place.
  const auto remote = git_run_config({.folder = "/r", .args = {"fetch"}, .reaches_remote = true}, programs, git);
  EXPECT_THAT(remote, Contains(GitConfigEntry{"core.hooksPath", "/dev/null"}));
  // With this entry git would refuse the transport and the fetch would fail.
  EXPECT_THAT(remote, Not(Contains(GitConfigEntry{"protocol.allow", "never"})));
  EXPECT_THAT(remote, Not(Contains(GitConfigEntry{"credential.helper", ""})));

  // A write of a user's checkout keeps the repository's filters, nothing else.
  const auto checkout = git_run_config({.folder = "/r",
                                        .args = {"read-tree", "-m", "-u", "a", "b"},
                                        .repository_programs = RepositoryPrograms::kCheckoutFilters},
                                       programs, git);
  // The merge driver and signing overrides stay, though read-tree -u writes files.
  EXPECT_THAT(checkout, IsSupersetOf(std::vector<GitConfigEntry>{
                            {"core.hooksPath", "/dev/null"},
                            {"protocol.allow", "never"},
                            {"merge.union it.driver", "'/usr/bin/git' merge-file --marker-size=%L %A %O %B"},
                            {"gpg.program", "gpg"},
                        }));
  // Matches on the key alone, so an override of one filter fails the test whatever its value.
  EXPECT_THAT(checkout, Not(Contains(Field(&GitConfigEntry::key, StartsWith("filter.")))));

  const auto users = git_run_config(
      {.folder = "/r", .args = {"commit"}, .repository_programs = RepositoryPrograms::kUsersWrite}, programs, git);
  // An exact match, unlike those above: one more override, say of hooks or signing, would change
  // what the user's commit does.
  EXPECT_THAT(users, ElementsAre(GitConfigEntry{"core.fsmonitor", "false"}, GitConfigEntry{"gc.auto", "0"},
                                 GitConfigEntry{"maintenance.auto", "false"}));
}

// Storing work-tree files into the real index past a clean filter the run
// may not start is refused; everything else goes ahead.
TEST(GitInvocation, UnfilteredStoresAreRefused) {
  // Both names are clean filters, and their order here is the order in the message checked at the
  // end.
  const RepositoryConfigPrograms crypt{.filters = {"crypt", "strip"}, .clean_filters = {"crypt", "strip"}};
  // A filter that acts only on checkout does not change what add stores, so it gives no reason to
  // refuse.
  const RepositoryConfigPrograms smudge_only{.filters = {"fetch"}};
  struct Case {
    GitCommand command;
    const RepositoryConfigPrograms* programs;
    bool refused;
  };
  // A bare stash is a push and is refused like one. Commit with --only takes the named files from
  // the work tree, while a plain commit records what the index already holds. A GIT_INDEX_FILE
  // entry moves the add away from the real index, and a user's write keeps its filters, so both go
  // ahead.
  const Case cases[] = {
      {{.folder = "/r", .args = {"add", "-A"}}, &crypt, true},
      {{.folder = "/r", .args = {"--literal-pathspecs", "add", "--", "a"}}, &crypt, true},
      {{.folder = "/r", .args = {"stash"}}, &crypt, true},
      {{.folder = "/r", .args = {"stash", "push", "-m", "x"}}, &crypt, true},
      {{.folder = "/r", .args = {"commit", "--only", "-m", "x", "--", "a"}}, &crypt, true},
      {{.folder = "/r", .args = {"commit", "-m", "x"}}, &crypt, false},
      {{.folder = "/r", .args = {"stash", "list"}}, &crypt, false},
      {{.folder = "/r", .args = {"status"}}, &crypt, false},
      {{.folder = "/r", .args = {"add", "-A"}, .env = {"GIT_INDEX_FILE=/t/index"}}, &crypt, false},
      {{.folder = "/r", .args = {"add", "-A"}, .repository_programs = RepositoryPrograms::kUsersWrite}, &crypt, false},
      {{.folder = "/r", .args = {"add", "-A"}}, &smudge_only, false},
  };
  for (const auto& c : cases) {
    // The result holds the message when the run is refused and is empty when it may go ahead.
    const auto refusal = unfiltered_store_refusal(c.command, *c.programs);
    EXPECT_EQ(refusal.has_value(), c.refused) << c.command.args.front() << " " << c.command.args.back();
  }
  EXPECT_EQ(unfiltered_store_refusal({.folder = "/r", .args = {"add", "-A"}}, crypt),
            "Quillarbor does not run the filter programs that this repository's own Git configuration names "
            "(filter.crypt, filter.strip), so it cannot store these files as Git would. Run this step with Git in a "
            "terminal, or define the filter in your global Git configuration.");
}

// What the application inherited cannot point git at another repository or
// configuration; the caller's own entries win over the fixed ones.
TEST(GitInvocation, EnvironmentDropsInheritedRedirectionsAndKeepsTheCallers) {
  testing::ScopedEnv dir("GIT_DIR", "/elsewhere/.git");
  testing::ScopedEnv parameters("GIT_CONFIG_PARAMETERS", "'core.hookspath'='/evil'");
  // Number 7 lies past the single pair written below, so no new entry could replace it: it must be
  // dropped.
  testing::ScopedEnv key("GIT_CONFIG_KEY_7", "core.pager");
  testing::ScopedEnv index("GIT_INDEX_FILE", "/inherited/index");
  testing::ScopedEnv kept("QZ_INVOCATION_TEST", "kept");
  // One pair gives GIT_CONFIG_COUNT=1 and the index 0 for its key and value.
  const auto env = git_run_environment({{"core.hooksPath", "/dev/null"}},
                                       {"GIT_INDEX_FILE=/private/index", "GIT_EDITOR=true"});
  // Counts entries by prefix, since the superset match below cannot show a leftover or a
  // duplicate. The "=" in each prefix keeps longer variable names out.
  const auto count = [&](std::string_view prefix) {
    return std::ranges::count_if(env, [&](const std::string& e) { return e.starts_with(prefix); });
  };
  EXPECT_EQ(count("GIT_DIR="), 0);
  EXPECT_EQ(count("GIT_CONFIG_PARAMETERS="), 0);
  EXPECT_EQ(count("GIT_CONFIG_KEY_7="), 0);
  EXPECT_THAT(env, IsSupersetOf(std::vector<std::string>{
                       "QZ_INVOCATION_TEST=kept", "LC_ALL=C.UTF-8", "GIT_TERMINAL_PROMPT=0", "GIT_PAGER=cat",
                       "GIT_SEQUENCE_EDITOR=:", "GIT_CONFIG_COUNT=1", "GIT_CONFIG_KEY_0=core.hooksPath",
                       "GIT_CONFIG_VALUE_0=/dev/null", "GIT_INDEX_FILE=/private/index", "GIT_EDITOR=true"}));
  // The inherited index path must be replaced, not joined by a second entry, or the one git uses
  // would depend on lookup order.
  EXPECT_EQ(count("GIT_INDEX_FILE="), 1);
  EXPECT_EQ(count("GIT_EDITOR="), 1);
}

}  // namespace
}  // namespace qz::git
