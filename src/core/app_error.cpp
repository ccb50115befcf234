#include "core/app_error.hpp"

#include <fmt/format.h>

#include "core/overload.hpp"
#include "core/text_debug.hpp"

namespace qz {

std::string AppError::display() const {
  using namespace app_error;
  return std::visit(
      Overload{
          [](const ClaudeNotFound&) {
            return std::string("Claude Code CLI not found. Install it from the Quillarbor Welcome screen, or run: ") +
                   kClaudeInstallCommand;
          },
          [](const ClaudeCliError& e) { return "Claude CLI error: " + e.detail; },
          [](const SessionNotFound& e) { return "Session not found: " + e.detail; },
          [](const ProcessNotRunning& e) { return "Process not running for session: " + e.detail; },
          [](const Io& e) { return "IO error: " + e.error.display(); },
          [](const JsonParse& e) { return "JSON parse error: " + e.error.display(); },
          [](const SendFailed& e) { return "Failed to send message: " + e.detail; },
          [](const FileSystem& e) { return "File system error: " + e.detail; },
          [](const DatabaseError& e) { return "Database error: " + e.detail; },
          [](const TerminalError& e) { return "Terminal error: " + e.detail; },
          [](const OrchestrationEffectDeadlineExceeded&) {
            return std::string("Orchestration effect deadline elapsed before provider enqueue");
          },
          [](const OrchestrationBudgetBackpressure& e) {
            return fmt::format(
                "Orchestration budget admission for {}/{} attempt {} is temporarily blocked by active {} reservations",
                e.run_id, e.step_id, e.attempt, e.budget_kind);
          },
      },
      value_);
}

std::string AppError::debug() const {
  using namespace app_error;
  auto wrap = [](const char* name, const std::string& inner) { return fmt::format("{}({})", name, inner); };
  return std::visit(
      Overload{
          [](const ClaudeNotFound&) { return std::string("ClaudeNotFound"); },
          [&](const ClaudeCliError& e) { return wrap("ClaudeCliError", debug_quote(e.detail)); },
          [&](const SessionNotFound& e) { return wrap("SessionNotFound", debug_quote(e.detail)); },
          [&](const ProcessNotRunning& e) { return wrap("ProcessNotRunning", debug_quote(e.detail)); },
          [&](const Io& e) { return wrap("Io", e.error.debug()); },
          [&](const JsonParse& e) { return wrap("JsonParse", e.error.debug()); },
          [&](const SendFailed& e) { return wrap("SendFailed", debug_quote(e.detail)); },
          [&](const FileSystem& e) { return wrap("FileSystem", debug_quote(e.detail)); },
          [&](const DatabaseError& e) { return wrap("DatabaseError", debug_quote(e.detail)); },
          [&](const TerminalError& e) { return wrap("TerminalError", debug_quote(e.detail)); },
          [](const OrchestrationEffectDeadlineExceeded&) {
            return std::string("OrchestrationEffectDeadlineExceeded");
          },
          [](const OrchestrationBudgetBackpressure& e) {
            return fmt::format(
                "OrchestrationBudgetBackpressure {{ run_id: {}, step_id: {}, attempt: {}, budget_kind: {} }}",
                debug_quote(e.run_id), debug_quote(e.step_id), e.attempt, debug_quote(e.budget_kind));
          },
      },
      value_);
}

}  // namespace qz
