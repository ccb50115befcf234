#include "agents/acp/acp_start_gates.hpp"

#include <fmt/format.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "agents/acp/grok_hook.hpp"
#include "agents/acp/opencode_version.hpp"
#include "agents/agent_capabilities.hpp"
#include "agents/claude_code/process/user_folders.hpp"
#include "core/white_space.hpp"
#include "platform/dirs/app_paths.hpp"
#include "settings/settings_store.hpp"

namespace qz::agents::acp {

namespace acp_start_gates_detail {

constexpr std::string_view kGrokNeedsApprovalServer =
    "Grok Build cannot start without Quillarbor's approval server: its PreToolUse hook is the only gate on its tool "
    "calls, and grok runs a tool whose hook cannot answer.";
// The isolated runtime's policy builder is not part of this build: managed
// OpenCode sessions therefore refuse to start rather than run unisolated.
constexpr std::string_view kIsolatedRuntimeUnavailable = "the isolated OpenCode runtime is not available in this build";

AgentError spawn_failed(std::string text) { return AgentError::spawn_failed(std::move(text)); }

bool has_text(const std::optional<std::string>& text) { return text && !text->empty(); }
bool has_non_blank(const std::optional<std::string>& text) { return text && !is_blank(*text); }

// The options' model when not empty, else the section's; the options' effort
// when present (even empty), else the section's.
std::pair<std::optional<std::string>, std::optional<std::string>> pick_model_and_effort(
    const AcpSpawnOptions& options, const std::optional<std::string>& selected_model,
    const std::optional<std::string>& section_effort) {
  std::optional<std::string> model = has_text(options.model) ? options.model : selected_model;
  std::optional<std::string> effort = options.reasoning_effort ? options.reasoning_effort : section_effort;
  return {std::move(model), std::move(effort)};
}

Result<AcpStartPlan, AgentError> plan_grok(const AcpStartInput& input, std::optional<std::uint16_t> approval_port,
                                           const std::string& session_id, const AcpPlanContext& context) {
  if (!approval_port) return fail(spawn_failed(std::string(kGrokNeedsApprovalServer)));
  const auto& grok = context.settings.grok;
  auto [model, effort] = pick_model_and_effort(input.options, grok.selected_model, grok.reasoning_effort);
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
    if (!options.developer_instructions || *options.developer_instructions != kReviewerContract) {
      return fail(spawn_failed("Private review OpenCode sessions require the exact host reviewer contract"));
    }
    return {};
  }
  if (reviewer_purpose) {
    return fail(spawn_failed("A private review capability cannot spawn without its live backend owner"));
  }
  if (has_non_blank(options.developer_instructions)) {
    return fail(spawn_failed("Managed OpenCode writer sessions cannot load developer instructions"));
  }
  return {};
}

Result<IsolationRoot, AgentError> create_isolation_root(const std::filesystem::path& temp_dir) {
  std::string pattern = (temp_dir / (std::string(kIsolationRootPrefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {  // 0700
    return fail(spawn_failed(fmt::format("Could not create isolated OpenCode configuration: {}",
                                         std::system_category().message(errno))));
  }
  return IsolationRoot(std::filesystem::path(pattern));
}

Result<AcpStartPlan, AgentError> plan_opencode(const AcpStartInput& input, const AcpPlanContext& context) {
  const auto& section = context.settings.opencode;
  auto [model, effort] = pick_model_and_effort(input.options, section.selected_model, section.reasoning_effort);
  if (!input.managed) {
    // The workspace opencode.json merge and the saved provider keys are not
    // part of this build: nothing is written and no key is injected.
    AcpStartPlan plan;
    plan.env_summary = summarize_injected_env(plan.env);
    plan.model = std::move(model);
    plan.reasoning_effort = std::move(effort);
    return plan;
  }
  QZ_TRY_VOID(check_managed_instructions(input));
  QZ_TRY(auto root, create_isolation_root(context.temp_dir));
  // Dropping `root` on this failure removes the directory again.
  return fail(spawn_failed(
      fmt::format("Could not build isolated OpenCode runtime policy: {}", kIsolatedRuntimeUnavailable)));
}

}  // namespace acp_start_gates_detail

IsolationRoot& IsolationRoot::operator=(IsolationRoot&& other) noexcept {
  if (this != &other) {
    IsolationRoot dropped(std::move(*this));
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

IsolationRoot::~IsolationRoot() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

AcpPlanContext AcpPlanContext::from_process() {
  AcpPlanContext context;
  if (auto loaded = settings::load_app_settings()) context.settings = std::move(*loaded);
  context.home = claude_code::user_home_dir();
  context.temp_dir = platform::resolve_app_paths().temp;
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
  if (!snapshot) return std::optional<std::filesystem::path>();
  std::error_code error;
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

std::string summarize_injected_env(const EnvPairs& env) {
  if (env.empty()) return "(no provider keys injected)";
  std::string summary;
  for (const auto& [name, value] : env) {
    if (!summary.empty()) summary += ", ";
    summary += name + "=***redacted***";
  }
  return summary;
}

std::optional<std::filesystem::path> ambient_opencode_auth_path() {
  std::optional<std::filesystem::path> base;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data != '\0') {
    base = std::filesystem::path(data);
  } else if (auto home = claude_code::user_home_dir()) {
    base = *home / ".local" / "share";
  }
  if (!base) return std::nullopt;
  return *base / "opencode" / "auth.json";
}

}  // namespace qz::agents::acp
