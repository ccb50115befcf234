/*
 * Builds the failure texts that end in a cause known only at run time, by joining a fixed lead-in
 * and that cause. With the cause "disk full", the worktree text reads "Worktree task failed: disk
 * full".
 */
#include "sessions/session_messages.hpp"

#include "core/app_error.hpp"

namespace qz::sessions {
namespace {

std::string session_lead_in(std::string_view lead_in, std::string_view cause) {
  // Copies both views into an owned string, so the result outlives the caller's buffers.
  std::string message(lead_in);
  message.append(cause);
  return message;
}

}  // namespace

std::string isolated_workspace_failed_message(std::string_view cause) {
  return session_lead_in("Couldn't create an isolated workspace: ", cause);
}
std::string disk_admission_task_failed_message(std::string_view runtime_text) {
  return session_lead_in("Session disk admission task failed: ", runtime_text);
}
std::string base_tree_task_failed_message(std::string_view runtime_text) {
  return session_lead_in("Base tree task failed: ", runtime_text);
}
std::string worktree_task_failed_message(std::string_view runtime_text) {
  return session_lead_in("Worktree task failed: ", runtime_text);
}
std::string durable_cleanup_close_unverified_message(const AppError& cause) {
  return session_lead_in("Couldn't verify the durable cleanup close: ", cause.display());
}

}  // namespace qz::sessions
