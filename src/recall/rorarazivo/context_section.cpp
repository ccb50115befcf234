/*
 * Builds a Markdown section of recall notes and attaches it to a context string. The build finds
 * or registers the vault, reads its manifest, queries the notes on the given paths and follows
 * their links into the meta-vault. It then sorts the entries by trust, kind and title, renders
 * them, and drops entries until the text fits the budget. Failures of the vault lookup and the
 * path query go back to the caller, while a missing manifest, meta-vault, linked note or note file
 * just leaves less to show.
 */
#include "recall/rorarazivo/context_section.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "platform/fs/read_file.hpp"
#include "recall/recall_note_weight.hpp"
#include "recall/rorarazivo/meta_vault_rows.hpp"
#include "recall/vault/vault_connection.hpp"
#include "recall/vault/vault_files.hpp"
#include "recall/vault/vault_overview.hpp"
#include "recall/vault/vault_rows.hpp"
#include "storage/database.hpp"
#include "storage/statement.hpp"

namespace qz::recall {
namespace {

constexpr std::size_t kSummaryCharacters = 400;

// A note file that cannot be read falls back to the title, so the entry still appears. Line feeds
// become spaces because the summary has to stay on the one indented line the renderer gives it.
std::string note_summary(const RecallContextItem& item, const std::filesystem::path& vault_folder) {
  auto note = read_vault_note(vault_folder, item.note.file_path);
  if (!note.has_value()) return item.note.title;
  std::string summary = cut_with_ellipsis(trim_white_space(note->body), kSummaryCharacters);
  std::replace(summary.begin(), summary.end(), '\n', ' ');
  return summary;
}

// "[[meta:id]]" names the meta-vault note "id"; any other text is taken whole.
std::string meta_link_target(const std::string& link) {
  // "[[meta:auth]]" loses its brackets and then the five characters of "meta:", leaving "auth".
  // "[[auth]]" has no such prefix and keeps its brackets, because target still views the whole
  // link. "[[meta:]]" gives an empty target, which find_meta_vault_notes skips.
  std::string_view inner = link;
  while (inner.starts_with("[[")) inner.remove_prefix(2);
  while (inner.ends_with("]]")) inner.remove_suffix(2);
  std::string_view target = link;
  if (inner.size() > 4 && inner.starts_with("meta:")) target = inner.substr(5);
  return std::string(trim_white_space(target));
}

// Adds the two scores, whereas the section's sort compares kind only when trust is equal, so the
// lightest entry need not be the last one listed.
std::uint32_t keep_weight(const RecallContextItem& item) {
  return recall_trust_rank(item.note) + recall_kind_score(item);
}

// The first of the least important entries that may go: any but a landmine.
std::optional<std::size_t> least_important(const std::vector<RecallContextItem>& items) {
  std::optional<std::size_t> pick;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].note.note_type == "landmine") continue;
    // The strict comparison keeps the earliest index on a tie: weights 4, 2, 2 pick index 1.
    if (!pick || keep_weight(items[i]) < keep_weight(items[*pick])) pick = i;
  }
  // Stays empty when the list is empty or holds landmines only, which is what ends the trimming
  // loop.
  return pick;
}

}  // namespace

std::vector<std::string> dedupe_context_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> kept;
  std::unordered_set<std::string> seen;
  for (const auto& path : paths) {
    std::string trimmed(trim_white_space(path));
    // Repeats are judged after trimming, so " a.cpp" and "a.cpp" count as one path. The set stores
    // its own copy, which leaves the string free to be moved into the result.
    if (trimmed.empty() || !seen.insert(trimmed).second) continue;
    kept.push_back(std::move(trimmed));
  }
  return kept;
}

// The type is tested before the trust, so a landmine marked "seeded" still ranks 5. Trust text
// outside the four known words ranks 0.
std::uint8_t recall_trust_rank(const RecallNoteRow& note) {
  if (note.note_type == "landmine") return 5;
  if (note.trust == "high") return 4;
  if (note.trust == "medium") return 3;
  if (note.trust == "inferred") return 2;
  if (note.trust == "seeded") return 1;
  return 0;
}

