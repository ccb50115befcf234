/*
 * Turns a database row into the entry that commands answer, and maps the project-wide form to and
 * from JSON. Conversion moves the row's text across, parses the two list columns, and then checks
 * the result against one known bad entry, whose texts are rewritten from its file list and line
 * counts. The order matters: the repair reads the parsed files, not the raw column. The JSON part
 * lays the session name beside the entry's own keys, in one flat object.
 */
#include "changelog/changelog_entry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "changelog/headline_tokens.hpp"
#include "changelog/limits.hpp"
#include "core/log/log.hpp"
#include "core/text_debug.hpp"

namespace qz::changelog {
namespace changelog_entry_detail {

// The one entry known to carry a headline its turn never supported.
constexpr std::string_view kRepairedCommitPrefix = "1e40cb95";
constexpr std::array<std::string_view, 9> kRepairedHeadlineWords = {"remove", "token", "cost",    "display", "from",
                                                                    "claude", "cli",   "control", "protocol"};

// Both tests must hold: the hash prefix and the headline's words, compared in order and in number,
// so another headline on the same commit is left alone.
bool is_repaired_historical_entry(const ChangelogEntry& entry) {
  if (entry.commit_hash.size() < 8 || !entry.commit_hash.starts_with(kRepairedCommitPrefix)) return false;
  return std::ranges::equal(text_words(entry.headline), kRepairedHeadlineWords);
}

// The old headline is logged before it is overwritten. The new texts are built from the recorded
// files and line counts: one file a.cpp gives "Update a.cpp", three files give "Update 3 files",
// and none gives a neutral line with category "plan" instead of "git".
void repair_historical_entry(ChangelogEntry& entry) {
  QZ_LOG_WARN(kChangelogLogTarget, "Recovered ungrounded historical Activity summary for changelog entry {}: {}",
              entry.id, debug_quote(entry.headline));
  const auto& files = entry.files_changed;
  const auto count = files.size();
  std::string headline;
  if (count == 0) {
    headline = "Session progress update";
  } else if (count == 1) {
    headline = "Update " + files[0];
  } else if (count == 2) {
    headline = fmt::format("Update {} and {}", files[0], files[1]);
  } else {
    headline = fmt::format("Update {} files", count);
  }
  entry.headline = truncate_headline(headline);
  entry.description = fmt::format(
      "Recovered verified change metadata for {} file(s); unsupported historical generated wording was removed.",
      count);
  entry.category = count > 0 ? "git" : "plan";
  std::vector<std::string> bullets;
  for (const auto& file : files) bullets.push_back("\u2022 " + file);
  entry.technical_details = fmt::format("{}", fmt::join(bullets, "\n"));
  entry.tools_summary = fmt::format("{} verified file(s), +{} / -{} lines (historical summary recovered)", count,
                                    entry.lines_added, entry.lines_removed);
}

// A parse error is dropped here, so one damaged column costs its list and not the whole entry.
template <class T>
std::vector<T> list_or_empty(std::string_view text) {
  auto parsed = json::decode_text<std::vector<T>>(text);
  return parsed ? std::move(*parsed) : std::vector<T>{};
}

}  // namespace changelog_entry_detail

ChangelogEntry changelog_entry_from_row(store::ChangelogEntryRow row) {
  using namespace changelog_entry_detail;
  ChangelogEntry entry{.id = std::move(row.id),
                       .session_id = std::move(row.session_id),
                       .timestamp = std::move(row.timestamp),
                       .headline = std::move(row.headline),
                       .description = std::move(row.description),
                       .category = std::move(row.category),
                       .files_changed = list_or_empty<std::string>(row.files_changed),
                       .turn_index = row.turn_index,
                       .technical_details = std::move(row.technical_details),
                       .tools_summary = std::move(row.tools_summary),
                       .lines_added = row.lines_added,
                       .lines_removed = row.lines_removed,
                       .tests_added = row.tests_added,
                       .commit_hash = std::move(row.commit_hash),
                       .branch = std::move(row.branch),
                       .file_stats = list_or_empty<git::TurnFileStat>(row.file_stats),
                       .repeat_count = std::max(row.repeat_count, 1)};
  if (is_repaired_historical_entry(entry)) repair_historical_entry(entry);
  return entry;
}

}  // namespace qz::changelog

namespace qz::json {

Result<changelog::ProjectChangelogEntry, JsonError> Codec<changelog::ProjectChangelogEntry>::decode(
    const Value& value) {
  // The entry is read from the same object as the name, and its error comes first when both are at
  // fault.
  QZ_TRY(auto entry, json::decode<changelog::ChangelogEntry>(value));
  const auto* name = value.find("sessionName");
  if (name == nullptr) return fail(JsonError::data("missing field `sessionName`"));
  QZ_TRY(auto session_name, json::decode<std::string>(*name));
  return changelog::ProjectChangelogEntry{std::move(entry), std::move(session_name)};
}

// as_object gives a pointer, so the name goes into the encoded entry in place; an existing key of
// that name would be overwritten, not doubled.
Value Codec<changelog::ProjectChangelogEntry>::to_value(const changelog::ProjectChangelogEntry& project_entry) {
  auto value = json::encode(project_entry.entry);
  if (auto* object = value.as_object()) object->insert_or_assign("sessionName", project_entry.session_name);
  return value;
}

}  // namespace qz::json
