/*
 * Runs a project generator as a coroutine, step by step, and reports each stage as progress
 * events. Everything up to the generated folder is a gate: a failed check, a refused confirmation
 * or a failed generator ends the run with an error. Once the folder exists, later failures are
 * gathered as warnings and the result still counts as made. Text from command lines and runner
 * errors is redacted before it enters the failure messages of the generator and the post commands,
 * while the commands themselves run unredacted.
 */
#include "scaffold/cli_scaffold.hpp"

#include <sys/stat.h>

#include <chrono>

#include "core/log/log.hpp"
#include "platform/dirs/resource_dir.hpp"
#include "platform/shell/application_handle.hpp"
#include "scaffold/finishing_steps.hpp"
#include "scaffold/output_tail.hpp"
#include "scaffold/program_runs.hpp"
#include "scaffold/scaffold_target.hpp"
#include "utils/redaction.hpp"

namespace qz::scaffold {
namespace cli_scaffold_detail {

using std::chrono::seconds;

constexpr const char* kScaffoldTarget = "quillarbor_lib::commands::scaffold";
constexpr std::size_t kFailureTailLines = 20;

// The search resumes behind the inserted name, so a name that itself contains the placeholder is
// not expanded again and the loop ends.
std::string replace_project_name(std::string line, const std::string& name) {
  constexpr std::string_view kPlaceholder = "{{PROJECT_NAME}}";
  for (auto at = line.find(kPlaceholder); at != std::string::npos; at = line.find(kPlaceholder, at + name.size())) {
    line.replace(at, kPlaceholder.size(), name);
  }
  return line;
}

// Uses `lstat`, so a link to a folder does not count as a folder here.
bool is_folder(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The catalogue's lines are the ones the person chose; the interface's copy
// must not differ from them.
std::optional<std::string> lines_differ(const TemplateEntry& entry, const CliScaffoldRequest& request) {
  // A template without post commands equals a request with an empty list.
  const std::vector<std::string> listed = entry.post_commands.value_or(std::vector<std::string>{});
  if (entry.cli_command != request.cli_command || listed != request.post_commands) {
    return "The command lines do not match template '" + entry.id + "'";
  }
  return std::nullopt;
}

// Runs the post commands in order up to the first failure; its warning.
boost::asio::awaitable<std::optional<std::string>> configure(const shell::ApplicationHandle& app,
                                                             const std::vector<std::string>& lines,
                                                             const std::filesystem::path& target) {
  emit_scaffold_progress(app, "configure", "in_progress");
  for (const std::string& line : lines) {
    // This form is for messages only; the line that runs is the unchanged one.
    const std::string shown = utils::redact_secrets_in_text(line);
    auto ran = co_await run_shell_command_with_timeout(line, target, seconds(180));
    std::string failure;
    std::optional<std::string> tail;
    // No value means the runner gave an error instead of an exit state, so there is no output to
    // take a tail from. A run that ended without success adds its exit code and the last lines of
    // its output to the event.
    if (!ran.has_value()) {
      failure = "'" + shown + "': " + utils::redact_secrets_in_text(ran.error());
    } else if (!ran->success) {
      failure = "'" + shown + "' failed" + format_exit_code(ran->exit_code);
      tail = join_text_lines(ran->err, ran->out, kFailureTailLines);
    } else {
      continue;
    }
    emit_scaffold_progress(app, "configure", "error", failure, tail);
    QZ_LOG_WARN(kScaffoldTarget, "Post command failed: {}", failure);
    // The warning carries the failure but not the output tail, which goes only into the event.
    co_return "Post-setup failed: " + failure;
  }
  emit_scaffold_progress(app, "configure", "done");
  co_return std::nullopt;
}

// One git call: the arguments after `git` and the time it may take.
struct GitLine {
  std::vector<std::string> args;
  seconds limit;
};

// init (when the generator made no repository), add and commit; a failure
// is an "error" event and a warning, and the lines after it are not run.
boost::asio::awaitable<std::optional<std::string>> commit_project(const shell::ApplicationHandle& app,
                                                                  const std::filesystem::path& target,
                                                                  const std::string& display_name) {
  emit_scaffold_progress(app, "commit", "in_progress");
  std::vector<GitLine> lines;
  struct stat info {};
  // Whatever stands at `.git`, be it a folder, a file or a link, counts as a repository and leaves
  // out `init`.
  if (::lstat((target / ".git").c_str(), &info) != 0) lines.push_back({{"init"}, seconds(10)});
  lines.push_back({{"add", "-A"}, seconds(30)});
  // `--no-verify` skips the pre-commit and commit-msg hooks, which a generated project may already
  // have set up.
  lines.push_back({{"commit", "--no-verify", "-m", "Initial scaffold from " + display_name}, seconds(30)});
  for (GitLine& line : lines) {
    // Copied before the arguments are moved into the call, because the failure message below still
    // needs it.
    const std::string word = line.args.front();
    std::string git = "git";
    auto ran = co_await run_program_with_timeout(std::move(git), std::move(line.args), target, line.limit);
    std::string failure;
    if (!ran.has_value()) {
      failure = ran.error();
    } else if (!ran->success) {
      failure = "git " + word + " failed" + format_exit_code(ran->exit_code);
    } else {
      continue;
    }
    emit_scaffold_progress(app, "commit", "error", failure);
    co_return "Initial commit not made: " + failure;
  }
  emit_scaffold_progress(app, "commit", "done");
  co_return std::nullopt;
}

}  // namespace cli_scaffold_detail

// The handle, the request and the telemetry callback are taken by value and live as long as the
// coroutine. `confirmer` is a plain pointer and must stay valid until the install step is over.
boost::asio::awaitable<Result<ScaffoldResult, std::string>> scaffold_from_cli(shell::ApplicationHandle app,
                                                                              const confirm::Confirmer* confirmer,
                                                                              CliScaffoldRequest request,
                                                                              TelemetryBootstrap telemetry) {
  using namespace cli_scaffold_detail;
  QZ_LOG_INFO(kScaffoldTarget, "Scaffold (CLI) started: template={}, project={}", request.template_id,
              request.project_name);
  const std::filesystem::path parent = request.project_path;
  const std::filesystem::path target = parent / request.project_name;
  const auto resources = platform::resource_dir();
  QZ_CO_TRY(TemplateRegistry registry, load_template_registry(resources));
  // The entry is copied out of the registry. An id the catalogue does not hold leaves it empty:
  // the lines are then not compared, no tool list is passed on, and the install and verify stages
  // are only reported as done.
  std::optional<TemplateEntry> entry;
  if (const TemplateEntry* found = find_template(registry, request.template_id)) entry = *found;
  if (entry) {
    if (auto refused = lines_differ(*entry, request)) co_return fail(std::move(*refused));
  }
  const std::string display_name = entry ? entry->name : request.template_id;

  std::optional<std::vector<std::string>> tools;
  if (entry) tools = required_template_tools(*entry);
  // Stands before the confirmation, so nobody is asked about a run that the target check refuses.
  QZ_CO_TRY_VOID(validate_scaffold_target(app, request.project_name, parent, target, tools));

  const std::string generator = replace_project_name(request.cli_command, request.project_name);
  const std::string shown_generator = utils::redact_secrets_in_text(generator);
  // The person is shown the generator with the project name filled in, exactly as it will run,
  // followed by the post commands in their order.
  std::vector<std::string> shown_lines{generator};
  shown_lines.insert(shown_lines.end(), request.post_commands.begin(), request.post_commands.end());
  std::string title = "Run the project generator?";
  const bool confirmed = co_await confirm_template_code(confirmer, std::move(title), shown_lines, parent);
  // No progress event has been sent from here and no generator started when the person declines.
  if (!confirmed) co_return fail("Generator not confirmed: " + shown_generator);

  emit_scaffold_progress(app, "generate", "in_progress");
  // Runs in the parent folder, since the generator is expected to make the project folder itself.
  auto generated = co_await run_shell_command_with_timeout(generator, parent, seconds(120));
  if (!generated.has_value()) {
    std::string failure = utils::redact_secrets_in_text(generated.error());
    emit_scaffold_progress(app, "generate", "error", failure);
    co_return fail(std::move(failure));
  }
  if (!generated->success) {
    std::string failure = "CLI scaffold command failed" + format_exit_code(generated->exit_code);
    emit_scaffold_progress(app, "generate", "error", failure,
                           join_text_lines(generated->err, generated->out, kFailureTailLines));
    co_return fail(std::move(failure));
  }
  // A successful exit is not enough: the steps below work inside `target`, so it must be there.
  if (!is_folder(target)) {
    std::string failure = "CLI command did not create project directory";
    emit_scaffold_progress(app, "generate", "error", failure);
    co_return fail(std::move(failure));
  }
  emit_scaffold_progress(app, "generate", "done");

  // From here on the run no longer fails; each step adds its complaints to this list, in the order
  // of the steps.
  std::vector<std::string> warnings;
  auto append = [&warnings](std::vector<std::string> more) {
    warnings.insert(warnings.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  };
  emit_scaffold_progress(app, "install", "in_progress");
  if (entry) {
    append(co_await install_template_dependencies(app, confirmer, entry->install_command, target));
  } else {
    emit_scaffold_progress(app, "install", "done");
  }
  // Without post commands the "configure" stage sends no events at all, unlike install and verify,
  // which always report.
  if (!request.post_commands.empty()) {
    if (auto failure = co_await configure(app, request.post_commands, target)) warnings.push_back(std::move(*failure));
  }
  if (entry) {
    append(verify_scaffolded_project(app, target, *entry));
  } else {
    emit_scaffold_progress(app, "verify", "done");
  }
  // When the resource folder was not found, an empty path is handed on in its place.
  const std::filesystem::path resource_folder = resources.has_value() ? *resources : std::filesystem::path();
  append(
      write_template_claude_md(app, resource_folder, target, request.template_id, display_name, request.project_name));
  // The callback may be empty, in which case the step is left out without an event or a warning.
  if (telemetry) {
    if (auto failure = co_await telemetry(target.string())) warnings.push_back("Telemetry bootstrap: " + *failure);
  }
  // Stays last among the steps that touch the project, so that `git add -A` takes in what they
  // wrote, `CLAUDE.md` included.
  if (auto failure = co_await commit_project(app, target, display_name)) warnings.push_back(std::move(*failure));
  emit_scaffold_progress(app, "complete", "done");
  QZ_LOG_INFO(kScaffoldTarget, "Scaffold (CLI) completed: template={}, project={}", request.template_id,
              request.project_name);
  co_return ScaffoldResult{.project_path = target.string(),
                           .project_name = request.project_name,
                           .template_id = request.template_id,
                           .warnings = std::move(warnings)};
}

}  // namespace qz::scaffold
