#pragma once
// PendingVerifications: the verification commands (tests, type checks,
// linters, builds) that agents started and whose results have not arrived,
// one process-wide list in arrival order, at most 256 records: a new record
// beyond that evicts the oldest. Nothing is persisted.
//
// Lock order: a leaf, held for one search, removal or append; never while a
// signal is sent. A holder that failed inside leaves a usable list behind
// (plain std::mutex).

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/guarded.hpp"

namespace qz::agents {

struct PendingVerificationRecord {
  std::string session_id;
  std::string tool_use_id;
  std::string command_key;     // "cargo test", "npm run", ...
  std::string command_digest;  // SHA-256 of the trimmed command, lower-case hex
  bool has_extra_options = false;
  std::string canonical_command = {};  // the compared form, " (scoped invocation)" appended when scoped
  std::string project_key;
  std::string workspace_key;
  std::string relative_directory;  // below the workspace root, "/"-joined; "." for the root
  std::uint64_t change_generation = 0;  // 0 when unknown
  std::uint64_t capture_sequence = 0;   // the runtime capture's entry; 0 when none was started
  friend bool operator==(const PendingVerificationRecord&, const PendingVerificationRecord&) = default;
};

class PendingVerifications {
 public:
  static constexpr std::size_t kCapacity = 256;

  // Replaces a record of the same session and tool use; at capacity the
  // oldest record goes first.
  void add(PendingVerificationRecord record);
  // Removes every record of the session and tool use.
  void remove(std::string_view session_id, std::string_view tool_use_id);
  // Takes out the first record of the session and tool use.
  std::optional<PendingVerificationRecord> take(std::string_view session_id, std::string_view tool_use_id);
  [[nodiscard]] bool contains(std::string_view session_id, std::string_view tool_use_id);
  // Removes every record of the session, keeping the others in order.
  void drop_session(std::string_view session_id);
  [[nodiscard]] std::vector<PendingVerificationRecord> snapshot();

 private:
  sync::Guarded<std::deque<PendingVerificationRecord>> records_;
};

}  // namespace qz::agents
