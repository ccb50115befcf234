#pragma once
// Writing and removing one entry of a folder that is already open, for
// callers that reached the folder by a walk that refused every link on the
// way (open_beneath): the name is resolved in that folder only, so a folder
// swapped for a link after the walk cannot redirect the write or the delete.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/fs/file_error.hpp"
#include "platform/fs/noted_temporaries.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::fs {

// How a new temporary is named. By default ".{name}.{16 hex digits}.tmp",
// and, when it is noted nowhere, the abandoned temporaries of that form a
// killed write left for the same name are removed first
// (abandoned_temporaries.hpp);
// with a naming, `prefix`, then `random_characters` drawn from the
// alphabet, then `suffix`, drawn anew on every collision, at most
// `max_draws` times; when every draw collided the creation fails with
// EEXIST ("cannot create").
enum class TemporaryAlphabet {
  kLettersAndDigits,  // A-Z, a-z, 0-9
  kLowercaseHex,      // 0-9, a-f
};
struct TemporaryNaming {
  std::string prefix;
  std::size_t random_characters = 6;
  std::uint32_t max_draws = 65'536;
  TemporaryAlphabet alphabet = TemporaryAlphabet::kLettersAndDigits;
  std::string suffix = {};
};

// Writes `bytes` to a new temporary in `dir_fd` (opened
// O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC), sets exactly `mode` when given (else
// the new file gets 0666 less the umask, as a checkout would), fsyncs it,
// renames it over `name` with renameat and fsyncs the folder. On failure the
// temporary is removed and `name` is untouched; the error names the step
// ("cannot create", "cannot set the mode of", "cannot write", "cannot flush",
// "cannot close", "cannot rename") and `name`. A link at `name` is
// replaced, not followed. The temporary is noted as write_file_atomically
// notes it (atomic_write.hpp), the folder known by its real path; a
// `kill_step` names the crash-test step (core::kill_point) passed between the
// filled temporary and the rename.
Result<void, FileError> write_file_atomically_at(int dir_fd, const std::string& name, std::string_view bytes,
                                                 std::optional<mode_t> mode,
                                                 const std::optional<TemporaryNaming>& naming = std::nullopt,
                                                 std::string_view kill_step = {});

// The same in steps, for writers that mark the points between them (a
// crash test stops there) or that must not replace: create the temporary,
// fill it, publish it. Each step that fails removes the temporary; whoever
// gives up between the steps removes it (`discard_temporary_at`). Errors
// name the step and the target's name, as above.

// The permissions of a new temporary: `bits` as handed to openat, which the
// umask narrows, or with `exact` set to exactly `bits` afterwards.
struct NewFileMode {
  mode_t bits = 0666;
  bool exact = false;
};
// A temporary in an open folder, open for writing; `target` is the name it
// will be published under. Closing the descriptor does not remove the file.
struct TemporaryAt {
  std::string name;
  std::string target;
  UniqueFd fd;
  std::filesystem::path note;  // empty when none was made
};
// A new empty temporary for `target` in `dir_fd`, noted in `notes` or the
// process's as above; publishing or discarding it clears the note. Steps:
// "cannot note", "cannot create", "cannot set the mode of".
Result<TemporaryAt, FileError> create_temporary_at(int dir_fd, const std::string& target, NewFileMode mode,
                                                   const std::optional<TemporaryNaming>& naming = std::nullopt,
                                                   const TemporaryNotes* notes = nullptr);
// Writes `bytes` and fsyncs. Steps: "cannot write", "cannot flush".
Result<void, FileError> fill_temporary_at(int dir_fd, TemporaryAt& temporary, std::string_view bytes);
enum class Publish {
  kReplace,  // renameat over the target; a link there is replaced, not followed
  // Never replaces: linkat, or where the file system has no hard links a
  // renameat2 with RENAME_NOREPLACE. An existing target (even a dangling
  // link) fails with EEXIST and stays as it was.
  kCreate,
};
// Closes the temporary, publishes it under its target and fsyncs the folder
// (a failure of that last flush leaves the new file in place and is not
// reported). Steps: "cannot close", "cannot rename", "cannot link".
Result<void, FileError> publish_temporary_at(int dir_fd, TemporaryAt temporary, Publish how);
void discard_temporary_at(int dir_fd, const TemporaryAt& temporary);

// unlinkat of `name` in `dir_fd`: a link is removed, never its target.
// Step text: "cannot remove".
Result<void, FileError> remove_file_at(int dir_fd, const std::string& name);

}  // namespace qz::fs
