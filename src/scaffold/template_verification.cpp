/*
 * Runs a template from start to end in a scratch folder and answers whether it worked, how long it
 * took and where it stopped. Registry, tools and confirmation come first; only then is the folder
 * made, filled by a clone or a generator, installed into and inspected. A failed Result covers
 * cases such as an unknown template or a declined confirmation, while an answer naming a step
 * tells how the trial itself went wrong. The scratch folder belongs to a local object, so leaving
 * the coroutine by any path triggers its removal.
 */
#include "scaffold/template_verification.hpp"

#include <fcntl.h>
#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "core/io_error.hpp"
#include "platform/dirs/resource_dir.hpp"
#include "platform/dirs/search_path.hpp"
#include "platform/fs/safe_open.hpp"
#include "platform/shell/application_handle.hpp"
#include "scaffold/finishing_steps.hpp"
#include "scaffold/git_clone.hpp"
#include "scaffold/output_tail.hpp"
#include "scaffold/program_runs.hpp"
#include "scaffold/scaffold_progress.hpp"
#include "scaffold/template_scaffold.hpp"
#include "scaffold/tree_removal.hpp"
#include "utils/redaction.hpp"

namespace qz::scaffold {
namespace verification_detail {

using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// A private folder (0700) of its own, removed with everything in it when
// the run ends, links removed rather than followed.
class ScratchFolder {
 public:
  static Result<ScratchFolder, std::string> make() {
    std::string pattern = (std::filesystem::temp_directory_path() / ".tmpXXXXXX").string();
    // mkdtemp replaces the six X characters in place and creates the folder, so afterwards the
    // pattern holds the real path.
    if (::mkdtemp(pattern.data()) == nullptr) {
      return fail("Failed to create temp dir: " + IoError::from_errno(errno).display());
    }
    return ScratchFolder(std::filesystem::path(pattern));
  }
  // Emptying the source leaves one owner. Otherwise the moved-from object's destructor could
  // delete the folder while make() is still handing it out through the Result.
  ScratchFolder(ScratchFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ScratchFolder& operator=(ScratchFolder&&) = delete;
  // An empty path marks a moved-from object with nothing to remove. The parent is opened because
  // remove_entry_at takes an open folder and a name; its outcome is dropped, as a destructor has
  // nobody to tell.
  ~ScratchFolder() {
    if (path_.empty()) return;
    auto parent = fs::open_no_follow(path_.parent_path(), O_RDONLY | O_DIRECTORY);
    if (parent.has_value()) (void)remove_entry_at(parent->get(), path_.filename().string());
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  explicit ScratchFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// Identity and start of one trial, from which each answer is built. The steady clock keeps the
// duration right even when the system time is changed meanwhile.
struct Run {
  std::string template_id;
  Clock::time_point started;

  [[nodiscard]] VerifyTemplateResult answer(std::optional<std::string> step, std::optional<std::string> error,
                                            std::vector<std::string> warnings = {}) const {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    // Success follows from the missing step alone, so the two fields cannot contradict each other.
    const bool success = !step.has_value();
    return {.template_id = template_id,
            .success = success,
            .duration_ms = static_cast<std::uint64_t>(elapsed.count()),
            .step_failed = std::move(step),
            .error = std::move(error),
            .warnings = std::move(warnings)};
  }
};

std::string replace_project_name(std::string line, const std::string& name) {
  constexpr std::string_view kPlaceholder = "{{PROJECT_NAME}}";
  // The search resumes behind the inserted name, so a name containing the placeholder would not be
  // expanded again without end. In "new {{PROJECT_NAME}}" with "verify-a" the match is at 4 and
  // the next search starts at 12.
  for (auto at = line.find(kPlaceholder); at != std::string::npos; at = line.find(kPlaceholder, at + name.size())) {
    line.replace(at, kPlaceholder.size(), name);
  }
  return line;
}

}  // namespace verification_detail

boost::asio::awaitable<Result<VerifyTemplateResult, std::string>> verify_template(shell::ApplicationHandle app,
                                                                                  const confirm::Confirmer* confirmer,
                                                                                  std::string template_id) {
  using namespace verification_detail;
  // Started before everything else, so the reported duration includes the wait for the person's
  // confirmation.
  const Run run{.template_id = template_id, .started = Clock::now()};
  QZ_CO_TRY(TemplateRegistry registry, load_template_registry(platform::resource_dir()));
  const TemplateEntry* found = find_template(registry, template_id);
  if (found == nullptr) co_return fail("Template not found: " + template_id);
  const TemplateEntry entry = *found;

  const std::string search_path = platform::augmented_path();
  std::vector<std::string> missing;
  // All missing tools are gathered first, so one answer names them together.
  for (const std::string& tool : required_template_tools(entry)) {
    if (!platform::find_on_search_path(tool, search_path)) missing.push_back(tool);
  }
  if (!missing.empty()) {
    std::string names;
    for (const std::string& tool : missing) names += (names.empty() ? "" : ", ") + tool;
    co_return run.answer("prerequisites", "Missing tools: " + names);
  }

  // The same name goes into the generator's line and into the project path, which is why the
  // folder can be looked for later: template "web" gives "verify-web" in both.
  const std::string project_name = "verify-" + template_id;
  const bool cli = entry.scaffold_type == "cli";
  // Stays empty for a template of another type even if its entry has a generator line, so a line
  // that will not run is not put up for confirmation.
  std::optional<std::string> generator;
  if (cli && entry.cli_command) generator = replace_project_name(*entry.cli_command, project_name);
  // These are the very strings given to the shell later, with the placeholder already replaced; a
  // change to either line after this point would run something the person did not see.
  std::vector<std::string> lines;
  if (generator) lines.push_back(*generator);
  lines.push_back(entry.install_command);
  std::string title = "Verify the template?";
  const bool confirmed =
      co_await confirm_template_code(confirmer, std::move(title), lines, std::filesystem::temp_directory_path());
  if (!confirmed) co_return fail("Verification not confirmed: " + utils::redact_secrets_in_text(entry.id));

  QZ_CO_TRY(ScratchFolder scratch, ScratchFolder::make());
  // Only a path so far; the clone or the generator has to create the folder.
  const std::filesystem::path project = scratch.path() / project_name;
  emit_scaffold_progress(app, "verify_template", "in_progress");
  if (entry.scaffold_type == "git-clone") {
    std::string git = "git";
    std::vector<std::string> clone = {
        "clone", "--depth", "1", "--branch", entry.branch, "--end-of-options", entry.repo_url, project.string()};
    auto cloned = co_await run_program_with_timeout(std::move(git), hardened_clone_args(std::move(clone)),
                                                    scratch.path(), seconds(120), clone_environment());
    if (!cloned.has_value()) co_return run.answer("clone", cloned.error());
    if (!cloned->success) co_return run.answer("clone", "git clone failed" + format_exit_code(cloned->exit_code));
  } else if (cli) {
    // Fails the call instead of answering with a step, because there is no generator to try.
    if (!generator) co_return fail(std::string("CLI template missing cli_command"));
    auto generated = co_await run_shell_command_with_timeout(*generator, scratch.path(), seconds(120));
    if (!generated.has_value()) co_return run.answer("generate", utils::redact_secrets_in_text(generated.error()));
    if (!generated->success) {
      co_return run.answer("generate", "CLI scaffold failed" + format_exit_code(generated->exit_code));
    }
    // An exit code of zero does not prove that the generator used the expected name. The link
    // itself is examined, so even one with a missing target counts as present.
    if (!std::filesystem::exists(std::filesystem::symlink_status(project))) {
      co_return run.answer("generate", std::string("CLI command did not create project directory"));
    }
  } else {
    co_return run.answer("prerequisites", "Unknown scaffold_type: " + entry.scaffold_type);
  }

  std::vector<std::string> warnings;
  // A failed install is noted as a warning and the checks still run, so the answer can show both
  // kinds of problem.
  auto installed = co_await run_shell_command_with_timeout(entry.install_command, project, seconds(300));
  if (!installed.has_value()) {
    warnings.push_back("Install failed: " + utils::redact_secrets_in_text(installed.error()));
  } else if (!installed->success) {
    warnings.push_back("Install failed: " + utils::redact_secrets_in_text(entry.install_command) +
                       format_exit_code(installed->exit_code));
  }
  for (std::string& issue : collect_scaffold_issues(project, entry)) warnings.push_back(std::move(issue));
  // Here a single warning makes the trial fail, unlike in scaffold_from_template, where warnings
  // accompany a finished project.
  if (warnings.empty()) {
    emit_scaffold_progress(app, "verify_template", "done");
    co_return run.answer(std::nullopt, std::nullopt);
  }
  emit_scaffold_progress(app, "verify_template", "error", std::string("Issues detected"));
  std::string joined;
  // Two warnings "a" and "b" give "a; b". The text is copied together before the list itself is
  // moved into the answer, which carries both.
  for (const std::string& warning : warnings) joined += (joined.empty() ? "" : "; ") + warning;
  co_return run.answer("verify", std::move(joined), std::move(warnings));
}

}  // namespace qz::scaffold