// The origin depends on how the note was found, so the same note type can weigh differently as a
// path match and as a meta-vault link. The weight must fit in 8 bits to survive the cast.
std::uint8_t recall_kind_score(const RecallContextItem& item) {
  const auto origin = item.from_meta ? RecallNoteOrigin::kLinkedMetaVaultNote : RecallNoteOrigin::kMatchedBySourcePath;
  return static_cast<std::uint8_t>(recall_note_kind_weight(origin, item.note.note_type));
}

Result<std::string, RecallVaultError> append_recall_context_section(storage::Database& database,
                                                                    const std::string& project_path,
                                                                    const std::string& context,
                                                                    const std::vector<std::string>& paths) {
  // The budget covers the section alone, not the context in front of it. A build error is returned
  // in place of the context.
  QZ_TRY(const std::string section,
         build_recall_context_section(database, project_path, paths, kRecallContextBudgetBytes));
  if (section.empty()) return context;
  // Adds just the line feeds that are lacking: "text" gets two, "text\n" gets one and "text\n\n"
  // gets none.
  std::string separator = "\n\n";
  if (context.ends_with("\n\n")) {
    separator.clear();
  } else if (context.ends_with('\n')) {
    separator = "\n";
  }
  return context + separator + section;
}

Result<std::string, RecallVaultError> build_recall_context_section(storage::Database& database,
                                                                   const std::string& project_path,
                                                                   const std::vector<std::string>& paths,
                                                                   std::size_t budget) {
  const std::string vault_folder = vault_folder_of(project_path);
  // Must stay ahead of the steps below, or a project without a vault folder would go on to have a
  // row opened for it.
  if (!is_existing_directory(vault_folder)) return std::string();
  QZ_TRY_VOID(ensure_directory_exists(vault_folder));
  QZ_TRY(const auto known_id, find_recall_vault_id(database, project_path, false));
  std::int64_t vault_id = 0;
  if (known_id) {
    vault_id = *known_id;
  } else {
    QZ_TRY(vault_id, open_recall_vault_row(database, project_path, vault_folder, false));
  }

  std::optional<std::string> manifest;
  // An unreadable or non-UTF-8 manifest counts as absent and the notes still go out. An empty but
  // readable one counts as present, so its heading is shown.
  if (auto text = fs::read_file(std::filesystem::path(vault_folder) / "MANIFEST.md");
      text.has_value() && is_valid_utf8(*text)) {
    manifest = std::move(*text);
  }

  std::vector<RecallNoteRow> path_notes;
  std::vector<RecallNoteRow> meta_notes;
  // Without paths neither query runs, and only the manifest can fill the section.
  if (!paths.empty()) {
    QZ_TRY(path_notes, query_recall_notes_for_paths(database, vault_id, paths, kContextPathNoteLimit));
    if (!path_notes.empty()) {
      QZ_TRY(meta_notes, find_meta_vault_notes(database, path_notes));
    }
  }

  std::vector<RecallContextItem> items;
  std::unordered_set<std::int64_t> listed;
  // Path notes go in first, so a note found both ways keeps from_meta false. The second loop also
  // drops a note that two link texts lead to.
  for (auto& note : path_notes) {
    listed.insert(note.row_id);
    items.push_back({.note = std::move(note), .from_meta = false});
  }
  for (auto& note : meta_notes) {
    if (!listed.insert(note.row_id).second) continue;
    items.push_back({.note = std::move(note), .from_meta = true});
  }
  // Highest trust first, then highest kind score, then title in byte order. On a full tie the
  // stable sort keeps path notes ahead of meta-vault notes.
  std::stable_sort(items.begin(), items.end(), [](const RecallContextItem& a, const RecallContextItem& b) {
    const auto rank_a = recall_trust_rank(a.note);
    const auto rank_b = recall_trust_rank(b.note);
    if (rank_a != rank_b) return rank_a > rank_b;
    const auto kind_a = recall_kind_score(a);
    const auto kind_b = recall_kind_score(b);
    if (kind_a != kind_b) return kind_a > kind_b;
    return a.note.title < b.note.title;
  });
  // Has to be tested here, since the renderer writes its top heading even with nothing below it.
  if (!manifest && items.empty()) return std::string();

  std::string section = render_recall_context_section(manifest, items, vault_folder);
  // Each pass removes one entry and renders afresh, which reads the remaining note files again.
  // With a budget of 8000, a 9000-byte section losing entries of 600 and 500 bytes shrinks to
  // 8400, then 7900, and stops. The result stays over budget when the manifest and the landmines
  // alone exceed it.
  while (section.size() > budget) {
    const auto drop = least_important(items);
    if (!drop) break;
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(*drop));
    section = render_recall_context_section(manifest, items, vault_folder);
  }
  return section;
}

