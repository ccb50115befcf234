#pragma once
// What the file tree's and the editor's commands do on the disk. Reads take
// any path the user can read; every change is refused outside the open
// projects (open_project_scope.hpp) and acts on a link as itself, never on
// what it points to. Failures are the commands' texts, or the operating
// system's error text. Blocking (file system).

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.hpp"
#include "platform/fs/noted_temporaries.hpp"
#include "project_files/open_project_scope.hpp"

namespace qz::project_files {

inline constexpr std::uintmax_t kLargestReadableFile = 1'048'576;
inline constexpr int kMostFileCopies = 101;

// Whether the path exists with links followed (a dangling link does not).
[[nodiscard]] bool path_exists(const std::string& path);

// A text file of at most 1 MiB, exactly as stored. A FIFO or device is not a
// file: nothing here waits on one.
[[nodiscard]] Result<std::string, std::string> read_file_content(const std::string& file_path);

// Replaces the file's content at once (a new file beside it, renamed over
// it, its mode kept): a failed save leaves the old content. Missing folders
// are created. The new file is noted in `notes` while it exists, so that a
// start after a kill removes it (interrupted_project_writes.hpp); nullptr
// keeps no note.
[[nodiscard]] Result<void, std::string> write_file_content(const OpenProjectScope& scope, const std::string& file_path,
                                                           const std::string& content,
                                                           const fs::TemporaryNotes* notes);
[[nodiscard]] Result<void, std::string> create_file(const OpenProjectScope& scope, const std::string& file_path);
[[nodiscard]] Result<void, std::string> create_directory(const OpenProjectScope& scope, const std::string& dir_path);

// The name of copy `n` (1 to 101) of a file called `name`: "report copy.txt",
// "report copy 2.txt", "archive.tar copy.gz", ".env copy".
[[nodiscard]] std::string copy_candidate_name(const std::filesystem::path& name, int n);
// Copies the file to its first free copy name beside it, through a new
// file noted as a write's is; answers that path.
[[nodiscard]] Result<std::string, std::string> duplicate_file(const OpenProjectScope& scope,
                                                              const std::string& file_path,
                                                              const fs::TemporaryNotes* notes);

// A folder goes with everything in it, through descriptors that never follow
// a link; a link goes as itself.
[[nodiscard]] Result<void, std::string> delete_file(const OpenProjectScope& scope, const std::string& file_path);
// Never replaces an existing destination; a link moves as itself.
[[nodiscard]] Result<void, std::string> rename_file(const OpenProjectScope& scope, const std::string& old_path,
                                                    const std::string& new_path);

}  // namespace qz::project_files
