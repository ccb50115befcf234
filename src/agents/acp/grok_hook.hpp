#pragma once
// The Grok CLI's approval hook. Before a Grok process starts, three things
// are prepared:
// - $HOME/.quillarbor/grok-approval-hook.sh (0700): a /bin/sh script that
//   forwards each pre-tool-use payload, tagged with the session id, to the
//   approval server's /grok-tool-approval route on loopback and prints the
//   verdict (exit 0); any failure or an empty answer prints the deny verdict
//   and exits 2. The session's approval token travels as a header that curl
//   reads from descriptor 3, never on a command line.
// - $HOME/.quillarbor/grok-home (0700, the child's GROK_HOME): config.toml
//   switching off every foreign configuration, hooks/gate.json registering
//   the script as the only PreToolUse hook, and copies (0600) of the user's
//   ~/.grok/auth.json and agent_id; a staged copy whose source is gone is
//   removed.
// - the environment pairs that point Grok at that home and the script at
//   the server.
// Every file is written whole through a temporary, fsync and rename, so a
// Grok starting meanwhile never reads a half-written gate.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "agents/acp/acp_child_environment.hpp"
#include "core/result.hpp"

namespace qz::agents::acp {

inline constexpr int kGrokHookRequestTimeoutSecs = 320;
inline constexpr int kGrokGateTimeoutSecs = 360;

[[nodiscard]] std::string grok_hook_script_text();
[[nodiscard]] std::string grok_gate_json_text(const std::filesystem::path& script);
[[nodiscard]] std::string_view grok_managed_config_text();

// `home` absent: $HOME ("Cannot determine home directory for the grok hook").
// "Could not create ~/.quillarbor: {error}", "Could not write the grok hook
// script: {error}".
Result<std::filesystem::path, std::string> write_grok_hook_script(std::optional<std::filesystem::path> home = {});
// The managed home's path. "Cannot determine the home directory for
// GROK_HOME", "Could not create the managed GROK_HOME: {error}", "Could not
// write the managed grok config: {error}", "Could not write the grok
// approval gate: {error}", "Could not stage grok credentials: {error}".
Result<std::filesystem::path, std::string> prepare_grok_home(const std::filesystem::path& script,
                                                             std::optional<std::filesystem::path> home = {});
// GROK_HOME, QUILLARBOR_APPROVAL_PORT, QUILLARBOR_SESSION_ID and, when the
// server issued one, QUILLARBOR_APPROVAL_TOKEN, in this order.
[[nodiscard]] EnvPairs grok_hook_env(const std::filesystem::path& grok_home, std::uint16_t approval_port,
                                     const std::string& session_id, const std::optional<std::string>& approval_token);

}  // namespace qz::agents::acp
