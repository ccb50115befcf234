/*
 * Decides whether a new note repeats, replaces or stands beside the notes already on its files,
 * and rewrites the vault file such a decision concerns. The search only reads: it takes candidates
 * from the database by path, scores their titles and answers with a verdict. That verdict carries
 * the file path that record_note_recurrence and mark_note_superseded take; both read the note,
 * change it and write it back, and neither is given the database.
 */
#include "recall/harvester/note_recurrence.hpp"

#include "core/unicode_case.hpp"
#include "core/utf8.hpp"
#include "recall/index/note_queries.hpp"
#include "recall/vault/vault_files.hpp"

namespace qz::recall {

std::set<std::string> note_similarity_tokens(std::string_view text) {
  std::set<std::string> words;
  std::string piece;
  // Length is counted in bytes, not letters: "is" is dropped, while two letters of two bytes each
  // are kept.
  const auto close = [&] {
    if (piece.size() >= 3) words.insert(piece);
    piece.clear();
  };
  for (auto it = Utf8CodePoints(text).begin(); it != std::default_sentinel; ++it) {
    const char32_t c = *it;
    if (!is_unicode_letter_or_number(c)) {
      close();
      continue;
    }
    if (c >= 'A' && c <= 'Z') {
      piece.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      piece.append(text.substr(it.offset(), it.length()));
    }
  }
  // A word that runs to the end of the text has no separator after it to close it.
  close();
  return words;
}

double title_similarity(std::string_view a, std::string_view b) {
  const auto left = note_similarity_tokens(a);
  const auto right = note_similarity_tokens(b);
  if (left.empty() || right.empty()) return 0.0;
  std::size_t shared = 0;
  for (const auto& word : left) shared += right.contains(word) ? 1 : 0;
  // "Fix watcher stop race" and "Fix watcher stop order" share 3 words out of 4 + 4 - 3 = 5; that
  // gives 0.6, which just reaches kRecurrenceSimilarity.
  return static_cast<double>(shared) / static_cast<double>(left.size() + right.size() - shared);
}

Result<SimilarNoteVerdict, RecallVaultError> find_similar_recall_note(storage::Database& database,
                                                                      const std::filesystem::path& vault_root,
                                                                      std::int64_t vault_id, const ParsedNote& note,
                                                                      const std::string& commit,
                                                                      const std::string& location,
                                                                      const time::Clock& clock) {
  if (note.source_paths.empty()) return NoCandidate{};
  QZ_TRY(const auto candidates, query_recall_notes_for_paths(database, vault_id, note.source_paths, kSimilarNoteLimit));
  if (candidates.empty()) return NoCandidate{};
  const RecallNoteRow* best = nullptr;
  double best_score = -1;
  for (const RecallNoteRow& candidate : candidates) {
    // The same id settles the search whatever the titles say. Otherwise the first of several equal
    // scores stays the best, so the order of the query's rows breaks ties.
    if (candidate.note_id == note.id) {
      best = &candidate;
      best_score = 1.0;
      break;
    }
    const double score = title_similarity(note.title, candidate.title);
    if (best == nullptr || score > best_score) {
      best = &candidate;
      best_score = score;
    }
  }
  // A note on the same files that is not the same lesson replaces the most
  // alike of them.
  if (best_score < kRecurrenceSimilarity) return SupersedeNote{.note_id = best->note_id, .file_path = best->file_path};
  // The occurrences are counted from the note's file, so a file that cannot be read fails the
  // whole search. With one on record the new one makes 2, not yet recurring; with two it makes 3,
  // which meets kRecurringBound.
  QZ_TRY(const ParsedNote existing, read_vault_note(vault_root, best->file_path, clock));
  return NoteRecurrence{.note_id = best->note_id,
                        .file_path = best->file_path,
                        .occurrence = {.commit = commit, .date = utc_date(clock), .location = location},
                        .recurring = existing.prior_occurrences.size() + 1 >= kRecurringBound};
}

Result<ParsedNote, RecallVaultError> record_note_recurrence(const std::filesystem::path& vault_root,
                                                           const std::string& file_path, PriorOccurrence occurrence,
                                                           bool recurring, const time::Clock& clock) {
  QZ_TRY(ParsedNote note, read_vault_note(vault_root, file_path, clock));
  note.prior_occurrences.push_back(std::move(occurrence));
  note.last_verified = utc_date(clock);
  // The flag can only raise the severity: false leaves an earlier "recurring" in place.
  if (recurring && note.severity != "recurring") note.severity = "recurring";
  QZ_TRY_VOID(write_recall_note_file(vault_root, note));
  return note;
}

Result<ParsedNote, RecallVaultError> mark_note_superseded(const std::filesystem::path& vault_root,
                                                         const std::string& file_path, const time::Clock& clock) {
  QZ_TRY(ParsedNote note, read_vault_note(vault_root, file_path, clock));
  // Only the status and the date change; title, body and occurrences go back as they were read.
  note.status = NoteStatus::kSuperseded;
  note.last_verified = utc_date(clock);
  QZ_TRY_VOID(write_recall_note_file(vault_root, note));
  return note;
}

std::string harvest_journal_line(std::string_view short_hash, std::string_view word, const ParsedNote& note) {
  return "- `" + std::string(short_hash) + "` — " + std::string(word) + ": [[" + note.id + "]] — " + note.title;
}

}  // namespace qz::recall
