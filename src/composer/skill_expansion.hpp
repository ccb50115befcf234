#pragma once
// Expanding a file-based slash command or skill into a finished prompt: the
// file must lie inside the `.claude` folder of the user's home or of the
// project (tested on its canonical path, component by component); its
// template commands run once, in order, and are replaced by their output;
// then the arguments and a few variables are substituted.
//
// Template commands never fail the call; each becomes text in the prompt:
// its output (trimmed), or "[blocked: <refusal>]" (the allowlist, shell
// syntax, a project file's commands the person did not approve, the
// repository guard), or "[command error: <runner message>]". They run
// without a shell through the one-shot runner, in the project folder, within
// the time limit, each under its own repository guard. Commands of a file in
// the project's `.claude` folder are repository content: they run only once
// the person at the machine has approved that file's exact commands through
// the confirmer; files of the user's home run as they are.
//
// Failures: "Failed to resolve skill path: <error>", "Skill file path
// '<path>' is outside allowed directories", "Failed to read skill file:
// <error>". Runs on the async runtime; file work on the blocking pool.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"

namespace qz::storage {
class Database;
}
namespace qz::confirm {
class Confirmer;
}

namespace qz::composer {

struct ExpandedSkill {
  std::string prompt;
  std::optional<std::vector<std::string>> allowed_tools;
  std::optional<std::string> model;
  bool context_fork = false;

  bool operator==(const ExpandedSkill&) const = default;
};

struct SkillExpansionRequest {
  std::string project_path;
  std::string source_path;
  std::string arguments;
  std::string cli_session_id;
};

struct SkillExpansionServices {
  // Where the repository guard reads the supervised runs; null: none.
  storage::Database* database = nullptr;
  // Who approves a project file's commands; null: nobody, so they never run.
  const confirm::Confirmer* confirmer = nullptr;
  // Unknown: only the project's `.claude` folder is allowed.
  std::optional<std::filesystem::path> home;
  std::chrono::milliseconds command_timeout{std::chrono::seconds(10)};
};

boost::asio::awaitable<Result<ExpandedSkill, std::string>> expand_skill(SkillExpansionRequest request,
                                                                        SkillExpansionServices services);

// The argument words: `arguments` split at Unicode white space.
[[nodiscard]] std::vector<std::string> argument_words(std::string_view arguments);

// Substitutes, each step over the whole text in this order: "$ARGUMENTS[N]"
// (N = 0..9), "$ARGUMENTS", "${ARGUMENTS}", "$N" (N = 0..9),
// "${CLAUDE_SESSION_ID}", "${CLAUDE_SKILL_DIR}". A missing word is empty.
[[nodiscard]] std::string substitute_placeholders(std::string text, std::string_view arguments,
                                                  std::string_view session_id, std::string_view skill_dir);

}  // namespace qz::composer

template <>
struct qz::json::RecordTraits<qz::composer::ExpandedSkill> {
  using R = qz::composer::ExpandedSkill;
  static constexpr std::string_view name = "ExpandedSkill";
  static constexpr auto fields =
      std::make_tuple(field("prompt", &R::prompt), field("allowed_tools", &R::allowed_tools),
                      field("model", &R::model), field("context_fork", &R::context_fork));
};
