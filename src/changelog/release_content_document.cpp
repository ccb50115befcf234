/*
 * Reads a release document and checks it in two separate steps. read_release_content only decodes
 * the JSON through the codecs and record traits, so its result still has to go through
 * validate_release_content. That function tests list sizes, then ids, then the content of each
 * item, and stops at the first failure. check_release_url serves the media, poster and caption
 * addresses alike.
 */
#include "changelog/release_content_document.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "changelog/absolute_url.hpp"
#include "core/json/decode_errors.hpp"
#include "core/white_space.hpp"

namespace qz::changelog {
namespace release_content_document_detail {

// Both bounds are inclusive: 3000 and 30000 pass, 2999 and 30001 fail. The message in
// check_spotlight_item repeats these numbers as text and must change with them.
constexpr std::uint64_t kShortestSpotlightMs = 3'000;
constexpr std::uint64_t kLongestSpotlightMs = 30'000;

Result<void, std::string> check_unique_item_ids(const std::vector<std::string_view>& ids, std::string_view label) {
  std::unordered_set<std::string_view> seen;
  // The set holds views, so the strings behind `ids` must outlive the call. Ids are compared
  // exactly as written, without trimming or case folding.
  for (const auto id : ids) {
    if (is_blank(id)) return fail(fmt::format("{} item id cannot be empty", label));
    if (!seen.insert(id).second) return fail(fmt::format("Duplicate {} item id", label));
  }
  return {};
}

Result<void, std::string> check_spotlight_item(const ReleaseSpotlightItem& item) {
  if (is_blank(item.title) || is_blank(item.description)) {
    return fail(std::string("Spotlight title and description cannot be empty"));
  }
  if (is_blank(item.media.alt)) return fail(std::string("Spotlight media alt text cannot be empty"));
  QZ_TRY_VOID(check_release_url(item.media.url, "spotlight media"));
  // Poster, captions and duration are optional: an absent one passes, but one that is present must
  // meet its rule, so an empty address still fails.
  if (item.media.poster_url) QZ_TRY_VOID(check_release_url(*item.media.poster_url, "spotlight poster"));
  if (item.media.captions_url) QZ_TRY_VOID(check_release_url(*item.media.captions_url, "spotlight captions"));
  if (item.duration_ms && (*item.duration_ms < kShortestSpotlightMs || *item.duration_ms > kLongestSpotlightMs)) {
    return fail(std::string("Spotlight duration must be between 3000 and 30000 ms"));
  }
  return {};
}

}  // namespace release_content_document_detail

Result<ReleaseContent, std::string> read_release_content(std::string_view text) {
  auto read = json::decode_text<ReleaseContent>(text);
  if (!read) return fail(read.error().display());
  return std::move(*read);
}

Result<void, std::string> check_release_url(std::string_view value, std::string_view label) {
  const auto parsed = parse_absolute_url(value);
  if (!parsed) return fail(fmt::format("Invalid {} URL", label));
  // The host is tested apart from the scheme, as an address may parse without one; both cases give
  // the same message.
  if (parsed->scheme != "https" || !parsed->has_host) return fail(fmt::format("{} URL must use HTTPS", label));
  return {};
}

Result<void, std::string> validate_release_content(const ReleaseContent& content) {
  using namespace release_content_document_detail;
  // The size limits come first, so an oversized document is refused before any work per item.
  // Exactly kMaxSpotlightItems is still allowed.
  if (content.spotlight.size() > kMaxSpotlightItems) {
    return fail(std::string("Release content contains too many spotlight items"));
  }
  if (content.release_notes.size() > kMaxReleaseNotes) {
    return fail(std::string("Release content contains too many release notes"));
  }
  std::vector<std::string_view> ids;
  for (const auto& item : content.spotlight) ids.emplace_back(item.id);
  QZ_TRY_VOID(check_unique_item_ids(ids, "spotlight"));
  // Clearing the list between the checks makes ids unique per list only; a spotlight item and a
  // release note may share one.
  ids.clear();
  for (const auto& note : content.release_notes) ids.emplace_back(note.id);
  QZ_TRY_VOID(check_unique_item_ids(ids, "release-note"));
  for (const auto& item : content.spotlight) QZ_TRY_VOID(check_spotlight_item(item));
  for (const auto& note : content.release_notes) {
    if (is_blank(note.title)) return fail(std::string("Release-note title cannot be empty"));
  }
  return {};
}

}  // namespace qz::changelog

namespace qz::json {

Result<changelog::ReleaseNoteCategory, JsonError> Codec<changelog::ReleaseNoteCategory>::decode(const Value& value) {
  using C = changelog::ReleaseNoteCategory;
  const auto* text = value.as_string();
  // Only a value that is not a string fails. An unknown string is accepted below, so a new
  // category does not make the whole document unreadable.
  if (text == nullptr) return fail(JsonError::data("invalid type, expected a release-note category string"));
  if (*text == "feature") return C::kFeature;
  if (*text == "improvement") return C::kImprovement;
  if (*text == "fix") return C::kFix;
  if (*text == "security") return C::kSecurity;
  return C::kOther;
}

Value Codec<changelog::ReleaseNoteCategory>::to_value(const changelog::ReleaseNoteCategory& category) {
  using C = changelog::ReleaseNoteCategory;
  switch (category) {
    case C::kFeature:
      return "feature";
    case C::kImprovement:
      return "improvement";
    case C::kFix:
      return "fix";
    case C::kSecurity:
      return "security";
    case C::kOther:
      break;
  }
  // The original text of an unknown category is not kept: "performance" decodes to kOther and is
  // written as "other".
  return "other";
}

}  // namespace qz::json
