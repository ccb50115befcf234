#pragma once
// Changelog captures and the summary claim: a capture row holds what a
// summarizer needs for one entry, under a state machine ('pending' →
// 'summarizing' → 'complete', version raised at every step) in which every
// capture is claimed at most once and completed at most once. Both steps are
// compare-and-set updates inside one transaction each, under the lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "storage/records/changelog_entries.hpp"
#include "storage/sql_error.hpp"

namespace qz::storage {

class Connection;
class Database;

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
  ChangelogEntryRow entry;
};

struct LatestChangelogCapture {
  std::string entry_id;
  std::string user_prompt;
  bool has_verified_changes = false;
  std::string created_at;
  friend bool operator==(const LatestChangelogCapture&, const LatestChangelogCapture&) = default;
};

// Claims a pending, never-claimed capture whose id, nonce and session match.
// "Begin changelog summary claim failed: ", "Claim changelog summary failed: ",
// "Load claimed changelog capture failed: ", "Commit changelog summary claim
// failed: " + error; "Invalid or already-consumed changelog capture" when the
// compare-and-set finds nothing. A failed claim changes nothing.
Result<ClaimedChangelogCapture> claim_changelog_summary(Database& database, std::string_view capture_id,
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
Result<void> complete_changelog_summary(Database& database, const ChangelogSummaryCompletion& completion);

// The session's latest capture (highest entry turn, then latest creation),
// on the caller's connection; nullopt when it has none.
Result<std::optional<LatestChangelogCapture>, SqlError> read_latest_changelog_capture(Connection& connection,
                                                                                      std::string_view session_id);

}  // namespace qz::storage
