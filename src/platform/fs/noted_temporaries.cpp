#include "platform/fs/noted_temporaries.hpp"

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

}  // namespace

Result<std::filesystem::path, FileError> note_temporary(const TemporaryNotes& notes,
                                                        const std::filesystem::path& temporary) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(temporary, error);
  if (error) return fail(file_error_from_errno("cannot note", temporary, error.value()));
  if (auto created = create_private_dirs(notes.folder); !created.has_value()) {
    return fail(FileError{"cannot note", temporary, created.error().io});
  }
  // Durable before the temporary exists: a power cut must not keep the
  // temporary and lose its note.
  const std::filesystem::path note = notes.folder / ids::new_uuid_v4();
  if (auto written = write_file_atomically(note, absolute.native()); !written.has_value()) {
    return fail(FileError{"cannot note", temporary, written.error().io});
  }
  return note;
}

void clear_temporary_note(const std::filesystem::path& note) {
  std::error_code ignored;
  std::filesystem::remove(note, ignored);
}

std::vector<std::filesystem::path> remove_noted_temporaries(const TemporaryNotes& notes) {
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
    if (noted.has_value() && !noted->empty() && noted->find('\0') == std::string::npos) {
      const std::filesystem::path temporary(*noted);
      if (temporary.is_absolute() && remove_abandoned_temporary(temporary)) removed.push_back(temporary);
    }
    clear_temporary_note(note);
  }
  return removed;
}

}  // namespace qz::fs
