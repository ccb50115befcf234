#pragma once
// The file log source: the project's log files named by plain paths or glob
// patterns, each read from its byte watermark to its current size (the
// newest `max_bytes_per_scan` bytes at most) and matched for error lines.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "monitor/log_events.hpp"

namespace qz::monitor {

struct FileSourceConfig {
  std::filesystem::path root;
  std::vector<std::string> globs;
  std::vector<std::string> error_patterns;
  std::uint64_t max_bytes_per_scan = 65536;
  std::size_t context_lines = 40;
};

using FileWatermark = std::pair<std::string, std::int64_t>;  // path text, byte offset

struct FileSourceRead {
  std::uint64_t events_matched = 0;
  std::uint64_t units_read = 0;
  bool incomplete = false;
  std::vector<std::string> warnings;
  std::vector<FileWatermark> watermarks;  // one per file found, in read order
};

// A glob pattern component matched case-insensitively; '*' and '?' are the
// only wildcards.
[[nodiscard]] bool match_glob_component(std::string_view pattern, std::string_view name);

// Never fails: an unreadable file is a warning and keeps its old watermark.
[[nodiscard]] FileSourceRead read_file_source(const FileSourceConfig& config,
                                              const std::vector<FileWatermark>& previous, EventAggregator& aggregator);

}  // namespace qz::monitor
