#pragma once
// Short-lived private files created beside git's own (private index copies
// next to the live index, hunk patches in the per-user temp folder).
//
// A name is "<prefix><6 random letters or digits><suffix>", created with
// O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC and mode 0600, so a planted file or
// link is never reused; on a name collision a new name is drawn. First the
// files of that form in the folder that a killed action left (older than
// this process or than 300 s, platform/fs/abandoned_temporaries.hpp) are
// removed.
//
//   QZ_TRY(auto file, create_exclusive_temp_file(folder, "quillarbor-hunk-index-"));
//   RemoveOnExit cleanup(file.path);

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/fs/file_error.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::git {

struct ExclusiveTempFile {
  std::filesystem::path path;
  ::qz::fs::UniqueFd fd;  // open for reading and writing
};

Result<ExclusiveTempFile, ::qz::fs::FileError> create_exclusive_temp_file(const std::filesystem::path& folder,
                                                                    std::string_view prefix,
                                                                    std::string_view suffix = {});

// Unlinks `path` when dropped; a file that is already gone is fine.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(std::filesystem::path path) : path_(std::move(path)) {}
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  ~RemoveOnExit();

 private:
  std::filesystem::path path_;
};

}  // namespace qz::git
