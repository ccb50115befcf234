#include "agents/agent_process_end.hpp"

#include <poll.h>

#include <fmt/format.h>

#include "agents/app_state.hpp"
#include "core/terminal_controls.hpp"
#include "core/white_space.hpp"

namespace qz::agents {

std::optional<std::string> displayed_stderr_tail(const agents::StderrTail& tail) {
  auto raw = agents::stderr_tail_text(tail);
  if (!raw) return std::nullopt;
  std::string shown = strip_terminal_controls(*raw);
  if (is_blank(shown)) return std::nullopt;
  return shown;
}

std::optional<std::string> stderr_reason(const std::optional<std::string>& displayed_tail) {
  if (!displayed_tail) return std::nullopt;
  std::string_view rest = *displayed_tail;
  while (!rest.empty()) {
    const auto cut = rest.rfind('\n');
    const std::string_view line = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
    if (!is_blank(line)) return std::string(trim_white_space(line));
    if (cut == std::string_view::npos) break;
    rest = rest.substr(0, cut);
  }
  return std::nullopt;
}

std::string agent_exit_error(std::string_view lead, std::optional<std::int32_t> exit_code,
                             const std::optional<std::string>& reason) {
  std::string text = fmt::format("{} (code {})", lead,
                                 exit_code ? fmt::format("Some({})", *exit_code) : std::string("None"));
  if (reason) text += ": " + *reason;
  return text;
}

bool is_abnormal_end(std::optional<std::int32_t> exit_code) { return exit_code != 0; }

bool slot_child_running(const ChildSlot& child) {
  auto slot = child->try_lock();
  if (!slot) return true;
  if (!(*slot)->has_value()) return false;
  // A pidfd turns readable once its process has ended; polling it reaps
  // nothing, so the monitor still finds and reports the end.
  pollfd watched{.fd = (**slot)->pidfd(), .events = POLLIN, .revents = 0};
  if (watched.fd < 0) return true;
  return ::poll(&watched, 1, 0) == 0;
}

boost::asio::awaitable<void> release_ended_agent(shell::ApplicationHandle app, std::string session_id,
                                                 std::string generation, bool tree_ended) {
  auto* state = app.state().try_get<AppState>();
  if (state == nullptr) co_return;
  AgentHandle released;
  {
    // The table's lock is held while the status changes: a restart registers
    // its agent under it before it marks the session connected, so this end
    // either comes before that (and the restart's status wins) or sees the
    // newer process and leaves the session alone.
    auto agents_table = co_await state->live_agents.lock();
    auto found = agents_table->find(session_id);
    const bool registered = found != agents_table->end() && found->second;
    const bool replaced = registered && found->second->process_generation() != generation;
    if (!replaced) state->live_sessions.mark_idle_unless_closed(session_id);
    if (tree_ended && registered && !replaced) {
      released = std::move(found->second);
      agents_table->erase(found);
      state->live_sessions.mark_agent_released(session_id);
    }
  }
  // Dropped outside the table's lock: the process is gone, so the handle's
  // drop only gives back what the session object holds.
  released.reset();
}

}  // namespace qz::agents
