#include "recall/vault/vault_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "core/json/echoed_input.hpp"
#include "core/kill_point/kill_point.hpp"
#include "core/sync/guarded.hpp"
#include "core/utf8.hpp"
#include "platform/fs/abandoned_temporaries.hpp"
#include "platform/fs/noted_temporaries.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/safe_open.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::recall {
namespace {

using Kind = RecallVaultError::Kind;

// A path in a failure text is cut as every echo of the input is: a note's
// name comes from a title of any length.
std::string shown_path(const std::string& path) { return json::echoed_input(path); }

RecallVaultError io_error(const std::string& context, int error_number) {
  return RecallVaultError{
      .kind = Kind::kIo, .detail = shown_path(context) + ": " + IoError::from_errno(error_number).display(), .path = {}};
}

RecallVaultError invalid_path(std::string detail) {
  return RecallVaultError{.kind = Kind::kInvalidVaultPath, .detail = std::move(detail), .path = {}};
}

Result<fs::UniqueFd, RecallVaultError> open_root(const std::filesystem::path& vault_root) {
  fs::UniqueFd root(::open(vault_root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.get() < 0) return fail(io_error(vault_root.string(), errno));
  return root;
}

// The system's error as it is, without a path: what a failed folder
// creation or listing answers.
RecallVaultError system_error(int error_number) { return vault_error_from_io(IoError::from_errno(error_number)); }

// Opens (creating when asked) each folder of `relative` below `dir_fd`,
// refusing a link at every step.
Result<fs::UniqueFd, RecallVaultError> open_folder_beneath(int dir_fd, const std::filesystem::path& relative,
                                                           bool create) {
  fs::UniqueFd current(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
  for (const auto& component : relative) {
    if (component.empty() || component == ".") continue;
    if (create && ::mkdirat(current.get(), component.c_str(), 0777) != 0 && errno != EEXIST) {
      return fail(system_error(errno));
    }
    fs::UniqueFd next(::openat(current.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return fail(system_error(errno));
    current = std::move(next);
  }
  return current;
}

// The temporary of a note: its name with the extension "md" replaced by
// "md.tmp", beside it ("<id>.md.tmp"), a name only 4 bytes longer.
std::string temporary_name(const std::string& name) {
  return std::filesystem::path(name).replace_extension("md.tmp").string();
}

// The note writes of this process take turns, so that two of them never
// fill one temporary.
std::mutex& note_temporaries_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Creates the temporary `name` in `folder_fd` for writing. One a killed
// write left there (abandoned_temporaries.hpp) is removed first; one that
// another process is still writing fails the creation (EEXIST).
Result<fs::UniqueFd, RecallVaultError> create_note_temporary(int folder_fd, const std::string& name,
                                                            const std::filesystem::path& shown) {
  for (bool first = true;; first = false) {
    fs::UniqueFd file(::openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file) return file;
    const int error_number = errno;
    struct stat info {};
    if (!first || error_number != EEXIST || ::fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode) || !fs::is_abandoned_temporary(info)) {
      return fail(io_error(shown.string(), error_number));
    }
    ::unlinkat(folder_fd, name.c_str(), 0);
  }
}

// Notes the temporary `name` about to be made in `folder_fd` and answers the
// note's path (empty when the process notes nothing there).
Result<std::filesystem::path, RecallVaultError> note_the_temporary(int folder_fd, const std::string& name,
                                                                   const std::filesystem::path& shown) {
  const auto real_folder = fs::real_folder_path(folder_fd);
  const auto notes = real_folder ? fs::notes_for_folder(nullptr, *real_folder) : std::nullopt;
  if (!notes) return std::filesystem::path();
  auto noted = fs::note_temporary(*notes, *real_folder / name);
  if (!noted.has_value()) return fail(io_error(shown.string(), noted.error().os_code()));
  return std::move(*noted);
}

void discard(int folder_fd, const std::string& name, const std::filesystem::path& note) {
  ::unlinkat(folder_fd, name.c_str(), 0);
  fs::clear_temporary_note(note);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

enum class Replace { kYes, kNever };

// Writes `text` as `<folder>/<name>` through its temporary beside it,
// flushed before the rename. With Replace::kNever an existing file stays and
// the answer is false. A failure before the rename names the temporary's
// path, one of the rename the final path; the temporary is removed.
Result<bool, RecallVaultError> write_beneath(const std::filesystem::path& vault_root,
                                             const std::filesystem::path& relative, std::string_view text,
                                             Replace replace) {
  const std::filesystem::path full = vault_root / relative;
  QZ_TRY(const fs::UniqueFd root, open_root(vault_root));
  QZ_TRY(const fs::UniqueFd folder, open_folder_beneath(root.get(), relative.parent_path(), true));
  const std::string name = relative.filename().string();
  const std::string temporary = temporary_name(name);
  const std::filesystem::path shown_temporary = full.parent_path() / temporary;
  const std::lock_guard turn(note_temporaries_mutex());
  // What earlier versions named their temporaries, left by a killed write.
  fs::remove_abandoned_temporaries_of(folder.get(), name);
  // The vault is the user's: the next start removes a temporary a kill
  // leaves here through its note, before any write of that note comes again.
  QZ_TRY(const std::filesystem::path note, note_the_temporary(folder.get(), temporary, shown_temporary));
  auto file = create_note_temporary(folder.get(), temporary, shown_temporary);
  if (!file.has_value()) {
    fs::clear_temporary_note(note);
    return fail(std::move(file).error());
  }
  if (!write_all(file->get(), text) || ::fsync(file->get()) != 0) {
    const int error_number = errno;
    discard(folder.get(), temporary, note);
    return fail(io_error(shown_temporary.string(), error_number));
  }
  file->reset();
  core::kill_point("recall_note_write.temporary_filled");
  const unsigned int flags = replace == Replace::kYes ? 0U : RENAME_NOREPLACE;
  if (::renameat2(folder.get(), temporary.c_str(), folder.get(), name.c_str(), flags) != 0) {
    const int error_number = errno;
    discard(folder.get(), temporary, note);
    if (error_number == EEXIST && replace == Replace::kNever) return false;
    return fail(io_error(full.string(), error_number));
  }
  ::fsync(folder.get());
  // Only now: a power cut before the folder's flush may bring the temporary back.
  fs::clear_temporary_note(note);
  return true;
}

constexpr std::string_view kTypeFolders[] = {"notes/landmines",  "notes/patterns",           "notes/decisions",
                                             "notes/db-tables",  "notes/provider-handbooks", "notes/modules"};

void collect_notes(int dir_fd, const std::filesystem::path& relative, std::vector<std::filesystem::path>& found,
                   std::optional<RecallVaultError>& failure) {
  fs::UniqueFd listing_fd(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
  DIR* listing = ::fdopendir(listing_fd.release());
  if (listing == nullptr) {
    failure = system_error(errno);
    return;
  }
  std::vector<std::pair<std::string, unsigned char>> entries;
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") entries.emplace_back(name, entry->d_type);
  }
  const int listing_error = errno;
  ::closedir(listing);
  if (listing_error != 0) {
    failure = system_error(listing_error);
    return;
  }
  for (const auto& [name, type_hint] : entries) {
    struct stat info {};
    if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      fs::UniqueFd sub(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.get() < 0) {
        failure = system_error(errno);
        return;
      }
      collect_notes(sub.get(), relative / name, found, failure);
      if (failure) return;
    } else if (S_ISREG(info.st_mode) && std::filesystem::path(name).extension() == ".md") {
      found.push_back(relative / name);
    }
  }
}

}  // namespace

Result<std::filesystem::path, RecallVaultError> ensure_directory_exists(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) return fail(system_error(error.value()));
    if (::lstat(path.c_str(), &info) != 0) return fail(system_error(errno));
  }
  if (S_ISLNK(info.st_mode)) return fail(io_error(path.string(), ELOOP));
  if (!S_ISDIR(info.st_mode)) return fail(invalid_path(path.string() + " exists but is not a directory"));
  return path;
}

Result<std::filesystem::path, RecallVaultError> resolve_vault_path(const std::filesystem::path& vault_root,
                                                                   const std::filesystem::path& relative) {
  if (relative.is_absolute() || relative.has_root_path()) {
    return fail(invalid_path("absolute path not allowed: " + relative.string()));
  }
  for (const auto& component : relative) {
    if (component == "..") return fail(invalid_path("path traversal via .. not allowed: " + relative.string()));
  }
  if (relative.empty()) return vault_root;
  return vault_root / relative;
}

Result<ParsedNote, RecallVaultError> read_vault_note(const std::filesystem::path& vault_root,
                                                     const std::filesystem::path& relative,
                                                     const time::Clock& clock) {
  QZ_TRY(const std::filesystem::path full, resolve_vault_path(vault_root, relative));
  QZ_TRY(const fs::UniqueFd root, open_root(vault_root));
  auto file = fs::open_beneath(root.get(), relative, O_RDONLY);
  if (!file.has_value()) return fail(io_error(full.string(), file.error().os_code()));
  auto text = fs::read_all(file->get());
  if (!text.has_value()) {
    return fail(RecallVaultError{.kind = Kind::kIo, .detail = shown_path(full.string()) + ": " + text.error().display(), .path = {}});
  }
  if (!is_valid_utf8(*text)) {
    return fail(RecallVaultError{
        .kind = Kind::kIo, .detail = shown_path(full.string()) + ": stream did not contain valid UTF-8", .path = {}});
  }
  std::string fallback = full.stem().string();
  if (fallback.empty() || !is_valid_utf8(fallback)) fallback = "unknown";
  ParsedNote note = parse_note(*text, fallback, clock);
  note.file_path = full.string();
  return note;
}

Result<std::vector<std::filesystem::path>, RecallVaultError> list_vault_note_files(
    const std::filesystem::path& vault_root) {
  std::vector<std::filesystem::path> found;
  QZ_TRY(const fs::UniqueFd root, open_root(vault_root));
  fs::UniqueFd notes(::openat(root.get(), "notes", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (notes.get() < 0) {
    // Only a vault without notes lists nothing: a folder that is there but
    // cannot be walked is an error, or a reindex would drop every note's rows.
    if (errno == ENOENT) return found;
    return fail(system_error(errno));
  }
  std::optional<RecallVaultError> failure;
  collect_notes(notes.get(), "notes", found, failure);
  if (failure) return fail(std::move(*failure));
  std::sort(found.begin(), found.end());
  return found;
}

Result<std::filesystem::path, RecallVaultError> note_relative_path(const ParsedNote& note) {
  if (note.id.empty()) {
    return fail(RecallVaultError{.kind = Kind::kConfig, .detail = "note id cannot be empty", .path = {}});
  }
  return std::filesystem::path(kTypeFolders[static_cast<std::size_t>(note.type)]) / (note.id + ".md");
}

Result<std::filesystem::path, RecallVaultError> write_recall_note_file(const std::filesystem::path& vault_root,
                                                                       const ParsedNote& note) {
  QZ_TRY(const auto relative, note_relative_path(note));
  QZ_TRY(auto full, resolve_vault_path(vault_root, relative));
  QZ_TRY([[maybe_unused]] const bool written, write_beneath(vault_root, relative, render_note_file(note), Replace::kYes));
  return full;
}

Result<bool, RecallVaultError> write_note_if_absent(const std::filesystem::path& vault_root, const ParsedNote& note) {
  QZ_TRY(const auto relative, note_relative_path(note));
  QZ_TRY([[maybe_unused]] const auto full, resolve_vault_path(vault_root, relative));
  return write_beneath(vault_root, relative, render_note_file(note), Replace::kNever);
}

Result<void, RecallVaultError> write_vault_manifest(const std::filesystem::path& vault_root, std::string_view text) {
  QZ_TRY([[maybe_unused]] const bool written, write_beneath(vault_root, "MANIFEST.md", text, Replace::kYes));
  return {};
}

Result<std::filesystem::path, RecallVaultError> append_recall_journal_entry(const std::filesystem::path& vault_root,
                                                                           NoteDate date, std::string_view entry) {
  const std::string day = note_date_text(date);
  const std::filesystem::path full = vault_root / "journal" / (day + ".md");
  QZ_TRY(const fs::UniqueFd root, open_root(vault_root));
  QZ_TRY(const fs::UniqueFd folder, open_folder_beneath(root.get(), "journal", true));
  const std::string name = day + ".md";
  constexpr int kAppend = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
  // Creating exclusively tells this call, and only this one, that the file is
  // new and takes the header.
  bool created = true;
  fs::UniqueFd file(::openat(folder.get(), name.c_str(), kAppend | O_CREAT | O_EXCL, 0666));
  if (file.get() < 0 && errno == EEXIST) {
    created = false;
    file = fs::UniqueFd(::openat(folder.get(), name.c_str(), kAppend));
  }
  if (file.get() < 0) return fail(io_error(full.string(), errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return fail(io_error(full.string(), EINVAL));
  std::string text;
  if (created) text = "# Journal — " + day + "\n\n";
  text += entry;
  text += '\n';
  if (!write_all(file.get(), text)) return fail(io_error(full.string(), errno));
  return full;
}

sync::AsyncMutex& vault_mutex_for(const std::filesystem::path& vault_root) {
  using Table = sync::Guarded<std::map<std::string, std::unique_ptr<sync::AsyncMutex>>>;
  // Leaked on purpose: a task may still hold a lock while the process exits.
  static Table* const table = new Table();
  auto mutexes = table->lock();
  auto& slot = (*mutexes)[vault_root.lexically_normal().string()];
  if (!slot) slot = std::make_unique<sync::AsyncMutex>();
  return *slot;
}

}  // namespace qz::recall
