#pragma once
// The deterministic texts of a changelog entry (headline, description,
// category, details, tools line) built from a turn's verified evidence, before
// a language model summarises the turn later. Pure.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qz::git {

struct ChangelogEntryFacts {
  std::string evidence;                  // the redacted evidence text
  std::string user_prompt;               // redacted
  std::vector<std::string> tools_used;
  std::vector<std::string> changed_files;
  std::uint32_t lines_added = 0;
  std::uint32_t lines_removed = 0;
  std::optional<std::string> commit_hash = std::nullopt;     // only when the HEAD commit is the turn's
  std::optional<std::string> commit_subject = std::nullopt;  // redacted
};

struct ChangelogEntryTexts {
  std::string headline;
  std::string description;
  std::string category;
  std::string technical_details;
  std::string tools_summary;
};

[[nodiscard]] ChangelogEntryTexts build_changelog_entry(const ChangelogEntryFacts& facts);

}  // namespace qz::git
