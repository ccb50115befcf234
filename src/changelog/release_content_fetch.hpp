#pragma once
// The release content of one application update, fetched afresh from the
// update feed: "<base>/<version>.json" for the version in its canonical
// semantic-version form. A 404 means the version has none; a 200 body of at
// most 1 MiB (the announced length is checked before reading, the running
// total before every append) must be a valid document of schema 1 for
// exactly that version. The whole exchange is limited to 12 seconds;
// redirects are followed only to https addresses, at most 10.
//
// The base is overridable by QUILLARBOR_RELEASE_CONTENT_BASE_URL (the only
// place plain http is allowed, for a feed on loopback).

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "changelog/release_content_document.hpp"
#include "core/result.hpp"

namespace qz::changelog {

inline constexpr std::size_t kMaxReleaseContentBytes = std::size_t{1} << 20;
inline constexpr std::chrono::seconds kReleaseContentTimeLimit{12};
inline constexpr std::string_view kReleaseContentUserAgent = "Quillarbor/1.35.0";

// "Invalid release version" unless the trimmed text is a semantic version.
[[nodiscard]] Result<std::string, std::string> normalize_release_version(std::string_view version);

// The document read and checked against the normalised version.
[[nodiscard]] Result<ReleaseContent, std::string> check_release_content_response(std::string_view version,
                                                                                 std::string_view body);

// None for a version without release content.
boost::asio::awaitable<Result<std::optional<ReleaseContent>, std::string>> fetch_release_content(std::string version);

}  // namespace qz::changelog
