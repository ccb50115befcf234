#include "recall/vault/vault_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <random>

#include "core/sync/guarded.hpp"
#include "core/utf8.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/safe_open.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/fs/write_at.hpp"

namespace qz::recall {
namespace {

using Kind = RecallVaultError::Kind;

RecallVaultError io_error(const std::string& context, int error_number) {
  return RecallVaultError{.kind = Kind::kIo, .detail = context + ": " + IoError::from_errno(error_number).display(), .path = {}};
}

RecallVaultError invalid_path(std::string detail) {
  return RecallVaultError{.kind = Kind::kInvalidVaultPath, .detail = std::move(detail), .path = {}};
}

Result<fs::UniqueFd, RecallVaultError> open_root(const std::filesystem::path& vault_root) {
  fs::UniqueFd root(::open(vault_root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.get() < 0) return fail(io_error(vault_root.string(), errno));
  return root;
}

// Opens (creating when asked) each folder of `relative` below `dir_fd`,
// refusing a link at every step.
Result<fs::UniqueFd, RecallVaultError> open_folder_beneath(int dir_fd, const std::filesystem::path& relative,
                                                           const std::filesystem::path& shown, bool create) {
  fs::UniqueFd current(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
  for (const auto& component : relative) {
    if (component.empty() || component == ".") continue;
    if (create && ::mkdirat(current.get(), component.c_str(), 0755) != 0 && errno != EEXIST) {
      return fail(io_error(shown.string(), errno));
    }
    fs::UniqueFd next(::openat(current.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return fail(io_error(shown.string(), errno));
    current = std::move(next);
  }
  return current;
}

// A name no earlier process can have left: a process id repeats across
// restarts, a random start does not.
std::string temporary_name(const std::string& name) {
  static std::atomic<std::uint64_t> counter{(std::uint64_t{std::random_device{}()} << 32) ^ std::random_device{}()};
  return fmt::format(".{}.{:016x}.tmp", name, counter.fetch_add(1));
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

// Writes `text` as `<folder>/<name>` through a temporary beside it. With
// Replace::kNever an existing file stays and the answer is false; the file
// layer's atomic write always replaces, so that case keeps its own
// no-replace rename.
Result<bool, RecallVaultError> write_beneath(const std::filesystem::path& vault_root,
                                             const std::filesystem::path& relative, std::string_view text,
                                             Replace replace) {
  const std::filesystem::path full = vault_root / relative;
  QZ_TRY(const fs::UniqueFd root, open_root(vault_root));
  QZ_TRY(const fs::UniqueFd folder, open_folder_beneath(root.get(), relative.parent_path(), full.parent_path(), true));
  const std::string name = relative.filename().string();
  if (replace == Replace::kYes) {
    // The mode follows the umask, as for any file a checkout holds.
    auto written = fs::write_file_atomically_at(folder.get(), name, text, std::nullopt);
    if (!written) return fail(io_error(full.string(), written.error().os_code()));
    return true;
  }
  std::string temporary;
  fs::UniqueFd file;
  for (int attempt = 0; attempt < 8 && !file; ++attempt) {
    temporary = temporary_name(name);
    file.reset(::openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file && errno != EEXIST) break;
  }
  if (!file) return fail(io_error((full.parent_path() / temporary).string(), errno));
  if (!write_all(file.get(), text) || ::fsync(file.get()) != 0) {
    const int error_number = errno;
    ::unlinkat(folder.get(), temporary.c_str(), 0);
    return fail(io_error((full.parent_path() / temporary).string(), error_number));
  }
  file.reset();
  if (::renameat2(folder.get(), temporary.c_str(), folder.get(), name.c_str(), RENAME_NOREPLACE) != 0) {
    const int error_number = errno;
    ::unlinkat(folder.get(), temporary.c_str(), 0);
    if (error_number == EEXIST) return false;
    return fail(io_error(full.string(), error_number));
  }
  ::fsync(folder.get());
  return true;
}

constexpr std::string_view kTypeFolders[] = {"notes/landmines",  "notes/patterns",           "notes/decisions",
                                             "notes/db-tables",  "notes/provider-handbooks", "notes/modules"};

void collect_notes(int dir_fd, const std::filesystem::path& relative, std::vector<std::filesystem::path>& found,
                   std::optional<RecallVaultError>& failure, const std::filesystem::path& vault_root) {
  fs::UniqueFd listing_fd(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
  DIR* listing = ::fdopendir(listing_fd.release());
  if (listing == nullptr) {
    failure = io_error((vault_root / relative).string(), errno);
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
    failure = io_error((vault_root / relative).string(), listing_error);
    return;
  }
  for (const auto& [name, type_hint] : entries) {
    struct stat info {};
    if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      fs::UniqueFd sub(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.get() < 0) {
        failure = io_error((vault_root / relative / name).string(), errno);
        return;
      }
      collect_notes(sub.get(), relative / name, found, failure, vault_root);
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
    if (error) return fail(io_error(path.string(), error.value()));
    if (::lstat(path.c_str(), &info) != 0) return fail(io_error(path.string(), errno));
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
  if (!text.has_value()) return fail(RecallVaultError{.kind = Kind::kIo, .detail = full.string() + ": " + text.error().display(), .path = {}});
  if (!is_valid_utf8(*text)) {
    return fail(RecallVaultError{.kind = Kind::kIo, .detail = full.string() + ": stream did not contain valid UTF-8", .path = {}});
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
  if (notes.get() < 0) return found;
  std::optional<RecallVaultError> failure;
  collect_notes(notes.get(), "notes", found, failure, vault_root);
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
  QZ_TRY(const fs::UniqueFd folder, open_folder_beneath(root.get(), "journal", full.parent_path(), true));
  const std::string name = day + ".md";
  constexpr int kAppend = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
  // Creating exclusively tells this call, and only this one, that the file is
  // new and takes the header.
  bool created = true;
  fs::UniqueFd file(::openat(folder.get(), name.c_str(), kAppend | O_CREAT | O_EXCL, 0644));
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
