/*
 * Looks up a board's stored binding and checks a binding's values against each other and against
 * fixed limits. The look-up does not validate, so a caller that relies on the row's values runs
 * the check itself. The check changes nothing and stops at the first broken rule.
 */
#include "remote/task_share/shared_board_rows.hpp"

#include "core/app_error.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "remote/task_share/crypto/identifiers.hpp"
#include "remote/task_share/membership/cloud_record_checks.hpp"
#include "remote/task_share/sharing/initial_board_tasks.hpp"

namespace qz::remote {
namespace {

Result<void, std::string> row_refused(std::string_view sentence) { return fail(std::string(sentence)); }

// The lower-case hyphenated form of any UUID text the parser accepts.
std::string canonical_uuid_form(std::string_view text) {
  // 45 characters are the 9 of the prefix and the 36 of a hyphenated UUID. The prefix must go
  // first, since the "d" in "uuid" would otherwise be taken for a hex digit.
  if (text.size() == 45) text.remove_prefix(9);  // "urn:uuid:"
  std::string hex;
  for (const char c : text) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) hex += c;
    if (c >= 'A' && c <= 'F') hex += static_cast<char>(c - 'A' + 'a');
  }
  // Cuts 32 digits into groups of 8, 4, 4, 4 and 12. Fewer than 20 digits would make substr throw,
  // so the text must already have passed the UUID check.
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

}  // namespace

Result<std::optional<storage::SharedTaskBoardBinding>, std::string> find_shared_task_board_row(
    storage::Database& database, std::string_view shared_project_id) {
  auto rows = storage::load_shared_task_boards(database);
  if (!rows) return fail("Failed to list shared task boards: " + rows.error().display());
  for (auto& row : *rows) {
    if (row.shared_project_id == shared_project_id) return std::optional(std::move(row));
  }
  return std::optional<storage::SharedTaskBoardBinding>();
}

Result<void, std::string> validate_shared_board_row(const storage::SharedTaskBoardBinding& row) {
  // This stays ahead of the editor path rule, which rebuilds the id's canonical form and relies on
  // a valid UUID.
  if (!is_uuid_in_any_form(row.shared_project_id)) return row_refused("Shared project id must be a UUID");
  if (row.role != "owner" && row.role != "editor") return row_refused("Shared board role must be owner or editor");
  if (row.state != "active" && row.state != "paused" && row.state != "key_pending" && row.state != "revoked" &&
      row.state != "left") {
    return row_refused("Shared board state is invalid");
  }
  if (trim_white_space(row.board_path).empty()) return row_refused("Shared board path must not be empty");
  const std::string_view title = trim_white_space(row.board_title);
  // The limit counts characters, not bytes, after trimming; a title exactly at the limit passes.
  if (title.empty() || utf8_char_count(title) > kMaxBoardTitleCharacters)
    return row_refused("Shared board title is invalid");
  // The path is compared untrimmed with the prefix and the lower-case id, so an id stored in
  // capitals still needs a lower-case path. An owner's path only has to be non-blank.
  if (row.role == "editor" &&
      row.board_path != std::string(storage::kEditorBoardPathPrefix) + canonical_uuid_form(row.shared_project_id)) {
    return row_refused("An editor board must use its synthetic shared-board path");
  }
  if (row.membership_generation < 1 || row.key_epoch < 1 || row.last_server_sequence < 0) {
    return row_refused("Shared board epoch values are invalid");
  }
  if (row.protocol_version != "task-sync-v2" || row.schema_version != 2) {
    return row_refused("Shared board protocol metadata is invalid");
  }
  return {};
}

}  // namespace qz::remote