// Collects the link texts of all given notes in one query, looks up the meta-vault's id, then
// fetches one row per target. A link query that cannot be prepared or bound is an error, but any
// failure of the id lookup gives an empty list and a failed row read skips that link only.
Result<std::vector<RecallNoteRow>, RecallVaultError> find_meta_vault_notes(storage::Database& database,
                                                                           const std::vector<RecallNoteRow>& notes) {
  QZ_TRY(const std::vector<std::string> links,
         with_vault_connection<std::vector<std::string>>(
             database, [&](storage::Connection& connection) -> Result<std::vector<std::string>, RecallVaultError> {
               QZ_TRY(auto statement, from_sql(connection.prepare(link_targets_sql(notes.size()))));
               for (std::size_t i = 0; i < notes.size(); ++i) {
                 // SQL parameters count from 1, so notes[0] goes to ?1, matching the placeholders
                 // link_targets_sql numbers.
                 QZ_TRY_VOID(from_sql(statement.bind(static_cast<int>(i + 1), notes[i].row_id)));
               }
               return collect_link_targets(statement);
             }));
  auto meta_vault = with_vault_connection<std::int64_t>(
      database, [](storage::Connection& connection) -> Result<std::int64_t, RecallVaultError> {
        QZ_TRY(auto statement, from_sql(connection.prepare(kMetaVaultIdSql)));
        return from_sql(read_meta_vault_id(statement));
      });
  if (!meta_vault.has_value()) return std::vector<RecallNoteRow>();

  std::vector<RecallNoteRow> found;
  for (const auto& link : links) {
    const std::string target = meta_link_target(link);
    if (target.empty()) continue;
    auto note = with_vault_connection<RecallNoteRow>(
        database, [&](storage::Connection& connection) -> Result<RecallNoteRow, RecallVaultError> {
          QZ_TRY(auto statement, from_sql(connection.prepare(kMetaNoteRowSql)));
          return from_sql(read_recall_note_row(statement, *meta_vault, target));
        });
    if (note.has_value()) found.push_back(std::move(*note));
  }
  return found;
}

// Reads one note file per entry through note_summary, so rendering costs disk access. The
// two-space indent keeps the summary inside its bullet in Markdown.
std::string render_recall_context_section(const std::optional<std::string>& manifest,
                                          const std::vector<RecallContextItem>& items,
                                          const std::filesystem::path& vault_folder) {
  std::string text = "## Dozuvi Context (from Dozuvi)\n\n";
  if (manifest) {
    text += "### MANIFEST.md\n\n";
    text += trim_white_space_end(*manifest);
    text += "\n\n";
  }
  for (const auto& item : items) {
    text += "- [" + item.note.note_type + ": " + item.note.title + "] (trust: " + item.note.trust +
            ", source: " + item.note.file_path + (item.from_meta ? " (meta-vault)" : "") + ")\n";
    text += "  " + note_summary(item, vault_folder) + "\n";
  }
  return text;
}

// Gives the rows as the query returns them: no meta-vault links are followed, no sorting is done,
// and no folder check comes first.
Result<std::vector<RecallNoteRow>, RecallVaultError> recall_notes_for_paths(storage::Database& database,
                                                                            const std::string& project_path,
                                                                            const std::vector<std::string>& paths) {
  QZ_TRY(const auto vault_id, find_recall_vault_id(database, project_path, false));
  if (!vault_id) return std::vector<RecallNoteRow>();
  return query_recall_notes_for_paths(database, *vault_id, paths, kNotesForPathsLimit);
}

}  // namespace qz::recall
