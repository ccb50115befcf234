/*
 * Turns settings and server descriptors into the arguments and configuration overrides of a Codex
 * app-server, and picks the project-context server a session is bound to.
 * validate_internal_mcp_descriptor is the one gate for internal servers: both the injected
 * configuration and the binding go through it, so a descriptor refused for one is refused for the
 * other. The functions keep no state between calls.
 */
#include "agents/codex/codex_overrides.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "agents/codex/codex_io_tasks.hpp"
#include "core/log/log.hpp"
#include "core/white_space.hpp"
#include "utils/redaction.hpp"

namespace qz::agents::codex {

namespace codex_overrides_detail {

// An unsigned decimal with at most one leading "+"; nothing for an empty
// text, any other character or an overflow.
std::optional<std::uint64_t> read_version_number(std::string_view part) {
  // The cut comes before the parse, so "146-alpha" reads as 146, while "146rc1" keeps its letters
  // and fails the end check below.
  if (const auto dash = part.find('-'); dash != std::string_view::npos) part = part.substr(0, dash);
  // std::from_chars does not accept a plus sign, so one is taken off here; a second one stays and
  // makes the parse fail.
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  // from_chars stops at the first non-digit without an error, so the end position has to be
  // compared too.
  if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

bool is_bare_key(std::string_view name) {
  // std::all_of is true for an empty range, so an empty name must be refused before it.
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

}  // namespace codex_overrides_detail

std::optional<std::string> validate_internal_mcp_descriptor(const InternalMcpServer& descriptor) {
  if (descriptor.name != kProjectContextServerName) return std::nullopt;
  const std::string_view url = descriptor.url;
  constexpr std::string_view kScheme = "http://";
  if (url.size() < kScheme.size() || !url.starts_with(kScheme)) return std::nullopt;
  const auto rest = url.substr(kScheme.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto authority = rest.substr(0, slash);
  const auto path = rest.substr(slash);
  const auto colon = authority.find(':');
  if (colon == std::string_view::npos || authority.substr(0, colon) != "127.0.0.1") return std::nullopt;
  const auto port_text = authority.substr(colon + 1);
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // Writing the number back refuses other spellings of a port: "08080" parses to 8080 but prints
  // as "8080". "70000" does not fit 16 bits and fails in the parse itself.
  if (error != std::errc() || end != port_text.data() + port_text.size() || port == 0 ||
      std::to_string(port) != port_text) {
    return std::nullopt;
  }
  constexpr std::string_view kPrefix = "/pc-mcp/";
  if (!path.starts_with(kPrefix) || path.size() <= kPrefix.size()) return std::nullopt;
  // The narrow character set also keeps out a further "/", a query, a fragment and percent
  // escapes, so the capability is exactly one path segment.
  for (char c : path.substr(kPrefix.size())) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return std::nullopt;
  }
  return descriptor.url;
}

bool uses_current_multi_agent_form(const std::optional<std::string>& cli_version) {
  using codex_overrides_detail::read_version_number;
  if (!cli_version) return false;
  const std::string_view text = *cli_version;
  const auto dot = text.find('.');
  if (dot == std::string_view::npos) return false;
  const auto rest = text.substr(dot + 1);
  const auto major = read_version_number(text.substr(0, dot));
  // Without a second dot, find gives npos and substr keeps the whole rest, so "0.145" is read like
  // "0.145.0".
  const auto minor = read_version_number(rest.substr(0, rest.find('.')));
  if (!major || !minor) return false;
  // "0.144.9" gives false, "0.145.0" true, and "1.0.0" true through its major part although its
  // minor is 0.
  return *major != 0 || *minor >= 145;
}

std::vector<std::string> build_codex_app_server_args(const CodexAppServerArgsInput& input) {
  std::vector<std::string> args = {"-c", "shell_environment_policy.inherit=all", "-c", "features.code_mode_host=false",
                                   "-c", "model_reasoning_summary=auto"};
  // A limit of 0 stands for no override, and so do settings that could not be loaded.
  if (input.settings_loaded && input.auto_compact_token_limit != 0) {
    args.insert(args.end(), {"-c", fmt::format("model_auto_compact_token_limit={}", input.auto_compact_token_limit)});
  }
  // The two forms take different counts. A limit of 4 gives enabled=true with 3 in the current
  // form and 4 in the earlier one; a limit of 0 is raised to 1 and gives enabled=false with 0 or
  // 1; 100 is lowered to 32.
  const std::uint32_t threads = std::clamp<std::uint32_t>(input.native_agent_limit, 1, 32);
  const char* enabled = threads >= 2 ? "true" : "false";
  if (uses_current_multi_agent_form(input.cli_version)) {
    args.insert(args.end(), {"-c", fmt::format("agents.enabled={}", enabled), "-c",
                             fmt::format("agents.max_concurrent_threads_per_session={}", threads - 1)});
  } else {
    args.insert(args.end(), {"-c", fmt::format("features.multi_agent_v2.enabled={}", enabled), "-c",
                             fmt::format("features.multi_agent_v2.max_concurrent_threads_per_session={}", threads)});
  }
  args.insert(args.end(), {"app-server", "--listen", "stdio://"});
  return args;
}

json::Object build_codex_internal_mcp_config(const std::vector<InternalMcpServer>& descriptors) {
  json::Object overrides;
  for (const auto& descriptor : descriptors) {
    // Redacted before validation, so both log lines below, the refusal included, use the text
    // without the capability.
    const auto shown = utils::redact_bridge_capability_urls(descriptor.url);
    if (auto url = validate_internal_mcp_descriptor(descriptor)) {
      overrides.insert_or_assign(fmt::format("mcp_servers.{}.url", descriptor.name), *url);
      QZ_LOG_INFO(kCodexSpawnTarget, "[codex] injecting internal MCP server `{}` at {}", descriptor.name, shown);
    } else {
      QZ_LOG_WARN(kCodexSpawnTarget, "[codex] refusing to inject malformed internal MCP descriptor `{}` ({})",
                  descriptor.name, shown);
    }
  }
  return overrides;
}

Result<std::vector<std::string>, std::string> build_codex_mcp_scope_args(
    const std::optional<std::vector<std::string>>& mcp_allowlist,
    const Result<std::vector<AgentMcpServer>, std::string>& listed) {
  std::vector<std::string> args;
  // An absent allow-list and an empty one differ: absent leaves the servers alone, even when the
  // listing failed, while empty switches off each listed server.
  if (!mcp_allowlist) return args;
  if (!listed) return fail(listed.error());
  std::vector<std::string> names;
  for (const auto& server : *listed) {
    if (std::find(mcp_allowlist->begin(), mcp_allowlist->end(), server.identity) != mcp_allowlist->end()) continue;
    // The name becomes part of a dotted key, so a name such as "a.b" would address a different
    // setting and leave its server on.
    if (!codex_overrides_detail::is_bare_key(server.name)) {
      return fail(fmt::format("server name `{}` cannot be switched off by an override", server.name));
    }
    names.push_back(server.name);
  }
  // std::unique removes only neighbouring duplicates, so the sort must come first.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (const auto& name : names) args.insert(args.end(), {"-c", fmt::format("mcp_servers.{}.enabled=false", name)});
  return args;
}

std::optional<ProjectContextBinding> derive_project_context_binding(const AgentSpawnConfig& config) {
  if (config.response_only) return std::nullopt;
  const InternalMcpServer* chosen = nullptr;
  // The first descriptor that passes is taken; the pointer refers into config and is read before
  // the function returns.
  for (const auto& descriptor : config.internal_mcp_servers) {
    if (validate_internal_mcp_descriptor(descriptor)) {
      chosen = &descriptor;
      break;
    }
  }
  if (chosen == nullptr) return std::nullopt;
  const auto session_id = trim_white_space(config.session_id);
  const auto project_path = trim_white_space(config.workspace_path);
  if (session_id.empty() || project_path.empty()) return std::nullopt;
  // The project path stands in when no working directory is given or it is blank after trimming.
  std::string effective(project_path);
  if (config.working_dir) {
    if (const auto working = trim_white_space(*config.working_dir); !working.empty()) effective = working;
  }
  return ProjectContextBinding{std::string(session_id), std::string(project_path), std::move(effective), chosen->name,
                               chosen->url};
}

}  // namespace qz::agents::codex
