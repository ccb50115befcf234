#pragma once
// One git step of an orchestration writer's scope proof (verifying the
// frozen commits, resolving their merge base, listing the changed paths).
// A step that could not run or failed refuses the whole proof: a git failure
// never passes as an empty answer. Blocking (10 s): call from the blocking
// pool.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "git/runner/git_runner.hpp"

namespace qz::git {

inline constexpr std::string_view kWriterScopeUnprovenMessage =
    "The orchestration writer's Git changes could not be proven within its frozen write scope. Refresh or re-plan "
    "the run before integrating.";

enum class WriterScopeFailureKind : std::uint8_t { kUnprovenWriterScope };

// The refusal of the writer-scope proof.
struct WriterScopeFailure {
  std::string message;  // for the user
  std::string detail;   // "Cannot <action>: ..."
  std::vector<std::string> paths = {};
  WriterScopeFailureKind kind = WriterScopeFailureKind::kUnprovenWriterScope;
};

// "exit code: N": decimal, or 0x-prefixed hexadecimal of the 32-bit pattern
// when N is negative (git ended by a signal reads -1: "exit code: 0xffffffff").
[[nodiscard]] std::string writer_scope_exit_status(int exit_code);

// The output of `git <args>` when it exits 0; `action` names the step in the
// detail ("Cannot <action>: <runner error>" or "Cannot <action>: git exited
// with <exit status>; <standard error>").
Result<GitRunOutput, WriterScopeFailure> run_writer_scope_git(const std::filesystem::path& folder,
                                                              const std::vector<std::string>& args,
                                                              std::string_view action);

}  // namespace qz::git
