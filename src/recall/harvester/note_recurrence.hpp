#pragma once
// Before a harvested note is stored: does the vault already teach the same
// lesson on the same files? A close title (or the same id) is a recurrence
// of the existing note, which records one more occurrence; otherwise the
// most alike of the notes on those files is superseded by the new one; a
// note on files no note names is stored as new. The spec writer's parity notes go through
// the same steps. Blocking (the main database and the vault's files);
// callers hold the vault's lock across the verdict and the writes it leads
// to.

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "recall/index/parsed_note.hpp"
#include "recall/vault/recall_vault_error.hpp"

namespace qz::storage {
class Database;
}

namespace qz::recall {

// A title at least this alike is the same lesson.
inline constexpr double kRecurrenceSimilarity = 0.6;
inline constexpr std::int64_t kSimilarNoteLimit = 25;
// The occurrences (the new one counted) from which a note is "recurring".
inline constexpr std::size_t kRecurringBound = 3;

struct NoCandidate {};
struct SupersedeNote {
  std::string note_id;
  std::string file_path;
};
struct NoteRecurrence {
  std::string note_id;
  std::string file_path;
  PriorOccurrence occurrence;
  bool recurring = false;
};
using SimilarNoteVerdict = std::variant<NoCandidate, SupersedeNote, NoteRecurrence>;

// Lower-cased (ASCII) runs of letters and numbers of at least 3 bytes.
[[nodiscard]] std::set<std::string> note_similarity_tokens(std::string_view text);
// The Jaccard index of the two word sets; 0 when either is empty.
[[nodiscard]] double title_similarity(std::string_view a, std::string_view b);

[[nodiscard]] Result<SimilarNoteVerdict, RecallVaultError> find_similar_recall_note(
    storage::Database& database, const std::filesystem::path& vault_root, std::int64_t vault_id,
    const ParsedNote& note, const std::string& commit, const std::string& location,
    const time::Clock& clock = time::system_clock());

// Appends the occurrence, renews `last_verified`, and marks the note
// "recurring" when asked; the note is rewritten in place of its type and id.
[[nodiscard]] Result<ParsedNote, RecallVaultError> record_note_recurrence(
    const std::filesystem::path& vault_root, const std::string& file_path, PriorOccurrence occurrence,
    bool recurring, const time::Clock& clock = time::system_clock());

[[nodiscard]] Result<ParsedNote, RecallVaultError> mark_note_superseded(
    const std::filesystem::path& vault_root, const std::string& file_path,
    const time::Clock& clock = time::system_clock());

// "- `abc1234` — added: [[id]] — title"
[[nodiscard]] std::string harvest_journal_line(std::string_view short_hash, std::string_view word,
                                               const ParsedNote& note);

}  // namespace qz::recall
