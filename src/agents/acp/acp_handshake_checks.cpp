/*
 * Decides whether an agent's handshake answers can be accepted and which MCP servers it is
 * offered. The two attest functions stop at the first mismatch and hand back text, which the
 * handshake wraps in an error, while check_acp_session_id and classify_session_request_error build
 * the AgentError themselves. filter_mcp_servers_for_agent runs between the two requests, on the
 * capabilities found in the first answer.
 */
#include "agents/acp/acp_handshake_checks.hpp"

#include <fmt/format.h>

#include "agents/acp/acp_agent_requests.hpp"
#include "agents/acp/acp_mcp_records.hpp"
#include "agents/acp/acp_session_readers.hpp"
#include "core/log/log.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"

namespace qz::agents::acp {

namespace acp_handshake_checks_detail {

// Duplicate ids are not merged: the first match in array order wins. The pointer refers into
// result and is valid only as long as that value lives unchanged.
const json::Value* first_config_option(const json::Value& result, std::string_view id) {
  const json::Value* options = result.find("configOptions");
  if (options == nullptr || !options->is_array()) return nullptr;
  for (const json::Value& entry : *options->as_array()) {
    const json::Value* entry_id = entry.find("id");
    if (entry_id != nullptr && entry_id->is_string() && *entry_id->as_string() == id) return &entry;
  }
  return nullptr;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace acp_handshake_checks_detail

std::optional<std::string> attest_managed_initialize(const json::Value& initialize_result) {
  const json::Value* version = initialize_result.find("protocolVersion");
  // The number has to be an unsigned integer, so a version sent as the string "1" is refused too.
  if (version == nullptr || !version->is_u64() || version->as_u64() != 1U) {
    return std::string("managed OpenCode initialize did not attest the required ACP protocol version 1");
  }
  const json::Value* capabilities = initialize_result.find("agentCapabilities");
  if (capabilities == nullptr || !capabilities->is_object()) {
    return std::string("managed OpenCode initialize omitted its negotiated agent capabilities");
  }
  return std::nullopt;
}

std::optional<std::string> attest_managed_session_new(const json::Value& session_result,
                                                      const std::optional<std::string>& planned_model) {
  const json::Value* mode = acp_handshake_checks_detail::first_config_option(session_result, "mode");
  if (mode == nullptr) return std::string("managed OpenCode session/new omitted the attested mode config option");
  const json::Value* current = mode->find("currentValue");
  if (current == nullptr || !current->is_string() || *current->as_string() != kManagedOpenCodeMode) {
    return fmt::format("managed OpenCode session/new did not activate `{}`", kManagedOpenCodeMode);
  }
  // Being current is not enough: the agent must also list the mode among its options, so a missing
  // or non-array options member counts as not advertised.
  bool advertised = false;
  if (const json::Value* options = mode->find("options"); options != nullptr && options->is_array()) {
    for (const json::Value& option : *options->as_array()) {
      const json::Value* value = option.find("value");
      if (value != nullptr && value->is_string() && *value->as_string() == kManagedOpenCodeMode) advertised = true;
    }
  }
  if (!advertised) {
    return fmt::format("managed OpenCode session/new did not advertise `{}` as an available agent",
                       kManagedOpenCodeMode);
  }
  if (!planned_model) return std::nullopt;
  auto serving = current_model_from_config_options(session_result);
  if (!serving) return std::string("managed OpenCode session/new omitted the serving model attestation");
  if (*serving != *planned_model) {
    return fmt::format("managed OpenCode activated model `{}` instead of `{}`", *serving, *planned_model);
  }
  return std::nullopt;
}

Result<std::string, AgentError> check_acp_session_id(std::string_view id, std::string_view label) {
  // Only the ends are trimmed, so "a b" passes while " ab" does not; a tab in the middle is caught
  // by the loop below as a control character.
  bool valid = !id.empty() && trim_white_space(id) == id;
  if (valid) {
    // Whole code points are tested, not bytes. U+00C9 is encoded as C3 89, and the byte 89 alone
    // would fall in the control range 7F to 9F, yet the character is accepted.
    for (std::size_t at = 0; at < id.size() && valid;) {
      const std::size_t length = utf8_sequence_length(id, at);
      // Length 0 marks a malformed sequence; testing it first keeps utf8_code_point from being
      // called with it.
      if (length == 0 || acp_handshake_checks_detail::is_control(utf8_code_point(id, at, length))) valid = false;
      at += length == 0 ? 1 : length;
    }
  }
  if (!valid) {
    return fail(AgentError(agent_error::ProtocolError{fmt::format("{} carried an invalid ACP session id", label)}));
  }
  return std::string(id);
}

AgentError classify_session_request_error(std::string_view method, const AcpRequestError& error) {
  const std::string text = display_text(error);
  std::string lower = text;
  // Only the copy used for the search is lowered; the message keeps the original spelling.
  // "Unauthorized" contains "auth" and so gives AuthRequired.
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower.find("auth") != std::string::npos) {
    return AgentError(agent_error::AuthRequired{fmt::format(
        "OpenCode needs a signed-in provider: run `opencode auth login` in a terminal, then retry. ({})", text)});
  }
  return AgentError(agent_error::ProtocolError{fmt::format("{} failed: {}", method, text)});
}

json::Array filter_mcp_servers_for_agent(const std::vector<AcpMcpServer>& servers,
                                         const json::Value& agent_capabilities) {
  json::Array records;
  if (servers.empty()) return records;
  const json::Value* http = acp_pointer(agent_capabilities, "/mcpCapabilities/http");
  // An agent that says nothing about http is still offered the servers; silence is not taken as a
  // refusal.
  if (http != nullptr && http->as_bool() == false) {
    QZ_LOG_WARN(kAcpTarget, "[acp] agent declares mcpCapabilities.http=false — skipping {} internal MCP server(s)",
                servers.size());
    return records;
  }
  for (const AcpMcpServer& server : servers) {
    if (auto record = internal_mcp_server_record(server.name, server.url)) records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace qz::agents::acp
