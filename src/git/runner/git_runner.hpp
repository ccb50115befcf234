#pragma once
// The one way the core runs git: `run_contained_git` starts git through the
// process layer's captured run (a session of its own, held by a pidfd, stdin
// on /dev/null, a small step nicer: platform/process/niceness.hpp), collects both outputs completely and
// enforces the caller's time limit. On every way out the child's whole
// session is ended (SIGTERM, a short grace, SIGKILL) and proven empty, so
// nothing git started survives the call. A non-zero exit is output, not a
// failure: the caller decides what it means.
//
// The checkout and its git folder are writable by the agents working in
// them, so what the repository names for itself is not trusted: a run of the
// core's own git work (the default) starts none of it. The run goes as
//   git --no-pager --no-optional-locks <args>
// ("--no-optional-locks" left out for a run that refreshes the index)
// with "--no-ext-diff --no-textconv" after the subcommand of diff, log,
// show, whatchanged and stash show, and with configuration set through
// git's environment (GIT_CONFIG_COUNT, exact keys):
//   core.fsmonitor=false, gc.auto=0, maintenance.auto=false (no daemon or
//     detached maintenance outliving the run)
//   core.hooksPath=/dev/null (no hook), log.showSignature=false (no
//     signature program for a listing)
//   protocol.allow=never and credential.helper="" unless the run reaches a
//     remote (no transport, ssh or credential program for local work)
//   for each filter driver that the repository's own configuration (its
//     config file, config.worktree and what they include) defines: empty
//     clean, smudge and process commands and required=false; for each such
//     merge driver: git's own "merge-file"; for each signing program it
//     names: git's default program (a key command: no signature).
// Drivers and programs of the user's global and system configuration run as
// they would for the user's git. A run that would store work-tree files into
// the real index while the repository's own configuration defines a clean
// filter is refused instead (Kind::kRefused): its content would be wrong.
//
// A write the user asked for whose behaviour runs the user's hooks
// (RepositoryPrograms::kUsersWrite) keeps the hooks and the repository's
// filters and drivers, as the user's git would run them. A run that writes
// the files of a user's checkout, or compares them to prove such a write
// (RepositoryPrograms::kCheckoutFilters), keeps the repository's filters
// alone: everything else is as for the core's own work.
//
// Every run gets LC_ALL=C.UTF-8, GIT_TERMINAL_PROMPT=0 (never a prompt
// nobody can answer), GIT_EDITOR and GIT_SEQUENCE_EDITOR ":" (git skips the
// editor and keeps its message), GIT_PAGER=cat, and none of the inherited
// variables that would point git at another repository, index or
// configuration (GIT_DIR, GIT_INDEX_FILE, GIT_CONFIG_PARAMETERS, ...) or at
// an external diff. A caller's own entries (GIT_INDEX_FILE for a private
// index) replace these. Blocking: call it from the blocking pool.
//
//   QZ_TRY(auto out, run_contained_git({.folder = repo, .args = {"rev-parse", "HEAD"}}, kGitReadLimit));

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "platform/process/captured_run.hpp"

namespace qz::git {

inline constexpr std::chrono::seconds kGitQuickLimit{5};
inline constexpr std::chrono::seconds kGitReadLimit{10};
inline constexpr std::chrono::seconds kGitLongLimit{120};

// Whether a run may start the programs that the repository names for itself.
enum class RepositoryPrograms : std::uint8_t {
  // The core's own git work: reads, bookkeeping writes, and the merges and
  // commits it makes of agent-written branches. No hook, no filter, merge
  // driver or signing program of the repository's own configuration.
  kOff,
  // A write the user asked for whose behaviour runs the user's hooks (the
  // commit of the staged index, a cherry-pick): hooks, filters and drivers
  // run as the user's git would run them.
  kUsersWrite,
  // A write of a user's checkout that the core makes (a merge brought into
  // the files, the files moved to a branch that moved), and the
  // comparisons of that checkout's files that prove it: the repository's
  // filters run as the user's git runs them (smudge as a file is written,
  // clean as one is compared), so the checkout holds what git would write
  // and a proof sees the files as the user's git does. Without them a
  // smudged file would be written in its stored form, and a file git wrote
  // smudged would look changed to an unfiltered comparison. The same for
  // the stores whose tree the core commits and the proofs in the same
  // command that compare it: a file git hashes again (touched, or written
  // in the index's second) is stored in its clean form. The polled reads
  // keep every filter off. No hook, merge driver or signing program of the
  // repository's own configuration.
  kCheckoutFilters,
};

struct GitCommand {
  std::filesystem::path folder;
  // The arguments after "git"; also the text of every failure message.
  std::vector<std::string> args;
  // Extra "NAME=value" entries (GIT_INDEX_FILE for a private index).
  std::vector<std::string> env = {};
  // The program to start; the git found on the search path when absent.
  std::optional<std::filesystem::path> program = std::nullopt;
  // Told the child's pid and pidfd once git started (to stop it early).
  process::RunningChildHook on_started = {};
  RepositoryPrograms repository_programs = RepositoryPrograms::kOff;
  // The run talks to a remote (fetch, pull, push): git may use its
  // transports, and the ssh and credential programs the user set up.
  bool reaches_remote = false;
  // A status of a checkout nobody else works in at that moment (its agent
  // stopped, the caller holding its locks) may write the stat data it
  // refreshed back into the index (the run goes without
  // "--no-optional-locks"), so the next status of the same files compares
  // stat data instead of reading every file again. Ignored while the
  // repository's own configuration defines a clean filter.
  bool refreshes_index = false;
};

struct GitRunOutput {
  std::string out;  // standard output, unbounded
  std::string err;  // standard error, unbounded
  int exit_code = -1;  // -1 when a signal ended git
};

struct GitRunError {
  // kRefused: git was not started because the run cannot be made safe and
  // right (the text says why).
  enum class Kind : std::uint8_t { kSpawnFailed, kContainmentFailed, kWaitFailed, kTimedOut, kCancelled, kRefused };
  Kind kind = Kind::kSpawnFailed;
  // The full text callers show: "failed to run git: ...", "git timed out after 10s: git ...".
  std::string text;

  [[nodiscard]] const std::string& display() const { return text; }
};

// "git was cancelled: git <args>", for callers that abandon a run on request.
[[nodiscard]] GitRunError git_cancelled_error(const std::vector<std::string>& args);

// "10s" for whole seconds, else "1500ms".
[[nodiscard]] std::string format_git_limit(std::chrono::milliseconds limit);

Result<GitRunOutput, GitRunError> run_contained_git(const GitCommand& command, std::chrono::milliseconds limit);

}  // namespace qz::git
