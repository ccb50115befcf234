#pragma once
// What the recall panel shows of a project's vault: whether it is
// registered (registering it when the project folder exists) and its health
// counts. Blocking (files, the main database).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"
#include "recall/recall_vault_status.hpp"
#include "recall/vault/recall_vault_error.hpp"

namespace qz::storage {
class Database;
}

namespace qz::opener {
class Opener;
}

namespace qz::recall {

struct RecallStatusResult {
  bool registered = false;
  std::optional<RecallVaultStatus> status;
};

struct RecallHealth {
  std::int64_t note_count = 0;
  std::vector<json::Value> note_counts_by_type;  // [type, count] pairs
  std::int64_t harvests_total = 0;
  std::optional<std::string> last_indexed_at;
  std::optional<std::string> vault_path;
};

// Whether `path` names a folder (a link to one counts).
[[nodiscard]] bool is_existing_directory(const std::string& path);

// `<project>/.recall`.
[[nodiscard]] std::string vault_folder_of(const std::string& project_path);

// Hands `<project>/.recall` to the desktop's file manager: "no .recall
// directory at <project>" when it is not a folder, "failed to open vault:
// <cause>" when the opener refuses. Blocking (the desktop may take a moment).
Result<void, std::string> open_vault_folder(opener::Opener& opener, const std::string& project_path);

// Creates `<project>/.recall` when missing, refusing a link there (io error).
Result<void, RecallVaultError> ensure_vault_folder(const std::string& project_path);

// A missing project folder is not registered and nothing is created.
Result<RecallStatusResult, RecallVaultError> recall_status(storage::Database& database,
                                                           const std::string& project_path);

// Creates nothing; the counts read 0 (or empty) when they fail.
Result<RecallHealth, RecallVaultError> recall_health(storage::Database& database, const std::string& project_path);

}  // namespace qz::recall

template <>
struct qz::json::RecordTraits<qz::recall::RecallStatusResult> {
  using R = recall::RecallStatusResult;
  static constexpr std::string_view name = "RecallStatusResult";
  static constexpr auto fields = std::make_tuple(field("registered", &R::registered), field("status", &R::status));
};

template <>
struct qz::json::RecordTraits<qz::recall::RecallHealth> {
  using R = recall::RecallHealth;
  static constexpr std::string_view name = "RecallHealth";
  static constexpr auto fields = std::make_tuple(
      field("noteCount", &R::note_count), field("noteCountsByType", &R::note_counts_by_type),
      field("harvestsTotal", &R::harvests_total), field("lastIndexedAt", &R::last_indexed_at),
      field("vaultPath", &R::vault_path));
};
