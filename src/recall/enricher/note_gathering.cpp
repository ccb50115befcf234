/*
 * Collects the notes that could matter for one prompt and ranks them, reading the vault's database
 * tables and a few of its files. gather_recall_candidates feeds rows into one CandidateSet in the
 * order paths, terms, backlinks, landmines; the backlink step starts from what the first two
 * found, so it has to follow them. A note met again keeps its single entry and at most takes over
 * a stronger reason. The set is then sorted into the result, and the manifest and journals join it
 * as optional text. list_vault_tags is a separate read of the tag table.
 */
#include "recall/enricher/note_gathering.hpp"

#include <algorithm>
#include <map>

#include "core/log/log.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "platform/fs/read_file.hpp"
#include "recall/index/note_queries.hpp"
#include "recall/index/parsed_note.hpp"
#include "recall/vault/vault_connection.hpp"
#include "storage/query/query.hpp"

namespace qz::recall {
namespace {

constexpr std::string_view kGatherTarget = "quillarbor_lib::recall::enricher::gather";
constexpr std::size_t kRowsPerSource = 25;
constexpr std::size_t kTermsPerList = 15;

// The order is the ranking: the number is stored as reason_rank, where a lower one wins in
// CandidateSet::add and sorts first. The selection step tests the same numbers, 0 and 1 for its
// mandatory notes and 2 upwards for the rest, so moving or inserting a value here changes its
// behaviour too.
enum Reason : std::uint8_t { kLandmineOnPath, kAlwaysOnLandmine, kTouchesPath, kMatchedTerm, kLinkedFrom };

// Candidates in the order they were first found, one per note.
class CandidateSet {
 public:
  void add(const RecallNoteRow& row, Reason reason, std::string detail) {
    // The size before the push is the position the new entry will get. Nothing is erased or
    // reordered before sorted(), which keeps the stored positions right.
    const auto [at, fresh] = index_.try_emplace(row.row_id, candidates_.size());
    if (fresh) {
      candidates_.push_back(RecallCandidate{.note_id = row.row_id,
                                            .reason_rank = reason,
                                            .reason_detail = std::move(detail),
                                            .note_key = row.note_id,
                                            .note_type = row.note_type,
                                            .trust = row.trust,
                                            .title = row.title,
                                            .file_path = row.file_path,
                                            .last_verified = row.last_verified});
      return;
    }
    RecallCandidate& kept = candidates_[at->second];
    // Strictly lower only, so among equal reasons the first detail stays. A note matched by a term
    // (3) and later returned as a landmine (1) moves to 1 with the new detail; in the opposite
    // order nothing changes.
    if (reason < kept.reason_rank) {
      kept.reason_rank = reason;
      kept.reason_detail = std::move(detail);
    }
  }
  [[nodiscard]] const std::vector<RecallCandidate>& found() const { return candidates_; }
  // Callable only on an rvalue, because it moves the vector out and leaves index_ with positions
  // that no longer hold. Notes with equal rank and title stay in the order they were found.
  std::vector<RecallCandidate> sorted() && {
    std::stable_sort(candidates_.begin(), candidates_.end(), [](const auto& a, const auto& b) {
      return a.reason_rank != b.reason_rank ? a.reason_rank < b.reason_rank : a.title < b.title;
    });
    return std::move(candidates_);
  }

 private:
  std::vector<RecallCandidate> candidates_;
  std::map<std::int64_t, std::size_t> index_;
};

// Folds A to Z only, so the bytes of non-ASCII letters must match exactly. The size check comes
// first because std::equal reads as many bytes of b as a has.
bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; };
           return lower(x) == lower(y);
         });
}

// Gives at most 30 terms, 15 from each list. Identifiers lead and so have first claim on the
// caller's row budget. With the identifier RecallVault present, the keyword recallvault is left
// out.
std::vector<std::string> search_terms(const PromptSignals& signals) {
  std::vector<std::string> terms(signals.identifiers.begin(),
                                 signals.identifiers.begin() + std::min(kTermsPerList, signals.identifiers.size()));
  for (std::size_t i = 0; i < std::min(kTermsPerList, signals.terms.size()); ++i) {
    const std::string& keyword = signals.terms[i];
    if (std::none_of(terms.begin(), terms.end(), [&](const auto& t) { return same_ignoring_ascii_case(t, keyword); })) {
      terms.push_back(keyword);
    }
  }
  return terms;
}

