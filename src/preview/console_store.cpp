/*
 * Fills and empties the two capped queues together, so one generation number describes both.
 */
#include "preview/console_store.hpp"

namespace qz::preview {

void ConsoleStore::append(std::vector<ConsoleLogEntry> batch) {
  ++generation_;
  for (auto& entry : batch) {
    if (is_warning_or_error(entry)) {
      // Copied before the move below empties `entry`; in the other order this queue would get
      // blank texts.
      warnings_.push_back(entry);
      if (warnings_.size() > kMaxConsoleLogFileEntries) warnings_.pop_front();
    }
    entries_.push_back(std::move(entry));
    if (entries_.size() > kMaxConsoleEntries) entries_.pop_front();
  }
}

void ConsoleStore::clear() {
  ++generation_;
  entries_.clear();
  warnings_.clear();
}

}  // namespace qz::preview
