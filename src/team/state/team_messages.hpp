#pragma once
// Failure texts of Team start, registration, supervision and prompt delivery.

#include <string>
#include <string_view>

namespace qz {
class AppError;
namespace json {
class JsonError;
}
}  // namespace qz

namespace qz::team {

// The reservation row is absent right after its transaction committed.
inline constexpr std::string_view kTeamReservationVanished = "Team reservation vanished after commit.";
std::string team_registration_failed_message(const AppError& cause);
std::string team_scale_config_unencodable_message(const json::JsonError& cause);
std::string team_dirty_base_unencodable_message(const json::JsonError& cause);
// The cause is the Team block error's text ("no fenced block found", ...).
std::string cached_verification_failed_validation_message(std::string_view team_block_error);
std::string cached_verification_invalid_message(const json::JsonError& cause);
// The verification wave number would pass the largest signed 64-bit value.
inline constexpr std::string_view kTeamVerificationWaveOverflow = "Team verification wave overflow";

}  // namespace qz::team
