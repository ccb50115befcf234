/*
 * Checks for the tools a template needs and installs one on request. Checks run in sequence, each
 * by a path lookup or a shell run with a time limit. An install first waits for a confirmation,
 * then runs the same line through the shell and returns its success flag and joined output.
 */
#include "scaffold/template_prerequisites.hpp"

#include <filesystem>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "core/white_space.hpp"
#include "platform/confirm/confirmer.hpp"
#include "platform/dirs/search_path.hpp"
#include "scaffold/program_runs.hpp"

namespace qz::scaffold {
namespace {

// Checks and installs do not depend on a folder: they run in the temporary
// folder.
std::filesystem::path neutral_folder() {
  // The error code keeps a missing temporary folder from throwing; the root folder is used
  // instead.
  std::error_code error;
  std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  return error ? std::filesystem::path("/") : folder;
}

boost::asio::awaitable<bool> check_found(const PrerequisiteCheck& check) {
  // A tool name alone: looked up here, never through a shell.
  if (check.command.find(' ') == std::string::npos) {
    co_return !check.command.empty() && platform::find_on_search_path(check.command, platform::augmented_path());
  }
  std::string shell = "/bin/sh";
  std::vector<std::string> args = {"-c", check.command};
  auto ran = co_await run_program_with_timeout(std::move(shell), std::move(args), neutral_folder(),
                                               kPrerequisiteCheckLimit);
  co_return ran.has_value() && ran->success;
}

boost::asio::awaitable<bool> install_confirmed(const confirm::Confirmer* confirmer, const std::string& command) {
  // Without a confirmer nobody can agree, so the install is refused.
  if (confirmer == nullptr) co_return false;
  confirm::ConfirmRequest request{
      .title = "Install a prerequisite?",
      .message = fmt::format("Run this command to install a tool a project template needs?\n\n{}", command),
      .confirm_label = "Install",
  };
  co_return co_await confirmer->confirm(std::move(request)) == confirm::ConfirmOutcome::kConfirmed;
}

}  // namespace

// Blank streams are dropped whole, so no stray separator appears: "a" and "b" give "a", a line
// feed, "b".
std::string combined_install_output(const std::string& out, const std::string& err) {
  std::string combined;
  if (!is_blank(out)) combined = out;
  if (!is_blank(err)) {
    if (!combined.empty()) combined += '\n';
    combined += err;
  }
  return std::string(trim_white_space(combined));
}

boost::asio::awaitable<std::vector<PrerequisiteCheckResult>> check_template_prerequisites(
    std::vector<PrerequisiteCheck> checks) {
  std::vector<PrerequisiteCheckResult> results;
  results.reserve(checks.size());
  for (PrerequisiteCheck& check : checks) {
    const bool found = co_await check_found(check);
    // The strings are moved out only after the check that reads them has finished.
    results.push_back({std::move(check.command), std::move(check.label), found, check.required});
  }
  co_return results;
}

boost::asio::awaitable<Result<InstallPrerequisiteResult, std::string>> install_prerequisite(
    const confirm::Confirmer* confirmer, std::string command) {
  if (!co_await install_confirmed(confirmer, command)) co_return fail("Install not confirmed: " + command);
  std::string shell = "/bin/sh";
  std::vector<std::string> args = {"-c", command};
  auto ran = co_await run_program_with_timeout(std::move(shell), std::move(args), neutral_folder(),
                                               kPrerequisiteInstallLimit);
  if (!ran.has_value()) co_return fail("Failed to run install command: " + ran.error());
  // A command that ran but failed still returns its output, with `success` false.
  co_return InstallPrerequisiteResult{ran->success, combined_install_output(ran->out, ran->err)};
}

}  // namespace qz::scaffold
