#pragma once
// `panic.log` in the data directory: where panic records are kept.

#include <filesystem>
#include <optional>

#include "core/panic/panic_hook.hpp"

namespace qz::lib {

inline constexpr const char* kPanicLogFileName = "panic.log";

// The panic hook's writer: creates the data directory (0700) when missing
// and appends each record in one write to `panic.log` (created 0600; a link
// at its name or anything but a regular file is refused). Without a data
// directory, or on any failure, the record is dropped; the hook's previous
// report still runs.
[[nodiscard]] PanicRecordWriter panic_log_writer(std::optional<std::filesystem::path> data_dir);

}  // namespace qz::lib
