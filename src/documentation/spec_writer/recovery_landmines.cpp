/*
 * Turns the landmine notes that cover a set of paths into a Markdown section. The lookup goes from
 * the project to its vault, then to the notes on the paths, and last to the note files for their
 * text. A stage that finds nothing ends with an empty string, and a failed vault or note lookup
 * ends with its error. Trouble with the vault folder or a note file only shortens the section.
 */
#include "documentation/spec_writer/recovery_landmines.hpp"

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "recall/vault/vault_files.hpp"
#include "recall/vault/vault_overview.hpp"
#include "recall/vault/vault_rows.hpp"

namespace qz::documentation {
namespace {

constexpr std::string_view kHeading = "## Dozuvi landmines covering this session's source paths\n\n";
// The limit applies before the notes are filtered by type: if 20 of the 25 notes returned are of
// other types, at most 5 landmines are shown.
constexpr std::int64_t kLandmineQueryLimit = 25;
constexpr std::size_t kExcerptCharacters = 500;

}  // namespace

// The heading is written even for an empty list, so the caller tests for that first.
std::string render_landmine_link_list(const std::vector<recall::RecallNoteRow>& landmines) {
  std::string text(kHeading);
  for (const auto& note : landmines) text += fmt::format("- [[{}]] \u2014 {}\n", note.note_id, note.title);
  return text + "\n";
}

Result<std::string, recall::RecallVaultError> render_recovery_landmines(storage::Database& database,
                                                                        const std::string& project_path,
                                                                        const std::vector<std::string>& spec_paths) {
  if (spec_paths.empty()) return std::string();
  QZ_TRY(const auto vault_id, recall::find_recall_vault_id(database, project_path, false));
  if (!vault_id) return std::string();
  QZ_TRY(const auto notes, recall::query_recall_notes_for_paths(database, *vault_id, spec_paths, kLandmineQueryLimit));
  std::vector<recall::RecallNoteRow> landmines;
  for (const auto& note : notes) {
    if (note.note_type == "landmine") landmines.push_back(note);
  }
  if (landmines.empty()) return std::string();
  const std::string vault_folder = recall::vault_folder_of(project_path);
  // No note text can be read without the folder, but the rows already hold ids and titles, enough
  // for the short form.
  if (!recall::ensure_directory_exists(vault_folder).has_value()) return render_landmine_link_list(landmines);

  std::string text(kHeading);
  text +=
      "Read these before synthesizing the prompt; they describe pitfalls the dev agent should not re-introduce.\n\n";
  for (const auto& note : landmines) {
    text += fmt::format("### [[{}]] \u2014 {}\n", note.note_id, note.title);
    if (note.severity) {
      text += fmt::format("_severity: {} \u2022 trust: {}_\n\n", *note.severity, note.trust);
    } else {
      text += fmt::format("_trust: {}_\n\n", note.trust);
    }
    auto parsed = recall::read_vault_note(vault_folder, note.file_path);
    // The note keeps its heading and gets a placeholder, and the loop goes on to the other
    // landmines.
    if (!parsed.has_value()) {
      text += "(landmine body unavailable \u2014 see vault)\n\n";
      continue;
    }
    // Trimming comes first so that blank lines around the body do not use up the excerpt's length.
    text += cut_with_ellipsis(trim_white_space(parsed->body), kExcerptCharacters) + "\n\n";
  }
  return text;
}

}  // namespace qz::documentation
