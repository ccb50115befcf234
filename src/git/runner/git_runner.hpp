#pragma once
// The one way the core runs git: `run_contained_git` starts git through the
// process layer's captured run (a session of its own, held by a pidfd, stdin
// on /dev/null, ten steps nicer), collects both outputs completely and
// enforces the caller's time limit. On every way out the child's whole
// session is ended (SIGTERM, a short grace, SIGKILL) and proven empty, so
// nothing git started survives the call. A non-zero exit is output, not a
// failure: the caller decides what it means.
//
// Every run gets LC_ALL=C.UTF-8 and GIT_TERMINAL_PROMPT=0 (never a prompt
// nobody can answer) and "-c core.fsmonitor=false" (no daemon outliving the
// run). Blocking: call it from the blocking pool.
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
};

struct GitRunOutput {
  std::string out;  // standard output, unbounded
  std::string err;  // standard error, unbounded
  int exit_code = -1;  // -1 when a signal ended git
};

struct GitRunError {
  enum class Kind : std::uint8_t { kSpawnFailed, kContainmentFailed, kWaitFailed, kTimedOut, kCancelled };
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
