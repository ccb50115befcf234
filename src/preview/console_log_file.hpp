#pragma once
// The console log file: the newest warnings and errors of the preview's
// console store, one compact JSON object and a line feed each, in
// ".quillarbor/preview-console.log" of the user's home (folder 0700, file
// 0600), replaced whole and atomically after every batch. Failures are only
// logged ("Failed to create log dir: ...", "Failed to create
// preview-console.log: ..."); the old file then stays as it was.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "preview/console_entry.hpp"

namespace qz::preview {

inline constexpr const char* kConsoleLogFileName = "preview-console.log";

// The file's bytes for these entries, in their order.
[[nodiscard]] std::string console_log_text(const std::vector<ConsoleLogEntry>& entries);

class ConsoleLogFile {
 public:
  // `folder` none: nothing is ever written (no home folder).
  explicit ConsoleLogFile(std::optional<std::filesystem::path> folder) : folder_(std::move(folder)) {}

  // Writes the entries copied from the store at `generation`, unless a copy
  // from a later state was written already (two batches racing to the file
  // leave the newer state). Blocking: call it from the blocking pool.
  void write(std::uint64_t generation, const std::vector<ConsoleLogEntry>& entries);

  [[nodiscard]] std::optional<std::filesystem::path> path() const;

 private:
  const std::optional<std::filesystem::path> folder_;
  std::mutex write_mutex_;  // a leaf lock held across the file's replacement
  std::optional<std::uint64_t> written_generation_;
};

}  // namespace qz::preview
