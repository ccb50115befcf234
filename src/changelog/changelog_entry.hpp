#pragma once
// ChangelogEntry: a stored changelog_entries row as every changelog command
// answers it. The two list columns are parsed (an unreadable list is empty),
// a repeat count below 1 reads as 1, the snapshot and base trees stay behind,
// and one known ungrounded historical entry is repaired on every read (the
// stored row is left as it is). Never fails.

#include <cstdint>
#include <string>
#include <vector>

#include "changelog/store/changelog_entries.hpp"
#include "core/json/codec.hpp"
#include "core/json/record.hpp"
#include "git/evidence/turn_git_evidence.hpp"

namespace qz::changelog {

inline constexpr std::string_view kChangelogLogTarget = "quillarbor_lib::commands::changelog";

struct ChangelogEntry {
  std::string id;
  std::string session_id;
  std::string timestamp;
  std::string headline;
  std::string description;
  std::string category;
  std::vector<std::string> files_changed;
  std::int32_t turn_index = 0;
  std::string technical_details;
  std::string tools_summary;
  std::int32_t lines_added = 0;
  std::int32_t lines_removed = 0;
  std::int32_t tests_added = 0;
  std::string commit_hash;
  std::string branch;
  std::vector<git::TurnFileStat> file_stats;
  std::int32_t repeat_count = 1;
  friend bool operator==(const ChangelogEntry&, const ChangelogEntry&) = default;
};

// An entry of a project-wide listing, with the name of its session.
struct ProjectChangelogEntry {
  ChangelogEntry entry;
  std::string session_name;
};

[[nodiscard]] ChangelogEntry changelog_entry_from_row(store::ChangelogEntryRow row);

}  // namespace qz::changelog

namespace qz::json {

template <>
struct RecordTraits<changelog::ChangelogEntry> {
  using R = changelog::ChangelogEntry;
  static constexpr std::string_view name = "ChangelogEntry";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("sessionId", &R::session_id), field("timestamp", &R::timestamp),
      field("headline", &R::headline), field("description", &R::description), field("category", &R::category),
      field("filesChanged", &R::files_changed), field("turnIndex", &R::turn_index),
      field("technicalDetails", &R::technical_details), field("toolsSummary", &R::tools_summary),
      field("linesAdded", &R::lines_added), field("linesRemoved", &R::lines_removed),
      field("testsAdded", &R::tests_added), field("commitHash", &R::commit_hash), field("branch", &R::branch),
      field("fileStats", &R::file_stats), field("repeatCount", &R::repeat_count));
};

// The entry's keys, then "sessionName".
template <>
struct Codec<changelog::ProjectChangelogEntry> {
  static Result<changelog::ProjectChangelogEntry, JsonError> decode(const Value& value);
  static Value to_value(const changelog::ProjectChangelogEntry& project_entry);
};

}  // namespace qz::json
