#pragma once
// The console entry store of the open preview: every level, oldest first,
// capped so a chatty page cannot grow the core without bound; beside it the
// newest warnings and errors, the console log file's content, kept apart so
// that neither a flood of log lines nor the store's cap pushes them out early.
// Not thread-safe: PreviewState guards it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "preview/console_entry.hpp"

namespace qz::preview {

inline constexpr std::size_t kMaxConsoleEntries = 5'000;
inline constexpr std::size_t kMaxConsoleLogFileEntries = 200;

class ConsoleStore {
 public:
  // Appends in batch order, dropping the oldest beyond the caps; each call
  // raises the generation, also for an empty batch.
  void append(std::vector<ConsoleLogEntry> batch);
  // A new preview window starts from nothing (the generation keeps rising).
  void clear();

  [[nodiscard]] std::vector<ConsoleLogEntry> entries() const { return {entries_.begin(), entries_.end()}; }
  [[nodiscard]] std::vector<ConsoleLogEntry> log_file_entries() const {
    return {warnings_.begin(), warnings_.end()};
  }
  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  // Which state of the store a copy was taken from: a later copy wins.
  [[nodiscard]] std::uint64_t generation() const { return generation_; }

 private:
  std::deque<ConsoleLogEntry> entries_;
  std::deque<ConsoleLogEntry> warnings_;
  std::uint64_t generation_ = 0;
};

}  // namespace qz::preview
