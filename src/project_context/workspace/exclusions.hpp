#pragma once
// Which workspace paths the engine never indexes (repository internals,
// secrets, dependency trees, build outputs, caches, editor state, its own
// data, binary media, generated bundles, and the user's globs for the
// project), with a count per reason for the listing's report.
//
// Classification reads only the fixed table and the copied globs; the counts
// sit behind their own leaf mutex, so one set of rules serves several threads.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/settings_sections.hpp"

namespace qz::project_context {

class ExclusionRules {
 public:
  explicit ExclusionRules(std::vector<std::string> user_globs = {}) : user_globs_(std::move(user_globs)) {}
  ExclusionRules(const ExclusionRules&) = delete;
  ExclusionRules& operator=(const ExclusionRules&) = delete;

  // The reason of the first matching rule (counted), or none. `path` uses
  // "/"; `is_directory` says that it names a directory.
  std::optional<std::string_view> classify(std::string_view path, bool is_directory);
  // Counts a reason of the listing's own ("size", "symlink", "escape", ...).
  void record(std::string_view reason);
  // Every reason seen with its count, by reason.
  [[nodiscard]] std::vector<std::pair<std::string, std::uint64_t>> counts() const;

 private:
  std::vector<std::string> user_globs_;
  mutable std::mutex mutex_;
  std::map<std::string, std::uint64_t, std::less<>> counts_;
};

// The rules for one project: the globs the settings hold under its key.
[[nodiscard]] std::vector<std::string> project_exclusion_globs(const settings::ProjectContextConfig& config,
                                                               std::string_view project_key);

// One glob against a path already split at "/": "**" spans whole segments,
// "*" and "?" stay within one; a trailing "/" matches directories (and what
// lies below them); a glob without an inner "/" matches at any depth.
[[nodiscard]] bool match_exclusion_glob(std::string_view pattern, const std::vector<std::string_view>& segments,
                                        bool is_directory);

// A relative path with at least one name and no "..", root or drive part.
[[nodiscard]] bool is_safe_relative_path(std::string_view path);

}  // namespace qz::project_context
