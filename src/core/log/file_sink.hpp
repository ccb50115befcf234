#pragma once
// The log file: exactly one file, records at or above a level, and a size
// limit after which the file is emptied and started afresh (no numbered or
// dated copies are kept).
//
// Record format, times in UTC:
//   [2024-05-01][13:45:12][quillarbor_lib::storage::database][INFO] [database] opened
//
// Records written before the sink exists were kept in memory (at most
// kPendingRecordLimit; the oldest are dropped beyond that) and are written
// into the file, in order and with their own times, when it is installed.

#include <cstddef>
#include <filesystem>

#include "core/app_error.hpp"
#include "core/log/log.hpp"
#include "core/result.hpp"

namespace qz::log {

inline constexpr const char* kLogFileName = "quillarbor.log";
inline constexpr std::size_t kLogFileMaxBytes = 5'000'000;
inline constexpr std::size_t kPendingRecordLimit = 10'000;

// Makes `path` the one log destination (replacing an earlier file sink) and
// replays the buffered records into it. Creates missing parent folders.
// Fails with an Io error when the file cannot be opened.
Result<void> install_file_sink(const std::filesystem::path& path, std::size_t max_bytes, Level level);

}  // namespace qz::log
