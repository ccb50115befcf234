/*
 * Keeps one small file per noted temporary, holding its absolute path, so that a later run can
 * find what a kill left. A writer asks notes_for_folder whether to note, calls note_temporary
 * before it creates the temporary and clear_temporary_note once that is renamed or removed;
 * remove_noted_temporaries works through the notes still there. The process-wide notes sit behind
 * one atomic pointer, and until it is set only writers given notes of their own make any.
 */
#include "platform/fs/noted_temporaries.hpp"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <system_error>

#include "core/ids/ids.hpp"
#include "platform/fs/abandoned_temporaries.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/safe_open.hpp"

namespace qz::fs {
namespace {

// A path is at most PATH_MAX bytes; anything longer is no note of ours.
constexpr std::size_t kLongestNote = 4096;

struct ProcessNotes {
  std::filesystem::path own_folder;  // its real path
  TemporaryNotes notes;
};

// Set once by the start; a later setting (a test's) leaks the earlier one,
// which a writer may still be reading.
std::atomic<const ProcessNotes*> process_notes{nullptr};

// Compares whole components, so "/data/core2" is not beneath "/data/core", while a folder is
// beneath itself. Links are not resolved here, so both paths must already be real ones.
bool is_beneath(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const auto [in_folder, in_path] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  (void)in_path;
  return in_folder == folder.end();
}

}  // namespace

void note_temporaries_outside(const std::filesystem::path& own_folder, TemporaryNotes notes) {
  std::error_code ignored;
  auto own = std::filesystem::weakly_canonical(own_folder, ignored);
  // An empty folder would count every path as beneath it and so switch the process's notes off;
  // the absolute path stands in when resolving fails.
  if (own.empty()) own = std::filesystem::absolute(own_folder, ignored).lexically_normal();
  process_notes.store(new ProcessNotes{std::move(own), std::move(notes)}, std::memory_order_release);
}

std::optional<TemporaryNotes> notes_for_folder(const TemporaryNotes* given, const std::filesystem::path& folder) {
  if (given != nullptr) {
    // Notes with an empty folder mean no note at all, even where the process has notes.
    if (given->folder.empty()) return std::nullopt;
    return *given;
  }
  const ProcessNotes* installed = process_notes.load(std::memory_order_acquire);
  if (installed == nullptr || is_beneath(folder, installed->own_folder)) return std::nullopt;
  return installed->notes;
}

std::filesystem::path real_folder_path(const std::filesystem::path& folder) {
  const std::unique_ptr<char, decltype(&::free)> resolved(::realpath(folder.c_str(), nullptr), &::free);
  if (resolved) return std::filesystem::path(resolved.get());
  std::error_code ignored;
  return std::filesystem::absolute(folder, ignored).lexically_normal();
}

std::optional<std::filesystem::path> real_folder_path(int dir_fd) {
  char target[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(dir_fd);
  // readlink cuts a long path silently and adds no terminating zero, so a result that fills the
  // buffer is refused as possibly cut.
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
  // Not a path: a folder removed meanwhile reads "… (deleted)", where no
  // temporary can be made anyway.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target || target[0] != '/') return std::nullopt;
  return std::filesystem::path(std::string(target, static_cast<std::size_t>(length)));
}

Result<std::filesystem::path, FileError> note_temporary(const TemporaryNotes& notes,
                                                        const std::filesystem::path& temporary,
                                                        Persistence persistence) {
  std::error_code error;
  // The run that reads the note may have another working directory, and remove_noted_temporaries
  // skips relative paths.
  const std::filesystem::path absolute = std::filesystem::absolute(temporary, error);
  if (error) return fail(file_error_from_errno("cannot note", temporary, error.value()));
  if (auto created = create_private_dirs(notes.folder); !created.has_value()) {
    return fail(FileError{"cannot note", temporary, created.error().io});
  }
  const std::filesystem::path note = notes.folder / ids::new_uuid_v4();
  // kUnnoted keeps the note's own temporary from being noted in turn.
  if (auto written = write_file_atomically(note, absolute.native(), 0600, persistence, {}, &kUnnoted);
      !written.has_value()) {
    return fail(FileError{"cannot note", temporary, written.error().io});
  }
  return note;
}

void clear_temporary_note(const std::filesystem::path& note) {
  if (note.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(note, ignored);
}

std::vector<std::filesystem::path> remove_noted_temporaries(const TemporaryNotes& notes) {
  // Collected before anything is removed, so the folder does not change under the iterator.
  std::vector<std::filesystem::path> note_files;
  std::error_code error;
  std::filesystem::directory_iterator it(notes.folder, error);
  for (std::filesystem::directory_iterator end; !error && it != end; it.increment(error)) {
    // A note's own temporary goes with the data folder's sweep.
    if (!is_temporary_name(it->path().filename().string())) note_files.push_back(it->path());
  }
  std::vector<std::filesystem::path> removed;
  for (const auto& note : note_files) {
    auto noted = read_file(note, ReadOptions{.no_follow = true, .max_bytes = kLongestNote});
    // A zero byte would end the path early in a system call, which would then act on a different
    // file from the one noted.
    if (noted.has_value() && !noted->empty() && noted->find('\0') == std::string::npos) {
      const std::filesystem::path temporary(*noted);
      if (temporary.is_absolute() && remove_abandoned_temporary(temporary)) removed.push_back(temporary);
    }
    // Cleared whether or not a file was removed, so notes that lead to nothing do not pile up.
    clear_temporary_note(note);
  }
  return removed;
}

}  // namespace qz::fs
