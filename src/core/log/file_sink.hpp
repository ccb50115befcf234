#pragma once
// The log file's records: records at or above a level, each formatted as one
// line and handed to the writer that the start-up installs (the file layer's
// capped, written-through file: past its size limit the full file is
// deleted and a new one starts, so only one file is ever kept).
//
// Record format, times in UTC:
//   [2024-05-01][13:45:12][quillarbor_lib::storage::database][INFO] [database] opened
//
// Records written before the sink exists were kept in memory (at most
// kPendingRecordLimit; the oldest are dropped beyond that) and are written
// into the file, in order and with their own times, when it is installed.

#include <cstddef>
#include <functional>
#include <string_view>

#include "core/log/log.hpp"

namespace qz::log {

inline constexpr const char* kLogFileName = "quillarbor.log";
inline constexpr std::size_t kLogFileMaxBytes = 5'000'000;
inline constexpr std::size_t kPendingRecordLimit = 10'000;

// Receives each formatted record, ending in a line feed. Called under the
// log's lock, one record at a time, on the logging thread; it must not log.
using RecordWriter = std::function<void(std::string_view record)>;

// Makes `writer` the one log destination (replacing an earlier one) and
// replays the buffered records into it.
void install_record_writer(RecordWriter writer, Level level);

}  // namespace qz::log
