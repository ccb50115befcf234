/*
 * Turns a session's input and settings into a start plan, or into the first refusal that applies.
 * Planning branches on the agent kind: Grok gets its hook files and environment, while OpenCode
 * splits again into a workspace branch that merges into the checkout's own configuration and a
 * managed branch that builds a separate runtime under a temporary root. That root is owned by one
 * object at a time and travels inside the plan, so the directory lives as long as its last holder.
 * The version gate and the private-review folder check are separate entry points that planning
 * does not call, so a caller has to run them itself.
 */
#include "agents/acp/acp_start_gates.hpp"

#include <fmt/format.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "agents/acp/grok_hook.hpp"
#include "agents/acp/opencode_config.hpp"
#include "agents/acp/opencode_provider_keys.hpp"
#include "agents/acp/opencode_version.hpp"
#include "agents/acp/opencode_workspace_config.hpp"
#include "agents/agent_capabilities.hpp"
#include "agents/agent_spawn_config.hpp"
#include "agents/user_folders.hpp"
#include "agents/workspace_written_files.hpp"
#include "core/white_space.hpp"
#include "platform/dirs/app_paths.hpp"
#include "platform/fs/read_file.hpp"
#include "settings/settings_store.hpp"

namespace qz::agents::acp {

namespace acp_start_gates_detail {

constexpr std::string_view kGrokNeedsApprovalServer =
    "Grok Build cannot start without Quillarbor's approval server: its PreToolUse hook is the only gate on its tool "
    "calls, and grok runs a tool whose hook cannot answer.";

AgentError spawn_failed(std::string text) { return AgentError::spawn_failed(std::move(text)); }

// Absent and empty count the same here, but blanks are text: "  " passes this test and fails
// has_non_blank.
bool has_text(const std::optional<std::string>& text) { return text && !text->empty(); }
bool has_non_blank(const std::optional<std::string>& text) { return text && !is_blank(*text); }

// The options' model when not empty, else the section's when it is not blank
// (a settings field holding only blanks selects no model; a kept one is not
// trimmed); the options' effort when present (even empty), else the
// section's.
std::pair<std::optional<std::string>, std::optional<std::string>> pick_model_and_effort(
    const AcpSpawnOptions& options, const std::optional<std::string>& selected_model,
    const std::optional<std::string>& section_effort) {
  // Model and effort treat an empty option differently. With options of model "" and effort "",
  // and a section of model "a/b" and effort "high", the result is model "a/b" and effort "": the
  // empty model falls through to the settings, the empty effort is kept.
  std::optional<std::string> model = has_text(options.model)       ? options.model
                                     : has_non_blank(selected_model) ? selected_model
                                                                     : std::nullopt;
  std::optional<std::string> effort = options.reasoning_effort ? options.reasoning_effort : section_effort;
  return {std::move(model), std::move(effort)};
}

Result<AcpStartPlan, AgentError> plan_grok(const AcpStartInput& input, std::optional<std::uint16_t> approval_port,
                                           const std::string& session_id, const AcpPlanContext& context) {
  // Checked before any file is written, so a refused start leaves the hook script and the Grok
  // home untouched. It also makes the later dereference of approval_port valid.
  if (!approval_port) return fail(spawn_failed(std::string(kGrokNeedsApprovalServer)));
  const auto& grok = context.settings.grok;
  auto [model, effort] = pick_model_and_effort(input.options, grok.selected_model, grok.reasoning_effort);
  // The steps feed each other: the script's result goes into preparing the home, and the home's
  // result goes into the environment. Changing the order breaks that chain.
  auto script = write_grok_hook_script(context.home);
  if (!script) return fail(spawn_failed(std::move(script).error()));
  auto home = prepare_grok_home(*script, context.home);
  if (!home) return fail(spawn_failed(std::move(home).error()));
  AcpStartPlan plan;
  plan.env = grok_hook_env(*home, *approval_port, session_id, context.approval_token);
  plan.env_summary = summarize_injected_env(plan.env);
  plan.model = std::move(model);
  plan.reasoning_effort = std::move(effort);
  return plan;
}

// The purpose in the input and the live review flag must agree: both set makes a reviewer, neither
// makes a writer, and one without the other is refused. Workspace instructions and a settled
// session are refused before that distinction is made, so those two rules hold for reviewers and
// writers alike.
Result<void, AgentError> check_managed_instructions(const AcpStartInput& input) {
  const auto& options = input.options;
  if (has_non_blank(options.workspace_instructions)) {
    return fail(spawn_failed("Managed OpenCode sessions cannot load ambient workspace instructions"));
  }
  if (input.settled) return fail(spawn_failed("Settled managed OpenCode sessions cannot spawn"));
  const bool reviewer_purpose = input.managed_purpose && *input.managed_purpose == "private_review";
  if (input.live_private_review) {
    if (!reviewer_purpose) {
      return fail(spawn_failed("Private review instructions require a live durable reviewer capability"));
    }
    // The comparison is byte for byte, so absent instructions, an added line feed or one extra
    // space are all refused.
    if (!options.developer_instructions || *options.developer_instructions != kReviewerContract) {
      return fail(spawn_failed("Private review OpenCode sessions require the exact host reviewer contract"));
    }
    return {};
  }
  // Reached only without a live review, so a reviewer purpose here has no owner behind it.
  if (reviewer_purpose) {
    return fail(spawn_failed("A private review capability cannot spawn without its live backend owner"));
  }
  // Instructions made only of blanks pass, and they do no harm: the managed plan hands a writer's
  // runtime no instructions at all.
  if (has_non_blank(options.developer_instructions)) {
    return fail(spawn_failed("Managed OpenCode writer sessions cannot load developer instructions"));
  }
  return {};
}

Result<IsolationRoot, AgentError> create_isolation_root(const std::filesystem::path& temp_dir) {
  // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable string
  // and holds the real directory name after the call. With a temp folder of /tmp the result is
  // /tmp/quillarbor-managed-opencode- followed by six characters chosen by the system.
  std::string pattern = (temp_dir / (std::string(kIsolationRootPrefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {  // 0700
    return fail(spawn_failed(fmt::format("Could not create isolated OpenCode configuration: {}",
                                         std::system_category().message(errno))));
  }
  // Ownership starts at once: from here on, any path that drops the object also removes the
  // directory.
  return IsolationRoot(std::filesystem::path(pattern));
}

AgentError workspace_merge_failed(const OpenCodeConfigError& error) {
  switch (error.kind) {
    case OpenCodeConfigError::Kind::kNotManageable:
      return spawn_failed(
          "Your opencode.json contains invalid JSON, so Quillarbor can't manage it. Fix or remove the file, then start "
          "the session again.");
    case OpenCodeConfigError::Kind::kWrite:
      return spawn_failed(fmt::format("Could not write opencode.json: {}.", error.message));
    // Leaves the switch for the general text below, which also gives the function a return value
    // for a kind that no case names.
    case OpenCodeConfigError::Kind::kInvalidPolicy:
      break;
  }
  return spawn_failed(fmt::format("Invalid OpenCode runtime policy: {}", error.message));
}

// OpenCode stamps its schema member into the file as it loads it: that form
// is the core's as well.
void record_written_opencode_config(const std::filesystem::path& file) {
  // Stays empty when the file cannot be read within the limit of 4 MiB (4 * 1024 * 1024 = 4194304
  // bytes) or has no loaded form. The file is recorded all the same, just without an alternative
  // form.
  std::vector<std::string> forms;
  if (auto text = fs::read_file(file, {.no_follow = true, .max_bytes = 4 * 1024 * 1024}); text.has_value()) {
    if (auto loaded = opencode_loaded_form(*text)) forms.push_back(std::move(*loaded));
  }
  record_written_workspace_file(file, forms);
}

// An ordinary session: the workspace's opencode.json takes the model, effort,
// custom providers and instructions; every enabled provider's saved key goes
// into the child's environment.
Result<AcpStartPlan, AgentError> plan_workspace_opencode(const AcpStartInput& input, const AcpPlanContext& context,
                                                         std::optional<std::string> model,
                                                         std::optional<std::string> effort) {
  const auto& section = context.settings.opencode;
  // Model and effort are not moved into the request because the plan still needs them after the
  // merge.
  WorkspaceConfigRequest request{.workspace_dir = input.cwd,
                                 .providers = section.providers,
                                 .model = model,
                                 .reasoning_effort = effort,
                                 .instructions = join_instruction_texts(input.options.developer_instructions,
                                                                        input.options.workspace_instructions)};
  // What the core writes into a session's checkout (its worktree or the
  // project itself) is not the session's work: recorded, it stays out of the
  // clean checks and the change manifest.
  const auto config_file = std::filesystem::path(input.cwd) / "opencode.json";
  // Asked before the merge, because the merge can rewrite the very file the answer is about. A
  // file that was not the core's own beforehand is merged but not recorded, so the user's
  // opencode.json still counts as the session's work.
  const bool own_config = is_own_workspace_file(config_file);
  auto merged = merge_workspace_opencode_config(request);
  if (!merged) return fail(workspace_merge_failed(merged.error()));
  if (own_config) record_written_opencode_config(config_file);
  // The merge result wraps an optional path, hence the double dereference. This file is recorded
  // whatever the answer for opencode.json was, and it must happen before the path is moved into
  // the plan below.
  if (*merged) record_written_workspace_file(**merged);
  AcpStartPlan plan;
  plan.env = provider_key_env(section.providers, context.settings.api_keys);
  plan.env_summary = summarize_injected_env(plan.env);
  plan.model = std::move(model);
  plan.reasoning_effort = std::move(effort);
  plan.instructions_file = std::move(*merged);
  return plan;
}

// A managed session: the gates, then the isolated runtime in a fresh root and
// the route provider's one saved key. A failure drops the root again.
Result<AcpStartPlan, AgentError> plan_managed_opencode(const AcpStartInput& input, const AcpPlanContext& context,
                                                       std::optional<std::string> model,
                                                       std::optional<std::string> effort) {
  // Runs before the root is created, so a session refused for its instructions leaves no directory
  // behind.
  QZ_TRY_VOID(check_managed_instructions(input));
  const auto& section = context.settings.opencode;
  QZ_TRY(auto root, create_isolation_root(context.temp_dir));
  // The reviewer's instructions come from the constant and not from the options; the gate above
  // has already established that the two are equal.
  IsolatedRuntimeRequest request{.isolation_root = root.path(),
                                 .providers = section.providers,
                                 .model = model,
                                 .reasoning_effort = effort,
                                 .ambient_auth_path = context.ambient_auth_path,
                                 .instructions = input.live_private_review
                                                     ? std::optional<std::string>(kReviewerContract)
                                                     : std::nullopt};
  auto runtime = build_isolated_runtime_policy(request);
  if (!runtime) {
    return fail(spawn_failed(fmt::format("Could not build isolated OpenCode runtime policy: {}", runtime.error().display())));
  }
  // Checks the model's route on its own and yields at most one pair. When it fails, the return
  // destroys the local root, which removes the runtime files already placed there.
  auto credential = select_frozen_provider_credential(model, section.providers, context.settings.api_keys);
  if (!credential) {
    return fail(spawn_failed(fmt::format("Could not select the frozen OpenCode provider credential: {}", credential.error())));
  }
  AcpStartPlan plan;
  plan.env = std::move(*runtime);
  plan.env.insert(plan.env.end(), std::make_move_iterator(credential->begin()), std::make_move_iterator(credential->end()));
  plan.env_summary = summarize_injected_env(plan.env);
  plan.model = std::move(model);
  plan.reasoning_effort = std::move(effort);
  // The move empties the local root's path, so its destructor does nothing on return and the plan
  // alone now keeps the directory alive. Whoever discards the plan without taking the root deletes
  // the configuration.
  plan.isolation_root = std::move(root);
  return plan;
}

Result<AcpStartPlan, AgentError> plan_opencode(const AcpStartInput& input, const AcpPlanContext& context) {
  const auto& section = context.settings.opencode;
  auto [model, effort] = pick_model_and_effort(input.options, section.selected_model, section.reasoning_effort);
  if (!input.managed) return plan_workspace_opencode(input, context, std::move(model), std::move(effort));
  return plan_managed_opencode(input, context, std::move(model), std::move(effort));
}

// 1 to 128 capitals, digits and "_", starting with a capital, named like a
// credential variable.
bool is_credential_variable_name(std::string_view name) {
  // Keeps a provider entry from placing its value under a variable such as PATH. ACME_API_KEY
  // passes; acme_api_key and _TOKEN fail on their first character; ACME_KEY fails on its ending,
  // while QUILLARBOR_ACME_KEY passes. QUILLARBOR_KEY passes too, as one underscore serves both the
  // prefix and the suffix.
  if (name.empty() || name.size() > 128 || name.front() < 'A' || name.front() > 'Z') return false;
  for (char c : name) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return name == "TOKEN" || name == "API_KEY" || name.ends_with("_API_KEY") || name.ends_with("_ACCESS_KEY") ||
         name.ends_with("_SECRET_KEY") || name.ends_with("_TOKEN") ||
         (name.starts_with("QUILLARBOR_") && name.ends_with("_KEY"));
}

}  // namespace acp_start_gates_detail

IsolationRoot& IsolationRoot::operator=(IsolationRoot&& other) noexcept {
  // Without this test a self-assignment would move the path into the temporary below and delete
  // the directory still in use.
  if (this != &other) {
    // Takes over the directory held so far and removes it at the end of this block, after the new
    // path is in place.
    IsolationRoot dropped(std::move(*this));
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

IsolationRoot::~IsolationRoot() {
  // An empty path marks a root that was moved from or released and so owns nothing.
  if (path_.empty()) return;
  // A destructor must not throw on a failed removal, so the error is dropped and whatever could
  // not be deleted stays on disk.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// The approval token is not filled in here; a caller that has one must set it before planning a
// Grok session.
AcpPlanContext AcpPlanContext::from_process() {
  AcpPlanContext context;
  if (auto loaded = settings::load_app_settings()) context.settings = std::move(*loaded);
  context.home = agents::user_home_dir();
  context.temp_dir = platform::resolve_app_paths().temp;
  context.ambient_auth_path = ambient_opencode_auth_path();
  return context;
}

AgentError acp_not_served(AgentId agent) {
  return AgentError::spawn_failed(fmt::format("{} is not served by the ACP adapter", agent_display_name(agent)));
}

Result<AcpStartPlan, AgentError> plan_acp_session_start(const AcpAgentDefinition& definition,
                                                        const AcpStartInput& input,
                                                        std::optional<std::uint16_t> approval_port,
                                                        const std::string& session_id, const AcpPlanContext& context) {
  using namespace acp_start_gates_detail;
  switch (definition.agent) {
    case AgentId::kGrok:
      return plan_grok(input, approval_port, session_id, context);
    case AgentId::kOpenCode:
      return plan_opencode(input, context);
    default:
      return fail(acp_not_served(definition.agent));
  }
}

Result<void, std::string> judge_opencode_version(const std::string& executable,
                                                 const std::optional<std::string>& version_text) {
  // Two failures are kept apart: no text at all means the version could not be read, while text
  // without a recognisable number goes on to be classified and is reported as "an unparseable
  // version". Only the supported verdict passes.
  if (!version_text) return fail(fmt::format("managed OpenCode sessions could not verify `{} --version`", executable));
  auto parsed = extract_version_number(*version_text);
  const auto support = classify_opencode_version(parsed);
  if (support == OpenCodeVersionSupport::kSupported) return {};
  return fail(fmt::format("managed OpenCode sessions require the verified {} release; detected {} ({})",
                          kVerifiedOpenCodeVersion, parsed ? *parsed : std::string("an unparseable version"),
                          debug_name(support)));
}

Result<void, std::string> opencode_version_gate(const std::string& executable) {
  return judge_opencode_version(executable, read_opencode_version(executable));
}

Result<std::optional<std::filesystem::path>, AgentError> check_private_review_cwd(
    const std::optional<std::string>& snapshot, const std::string& cwd) {
  using acp_start_gates_detail::spawn_failed;
  // Without a snapshot the session is no private review, and the cwd is not looked at.
  if (!snapshot) return std::optional<std::filesystem::path>();
  std::error_code error;
  // canonical needs an existing path and resolves symbolic links, so a cwd that reaches the
  // snapshot through a link still matches. Comparing the raw strings would refuse it.
  auto snapshot_path = std::filesystem::canonical(*snapshot, error);
  if (error) {
    return fail(spawn_failed(
        fmt::format("Could not resolve private review snapshot from backend ownership: {}", error.message())));
  }
  auto cwd_path = std::filesystem::canonical(cwd, error);
  if (error) return fail(spawn_failed(fmt::format("Could not resolve configured private review cwd: {}", error.message())));
  if (snapshot_path != cwd_path) {
    return fail(spawn_failed("Private review cwd does not match its backend-owned frozen snapshot"));
  }
  return std::optional<std::filesystem::path>(std::move(snapshot_path));
}

Result<EnvPairs, std::string> select_frozen_provider_credential(
    const std::optional<std::string>& model, const std::vector<settings::OpenCodeProviderConfig>& providers,
    const settings::TextMap& api_keys) {
  // The route is checked before the providers are searched, so an invalid model fails even when no
  // provider is configured.
  auto route = validate_managed_route(model);
  if (!route) return fail(route.error().display());
  std::span<const settings::OpenCodeProviderConfig> cursor(providers);
  const settings::OpenCodeProviderConfig* configured = find_enabled_provider(cursor, *route);
  // The second search relies on the cursor having moved past the first match. With two enabled
  // entries for the route it finds the other one and the start is refused, since choosing either
  // key would be arbitrary.
  if (configured != nullptr && find_enabled_provider(cursor, *route) != nullptr) {
    return fail(fmt::format("multiple enabled provider configurations match managed route `{}`", *route));
  }
  if (configured == nullptr || !configured->api_key_id) return EnvPairs{};
  auto name = provider_key_env_name(*configured);
  if (!name) return EnvPairs{};
  // Tested before the saved key is looked up, so a forbidden name is an error even when no key is
  // stored for it.
  if (!acp_start_gates_detail::is_credential_variable_name(*name)) {
    return fail(fmt::format("provider credential env name `{}` is not allowed for managed OpenCode", *name));
  }
  const auto saved = api_keys.find(*configured->api_key_id);
  if (saved == api_keys.end()) return EnvPairs{};
  return EnvPairs{{std::move(*name), saved->second}};
}

// Works from the names alone and keeps their order: pairs named A_API_KEY and B_TOKEN give
// "A_API_KEY=***redacted***, B_TOKEN=***redacted***". Values that are not secret are masked as
// well.
std::string summarize_injected_env(const EnvPairs& env) {
  if (env.empty()) return "(no provider keys injected)";
  std::string summary;
  for (const auto& [name, value] : env) {
    if (!summary.empty()) summary += ", ";
    summary += name + "=***redacted***";
  }
  return summary;
}

// Forms the path without testing that the file exists, so a caller must expect a missing file. An
// XDG_DATA_HOME of /data gives /data/opencode/auth.json; with neither that variable nor a home
// folder there is no path.
std::optional<std::filesystem::path> ambient_opencode_auth_path() {
  std::optional<std::filesystem::path> base;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data != '\0') {
    base = std::filesystem::path(data);
  } else if (auto home = agents::user_home_dir()) {
    base = *home / ".local" / "share";
  }
  if (!base) return std::nullopt;
  return *base / "opencode" / "auth.json";
}

}  // namespace qz::agents::acp
