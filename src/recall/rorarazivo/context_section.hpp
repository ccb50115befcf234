#pragma once
// The recall section of the spec writer's project context: the vault's
// MANIFEST.md and one entry per note recorded on the paths the context
// names (and the meta-vault notes they link to), most important first,
// kept near a byte budget by dropping the least important entries;
// landmines are never dropped. Blocking (the main database, note files).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "recall/index/note_queries.hpp"
#include "recall/vault/recall_vault_error.hpp"

namespace qz::storage {
class Database;
}

namespace qz::recall {

inline constexpr std::size_t kRecallContextBudgetBytes = 8'000;
inline constexpr std::int64_t kContextPathNoteLimit = 50;
inline constexpr std::int64_t kNotesForPathsLimit = 25;

struct RecallContextItem {
  RecallNoteRow note;
  bool from_meta = false;
};

// Each entry trimmed, blank ones and later repeats dropped, first-seen order.
[[nodiscard]] std::vector<std::string> dedupe_context_paths(const std::vector<std::string>& paths);

// 5 for a landmine, else by trust: high 4, medium 3, inferred 2, seeded 1, 0.
[[nodiscard]] std::uint8_t recall_trust_rank(const RecallNoteRow& note);
[[nodiscard]] std::uint8_t recall_kind_score(const RecallContextItem& item);

// The context with the section after it (separated by one blank line), or
// unchanged when there is nothing to add.
Result<std::string, RecallVaultError> append_recall_context_section(storage::Database& database,
                                                                    const std::string& project_path,
                                                                    const std::string& context,
                                                                    const std::vector<std::string>& paths);
// Empty when the project has no `.recall` folder (nothing is registered
// then) or neither a manifest nor a note to show.
Result<std::string, RecallVaultError> build_recall_context_section(storage::Database& database,
                                                                   const std::string& project_path,
                                                                   const std::vector<std::string>& paths,
                                                                   std::size_t budget);
// The meta-vault notes the given notes link to ("[[meta:id]]"); none when
// there is no meta-vault; unresolvable links are skipped.
Result<std::vector<RecallNoteRow>, RecallVaultError> find_meta_vault_notes(storage::Database& database,
                                                                           const std::vector<RecallNoteRow>& notes);
[[nodiscard]] std::string render_recall_context_section(const std::optional<std::string>& manifest,
                                                        const std::vector<RecallContextItem>& items,
                                                        const std::filesystem::path& vault_folder);

// The interface's path lookup: the project's registered vault only (none
// registered: empty, nothing created), the paths as given, at most 25.
Result<std::vector<RecallNoteRow>, RecallVaultError> recall_notes_for_paths(storage::Database& database,
                                                                            const std::string& project_path,
                                                                            const std::vector<std::string>& paths);

}  // namespace qz::recall
