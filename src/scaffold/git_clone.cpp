/*
 * Drives a clone from request to result. clone_from_git runs the steps in a fixed order, because
 * each reads what the one before left on disk: the install command is detected from the cloned
 * files, the guide describes the tree after the install, and the check looks at node_modules last.
 * One list of warnings is handed to the later steps by reference and ends up in the result. A step
 * switched off in the request still sends its "done" event, so a listener sees it closed.
 */
#include "scaffold/git_clone.hpp"

#include <dirent.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "core/log/log.hpp"
#include "platform/confirm/confirmer.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/creation_mask.hpp"
#include "platform/shell/application_handle.hpp"
#include "scaffold/install_command.hpp"
#include "scaffold/output_tail.hpp"
#include "scaffold/program_runs.hpp"
#include "scaffold/claude_md_renderer.hpp"
#include "scaffold/scaffold_target.hpp"
#include "utils/url_credentials.hpp"

namespace qz::scaffold {
namespace git_clone_detail {

constexpr const char* kCloneTarget = "quillarbor_lib::commands::clone";
constexpr std::size_t kFailureTailLines = 20;
constexpr std::size_t kInstallTailLines = 5;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// plain char can hold for bytes outside ASCII.
std::string lower_ascii(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The comparison is exact, so needles must be lower case when the text went through lower_ascii.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  return std::ranges::any_of(needles, [&](std::string_view needle) { return text.find(needle) != std::string_view::npos; });
}

// The sentence shown for a clone that git refused.
std::string clone_failure_message(const ProgramOutput& output) {
  const std::string err = lower_ascii(output.err);
  // Tested before the "not found" group, so output that matches both is explained as a matter of
  // access. The phrases are English, which works because clone_environment sets the language. With
  // prompts off, git's "could not read Username" lands here once it is in lower case.
  if (contains_any(err, {"authentication", "could not read username", "permission denied", "401", "403"})) {
    return "This repository requires authentication. Clone it manually via terminal, then open the folder in "
           "Quillarbor.";
  }
  if (contains_any(err, {"not found", "does not exist", "404"})) return "Repository not found. Check the URL and try again.";
  // No known phrase matched, so the exit code is what the sentence has left to offer; git's own
  // output travels separately as the event's detail.
  return "Git clone failed" + format_exit_code(output.exit_code);
}

// Entries of a folder other than "." and "..", up to `enough`; nullopt when
// it cannot be listed.
std::optional<std::size_t> count_entries(const std::filesystem::path& folder, std::size_t enough) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  std::size_t count = 0;
  // The limit is tested before each read, so a large folder is not walked to its end: with
  // `enough` at 3 the loop stops at the third name. A result equal to `enough` therefore means
  // that many or more.
  while (count < enough) {
    const dirent* entry = ::readdir(dir);
    // readdir gives null at the end and also on an error, so a listing that breaks off returns the
    // count reached so far.
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") ++count;
  }
  ::closedir(dir);
  return count;
}

// Only an explicit confirmation gives true; every other outcome, and a null confirmer, leaves the
// repository's code unrun.
boost::asio::awaitable<bool> install_confirmed(const confirm::Confirmer* confirmer, const std::string& command,
                                               const std::filesystem::path& target) {
  if (confirmer == nullptr) co_return false;
  confirm::ConfirmRequest request{
      .title = "Install dependencies?",
      .message = fmt::format("Run \"{}\" in {}?\nThe install runs code from the cloned repository.", command,
                             target.string()),
      .confirm_label = "Install",
  };
  const auto outcome = co_await confirmer->confirm(std::move(request));
  co_return outcome == confirm::ConfirmOutcome::kConfirmed;
}

// Has no return value: trouble is added to `warnings`. The references are used again after each
// co_await, so the caller must keep the objects alive until this coroutine has finished, as
// clone_from_git does by awaiting it at once.
boost::asio::awaitable<void> install_dependencies(const shell::ApplicationHandle& app,
                                                  const confirm::Confirmer* confirmer,
                                                  const std::filesystem::path& target,
                                                  std::vector<std::string>& warnings) {
  emit_scaffold_progress(app, "install", "in_progress");
  const auto command = detect_install_command(target);
  // A project without a recognised lock file is a normal case, so it ends as "done" and adds no
  // warning, unlike an install the person did not confirm.
  if (!command) {
    emit_scaffold_progress(app, "install", "done", std::nullopt,
                           std::string("No package manager lock file found — skipping install"));
    co_return;
  }
  QZ_LOG_INFO(kCloneTarget, "Auto-detected install command: {}", *command);
  const bool confirmed = co_await install_confirmed(confirmer, *command, target);
  if (!confirmed) {
    std::string skipped = fmt::format("Install skipped: \"{}\" was not confirmed", *command);
    // The event is sent first because the next statement moves the text into the warnings.
    emit_scaffold_progress(app, "install", "done", std::nullopt, skipped);
    warnings.push_back(std::move(skipped));
    co_return;
  }
  auto ran = co_await run_shell_command_with_timeout(*command, target, kInstallLimit);
  std::string failure;
  // Filled only when the command ran and failed; a run without a result has no output to attach.
  std::optional<std::string> tail;
  if (!ran.has_value()) {
    failure = ran.error();
  } else if (!ran->success) {
    failure = fmt::format("'{}' failed{}", *command, format_exit_code(ran->exit_code));
    tail = join_text_lines(ran->err, ran->out, kFailureTailLines);
  } else {
    emit_scaffold_progress(app, "install", "done", std::nullopt, join_text_lines(ran->err, ran->out, kInstallTailLines));
    co_return;
  }
  emit_scaffold_progress(app, "install", "error", failure, tail);
  warnings.push_back("Install failed: " + failure);
  QZ_LOG_WARN(kCloneTarget, "Install failed (non-fatal): {}", failure);
}

void write_guide(const shell::ApplicationHandle& app, const std::filesystem::path& target,
                 const std::string& project_name, std::vector<std::string>& warnings) {
  emit_scaffold_progress(app, "claude_md", "in_progress");
  const auto guide_path = target / "CLAUDE.md";
  std::error_code error;
  // Looks at the name itself and not at what it links to, so even a dangling link counts as an
  // existing guide and is kept. If the status cannot be read, the name counts as absent and the
  // write is tried.
  if (std::filesystem::exists(std::filesystem::symlink_status(guide_path, error))) {
    std::string kept = "CLAUDE.md already exists — keeping the existing one";
    emit_scaffold_progress(app, "claude_md", "done", std::nullopt, kept);
    // Keeping the file is not an error, but the warning tells the caller that the guide it asked
    // for was not generated.
    warnings.push_back(std::move(kept));
    return;
  }
  // The project is analysed before CLAUDE.md is written, so the new guide cannot be part of its
  // own input.
  const std::string guide = render_claude_md(analyze_project(target));
  if (auto written = fs::write_file_atomically(guide_path, guide, fs::user_file_mode()); !written.has_value()) {
    std::string failure = "Failed to write CLAUDE.md: " + written.error().display();
    emit_scaffold_progress(app, "claude_md", "error", failure);
    warnings.push_back(std::move(failure));
    return;
  }
  emit_scaffold_progress(app, "claude_md", "done");
  QZ_LOG_INFO(kCloneTarget, "Generated CLAUDE.md for {}", project_name);
}

}  // namespace git_clone_detail

