/*
 * Joins a fixed prefix to the cause's own text and returns it as a new string, with nothing logged
 * or stored.
 */
#include "team/state/team_messages.hpp"

#include "core/app_error.hpp"
#include "core/json/json_error.hpp"

namespace qz::team {

std::string team_registration_failed_message(const AppError& cause) {
  return "Could not durably register the Team run: " + cause.display();
}

std::string team_scale_config_unencodable_message(const json::JsonError& cause) {
  return "Could not encode Team scale configuration: " + cause.display();
}

std::string team_dirty_base_unencodable_message(const json::JsonError& cause) {
  return "Could not encode Team dirty base: " + cause.display();
}

// The cause is copied into a string first, since a literal and a string_view cannot be joined with
// `+`.
std::string cached_verification_failed_validation_message(std::string_view team_block_error) {
  return "Cached Team verification failed validation: " + std::string(team_block_error);
}

std::string cached_verification_invalid_message(const json::JsonError& cause) {
  return "Cached Team verification is invalid: " + cause.display();
}

}  // namespace qz::team
