#pragma once
// The clean-shutdown marker: `quillarbor.db.clean` beside the main database.
//
// The exit sequence writes it when the application is asked to exit; the
// next start reads and deletes it. Its presence is all that counts: it
// proves only that the run just before this one reached its exit request, so
// a run that crashes or is killed leaves no marker for the next start.

#include <filesystem>
#include <string>

#include "core/io_error.hpp"
#include "core/result.hpp"

namespace qz::lifecycle {

// What the start-up learned about the previous run; built once, never changed,
// and registered as managed state (the `was_clean_shutdown` command reads it).
struct StartupFlags {
  std::filesystem::path marker_path;
  bool was_clean_shutdown = false;
};

// "<database path>.clean"
[[nodiscard]] std::filesystem::path clean_shutdown_marker_path(const std::string& database_path);

// Looks for the marker beside `database_path`.
StartupFlags read_clean_shutdown_marker(const std::string& database_path);

// Deletes the marker the flags found, so that this run counts as clean only
// once it reaches its own exit request (a failed deletion is ignored; the
// previous run still counts as clean). Before anything of this run can fail.
void consume_clean_shutdown_marker(const StartupFlags& flags);

// Writes "1" to the marker, replacing it atomically (0600; a link at its
// name is replaced, not followed). Fails with the system error of the step
// that failed.
Result<void, IoError> write_clean_shutdown_marker(const std::filesystem::path& marker_path);

}  // namespace qz::lifecycle