// An unreadable file and one that is not valid UTF-8 look the same to the caller: no text and no
// error.
std::optional<std::string> vault_text(const std::filesystem::path& path) {
  auto text = fs::read_file(path, fs::ReadOptions{.no_follow = true});
  if (!text.has_value() || !is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

std::optional<std::string> recent_journal(const std::filesystem::path& vault_root, const time::Clock& clock) {
  const std::filesystem::path folder = vault_root / "journal";
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return std::nullopt;
  // Both file names come from this one clock reading, so the two days stay adjacent even if
  // midnight passes between the reads.
  const auto today = std::chrono::floor<std::chrono::days>(clock.now());
  std::string journal;
  if (auto text = vault_text(folder / (note_date_text(NoteDate(today)) + ".md"))) {
    journal += "## Journal — today\n\n" + *text + "\n";
  }
  if (auto text = vault_text(folder / (note_date_text(NoteDate(today - std::chrono::days(1))) + ".md"))) {
    journal += "\n## Journal — yesterday\n\n" + *text + "\n";
  }
  if (journal.empty()) return std::nullopt;
  return journal;
}

}  // namespace

Result<std::vector<std::string>, RecallVaultError> list_vault_tags(storage::Database& database, std::int64_t vault_id) {
  return with_vault_connection<std::vector<std::string>>(
      database, [&](storage::Connection& connection) -> Result<std::vector<std::string>, RecallVaultError> {
        // QZ_TRY returns from the enclosing function, so the inner lambda gives it one whose error
        // type is SqlError; the result is converted to a vault error once, below.
        auto listed = [&]() -> Result<std::vector<std::string>, storage::SqlError> {
          QZ_TRY(auto statement, connection.prepare_cached(
                                     "SELECT DISTINCT t.tag FROM recall_note_tags t JOIN recall_notes n ON n.id = "
                                     "t.note_id WHERE n.vault_id = ?1 LIMIT 500"));
          QZ_TRY_VOID(statement->bind_all(vault_id));
          std::vector<std::string> tags;
          while (true) {
            QZ_TRY(const bool has_row, statement->step());
            if (!has_row) return tags;
            tags.push_back(statement->column_text(0));
          }
        }();
        if (!listed.has_value()) return fail(vault_error_from_sqlite(listed.error()));
        return std::move(*listed);
      });
}

Result<GatheredNotes, RecallVaultError> gather_recall_candidates(storage::Database& database, std::int64_t vault_id,
                                                                 const std::filesystem::path& vault_root,
                                                                 const PromptSignals& signals,
                                                                 const time::Clock& clock) {
  CandidateSet set;
  if (!signals.paths.empty()) {
    QZ_TRY(const auto rows, query_recall_notes_for_paths(database, vault_id, signals.paths, kRowsPerSource));
    for (const auto& row : rows) {
      set.add(row, row.note_type == "landmine" ? kLandmineOnPath : kTouchesPath, signals.paths.front());
    }
  }

  // Counts rows, not new notes, across all terms. If the first term yields 20 rows, the second may
  // ask for 5 at most, and the loop ends once 25 are reached.
  std::size_t term_rows = 0;
  for (const std::string& term : search_terms(signals)) {
    if (term_rows >= kRowsPerSource) break;
    const std::string phrase = fts_phrase_query({term});
    if (phrase.empty()) continue;
    auto rows = search_recall_notes(database, vault_id, phrase, static_cast<std::int64_t>(kRowsPerSource - term_rows));
    if (!rows.has_value()) {
      QZ_LOG_DEBUG(kGatherTarget, "[recall.gather] fts term {} rejected: {}", phrase, rows.error().display());
      continue;
    }
    for (const auto& row : *rows) {
      set.add(row, kMatchedTerm, term);
      ++term_rows;
    }
  }

  // A copy, for two reasons: add() may grow the vector that found() refers to, and notes found
  // through a backlink must not be followed in turn, which keeps the walk to one step.
  std::vector<std::pair<std::int64_t, std::string>> linked_to;
  for (const auto& candidate : set.found()) linked_to.emplace_back(candidate.note_id, candidate.note_key);
  std::size_t backlink_rows = 0;
  for (const auto& [row_id, note_key] : linked_to) {
    if (backlink_rows >= kRowsPerSource) break;
    QZ_TRY(const auto rows, query_note_backlinks(database, row_id));
    for (const auto& row : rows) {
      if (backlink_rows >= kRowsPerSource) break;
      set.add(row, kLinkedFrom, note_key);
      ++backlink_rows;
    }
  }

  // Comes after the backlink step, so these notes do not have their own backlinks followed unless
  // a path or term had found them already. One that did turn up earlier with a weaker reason is
  // raised to rank 1 here.
  QZ_TRY(const auto landmines, query_vault_landmines(database, vault_id, 5));
  for (const auto& row : landmines) set.add(row, kAlwaysOnLandmine, "always-on landmine");

  GatheredNotes gathered;
  gathered.candidates = std::move(set).sorted();
  // From here on a missing file is no failure; the field just stays empty.
  gathered.manifest = vault_text(vault_root / "MANIFEST.md");
  gathered.journal = recent_journal(vault_root, clock);
  return gathered;
}

}  // namespace qz::recall