// The -c pairs have to stand before "clone", since git accepts them there as settings for the
// whole run. The default is two arguments and the five transports add ten, so a four-part clone
// list comes back with 16 entries, "clone" being the thirteenth.
std::vector<std::string> hardened_clone_args(std::vector<std::string> clone) {
  // Only the transports that fetch from a place: a remote helper address
  // ("ext::<command>", "fd::<n>") runs a command or waits on a descriptor
  // nobody writes.
  std::vector<std::string> args = {"-c", "protocol.allow=never"};
  // In git a setting for a named protocol wins over the general protocol.allow, so these five are
  // opened while the rest stay at "never". Paths on the same machine fall under "file".
  for (const char* transport : {"https", "http", "ssh", "git", "file"}) {
    args.insert(args.end(), {"-c", fmt::format("protocol.{}.allow=always", transport)});
  }
  args.insert(args.end(), std::make_move_iterator(clone.begin()), std::make_move_iterator(clone.end()));
  return args;
}

// No prompt nobody can answer, English messages for the failure sentences.
std::vector<std::string> clone_environment() { return {"GIT_TERMINAL_PROMPT=0", "LC_ALL=C.UTF-8"}; }

std::vector<std::string> verify_cloned_project(const std::filesystem::path& target) {
  using namespace git_clone_detail;
  std::error_code error;
  // Follows links, and treats an unreadable status like a missing folder. Returning here keeps the
  // later checks from adding problems with the same cause.
  if (const auto status = std::filesystem::status(target, error); error || !std::filesystem::exists(status)) {
    return {"Project directory was not created"};
  }
  std::vector<std::string> problems;
  // One entry settles the question, so counting stops there. Hidden names count, so a folder that
  // holds only .git is not empty.
  const auto entries = count_entries(target, 1);
  if (!entries || *entries == 0) problems.emplace_back("Cloned directory appears empty");
  // A missing node_modules is not a problem here, because the install may have been switched off
  // or declined. The folder is examined only if it exists beside a package.json.
  if (std::filesystem::exists(target / "package.json", error) &&
      std::filesystem::exists(std::filesystem::symlink_status(target / "node_modules", error))) {
    // Hidden names count here as well, so up to two entries are taken as npm's own: .bin and
    // .package-lock.json give 2 and are reported, and one package more gives 3 and passes. Asking
    // for 3 is enough to tell these cases apart.
    const auto modules = count_entries(target / "node_modules", 3);
    if (!modules || *modules <= 2) {
      problems.emplace_back("node_modules appears empty — dependencies may not have installed correctly");
    }
  }
  return problems;
}

