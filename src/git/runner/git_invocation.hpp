#pragma once
// How the runner turns a GitCommand into git's argument vector, its
// configuration and its environment (the rules are listed in
// git_runner.hpp). Pure: nothing here runs git or reads a file other than
// the process environment.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "git/runner/git_runner.hpp"
#include "git/runner/repository_programs.hpp"

namespace qz::git {

// One configuration entry set for a run through GIT_CONFIG_KEY_<n> and
// GIT_CONFIG_VALUE_<n>: exact keys, so a driver name holding "=" or spaces
// cannot be misread as "-c" text would be.
struct GitConfigEntry {
  std::string key;
  std::string value;
  friend bool operator==(const GitConfigEntry&, const GitConfigEntry&) = default;
};

// The position of the subcommand in `args` (after leading global options
// such as "-c key=value" or "--literal-pathspecs"); nullopt when there is none.
[[nodiscard]] std::optional<std::size_t> git_subcommand_position(const std::vector<std::string>& args);

// The arguments after "git": the global options of every run, then `args`
// with "--no-ext-diff --no-textconv" right after the subcommand of the
// commands that would run an external diff or a text converter. A run that
// may refresh the index goes without "--no-optional-locks".
[[nodiscard]] std::vector<std::string> git_invocation_args(const std::vector<std::string>& args,
                                                           bool refreshes_index = false);

// The configuration of one run. `git` is the program that runs (it stands
// in for a merge driver of the repository's own configuration).
[[nodiscard]] std::vector<GitConfigEntry> git_run_config(const GitCommand& command,
                                                         const RepositoryConfigPrograms& programs,
                                                         const std::filesystem::path& git);

// The environment of one run: the application's own, without the variables
// that would point git elsewhere, plus the fixed entries, the configuration
// and then the caller's `extra` entries, each name once (a later entry wins).
[[nodiscard]] std::vector<std::string> git_run_environment(const std::vector<GitConfigEntry>& config,
                                                           const std::vector<std::string>& extra);

// Why a run of the core's own git work may not go ahead: it would store
// work-tree files into the real index (add, stash push, commit of named
// paths or of everything) while the repository's own configuration defines
// a clean filter that the run must not start, so what it stored would not be
// what git stores. nullopt when the run may go ahead.
[[nodiscard]] std::optional<std::string> unfiltered_store_refusal(const GitCommand& command,
                                                                  const RepositoryConfigPrograms& programs);

// Whether the run is one whose git command would start hooks (a commit, a
// merge, a checkout, a push...), so that running it without them is worth a line in the log.
[[nodiscard]] bool runs_hook_bearing_command(const std::vector<std::string>& args);

}  // namespace qz::git
