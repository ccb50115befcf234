#pragma once
// The summary of a captured turn, made exactly once: the capture is claimed
// by its token, the configured model is asked once for a JSON summary of the
// turn's record, only what the record supports is kept (grounded merge), the
// request is logged in api_logs, and the entry's five texts are written as
// the capture completes. Whenever the model cannot be asked or its answer is
// unusable, the capture completes with the placeholder texts, so every
// claimed turn ends with a complete entry. Exactly-once rests on the claim's
// and the completion's compare-and-set updates, not on a lock.
//
// Database steps run inline, each one short use of the database; the
// request is awaited holding no lock.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "changelog/changelog_entry.hpp"
#include "changelog/provider_choice.hpp"
#include "core/result.hpp"
#include "settings/settings_records.hpp"

namespace qz::storage {
class Database;
}

namespace qz::changelog {

// The capture id and nonce of a token "<id>.<nonce>"; none for an empty
// part or a second full stop.
[[nodiscard]] std::optional<std::pair<std::string, std::string>> split_capture_token(std::string_view token);

// The summarized (or placeholder) entry, or one error text: "Invalid or
// already-consumed changelog capture" for a malformed token, else the
// database's display text ("Database error: ...").
boost::asio::awaitable<Result<ChangelogEntry, std::string>> summarize_captured_turn(
    storage::Database& database, std::string capture_token, std::string session_id,
    std::filesystem::path settings_path);

// US dollars for a request's tokens at the model's price per million input
// and output tokens; 0 when the model has no price.
[[nodiscard]] double model_request_cost(const std::map<std::string, settings::ModelPricing>& pricing,
                                        std::string_view model, std::uint32_t input_tokens,
                                        std::uint32_t output_tokens);

// One api_logs row for a changelog model request: cost from the model's
// pricing (known only above 0), feature "unknown", billing "api_key".
// Answers the failed insert's display text; callers log it and go on.
struct ChangelogRequestRecord {
  std::string_view provider;
  std::string_view model;
  std::string_view session_id;
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  std::optional<std::string_view> error;  // none when the request succeeded
};
[[nodiscard]] Result<void, std::string> record_changelog_request(
    storage::Database& database, const std::map<std::string, settings::ModelPricing>& pricing,
    const ChangelogRequestRecord& record);

}  // namespace qz::changelog
