#pragma once
// Changelog captures and the summary claim: a capture row holds what a
// summarizer needs for one entry. It is born 'pending' together with its
// public entry (both rows or neither), then moves under a state machine ('pending' →
// 'summarizing' → 'complete', version raised at every step) in which every
// capture is claimed at most once and completed at most once. Both steps are
// compare-and-set updates inside one transaction each, under the lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "changelog/store/changelog_entries.hpp"
#include "core/result.hpp"
#include "storage/records/api_logs.hpp"
#include "storage/sql_error.hpp"

namespace qz::storage {
class Connection;
class Database;
}  // namespace qz::storage

namespace qz::changelog {

struct ClaimedChangelogCapture {
  std::string id;
  std::string entry_id;
  std::string session_id;
  std::string implementation_evidence;
  std::string user_prompt;
  std::string assistant_summary;
  std::string tools_used;
  std::string session_mode;
  bool has_verified_changes = false;
  std::optional<std::string> attributable_commit_subject;
  std::int64_t version = 0;  // after the claim
  store::ChangelogEntryRow entry;
};

struct LatestChangelogCapture {
  std::string entry_id;
  std::string user_prompt;
  bool has_verified_changes = false;
  std::string created_at;
  friend bool operator==(const LatestChangelogCapture&, const LatestChangelogCapture&) = default;
};

// What one turn's capture stores: the public entry's columns, then the
// private capture's. Texts are borrowed for the call.
struct ChangelogCaptureInput {
  std::string_view capture_id;
  std::string_view nonce;
  std::string_view entry_id;
  std::string_view session_id;
  std::string_view timestamp;  // also the capture's created_at
  std::string_view headline;
  std::string_view description;
  std::string_view category;
  std::string_view files_changed;  // JSON array text
  std::int32_t turn_index = 0;
  std::string_view technical_details;
  std::string_view tools_summary;
  std::int32_t lines_added = 0;
  std::int32_t lines_removed = 0;
  std::int32_t tests_added = 0;
  std::string_view commit_hash;
  std::string_view branch;
  std::string_view snapshot_tree;
  std::string_view file_stats;  // JSON array text
  std::string_view base_tree;
  std::string_view implementation_evidence;
  std::string_view user_prompt;
  std::string_view assistant_summary;
  std::string_view tools_used;  // JSON array text
  std::string_view session_mode;
  bool has_verified_changes = false;
  std::optional<std::string_view> attributable_commit_subject;
};

// Stores the entry and its pending capture in one transaction and returns the
// entry as read back inside it (repeat count 1). "Begin changelog capture
// failed: ", "Insert captured changelog entry failed: ", "Insert private
// changelog capture failed: ", "Load inserted changelog capture failed: ",
// "Commit changelog capture failed: " + error; a failure stores neither row.
Result<store::ChangelogEntryRow> insert_changelog_capture(storage::Database& database,
                                                          const ChangelogCaptureInput& input);

// The session's latest capture, or nullopt. "Load latest changelog capture
// failed: " + error.
Result<std::optional<LatestChangelogCapture>> load_latest_changelog_capture(storage::Database& database,
                                                                            std::string_view session_id);

// Claims a pending, never-claimed capture whose id, nonce and session match.
// "Begin changelog summary claim failed: ", "Claim changelog summary failed: ",
// "Load claimed changelog capture failed: ", "Commit changelog summary claim
// failed: " + error; "Invalid or already-consumed changelog capture" when the
// compare-and-set finds nothing. A failed claim changes nothing.
Result<ClaimedChangelogCapture> claim_changelog_summary(storage::Database& database, std::string_view capture_id,
                                                        std::string_view nonce, std::string_view session_id);

struct ChangelogSummaryCompletion {
  std::string_view capture_id;
  std::string_view session_id;
  std::int64_t version = 0;  // the version the claim returned
  std::string_view entry_id;
  std::string_view headline;
  std::string_view description;
  std::string_view category;
  std::string_view technical_details;
  std::string_view tools_summary;
};
// Completes a claimed capture and writes the five summary texts into its
// entry. "Begin changelog summary completion failed: ", "Complete changelog
// summary state failed: ", "Update claimed changelog entry failed: ",
// "Commit changelog summary completion failed: " + error; "Stale or
// already-completed changelog summary", "Claimed changelog entry no longer
// exists" for a lost compare-and-set. A failure changes nothing.
Result<void> complete_changelog_summary(storage::Database& database, const ChangelogSummaryCompletion& completion);

// The request's api_logs row and the completion in one transaction, so a
// summary flushes the log once instead of twice. A completion that fails
// is undone alone: the row stays, as when the two were written apart.
struct LoggedCompletion {
  Result<void> log;
  Result<void> completion;
};
LoggedCompletion complete_changelog_summary_logged(storage::Database& database, const storage::ApiLogRecord& log,
                                                   const ChangelogSummaryCompletion& completion);

// The session's latest capture (highest entry turn, then latest creation),
// on the caller's connection; nullopt when it has none.
Result<std::optional<LatestChangelogCapture>, storage::SqlError> read_latest_changelog_capture(
    storage::Connection& connection, std::string_view session_id);

}  // namespace qz::changelog
