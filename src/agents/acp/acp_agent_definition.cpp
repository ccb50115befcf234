/*
 * Keeps one constant record per ACP agent and turns such a record into the things a start needs:
 * launch arguments and a not-found error. A caller gets a record through acp_definition_for or
 * directly, then passes it by reference to the helpers, which keep no state of their own. The
 * launch shape is chosen by wrapper_form alone, so a record must fill the member that belongs to
 * its form. The filter for context servers works on plain JSON and does not use the records.
 */
#include "agents/acp/acp_agent_definition.hpp"

#include <fmt/format.h>

namespace qz::agents::acp {

const AcpAgentDefinition& opencode_definition() {
  // Built on the first call and kept until the program ends, so references and pointers to the
  // record can be stored freely. Its string views point at literals, which live just as long.
  static const AcpAgentDefinition definition{
      .agent = AgentId::kOpenCode,
      .id = "opencode",
      .display_name = "OpenCode",
      .binary_name = "opencode",
      .wrapper_form = false,
      .subcommand = {{"acp"}},
      .wrapper = {},
      .session_new_extra = std::nullopt,
      .minimum_version = "1.17.18",
      .tested_maximum_version = "1.17.18",
      .install_page = "https://opencode.ai/docs",
      .sign_in_hint = " (or `npm install -g opencode-ai`), then sign in with: opencode auth login",
      .process_kind = OwnedProcessKind::kOpenCodeSession,
      .agent_code = 6};
  return definition;
}

const AcpAgentDefinition& grok_definition() {
  static const AcpAgentDefinition definition{
      .agent = AgentId::kGrok,
      .id = "grok",
      .display_name = "Grok Build",
      .binary_name = "grok",
      .wrapper_form = true,
      .subcommand = {},
      .wrapper = {.leading = {"--permission-mode", "default", "agent", "--no-leader"},
                  .trailing = {"stdio"},
                  .model_flag = "-m",
                  .effort_flag = "--reasoning-effort"},
      .session_new_extra = "rules",
      .minimum_version = "1.0.0",
      .tested_maximum_version = "1.0.3",
      .install_page = "https://x.ai/cli",
      .sign_in_hint = ", then sign in with: grok login",
      .process_kind = OwnedProcessKind::kGrokSession,
      .agent_code = 7};
  return definition;
}

const AcpAgentDefinition* acp_definition_for(AgentId agent) {
  switch (agent) {
    case AgentId::kOpenCode:
      return &opencode_definition();
    case AgentId::kGrok:
      return &grok_definition();
    // Callers must test the pointer for null before using it, because any other agent id ends
    // here.
    default:
      return nullptr;
  }
}

std::vector<std::string> build_acp_launch_args(const AcpAgentDefinition& definition, std::string_view working_dir,
                                               const std::optional<std::string>& model,
                                               const std::optional<std::string>& effort) {
  std::vector<std::string> args;
  // The subcommand form returns early and ignores model and effort. With the OpenCode record and
  // working directory "/w" the result is: acp --cwd /w.
  if (!definition.wrapper_form) {
    for (auto argument : definition.subcommand.arguments) args.emplace_back(argument);
    args.emplace_back("--cwd");
    args.emplace_back(working_dir);
    return args;
  }
  const auto& wrapper = definition.wrapper;
  for (auto argument : wrapper.leading) args.emplace_back(argument);
  // An empty model counts as not given; otherwise the flag would be followed by an empty argument.
  // With the Grok record, model "m1" and no effort, the result is: --permission-mode default agent
  // --no-leader -m m1 stdio.
  if (wrapper.model_flag && model && !model->empty()) {
    args.emplace_back(*wrapper.model_flag);
    args.push_back(*model);
  }
  if (wrapper.effort_flag && effort && !effort->empty()) {
    args.emplace_back(*wrapper.effort_flag);
    args.push_back(*effort);
  }
  for (auto argument : wrapper.trailing) args.emplace_back(argument);
  return args;
}

AgentError acp_binary_not_found(const AcpAgentDefinition& definition) {
  // The hint points at the vendor's page rather than quoting a download piped
  // into a shell: a user who pastes it should see what they run first.
  return AgentError::binary_not_found(fmt::format("{} CLI not found. Install with: the installer on {}{}",
                                                  definition.display_name, definition.install_page,
                                                  definition.sign_in_hint));
}

json::Array without_project_context_server(const json::Array& servers) {
  // Entries are copied into a new array, so the caller's list is left as it was.
  json::Array kept;
  for (const auto& entry : servers) {
    const json::Value* name = entry.find("name");
    const std::string* text = name != nullptr ? name->as_string() : nullptr;
    if (text != nullptr && *text == kProjectContextServerName) continue;
    kept.push_back(entry);
  }
  return kept;
}

}  // namespace qz::agents::acp
