/*
 * Runs git against a remote with prompting turned off, ties the run to a cancellable operation
 * when one is given, and masks the output it hands back. The cancel flag is read before the start,
 * right after the child is registered and once the run has ended. classify_remote_failure works on
 * text alone, so callers pass it the stderr_text of a finished run.
 */
#include "git/sync/remote_git_run.hpp"

#include <fcntl.h>

#include <array>
#include <cerrno>

#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "git/remote/remote_operations.hpp"
#include "git/runner/git_runner.hpp"
#include "utils/url_credentials.hpp"

namespace qz::git {
namespace remote_git_run_detail {

std::string masked_text(std::string_view bytes) {
  return utils::mask_url_credentials(trim_white_space(to_valid_utf8(bytes)));
}

}  // namespace remote_git_run_detail

GitTextOutput run_remote_git(const std::filesystem::path& folder, const GitArgs& args,
                             const RemoteOperationHandle* operation, RepositoryPrograms programs) {
  using remote_git_run_detail::masked_text;
  // These variables silence git's terminal prompt, Git Credential Manager and ssh's askpass
  // program in turn. Missing credentials then end in an error such as "terminal prompts disabled",
  // which classify_remote_failure looks for, rather than in a wait.
  GitCommand command{.folder = folder,
                     .args = args,
                     .env = {"GIT_TERMINAL_PROMPT=0", "GCM_INTERACTIVE=Never", "SSH_ASKPASS_REQUIRE=never"},
                     .repository_programs = programs,
                     .reaches_remote = true};
  if (operation != nullptr) {
    if (operation->cancel_requested->load()) return GitTextOutput{.stderr_text = git_cancelled_error(args).text, .cancelled = true};
    // Held first, flag read second: a cancel that comes before the hold
    // finds no child but is seen here; one after it finds the child.
    command.on_started = [operation](pid_t pid, int pidfd) {
      // The duplicate gives the holder a descriptor of its own, independent of the runner's;
      // close-on-exec keeps it out of programs started later.
      operation->child->hold(pid, fs::UniqueFd(::fcntl(pidfd, F_DUPFD_CLOEXEC, 0)));
      if (operation->cancel_requested->load()) (void)operation->child->end_process_tree();
    };
  }
  auto run = run_contained_git(command, kGitRemoteLimit);
  if (operation != nullptr) {
    operation->child->clear();
    // A cancel that arrives while git is finishing is reported as cancelled even if git succeeded,
    // so callers cannot conclude that nothing was changed.
    if (operation->cancel_requested->load()) return GitTextOutput{.stderr_text = git_cancelled_error(args).text, .cancelled = true};
  }
  if (!run.has_value()) return GitTextOutput{.stderr_text = masked_text(run.error().text)};
  return GitTextOutput{.stdout_text = masked_text(run->out),
                       .stderr_text = masked_text(run->err),
                       .exit_code = run->exit_code,
                       .success = run->exit_code == 0};
}

GitOpErrorKind classify_remote_failure(std::string_view stderr_text) {
  constexpr std::array<std::string_view, 7> kSignInFailures = {
      "authentication failed",         "could not read username",    "could not read password",
      "terminal prompts disabled",     "permission denied (publickey)", "http basic: access denied",
      "invalid username or password"};
  // Lowering only A to Z by hand keeps the match independent of the locale. New phrases in the
  // table must be written in lower case.
  std::string lowered(stderr_text);
  for (auto& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (auto failure : kSignInFailures) {
    if (lowered.find(failure) != std::string::npos) return GitOpErrorKind::kAuthentication;
  }
  return GitOpErrorKind::kUnknown;
}

}  // namespace qz::git
