#include "remote/usage/usage_sync.hpp"

#include <ctime>
#include <optional>
#include <utility>

#include "agents/acp/acp_agent_definition.hpp"
#include "agents/acp/grok_hook.hpp"
#include "agents/agent_adapter.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "platform/dirs/search_path.hpp"
#include "remote/usage/claude_usage_probe.hpp"
#include "remote/usage/codex_usage_probe.hpp"
#include "remote/usage/grok_usage_probe.hpp"
#include "remote/usage/usage_persistence.hpp"
#include "remote/usage/usage_probe_run.hpp"
#include "remote/usage/usage_window_conversion.hpp"

namespace qz::remote {
namespace {

using Text = std::string;
using agents::AgentId;

constexpr auto kProbeLimit = std::chrono::seconds(30);
constexpr auto kWakeTurnReadLimit = std::chrono::seconds(60);
constexpr auto kWakeTurnExitGrace = std::chrono::seconds(5);

std::int64_t now_unix_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

UsageProbeLaunch claude_launch(const Text& program, std::vector<Text> args) {
  return UsageProbeLaunch{.program = program,
                          .args = std::move(args),
                          .removed_env = {"CLAUDECODE", "CLAUDE_CODE_ENTRYPOINT"},
                          .launch_message = "Failed to launch the Claude CLI for a usage sync: ",
                          .no_stdout_message = "Usage probe spawned without stdout"};
}

Text time_limit_message(std::string_view who, std::chrono::seconds limit) {
  return fmt::format("The {} usage probe did not finish within {}s", who, limit.count());
}

// "{message}: {tail}" when the tail says anything.
Text with_tail(Text message, const Text& tail) {
  if (tail.empty()) return message;
  return message + ": " + tail;
}

Result<void, Text> settle(const UsageProbeRunEnd& end, std::string_view who, std::chrono::seconds limit) {
  if (end.timed_out) return fail(time_limit_message(who, limit));
  if (end.failure.has_value()) return fail(with_tail(*end.failure, end.stderr_tail));
  return {};
}

template <class T, class Probe>
Result<T, Text> run_probe(const UsageProbeLaunch& launch, std::string_view who, std::chrono::seconds limit,
                          Probe probe) {
  std::optional<T> answer;
  auto ran = run_usage_probe(launch, [&](ProbeChannel& channel) -> std::optional<ProbeStop> {
    auto got = probe(channel);
    if (!got.has_value()) return std::move(got).error();
    answer = std::move(*got);
    return std::nullopt;
  });
  if (!ran.has_value()) return fail(std::move(ran).error());
  QZ_TRY_VOID(settle(*ran, who, limit));
  return std::move(*answer);
}

void keep_cached(std::string_view line) { QZ_LOG_INFO(kUsageSyncLogTarget, "{}", line); }

// The wake turn: its stream's rate-limit sightings merge into the stored rows.
Result<void, Text> run_wake_turn(storage::Database& database, const Text& program) {
  UsageProbeLaunch launch = claude_launch(program, claude_wake_turn_args());
  launch.stdin_piped = false;
  launch.time_limit = kWakeTurnReadLimit;
  launch.exit_grace = kWakeTurnExitGrace;
  std::vector<agents::claude_code::RateLimitInfo> items;
  auto ran = run_usage_probe(launch, [&](ProbeChannel& channel) -> std::optional<ProbeStop> {
    auto got = collect_rate_limit_events(channel);
    if (!got.has_value()) return std::move(got).error();
    items = std::move(*got);
    return std::nullopt;
  });
  if (!ran.has_value()) return fail(std::move(ran).error());
  if (ran->timed_out) return fail(time_limit_message("Claude CLI", kWakeTurnReadLimit));
  if (ran->failure.has_value()) return fail(*ran->failure);
  if (ran->exit_status.has_value() && !ran->exit_status->success() && items.empty()) {
    const Text suffix = ran->stderr_tail.empty() ? Text() : ": " + ran->stderr_tail;
    return fail("Claude CLI exited with " + exit_status_text(*ran->exit_status) + suffix);
  }
  persist_wake_turn_windows(database, items, now_unix_seconds());
  return {};
}

Result<void, Text> sync_claude(storage::Database& database, const Text& program) {
  QZ_TRY(ClaudeUsageProbeOutcome outcome,
         run_probe<ClaudeUsageProbeOutcome>(claude_launch(program, claude_usage_probe_args()), "Claude CLI",
                                            kProbeLimit, [](ProbeChannel& channel) { return probe_claude_usage(channel); }));
  if (std::holds_alternative<ClaudeUsageUnsupported>(outcome)) {
    QZ_LOG_INFO(kUsageSyncLogTarget, "[usage-sync] get_usage unsupported by this CLI; using wake-turn fallback");
    return run_wake_turn(database, program);
  }
  const std::int64_t now = now_unix_seconds();
  auto windows = claude_get_usage_windows(std::get<GetUsageRateLimits>(outcome), now);
  if (windows.empty()) {
    keep_cached("[usage-sync] get_usage reported no windows; keeping cached usage");
    return {};
  }
  persist_usage_windows(database, "claude_code", windows, now);
  return {};
}

UsageProbeLaunch codex_launch(const Text& program) {
  return UsageProbeLaunch{.program = program,
                          .args = codex_usage_probe_args(),
                          .set_env = {{"PATH", platform::augmented_path()}},
                          .launch_message = "Failed to launch the Codex CLI for a usage sync: ",
                          .no_stdout_message = "Codex usage probe spawned without stdout"};
}

Result<void, Text> sync_codex(storage::Database& database, const Text& program) {
  QZ_TRY(auto response, run_probe<std::optional<CodexRateLimitsResponse>>(
                            codex_launch(program), "Codex", kProbeLimit,
                            [](ProbeChannel& channel) { return probe_codex_usage(channel); }));
  const std::int64_t now = now_unix_seconds();
  auto windows = response.has_value() ? codex_response_windows(*response, now) : std::vector<AccountUsageWindow>();
  if (windows.empty()) {
    keep_cached("[usage-sync] Codex reported no rate-limit windows; keeping cached usage");
    return {};
  }
  persist_usage_windows(database, "codex", windows, now);
  return {};
}

Result<UsageProbeLaunch, Text> grok_launch(const Text& program) {
  QZ_TRY(auto script, agents::acp::write_grok_hook_script());
  QZ_TRY(auto home, agents::acp::prepare_grok_home(script));
  return UsageProbeLaunch{
      .program = program,
      .args = agents::acp::build_acp_launch_args(agents::acp::grok_definition(), {}, std::nullopt, std::nullopt),
      .set_env = {{"PATH", platform::augmented_path()}, {"GROK_HOME", home.string()}},
      .launch_message = "Failed to launch Grok Build for a usage sync: ",
      .no_stdout_message = "Grok usage probe spawned without stdout"};
}

Result<void, Text> sync_grok(storage::Database& database, const Text& program) {
  QZ_TRY(UsageProbeLaunch launch, grok_launch(program));
  QZ_TRY(auto reply, run_probe<std::optional<GrokBillingResponse>>(
                         launch, "Grok Build", kProbeLimit,
                         [](ProbeChannel& channel) { return probe_grok_usage(channel); }));
  const std::int64_t now = now_unix_seconds();
  auto window = reply.has_value() ? grok_billing_window(*reply, now) : std::nullopt;
  if (!window.has_value()) {
    keep_cached("[usage-sync] Grok reported no billing window; keeping cached usage");
    return {};
  }
  persist_usage_windows(database, "grok", {*window}, now);
  return {};
}

Result<std::vector<AccountUsageWindow>, Text> probe_and_store(storage::Database& database, AgentId agent,
                                                              const Text& agent_id, const Text& program) {
  switch (agent) {
    case AgentId::kClaudeCode: QZ_TRY_VOID(sync_claude(database, program)); break;
    case AgentId::kCodex: QZ_TRY_VOID(sync_codex(database, program)); break;
    case AgentId::kGrok: QZ_TRY_VOID(sync_grok(database, program)); break;
    case AgentId::kOpenCode: break;
  }
  return cached_account_usage_windows(database, agent_id);
}

}  // namespace

boost::asio::awaitable<Result<std::vector<AccountUsageWindow>, Text>> sync_agent_usage(storage::Database& database,
                                                                                         Text agent_id) {
  auto agent = parse_usage_sync_agent(agent_id);
  if (!agent.has_value()) co_return fail(std::move(agent).error());
  const agents::AdapterHandle adapter = agents::adapter_for(*agent);
  if (!adapter) co_return fail(agent_id + " adapter not registered");
  auto program = co_await adapter->locate_cli();
  if (!program.has_value()) co_return fail(program.error().display());
  auto job = [&database, agent = *agent, agent_id, program = std::move(*program)] {
    return probe_and_store(database, agent, agent_id, program);
  };
  auto joined = co_await rt::run_blocking(std::move(job));
  if (!joined.has_value()) co_return fail("The usage sync could not be completed: " + joined.error().display());
  co_return std::move(*joined);
}

boost::asio::awaitable<Result<std::vector<AccountUsageWindow>, Text>> list_account_usage_windows(
    storage::Database& database) {
  auto job = [&database] { return cached_account_usage_windows(database, {}); };
  auto joined = co_await rt::run_blocking(std::move(job));
  if (!joined.has_value()) co_return fail("The usage windows could not be read: " + joined.error().display());
  co_return std::move(*joined);
}

}  // namespace qz::remote
