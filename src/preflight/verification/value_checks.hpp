#pragma once
// The pure parts of the checks: judging a command's output, an environment
// variable, a stored value, an HTTP status, and building a probe's URL.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "preflight/verification/check_outcome.hpp"
#include "preflight/verification_recipe.hpp"

namespace qz::preflight {

// Exit code 0 passes unless `rule` is "stdout matches <pattern>" (the
// pattern optionally in one pair of quotes), which must then match the
// trimmed output.
[[nodiscard]] CheckOutcome evaluate_command_output(std::string_view command, const std::optional<std::string>& rule,
                                                   std::int32_t exit_code, std::string_view out, std::string_view err);
// `value` is the variable's value, or none when unset or not UTF-8.
[[nodiscard]] CheckOutcome check_env_var_present(std::string_view name, const char* value,
                                                 const std::optional<ValueValidation>& rule);
[[nodiscard]] CheckOutcome check_stored_secret(const std::optional<std::string>& value,
                                               const std::optional<ValueValidation>& rule);
// No rule or an Unsupported one passes; a pattern that does not compile
// (RE2 syntax) fails every value.
[[nodiscard]] bool value_matches_validation(std::string_view value, const std::optional<ValueValidation>& rule);
[[nodiscard]] CheckOutcome check_probe_status(std::uint16_t status, const std::optional<std::string>& rule);
// `url` with the secret appended as a query parameter when `auth` is
// "query_param:<name>" and a secret exists; else unchanged.
[[nodiscard]] std::string build_probe_url(std::string_view url, const std::optional<std::string>& auth,
                                          const std::optional<std::string>& secret);
// Every byte but ASCII letters, digits and -._~ as %XX.
[[nodiscard]] std::string percent_encode_component(std::string_view text);

}  // namespace qz::preflight
