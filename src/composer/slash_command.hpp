#pragma once
// SlashCommand: one command the chat input can offer, whether read from a
// Markdown file (a command, a prompt or a skill) or built into the
// application or the agent's CLI, and the three fixed tables of built-in
// commands. Its JSON keys are snake_case, in declared order; the optional
// fields are written as null when absent.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/record.hpp"

namespace qz::composer {

inline constexpr std::string_view kSkillCategory = "skill";
inline constexpr std::string_view kBuiltInCategory = "built-in";
inline constexpr std::string_view kCliOnlyCategory = "cli-only";

struct SlashCommand {
  std::string name;
  std::string description;
  // "skill" for every file-based entry, "built-in" or "cli-only" for the tables.
  std::string category;
  std::optional<std::string> source_path;
  std::optional<std::string> argument_hint;
  std::optional<std::string> model;
  bool user_invocable = true;

  bool operator==(const SlashCommand&) const = default;
};

// "skill" 0, "built-in" 1, "cli-only" 2, any other text 3.
[[nodiscard]] int category_rank(std::string_view category);

// The application's own commands (7, category "built-in").
[[nodiscard]] std::vector<SlashCommand> builtin_commands();
// The Claude Code CLI's commands (38, category "cli-only").
[[nodiscard]] std::vector<SlashCommand> claude_cli_commands();
// The Codex CLI's commands (17, category "cli-only").
[[nodiscard]] std::vector<SlashCommand> codex_cli_commands();

}  // namespace qz::composer

template <>
struct qz::json::RecordTraits<qz::composer::SlashCommand> {
  using R = qz::composer::SlashCommand;
  static constexpr std::string_view name = "SlashCommand";
  static constexpr auto fields =
      std::make_tuple(field("name", &R::name), field("description", &R::description), field("category", &R::category),
                      field("source_path", &R::source_path), field("argument_hint", &R::argument_hint),
                      field("model", &R::model), field("user_invocable", &R::user_invocable));
};
