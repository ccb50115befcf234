#pragma once
// The release content document of an application update: spotlight items
// (title, description, one image, GIF or video) and release notes. Read
// strictly (unknown keys skipped, repeated or missing keys fail), checked
// (item counts, unique ids, non-blank texts, https media addresses,
// durations) with the first failing check's message, and written for the
// interface without the keys it skipped. Pure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/codec.hpp"
#include "core/json/enum_codec.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"

namespace qz::changelog {

inline constexpr std::size_t kMaxSpotlightItems = 30;
inline constexpr std::size_t kMaxReleaseNotes = 500;

enum class ReleaseSpotlightMediaType : std::uint8_t { kImage, kGif, kVideo };
// Any category text other than the four known ones reads as kOther.
enum class ReleaseNoteCategory : std::uint8_t { kFeature, kImprovement, kFix, kSecurity, kOther };

struct ReleaseSpotlightMedia {
  ReleaseSpotlightMediaType type = ReleaseSpotlightMediaType::kImage;
  std::string url;
  std::string alt;
  std::optional<std::string> poster_url;
  std::optional<std::string> captions_url;
};

struct ReleaseSpotlightItem {
  std::string id;
  std::string title;
  std::string description;
  ReleaseSpotlightMedia media;
  std::optional<std::uint64_t> duration_ms;
};

struct ReleaseNoteItem {
  std::string id;
  ReleaseNoteCategory category = ReleaseNoteCategory::kOther;
  std::string title;
  std::optional<std::string> description;
};

struct ReleaseContent {
  std::uint32_t schema_version = 0;
  std::string version;
  std::vector<ReleaseSpotlightItem> spotlight;
  std::vector<ReleaseNoteItem> release_notes;
};

// The reader's message on failure.
[[nodiscard]] Result<ReleaseContent, std::string> read_release_content(std::string_view text);

[[nodiscard]] Result<void, std::string> validate_release_content(const ReleaseContent& content);

// An absolute https address with a host; "Invalid {label} URL" or "{label}
// URL must use HTTPS".
[[nodiscard]] Result<void, std::string> check_release_url(std::string_view value, std::string_view label);

}  // namespace qz::changelog

namespace qz::json {

template <>
struct EnumTraits<changelog::ReleaseSpotlightMediaType> {
  using E = changelog::ReleaseSpotlightMediaType;
  static constexpr auto names =
      std::to_array<EnumName<E>>({{E::kImage, "image"}, {E::kGif, "gif"}, {E::kVideo, "video"}});
};

template <>
struct Codec<changelog::ReleaseNoteCategory> {
  static Result<changelog::ReleaseNoteCategory, JsonError> decode(const Value& value);
  static Value to_value(const changelog::ReleaseNoteCategory& category);
};

template <>
struct RecordTraits<changelog::ReleaseSpotlightMedia> {
  using R = changelog::ReleaseSpotlightMedia;
  static constexpr std::string_view name = "ReleaseSpotlightMedia";
  static constexpr auto fields = std::make_tuple(field("type", &R::type), field("url", &R::url), field("alt", &R::alt),
                                                 field("posterUrl", &R::poster_url).skip_if_none(),
                                                 field("captionsUrl", &R::captions_url).skip_if_none());
};

template <>
struct RecordTraits<changelog::ReleaseSpotlightItem> {
  using R = changelog::ReleaseSpotlightItem;
  static constexpr std::string_view name = "ReleaseSpotlightItem";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("title", &R::title), field("description", &R::description),
                      field("media", &R::media), field("durationMs", &R::duration_ms).skip_if_none());
};

template <>
struct RecordTraits<changelog::ReleaseNoteItem> {
  using R = changelog::ReleaseNoteItem;
  static constexpr std::string_view name = "ReleaseNoteItem";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("category", &R::category), field("title", &R::title),
                      field("description", &R::description).skip_if_none());
};

template <>
struct RecordTraits<changelog::ReleaseContent> {
  using R = changelog::ReleaseContent;
  static constexpr std::string_view name = "ReleaseContent";
  static constexpr auto fields = std::make_tuple(
      field("schemaVersion", &R::schema_version), field("version", &R::version),
      field("spotlight", &R::spotlight).with_default(), field("releaseNotes", &R::release_notes).with_default());
};

}  // namespace qz::json
