#pragma once
// PreviewState: the live-preview state, registered as managed state at
// start-up. The live-preview code adds its tables here.

#include <optional>
#include <string>
#include <vector>

#include "core/sync/guarded.hpp"

namespace qz::preview {

// One captured message of the preview's browser console.
struct ConsoleLogEntry {
  std::string level;  // "error", "warn", ...
  std::string ts;
  std::string msg;
  std::string url;
  std::optional<std::string> stack = std::nullopt;
};

class PreviewState {
 public:
  // The captured console, oldest first. A blocking leaf lock.
  sync::Guarded<std::vector<ConsoleLogEntry>> console_entries;
};

}  // namespace qz::preview
