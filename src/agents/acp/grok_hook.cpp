#include "agents/acp/grok_hook.hpp"

#include <fmt/format.h>

#include <array>
#include <system_error>

#include "agents/approval_hook_script.hpp"
#include "agents/hook_command.hpp"
#include "agents/user_folders.hpp"
#include "core/json/indent.hpp"
#include "core/json/writer.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/copy_file.hpp"
#include "platform/fs/safe_open.hpp"

namespace qz::agents::acp {

namespace grok_hook_detail {

constexpr std::string_view kDenyVerdict =
    R"({"decision":"deny","reason":"Quillarbor could not be reached to approve this tool call."})";

constexpr ApprovalHookFamily kHook{
    .title = "Quillarbor Grok approval hook - DO NOT EDIT (auto-generated).",
    .route = "/grok-tool-approval",
    .deny_reply = kDenyVerdict,
    .request_timeout_secs = kGrokHookRequestTimeoutSecs,
    .keeps_log = false,
    // The deny reply and a failing status both refuse the call.
    .deny_exit_code = 2,
};

constexpr std::string_view kManagedConfig =
    R"(# Quillarbor-managed Grok configuration — DO NOT EDIT (regenerated per spawn).
#
# Quillarbor owns permission enforcement through the PreToolUse hook in
# hooks/gate.json. Foreign-harness discovery is switched off so no ambient
# ~/.claude or ~/.cursor configuration can add hooks, MCP servers or
# instructions that Quillarbor did not put there.

[compat.claude]
skills = false
rules = false
agents = false
mcps = false
hooks = false
sessions = false

[compat.cursor]
skills = false
rules = false
agents = false
mcps = false
hooks = false
sessions = false

[compat.codex]
sessions = false

[features]
telemetry = false

[cli]
auto_update = false
)";

std::optional<std::filesystem::path> home_or_default(std::optional<std::filesystem::path> home) {
  if (home) return home;
  return agents::user_home_dir();
}

// A staged credential follows its source: refreshed while the source is a
// file, removed once it is gone.
Result<void, std::string> stage_credential(const std::filesystem::path& source, const std::filesystem::path& target) {
  std::error_code error;
  if (std::filesystem::is_regular_file(source, error)) {
    if (auto copied = fs::copy_file_atomically(source, target, 0600); !copied) {
      return fail(fmt::format("Could not stage grok credentials: {}", copied.error().display()));
    }
    return {};
  }
  std::filesystem::remove(target, error);
  if (error) return fail(fmt::format("Could not stage grok credentials: {}", error.message()));
  return {};
}

}  // namespace grok_hook_detail

std::string grok_hook_script_text() { return approval_hook_script_text(grok_hook_detail::kHook); }

std::string grok_gate_json_text(const std::filesystem::path& script) {
  std::string text;
  json::Writer writer(text);
  writer.begin_object();
  writer.key("hooks");
  writer.begin_object();
  writer.key("PreToolUse");
  writer.begin_array();
  writer.begin_object();
  writer.key("hooks");
  writer.begin_array();
  writer.begin_object();
  writer.key("type");
  writer.string("command");
  writer.key("command");
  writer.string(agents::hook_command(script));
  writer.key("timeout");
  writer.integer(kGrokGateTimeoutSecs);
  writer.end_object();
  writer.end_array();
  writer.end_object();
  writer.end_array();
  writer.end_object();
  writer.end_object();
  return json::indent_compact_text(text) + "\n";
}

std::string_view grok_managed_config_text() { return grok_hook_detail::kManagedConfig; }

Result<std::filesystem::path, std::string> write_grok_hook_script(std::optional<std::filesystem::path> home) {
  home = grok_hook_detail::home_or_default(std::move(home));
  if (!home) return fail(std::string("Cannot determine home directory for the grok hook"));
  const auto folder = *home / ".quillarbor";
  if (auto created = fs::ensure_private_dir(folder, fs::LooseFolder::kNarrow); !created) {
    return fail(fmt::format("Could not create ~/.quillarbor: {}", created.error().display()));
  }
  auto path = folder / "grok-approval-hook.sh";
  if (auto written = fs::write_file_atomically(path, grok_hook_script_text(), 0700); !written) {
    return fail(fmt::format("Could not write the grok hook script: {}", written.error().display()));
  }
  return path;
}

Result<std::filesystem::path, std::string> prepare_grok_home(const std::filesystem::path& script,
                                                             std::optional<std::filesystem::path> home) {
  using namespace grok_hook_detail;
  home = home_or_default(std::move(home));
  if (!home) return fail(std::string("Cannot determine the home directory for GROK_HOME"));
  const auto managed = *home / ".quillarbor" / "grok-home";
  const auto credentials = *home / ".grok";
  for (const auto& folder : {*home / ".quillarbor", managed, managed / "hooks"}) {
    if (auto created = fs::ensure_private_dir(folder, fs::LooseFolder::kNarrow); !created) {
      return fail(fmt::format("Could not create the managed GROK_HOME: {}", created.error().display()));
    }
  }
  if (auto written = fs::write_file_atomically(managed / "config.toml", kManagedConfig, 0600); !written) {
    return fail(fmt::format("Could not write the managed grok config: {}", written.error().display()));
  }
  if (auto written = fs::write_file_atomically(managed / "hooks" / "gate.json", grok_gate_json_text(script), 0600);
      !written) {
    return fail(fmt::format("Could not write the grok approval gate: {}", written.error().display()));
  }
  for (std::string_view name : {"auth.json", "agent_id"}) {
    QZ_TRY_VOID(stage_credential(credentials / name, managed / name));
  }
  return managed;
}

EnvPairs grok_hook_env(const std::filesystem::path& grok_home, std::uint16_t approval_port,
                       const std::string& session_id, const std::optional<std::string>& approval_token) {
  EnvPairs env{{"GROK_HOME", grok_home.string()},
               {"QUILLARBOR_APPROVAL_PORT", std::to_string(approval_port)},
               {"QUILLARBOR_SESSION_ID", session_id}};
  if (approval_token) env.emplace_back("QUILLARBOR_APPROVAL_TOKEN", *approval_token);
  return env;
}

}  // namespace qz::agents::acp
