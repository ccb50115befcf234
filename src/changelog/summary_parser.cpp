/*
 * Turns a model's free-form answer into a ChangelogSummary. The whole text is tried first, then
 * the part between the outer braces; both attempts use read_summary, which brings the object and
 * the array form into one positional field array for from_fields to check. Headline length and
 * category are corrected only after a reading succeeds.
 */
#include "changelog/summary_parser.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <utility>

#include "changelog/limits.hpp"
#include "core/json/parse.hpp"

namespace qz::changelog {

namespace {

// The order is a contract: it gives the position of each string in an array answer and the slot
// that from_fields reads. The first kRequiredFields keys are the mandatory ones.
constexpr std::array<std::string_view, 5> kFieldKeys = {"headline", "description", "category", "technical_details",
                                                        "tools_summary"};
constexpr std::size_t kRequiredFields = 3;

// An absent required field rejects the summary, but an empty string counts as present.
std::optional<ChangelogSummary> from_fields(std::array<std::optional<std::string>, 5> fields) {
  for (std::size_t i = 0; i < kRequiredFields; ++i) {
    if (!fields[i]) return std::nullopt;
  }
  ChangelogSummary summary;
  summary.headline = std::move(*fields[0]);
  summary.description = std::move(*fields[1]);
  summary.category = std::move(*fields[2]);
  summary.technical_details = std::move(fields[3]).value_or(std::string());
  summary.tools_summary = std::move(fields[4]).value_or(std::string());
  return summary;
}

std::optional<ChangelogSummary> read_summary(std::string_view text) {
  auto document = json::parse(text, json::ParseOptions{.duplicate_keys = json::DuplicateKeys::kReject});
  if (!document) return std::nullopt;
  std::array<std::optional<std::string>, 5> fields;
  if (const json::Array* items = document->as_array()) {
    // The upper bound also keeps the index within the five slots of `fields`.
    if (items->size() < kRequiredFields || items->size() > kFieldKeys.size()) return std::nullopt;
    for (std::size_t i = 0; i < items->size(); ++i) {
      const std::string* item = (*items)[i].as_string();
      if (item == nullptr) return std::nullopt;
      fields[i] = *item;
    }
    return from_fields(std::move(fields));
  }
  if (!document->is_object()) return std::nullopt;
  for (std::size_t i = 0; i < kFieldKeys.size(); ++i) {
    const json::Value* value = document->find(kFieldKeys[i]);
    // An absent key is only skipped here; from_fields decides whether it was required.
    if (value == nullptr) continue;
    const std::string* field = value->as_string();
    if (field == nullptr) return std::nullopt;
    fields[i] = *field;
  }
  return from_fields(std::move(fields));
}

}  // namespace

bool is_changelog_category(std::string_view category) {
  for (const std::string_view known : {"feature", "bugfix", "refactor", "docs", "config", "test", "plan", "git"}) {
    if (category == known) return true;
  }
  return false;
}

Result<ChangelogSummary, std::string> parse_changelog_summary(std::string_view answer) {
  std::optional<ChangelogSummary> summary = read_summary(answer);
  if (!summary) {
    // Handles prose or code fences around the object. It also runs when the whole text parsed but
    // had the wrong shape: an array holding one summary object fails on its size, then its inner
    // object is read.
    const std::size_t open = answer.find('{');
    const std::size_t close = answer.rfind('}');
    if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
      summary = read_summary(answer.substr(open, close - open + 1));
    }
  }
  if (!summary) return fail(fmt::format("Failed to parse AI response as JSON: {}", answer));
  summary->headline = truncate_headline(summary->headline);
  // An unknown category, including one that differs only in case such as "Feature", is replaced
  // rather than failing the answer.
  if (!is_changelog_category(summary->category)) summary->category = "feature";
  return std::move(*summary);
}

}  // namespace qz::changelog
