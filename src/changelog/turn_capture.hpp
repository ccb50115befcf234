#pragma once
// The changelog's record of one agent turn, grounded in git rather than in
// what the agent says: the turn's verified evidence, a placeholder entry
// written from those facts alone (build_activity_summary) and its private
// capture (for the later summary), stored in one transaction. A turn that
// changed nothing and repeats the previous prompt within five minutes raises
// the previous entry's repeat count instead.
//
// Every text kept from the turn (prompt, summary, mode, tool texts, branch,
// commit subject, evidence) is redacted before it is used or stored.
// Blocking (git and the database): call from the blocking pool, holding the
// session's capture lock, only when the changelog is switched on.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "changelog/changelog_entry.hpp"
#include "core/result.hpp"
#include "core/time/clock.hpp"

namespace qz::storage {
class Database;
}

namespace qz::changelog {

inline constexpr std::chrono::seconds kChangelogRepeatWindow{300};

struct TurnChangelogRequest {
  std::string session_id;
  std::filesystem::path workspace;
  std::vector<std::string> tools_used;  // "Edit: src/a.rs", ...
  std::string user_prompt;
  std::string assistant_summary;
  std::string session_mode;
  bool include_diff_evidence = false;
};

struct TurnChangelogCapture {
  // "<capture id>.<nonce>"; empty when the turn was folded into the
  // previous entry.
  std::string capture_id;
  ChangelogEntry entry;
};

// Fails only on the database (its display text; nothing is stored then); git
// trouble shows in the evidence ("Immutable snapshot verified: false").
Result<TurnChangelogCapture, std::string> capture_turn_changelog(storage::Database& database,
                                                                 const TurnChangelogRequest& request,
                                                                 const time::Clock& clock = time::system_clock());

// The blocking body of a capture command: loads the settings at
// `settings_path` (their error text when that fails); "Changelog is
// disabled" when the changelog is off (no git command runs then); otherwise
// captures the turn, with code context as `changelogIncludeCodeContext` says.
Result<TurnChangelogCapture, std::string> run_changelog_capture(storage::Database& database,
                                                                TurnChangelogRequest request,
                                                                const std::filesystem::path& settings_path,
                                                                const time::Clock& clock = time::system_clock());

// The path a file-changing tool text names ("Edit: src/a.rs" gives
// "src/a.rs"): edit, move, write, create, delete, rename or apply_patch.
[[nodiscard]] std::optional<std::string> changed_path_from_tool_summary(std::string_view summary);

}  // namespace qz::changelog

namespace qz::json {

template <>
struct RecordTraits<changelog::TurnChangelogCapture> {
  using R = changelog::TurnChangelogCapture;
  static constexpr std::string_view name = "ChangelogCaptureResult";
  static constexpr auto fields = std::make_tuple(field("captureId", &R::capture_id), field("entry", &R::entry));
};

}  // namespace qz::json
