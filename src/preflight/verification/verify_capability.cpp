#include "preflight/verification/verify_capability.hpp"

#include <cstdlib>

#include "core/time/clock.hpp"
#include "model_client/provider_endpoints.hpp"
#include "preflight/secret_store.hpp"
#include "preflight/verification/api_probe.hpp"
#include "preflight/verification/shell_check.hpp"
#include "preflight/verification/value_checks.hpp"
#include "settings/settings_store.hpp"

namespace qz::preflight {
namespace {

// The model providers whose keys the settings hold, and their table ids.
constexpr std::pair<std::string_view, std::string_view> kProviders[] = {
    {"anthropic", "anthropic"}, {"openai", "openai"}, {"gemini", "google"}, {"openrouter", "openrouter"}};

std::optional<std::string_view> named_provider(const ManifestCapability& capability) {
  const std::string_view ref_head =
      std::string_view(capability.catalog_ref).substr(0, capability.catalog_ref.find('.'));
  for (const auto& [name, table_id] : kProviders) {
    if (capability.id == name || ref_head == name) return table_id;
  }
  return std::nullopt;
}

}  // namespace

std::optional<CapabilitySecret> load_capability_secret(std::string_view project_id, std::string_view capability_id) {
  auto stored = read_preflight_secret(project_id, capability_id);
  if (stored.has_value() && stored->has_value()) return CapabilitySecret{std::move(**stored), false};
  auto settings = settings::load_app_settings();
  if (!settings.has_value()) return std::nullopt;
  const auto found = settings->api_keys.find(std::string(capability_id));
  if (found == settings->api_keys.end() || found->second.empty()) return std::nullopt;
  return CapabilitySecret{found->second, true};
}

bool settings_key_may_reach(const ManifestCapability& capability, std::string_view url) {
  const auto provider = named_provider(capability);
  if (!provider) return false;
  const auto base = model_client::provider_api_base(*provider);
  if (!base || !base->starts_with("https://")) return false;
  return url.starts_with(*base + "/");
}

PreflightCapabilityStatus status_from_outcome(std::string_view project_id, const ManifestCapability& capability,
                                              const CheckOutcome& outcome) {
  PreflightCapabilityStatus status;
  status.project_id = std::string(project_id);
  status.capability_id = capability.id;
  status.catalog_ref = capability.catalog_ref;
  status.state = outcome.kind == CheckOutcome::Kind::kPass ? CapabilityState::kSatisfied : CapabilityState::kMissing;
  status.last_checked = time::unix_millis();
  if (outcome.kind == CheckOutcome::Kind::kError) {
    status.error = outcome.text;
  } else {
    status.message = outcome.text;
  }
  return status;
}

boost::asio::awaitable<PreflightCapabilityStatus> verify_capability(const std::string& project_id,
                                                                    const ManifestCapability& capability) {
  const auto secret = load_capability_secret(project_id, capability.id);
  CheckOutcome outcome;
  if (const auto* shell = std::get_if<ShellCommandCheck>(&capability.verification)) {
    outcome = co_await run_shell_check(shell->command, shell->success_when, shell->timeout_ms);
  } else if (const auto* env = std::get_if<EnvVarCheck>(&capability.verification)) {
    const auto& rule = env->value_validation ? env->value_validation : capability.value_validation;
    outcome = check_env_var_present(env->var_name, std::getenv(env->var_name.c_str()), rule);
  } else if (std::holds_alternative<SecretCheck>(capability.verification)) {
    outcome = check_stored_secret(secret ? std::optional<std::string>(secret->value) : std::nullopt,
                                  capability.value_validation);
  } else if (const auto* probe = std::get_if<ApiProbeCheck>(&capability.verification)) {
    std::optional<std::string> credential;
    if (secret && (!secret->from_settings || settings_key_may_reach(capability, probe->url))) {
      credential = secret->value;
    }
    outcome = co_await run_api_probe(*probe, std::move(credential));
  } else {
    outcome = CheckOutcome::error("verification kind not implemented in this Quillarbor version");
  }
  co_return status_from_outcome(project_id, capability, outcome);
}

}  // namespace qz::preflight
