#pragma once
// What both ways of running OpenCode share, and the isolated runtime of a
// managed (orchestration-owned) OpenCode session.
//
// A managed session runs in a private directory tree that stands in for
// OpenCode's home, XDG folders, configuration, database and Git global
// configuration; the whole configuration travels in environment variables,
// every tool decision is "ask", and only the route provider's own ambient
// credential is passed on. `build_isolated_runtime_policy` builds that tree
// and the 27 environment assignments that point OpenCode at it.
//
// Blocking file-system work; no shared state, so sessions build in parallel.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "agents/acp/acp_child_environment.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"
#include "settings/app_settings.hpp"

namespace qz::agents::acp {

// The failure of the OpenCode configuration builders (the isolated runtime
// and the workspace opencode.json merge).
struct OpenCodeConfigError {
  enum class Kind {
    kNotManageable,  // the workspace file has a shape we cannot manage
    kWrite,          // a file or folder could not be read, created or written
    kInvalidPolicy,  // route, provider settings, ambient auth or a path breaks the rules
  };
  Kind kind;
  std::string message;

  static OpenCodeConfigError not_manageable(std::string message) { return {Kind::kNotManageable, std::move(message)}; }
  static OpenCodeConfigError write(std::string message) { return {Kind::kWrite, std::move(message)}; }
  static OpenCodeConfigError invalid_policy(std::string message) { return {Kind::kInvalidPolicy, std::move(message)}; }

  // The message behind its kind's lead-in.
  [[nodiscard]] std::string display() const;
  friend bool operator==(const OpenCodeConfigError&, const OpenCodeConfigError&) = default;
};

// Every tool decision "ask": 19 rules, 290 characters, ending with the
// catch-all `"**":"ask"}`. Passed as OPENCODE_PERMISSION and, parsed, as the
// `permission` of the configuration and of the managed agent.
inline constexpr std::string_view kManagedPermissionPolicy =
    R"({"read":"ask","edit":"ask","glob":"ask","grep":"ask","list":"ask","bash":"ask","task":"ask",)"
    R"("external_directory":"ask","todowrite":"ask","todoread":"ask","webfetch":"ask","websearch":"ask",)"
    R"("codesearch":"ask","lsp":"ask","skill":"ask","question":"ask","doom_loop":"ask","*":"ask","**":"ask"})";

// OpenCode knows a custom (OpenAI-compatible) provider as this prefix
// followed by the configuration's id.
inline constexpr std::string_view kCustomProviderPrefix = "quillarbor-";

struct IsolatedRuntimeRequest {
  std::filesystem::path isolation_root;
  std::span<const settings::OpenCodeProviderConfig> providers;
  std::optional<std::string> model;  // the frozen route "provider/model"
  std::optional<std::string> reasoning_effort;
  std::optional<std::filesystem::path> ambient_auth_path;  // the user's own OpenCode auth.json
  std::optional<std::string> instructions;                 // the reviewer contract, or none
};

// The route's provider id (the text before the first "/"); InvalidPolicy when
// the route is blank, has no "/", or either side is empty or padded.
[[nodiscard]] Result<std::string_view, OpenCodeConfigError> validate_managed_route(
    const std::optional<std::string>& model);

// The next enabled configuration serving `provider_id` ("quillarbor-{id}" for
// one with a base URL, its own id otherwise); the cursor moves past it, so a
// second call finds a second match. Exact, case-sensitive.
[[nodiscard]] const settings::OpenCodeProviderConfig* find_enabled_provider(
    std::span<const settings::OpenCodeProviderConfig>& cursor, std::string_view provider_id);

// {"npm":"@ai-sdk/openai-compatible","options":{"baseURL":…,"apiKey":"{env:NAME}"}}:
// the key itself never goes into a file, only the variable that carries it
// (and only when the configuration names a saved key).
[[nodiscard]] json::Value custom_provider_entry(const settings::OpenCodeProviderConfig& provider);

// The path's text; InvalidPolicy "managed {label} path cannot be represented
// as UTF-8" otherwise.
[[nodiscard]] Result<std::string, OpenCodeConfigError> managed_path_text(const std::filesystem::path& path,
                                                                         std::string_view label);

// The ambient auth entry of the route's provider, kept only when its `type`
// is "api" or "oauth": an object of at most one member.
[[nodiscard]] json::Object route_auth_entries(const json::Object& ambient, std::string_view provider_id);

// Builds the isolation root's tree and returns the 27 assignments, in order.
[[nodiscard]] Result<EnvPairs, OpenCodeConfigError> build_isolated_runtime_policy(
    const IsolatedRuntimeRequest& request);

}  // namespace qz::agents::acp
