#pragma once
// RecallVaultStatus: a project's recall vault as registered (snake-case
// keys); the `status` value of the recall_status, recall_reindex and
// recall_force_seed answers, null when the project has none.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/record.hpp"

namespace qz::recall {

struct RecallVaultStatus {
  std::int64_t vault_id = 0;
  std::string project_path;
  std::string vault_path;
  bool is_meta = false;  // the meta-vault
  std::int64_t note_count = 0;
  std::optional<std::string> last_indexed_at;
};

}  // namespace qz::recall

template <>
struct qz::json::RecordTraits<qz::recall::RecallVaultStatus> {
  using R = recall::RecallVaultStatus;
  static constexpr std::string_view name = "RecallVaultStatus";
  static constexpr auto fields = std::make_tuple(
      field("vault_id", &R::vault_id), field("project_path", &R::project_path), field("vault_path", &R::vault_path),
      field("is_meta", &R::is_meta), field("note_count", &R::note_count),
      field("last_indexed_at", &R::last_indexed_at));
};
