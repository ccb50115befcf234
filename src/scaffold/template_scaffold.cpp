/*
 * Builds a project from a catalogue template in one coroutine: look the entry up, check the
 * target, clone, strip, commit, install and finish. Up to the first commit a failing step ends the
 * call with its text; after that, problems become warnings in the result or are ignored, because a
 * usable project already exists. The git calls of the "clean" step share one helper, which reports
 * progress itself and hands back an optional failure. Their order matters: the old history and
 * clean-up paths must be gone before the new repository records its first commit.
 */
#include "scaffold/template_scaffold.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "core/log/log.hpp"
#include "platform/dirs/resource_dir.hpp"
#include "platform/fs/safe_open.hpp"
#include "platform/shell/application_handle.hpp"
#include "scaffold/command_words.hpp"
#include "scaffold/finishing_steps.hpp"
#include "scaffold/git_clone.hpp"
#include "scaffold/output_tail.hpp"
#include "scaffold/program_runs.hpp"
#include "scaffold/scaffold_target.hpp"
#include "scaffold/tree_removal.hpp"

namespace qz::scaffold {
namespace template_scaffold_detail {

using std::chrono::seconds;

constexpr const char* kScaffoldTarget = "quillarbor_lib::commands::scaffold";
constexpr std::size_t kCloneTailLines = 20;
constexpr std::size_t kCleanTailLines = 10;

// Compares whole path parts, so "../x" is refused while a file named "..notes" passes. The test is
// purely lexical and touches no file; links on the way are dealt with by how remove_cleanup_paths
// opens folders.
bool is_safe_relative(const std::filesystem::path& entry) {
  if (entry.empty() || entry.is_absolute()) return false;
  return std::none_of(entry.begin(), entry.end(), [](const std::filesystem::path& part) { return part == ".."; });
}

// One git call as data: arguments without the program name, a time limit of its own and the
// opening words of its failure text. The label is a bare pointer, so it must outlive the step, as
// a string literal does.
struct GitStep {
  std::vector<std::string> args;
  seconds limit;
  const char* failure_label;
};

// One git line of the "clean" step; the failure text when it did not work.
boost::asio::awaitable<std::optional<std::string>> run_clean_step(const shell::ApplicationHandle& app,
                                                                  const std::filesystem::path& target, GitStep step) {
  std::string git = "git";
  auto ran = co_await run_program_with_timeout(std::move(git), std::move(step.args), target, step.limit);
  // No result at all is kept apart from a run that ended badly: here the runner's own error is
  // passed on, while below the text is built from the label and the exit code.
  if (!ran.has_value()) {
    emit_scaffold_progress(app, "clean", "error", ran.error());
    co_return std::move(ran).error();
  }
  if (!ran->success) {
    // The tail of git's output goes only into the progress event; the caller gets the short text.
    std::string failure = step.failure_label + format_exit_code(ran->exit_code);
    emit_scaffold_progress(app, "clean", "error", failure, join_text_lines(ran->err, ran->out, kCleanTailLines));
    co_return failure;
  }
  co_return std::nullopt;
}

}  // namespace template_scaffold_detail

// Keeps tools in order of first appearance. If the lines yield npm, npx and npm again, the answer
// is npm, npx, git. A line without a command word adds nothing.
std::vector<std::string> required_template_tools(const TemplateEntry& entry) {
  std::vector<std::string> tools;
  auto add = [&](std::string_view line) {
    auto word = first_command_word(line);
    if (word && std::find(tools.begin(), tools.end(), *word) == tools.end()) tools.emplace_back(*word);
  };
  add(entry.install_command);
  if (entry.cli_command) add(*entry.cli_command);
  if (entry.post_commands) {
    for (const std::string& line : *entry.post_commands) add(line);
  }
  // Git passes through the same duplicate check, so a template line that already starts git does
  // not list it twice.
  add("git");
  return tools;
}

void remove_cleanup_paths(const std::filesystem::path& project, const std::vector<std::string>& entries) {
  using namespace template_scaffold_detail;
  // Entries are resolved from this one open descriptor instead of from the path text again, so
  // they all refer to the same folder.
  auto root = fs::open_no_follow(project, O_RDONLY | O_DIRECTORY);
  if (!root.has_value()) return;
  for (const std::string& text : entries) {
    // Normalising comes before the check: "a/../b" folds to "b" and is accepted, while "../b"
    // keeps its ".." and is refused.
    const std::filesystem::path entry = std::filesystem::path(text).lexically_normal();
    // "a/.." folds to ".", which would name the project folder itself.
    if (!is_safe_relative(entry) || entry == ".") {
      QZ_LOG_WARN(kScaffoldTarget, "Clean-up entry refused: {}", text);
      continue;
    }
    std::string name = entry.filename().string();
    if (name.empty()) name = entry.parent_path().filename().string();
    const std::filesystem::path folder = entry.has_parent_path() ? entry.parent_path() : std::filesystem::path();
    if (folder.empty()) {
      remove_entry_at(root->get(), name);
      continue;
    }
    // For "docs/old.md" the folder "docs" is opened beneath the root and "old.md" is then removed
    // by name inside it. A folder that cannot be opened skips just this entry.
    auto parent = fs::open_beneath(root->get(), folder, O_RDONLY | O_DIRECTORY);
    if (parent.has_value()) remove_entry_at(parent->get(), name);
  }
}

// The request is taken by value because the coroutine uses it across many suspensions. The
// confirmer is only borrowed and must stay alive until the coroutine ends. A failure after the
// clone leaves the target folder in place.
boost::asio::awaitable<Result<ScaffoldResult, std::string>> scaffold_from_template(shell::ApplicationHandle app,
                                                                                   const confirm::Confirmer* confirmer,
                                                                                   TemplateScaffoldRequest request,
                                                                                   TelemetryBootstrap telemetry) {
  using namespace template_scaffold_detail;
  QZ_LOG_INFO(kScaffoldTarget, "Scaffold started: template={}, project={}", request.template_id, request.project_name);
  // Kept as a result, failure included, because the folder is needed again for CLAUDE.md.
  const auto resources = platform::resource_dir();
  QZ_CO_TRY(TemplateRegistry registry, load_template_registry(resources));
  const TemplateEntry* found = find_template(registry, request.template_id);
  if (found == nullptr) co_return fail("Template not found: " + request.template_id);
  const TemplateEntry entry = *found;
  const std::filesystem::path parent = request.project_path;
  const std::filesystem::path target = parent / request.project_name;

  // Runs ahead of the clone, so a refused target or a missing tool ends the call before git
  // fetches anything.
  QZ_CO_TRY_VOID(validate_scaffold_target(app, request.project_name, parent, target, required_template_tools(entry)));

  emit_scaffold_progress(app, "clone", "in_progress");
  std::string git = "git";
  // A depth of 1 fetches just the newest commit, as the history is dropped next anyway.
  // "--end-of-options" keeps git from reading a following address or path that begins with a dash
  // as an option.
  std::vector<std::string> clone_args = {
      "clone", "--depth", "1", "--branch", entry.branch, "--end-of-options", entry.repo_url, target.string()};
  // Git runs in the parent folder, since the target itself comes into being through the clone.
  auto cloned = co_await run_program_with_timeout(std::move(git), hardened_clone_args(std::move(clone_args)), parent,
                                                  seconds(120), clone_environment());
  if (!cloned.has_value()) {
    emit_scaffold_progress(app, "clone", "error", cloned.error());
    co_return fail(std::move(cloned).error());
  }
  if (!cloned->success) {
    std::string failure = "Git clone failed" + format_exit_code(cloned->exit_code);
    emit_scaffold_progress(app, "clone", "error", failure, join_text_lines(cloned->err, cloned->out, kCloneTailLines));
    co_return fail(std::move(failure));
  }
  emit_scaffold_progress(app, "clone", "done");

  emit_scaffold_progress(app, "clean", "in_progress");
  // With an error code remove_all reports a failure instead of throwing, and a missing folder is
  // no error. If .git stayed, "git init" would reuse it and the template's history would live on.
  std::error_code removal;
  std::filesystem::remove_all(target / ".git", removal);
  if (removal) co_return fail("Failed to remove .git: " + removal.message());
  // Done before "git add -A", so the removed paths never enter the first commit.
  if (entry.post_clone_cleanup) remove_cleanup_paths(target, *entry.post_clone_cleanup);
  std::vector<GitStep> first_commit;
  first_commit.push_back({{"init"}, seconds(10), "git init failed"});
  first_commit.push_back({{"add", "-A"}, seconds(30), "git add failed"});
  first_commit.push_back(
      {{"commit", "--no-verify", "-m", "Initial scaffold from " + entry.name}, seconds(30), "git commit failed"});
  // Strictly in order, stopping at the first failure; run_clean_step has already sent its progress
  // event, so only the text is returned.
  for (GitStep& step : first_commit) {
    auto failure = co_await run_clean_step(app, target, std::move(step));
    if (failure) co_return fail(std::move(*failure));
  }
  emit_scaffold_progress(app, "clean", "done");

  std::vector<std::string> warnings;
  auto append = [&warnings](std::vector<std::string> more) {
    warnings.insert(warnings.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  };
  emit_scaffold_progress(app, "install", "in_progress");
  // Install comes before the check, so that the check sees the project with whatever the install
  // left behind.
  append(co_await install_template_dependencies(app, confirmer, entry.install_command, target));
  append(verify_scaffolded_project(app, target, entry));
  // A failed folder lookup turns into an empty path here rather than ending a run whose project
  // already exists.
  const std::filesystem::path resource_folder = resources.has_value() ? *resources : std::filesystem::path();
  append(write_template_claude_md(app, resource_folder, target, request.template_id, entry.name, request.project_name));
  // An empty function means no telemetry set-up; a failure text from it is only a warning.
  if (telemetry) {
    if (auto failure = co_await telemetry(target.string())) warnings.push_back("Telemetry bootstrap: " + *failure);
  }

  // "git commit" exits with an error when nothing changed since the first commit, so both outcomes
  // are dropped and the step is reported as done either way.
  emit_scaffold_progress(app, "commit", "in_progress");
  std::string closing_git = "git";
  std::vector<std::string> add_args = {"add", "-A"};
  (void)co_await run_program_with_timeout(std::move(closing_git), std::move(add_args), target, seconds(10));
  // The string was moved into the call above and needs its value again.
  closing_git = "git";
  std::vector<std::string> commit_args = {"commit", "--no-verify", "-m", "Add CLAUDE.md and post-install changes"};
  (void)co_await run_program_with_timeout(std::move(closing_git), std::move(commit_args), target, seconds(10));
  emit_scaffold_progress(app, "commit", "done");
  emit_scaffold_progress(app, "complete", "done");
  QZ_LOG_INFO(kScaffoldTarget, "Scaffold completed: template={}, project={}", request.template_id,
              request.project_name);
  co_return ScaffoldResult{.project_path = target.string(),
                           .project_name = request.project_name,
                           .template_id = request.template_id,
                           .warnings = std::move(warnings)};
}

}  // namespace qz::scaffold
