/*
 * Turns a "provider/model" route into a private directory tree plus the environment variables that
 * tie an OpenCode process to it. The route is validated, matched against the provider settings and
 * given its ambient auth before anything is created on disk, so a refusal at those stages leaves
 * no tree behind. The configuration is then assembled in memory and serialised into one variable,
 * while the opencode.json on disk holds just an empty object. Failures come back as values, and
 * the first one ends the build.
 */
#include "agents/acp/opencode_config.hpp"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "agents/acp/acp_handshake_checks.hpp"
#include "agents/acp/opencode_instructions_file.hpp"
#include "agents/acp/opencode_provider_keys.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/safe_open.hpp"

namespace qz::agents::acp {

namespace opencode_config_detail {

OpenCodeConfigError invalid_policy(std::string message) { return OpenCodeConfigError::invalid_policy(std::move(message)); }
OpenCodeConfigError os_failure(int error_number) {
  return OpenCodeConfigError::write(std::system_category().message(error_number));
}

// Both dereferences are unchecked, so kManagedPermissionPolicy must remain a valid JSON object
// when it is edited.
json::Object managed_permission_object() {
  // Parsed from the one text so that its three uses can never drift apart.
  auto parsed = json::parse(kManagedPermissionPolicy);
  return std::move(*parsed->as_object());
}

// provider → {provider id} → models → {model id} → options → reasoningEffort,
// missing objects created on the way.
void set_route_effort(json::Object& provider, std::string_view provider_id, std::string_view model_id,
                      const std::string& effort) {
  // For "acme/model-a" with effort "high" the walk ends at acme, models, model-a, options and sets
  // reasoningEffort there. A model id containing slashes is one key, not several levels.
  json::Object* node = &provider;
  for (std::string_view name : {provider_id, std::string_view("models"), model_id, std::string_view("options")}) {
    json::Value* child = node->find(name);
    // An existing object is kept, so a custom provider's npm and options members survive beside
    // the new models member; a value of another type is replaced by an empty object.
    if (child == nullptr || !child->is_object()) child = &node->insert_or_assign(std::string(name), json::Object{});
    node = child->as_object();
  }
  node->insert_or_assign("reasoningEffort", json::Value(effort));
}

// The route provider's ambient entry as compact JSON; "{}" without a file.
Result<std::string, OpenCodeConfigError> read_route_auth(const std::optional<std::filesystem::path>& auth_path,
                                                         std::string_view provider_id) {
  if (!auth_path) return std::string("{}");
  auto text = fs::read_file(*auth_path);
  if (!text) {
    // A missing file just means there is no stored credential. Any other read error ends the
    // build, so a session does not start silently without its login.
    if (text.error().os_code() == ENOENT) return std::string("{}");
    return fail(OpenCodeConfigError::write(fmt::format("could not read ambient OpenCode auth at {}: {}",
                                                       auth_path->string(),
                                                       std::system_category().message(text.error().os_code()))));
  }
  auto parsed = json::parse(*text);
  if (!parsed) {
    return fail(invalid_policy(
        fmt::format("ambient OpenCode auth at {} is invalid JSON: {}", auth_path->string(), parsed.error().display())));
  }
  const json::Object* ambient = parsed->as_object();
  if (ambient == nullptr) {
    return fail(invalid_policy(fmt::format("ambient OpenCode auth at {} must be a JSON object", auth_path->string())));
  }
  return json::to_string(json::Value(route_auth_entries(*ambient, provider_id)));
}

Result<void, OpenCodeConfigError> create_runtime_tree(const std::filesystem::path& root) {
  // The agent's own homes: what it keeps there is the session's alone.
  for (const char* name :
       {"home", "xdg-config", "xdg-data", "xdg-state", "xdg-cache", "config-dir", "managed-config-dir"}) {
    // Stops at the first failure. These names must match the ones build_isolated_runtime_policy
    // passes to path_pair, or a variable would point at a folder that was not made.
    if (auto made = fs::create_private_dirs(root / name); !made) return fail(os_failure(made.error().os_code()));
  }
  // A fresh "{}" so that no ambient configuration file is ever picked up.
  for (const auto& [name, content] : {std::pair{"opencode.json", "{}"}, std::pair{"git-global-config", ""}}) {
    if (auto written = fs::write_file_atomically(root / name, content, 0600, fs::Persistence::kVisible); !written) {
      return fail(os_failure(written.error().os_code()));
    }
  }
  return {};
}

// The two link refusals become kInvalidPolicy, while system errors stay kWrite. On success the
// path is also checked for UTF-8, because it is placed in the JSON document.
Result<std::string, OpenCodeConfigError> write_managed_instructions(const std::filesystem::path& root,
                                                                    std::string_view text) {
  auto written = write_instructions_file(root, text);
  if (!written) {
    switch (written.error().kind) {
      case InstructionsWriteError::Kind::kFolderIsLink:
        return fail(invalid_policy("managed instructions directory escaped the isolation root"));
      case InstructionsWriteError::Kind::kFileIsLink:
        return fail(invalid_policy("managed instructions file cannot be a symbolic link"));
      case InstructionsWriteError::Kind::kSystem:
        return fail(OpenCodeConfigError::write(std::move(written).error().message));
    }
  }
  return managed_path_text(*written, "instructions file");
}

// The same permission object goes in twice, at the top level and inside the agent. The agent is
// keyed by kManagedOpenCodeMode, the very name default_agent selects, so the two must change
// together. The caller adds the model and, when needed, instructions and provider.
json::Object managed_document(const json::Object& permission, const std::string& route) {
  json::Object agent{{"description", json::Value("Quillarbor backend-governed orchestration agent")},
                     {"mode", json::Value("primary")},
                     {"permission", json::Value(permission)},
                     {"model", json::Value(route)}};
  json::Object document;
  document.insert_or_assign("default_agent", json::Value(kManagedOpenCodeMode));
  document.insert_or_assign("permission", json::Value(permission));
  document.insert_or_assign("agent", json::Value(json::Object{{std::string(kManagedOpenCodeMode), json::Value(std::move(agent))}}));
  document.insert_or_assign("mcp", json::Value(json::Object{}));
  document.insert_or_assign("plugin", json::Value(json::Array{}));
  return document;
}

}  // namespace opencode_config_detail

std::string OpenCodeConfigError::display() const {
  switch (kind) {
    case Kind::kNotManageable:
      return "existing opencode.json is not manageable: " + message;
    case Kind::kWrite:
      return "could not write opencode.json: " + message;
    case Kind::kInvalidPolicy:
      return "invalid managed OpenCode runtime policy: " + message;
  }
  return message;
}

// The result is a view into the caller's string and is valid just as long as that string lives
// unchanged.
Result<std::string_view, OpenCodeConfigError> validate_managed_route(const std::optional<std::string>& model) {
  using opencode_config_detail::invalid_policy;
  if (!model || is_blank(*model)) {
    return fail(invalid_policy("a managed OpenCode route must freeze an explicit provider/model"));
  }
  const std::string_view route = *model;
  // The first slash splits and later ones stay in the model id: "acme/team/model-a" gives "acme"
  // and "team/model-a".
  const auto slash = route.find('/');
  if (slash == std::string_view::npos) {
    return fail(invalid_policy(fmt::format("managed OpenCode model `{}` must use provider/model syntax", route)));
  }
  const std::string_view provider_id = route.substr(0, slash);
  const std::string_view model_id = route.substr(slash + 1);
  // Padding is refused, not trimmed, because the untouched route is later written to the
  // configuration and cut by the provider id's length.
  if (provider_id.empty() || model_id.empty() || trim_white_space(provider_id) != provider_id ||
      trim_white_space(model_id) != model_id) {
    return fail(invalid_policy(fmt::format("managed OpenCode model `{}` has an invalid provider/model identity", route)));
  }
  return provider_id;
}

// The cursor moves before an entry is judged, so skipped entries are consumed too and the next
// call resumes right after a match. With a base URL, the id "acme" answers to "quillarbor-acme";
// without one, it answers to "acme". The returned pointer refers into the caller's settings, which
// must outlive it.
const settings::OpenCodeProviderConfig* find_enabled_provider(std::span<const settings::OpenCodeProviderConfig>& cursor,
                                                              std::string_view provider_id) {
  while (!cursor.empty()) {
    const settings::OpenCodeProviderConfig& provider = cursor.front();
    cursor = cursor.subspan(1);
    if (!provider.enabled) continue;
    const bool matches = provider.base_url ? provider_id.starts_with(kCustomProviderPrefix) &&
                                                 provider_id.substr(kCustomProviderPrefix.size()) == provider.id
                                           : provider_id == provider.id;
    if (matches) return &provider;
  }
  return nullptr;
}

json::Value custom_provider_entry(const settings::OpenCodeProviderConfig& provider) {
  json::Object options{{"baseURL", json::Value(provider.base_url.value_or(""))}};
  if (provider.api_key_id) {
    // Without a variable name the entry has no apiKey member. Doubled braces are fmt's escape for
    // literal ones, so the name ACME_KEY gives the text {env:ACME_KEY}.
    if (auto name = provider_key_env_name(provider)) {
      options.insert_or_assign("apiKey", json::Value(fmt::format("{{env:{}}}", *name)));
    }
  }
  return json::Value(
      json::Object{{"npm", json::Value("@ai-sdk/openai-compatible")}, {"options", json::Value(std::move(options))}});
}

// Linux paths are arbitrary bytes, whereas JSON text must be UTF-8, so a path that does not fit is
// refused and not altered.
Result<std::string, OpenCodeConfigError> managed_path_text(const std::filesystem::path& path, std::string_view label) {
  if (!is_valid_utf8(path.native())) {
    return fail(
        opencode_config_detail::invalid_policy(fmt::format("managed {} path cannot be represented as UTF-8", label)));
  }
  return path.native();
}

// The matching entry is copied whole. An absent provider, a type that is not a string and a type
// other than the two accepted ones end in the same empty object, which is not an error.
json::Object route_auth_entries(const json::Object& ambient, std::string_view provider_id) {
  json::Object kept;
  if (const json::Value* entry = ambient.find(provider_id); entry != nullptr) {
    const json::Value* type = entry->find("type");
    const std::string* type_text = type != nullptr ? type->as_string() : nullptr;
    if (type_text != nullptr && (*type_text == "api" || *type_text == "oauth")) {
      kept.insert_or_assign(std::string(provider_id), *entry);
    }
  }
  return kept;
}

Result<EnvPairs, OpenCodeConfigError> build_isolated_runtime_policy(const IsolatedRuntimeRequest& request) {
  using namespace opencode_config_detail;
  const json::Object permission = managed_permission_object();
  QZ_TRY(const std::string_view provider_id, validate_managed_route(request.model));
  const std::string& route = *request.model;

  // A copy of the span is advanced, leaving the request as it was. The second lookup continues
  // behind the first match, so a hit there means two enabled entries claim the route, and list
  // order must not decide between them.
  auto cursor = request.providers;
  const settings::OpenCodeProviderConfig* configured = find_enabled_provider(cursor, provider_id);
  if (configured != nullptr && find_enabled_provider(cursor, provider_id) != nullptr) {
    return fail(invalid_policy(
        fmt::format("multiple enabled provider configurations match managed route `{}`", provider_id)));
  }
  // An unprefixed provider without settings may go on. A prefixed one refers to an entry of those
  // settings, so without a match it cannot.
  if (configured == nullptr && provider_id.starts_with(kCustomProviderPrefix)) {
    return fail(invalid_policy(
        fmt::format("managed custom provider `{}` is not uniquely configured and enabled", provider_id)));
  }

  QZ_TRY(std::string auth_content, read_route_auth(request.ambient_auth_path, provider_id));
  const auto& root = request.isolation_root;
  // Must come before the instructions are written, as write_instructions_file opens the root and
  // creates just its own folder inside it.
  QZ_TRY_VOID(create_runtime_tree(root));

  json::Object document = managed_document(permission, route);
  if (request.instructions && !is_blank(*request.instructions)) {
    QZ_TRY(std::string instructions_path, write_managed_instructions(root, *request.instructions));
    document.insert_or_assign("instructions", json::Value(json::Array{json::Value(std::move(instructions_path))}));
  }
  document.insert_or_assign("model", json::Value(route));

  json::Object provider;
  if (configured != nullptr && configured->base_url) {
    provider.insert_or_assign(std::string(provider_id), custom_provider_entry(*configured));
  }
  // Has to follow the custom entry, since the insert_or_assign above would replace a provider
  // object that already held the effort.
  if (request.reasoning_effort && !is_blank(*request.reasoning_effort)) {
    // provider_id is the start of route, so skipping its length and the slash leaves the model id:
    // for "acme/model-a" that is substr(5).
    set_route_effort(provider, provider_id, std::string_view(route).substr(provider_id.size() + 1),
                     *request.reasoning_effort);
  }
  if (!provider.empty()) document.insert_or_assign("provider", json::Value(std::move(provider)));

  EnvPairs env;
  // The number of assignments made below; it changes with each pair added or dropped.
  env.reserve(27);
  const auto flag = [&env](std::string_view name, std::string_view value) {
    env.emplace_back(std::string(name), std::string(value));
  };
  const auto path_pair = [&env, &root](std::string_view name, std::string_view entry,
                                       std::string_view label) -> Result<void, OpenCodeConfigError> {
    QZ_TRY(std::string text, managed_path_text(root / entry, label));
    env.emplace_back(std::string(name), std::move(text));
    return {};
  };
  flag("QUILLARBOR_MANAGED_ORCHESTRATION", "1");
  flag("OPENCODE_DISABLE_PROJECT_CONFIG", "1");
  flag("OPENCODE_PURE", "1");
  flag("OPENCODE_DISABLE_LSP_DOWNLOAD", "1");
  flag("OPENCODE_DISABLE_AUTOUPDATE", "1");
  flag("OPENCODE_DISABLE_CLAUDE_CODE", "1");
  QZ_TRY_VOID(path_pair("OPENCODE_TEST_HOME", "home", "test home"));
  QZ_TRY_VOID(path_pair("XDG_CONFIG_HOME", "xdg-config", "XDG config"));
  QZ_TRY_VOID(path_pair("XDG_DATA_HOME", "xdg-data", "XDG data"));
  QZ_TRY_VOID(path_pair("XDG_STATE_HOME", "xdg-state", "XDG state"));
  QZ_TRY_VOID(path_pair("XDG_CACHE_HOME", "xdg-cache", "XDG cache"));
  QZ_TRY_VOID(path_pair("OPENCODE_CONFIG", "opencode.json", "config file"));
  QZ_TRY_VOID(path_pair("OPENCODE_CONFIG_DIR", "config-dir", "config directory"));
  QZ_TRY_VOID(path_pair("OPENCODE_TEST_MANAGED_CONFIG_DIR", "managed-config-dir", "managed config directory"));
  QZ_TRY_VOID(path_pair("OPENCODE_DB", "opencode.db", "database"));
  flag("OPENCODE_AUTH_CONTENT", auth_content);
  // The document is moved from here, so members have to be added before this point.
  flag("OPENCODE_CONFIG_CONTENT", json::to_string(json::Value(std::move(document))));
  flag("OPENCODE_PERMISSION", kManagedPermissionPolicy);
  // Together with GIT_CONFIG_GLOBAL below, this keeps the machine's and the user's own Git
  // configuration files out of the session's Git commands.
  flag("GIT_CONFIG_NOSYSTEM", "1");
  QZ_TRY_VOID(path_pair("GIT_CONFIG_GLOBAL", "git-global-config", "Git global config"));
  // With 0, Git fails instead of asking for credentials on the terminal, where a prompt could
  // block the session.
  flag("GIT_TERMINAL_PROMPT", "0");
  flag("GIT_OPTIONAL_LOCKS", "0");
  flag("GIT_NO_LAZY_FETCH", "1");
  flag("GIT_NO_REPLACE_OBJECTS", "1");
  flag("GIT_ATTR_NOSYSTEM", "1");
  flag("GIT_PAGER", "");
  flag("PAGER", "");
  return env;
}

}  // namespace qz::agents::acp
