#pragma once
// The model's answer to a turn-summary request, read into a
// ChangelogSummary. The answer is one JSON object with the string keys
// "headline", "description", "category" (required) and "technical_details",
// "tools_summary" (empty when absent), or an array of three to five strings
// in that order. Read whole (white space around it allowed), else the slice
// from its first "{" to its last "}". A repeated key, a null or a
// non-string value rejects it; other keys are ignored. The headline is
// limited to 160 characters; a category other than the eight known ones
// becomes "feature". Fails with "Failed to parse AI response as JSON: {}"
// holding the whole answer. Pure.

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::changelog {

struct ChangelogSummary {
  std::string headline;
  std::string description;
  std::string category;
  std::string technical_details;
  std::string tools_summary;
  friend bool operator==(const ChangelogSummary&, const ChangelogSummary&) = default;
};

[[nodiscard]] Result<ChangelogSummary, std::string> parse_changelog_summary(std::string_view answer);

// Whether `category` is one of "feature", "bugfix", "refactor", "docs",
// "config", "test", "plan", "git" (exactly).
[[nodiscard]] bool is_changelog_category(std::string_view category);

}  // namespace qz::changelog
