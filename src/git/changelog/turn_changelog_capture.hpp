#pragma once
// The changelog's record of one agent turn, grounded in git rather than in
// what the agent says: the turn's verified evidence, a new entry and its
// private capture (for the later summary) written in one transaction. A turn
// that changed nothing and repeats the previous prompt within five minutes
// raises the previous entry's repeat count instead.
//
// The user prompt, the summary and the session mode are redacted before they
// are used or stored. Blocking (git and the database): call from the
// blocking pool, only when the changelog is switched on.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "storage/records/changelog_entries.hpp"

namespace qz::storage {
class Database;
}

namespace qz::git {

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
  storage::ChangelogEntryRow entry;
  // "<capture id>.<nonce>"; empty when the turn was folded into the
  // previous entry.
  std::string capture_token;
};

// Fails only on the database (its message; nothing is stored then); git
// trouble shows in the evidence ("Immutable snapshot verified: false").
Result<TurnChangelogCapture> capture_turn_changelog(storage::Database& database, const TurnChangelogRequest& request,
                                                    const time::Clock& clock = time::system_clock());

// The path a file-changing tool summary names ("Edit: src/a.rs" gives
// "src/a.rs"): edit, move, write, create, delete, rename or apply_patch.
[[nodiscard]] std::optional<std::string> changed_path_from_tool_summary(std::string_view summary);

}  // namespace qz::git
