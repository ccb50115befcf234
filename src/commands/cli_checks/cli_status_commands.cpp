/*
 * Finds the agent CLIs and reports whether they are usable. The public commands build a context
 * from the application paths and pass it to their _in variants, which do the work. Searches and
 * settings access go through run_blocking, while the Claude version, handshake and sign-in probes
 * are awaited. The Claude commands share a ClaudeCliCache: the status check and the override store
 * the path they found, and the sign-in check reads it before searching. The Codex check keeps
 * nothing between calls.
 */
#include "commands/cli_checks/cli_status_commands.hpp"

#include <boost/asio/this_coro.hpp>

#include "agents/claude_code/claude_override_setting.hpp"
#include "agents/claude_code/cli_cache.hpp"
#include "agents/claude_code/cli_checks.hpp"
#include "commands/settings/settings_commands.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "platform/dirs/app_paths.hpp"
#include "project_context/context_manager.hpp"

namespace qz::commands {

namespace cli_status_detail {

using agents::claude_code::ClaudeCliStatus;

// The override of the settings, nothing on any failure or without one.
std::optional<std::string> configured_override(const CliCheckContext& context) {
  if (!context.data_dir) return std::nullopt;
  // A load error is dropped rather than reported, so settings that cannot be read lead to ordinary
  // detection.
  auto loaded = agents::claude_code::load_claude_binary_override(*context.data_dir);
  if (!loaded.has_value()) return std::nullopt;
  return *loaded;
}

// The override when it is a working CLI, else detection.
ClaudeCliStatus resolve_claude_cli(const CliCheckContext& context) {
  if (auto path = configured_override(context)) {
    // An override that cannot be located falls through to detection without an error. The status
    // then describes the detected CLI, and the stored setting stays as it was.
    if (auto located = agents::claude_code::locate_claude_binary(*path, context.env)) return std::move(*located);
  }
  return agents::claude_code::detect_claude_cli(context.env);
}

// The version check, the handshake and the sign-in probe on a found record.
boost::asio::awaitable<void> complete_claude_checks(ClaudeCliStatus& status, agents::claude_code::ClaudeCliCache& cache,
                                                    const CliCheckContext& context) {
  // The steps run in sequence on one status, so each gets the record as the step before left it.
  // check_claude_status_in calls this without looking at installed, so a record of a missing CLI
  // passes through all three as well.
  co_await agents::claude_code::check_claude_cli_version(status, cache, context.env);
  co_await agents::claude_code::probe_claude_cli_handshake(status, context.env);
  co_await agents::claude_code::probe_claude_auth_status(status, context.env);
}

}  // namespace cli_status_detail

// A copy of the data path goes into the context, which therefore does not refer back to paths.
CliCheckContext default_cli_check_context(const platform::AppPaths& paths) {
  return {agents::default_cli_environment(), paths.data};
}

boost::asio::awaitable<agents::claude_code::ClaudeCliStatus> check_claude_status_in(
    agents::claude_code::ClaudeCliCache& cache, CliCheckContext context) {
  // The closure refers to context, a by-value parameter that lives in the coroutine frame and so
  // outlasts the blocking job awaited below.
  auto resolve = [&context] { return cli_status_detail::resolve_claude_cli(context); };
  auto resolved = co_await rt::run_blocking(std::move(resolve));
  // The return type has no error side, so a blocking job that fails is reported as a CLI that is
  // not installed.
  agents::claude_code::ClaudeCliStatus status =
      resolved.has_value() ? std::move(*resolved) : agents::claude_code::not_installed_status();
  co_await cli_status_detail::complete_claude_checks(status, cache, context);
  // A check that finds no CLI keeps the one found before: the sign-in check
  // and the one-shot runs go on naming that executable, and say so when it
  // is gone, rather than quietly searching again.
  if (status.installed) {
    auto remember = cache.remember_binary_path(status.binary_path);
    co_await std::move(remember);
  }
  co_return status;
}

boost::asio::awaitable<Result<bool, std::string>> check_claude_auth_status_in(
    agents::claude_code::ClaudeCliCache& cache, CliCheckContext context) {
  // A remembered path wins, so no search is made while the cache holds one. Otherwise the CLI is
  // resolved for this call only: the path found is not written back to the cache.
  std::optional<std::string> path = co_await cache.binary_path();
  if (!path) {
    auto resolve = [&context] { return cli_status_detail::resolve_claude_cli(context).binary_path; };
    auto resolved = co_await rt::run_blocking(std::move(resolve));
    if (resolved.has_value()) path = std::move(*resolved);
  }
  // Finding no CLI means not signed in, not an error. A probe that fails does become an error, and
  // any answer other than kSignedIn gives false.
  if (!path) co_return false;
  auto answer = co_await agents::claude_code::run_claude_auth_status(*path, context.env);
  if (!answer.has_value()) co_return fail(std::move(answer).error());
  co_return *answer == agents::claude_code::AuthAnswer::kSignedIn;
}

boost::asio::awaitable<agents::codex::CodexCliInfo> check_codex_status_in(CliCheckContext context) {
  // Locating and probing share one blocking job, and the login probe is skipped when no binary was
  // found.
  auto check = [&context] {
    agents::codex::CodexCliInfo status = agents::codex::locate_codex_cli(context.env);
    if (status.binary_path) {
      auto signed_in = agents::codex::probe_codex_login_status(*status.binary_path, context.env);
      // A failed probe counts as signed out, just like a negative answer; the located path stays
      // in the result either way.
      status.authenticated = signed_in.has_value() && *signed_in;
    }
    return status;
  };
  auto checked = co_await rt::run_blocking(std::move(check));
  co_return checked.has_value() ? std::move(*checked) : agents::codex::CodexCliInfo{};
}

boost::asio::awaitable<Result<agents::claude_code::ClaudeCliStatus, std::string>> set_claude_binary_override_in(
    agents::claude_code::ClaudeCliCache& cache, project_context::ContextManager& project_context, std::string path,
    CliCheckContext context) {
  using Outcome = Result<agents::claude_code::ClaudeCliStatus, std::string>;
  auto locate = [&path, &context] { return agents::claude_code::locate_claude_binary(path, context.env); };
  auto located = co_await rt::run_blocking(std::move(locate));
  // The outcome starts as this failure and is replaced further down. It stands both when the
  // blocking job fails and when nothing usable is found at the path.
  Outcome outcome = fail("No valid Claude binary found at: " + path);
  // Two layers are checked: the outer one says whether the blocking job ran, the inner one whether
  // it located a binary.
  if (located.has_value() && located->has_value()) {
    agents::claude_code::ClaudeCliStatus status = std::move(**located);
    // The findings do not decide whether the path is saved: a CLI that is signed out is still
    // stored, and the caller learns of it from the returned status.
    co_await cli_status_detail::complete_claude_checks(status, cache, context);
    auto save = [&path, &context]() -> Result<void, std::string> {
      // Besides giving the message, this check protects the later use of *context.data_dir, which
      // is reached only after a successful save.
      if (!context.data_dir) return fail(std::string("Failed to read settings: no data directory"));
      return agents::claude_code::save_claude_binary_override(*context.data_dir, path);
    };
    auto saved = co_await rt::run_blocking(std::move(save));
    if (!saved.has_value()) {
      outcome = fail(saved.error().display());
    } else if (!saved->has_value()) {
      outcome = fail(saved->error());
    } else {
      // Saved like every settings change: the project context follows the
      // stored settings in the background.
      const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
      // The refresh gets shared ownership of the manager, so the manager must already be held by a
      // shared_ptr; shared_from_this throws otherwise.
      start_project_context_refresh(project_context.shared_from_this(), executor, *context.data_dir / "settings.json");
      // Reached only once the setting is stored, so a failed save returns before this path is
      // remembered. The status is moved into the outcome last because its binary_path is still
      // read here.
      auto remember = cache.remember_binary_path(status.binary_path);
      co_await std::move(remember);
      outcome = std::move(status);
    }
  }
  co_return outcome;
}

boost::asio::awaitable<agents::claude_code::ClaudeCliStatus> check_claude_status(
    agents::claude_code::ClaudeCliCache& cache, const platform::AppPaths& paths) {
  // Not a coroutine: the context is built during this call, so paths need not outlive the returned
  // awaitable, while cache must. The other wrappers below work the same way.
  return check_claude_status_in(cache, default_cli_check_context(paths));
}
boost::asio::awaitable<Result<bool, std::string>> check_claude_auth_status(agents::claude_code::ClaudeCliCache& cache,
                                                                           const platform::AppPaths& paths) {
  return check_claude_auth_status_in(cache, default_cli_check_context(paths));
}
boost::asio::awaitable<agents::codex::CodexCliInfo> check_codex_status(const platform::AppPaths& paths) {
  return check_codex_status_in(default_cli_check_context(paths));
}
boost::asio::awaitable<Result<agents::claude_code::ClaudeCliStatus, std::string>> set_claude_binary_override(
    agents::claude_code::ClaudeCliCache& cache, project_context::ContextManager& project_context,
    const platform::AppPaths& paths, std::string path) {
  return set_claude_binary_override_in(cache, project_context, std::move(path), default_cli_check_context(paths));
}

}  // namespace qz::commands
