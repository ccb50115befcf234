/*
 * Builds the texts of rejected IPC calls, each from its arguments alone, with no shared state.
 * Texts for argument failures pass the command name through command_name_in_messages, which
 * searches a sorted table and adds double quotes on a match; the remaining texts insert the name
 * as it was given. The missing-key and bytes-payload texts are inner parts, to be handed to
 * invalid_args_text as `inner`.
 */
#include "ipc/rejection_texts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace qz::ipc {
namespace {

// Sorted, for binary search.
constexpr std::array<std::string_view, 34> kQuotedCommandNames = {
    "allocate_bp_finding_id",
    "bp_bulk_dismiss_findings",
    "bp_capture_page_inspection",
    "bp_changed_files_since",
    "bp_check_playwright_runtime",
    "bp_compile_journey_contract",
    "bp_compute_source_mtimes",
    "bp_detect_env_setup",
    "bp_generate_playwright_spec",
    "bp_install_playwright_runtime",
    "bp_plan_playwright_install",
    "bp_read_env_file_keys",
    "bp_repair_playwright_runtime",
    "bp_run_playwright_discovery",
    "bp_run_playwright_proof",
    "bp_run_playwright_smoke",
    "bp_write_journey_contract",
    "documentation_apply_changes",
    "documentation_archive_document",
    "documentation_create_document",
    "documentation_delete_document",
    "documentation_get_workspace",
    "documentation_initialize",
    "documentation_move_document",
    "documentation_reindex",
    "documentation_restore_document",
    "documentation_save_document",
    "documentation_update_document_metadata",
    "write_bp_catalogue",
    "write_bp_environments",
    "write_bp_finding",
    "write_bp_run",
    "write_bp_schedules",
    "write_browser_proof_config",
};

}  // namespace

std::string unknown_command_text(std::string_view name) { return fmt::format("Command {} not found", name); }

std::string not_implemented_text(std::string_view name) { return fmt::format("NOT_IMPLEMENTED: {}", name); }

std::string command_name_in_messages(std::string_view name) {
  // binary_search would silently miss names in an unsorted table, so an entry added out of order
  // stops the build. Dropping an entry without lowering the array size fails here too, because the
  // spare slot is an empty name at the end.
  static_assert(std::ranges::is_sorted(kQuotedCommandNames));
  if (std::ranges::binary_search(kQuotedCommandNames, name)) return fmt::format("\"{}\"", name);
  return std::string(name);
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view inner) {
  // For key `id` of write_bp_run the double quotes land inside the backticks: invalid args `id`
  // for command `"write_bp_run"`, then the inner text.
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_name_in_messages(command), inner);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command_name_in_messages(command), key);
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                     command_name_in_messages(command), key);
}

std::string state_not_managed_text(std::string_view command, std::string_view key) {
  // The name goes in as given, so a command from the table shows no double quotes here.
  return fmt::format("state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command",
                     key, command);
}

std::string not_a_window_text(std::string_view command, std::string_view key) {
  // Already a complete text with its own "invalid args" prefix; wrapping it in invalid_args_text
  // would give the prefix twice.
  return fmt::format("invalid args `{}` for command `{}`: the calling webview is not a webview window", key, command);
}

}  // namespace qz::ipc
