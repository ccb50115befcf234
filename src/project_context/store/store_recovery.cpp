/*
 * Opens a project's context store and brings it back from damage. open_default_store first swaps
 * in a staged rebuild if one is waiting, then opens and checks the live file. When the check
 * reports damage it moves the file into diagnostics, opens a fresh store at the same path and
 * replays the observation journal into it. import_rebuilt_store prepares the staged file that a
 * later activation picks up, so the two halves meet only through that file name in the store
 * folder. Notes gathered along the way are handed to the ContextStore, or logged by
 * run_rebuild_activation.
 */
#include "project_context/store/store_recovery.hpp"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include "core/io_error.hpp"
#include "core/log/log.hpp"
#include "platform/dirs/app_paths.hpp"
#include "platform/fs/safe_open.hpp"
#include "project_context/store/store_database.hpp"
#include "project_context/store/store_integrity.hpp"
#include "utils/redaction.hpp"

namespace qz::project_context {

namespace {

ProjectContextError io_error(const std::error_code& ec) { return ProjectContextError(IoError::from_errno(ec.value())); }

// 20261216T131501123Z
std::string quarantine_stamp() {
  // Dropping the separators leaves a name that is still sorted by time and is valid on Windows,
  // where a colon is not allowed in a file name.
  std::string text = now_rfc3339();  // 2026-12-16T13:15:01.123Z
  std::string stamp;
  for (char c : text) {
    if (c != '-' && c != ':' && c != '.') stamp.push_back(c);
  }
  return stamp;
}

// Decides in open_default_store between repair and giving up: only this kind leads to the
// quarantine and the replay, while other kinds go straight back to the caller.
bool is_damage(const ProjectContextError& error) { return error.kind() == ProjectContextErrorKind::kCorrupt; }

}  // namespace

std::string recovery_note(std::string_view what) { return now_rfc3339() + " " + std::string(what); }

std::optional<std::filesystem::path> context_store_path(std::string_view project_key) {
  bool blank = true;
  // The hex test also keeps the key a single folder name: "ab12" passes, while "../x" stops at its
  // first dot and gives none. The casts to unsigned char are required because the ctype functions
  // are undefined for negative values.
  for (char c : project_key) {
    if (!std::isspace(static_cast<unsigned char>(c))) blank = false;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  // A space has already failed the hex test, so this catches just the empty key, for which the
  // loop never runs and blank stays true.
  if (blank) return std::nullopt;
  const auto paths = platform::resolve_app_paths();
  if (!paths.data) return std::nullopt;
  return *paths.data / "project-context" / "v1" / std::string(project_key);
}

Result<storage::Connection, ProjectContextError> open_checked_store(const std::string& database_path) {
  // SQLite would take an empty file for a new database and give it a fresh
  // schema; the file holds none of the store's tables, so it fails the check
  // and is put aside like any other damaged store, and the journal comes back.
  std::error_code ec;
  // A missing file is not a regular file, so it passes on to the open below and becomes a fresh
  // store. That is what the second call in open_default_store counts on once the damaged file has
  // been moved away. The test has to come before the open, since opening would fill the empty file
  // with a schema.
  if (std::filesystem::is_regular_file(database_path, ec) && std::filesystem::file_size(database_path, ec) == 0 &&
      !ec) {
    return fail(ProjectContextError::corrupt("integrity check failed for the project context database"));
  }
  QZ_TRY(auto connection, open_context_store_connection(database_path));
  if (!check_store_integrity(connection)) {
    return fail(ProjectContextError::corrupt("integrity check failed for the project context database"));
  }
  return connection;
}

Result<std::filesystem::path, ProjectContextError> quarantine_store_files(const std::filesystem::path& folder,
                                                                         const std::filesystem::path& database) {
  const auto diagnostics = folder / "diagnostics";
  if (auto made = fs::create_private_dirs(diagnostics); !made.has_value()) {
    return fail(ProjectContextError(made.error().io));
  }
  std::error_code ec;
  // One target name is built up front and shared by the database and its companions, so the moved
  // set keeps matching names.
  const auto target = diagnostics / ("corrupt-" + quarantine_stamp() + "-" + database.filename().string());
  if (std::filesystem::exists(database, ec)) {
    // A rename is tried first because it moves the file in one step. When it fails, for example
    // across file systems, the content is copied and the original removed. A failed removal is
    // reported as an error, since the damaged file would still be at the live path.
    std::filesystem::rename(database, target, ec);
    if (ec) {
      ec.clear();
      std::filesystem::copy_file(database, target, std::filesystem::copy_options::overwrite_existing, ec);
      if (ec) return fail(io_error(ec));
      std::filesystem::remove(database, ec);
      if (ec) return fail(io_error(ec));
    }
  }
  // SQLite finds a log by the database's name plus the suffix, so the companions take the target's
  // name and stay usable with the moved file. They are handled even when the database itself does
  // not exist.
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::filesystem::path companion = database.string() + suffix;
    std::error_code ignored;
    if (!std::filesystem::exists(companion, ignored)) continue;
    std::filesystem::rename(companion, target.string() + suffix, ignored);
    // After a successful rename nothing is left here to remove. After a failed one this deletes
    // the companion, so that the fresh database opened at this path does not meet a log written
    // for the damaged one.
    std::filesystem::remove(companion, ignored);
  }
  return target;
}

void activate_staged_rebuild(const std::filesystem::path& folder, const std::filesystem::path& database,
                             std::vector<std::string>& notes) {
  const auto staged = folder / kStagedRebuildFileName;
  std::error_code ec;
  // With no staged file the function leaves without a note, so an ordinary open adds nothing to
  // the recovery notes.
  if (!std::filesystem::exists(staged, ec)) return;
  bool valid = false;
  {
    // The inner block closes the connection before the file is renamed or deleted below. An open
    // connection could still write to the log, and Windows refuses to move a file that is held
    // open. A staged file that cannot be opened counts as invalid.
    auto connection = open_context_store_connection(staged.string());
    if (connection.has_value()) {
      valid = check_store_integrity(*connection);
      // Fold the staged file's own log in, so that the file alone is the rebuild.
      if (valid) (void)connection->execute_batch("PRAGMA wal_checkpoint(TRUNCATE);");
    }
  }
  if (!valid) {
    notes.push_back(recovery_note("discarded an invalid staged rebuild"));
    // The empty suffix stands for the staged file itself. The live database is not touched on this
    // path, so the open continues with the old store.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(staged.string() + suffix, ec);
    return;
  }
  // Both names lie in the store folder when called from this code, so this is a rename within one
  // directory that replaces the live file in one step, with no moment at which the store is
  // missing.
  std::filesystem::rename(staged, database, ec);
  if (ec) {
    notes.push_back(recovery_note("rebuild activation failed: " + utils::redact_secrets_in_text(ec.message())));
    return;
  }
  // The old log belongs to the replaced file: it goes only once the new file is in place.
  for (const char* suffix : {"-wal", "-shm"}) {
    std::error_code ignored;
    std::filesystem::remove(database.string() + suffix, ignored);
    // Companions left under the staged name would otherwise be picked up by the next rebuild that
    // is staged under it.
    std::filesystem::remove(staged.string() + suffix, ignored);
  }
  notes.push_back(recovery_note("activated a rebuilt index"));
}

namespace {

void remove_staged_files(const std::filesystem::path& staged) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code ignored;
    std::filesystem::remove(staged.string() + suffix, ignored);
  }
}

