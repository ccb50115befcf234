/*
 * Turns a skill file into a prompt by reading it, separating its front matter, cutting the body
 * into literal text and commands, and joining the text again with each command's result in place.
 * Checks made while cutting the body decide which commands could run, and approval is settled
 * before the first one starts. Placeholders are filled in last, over the joined text: a command
 * line therefore never receives the arguments, while a placeholder printed by a command is
 * substituted like one in the file.
 */
#include "composer/skill_expansion.hpp"

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "agents/process/oneshot_runner.hpp"
#include "composer/front_matter.hpp"
#include "composer/template_command.hpp"
#include "core/io_error.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "merge_integration/repository_mutation_guard.hpp"
#include "platform/confirm/confirmer.hpp"
#include "platform/dirs/search_path.hpp"
#include "platform/fs/read_file.hpp"

namespace qz::composer {
namespace skill_expansion_detail {

namespace stdfs = std::filesystem;

constexpr const char* kShellSyntaxRefusal = "Template command uses shell syntax";
constexpr const char* kApprovalRefusal = "Template commands of project files need your approval";

// The skill file as read, and where it lies.
struct SkillFile {
  // Kept as the raw bytes from realpath; it also supplies the folder for "${CLAUDE_SKILL_DIR}".
  std::string canonical_path;
  std::string text;
  bool in_project = false;  // under the project's `.claude` folder, not the home's
};

// With a null buffer realpath allocates the result, which must go back through free, hence the
// deleter. It fails when a component of the path does not exist.
Result<std::string, IoError> canonical_path_of(const std::string& path) {
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return fail(IoError::from_errno(errno));
  return std::string(resolved.get());
}

// `<canonical dir>/.claude`, or the folder as written when it cannot be resolved.
stdfs::path claude_root(const stdfs::path& dir) {
  // Only the directory is resolved, and `.claude` is appended as a plain name. If `.claude` is
  // itself a link to another place, the canonical path of a skill inside it does not begin with
  // this root.
  auto canonical = canonical_path_of(dir.native());
  return (canonical.has_value() ? stdfs::path(*canonical) : dir) / ".claude";
}

// Compares whole components, not characters: "/u/.claude/a.md" lies under "/u/.claude", but
// "/u/.claude-old/a.md" does not, although the text begins the same.
bool lies_under(const stdfs::path& path, const stdfs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// The home is tested first, so when home and project are the same folder the file counts as the
// home's and in_project stays false. Without a known home only the project root can match.
Result<SkillFile, std::string> read_skill_file(const SkillExpansionRequest& request,
                                               const std::optional<stdfs::path>& home) {
  auto canonical = canonical_path_of(request.source_path);
  if (!canonical.has_value()) return fail("Failed to resolve skill path: " + canonical.error().display());
  const stdfs::path skill(*canonical);
  SkillFile file{.canonical_path = *canonical, .text = {}, .in_project = false};
  if (home && lies_under(skill, claude_root(*home))) {
    file.in_project = false;
  } else if (lies_under(skill, claude_root(request.project_path))) {
    file.in_project = true;
  } else {
    return fail("Skill file path '" + to_valid_utf8(*canonical) + "' is outside allowed directories");
  }
  auto text = fs::read_file(skill);
  if (!text.has_value()) return fail("Failed to read skill file: " + text.error().io.display());
  // Bad bytes are an error here rather than being replaced, so the parser and the prompt work on
  // the file's exact text.
  if (!is_valid_utf8(*text)) return fail(std::string("Failed to read skill file: stream did not contain valid UTF-8"));
  file.text = std::move(*text);
  return file;
}

// Splits at commas, trims each name and drops empty ones: "Read, , Grep," gives "Read" and "Grep".
std::vector<std::string> allowed_tools_of(const std::string& value) {
  std::vector<std::string> tools;
  std::string_view rest = value;
  while (true) {
    const auto comma = rest.find(',');
    // Without a comma the count is npos, so substr takes all that remains and the loop ends after
    // this name.
    const std::string_view tool = trim_white_space(rest.substr(0, comma));
    if (!tool.empty()) tools.emplace_back(tool);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return tools;
}

// One template command of the body, and what the checks made of it.
struct TemplateCommand {
  // The text as written is what the approval question shows; the words split from it are what gets
  // run.
  std::string text;
  std::optional<std::string> refusal;
  std::vector<std::string> words;  // when not refused
};

// The body cut into literal pieces and template commands, in order: pieces
// [i] precedes commands[i]; pieces has one more element.
struct TemplatedBody {
  std::vector<std::string> pieces;
  std::vector<TemplateCommand> commands;
};

// "a !`date` b" becomes the pieces "a " and " b" with the command "date" between them. The literal
// text is gathered across passes, so an unclosed opener joins the piece around it.
TemplatedBody split_templated_body(std::string_view body) {
  TemplatedBody out;
  std::string literal;
  std::size_t at = 0;
  while (true) {
    const auto open = body.find("!`", at);
    if (open == std::string_view::npos) {
      literal.append(body.substr(at));
      break;
    }
    literal.append(body.substr(at, open - at));
    const auto close = body.find('`', open + 2);
    if (close == std::string_view::npos) {
      // An unclosed opener stays as written.
      literal.append("!`");
      // No backtick follows this opener, so the next search finds no other opener and copies the
      // rest as literal text.
      at = open + 2;
      continue;
    }
    TemplateCommand command{.text = std::string(body.substr(open + 2, close - open - 2)), .refusal = {}, .words = {}};
    command.refusal = check_template_command(command.text);
    if (!command.refusal) {
      auto words = split_template_words(command.text);
      // A command that cannot be split, or has no words, is refused. A command without a refusal
      // thus has at least one word, which program_and_args relies on when it calls front().
      if (words && !words->empty()) {
        command.words = std::move(*words);
      } else {
        command.refusal = kShellSyntaxRefusal;
      }
    }
    // Pushed even when empty, as between two adjacent commands, because the pieces are matched to
    // commands by index.
    out.pieces.push_back(std::move(literal));
    literal.clear();
    out.commands.push_back(std::move(command));
    at = close + 1;
  }
  out.pieces.push_back(std::move(literal));
  return out;
}

// Lets the caller skip the question when every command is already refused.
bool has_runnable_command(const TemplatedBody& body) {
  for (const auto& command : body.commands) {
    if (!command.refusal) return true;
  }
  return false;
}

// One question covers all runnable commands of the file. Refused ones are left out of the message
// because they will not run whatever the answer is.
boost::asio::awaitable<bool> project_commands_approved(const SkillExpansionServices& services,
                                                       const SkillFile& file, const std::string& project,
                                                       const TemplatedBody& body) {
  if (services.confirmer == nullptr) co_return false;
  std::string message = "The file " + file.canonical_path + " of the project " + project +
                        " asks to run these commands in the project folder, without a shell:\n";
  for (const auto& command : body.commands) {
    if (!command.refusal) message += "\n  " + command.text;
  }
  confirm::ConfirmRequest request{.title = "Run the template commands of a project file?",
                                  .message = std::move(message),
                                  .level = confirm::ConfirmLevel::kWarning,
                                  .confirm_label = "Run commands",
                                  .cancel_label = "Don't run",
                                  .wait = confirm::kDefaultConfirmWait};
  const auto outcome = co_await services.confirmer->confirm(std::move(request));
  // Any outcome other than an explicit confirmation counts as a no.
  co_return outcome == confirm::ConfirmOutcome::kConfirmed;
}

// The program of a word list: leading NAME=value words go to `env`, as the
// shell would pass them; a bare name is looked up on the search path.
std::pair<std::string, std::vector<std::string>> program_and_args(const std::vector<std::string>& words) {
  // "A=1 make test" runs env with the arguments "A=1", "make", "test"; "git status" runs git with
  // "status". That is why the argument list starts at word 0 in the first case and at word 1 in
  // the second.
  const bool assigns = words.front().find('=') != std::string::npos;
  const std::string name = assigns ? std::string("env") : words.front();
  std::string program = name;
  if (name.find('/') == std::string::npos) {
    auto found = platform::find_on_search_path(name, platform::augmented_path());
    // When no absolute match is found, the bare name is passed on and the runner deals with it.
    if (found && found->is_absolute()) program = found->native();
  }
  std::vector<std::string> args(words.begin() + (assigns ? 0 : 1), words.end());
  return {std::move(program), std::move(args)};
}

// The guard is obtained before the command starts and moves into the spec, so the runner owns it
// from then on. Both failures return as text, which keeps the rest of the expansion going.
boost::asio::awaitable<std::string> run_template_command(const SkillExpansionServices& services,
                                                         const std::string& project, const TemplateCommand& command) {
  std::vector<std::string> paths{project};
  auto guard = co_await merge_integration::await_repository_mutation_guard(services.database, std::move(paths));
  if (!guard.has_value()) co_return "[blocked: " + guard.error() + "]";
  auto invocation = program_and_args(command.words);
  agents::OneshotCommandSpec spec{.repository_guard = std::move(*guard),
                                  .program = std::move(invocation.first),
                                  .args = std::move(invocation.second),
                                  .working_dir = project,
                                  .timeout = services.command_timeout};
  auto ran = co_await agents::run_contained_oneshot(std::move(spec));
  if (!ran.has_value()) co_return "[command error: " + ran.error() + "]";
  // Only standard output is taken from a completed run; no exit status is looked at here.
  co_return std::string(trim_white_space(ran->stdout_text));
}

// The position skips past the inserted text, so a replacement that contains the search text is not
// replaced again and the loop ends. The search text must not be empty.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

}  // namespace skill_expansion_detail

std::vector<std::string> argument_words(std::string_view arguments) {
  using namespace skill_expansion_detail;
  std::vector<std::string> words;
  for (auto word : split_white_space(arguments)) words.emplace_back(word);
  return words;
}

std::string substitute_placeholders(std::string text, std::string_view arguments, std::string_view session_id,
                                    std::string_view skill_dir) {
  using namespace skill_expansion_detail;
  const auto words = argument_words(arguments);
  // A word number past the end gives an empty view, so "$5" with two arguments disappears from the
  // text.
  auto word = [&words](std::size_t n) -> std::string_view { return n < words.size() ? words[n] : std::string_view(); };
  // The indexed form has to go first. With the arguments "x y", "$ARGUMENTS[0]" becomes "x"; if
  // plain "$ARGUMENTS" were replaced earlier, it would become "x y[0]".
  for (std::size_t n = 0; n < 10; ++n) replace_all(text, "$ARGUMENTS[" + std::to_string(n) + "]", word(n));
  replace_all(text, "$ARGUMENTS", arguments);
  replace_all(text, "${ARGUMENTS}", arguments);
  // Only one digit is matched, so "$10" becomes the second word followed by "0".
  for (std::size_t n = 0; n < 10; ++n) replace_all(text, "$" + std::to_string(n), word(n));
  replace_all(text, "${CLAUDE_SESSION_ID}", session_id);
  replace_all(text, "${CLAUDE_SKILL_DIR}", skill_dir);
  return text;
}

// Both parameters are taken by value, so they live in the coroutine frame across every suspension,
// and the helpers awaited here may hold references to them.
boost::asio::awaitable<Result<ExpandedSkill, std::string>> expand_skill(SkillExpansionRequest request,
                                                                        SkillExpansionServices services) {
  using namespace skill_expansion_detail;
  auto read = [request, home = services.home] { return read_skill_file(request, home); };
  auto read_done = co_await rt::run_blocking(std::move(read));
  if (!read_done.has_value()) co_return fail(read_done.error().display());
  QZ_CO_TRY(SkillFile file, std::move(*read_done));

  const CommandFrontMatter front = parse_front_matter(file.text);
  ExpandedSkill expanded;
  // A missing key leaves the list unset, which differs from a key whose value names no tool and so
  // gives an empty list.
  if (const std::string* tools = front.find("allowed-tools")) expanded.allowed_tools = allowed_tools_of(*tools);
  if (const std::string* model = front.find("model")) expanded.model = *model;
  const std::string* context = front.find("context");
  expanded.context_fork = context != nullptr && *context == "fork";

  TemplatedBody body = split_templated_body(front.body);
  // Files of the home start out approved. A project file with nothing runnable stays unapproved
  // without being asked about, which changes nothing since each of its commands has its own
  // refusal.
  bool approved = !file.in_project;
  if (file.in_project && has_runnable_command(body)) {
    approved = co_await project_commands_approved(services, file, request.project_path, body);
  }
  // front() is valid even for an empty body, because the split always adds a final piece.
  std::string text = std::move(body.pieces.front());
  for (std::size_t i = 0; i < body.commands.size(); ++i) {
    const TemplateCommand& command = body.commands[i];
    // Tested before approval, so a refused command reports its own reason even when the person
    // declined.
    if (command.refusal) {
      text += "[blocked: " + *command.refusal + "]";
    } else if (!approved) {
      text += std::string("[blocked: ") + kApprovalRefusal + "]";
    } else {
      // Awaited one at a time, so a later command sees the files an earlier one left behind.
      std::string output = co_await run_template_command(services, request.project_path, command);
      text += output;
    }
    text += body.pieces[i + 1];
  }

  const std::string skill_dir = to_valid_utf8(std::filesystem::path(file.canonical_path).parent_path().native());
  expanded.prompt = substitute_placeholders(std::move(text), request.arguments, request.cli_session_id, skill_dir);
  co_return expanded;
}

}  // namespace qz::composer
