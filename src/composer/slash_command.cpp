/*
 * Supplies fixed lists of slash commands as SlashCommand records, and a number for ordering
 * categories. Each list is a constant table of names and descriptions, and one shared helper turns
 * rows into records that own their strings. Nothing is read from disk and no state is kept, so
 * each call builds a fresh list that the caller may change.
 */
#include "composer/slash_command.hpp"

#include <span>

namespace qz::composer {
namespace slash_command_detail {

// The views point at string literals, which live as long as the program, so rows need no storage
// of their own.
struct NamedCommand {
  std::string_view name;
  std::string_view description;
};

// A row has no place for an argument hint. The one for "rename" is added in builtin_commands by
// matching the name, so renaming that row means changing the match too.
constexpr NamedCommand kApplicationCommands[] = {
    {"clear", "Clear conversation and restart session"},
    {"compact", "Compact conversation context"},
    {"cost", "Show session cost and token stats"},
    {"context", "Show context window usage"},
    {"exit", "Close current session"},
    {"help", "Show help information"},
    {"rename", "Rename current session"},
};

// Kept in alphabetical order, which is also the order of the returned records. None of these names
// appears in the application table.
constexpr NamedCommand kClaudeCliCommands[] = {
    {"add-dir", "Add a directory to context"},
    {"agents", "Manage agent configurations"},
    {"bug", "Report a bug to Anthropic"},
    {"chrome", "Open Chrome DevTools"},
    {"config", "Configure Claude Code preferences"},
    {"copy", "Copy last response to clipboard"},
    {"desktop", "Open desktop integration"},
    {"diff", "Show session diff"},
    {"doctor", "Run Claude doctor diagnostics"},
    {"export", "Export conversation"},
    {"fast", "Toggle fast mode"},
    {"fork", "Fork current session"},
    {"hooks", "Manage hooks"},
    {"ide", "Open IDE integration"},
    {"init", "Initialize CLAUDE.md in project"},
    {"keybindings", "Configure keybindings"},
    {"login", "Log in to Claude"},
    {"logout", "Log out of Claude"},
    {"loop", "Run a prompt on a recurring interval"},
    {"mcp", "Manage MCP servers"},
    {"memory", "Edit CLAUDE.md memory"},
    {"model", "Change model"},
    {"permissions", "Manage permissions"},
    {"plan", "Toggle plan mode"},
    {"plugin", "Manage plugins"},
    {"release-notes", "Show release notes"},
    {"remote-control", "Remote control settings"},
    {"resume", "Resume a session"},
    {"rewind", "Rewind conversation"},
    {"sandbox", "Sandbox settings"},
    {"skills", "List available skills"},
    {"stats", "Show usage stats"},
    {"status", "Show status"},
    {"statusline", "Configure status line"},
    {"terminal-setup", "Set up terminal"},
    {"theme", "Change theme"},
    {"usage", "Show account usage and billing"},
    {"vim", "Toggle vim mode"},
};

// Several names, such as "plan" and "diff", also stand in the Claude table with other
// descriptions. Both tables get the same category, so a record does not tell which program it
// belongs to; the caller knows from the function it called.
constexpr NamedCommand kCodexCliCommands[] = {
    {"plan", "Switch to Plan mode"},
    {"model", "Select model and reasoning effort"},
    {"approvals", "Adjust the approval policy"},
    {"review", "Review your working-tree changes"},
    {"status", "Show model, approvals, and token usage"},
    {"diff", "Show the working-tree git diff"},
    {"config", "Configure Codex (settings, MCP, account)"},
    {"mcp", "Manage external MCP servers"},
    {"apply", "Apply the latest diff to your working tree"},
    {"features", "Inspect feature flags"},
    {"fork", "Fork a previous interactive session"},
    {"login", "Manage Codex login"},
    {"logout", "Sign out of Codex"},
    {"plugin", "Manage Codex plugins"},
    {"resume", "Resume a previous interactive session"},
    {"sandbox", "Run a command in the Codex sandbox"},
    {"update", "Update Codex to the latest version"},
};

// The span accepts tables of any length, and row order is preserved. The optional fields stay
// empty because these commands come from no file, and every record is marked as invocable by the
// user.
std::vector<SlashCommand> table_records(std::span<const NamedCommand> table, std::string_view category) {
  std::vector<SlashCommand> records;
  records.reserve(table.size());
  for (const auto& row : table) {
    records.push_back(SlashCommand{.name = std::string(row.name),
                                   .description = std::string(row.description),
                                   .category = std::string(category),
                                   .source_path = std::nullopt,
                                   .argument_hint = std::nullopt,
                                   .model = std::nullopt,
                                   .user_invocable = true});
  }
  return records;
}

}  // namespace slash_command_detail

// Skills rank 0, built-in commands 1 and CLI-only commands 2. Any other category gets 3, so an
// ascending sort puts unknown ones last instead of failing; categories sharing that rank need
// another key to be told apart.
int category_rank(std::string_view category) {
  using namespace slash_command_detail;
  if (category == kSkillCategory) return 0;
  if (category == kBuiltInCategory) return 1;
  if (category == kCliOnlyCategory) return 2;
  return 3;
}

std::vector<SlashCommand> builtin_commands() {
  using namespace slash_command_detail;
  auto records = table_records(kApplicationCommands, kBuiltInCategory);
  // Works on the finished records, since the constant table cannot carry the hint. The other
  // records keep an empty one.
  for (auto& record : records) {
    if (record.name == "rename") record.argument_hint = "new name";
  }
  return records;
}

// Returns the Claude table alone; the application's own commands come from builtin_commands, and a
// caller wanting both must join the lists.
std::vector<SlashCommand> claude_cli_commands() {
  return slash_command_detail::table_records(slash_command_detail::kClaudeCliCommands, kCliOnlyCategory);
}

std::vector<SlashCommand> codex_cli_commands() {
  return slash_command_detail::table_records(slash_command_detail::kCodexCliCommands, kCliOnlyCategory);
}

}  // namespace qz::composer
