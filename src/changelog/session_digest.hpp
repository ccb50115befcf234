#pragma once
// The session digest commands' roads. generate_session_digest folds the
// entries newer than the stored digest into it, in rounds of at most 60
// steps and at most 8 rounds a call, storing each round as it comes back;
// each request sends only the previous digest, the goal and the new steps.
// Two calls may run at once on one session: each stores its own rounds and
// answers its own digest, and the row the last one wrote stays (the next call
// folds again what that row does not cover). get_stored_session_digest
// answers the stored digest, rendered again.
//
// Database steps run inline, each one short use of the database; requests
// are awaited holding no lock.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "changelog/store/session_digests.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"

namespace qz::storage {
class Database;
}

namespace qz::changelog {

// The stored row with its digest rendered again.
[[nodiscard]] changelog::SessionDigest rerender_stored_digest(changelog::SessionDigest row);

// "Changelog is disabled", "NO_API_KEY", "NO_ENTRIES", a provider's error
// text, "Digest provider returned an empty summary", or the database's
// display text.
boost::asio::awaitable<Result<changelog::SessionDigest, std::string>> generate_session_digest(
    storage::Database& database, std::string session_id, std::filesystem::path settings_path);

Result<std::optional<changelog::SessionDigest>, std::string> get_stored_session_digest(storage::Database& database,
                                                                                     std::string_view session_id);

}  // namespace qz::changelog

namespace qz::json {

template <>
struct RecordTraits<changelog::SessionDigest> {
  using R = changelog::SessionDigest;
  static constexpr std::string_view name = "SessionDigest";
  static constexpr auto fields =
      std::make_tuple(field("sessionId", &R::session_id), field("digest", &R::digest),
                      field("updatedAt", &R::updated_at), field("lastTurnIndex", &R::last_turn_index));
};

}  // namespace qz::json
