/*
 * Builds the table that ties IPC command names to the changelog functions. An entry pairs a name
 * with a function pointer and lists where the arguments come from: the shared service, where the
 * function takes one, then the named arguments of the request. The subsystem also lists the
 * ChangelogService as its managed state.
 */
#include "commands/changelog/changelog_digest_commands.hpp"
#include "commands/changelog/changelog_entry_commands.hpp"
#include "commands/changelog/changelog_goal_commands.hpp"
#include "commands/changelog/changelog_key_test_commands.hpp"
#include "commands/changelog/changelog_turn_diff_command.hpp"
#include "ipc/blocking_command.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"

namespace qz::subsystems {

ipc::Subsystem changelog_subsystem() {
  using ipc::arg;
  using ipc::blocking_command;
  using ipc::command;
  using ipc::state;

  // One service handle is reused by the entries below. Only test_changelog_api_key goes without
  // it, because its function has no service parameter.
  const auto service = state<changelog::ChangelogService>("changelog");
  ipc::Subsystem subsystem{.name = "changelog"};
  // The argument lists follow the C++ parameter order, not the names: toolsUsed comes third for
  // capture_changelog_entry but fifth for generate_changelog_entry, as in their signatures. Most
  // arguments are strings, so two swapped names would compile and deliver values to the wrong
  // parameters. changelog_turn_diff is registered with blocking_command because it returns a plain
  // Result rather than an awaitable.
  subsystem.commands = {
      command("capture_changelog_entry", &commands::capture_changelog_entry, service, arg<std::string>("sessionId"),
              arg<std::string>("projectPath"), arg<std::vector<std::string>>("toolsUsed"),
              arg<std::string>("userPrompt"), arg<std::string>("assistantSummary"), arg<std::string>("sessionMode")),
      command("generate_changelog_entry", &commands::generate_changelog_entry, service,
              arg<std::string>("sessionId"), arg<std::string>("projectPath"), arg<std::string>("userPrompt"),
              arg<std::string>("assistantSummary"), arg<std::vector<std::string>>("toolsUsed"),
              arg<std::string>("sessionMode")),
      command("summarize_captured_changelog_entry", &commands::summarize_captured_changelog_entry, service,
              arg<std::string>("captureId"), arg<std::string>("sessionId")),
      command("get_changelog_entries", &commands::get_changelog_entries, service, arg<std::string>("sessionId")),
      command("get_project_changelog_entries", &commands::get_project_changelog_entries, service,
              arg<std::string>("projectPath")),
      command("delete_changelog_entry", &commands::delete_changelog_entry, service, arg<std::string>("entryId")),
      command("generate_session_digest", &commands::generate_session_digest, service, arg<std::string>("sessionId")),
      command("get_session_digest", &commands::get_session_digest, service, arg<std::string>("sessionId")),
      command("generate_session_goal", &commands::generate_session_goal, service, arg<std::string>("sessionId"),
              arg<std::vector<std::string>>("userPrompts")),
      command("summarize_conversation_for_recap", &commands::summarize_conversation_for_recap, service,
              arg<std::string>("sessionId"), arg<std::string>("transcript")),
      blocking_command("changelog_turn_diff", &commands::changelog_turn_diff, service, arg<std::string>("sessionId"),
                       arg<std::string>("entryId"), arg<std::string>("projectPath")),
      command("test_changelog_api_key", &commands::test_changelog_api_key, arg<std::string>("provider"),
              arg<std::string>("apiKey"), arg<std::string>("model")),
  };
  // The type here is the one the service handle above refers to; change both together.
  subsystem.state = {ipc::managed_service<changelog::ChangelogService>("ChangelogService")};
  return subsystem;
}

}  // namespace qz::subsystems