// Fills and verifies the staged store in a fixed order: stamp, journal, checks, and the log folded
// in last so that it covers the writes before it. Unusable journal records are only counted and
// logged; they do not fail the rebuild.
Result<void, ProjectContextError> fill_rebuilt_store(storage::Connection& rebuilt, const std::filesystem::path& folder,
                                                     const std::optional<std::string>& live_stamp) {
  if (live_stamp) QZ_TRY_VOID(write_project_key(rebuilt, *live_stamp));
  const auto replay = replay_journal_observations(rebuilt, folder / kJournalFileName);
  QZ_LOG_DEBUG(kStoreLogTarget, "project context rebuild imported {} observations ({} unusable)", replay.replayed,
               replay.unusable);
  if (read_schema_version(rebuilt) != 4) {
    return fail(ProjectContextError::corrupt("rebuilt database carries an unexpected schema version"));
  }
  if (!check_store_integrity(rebuilt)) {
    return fail(ProjectContextError::corrupt("rebuilt database failed its integrity and table checks"));
  }
  // Both sides are optional, so an unstamped live store matches an unstamped rebuild. With a live
  // stamp of "ab12" the value read back must be "ab12"; a missing or different one fails.
  if (read_project_key(rebuilt) != live_stamp) {
    return fail(ProjectContextError::corrupt("rebuilt database is stamped with a different project identity"));
  }
  // The staged file alone must be the rebuild: its log is folded in now.
  if (auto folded = rebuilt.execute_batch("PRAGMA wal_checkpoint(TRUNCATE);"); !folded.has_value()) {
    return fail(store_error(folded.error()));
  }
  return {};
}

}  // namespace

