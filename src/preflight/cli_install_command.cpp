/*
 * Installs or updates one agent's CLI from a coroutine, with the slow work on the blocking pool.
 * The channel is sanitized, resolved to a version for Claude Code, and built into an install step
 * whose program and arguments go to the installer runner. Each output line comes back through a
 * callback as an event, and the runner's outcome becomes the coroutine's result.
 */
#include "preflight/cli_install_command.hpp"

#include <atomic>
#include <memory>

#include "agents/cli_environment.hpp"
#include "agents/cli_install.hpp"
#include "core/json/writer.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "preflight/installer_runner.hpp"

namespace qz::preflight {
namespace {

std::string cli_setup_progress_json(agents::AgentId agent, std::string_view line, std::string_view stream) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("agent");
  w.string(agents::agent_id_code(agent));
  w.key("line");
  w.string(line);
  w.key("stream");
  w.string(stream);
  w.end_object();
  return out;
}

}  // namespace

boost::asio::awaitable<Result<agents::InstallRunResult, std::string>> install_or_update_cli(
    shell::ApplicationHandle app, agents::AgentId agent, std::optional<std::string> channel) {
  // Without a channel the version stays unset and the lookup below is skipped.
  std::optional<std::string> version = channel ? agents::sanitize_install_channel(*channel) : std::nullopt;
  const bool claude = agent == agents::AgentId::kClaudeCode;
  const bool native = claude && agents::has_native_claude_install();
  // Only Claude Code installs at a channel; "stable" may ask the registry.
  if (claude && version) {
    // The channel is copied into the lambda, so a lookup still running on the pool does not depend
    // on this coroutine's frame.
    auto resolve = [channel = *version] { return agents::claude_install_version(channel, agents::default_cli_environment()); };
    auto resolved = co_await rt::run_blocking(std::move(resolve));
    if (!resolved.has_value()) co_return fail("io error: " + resolved.error().display());
    version = std::move(*resolved);
  }
  QZ_CO_TRY(auto step, agents::build_cli_install_step(agent, version, native, agents::configured_npm_registry()));
  const Remediation remediation =
      AutomatedRemediation{.command = step.program, .args = step.args, .success_message = step.success_message};
  // Shared ownership keeps the flag alive for the runner after this frame is gone.
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  // The destructor runs however the frame ends, by co_return or by destruction while suspended,
  // and so tells a runner still at work to stop.
  struct Flag {
    std::shared_ptr<std::atomic<bool>> flag;
    ~Flag() { flag->store(true); }
  } on_exit{abandoned};
  // An agent's installer runs as long as it takes and every line it prints
  // reaches the window; only the call going away ends it.
  auto run = [remediation, app, agent, abandoned] {
    return run_automated_remediation(
        remediation,
        [&](std::string_view line, std::string_view stream) {
          app.emit_json("cli-setup:progress", cli_setup_progress_json(agent, line, stream));
        },
        InstallerBounds{}, abandoned);
  };
  auto ran = co_await rt::run_blocking(std::move(run));
  if (!ran.has_value()) co_return fail("io error: " + ran.error().display());
  co_return std::move(*ran);
}

}  // namespace qz::preflight
