/*
 * Runs one git command under the shared read limit and folds a runner error and a nonzero exit
 * into the same kind of refusal, so a caller that receives output knows git exited with 0.
 */
#include "git/review/writer_scope_git.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "core/utf8.hpp"
#include "core/white_space.hpp"

namespace qz::git {

std::string writer_scope_exit_status(int exit_code) {
  // The cast is needed because a negative int would print as "-0x1"; as unsigned, -2 gives
  // "0xfffffffe".
  if (exit_code < 0) return fmt::format("exit code: {:#x}", static_cast<std::uint32_t>(exit_code));
  return fmt::format("exit code: {}", exit_code);
}

Result<GitRunOutput, WriterScopeFailure> run_writer_scope_git(const std::filesystem::path& folder,
                                                              const std::vector<std::string>& args,
                                                              std::string_view action) {
  const auto refuse = [](std::string detail) {
    return WriterScopeFailure{.message = std::string(kWriterScopeUnprovenMessage), .detail = std::move(detail)};
  };
  auto run = run_contained_git({.folder = folder, .args = args}, kGitReadLimit);
  if (!run.has_value()) return fail(refuse(fmt::format("Cannot {}: {}", action, run.error().text)));
  if (run->exit_code != 0) {
    return fail(
        refuse(fmt::format("Cannot {}: git exited with {}; {}", action, writer_scope_exit_status(run->exit_code),
                           trim_white_space(to_valid_utf8(run->err)))));
  }
  // `run` holds a Result, so its content is moved out explicitly to avoid copying the captured
  // output.
  return std::move(*run);
}

}  // namespace qz::git