Result<void, ProjectContextError> import_rebuilt_store(const std::filesystem::path& folder, ContextStore& live) {
  const auto staged = folder / kStagedRebuildFileName;
  // Leftovers of an earlier attempt go first, because opening an existing staged file would add to
  // its old rows instead of starting from an empty store.
  remove_staged_files(staged);
  // The live store is locked for this one statement only. The stamp is copied out and the lengthy
  // rebuild then runs without holding the live connection.
  const std::optional<std::string> live_stamp = read_project_key(*live.lock());
  // The lambda gives the staged connection a scope of its own, so it is closed before the cleanup
  // below deletes the files. It also catches the early returns of QZ_TRY, which would otherwise
  // leave the outer function and skip that cleanup.
  auto outcome = [&]() -> Result<void, ProjectContextError> {
    QZ_TRY(auto rebuilt, open_context_store_connection(staged.string()));
    return fill_rebuilt_store(rebuilt, folder, live_stamp);
  }();
  if (!outcome.has_value()) remove_staged_files(staged);
  return outcome;
}

bool run_rebuild_activation(const std::filesystem::path& folder) {
  std::vector<std::string> notes;
  activate_staged_rebuild(folder, folder / kStoreFileName, notes);
  bool activated = false;
  for (const auto& note : notes) {
    QZ_LOG_DEBUG("quillarbor_lib::project_context::storage::recovery", "project context rebuild activation: {}", note);
    // The result is read from the wording of the note: "activated a rebuilt index" matches, while
    // "rebuild activation failed" and "discarded an invalid staged rebuild" do not. Changing those
    // texts changes what this function returns.
    if (note.find("activated") != std::string::npos) activated = true;
  }
  return activated;
}

Result<std::shared_ptr<ContextStore>, ProjectContextError> open_default_store(std::string_view project_key) {
  auto folder = context_store_path(project_key);
  if (!folder) return fail(ProjectContextError::invalid_path("project key does not resolve to a store path"));
  // SQLite creates a missing database file but not its parent folders, so the folder has to exist
  // before anything is opened.
  if (auto made = fs::create_private_dirs(*folder); !made.has_value()) {
    return fail(ProjectContextError(made.error().io));
  }
  std::error_code ec;
  // Narrows the folder to its owner even when it existed before with wider permissions. The error
  // code is not examined, so a file system that refuses this does not stop the open.
  std::filesystem::permissions(*folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                               ec);
  const auto database = *folder / kStoreFileName;
  std::vector<std::string> notes;
  // Must run before the open below: afterwards this process would hold a connection to the file
  // that the rename replaces.
  activate_staged_rebuild(*folder, database, notes);

  auto opened = open_checked_store(database.string());
  if (!opened.has_value()) {
    if (!is_damage(opened.error())) return fail(std::move(opened).error());
    notes.push_back(recovery_note(std::string("quarantined ") + kStoreFileName + ": " +
                                  utils::redact_secrets_in_text(opened.error().display())));
    auto quarantined = quarantine_store_files(*folder, database);
    if (!quarantined.has_value()) {
      notes.push_back(recovery_note("quarantine failed: " + utils::redact_secrets_in_text(quarantined.error().display())));
      // When the damaged file cannot be put aside it is deleted instead, giving up the copy for
      // diagnosis so that a fresh store can take its place. If the deletion fails too, the second
      // open meets the same file and its error is returned.
      std::error_code ignored;
      std::filesystem::remove(database, ignored);
    }
    opened = open_checked_store(database.string());
    if (!opened.has_value()) return fail(std::move(opened).error());
    // The fresh store starts with no observations, and the journal is their only source here.
    // Replay is reached on the repair path alone, so an undamaged store keeps its rows without
    // reading the journal.
    const auto replay = replay_journal_observations(*opened, *folder / kJournalFileName);
    notes.push_back(recovery_note("replayed " + std::to_string(replay.replayed) + " observations from the journal (" +
                                  std::to_string(replay.unusable) + " unusable)"));
  }
  // Reached by fresh, repaired and existing stores alike; an existing stamp is never overwritten.
  // Failing to record it is logged and the store is still handed out.
  if (!read_project_key(*opened)) {
    if (auto recorded = write_project_key(*opened, project_key); !recorded.has_value()) {
      QZ_LOG_DEBUG(kStoreLogTarget, "project context read degraded: {}", recorded.error().display());
    }
  }
  return std::make_shared<ContextStore>(database.string(), std::move(notes), std::move(opened).value());
}

Result<std::shared_ptr<ContextStore>, ProjectContextError> open_store_under_root(const std::filesystem::path& root,
                                                                                std::string_view project_key) {
  const auto folder = root / std::string(project_key);
  if (auto made = fs::create_private_dirs(folder); !made.has_value()) {
    return fail(ProjectContextError(made.error().io));
  }
  return ContextStore::open((folder / kStoreFileName).string());
}

}  // namespace qz::project_context
