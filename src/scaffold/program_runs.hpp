#pragma once
// Running the programs a project creation needs (git, a package manager),
// contained and owned like every child of the core: a session of its own,
// no standard input, both outputs captured, the application's augmented
// search path, and the whole process tree ended when the time limit passes.
// The waits run on the blocking pool, never on a runtime worker.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace qz::scaffold {

struct ProgramOutput {
  std::string out;  // decoded leniently as UTF-8
  std::string err;
  std::optional<int> exit_code;  // absent when a signal ended the program
  bool success = false;
};

// Runs `program` (looked up on the augmented search path) with `args` in
// `folder`. `env` entries ("NAME=value") are added to the application's
// environment. Failures: "Failed to spawn <program> <args>: <error>",
// "Command timed out after <n>s: <program> <args>".
boost::asio::awaitable<Result<ProgramOutput, std::string>> run_program_with_timeout(
    std::string program, std::vector<std::string> args, std::filesystem::path folder, std::chrono::seconds limit,
    std::vector<std::string> env = {});

// The refusal of a shell line that does not start with an allowed program,
// or nothing when it may run.
[[nodiscard]] std::optional<std::string> check_scaffold_shell_command(std::string_view line);

// Runs a checked line with /bin/sh -c in `folder`. Failures: the refusals of
// check_scaffold_shell_command, "Command timed out after <n>s: <line>",
// "Failed to run shell command '<line>': <error>".
boost::asio::awaitable<Result<ProgramOutput, std::string>> run_shell_command_with_timeout(std::string line,
                                                                                           std::filesystem::path folder,
                                                                                           std::chrono::seconds limit);

}  // namespace qz::scaffold
