#pragma once
// Handover lineage: at most one record per target session of where its work
// came from, with the checkpoint handed to the new agent. Its JSON form has
// every key, an absent model written as null; `createdAt` is SQLite's plain
// "YYYY-MM-DD HH:MM:SS" form.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/record.hpp"
#include "core/result.hpp"

namespace qz::storage {
class Database;
}

namespace qz::git {

inline constexpr std::size_t kMaxHandoverCheckpointBytes = 8388608;

struct HandoverLineage {
  std::string target_session_id;
  std::string source_session_id;
  std::string source_provider;
  std::optional<std::string> source_model;
  std::string checkpoint_content;
  std::string created_at;
  friend bool operator==(const HandoverLineage&, const HandoverLineage&) = default;
};

// "Invalid handover lineage: target_session_id must not be empty" for a
// blank id (before the lock); "Load handover lineage failed: " + error.
Result<std::optional<HandoverLineage>> get_handover_lineage(storage::Database& database,
                                                            std::string_view target_session_id);

// Checks the values ("Invalid handover lineage: <column> must not be empty",
// "... source_model must not be blank when provided",
// "... checkpoint_content is N bytes; maximum is 8388608"), stores them as
// given (an absent model clears a stored one, created_at is refreshed), and
// returns the record as stored. "Save handover lineage failed: " + error.
Result<HandoverLineage> upsert_handover_lineage(storage::Database& database, std::string_view target_session_id,
                                                std::string_view source_session_id, std::string_view source_provider,
                                                std::optional<std::string_view> source_model,
                                                std::string_view checkpoint_content);

}  // namespace qz::git

template <>
struct qz::json::RecordTraits<qz::git::HandoverLineage> {
  using R = git::HandoverLineage;
  static constexpr std::string_view name = "HandoverLineage";
  static constexpr auto fields = std::make_tuple(
      field("targetSessionId", &R::target_session_id), field("sourceSessionId", &R::source_session_id),
      field("sourceProvider", &R::source_provider), field("sourceModel", &R::source_model),
      field("checkpointContent", &R::checkpoint_content), field("createdAt", &R::created_at));
};
