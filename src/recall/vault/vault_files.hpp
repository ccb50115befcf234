#pragma once
// The note files of a vault: `<vault>/notes/<type folder>/<id>.md`, and the
// day journals `<vault>/journal/<date>.md`. Every path below the vault root
// is opened one component at a time without following links, so a link
// planted inside the vault cannot carry a read or a write elsewhere; the
// root itself must not be a link either. Blocking (files).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/sync/async_mutex.hpp"
#include "core/time/clock.hpp"
#include "recall/index/parsed_note.hpp"
#include "recall/vault/recall_vault_error.hpp"

namespace qz::recall {

// Creates the folder and its missing parents; "{path} exists but is not a
// directory" (invalid vault path) for anything else there, the io error for
// a link.
Result<std::filesystem::path, RecallVaultError> ensure_directory_exists(const std::filesystem::path& path);

// Refuses absolute paths ("absolute path not allowed: {}") and ".."
// components ("path traversal via .. not allowed: {}").
Result<std::filesystem::path, RecallVaultError> resolve_vault_path(const std::filesystem::path& vault_root,
                                                                   const std::filesystem::path& relative);

// Reads and parses one note; the file stem is the fallback id. A file that
// cannot be read or is not UTF-8 is the io kind, "{full path}: {cause}"
// (the path cut as below).
Result<ParsedNote, RecallVaultError> read_vault_note(const std::filesystem::path& vault_root,
                                                     const std::filesystem::path& relative,
                                                     const time::Clock& clock = time::system_clock());

// Every "*.md" file below `<vault>/notes` (links skipped, "*.md.tmp" never),
// relative to the vault root, in path order. No notes folder: empty.
Result<std::vector<std::filesystem::path>, RecallVaultError> list_vault_note_files(
    const std::filesystem::path& vault_root);

// "notes/<type folder>/<id>.md"; "note id cannot be empty" (config).
Result<std::filesystem::path, RecallVaultError> note_relative_path(const ParsedNote& note);

// Writes the rendered note through its temporary "<id>.md.tmp" beside it
// and a rename, replacing an existing version; answers the full path. The
// note writes of this process take turns on the temporaries; one left by a
// killed write (older than this process or than 300 s) is removed, as are
// the ".<id>.md.<16 hex>.tmp" that earlier versions left, while one that
// another process is still writing fails the write. In the core the
// temporary is noted while it exists (platform/fs/noted_temporaries.hpp), so
// the next start removes one a kill left. An io failure names the
// temporary ("{path}: {cause}"), or the note for the rename; a path past 300
// characters is cut there, then "…".
Result<std::filesystem::path, RecallVaultError> write_recall_note_file(const std::filesystem::path& vault_root,
                                                                       const ParsedNote& note);

// The same, but never replaces: false when a note file is already there,
// also when another writer put it there a moment ago.
Result<bool, RecallVaultError> write_note_if_absent(const std::filesystem::path& vault_root, const ParsedNote& note);

// Writes `<vault>/MANIFEST.md` through "MANIFEST.md.tmp" and a rename, as above.
Result<void, RecallVaultError> write_vault_manifest(const std::filesystem::path& vault_root, std::string_view text);

// Appends "{entry}\n" to `<vault>/journal/{date}.md`; the file that this call
// creates first gets the header "# Journal — {date}\n\n".
Result<std::filesystem::path, RecallVaultError> append_recall_journal_entry(const std::filesystem::path& vault_root,
                                                                           NoteDate date, std::string_view entry);

// The one lock of a vault folder. Whoever reads a note file, changes it and
// writes it back (the commit harvester, the spec writer) or rebuilds the
// vault's index holds it, so two of them never interleave. Never destroyed.
[[nodiscard]] sync::AsyncMutex& vault_mutex_for(const std::filesystem::path& vault_root);

}  // namespace qz::recall
