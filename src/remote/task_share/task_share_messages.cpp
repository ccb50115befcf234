/*
 * Builds the failure sentences that carry a cause, where the header's constants stand alone. Each
 * public function hands its own fixed lead-in and the caller's error to one file-local helper,
 * which joins the two into a new string. The error is only read, and the result owns its text, so
 * it may outlive the cause.
 */
#include "remote/task_share/task_share_messages.hpp"

#include "core/app_error.hpp"

namespace qz::remote {
namespace {

// Adds no separator, so each lead-in has to end in a colon and a space. A cause that displays as
// "disk full" makes "Failed to list shared task boards: disk full".
std::string task_share_lead_in(std::string_view lead_in, const AppError& cause) {
  std::string message(lead_in);
  message += cause.display();
  return message;
}

}  // namespace

std::string read_v2_board_state_failed_message(const AppError& cause) {
  return task_share_lead_in("Failed to read the V2 board state: ", cause);
}
std::string retire_prior_v2_operations_failed_message(const AppError& cause) {
  return task_share_lead_in("Failed to retire prior V2 operations: ", cause);
}
std::string store_v2_member_removal_failed_message(const AppError& cause) {
  return task_share_lead_in("Failed to store the V2 member removal: ", cause);
}
std::string record_v2_cursor_failed_message(const AppError& cause) {
  return task_share_lead_in("Failed to record the task-sync-v2 cursor: ", cause);
}
std::string record_bootstrap_cursor_failed_message(const AppError& cause) {
  return task_share_lead_in("Failed to record the task-sync-v2 bootstrap cursor: ", cause);
}
std::string store_encrypted_snapshot_failed_message(const AppError& cause) {
  return task_share_lead_in("Failed to store the encrypted task-sync-v2 snapshot: ", cause);
}
std::string load_tasks_for_media_upload_failed_message(const AppError& cause) {
  return task_share_lead_in("Failed to load shared-board tasks for encrypted media upload: ", cause);
}
std::string list_shared_boards_failed_message(const AppError& cause) {
  return task_share_lead_in("Failed to list shared task boards: ", cause);
}
std::string activate_board_binding_failed_message(const AppError& cause) {
  return task_share_lead_in("Failed to activate the local shared-board binding: ", cause);
}

}  // namespace qz::remote
