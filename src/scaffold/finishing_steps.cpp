/*
 * Carries a project folder made from a template through its last steps: ask, install, check, write
 * the guide. The steps share no state of their own; each reports through the application handle
 * and returns its warnings, where an empty list means nothing to report. The install starts only
 * after a yes from confirm_template_code. The check reads what the install left on disk, so it
 * belongs after it; run earlier, it would report dependencies that were still to come.
 */
#include "scaffold/finishing_steps.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <ctime>

#include "core/log/log.hpp"
#include "platform/confirm/confirmer.hpp"
#include "platform/fs/creation_mask.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/safe_open.hpp"
#include "platform/fs/write_at.hpp"
#include "scaffold/output_tail.hpp"
#include "scaffold/program_runs.hpp"
#include "scaffold/scaffold_progress.hpp"
#include "utils/redaction.hpp"

namespace qz::scaffold {
namespace finishing_detail {

constexpr const char* kScaffoldTarget = "quillarbor_lib::commands::scaffold";
constexpr std::chrono::seconds kInstallLimit{300};
// A successful install asks for 5 lines of output with its event, a failed one for 20, since a
// failure needs more context to be understood.
constexpr std::size_t kDoneTailLines = 5;
constexpr std::size_t kFailureTailLines = 20;

// Uses lstat, so a symbolic link counts as present even when its target is gone. A failed lookup
// of another kind, such as a parent folder that may not be searched, reads as absent.
bool present(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Names in the folder that do not start with "."; nothing when it cannot
// be listed.
std::optional<std::size_t> count_visible_entries(const std::filesystem::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    // The test on the first character also drops "." and "..", so an empty folder gives 0. A
    // node_modules holding only .bin gives 0 too, and with one package beside it gives 1.
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count;
}

// The search goes on after the inserted text, so a replacement that itself contains `from` is not
// replaced again and the loop ends. `from` must not be empty: an empty one matches at every
// position and the loop would not finish.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Today's date in the machine's own time zone, as year, month and day with leading zeros.
// localtime_r fills the local struct instead of a buffer shared between threads.
std::string local_date() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return fmt::format("{:%Y-%m-%d}", local);
}

// The id becomes part of a path, so it has to stay a single name. "web-app" passes, while "a/b"
// and "../x" fail on the slash; an empty id, "." and ".." are refused as well.
bool names_one_file(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\\') == std::string_view::npos;
}

}  // namespace finishing_detail

boost::asio::awaitable<bool> confirm_template_code(const confirm::Confirmer* confirmer, std::string title,
                                                   const std::vector<std::string>& lines,
                                                   const std::filesystem::path& folder) {
  // With nobody to ask, the answer is no, so callers need no null check of their own.
  if (confirmer == nullptr) co_return false;
  std::string shown;
  // Each line ends with a newline, so the closing sentence of the message starts on a line of its
  // own. For the single line "npm ci" the text after the folder is "npm ci", a line break, then
  // that sentence.
  for (const std::string& line : lines) shown += line + "\n";
  confirm::ConfirmRequest request{
      .title = std::move(title),
      .message =
          fmt::format("Run in {}:\n{}These lines come from the template and run as you.", folder.string(), shown),
      .confirm_label = "Run",
  };
  co_return co_await confirmer->confirm(std::move(request)) == confirm::ConfirmOutcome::kConfirmed;
}

// Returns an empty list after a successful install and exactly one warning otherwise, whether the
// person declined, the run gave no result or the command failed.
boost::asio::awaitable<std::vector<std::string>> install_template_dependencies(const shell::ApplicationHandle& app,
                                                                               const confirm::Confirmer* confirmer,
                                                                               const std::string& install_command,
                                                                               const std::filesystem::path& project) {
  using namespace finishing_detail;
  // The redacted copy is for the warning and failure texts. The question and the shell both get
  // the original line, so what the person confirms is what runs.
  const std::string shown = utils::redact_secrets_in_text(install_command);
  std::string title = "Install dependencies?";
  const std::vector<std::string> lines{install_command};
  const bool confirmed = co_await confirm_template_code(confirmer, std::move(title), lines, project);
  if (!confirmed) {
    std::string skipped = fmt::format("Install skipped: \"{}\" was not confirmed", shown);
    // A declined install closes the step as "done", not "error"; the returned warning is what
    // tells the caller that it did not happen. The event has to be sent before the text is moved
    // into the result.
    emit_scaffold_progress(app, "install", "done", std::nullopt, skipped);
    co_return std::vector<std::string>{std::move(skipped)};
  }
  auto ran = co_await run_shell_command_with_timeout(install_command, project, kInstallLimit);
  std::string failure;
  // Stays empty when the run gave no result, because then there is no output to show.
  std::optional<std::string> tail;
  if (!ran.has_value()) {
    failure = utils::redact_secrets_in_text(ran.error());
  } else if (ran->success) {
    emit_scaffold_progress(app, "install", "done", std::nullopt, join_text_lines(ran->err, ran->out, kDoneTailLines));
    co_return std::vector<std::string>{};
  } else {
    failure = fmt::format("'{}' failed{}", shown, format_exit_code(ran->exit_code));
    tail = join_text_lines(ran->err, ran->out, kFailureTailLines);
  }
  // Both kinds of failure meet here, so they send the same event, log line and warning and differ
  // only in text and tail.
  emit_scaffold_progress(app, "install", "error", failure, tail);
  QZ_LOG_WARN(kScaffoldTarget, "Install failed (non-fatal): {}", failure);
  co_return std::vector<std::string>{"Install failed: " + failure};
}

std::vector<std::string> collect_scaffold_issues(const std::filesystem::path& project, const TemplateEntry& entry) {
  using namespace finishing_detail;
  struct stat info {};
  // stat follows links, so a project path that links to a real folder is accepted and a dangling
  // link is reported as not created. The other checks are skipped, since they would all look
  // inside this folder.
  if (::stat(project.c_str(), &info) != 0) return {"Project directory was not created"};
  const std::string& install = entry.install_command;
  // An install line that mentions docker swaps the checks: node_modules is no longer expected in
  // the project, but a compose file is.
  const bool docker = install.find("docker") != std::string::npos;
  std::vector<std::string> issues;
  if (present(project / "package.json") && !docker) {
    if (!present(project / "node_modules")) {
      issues.push_back("Dependencies not installed \u2014 run '" + install + "' manually");
    } else if (auto count = count_visible_entries(project / "node_modules"); !count || *count == 0) {
      // Also reached when node_modules is there but cannot be listed, for instance because it is a
      // plain file.
      issues.push_back("node_modules appears empty \u2014 run '" + install + "' manually");
    }
  }
  if (present(project / "pyproject.toml") && install.find("uv") != std::string::npos && !present(project / ".venv")) {
    issues.emplace_back("Virtual environment missing \u2014 run 'uv sync' manually");
  }
  if (docker) {
    bool compose = false;
    // One of the four names is enough, so the search stops at the first hit.
    for (const char* name : {"docker-compose.yml", "docker-compose.yaml", "compose.yml", "compose.yaml"}) {
      if (present(project / name)) {
        compose = true;
        break;
      }
    }
    if (!compose) issues.emplace_back("Docker Compose file not found in project");
  }
  return issues;
}

std::vector<std::string> verify_scaffolded_project(const shell::ApplicationHandle& app,
                                                   const std::filesystem::path& project, const TemplateEntry& entry) {
  emit_scaffold_progress(app, "verify", "in_progress");
  std::vector<std::string> issues = collect_scaffold_issues(project, entry);
  if (issues.empty()) {
    emit_scaffold_progress(app, "verify", "done");
    return issues;
  }
  std::string joined;
  // The separator goes before each issue except the first: two issues a and b give "a\nb", with no
  // line break at the end.
  for (const std::string& issue : issues) joined += (joined.empty() ? "" : "\n") + issue;
  emit_scaffold_progress(app, "verify", "error", std::string("Issues detected"), joined);
  return issues;
}

std::vector<std::string> write_template_claude_md(const shell::ApplicationHandle& app,
                                                  const std::filesystem::path& resources,
                                                  const std::filesystem::path& project, const std::string& template_id,
                                                  const std::string& template_name, const std::string& project_name) {
  using namespace finishing_detail;
  emit_scaffold_progress(app, "claude_md", "in_progress");
  // Stays empty both for a refused id and for an unreadable template, so one check below handles
  // the two with the text in `problem`.
  std::optional<std::string> text;
  std::string problem;
  if (!names_one_file(template_id)) {
    problem = "Failed to read CLAUDE.md template for " + template_id + ": not a template name";
  } else if (auto read = fs::read_file(resources / "claude-md" / (template_id + ".md")); !read.has_value()) {
    problem = "Failed to read CLAUDE.md template for " + template_id + ": " + read.error().io.display();
  } else {
    text = std::move(*read);
  }
  if (!text) {
    QZ_LOG_WARN(kScaffoldTarget, "Failed to write CLAUDE.md (non-fatal): {}", problem);
    emit_scaffold_progress(app, "claude_md", "error", problem);
    return {"CLAUDE.md not created: " + problem};
  }
  // Each pass covers the whole text, so a placeholder may occur several times or be absent. One
  // that is not named here stays in the file as written.
  replace_all(*text, "{{PROJECT_NAME}}", project_name);
  replace_all(*text, "{{TEMPLATE_NAME}}", template_name);
  replace_all(*text, "{{DATE}}", local_date());
  // The write goes through this open descriptor and not through the path again, so `folder` must
  // live until it is finished. O_DIRECTORY makes the open fail when the project path is not a
  // folder.
  auto folder = fs::open_no_follow(project, O_RDONLY | O_DIRECTORY);
  // A failed open is wrapped in the write's result type, so the check below reports either error
  // in the same way.
  auto written = folder.has_value()
                     ? fs::write_file_atomically_at(folder->get(), "CLAUDE.md", *text, fs::user_file_mode())
                     : Result<void, fs::FileError>(fail(std::move(folder).error()));
  if (!written.has_value()) {
    std::string failure = "Failed to write CLAUDE.md: " + written.error().io.display();
    emit_scaffold_progress(app, "claude_md", "error", failure);
    return {std::move(failure)};
  }
  emit_scaffold_progress(app, "claude_md", "done");
  return {};
}

}  // namespace qz::scaffold
