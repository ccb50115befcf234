#pragma once
// The recall panel's writes to a project's vault: rebuilding its index and
// writing a decision note. Both register the vault when needed and run
// under the vault's lock, so they never interleave with each other or with
// the harvester's read-modify-write of a note.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "recall/recall_vault_status.hpp"
#include "recall/vault/recall_vault_error.hpp"

namespace qz::storage {
class Database;
}

namespace qz::recall {

struct RecallReindexResult {
  std::int64_t notes_indexed = 0;
  std::int64_t partial_parses = 0;
  std::optional<RecallVaultStatus> status;
};

// Blocking halves, for callers that already hold the vault's lock.
// "project path does not exist: {path}" when it is not a folder.
Result<RecallReindexResult, std::string> reindex_project_vault(storage::Database& database,
                                                              const std::string& project_path,
                                                              const time::Clock& clock = time::system_clock());
// True when the note file was new; the vault is reindexed either way.
Result<bool, std::string> write_decision_note(storage::Database& database, const std::string& project_path,
                                              const std::string& title, const std::string& body,
                                              const time::Clock& clock = time::system_clock());

// The same on the blocking pool, holding the vault's lock.
boost::asio::awaitable<Result<RecallReindexResult, std::string>> reindex_project_vault_locked(
    storage::Database& database, std::string project_path);
boost::asio::awaitable<Result<bool, std::string>> write_decision_note_locked(storage::Database& database,
                                                                             std::string project_path,
                                                                             std::string title, std::string body);

}  // namespace qz::recall

template <>
struct qz::json::RecordTraits<qz::recall::RecallReindexResult> {
  using R = recall::RecallReindexResult;
  static constexpr std::string_view name = "RecallReindexResult";
  static constexpr auto fields = std::make_tuple(field("notesIndexed", &R::notes_indexed),
                                                 field("partialParses", &R::partial_parses),
                                                 field("status", &R::status));
};