// `app` and `request` are taken by value, so they live in the coroutine across its suspensions.
// `confirmer` is a plain pointer, and what it points to must outlive the call.
boost::asio::awaitable<Result<ScaffoldResult, std::string>> clone_from_git(shell::ApplicationHandle app,
                                                                           const confirm::Confirmer* confirmer,
                                                                           CloneRequest request) {
  using namespace git_clone_detail;
  // The log lines use this masked form; git gets the URL as it was given, since it may need the
  // credentials in it.
  const std::string masked_url = utils::mask_url_credentials(request.repo_url);
  QZ_LOG_INFO(kCloneTarget, "Clone started: repo={}, project={}", masked_url, request.project_name);
  const std::filesystem::path parent = request.project_path;
  const std::filesystem::path target = parent / request.project_name;
  std::vector<std::string> warnings;

  // Comes before the first event of the clone and before git starts, so a refused name or folder
  // ends the run without a clone.
  if (auto valid = validate_scaffold_target(app, request.project_name, parent, target, std::nullopt);
      !valid.has_value()) {
    co_return fail(std::move(valid).error());
  }

  emit_scaffold_progress(app, "clone", "in_progress");
  // A URL git would read as an option (--upload-pack=...) runs a command.
  if (request.repo_url.starts_with('-')) {
    std::string refused = "Repository URL must not start with \"-\"";
    emit_scaffold_progress(app, "clone", "error", refused);
    co_return fail(std::move(refused));
  }
  // After --end-of-options git reads the rest as plain arguments, which covers the target path as
  // well as the URL.
  std::vector<std::string> clone = {"clone", "--end-of-options", request.repo_url, target.string()};
  std::string git = "git";
  auto cloned = co_await run_program_with_timeout(std::move(git), hardened_clone_args(std::move(clone)), parent,
                                                  kCloneLimit, clone_environment());
  // No value means there is no exit code or output to interpret, so the error text is passed on as
  // it is. A git that ran and failed is handled below, where its output picks the sentence.
  if (!cloned.has_value()) {
    emit_scaffold_progress(app, "clone", "error", cloned.error());
    co_return fail(std::move(cloned).error());
  }
  if (!cloned->success) {
    std::string message = clone_failure_message(*cloned);
    emit_scaffold_progress(app, "clone", "error", message, join_text_lines(cloned->err, cloned->out, kFailureTailLines));
    co_return fail(std::move(message));
  }
  // The last point at which the run could fail. From here on the folder exists and trouble only
  // adds to `warnings`.
  emit_scaffold_progress(app, "clone", "done");

  if (request.install_deps) {
    co_await install_dependencies(app, confirmer, target, warnings);
  } else {
    emit_scaffold_progress(app, "install", "done");
  }

  if (request.generate_claude_md) {
    write_guide(app, target, request.project_name, warnings);
  } else {
    emit_scaffold_progress(app, "claude_md", "done");
  }

  emit_scaffold_progress(app, "verify", "in_progress");
  auto problems = verify_cloned_project(target);
  if (problems.empty()) {
    emit_scaffold_progress(app, "verify", "done");
  } else {
    std::string joined;
    for (const auto& problem : problems) joined += (joined.empty() ? "" : "\n") + problem;
    emit_scaffold_progress(app, "verify", "error", std::string("Issues detected"), joined);
    // The problems go into the event as one joined text and into the result as separate warnings
    // after those of the install and the guide.
    warnings.insert(warnings.end(), problems.begin(), problems.end());
  }

  // Sent even when there are warnings: it says that the steps are over, not that all of them
  // succeeded.
  emit_scaffold_progress(app, "complete", "done");
  QZ_LOG_INFO(kCloneTarget, "Clone completed: repo={}, project={}", masked_url, request.project_name);
  ScaffoldResult result{.project_path = target.string(),
                        .project_name = request.project_name,
                        .template_id = std::string("git-clone"),
                        .warnings = std::move(warnings)};
  co_return result;
}

}  // namespace qz::scaffold
